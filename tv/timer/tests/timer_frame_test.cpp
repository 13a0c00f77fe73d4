/*
 * Drives the timer's main frame by calling its handlers directly, as the tray, the menu, the power
 * events and clock changes would, and checks what it does in return. The frame is handed its
 * surroundings in TimerFrameParts, whose callbacks count or record calls. A fixture builds a frame
 * with the common parts, and tests that need a list, a recorder manager or a station reset build
 * their own. Message boxes go to a hook that records them and gives a scripted answer, and time
 * moves only when a test advances the fake clock. The last test starts whole application objects
 * to check the single-instance lock and the mode.
 */
#include "tv/timer/timer_frame.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "platform/power/fakes.h"
#include "platform/qt/message_box.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_home.h"
#include "tv/timer/reservation_plan.h"
#include "tv/timer/tests/timer_test_home.h"
#include "tv/timer/timer_strings.h"
#include "tv/timer/timer_app.h"

namespace kiso::timer {
namespace {

// The two ids differ, so a recorded message shows that it went to the viewer and not to the frame
// itself.
constexpr msg::WindowId kFrameWindowForTests = 0x51;
constexpr msg::WindowId kViewerWindowForTests = 0x77;

// Member order matters: the frame holds pointers to the clock, the tray and the refusal, so it is
// declared after them and destroyed before them. The home comes first so that it outlives
// everything else here.
class TimerFrameHarness : public ::testing::Test {
protected:
    void SetUp() override {
        // `answer` is read when a box is shown, not when the hook is set, so a test can change its
        // reply between two commands.
        qt::SetMessageBoxHook([this](const qt::BoxRequest& r) {
            boxes.push_back(r);
            return answer;
        });
        MakeFrame();
    }
    // The hook holds `this`, so it has to be gone before the fixture is.
    void TearDown() override { qt::SetMessageBoxHook({}); }

    // May be called again to replace the frame: the new one is built before the old one is
    // destroyed, and both use the same tray, so OnCreate has to follow. The list, manager and
    // station reset parts stay empty.
    void MakeFrame() {
        TimerFrameParts parts;
        parts.clock = &clock;
        parts.tray = &tray;
        parts.refusal = &refusal;
        parts.window = kFrameWindowForTests;
        parts.close = [this] { ++closes; };
        // The viewer is looked up at each send, so a test can let it appear later; while there is
        // no viewer window nothing is recorded.
        parts.send_to_viewer = [this](uint32_t m) {
            if (viewer != msg::kNoWindow) sent.emplace_back(viewer, m);
        };
        parts.replan = [this] { ++replans; };
        parts.kill_end_timer = [this] { ++end_timer_kills; };
        frame = std::make_unique<CKISO_MainFrame>(std::move(parts));
    }

    // Write this before MakeFrame and OnCreate, so that the frame under test starts with the new
    // value.
    static void SetEt(uint32_t et) {
        reg::Key k;
        reg::Key::Create(reg::Root::LocalMachine, kTimerCommonKey, k);
        k.SetDword("et", et);
    }

