// The viewer's texts, its named mutexes, the environment check and the
// engine failure report, with fake screens and the box hook.
#include "platform/ipc/lock_scope.h"
#include "platform/qt/dialog_closer.h"
#include "platform/qt/message_box.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_home.h"
#include "tv/app/engine_error_report.h"
#include "tv/app/environment_check.h"
#include "tv/app/named_mutex.h"
#include "tv/app/registry_key.h"
#include "tv/app/string_table.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QFontDatabase>
#include <QMessageBox>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kiso::tvapp {
namespace {

// Records the boxes that would have been shown.
struct BoxLog {
    std::vector<qt::BoxRequest> boxes;
    BoxLog() {
        // Answers OK at once, so code under test does not wait for a user. The hook holds this, so
        // the log must stay where it was built.
        qt::SetMessageBoxHook([this](const qt::BoxRequest& r) {
            boxes.push_back(r);
            return qt::IDOK;
        });
    }
    // A hook left behind would write into a destroyed vector, and would also keep the later
    // real-box test from showing its box.
    ~BoxLog() { qt::SetMessageBoxHook({}); }
};

// A fresh home and machine lock folder.
struct ReportsSandbox {
    // Declared before the machine path, which is built from it during initialisation.
    testing::TempHome home;
    std::string machine = home.path() + "/machine";
    ReportsSandbox() {
        std::filesystem::create_directories(machine);
        ::setenv("KISO_MACHINE_LOCKS", machine.c_str(), 1);
    }
    ~ReportsSandbox() { ::unsetenv("KISO_MACHINE_LOCKS"); }
};

TEST(ViewerStrings, TextsAndDetailLines) {
    EXPECT_EQ(LoadString(57344), "Lumora");
    EXPECT_EQ(LoadString(57346), "警告");
    EXPECT_EQ(LoadString(57452),
              "他のユーザーがこのPCでLumoraを起動しています。\n１つのPCで同時に起動できる数は１つのみです。\n"
              "起動するには先にそちらを終了する必要があります。\nそのユーザーに切り替え、ログオフしてから再度Lumoraを"
              "起動してください。\n（識別番号 A-76）");
    const std::string_view t = LoadString(57454);
    // A rule of 63 dashes between line breaks; the second search makes sure that no longer run is
    // in the text.
    const std::string dashes = "\r\n" + std::string(63, '-') + "\r\n\r\n（１）";
    EXPECT_NE(t.find(dashes), std::string_view::npos);
    EXPECT_EQ(t.find(std::string(64, '-')), std::string_view::npos);
    EXPECT_TRUE(t.ends_with("再インストールしてください。\n（識別番号 A-75）"));
    EXPECT_TRUE(LoadString(57393).find("場合や、\r\n省電力状態から完全に復帰していない状態で起動しようとした場合や、\n映像") !=
                std::string_view::npos);
    EXPECT_TRUE(LoadString(57999).empty());

    EXPECT_EQ(FormatNumbers("【%d×%dピクセル　%dビットカラー】", {800, 600, 8}), "【800×600ピクセル　8ビットカラー】");
    // A placeholder with no number left for it stays in the text as written.
    EXPECT_EQ(FormatNumbers("%d %d", {1}), "1 %d");

    EXPECT_EQ(EngineResultDetail(82), "\r\n[エラー種別 82]");
    EXPECT_EQ(EngineResultDetail(255), "\r\n[エラー種別 255]");
    // From 256 up, the low byte is the kind and the other three follow from the highest down: 0x52
    // is 82, then 0x12, 0x34, 0x56 give 18-52-86. Parts are padded to two digits, so 256 ends in
    // 00-00-01.
    EXPECT_EQ(EngineResultDetail(0x12345652), "\r\n[エラー種別 82] [エラー詳細 18-52-86]");
    EXPECT_EQ(EngineResultDetail(256), "\r\n[エラー種別 0] [エラー詳細 00-00-01]");
    // A negative result is not below 256 in the report's sense.
    EXPECT_EQ(EngineResultDetail(-2), "\r\n[エラー種別 254] [エラー詳細 255-255-255]");
}

TEST(ViewerMutex, OneStepAndScopes) {
    ReportsSandbox box;
    CNamedMutex a, b;
    EXPECT_EQ(a.Create("Lumora Main Application Mutex", 1), 1);
    // Two objects in one process compete just as two programs would, so the second gets 0.
    EXPECT_EQ(b.Create("Lumora Main Application Mutex", 1), 0);
    EXPECT_TRUE(IsNamedMutexHeld("Lumora Main Application Mutex", 1));
    // The last argument is the scope: a name held with 1 is not seen with 0.
    EXPECT_FALSE(IsNamedMutexHeld("Lumora Main Application Mutex", 0));
    // The global name is in the machine folder.
    EXPECT_TRUE(std::filesystem::exists(ipc::LockFilePath("Lumora Main Application Mutex", ipc::Scope::Machine)));
    // Closing frees the name for b and leaves a usable for another name.
    a.Close();
    EXPECT_FALSE(IsNamedMutexHeld("Lumora Main Application Mutex", 1));
    EXPECT_EQ(b.Create("Lumora Main Application Mutex", 1), 1);
    EXPECT_EQ(a.Create("Lumora Main SinglePermissionMsg Mutex", 0), 1);
    EXPECT_TRUE(IsNamedMutexHeld("Lumora Main SinglePermissionMsg Mutex", 0));
}

// Stores the mutex name where the environment check looks it up. A failed ASSERT leaves only this
// helper, not the calling test.
void SetToolMutex(const char* key, const char* name) {
    CRegistryKey k(key);
    ASSERT_NE(k.CreateKey(kRootLocalMachine), 0);
    ASSERT_EQ(k.WriteString(kRootLocalMachine, "Mutex", name), 1);
}

TEST(ViewerEnvironment, ScreenAccountAndTools) {
    ReportsSandbox sandbox;
    BoxLog log;
    struct Case {
        bool network;
        bool admin;
        ScreenMetrics screen;
        int expect;
        uint32_t box;
    };
    // The network model refuses 1280x1024 and a depth of 15, one bit below the passing 16, and
    // asks for an administrator. The other model refuses a width of 799, one short of 800, and
    // passes 1920x1080. An unknown screen of zeros fails like a small one.
    const Case cases[] = {
        {true, true, {1024, 768, 16}, 1, 0},   {true, true, {800, 600, 32}, 1, 0},
        {true, true, {1280, 1024, 32}, 0, 57529}, {true, true, {1024, 768, 15}, 0, 57529},
        {true, false, {1024, 768, 16}, 0, 57530}, {false, false, {800, 600, 8}, 0, 57398},
        {false, true, {1920, 1080, 32}, 1, 0},  {false, true, {799, 600, 32}, 0, 57398},
        {false, true, {0, 0, 0}, 0, 57398},
    };
    for (const Case& c : cases) {
        // One log serves all rows, so it is emptied for the count below to mean this row.
        log.boxes.clear();
        FixedScreenSource screen(c.screen);
        EnvironmentInputs in;
        in.network_model = c.network;
        in.is_admin = [&] { return c.admin; };
        in.screen = &screen;
        EXPECT_EQ(CheckEnvironment(in), c.expect) << c.screen.width << "x" << c.screen.height;
        if (c.box == 0) {
            EXPECT_TRUE(log.boxes.empty());
            continue;
        }
        ASSERT_EQ(log.boxes.size(), 1u);
        std::string want(LoadString(c.box));
        // The account warning is compared as it stands; the screen warnings take width, height and
        // depth in that order.
        if (c.box != 57530) want = FormatNumbers(want, {c.screen.width, c.screen.height, c.screen.depth});
        EXPECT_EQ(log.boxes[0].text, want);
        EXPECT_EQ(log.boxes[0].caption, "警告");
        EXPECT_EQ(log.boxes[0].style, qt::MB_ICONEXCLAMATION);
    }
    // The loop builds its expected text with the same functions as the check, so this compares the
    // filled-in part with a literal.
    EXPECT_NE(FormatNumbers(LoadString(57398), {800, 600, 8}).find("【800×600ピクセル　8ビットカラー】"), std::string::npos);
}

TEST(ViewerEnvironment, OtherToolsRunningStopTheViewerWithoutBeingTaken) {
    ReportsSandbox sandbox;
    BoxLog log;
    SetToolMutex("Software\\Corvane\\KQ-Castlane\\Settings", "Castlane Single");
    SetToolMutex("Software\\Corvane\\Discfun\\Settings", "Discfun Single");
    SetToolMutex("Software\\Corvane\\Framewright Studio\\Settings", "");  // empty: not looked for
    FixedScreenSource screen({1024, 768, 32});
    // Gives the result and the text of the first box, or an empty string if none was shown. The
    // log is cleared first, so it holds just the last run afterwards.
    auto run = [&](uint32_t flags) {
        log.boxes.clear();
        EnvironmentInputs in;
        in.flags = flags;
        in.screen = &screen;
        int r = CheckEnvironment(in);
        return std::make_pair(r, log.boxes.empty() ? std::string() : log.boxes[0].text);
    };
    // Nobody runs: the check goes on and leaves no lock held nor file made.
    EXPECT_EQ(run(0).first, 1);
    // Asking whether a name is held must not create its lock file.
    EXPECT_FALSE(std::filesystem::exists(ipc::LockFilePath("Castlane Single", ipc::Scope::Machine)));

    {
        // The block ends this lock's life, so the name is free again for the cases after it.
        ipc::HeldNamedLock castlane;
        ASSERT_EQ(castlane.Take("Castlane Single", ipc::Scope::Machine), ipc::TakeResult::Taken);
        EXPECT_EQ(run(0), std::make_pair(0, std::string(LoadString(57412))));
        // A timer start is stopped as well, but with a different text.
        EXPECT_EQ(run(kStartByTimer), std::make_pair(0, std::string(LoadString(57509))));
        // This flag skips the lookup that stopped the two runs above, even though the lock is
        // still held.
        EXPECT_EQ(run(kStartIgnoreMediaLibrary), std::make_pair(1, std::string()));
        EXPECT_EQ(log.boxes.size(), 0u);
        // Still held by its owner, never taken over by the check.
        ipc::HeldNamedLock other;
        EXPECT_EQ(other.Take("Castlane Single", ipc::Scope::Machine), ipc::TakeResult::HeldElsewhere);
    }
    {
        ipc::HeldNamedLock discfun;
        ASSERT_EQ(discfun.Take("Discfun Single", ipc::Scope::Machine), ipc::TakeResult::Taken);
        // The same flag does not excuse this tool.
        EXPECT_EQ(run(kStartIgnoreMediaLibrary), std::make_pair(0, std::string(LoadString(57559))));
    }
    ipc::HeldNamedLock after;
    // Can be taken after all those checks, so none of them kept the lock.
    EXPECT_EQ(after.Take("Castlane Single", ipc::Scope::Machine), ipc::TakeResult::Taken);
}

TEST(ViewerEngineError, LowByteTable) {
    // Low bytes with the text they lead to. The last row, with 0, samples values around the listed
    // ones, such as 16 and 22 beside 17 to 21.
    const std::pair<std::vector<int>, uint32_t> table[] = {
        {{17, 18, 19, 20, 128, 129, 130, 255}, 57501},
        {{21, 33, 34}, 57395},
        {{32}, 57396},
        {{64}, 57394},
        {{80, 81, 82, 83}, 57499},
        {{84}, 57500},
        {{85}, 57502},
        {{96}, 57524},
        {{97}, 57525},
        {{98}, 57526},
        {{99}, 57527},
        {{112, 113}, 57528},
        {{131}, 57561},
        {{37}, 57393},
        {{0, 1, 2, 16, 22, 35, 36, 38, 65, 79, 86, 95, 100, 111, 114, 127, 132, 254}, 0},
    };
    int listed = 0;
    for (const auto& [lows, id] : table) {
        for (int low : lows) {
            EXPECT_EQ(EngineErrorMessageId(low), id) << low;
            // The upper bytes do not matter: 0x12345652 finds the same text as 82.
            EXPECT_EQ(EngineErrorMessageId(0x12345600 | low), id) << low;
            if (id) ++listed;
        }
    }
    int all = 0;
    // Counts the low bytes that have a text. An unlisted one makes this larger than the table's
    // count, and one listed twice makes it smaller.
    for (int low = 0; low < 256; ++low) all += EngineErrorMessageId(low) != 0;
    EXPECT_EQ(all, listed);  // nothing outside the table is reported
}

TEST(ViewerEngineError, ReportShowsBoxStartsCloserAndEndsDialog) {
    FixedScreenSource screen({1024, 768, 16});
    struct Case {
        int32_t result;
        bool allowed;
        int answer;
        std::string text;
    };
    // Result 2 has no text, so the report answers 0 and does nothing else. In the last row
    // messages are not allowed: the box is left out, but the viewer still ends and the answer is
    // 1.
    const Case cases[] = {
        {82, true, 1, std::string(LoadString(57499)) + "\r\n[エラー種別 82]"},
        {0x12345652, true, 1, std::string(LoadString(57499)) + "\r\n[エラー種別 82] [エラー詳細 18-52-86]"},
        {37, true, 1, FormatNumbers(LoadString(57393), {1024, 768, 16}) + "\r\n[エラー種別 37]"},
        {2, true, 0, ""},
        {82, false, 1, ""},
    };
    for (const Case& c : cases) {
        // Made anew in each pass, so every row starts with an empty log.
        BoxLog log;
        std::string order;
        int ended = 0;
        std::unique_ptr<qt::DialogCloser> closer;
        EngineErrorReport r;
        r.result = c.result;
        r.messages_allowed = c.allowed;
        r.screen = &screen;
        // The callbacks add a letter each, so the string shows both their order and that each ran
        // once.
        r.lock_messages = [&] { order += "L"; };
        r.viewer_ends = [&] { order += "E"; };
        r.end_dialog = [&](int code) { ended = code; };
        r.closer = &closer;
        EXPECT_EQ(ReportEngineError(r), c.answer) << c.result;
        if (c.answer == 0) {
            EXPECT_EQ(order, "");
            EXPECT_EQ(ended, 0);
            EXPECT_FALSE(closer);
            EXPECT_TRUE(log.boxes.empty());
            continue;
        }
        // Messages are locked before the viewer is told to end.
        EXPECT_EQ(order, "LE");
        EXPECT_EQ(ended, qt::IDCANCEL);
        // The closer is started even when no box was shown.
        EXPECT_TRUE(closer);
        if (!c.allowed) {
            EXPECT_TRUE(log.boxes.empty());
            continue;
        }
        ASSERT_EQ(log.boxes.size(), 1u);
        EXPECT_EQ(log.boxes[0].text, c.text);
        EXPECT_EQ(log.boxes[0].caption, "警告");
        EXPECT_EQ(log.boxes[0].style, qt::MB_ICONEXCLAMATION | qt::MB_SYSTEMMODAL);
    }
}

TEST(ViewerEngineError, RealBoxIsReadBackAndShutByTheCloser) {
    FixedScreenSource screen({800, 600, 32});
    std::unique_ptr<qt::DialogCloser> closer;
    QString seen_text, seen_title;
    bool system_modal = false;
    // Read the box while it is up; then let the closer the report leaves
    // behind close the next one.
    QTimer::singleShot(200, [&] {
        // Runs inside the box's own event loop, because the report does not return until the box
        // is shut. It therefore has to be armed before the report is called, or nothing would
        // close the box.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                seen_text = box->text();
                seen_title = box->windowTitle();
                // The system-modal style arrives in Qt as application modality.
                system_modal = box->windowModality() == Qt::ApplicationModal;
                box->close();
            }
        }
    });
    EngineErrorReport r;
    // The callbacks stay unset here, and the report has to cope with that.
    r.result = 84;
    r.screen = &screen;
    r.closer = &closer;
    EXPECT_EQ(ReportEngineError(r), 1);
    EXPECT_EQ(seen_title.toStdString(), "警告");
    EXPECT_EQ(seen_text.toStdString(), std::string(LoadString(57500)) + "\r\n[エラー種別 84]");
    EXPECT_TRUE(system_modal);
    // Stops the test here if there is no closer, since the next box would then wait with nobody to
    // shut it.
    ASSERT_TRUE(closer);
    // Any later warning of this viewer is closed by the closer.
    EXPECT_EQ(qt::MessageBox(nullptr, "late", "警告", qt::MB_OK), qt::IDOK);
}

TEST(ViewerFonts, JapaneseFontOffscreen) {
    // The font database needs the application object that main creates. An empty list would mean
    // no font for the Japanese texts.
    const QStringList families = QFontDatabase::families(QFontDatabase::Japanese);
    EXPECT_FALSE(families.isEmpty());
}

}  // namespace
}  // namespace kiso::tvapp

// The tests need their own main because widgets require a QApplication that outlives them. The
// platform is set before it is built, as Qt reads it then, and a value already in the environment
// is kept.
int main(int argc, char** argv) {
    // Boxes and screens run on Qt's offscreen platform.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
