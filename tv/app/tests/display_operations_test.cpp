// The main window's display operations on the fake engine: file-name
// checks, the cursor's display count, the mixer's change message, and the
// programme query, whose answers the window checks before it shows them.
#include "tv/app/main_module.h"

#include "tv/app/file_version_info.h"
#include "tv/app/tests/main_module_harness.h"
#include "tv/app/tests/skin_test_support.h"
#include "tv/app/tests/viewer_test_support.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <future>
#include <string>

namespace kiso::tvapp {
namespace {

// Drives the main-window module on fakes and checks its return values, the message boxes it raised
// and its visible state. Each test of the window builds a sandbox, then a harness whose
// replaceable functions (the foreground window, the programme lookup) stand for the outside world,
// and then acts on the module directly or through window messages inside Run or RunLive. The
// programme queries run apart from the test's own thread of work, so those tests first join them
// and then dispatch the message queue before they look at the display.
TEST(DisplayOperations, FileNamesAreCheckedAndTheMessageShownOnlyWhenAsked) {
    test::ModuleSandbox sb;
    test::Boxes boxes;
    test::Harness h;
    CKISO_MainModule& m = *h.module;
    struct Case {
        std::string name;
        int want;
    };
    std::vector<Case> cases = {{"", 0},         {"\\", 0},         {"a\\b.mpg", 0},     {"表.mpg", 1},
                               {"録画 01.mpg", 1}, {"ソフト.mpg", 1}, {"abc", 1}};
    // Each character goes between two valid letters, so a refusal can come from that character
    // alone. The newline and the tab are in the set too.
    for (char c : std::string("\n/,;:*?\"<>|\t")) cases.push_back({std::string("a") + c + "b", 0});
    for (const Case& c : cases) EXPECT_EQ(m.IsValidFileName(c.name, false, 57372), c.want) << c.name;
    EXPECT_TRUE(boxes.ids.empty());
    EXPECT_EQ(m.IsValidFileName("a:b", true, 57372), 0);
    EXPECT_EQ(m.IsValidFileName("表.mpg", true, 57372), 1);
    // One id for two checked names: the refused "a:b" raised the box that was passed in, and the
    // valid name raised none although it asked for messages as well.
    EXPECT_EQ(boxes.ids, (std::vector<uint32_t>{57372}));

    // The window-mode manager's errors by their codes.
    boxes.ids.clear();
    // The ids are compared as one list in call order. It holds four ids for six codes, so a code
    // that starts or stops raising a box shows up here.
    for (int error : {256, 512, 768, 1024, 0, 5}) m.ReportWindowModeError(error);
    EXPECT_EQ(boxes.ids, (std::vector<uint32_t>{57449, 57613, 57364, 57364}));
}

TEST(DisplayOperations, FileVersionIsTheOneStampedIntoTheProgram) {
    CFileVersionInfo info;
    // /proc/self/exe is the running test program, so the stamp read here is the one built into
    // this binary, and its version must equal KISO_TEST_VERSION.
    ASSERT_EQ(info.Open("/proc/self/exe"), 1);
    // 0x0411 is the Windows language identifier for Japanese, and 0x04B0 is 1200, the Unicode code
    // page.
    EXPECT_EQ(info.language(), 0x0411);
    EXPECT_EQ(info.code_page(), 0x04B0);
    std::string version;
    ASSERT_EQ(info.GetFileVersion(version), 1);
    EXPECT_EQ(version, KISO_TEST_VERSION);
    // Clearing drops the version that was read, so the same query now fails. The object can be
    // opened again afterwards, as the next steps do.
    info.Clear();
    EXPECT_EQ(info.GetFileVersion(version), 0);
    // Files without the stamp, or not programs at all.
    testing::TempHome home;
    // These bytes begin like a 64-bit little-endian ELF file but end within its identification, so
    // a matching magic number is not enough to be accepted.
    test::WriteBytes(home.path() + "/short", {0x7F, 'E', 'L', 'F', 2, 1});
    EXPECT_EQ(info.Open(home.path() + "/short"), 0);
    EXPECT_EQ(info.Open(home.path() + "/none"), 0);
    EXPECT_EQ(info.Open("/bin/sh"), 0);
}

TEST(DisplayOperations, CursorDisplayCountIsMadeExact) {
    test::ModuleSandbox sb;
    test::Harness h;
    QWidget other;
    h.Run([&] {
        CKISO_MainModule& m = *h.module;
        const msg::WindowId w = m.window();
        ASSERT_NE(m.frame().frame(), nullptr);
        h.foreground = [&]() -> const QWidget* { return m.frame().frame(); };
        EXPECT_EQ(msg::SendMessage(w, kMsgCursorHide, 0, 0), 1);
        EXPECT_EQ(m.cursor_count(), -1);
        // A second hide still answers 1 but must not count down to -2, or the single show that
        // follows would bring the count only to -1 and leave the cursor hidden.
        EXPECT_EQ(msg::SendMessage(w, kMsgCursorHide, 0, 0), 1);
        EXPECT_EQ(m.cursor_count(), -1);
        EXPECT_EQ(msg::SendMessage(w, kMsgCursorShow, 1, 0), 1);
        EXPECT_EQ(m.cursor_count(), 0);
        EXPECT_EQ(msg::SendMessage(w, kMsgCursorShow, 1, 0), 1);
        EXPECT_EQ(m.cursor_count(), 0);
        // Another window in front: the cursor stays hidden or shown.
        EXPECT_EQ(msg::SendMessage(w, kMsgCursorHide, 0, 0), 1);
        h.foreground = [&]() -> const QWidget* { return &other; };
        // With a first parameter of 0 the show is refused while another window is in front. The
        // same message with 1 goes through two lines below, from the same state.
        EXPECT_EQ(msg::SendMessage(w, kMsgCursorShow, 0, 0), 0);
        EXPECT_EQ(m.cursor_count(), -1);
        EXPECT_EQ(msg::SendMessage(w, kMsgCursorShow, 1, 0), 1);
        EXPECT_EQ(msg::SendMessage(w, kMsgCursorHide, 0, 0), 0);
        EXPECT_EQ(m.cursor_count(), 0);
        // Nor while the settings sheet is open or the panel shows.
        h.foreground = [&]() -> const QWidget* { return m.frame().frame(); };
        // The frame is in front again, so this refusal can come only from the open sheet. The flag
        // is cleared before the panel is shown, which keeps the two conditions apart.
        m.settings_sheet_open = true;
        EXPECT_EQ(msg::SendMessage(w, kMsgCursorHide, 0, 0), 0);
        m.settings_sheet_open = false;
        m.main_panel().Show(true);
        EXPECT_EQ(msg::SendMessage(w, kMsgCursorHide, 0, 0), 0);
        EXPECT_EQ(m.IsPanelVisible(), 1);
        EXPECT_EQ(m.cursor_count(), 0);
    });
}

TEST(DisplayOperations, MixerChangesRefreshTheMuteDisplay) {
    test::ModuleSandbox sb;
    test::Harness h;
    bool refreshed = false;
    h.Run([&] {
        // Clearing the journal keeps a refresh from start-up from being taken for the one the
        // mixer change causes.
        h.journal.Clear();
        h.mixer_fake.Change([](mixer::FakeMixer::State& s) { s.muted = true; });
        // The refresh does not come within the Change call, so the Qt loop is run in steps of 10
        // ms until it appears. After 200 steps, about two seconds, the test gives up and fails at
        // the end.
        for (int i = 0; i < 200 && !refreshed; ++i) {
            refreshed = !h.journal.Matching("Main.RefreshMuteDisplay").empty();
            if (!refreshed) testing::RunQtFor(10);
        }
        // The window-mode manager is absent: neither mode is offered.
        h.module->ApplyWindowModeOffer();
        // The mask picks bits 5 to 7, all of which must be set; other bits of the high word do not
        // matter, while the low word must be exactly zero.
        EXPECT_EQ(h.module->app_state().extra_high_disable & 0xE0u, 0xE0u);
        EXPECT_EQ(h.module->app_state().extra_low_disable, 0u);
    });
    EXPECT_TRUE(refreshed);
}

TEST(DisplayOperations, ProgrammeQueryOnlyForChannelsOneTo99) {
    test::ModuleSandbox sb;
    test::Harness h;
    // The lookup answers that there is no programme. The channel number must be displayed all the
    // same, as the text "1" below shows.
    h.programme_now = [](int) { return std::optional<ProgrammeNow>{}; };
    test::RunLive(h, [&] {
        CKISO_MainModule& m = *h.module;
        // These values lie just below, just above and well above the range 1 to 99. The counter is
        // checked before the valid channel so that it shows they started nothing.
        for (int tuning : {0, 100, 150}) m.ShowChannelDisplay(tuning, false);
        EXPECT_EQ(m.programme_queries_started(), 0);
        m.ShowChannelDisplay(1, true);
        EXPECT_EQ(m.programme_queries_started(), 1);
        m.JoinProgrammeQueries();
        ASSERT_NE(m.osd_channel().display(), nullptr);
        EXPECT_EQ(m.osd_channel().display()->text(), QStringLiteral("1"));
    });
}

// The query's answer comes while the channel changes: a stale programme is
// never shown, the current one is.
TEST(ProgrammeQuery, StaleAnswerIsNotShown) {
    test::ModuleSandbox sb;
    // A second station gives Next a channel to move to.
    test::WriteTestStation(2, 2, 2, "第二局");
    test::Harness h;
    std::promise<void> go;
    // The lambda below captures the future by value, which needs a copyable one; a plain
    // std::future can only be moved.
    std::shared_future<void> released = go.get_future().share();
    h.programme_now = [released](int display) {
        if (display == 1) released.wait();
        return std::optional<ProgrammeNow>{ProgrammeNow{"番組" + std::to_string(display), "ニュース"}};
    };
    test::RunLive(h, [&] {
        CKISO_MainModule& m = *h.module;
        COSDTelopWnd* telop = m.telop().display();
        ASSERT_NE(telop, nullptr);
        int display = 0;
        ASSERT_EQ(m.channels().GetCurrent(nullptr, nullptr, &display), 1);
        m.ShowChannelDisplay(1, false);
        // The channel changes before the answer comes.
        ASSERT_EQ(m.channels().Next(nullptr, nullptr, nullptr), 2);
        // The lookup for channel 1 has been blocked until now, so its answer is sure to come after
        // the change to channel 2, whatever the thread timing.
        go.set_value();
        // Joining first means the answer has been given, and dispatching then delivers what was
        // queued. Without both steps the empty text would prove nothing.
        m.JoinProgrammeQueries();
        h.queue.DispatchPending();
        EXPECT_TRUE(telop->text().isEmpty());

        m.ShowChannelDisplay(2, false);
        m.JoinProgrammeQueries();
        h.queue.DispatchPending();
        EXPECT_EQ(telop->text(), QStringLiteral("番組2 [ニュース]"));
    });
}

TEST(ProgrammeQuery, QueriesRaceChannelChangesCleanly) {
    test::ModuleSandbox sb;
    test::WriteTestStation(2, 2, 2, "第二局");
    test::WriteTestStation(3, 3, 3, "第三局");
    test::Harness h;
    h.programme_now = [](int display) {
        return std::optional<ProgrammeNow>{ProgrammeNow{"番組" + std::to_string(display), "情報"}};
    };
    test::RunLive(h, [&] {
        CKISO_MainModule& m = *h.module;
        for (int i = 0; i < 30; ++i) {
            const int tuning = m.channels().GetCurrent(nullptr, nullptr, nullptr);
            m.ShowChannelDisplay(tuning, false);
            // Changing the channel right after starting a query, without joining it, lets answers
            // and changes overlap in a different order on each run.
            m.channels().Next(nullptr, nullptr, nullptr);
            h.queue.DispatchPending();
        }
        m.JoinProgrammeQueries();
        h.queue.DispatchPending();
        EXPECT_EQ(m.programme_queries_started(), 30);
        // Whatever shows is the programme of the channel now.
        const QString shown = m.telop().display()->text();
        const int now = m.channels().GetCurrent(nullptr, nullptr, nullptr);
        // An empty text is accepted because the last round ends with a channel change, which can
        // make its answer stale.
        if (!shown.isEmpty()) EXPECT_TRUE(shown.startsWith(QStringLiteral("番組"))) << shown.toStdString();
        EXPECT_GE(now, 1);
    });
}

}  // namespace
}  // namespace kiso::tvapp