    testing::TempHome home;
    clock::FakeClock clock{std::chrono::system_clock::time_point{}, 100000};
    qt::FakeTray tray;
    power::FakeSuspendRefusal refusal;
    std::unique_ptr<CKISO_MainFrame> frame;
    std::vector<qt::BoxRequest> boxes;
    int answer = qt::IDYES;
    int closes = 0, replans = 0, end_timer_kills = 0;
    msg::WindowId viewer = msg::kNoWindow;
    std::vector<std::pair<msg::WindowId, uint32_t>> sent;
};

using TimerTray = TimerFrameHarness;
using TimerApp = TimerFrameHarness;

TEST_F(TimerTray, TheMenuHasExitOnlyWithEtThree) {
    for (uint32_t et : {0u, 2u, 3u}) {
        SetEt(et);
        MakeFrame();
        frame->OnCreate();
        std::vector<uint32_t> ids;
        for (const auto& item : frame->normal_menu()) ids.push_back(item.id);
        // Values 0 and 2 give the same menu; 3 adds a further id 0 entry and the exit command
        // behind it.
        if (et == 3)
            EXPECT_EQ(ids, (std::vector<uint32_t>{kCmdShowList, 0, kCmdCancel, 0, kCmdExit}));
        else
            EXPECT_EQ(ids, (std::vector<uint32_t>{kCmdShowList, 0, kCmdCancel}));
        EXPECT_EQ(frame->normal_menu()[0].text, "予約一覧");
        // The cancel item is at index 2 because the id 0 entry takes index 1.
        EXPECT_EQ(frame->normal_menu()[2].text, "キャンセル");
    }
    EXPECT_TRUE(tray.shown());
    EXPECT_EQ(tray.tip(), "Lumora タイマー");
}

TEST_F(TimerTray, TheMenuOpensOnLeftClicksOnly) {
    frame->OnCreate();
    // The callback returns 1 whether or not it acts, so the menu's state is what tells these
    // clicks apart. The third one is a left click, but for another icon's id.
    EXPECT_EQ(frame->OnTrayCallback(kTrayIconId, msg::WM_RBUTTONDOWN), 1);
    EXPECT_EQ(frame->OnTrayCallback(kTrayIconId, qt::WM_LBUTTONDBLCLK), 1);
    EXPECT_EQ(frame->OnTrayCallback(kTrayIconId + 1, msg::WM_LBUTTONDOWN), 1);
    EXPECT_FALSE(tray.menu_open());
    EXPECT_EQ(frame->OnTrayCallback(kTrayIconId, msg::WM_LBUTTONDOWN), 1);
    EXPECT_TRUE(tray.menu_open());
    EXPECT_EQ(tray.menu().front().id, kCmdShowList);

    // In the failure state: its tip and its one-item menu.
    frame->SetTrayState(1);
    // The tip changes at once with the state, while the menu is chosen at the next click.
    EXPECT_EQ(tray.tip(), "ﾜｲﾔﾚｽTVｽﾃｰｼｮﾝと通信できません。予約録画設定機能は利用できません");
    frame->OnTrayCallback(kTrayIconId, msg::WM_LBUTTONDOWN);
    ASSERT_EQ(tray.menu().size(), 1u);
    EXPECT_EQ(tray.menu()[0].id, kCmdResetStation);
    frame->SetTrayState(0);
    EXPECT_EQ(tray.tip(), "Lumora タイマー");
}

// The list item shows the reservation list; while the list is shown a
// click on the icon brings it to the front instead of opening the menu.
TEST(TimerTrayList, TheListItemAndAClickWhileTheListIsShown) {
    testing::TempHome home;
    clock::FakeClock clock;
    qt::FakeTray tray;
    bool visible = false;
    int shows = 0;
    TimerFrameParts parts;
    parts.clock = &clock;
    parts.tray = &tray;
    parts.window = kFrameWindowForTests;
    parts.list_visible = [&] { return visible; };
    parts.show_list = [&] { ++shows; };
    CKISO_MainFrame frame(std::move(parts));
    frame.OnCreate();
    visible = true;
    // The visible list is looked at before the button is: a right click, which does nothing while
    // the list is hidden, calls show_list here.
    EXPECT_EQ(frame.OnTrayCallback(kTrayIconId, msg::WM_RBUTTONDOWN), 1);
    EXPECT_EQ(shows, 1);
    EXPECT_FALSE(tray.menu_open());
    visible = false;
    frame.OnTrayCallback(kTrayIconId, msg::WM_LBUTTONDOWN);
    ASSERT_TRUE(tray.menu_open());
    // With the list hidden the click opens the menu alone, so the count stays at 1 until the
    // menu's command raises it to 2.
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(tray.menu().front().id, kCmdShowList);
    frame.OnCommand(kCmdShowList);
    EXPECT_EQ(shows, 2);
}

TEST_F(TimerTray, TheIconIsTriedFiveTimesAndComesBackWithTheShell) {
    // Four refused adds leave the fifth and last try to succeed.
    tray.FailAdds(4);
    frame->OnCreate();
    EXPECT_EQ(tray.adds(), 5);
    EXPECT_TRUE(tray.shown());

    qt::FakeTray gone;
    // Ten failures are more than the frame will try, so it gives up after five and goes on without
    // an icon.
    gone.FailAdds(10);
    TimerFrameParts parts;
    parts.clock = &clock;
    parts.tray = &gone;
    parts.window = kFrameWindowForTests;
    CKISO_MainFrame without_icon(std::move(parts));
    without_icon.OnCreate();
    EXPECT_EQ(gone.adds(), 5);
    EXPECT_FALSE(gone.shown());
    // Adds succeed from here on, so the taskbar notice alone is enough to bring the icon back.
    gone.FailAdds(0);
    without_icon.OnTaskbarCreated();
    EXPECT_TRUE(gone.shown());
    without_icon.OnDestroy();
    EXPECT_FALSE(gone.shown());
}

TEST_F(TimerApp, ExitAsksAndIsRefusedWhileRecording) {
    frame->OnCreate();
    frame->set_recording_running(true);
    // A running recording is checked before anything is asked: the one box is the warning, and the
    // exit question is not put.
    frame->OnCommand(kCmdExit);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "予約録画中はLumora タイマーを終了することはできません。");
    EXPECT_EQ(boxes[0].caption, "警告");
    EXPECT_EQ(closes, 0);
    EXPECT_FALSE(frame->busy());

