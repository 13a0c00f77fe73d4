// The setup check's steps on the fake mixer with a fresh home, its message
// boxes answered by the hook and its version dialog read and closed as it
// opens; the version list and its formatting.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/endpoint/endpoint.h"
#include "platform/mixer/fake_mixer.h"
#include "platform/msg/message_queue.h"
#include "platform/process/autostart.h"
#include "platform/process/spawn.h"
#include "platform/qt/message_box.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_home.h"
#include "tv/app/startup_check.h"
#include "tv/channels/LmraChk/lmra_strings.h"
#include "tv/channels/LmraChk/setup_check.h"
#include "tv/channels/LmraChk/version_dialog.h"
#include "tv/channels/LmraChk/version_list.h"

namespace kiso::lmrachk {
namespace {

namespace fs = std::filesystem;
constexpr const char* kLmraTimerClass = "LmraChkTestTimer";

void SetMachineText(const std::string& key, const std::string& name, const std::string& value,
                    reg::Root root = reg::Root::LocalMachine) {
    reg::Key k;
    ASSERT_EQ(reg::Key::Create(root, key, k), reg::kOk);
    ASSERT_EQ(k.SetString(name, value), reg::kOk);
}

// A fresh home and XDG folders, the application installed with a stand-in
// timer program that notes each start in "<program>.started".
struct LmraSandbox {
    // home comes first because the members below build their paths from it; it is also destroyed
    // last.
    kiso::testing::TempHome home;
    std::string config = home.path() + "/config";
    std::string system = home.path() + "/xdg";
    std::string app = home.path() + "/app";
    std::string started = app + "/kisoTimer.started";
    LmraSandbox() {
        for (auto* d : {&config, &system, &app}) fs::create_directories(*d);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", system.c_str(), 1);
        // CLmraChkApp takes the timer path and class from these values in its constructor, so the
        // sandbox must be set up before the check object is made.
        SetMachineText("SOFTWARE\\Corvane\\KQ-Kiso\\AppPath", "APP_PATH", app);
        SetMachineText("SOFTWARE\\Corvane\\KQ-Kiso\\AppPath", "APP_TMCLSNAME", kLmraTimerClass);
        // $0 is the path the script was run by, so each start appends a line to kisoTimer.started
        // in the same folder. The temporary stream closes the file at the end of this statement,
        // before its permissions are set.
        std::ofstream(app + "/kisoTimer") << "#!/bin/sh\necho started >> \"$0.started\"\n";
        fs::permissions(app + "/kisoTimer", fs::perms::owner_all);
    }
    ~LmraSandbox() {
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_CONFIG_DIRS");
    }
    // Counts lines, one for each start; while the file does not exist the first read fails and the
    // result is 0.
    int TimerStarts() const {
        std::ifstream in(started);
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
    // Waits (bounded) for the stand-in timer to have started once.
    bool WaitForTimer() const {
        // 250 tries with 20 ms between them give the script about 5 seconds.
        for (int i = 0; i < 250; ++i) {
            if (TimerStarts() > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

// Boxes answered by the hook: their texts and styles in order.
struct LmraBoxes {
    std::vector<std::string> texts;
    std::vector<uint32_t> styles;
    int answer = qt::IDYES;
    // The hook keeps a pointer to this object and reads answer at the time of the call, so a test
    // may change answer after construction. The object must not move while the hook is set, and
    // the destructor clears it before the vectors are gone.
    LmraBoxes() {
        qt::SetMessageBoxHook([this](const qt::BoxRequest& r) {
            EXPECT_EQ(r.caption, "Lumora 設定チェック");
            texts.push_back(r.text);
            styles.push_back(r.style);
            return answer;
        });
    }
    ~LmraBoxes() { qt::SetMessageBoxHook({}); }
};

// The version dialog as it opened: its static text and rows; closed at once.
struct SeenDialog {
    bool shown = false;
    std::string app_version;
    std::vector<std::pair<std::string, std::string>> rows;
};

// InitInstance blocks inside the modal dialog, so the dialog is read from a timer that its event
// loop runs. When the check returns without opening the dialog, the timer does not get to fire and
// seen stays as it was.
void RunCheck(CLmraChkApp& check, SeenDialog* seen) {
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = dynamic_cast<CVersionDialog*>(w);
            // A dialog that is not yet visible or already closed is left alone, so its rows are
            // not taken twice.
            if (!dialog || !dialog->isVisible()) continue;
            seen->shown = true;
            seen->app_version = dialog->app_version()->text().toStdString();
            QTreeWidget* list = dialog->list();
            for (int i = 0; i < list->topLevelItemCount(); ++i) {
                seen->rows.emplace_back(list->topLevelItem(i)->text(0).toStdString(),
                                        list->topLevelItem(i)->text(1).toStdString());
            }
            // Ends exec() and lets InitInstance return; without it the run would hang.
            dialog->accept();
        }
    });
    watch.start();
    check.InitInstance();
}

// A window of the timer's class published from this process.
struct LmraTimerWindow {
    msg::MessageQueue queue;
    msg::WindowId id;
    std::unique_ptr<endpoint::Endpoint> ep;
    LmraTimerWindow() {
        id = queue.CreateWindow(kLmraTimerClass, "", [](uint32_t, msg::WParam, msg::LParam) -> msg::LResult { return 0; });
        EXPECT_EQ(endpoint::Endpoint::Publish(id, kLmraTimerClass, "", {}, &ep), endpoint::PublishResult::Ok);
    }
    ~LmraTimerWindow() {
        // The endpoint is withdrawn while its window still exists; left to member destruction it
        // would go after DestroyWindow.
        ep.reset();
        msg::DestroyWindow(id);
    }
};

// The check run by an administrator who answers Yes: the boxes it showed
// and the dialog it opened.
struct LmraCheckRun {
    std::vector<std::string> texts;
    std::vector<uint32_t> styles;
    SeenDialog seen;
};

// Makes a new check object for each run, so the timer path and class are read anew. The texts are
// copied out because boxes, which holds them, ends with this function.
LmraCheckRun RunAsAdministrator() {
    LmraCheckRun run;
    LmraBoxes boxes;
    CLmraChkApp check;
    check.is_admin = [] { return true; };
    RunCheck(check, &run.seen);
    run.texts = boxes.texts;
    run.styles = boxes.styles;
    return run;
}

// Spells out template 57752 without its line feed, since MixerFindings drops the last one and
// MixerReport puts the others back between findings.
std::string Finding(const char* line, const char* direction, uint32_t consequence) {
    return " " + std::string(line) + " ( " + direction + " )  [ " + std::string(LoadString(consequence)) + " ]";
}

std::string MixerReport(const std::vector<std::string>& findings) {
    std::string joined;
    for (const std::string& f : findings) joined += (joined.empty() ? "" : "\n") + f;
    // The heading is written out instead of loaded, so a change of text 57755 shows up as a
    // failure.
    return "ボリュームコントロールの次の音量が 0 になっています。\n適切な音量に設定してください。\n\n" + joined;
}

TEST(LmraChkSteps, Table) {
    const std::string q(LoadString(57745)), failed(LoadString(57748));
    const std::string not_installed(LoadString(57750));
    // Both placeholders get the fallback 必ず実行, since no row stores chkSurelyMess1 or
    // chkSurelyMess2.
    const std::string first_setup =
        "スタートメニューに表示されている「必ず実行」を実行するまでLumoraを起動することは出来ません。"
        "まず「必ず実行」を実行してください。";
    struct Case {
        const char* name;
        bool installed;
        const char* model;
        const char* hardware;
        bool all_at_minimum;   // else only the wave line is down
        const char* first_setup_text;  // a first-setup key's default value, or null
        bool admin;
        int answer;
        std::vector<std::string> texts;
        bool dialog;
        bool element_reads;
    };
    // The hardware text picks the board kind: M130 is A with one finding, M150 is B with three,
    // M160C is C with five. In the first-setup row the stored text contains 必ず実行, so that message
    // replaces both the mixer report and the timer question; PC初期設定 does not contain it, so the
    // check goes on to the timer.
    const Case cases[] = {
        {"Dovizo M130: the wave line only", true, "Dovizo", "M130", true, nullptr, false, qt::IDYES,
         {MixerReport({Finding("Wave", "再生", 57756)})}, true, true},
        {"M160C: five findings in table order", true, "Dovizo", "M160C", true, nullptr, false, qt::IDYES,
         {MixerReport({Finding("Wave", "再生", 57761), Finding("Tuner", "録音", 57757), Finding("Tuner", "再生", 57758),
                       Finding("Input", "録音", 57759), Finding("Input", "再生", 57760)})},
         true, true},
        {"other hardware: wave and tuner lines", true, "Dovizo", "M150", true, nullptr, false, qt::IDYES,
         {MixerReport({Finding("Wave", "再生", 57764), Finding("Tuner", "録音", 57762), Finding("Tuner", "再生", 57763)})},
         true, true},
        {"nothing turned down: no message", true, "Dovizo", "M160C", false, nullptr, false, qt::IDYES, {}, true, true},
        {"not installed: no dialog", false, "Dovizo", "M130", true, nullptr, true, qt::IDYES, {not_installed}, false,
         false},
        {"first setup pending", true, "Dovizo", "M130", true, "最初に必ず実行してください", true, qt::IDYES,
         {first_setup}, true, false},
        {"another first-setup text", true, "Dovizo", "M130", false, "PC初期設定", true, qt::IDNO, {q, failed}, true,
         true},
        {"administrator answers No", true, "Dovizo", "M130", false, nullptr, true, qt::IDNO, {q, failed}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sandbox for each row: the row without an installation depends on no Version value
        // being left from the rows before.
        LmraSandbox sb;
        mixer::FakeMixer fake;
        if (c.installed) SetMachineText("SOFTWARE\\Corvane\\KQ-Kiso\\Settings", "Version", "2.0.5.1");
        SetMachineText("SOFTWARE\\Corvane\\KQ-Kiso\\Common", "Model", c.model);
        const std::string api = "SOFTWARE\\Corvane\\KQ-Kiso\\KisoAPI";
        SetMachineText(api, "Hardware", c.hardware);
        SetMachineText(api, "AudioCapture", "Tuner Board Audio");
        SetMachineText(api, "AudioCapture In", "Tuner");
        SetMachineText(api, "AudioCapture LineIn", "Input");
        SetMachineText(api, "AudioCapture Wave", "Wave");
        if (c.first_setup_text) {
            SetMachineText("CLSID\\{2559a1f6-21d7-11d4-bdaf-00c04f60b9f4}", "", c.first_setup_text,
                           reg::Root::ClassesRoot);
        }
        const long low = c.all_at_minimum ? -10 : 5;
        fake.Change([&](auto& s) {
            // The first card's description differs from the wanted one by its ending alone, so a
            // match by prefix would pick the wrong card.
            s.devices = {{"other", "Tuner Board Audio 2"}, {"board", "Tuner Board Audio"}};
            using D = mixer::Direction;
            s.elements = {{"other", "Wave", D::Playback, {0, 0, 31}},
                          {"board", "Master", D::Playback, {31, 0, 31}},
                          {"board", "Wave", D::Playback, {0, 0, 31}},
                          {"board", "Tuner", D::Playback, {low, -10, 10}},
                          {"board", "Input", D::Playback, {low, -10, 10}},
                          {"board", "Tuner", D::Capture, {low, -10, 10}},
                          {"board", "Input", D::Capture, {low, -10, 10}}};
            // Index 2 is the board's Wave element. One step above its minimum of 0 keeps it out of
            // the report, and with low at 5 nothing is turned down in these rows.
            if (!c.all_at_minimum) s.elements[2].volume.volume = 1;
        });
        LmraBoxes boxes;
        boxes.answer = c.answer;
        CLmraChkApp check;
        check.is_admin = [&] { return c.admin; };
        SeenDialog seen;
        RunCheck(check, &seen);
        EXPECT_EQ(boxes.texts, c.texts);
        std::vector<uint32_t> styles;
        for (const std::string& t : c.texts) {
            styles.push_back(t == q                      ? qt::MB_ICONQUESTION | qt::MB_YESNO
                             : t == failed || t == not_installed ? qt::MB_ICONHAND
                                                                 : qt::MB_ICONEXCLAMATION);
        }
        EXPECT_EQ(boxes.styles, styles);
        EXPECT_EQ(seen.shown, c.dialog);
        if (seen.shown) {
            EXPECT_EQ(seen.app_version, "Lumora Ver.2.0L05");
            EXPECT_EQ(seen.rows, (std::vector<std::pair<std::string, std::string>>{{"G-GUIDE", "Not Installed"}}));
        }
        EXPECT_EQ(fake.Snapshot().element_reads > 0, c.element_reads);
        // Rows without administrator rights stop before the question, and those that reach it
        // answer No, so no row starts the timer.
        EXPECT_EQ(sb.TimerStarts(), 0);
    }
}

// Stored values replace the fallback 必ず実行 here. The marker 初期設定 is part of the key's text PC初期設定,
// so the setup counts as pending, and the two message names fill the placeholders in order. The
// single box shows that even an administrator is not asked about the timer.
TEST(LmraChkSteps, FirstSetupMessagesFromTheInstallation) {
    LmraSandbox sb;
    SetMachineText("SOFTWARE\\Corvane\\KQ-Kiso\\Settings", "Version", "2.0.5.1");
    SetMachineText("SOFTWARE\\Corvane\\KQ-Kiso\\Common", "chkSurelystr", "初期設定");
    SetMachineText("SOFTWARE\\Corvane\\KQ-Kiso\\Common", "chkSurelyMess1", "PC初期設定");
    SetMachineText("SOFTWARE\\Corvane\\KQ-Kiso\\Common", "chkSurelyMess2", "初期設定ツール");
    SetMachineText("CLSID\\{2559a1f6-21d7-11d4-bdaf-00c04f60b9f0}", "", "PC初期設定", reg::Root::ClassesRoot);
    const LmraCheckRun run = RunAsAdministrator();
    ASSERT_EQ(run.texts.size(), 1u);
    EXPECT_EQ(run.texts[0], FormatString(57751, {"PC初期設定", "初期設定ツール"}));
    EXPECT_EQ(run.styles[0], qt::MB_ICONEXCLAMATION);
    EXPECT_TRUE(run.seen.shown);
}

// The timer's autostart entry re-created by an administrator, and the timer
// started once, only while no window of its class answers.
TEST(LmraChkTimer, EntryRepairAndTimerStart) {
    LmraSandbox sb;
    // No AudioCapture value is stored, so CheckMixer returns before it touches the mixer, and the
    // boxes below come from the timer step alone.
    SetMachineText("SOFTWARE\\Corvane\\KQ-Kiso\\Settings", "Version", "2.0.5.1");
    {
        // Lives for this block, so the check finds the window and registers the entry without
        // starting the program. It is gone before the next run.
        LmraTimerWindow timer;
        const LmraCheckRun run = RunAsAdministrator();
        EXPECT_EQ(run.texts, (std::vector<std::string>{std::string(LoadString(57745)), std::string(LoadString(57749))}));
        EXPECT_EQ(run.styles, (std::vector<uint32_t>{qt::MB_ICONQUESTION | qt::MB_YESNO, qt::MB_ICONASTERISK}));
        EXPECT_TRUE(run.seen.shown);
    }
    const std::string entry = process::AutostartPath(tvapp::kTimerAutostartId, process::AutostartScope::User);
    ASSERT_TRUE(fs::exists(entry));
    process::Process validate;
    // Where desktop-file-validate cannot be spawned this part is skipped, so the test does not
    // depend on the tool.
    if (process::Spawn({"desktop-file-validate", entry}, {}, &validate) == process::SpawnResult::Ok) {
        int code = -1;
        EXPECT_EQ(validate.Wait(10000, &code), process::WaitResult::Exited);
        EXPECT_EQ(code, 0);
    }
    // Again without the entry and without the timer: it is started.
    ASSERT_TRUE(process::RemoveAutostartEntry(tvapp::kTimerAutostartId, process::AutostartScope::User));
    EXPECT_EQ(RunAsAdministrator().texts,
              (std::vector<std::string>{std::string(LoadString(57745)), std::string(LoadString(57749))}));
    ASSERT_TRUE(sb.WaitForTimer());
    EXPECT_EQ(sb.TimerStarts(), 1);  // once: not the first time, while its window answered
    // Entry there: no question, no start.
    EXPECT_TRUE(RunAsAdministrator().texts.empty());
    // Without the timer program nothing is written: 57748.
    fs::remove(sb.app + "/kisoTimer");
    // The entry must go again, or the check would stop at ShortcutExists and show no box. The
    // answer is still Yes, but the missing program keeps the entry from being written.
    ASSERT_TRUE(process::RemoveAutostartEntry(tvapp::kTimerAutostartId, process::AutostartScope::User));
    const LmraCheckRun run = RunAsAdministrator();
    EXPECT_EQ(run.texts, (std::vector<std::string>{std::string(LoadString(57745)), std::string(LoadString(57748))}));
    EXPECT_EQ(run.styles.back(), qt::MB_ICONHAND);
}

TEST(LmraChkVersions, Formatting) {
    struct Case {
        const char* text;
        int digits;
        const char* expect;
    };
    const Case cases[] = {
        {"2.0.5.1", kVersionDigits, "2.0L05"},
        {"2.0.5.", kVersionDigits, "2.0L05"},
        {"2.0.0", kVersionDigits, "バージョン情報不正"},
        {"", kVersionDigits, "バージョン情報不正"},
        {"1.2.7.0", kDiscfunVersionDigits, "1.2L007"},
        {"3.10.123.4", kVersionDigits, "3.10L123"},
        {"x.1.2.3", kVersionDigits, "0.1L02"},
        {"12345678901.1.2.3", kVersionDigits, "123456789.1L02"},  // the first part is cut at 9 characters
        {"1.99999999999999999999.2.3", kVersionDigits, "1.2147483647L02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatVersion(c.text, c.digits), c.expect);
    }
}

TEST(LmraChkVersions, ListInKeyOrderWithTheGuideFirst) {
    kiso::testing::TempHome home;
    {
        // An empty registry still gives the guide row, while the application version stays empty.
        const VersionList none = CollectVersions();
        ASSERT_EQ(none.rows.size(), 1u);
        EXPECT_EQ(none.rows[0].name, "G-GUIDE");
        EXPECT_EQ(none.rows[0].version, "Not Installed");
        EXPECT_EQ(none.app_version, "");
    }
    // The keys are created in an order that is not alphabetical, and the expected rows follow it.
    // The value is named VERSION here and Version elsewhere, and both are found.
    SetMachineText("SOFTWARE\\Corvane\\Photo Studio\\Settings", "VERSION", "1.5.3.0");
    SetMachineText("SOFTWARE\\Corvane\\KQ-Kiso\\Settings", "Version", "2.0.5.1");
    SetMachineText("SOFTWARE\\Corvane\\No Version\\Settings", "Other", "1.0.0.0");
    SetMachineText("SOFTWARE\\Corvane\\KQ-Castlane\\Settings", "Version", "3.1.2.0");
    SetMachineText("SOFTWARE\\Corvane\\KQ-Castlane\\Settings", "AppName", "Castlane Library");
    // The expected 3.1 () shows that both occurrences of "Castlane Ver." are removed from the
    // message, and that the message wins over the Version value 3.1.2.0.
    SetMachineText("SOFTWARE\\Corvane\\KQ-Castlane\\Settings", "VERSIONMSG", "Castlane Ver.3.1 (Castlane Ver.)");
    SetMachineText("SOFTWARE\\Corvane\\Discfun\\Settings", "Version", "1.2.7.0");
    SetMachineText("SOFTWARE\\Corvane\\Broken\\Settings", "Version", "2.0.0");
    SetMachineText("SOFTWARE\\Gemstar\\GuidePlus\\QELKISO\\CONFIG", "VERSION", "5.0.1");
    const VersionList list = CollectVersions();
    EXPECT_EQ(list.app_version, "Lumora Ver.2.0L05");
    const std::vector<std::pair<std::string, std::string>> expect = {
        {"G-GUIDE", "5.0.1"},           {"Photo Studio", "1.5L03"}, {"Castlane Library", "3.1 ()"},
        {"Discfun", "1.2L007"},         {"Broken", "バージョン情報不正"},
    };
    std::vector<std::pair<std::string, std::string>> got;
    for (const VersionRow& r : list.rows) got.emplace_back(r.name, r.version);
    EXPECT_EQ(got, expect);

    // Without VERSIONMSG the media-library tool's version is formatted.
    reg::Key k;
    ASSERT_EQ(reg::Key::Open(reg::Root::LocalMachine, "SOFTWARE\\Corvane\\KQ-Castlane\\Settings", k), reg::kOk);
    ASSERT_EQ(k.DeleteValue("VERSIONMSG"), reg::kOk);
    EXPECT_EQ(CollectVersions().rows[2].version, "3.1L02");
}

}  // namespace
}  // namespace kiso::lmrachk

// The platform is set before QApplication is built, because Qt chooses it there. The last argument
// 0 keeps a QT_QPA_PLATFORM that is already set, so the tests can also run on a visible screen.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