    // The viewer's notice ends the recording; then the question.
    EXPECT_EQ(frame->OnRecordingFinished(), 1);
    EXPECT_EQ(end_timer_kills, 1);
    // A second notice still returns 1 but finds no recording running, so the end timer is not
    // killed again.
    EXPECT_EQ(frame->OnRecordingFinished(), 1);
    EXPECT_EQ(end_timer_kills, 1);

    // Declining leaves everything in place: no close, and the icon stays.
    answer = qt::IDNO;
    frame->OnCommand(kCmdExit);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].caption, "Lumora タイマー");
    EXPECT_EQ(boxes[1].style, qt::MB_YESNO | qt::MB_ICONEXCLAMATION | qt::MB_DEFBUTTON2);
    EXPECT_TRUE(boxes[1].text.ends_with("終了しますか？\n（識別番号 T-1）"));
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(tray.shown());

    // With a viewer window present, agreeing has three effects: the frame closes once, the icon
    // goes, and the viewer is sent the unlock message.
    answer = qt::IDYES;
    viewer = kViewerWindowForTests;
    frame->OnCommand(kCmdExit);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(tray.shown());
    EXPECT_EQ(sent, (std::vector<std::pair<msg::WindowId, uint32_t>>{{kViewerWindowForTests, WM_KISO_TIMER_UNLOCK}}));
    EXPECT_FALSE(frame->busy());
}

TEST_F(TimerApp, TheStationResetAsksFirstAndOnlyWithTheManager) {
    // Without the manager's reset the item does nothing.
    frame->OnCommand(kCmdResetStation);
    EXPECT_TRUE(boxes.empty());

    int resets = 0;
    TimerFrameParts parts;
    parts.clock = &clock;
    parts.tray = &tray;
    parts.window = kFrameWindowForTests;
    parts.reset_station_settings = [&] { ++resets; };
    CKISO_MainFrame with_manager(std::move(parts));
    answer = qt::IDNO;
    with_manager.OnCommand(kCmdResetStation);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(boxes[0].caption, "確認");
    EXPECT_EQ(boxes[0].style, qt::MB_YESNO | qt::MB_ICONQUESTION | qt::MB_DEFBUTTON2);
    // rfind from position 0 matches only at the start, so this checks how the text begins; the
    // next check looks for the question further on.
    EXPECT_EQ(boxes[0].text.rfind("お客様の設定変更に不整合があった場合や", 0), 0u);
    EXPECT_NE(boxes[0].text.find("\n設定を初期化しますか？"), std::string::npos);

    answer = qt::IDYES;
    with_manager.OnCommand(kCmdResetStation);
    EXPECT_EQ(resets, 1);
    // Three boxes by now: the declined question, the accepted one, and the notice that follows the
    // reset.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].caption, "確認");
    EXPECT_EQ(boxes[2].text,
              "設定を初期化しました。\nワイヤレスTVステーションの設定も工場出荷時に戻してください。\n"
              "詳しくはワイヤレスTVステーションの取扱説明書をご覧ください。");
}

// The network-recorder manager's names the frame calls, scripted.
struct RecorderScript {
    int initialize = 1, ping = 1, set_watch = 1;
    int initializes = 0, pings = 0, watches = 0;
    std::vector<uint8_t> watch_time;
};
// The api's lambdas capture nothing, so their answers and counts live in a global. Each test
// clears it first, or counts from an earlier one would carry over.
RecorderScript g_recorder_script;

crn::TimerApi ScriptedRecorderApi() {
    crn::TimerApi api;
    api.Initialize = [] {
        ++g_recorder_script.initializes;
        return g_recorder_script.initialize;
    };
    api.PingToCairn = [](int32_t tries, int32_t wait) {
        ++g_recorder_script.pings;
        // The scripted answer is given only for 100 tries with a wait of 5; other arguments get 0,
        // the same as a recorder that does not answer.
        return tries == 100 && wait == 5 ? g_recorder_script.ping : 0;
    };
    api.SetWatch = [](const uint8_t* local_time) {
        ++g_recorder_script.watches;
        // The 14 bytes are copied so that the test can read them after the call has returned.
        g_recorder_script.watch_time.assign(local_time, local_time + 14);
        return g_recorder_script.set_watch;
    };
    return api;
}

TEST_F(TimerApp, TheNetworkRecorderStartsOrShowsItsFailure) {
    struct Case {
        const char* name;
        int initialize;
        int completion;
        std::vector<std::pair<uint64_t, uint32_t>> timers;
        int tray_state;
        int syncs;
    };
    // The timers are compared as a whole and in order, so an empty list means none may be set. A
    // failed initialisation sets just the retry timer and the failure tray state. A failed
    // completion pass sets no timer, yet the sync still runs and the tray stays normal.
    const Case cases[] = {
        {"initialised", 1, 0, {{kTimerRecorderPoll, 3000}, {kTimerRecorderSync, 20000}}, 0, 1},
        {"initialisation failed", 0, 0, {{kTimerRecorderRetry, 10000}}, 1, 0},
        {"completion pass failed", 1, -1, {}, 0, 1},
    };
    // The frames keep a pointer to this table, so it is declared outside the loop and outlives
    // them.
    const crn::TimerApi api = ScriptedRecorderApi();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_recorder_script = {};
        g_recorder_script.initialize = c.initialize;
        qt::FakeTray recorder_tray;
        std::vector<std::pair<uint64_t, uint32_t>> timers;
        std::vector<int> guide_starts;
        int syncs = 0;
        TimerFrameParts parts;
        parts.clock = &clock;
        parts.tray = &recorder_tray;
        parts.window = kFrameWindowForTests;
        parts.manager = &api;
        parts.network_recorder = true;
        parts.guide_manager_start = [&](int mode) { guide_starts.push_back(mode); };
        parts.completion_pass = [&] { return c.completion; };
        parts.file_pass = [] { return 0; };
        parts.sync_to_recorder = [&] { ++syncs; };
        parts.set_timer = [&](uint64_t id, uint32_t ms) { timers.emplace_back(id, ms); };
        CKISO_MainFrame recorder(std::move(parts));
        recorder.OnCreate();
        // The guide manager is started once with mode 2 in all three cases, even when the recorder
        // cannot be initialised.
        EXPECT_EQ(guide_starts, std::vector<int>{2});
        EXPECT_EQ(g_recorder_script.initializes, 1);
        EXPECT_EQ(timers, c.timers);
        EXPECT_EQ(recorder.tray_state(), c.tray_state);
        EXPECT_EQ(recorder_tray.tip(), c.tray_state == 1 ? std::string(TimerString(kMsgStationUnreachable))
                                                         : std::string(kTimerTitle));
        EXPECT_EQ(syncs, c.syncs);
        if (c.initialize) {
            // The recorder was given the local time, year first, low byte first.
            const std::tm tm = clock.LocalNow();
            ASSERT_EQ(g_recorder_script.watch_time.size(), 14u);
            // The shift binds tighter than the or. The year 1970, for example, is sent as 0xB2 and
            // 0x07, and 178 + 7 * 256 gives 1970 again.
            EXPECT_EQ(g_recorder_script.watch_time[0] | g_recorder_script.watch_time[1] << 8, tm.tm_year + 1900);
            // tm_mon counts from 0, while the recorder is given months from 1.
            EXPECT_EQ(g_recorder_script.watch_time[2], tm.tm_mon + 1);
            EXPECT_EQ(g_recorder_script.watch_time[12] | g_recorder_script.watch_time[13], 0);
        }
    }
}

TEST_F(TimerApp, AClockChangeWithTheManagerSetsTheRecordersClock) {
    const crn::TimerApi api = ScriptedRecorderApi();
    g_recorder_script = {};
    int syncs = 0, plans = 0;
    TimerFrameParts parts;
    parts.clock = &clock;
    parts.tray = &tray;
    parts.manager = &api;
    parts.replan = [&] { ++plans; };
    parts.sync_to_recorder = [&] { ++syncs; };
    CKISO_MainFrame with_manager(std::move(parts));
    // With a manager the change goes to the recorder: one ping, then its clock is set and the
    // reservations are synced. The frame's own replan is left out.
    with_manager.OnTimeChange();
    EXPECT_EQ(g_recorder_script.pings, 1);
    EXPECT_EQ(syncs, 1);
    EXPECT_EQ(plans, 0);
    // The recorder does not answer: its clock is not set.
    clock.Advance(std::chrono::seconds(11));
    g_recorder_script.ping = 0;
    with_manager.OnTimeChange();
    EXPECT_EQ(g_recorder_script.pings, 2);
    EXPECT_EQ(g_recorder_script.watches, 1);
    EXPECT_EQ(syncs, 1);
}

TEST_F(TimerApp, SuspendIsRefusedOnlyWhileKeptAwake) {
    EXPECT_EQ(frame->OnPowerBroadcast(PBT_APMQUERYSUSPEND), 0);
    EXPECT_FALSE(refusal.refusing());
    frame->SetKeepAwake(true);
    EXPECT_TRUE(refusal.refusing());
    EXPECT_EQ(frame->OnPowerBroadcast(PBT_APMQUERYSUSPEND), BROADCAST_QUERY_DENY);
    // Event 7 is no suspend query, so it gets 0 even while the machine is kept awake.
    EXPECT_EQ(frame->OnPowerBroadcast(7), 0);
    frame->SetKeepAwake(false);
    EXPECT_FALSE(refusal.refusing());
    EXPECT_EQ(frame->OnPowerBroadcast(PBT_APMQUERYSUSPEND), 0);
    frame->SetKeepAwake(true);
    // The frame is destroyed while still keeping the machine awake, and its destructor has to give
    // up the refusal; otherwise suspend would stay blocked after the timer has gone.
    frame.reset();
    EXPECT_FALSE(refusal.refusing());
}

TEST_F(TimerApp, ClockChangesActOnceAndNotRightAfterAResume) {
    frame->OnTimeChange();
    EXPECT_EQ(replans, 1);
    // 5 s after the first change the next one is taken as a repeat. The one 10 s later comes 15 s
    // after the change that was acted on, and counts again.
    clock.Advance(std::chrono::seconds(5));
    frame->OnTimeChange();
    EXPECT_EQ(replans, 1);
    clock.Advance(std::chrono::seconds(10));
    frame->OnTimeChange();
    EXPECT_EQ(replans, 2);

    // A resume sets the clock: nothing for 20 s after the power event.
    clock.Advance(std::chrono::seconds(30));
    frame->OnPowerBroadcast(7);
    clock.Advance(std::chrono::seconds(19));
    frame->OnTimeChange();
    EXPECT_EQ(replans, 2);
    clock.Advance(std::chrono::seconds(11));
    frame->OnTimeChange();
    EXPECT_EQ(replans, 3);
}

}  // namespace
}  // namespace kiso::timer

namespace kiso::timer {
namespace {

TEST(TimerAppStart, OneTimerPerMachineAndItsMode) {
    test::TimerTestHome home;
    struct Case {
        const char* model;
        int mode;
    };
    // The row without a model has to come first: the value is not removed between passes, so a
    // later one would still find the model set before it. The name must match exactly, in case and
    // length.
    const Case cases[] = {{nullptr, kModeNormal}, {"Cairn", kModeNetworkRecorder}, {"Cairn2", kModeNormal},
                          {"cairn", kModeNormal}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model ? c.model : "none");
        reg::Key k;
        reg::Key::Create(reg::Root::LocalMachine, kTimerCommonKey, k);
        if (c.model) k.SetString("Model", c.model);
        // Both live for one pass. The first holds the named mutex, which makes the second's start
        // return 0, and leaving the pass releases it so that the next row can start.
        CKISO_TimerApp first, second;
        // No quality setter is installed here: skipped without a word.
        EXPECT_EQ(first.InitInstance(), 1);
        EXPECT_EQ(first.mode(), c.mode);
        EXPECT_EQ(second.InitInstance(), 0);
        EXPECT_TRUE(tvapp::IsNamedMutexHeld(kTimerMutexName, 1));
    }
    // Both objects of the last pass are gone, so the mutex must be free again.
    EXPECT_FALSE(tvapp::IsNamedMutexHeld(kTimerMutexName, 1));
}

}  // namespace
}  // namespace kiso::timer
