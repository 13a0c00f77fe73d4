// The reservation timer's messages to the viewer's main window on the fake
// engine: each refusal of a start with its answer and box, one box at a
// time, the two ways of recording, the end and viewing requests, the lock,
// the network recorder's notice, and the viewer's own end after a
// scheduled event; then the viewer as a process beside the timer program.
#include "platform/endpoint/endpoint.h"
#include "platform/msg/message_queue.h"
#include "platform/process/spawn.h"
#include "platform/qt/message_box.h"
#include "platform/registry/registry.h"
#include "platform/testing/qt_run_for.h"
#include "tv/app/main_module.h"
#include "tv/app/registry_key.h"
#include "tv/app/settings_store.h"
#include "tv/app/string_table.h"
#include "tv/app/tests/main_module_harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kiso::tvapp {
namespace {

using test::EnableProtocolButtons;
using test::Harness;
using test::RunLive;
using test::ModuleSandbox;

constexpr uint32_t kTimerStartHdd = 0x801;
constexpr uint32_t kTimerEnd = 0x802;
constexpr uint32_t kTimerView = 0x806;
constexpr uint32_t kTimerPrepare = 0x816;
constexpr uint32_t kTimerRelease = 0x817;
constexpr uint32_t kTimerNotice = 0x818;
constexpr uint32_t kTimerCanLaunchGuide = 0x877;
// The start request carries the seconds left of the programme; an hour is enough not to be refused
// as over.
constexpr msg::LParam kTimerAnHourLeft = 3600;

// The boxes the viewer would have shown, answered in turn (OK or No when
// the answers run out).
struct TimerBoxes {
    // Each request is kept before it is answered, so shown also holds the box that is open while
    // while_open runs.
    std::vector<qt::BoxRequest> shown;
    std::vector<int> answers;
    std::function<void()> while_open;
    TimerBoxes() {
        qt::SetMessageBoxHook([this](const qt::BoxRequest& r) {
            shown.push_back(r);
            // exchange empties while_open before calling it. It therefore runs once, and a box
            // opened from inside it does not start it again.
            if (while_open) std::exchange(while_open, {})();
            if (!answers.empty()) {
                const int a = answers.front();
                answers.erase(answers.begin());
                return a;
            }
            // The low four bits of the style tell which buttons the box has. Without a prepared
            // answer a yes/no question gets No, the others OK.
            return (r.style & 0xF) == qt::MB_YESNO ? qt::IDNO : qt::IDOK;
        });
    }
    // The hook holds this, so it must be removed before the object goes.
    ~TimerBoxes() { qt::SetMessageBoxHook({}); }
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& b : shown) out.push_back(b.text);
        return out;
    }
};

// Builds the expected text of a box by putting the channel name in place of the first %s. A string
// without %s makes replace throw, so a wrong id ends the test instead of passing.
std::string TextWith(uint32_t id, const std::string& channel) {
    std::string text(LoadString(id));
    text.replace(text.find("%s"), 2, channel);
    return text;
}

// The shift binds tighter than the or: quality sits in the low byte and the channel above it.
// Quality 4 on channel 210 gives 4 | 0xD200 = 0xD204.
msg::WParam TimerStartWord(int quality, int channel) { return msg::WParam(quality | channel << 8); }

// A reservation of the programme guide's tree that starts `seconds` from
// now, for the reservation manager library the viewer asks.
void AddGuideReservationIn(int seconds) {
    // The time is written in whole minutes, so the stored start can be up to 59 seconds earlier
    // than asked. At 12:00:40 a call with 90 means 12:02:10, is stored as 12:02 and lies 80
    // seconds ahead.
    const std::time_t start = std::time(nullptr) + seconds;
    std::tm tm{};
    localtime_r(&start, &tm);
    char date[16], time[8];
    std::strftime(date, sizeof date, "%d/%m/%Y", &tm);
    std::strftime(time, sizeof time, "%H:%M", &tm);
    reg::Key k, s;
    // The key is fixed, so a second call replaces the first reservation. A failed ASSERT leaves
    // only this helper, and the calling test goes on.
    ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, "Software\\Gemstar\\GuidePlus\\QELKISO\\Schedule\\1", k),
              reg::kOk);
    k.SetString("Date", date);
    k.SetString("Time", time);
    k.SetDword("Duration", 1800);
    k.SetString("Feature", "DSVCAP");
    k.SetString("Name", "ニュース");
    k.CreateSub("Tuner", s);
    s.SetDword("Channel", 1);
    reg::CloseAll();
}


// Sends and waits: the result is the viewer's answer, and boxes shown on the way have been
// answered by the hook before it returns.
msg::LResult SendTimer(Harness& h, uint32_t m, msg::WParam w = 0, msg::LParam l = 0) {
    return msg::SendMessage(h.module->window(), m, w, l);
}

TEST(TimerProtocol, StartRefusalsAnswerAndShowTheirBox) {
    struct Case {
        const char* name;
        // Applied inside the run, just before the request, so that starting the window cannot
        // overwrite the state.
        std::function<void(Harness&)> state;
        msg::WParam word;
        msg::LParam seconds_left;
        msg::LResult answer;
        std::vector<std::string> boxes;
    };
    const std::string warn_ch = "1CH";
    // Media-library mode is the one refusal answered with 6 and without a box; the others answer 1
    // and show exactly one. The channel in the word decides the name in the text: 200 gives the
    // S-video input, 210 the video input, 1 the channel number, written in two ways depending on
    // the message.
    const Case cases[] = {
        {"media-library mode", [](Harness& h) { h.module->app_state().application_mode = 2; },
         TimerStartWord(4, 1), kTimerAnHourLeft, 6, {}},
        {"file window", [](Harness& h) { h.module->file_window_open = true; }, TimerStartWord(4, 1),
         kTimerAnHourLeft, 1, {TextWith(57422, warn_ch)}},
        {"library view", [](Harness& h) { h.module->app_state().media_library_view = 1; }, TimerStartWord(4, 1),
         kTimerAnHourLeft, 1, {TextWith(57422, warn_ch)}},
        {"hidden for the library", [](Harness& h) { h.module->app_state().hidden_for_library = 1; },
         TimerStartWord(4, 200), kTimerAnHourLeft, 1, {TextWith(57505, "S-ビデオ入力")}},
        {"settings sheet", [](Harness& h) { h.module->settings_sheet_open = true; }, TimerStartWord(4, 210),
         kTimerAnHourLeft, 1, {TextWith(57421, "ビデオ入力")}},
        {"no room", [](Harness& h) { h.free_bytes = [](const std::string&) { return uint64_t(100); }; },
         TimerStartWord(4, 1), kTimerAnHourLeft, 1, {std::string(LoadString(57372))}},
        {"user's recording kept", [](Harness& h) { h.module->app_state().recording = 1; }, TimerStartWord(4, 1),
         kTimerAnHourLeft, 1, {TextWith(57426, "1チャンネル")}},
        {"missing channel", [](Harness&) {}, TimerStartWord(4, 99), kTimerAnHourLeft, 1,
         {std::string(LoadString(57402))}},
        {"time over", [](Harness&) {}, TimerStartWord(4, 1), 0, 1, {std::string(LoadString(57462))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleSandbox sb;
        AddGuideReservationIn(90);  // the viewer stays after a failed start
        Harness h;
        TimerBoxes boxes;
        // No case expects -1, so a request that was never sent cannot pass.
        msg::LResult answer = -1;
        RunLive(h, [&] {
            c.state(h);
            answer = SendTimer(h, kTimerStartHdd, c.word, c.seconds_left);
        });
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(boxes.Texts(), c.boxes);
        EXPECT_EQ(h.module->app_state().timer_recording, 0);
        // A refused start must not begin a recording, and with a reservation close ahead it must
        // not end the viewer either.
        EXPECT_EQ(h.module->app_state().exiting, 0);
    }
}

TEST(TimerProtocol, ARequestWhileABoxIsOpenIsRefusedWithoutASecondBox) {
    ModuleSandbox sb;
    Harness h;
    TimerBoxes boxes;
    msg::LResult first = -1, second = -1, view = -1;
    RunLive(h, [&] {
        h.module->settings_sheet_open = true;
        // Runs from within the hook, while the first start request is still waiting for its box,
        // so both requests arrive nested in it.
        boxes.while_open = [&] {
            second = SendTimer(h, kTimerStartHdd, TimerStartWord(4, 1), kTimerAnHourLeft);
            view = SendTimer(h, kTimerView, 1);
        };
        // The open settings sheet makes this request fail with a box, which is what triggers the
        // two nested requests.
        first = SendTimer(h, kTimerStartHdd, TimerStartWord(4, 1), kTimerAnHourLeft);
    });
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(view, 1);
    EXPECT_EQ(boxes.shown.size(), 1u);
    // Failure messages must be allowed again once the box is closed, or later refusals would stay
    // silent.
    EXPECT_EQ(h.module->app_state().report_timer_failures, 1);
}

TEST(TimerProtocol, StartsRecordThroughTimeshiftOrLive) {
    struct Case {
        int quality;
        uint32_t high_speed_encoder;
        int mode;
    };
    // Quality 4 goes through the timeshift. Quality 1 is recorded live while highspenc is 0, and
    // through the timeshift once it is 1.
    for (const Case c : {Case{4, 0, kEngineTimeshift}, Case{1, 0, kEngineLive}, Case{1, 1, kEngineTimeshift}}) {
        SCOPED_TRACE(std::to_string(c.quality) + " highspenc " + std::to_string(c.high_speed_encoder));
        ModuleSandbox sb;
        const std::string folder = sb.home.path() + "/rec";
        std::filesystem::create_directories(folder);
        // The registry values are written before the harness is built, and the cache is dropped
        // after them, so the viewer reads this round's encoder and folder.
        CRegistryKey common("Software\\Corvane\\KQ-Kiso\\Common");
        common.WriteDword(kRootLocalMachine, "highspenc", c.high_speed_encoder);
        common.WriteString(kRootLocalMachine, "recpath", folder);
        // The installation's stream configurations.
        test::WriteTestStreamConfigs();
        CSettingsStore::ForgetCachedValues();
        Harness h;
        h.free_bytes = [](const std::string&) { return uint64_t(1) << 40; };
        TimerBoxes boxes;
        msg::LResult answer = -1;
        int engine_mode = -1, timer_recording = -1;
        RunLive(h, [&] {
            answer = SendTimer(h, kTimerStartHdd, TimerStartWord(c.quality, 1), kTimerAnHourLeft);
            engine_mode = h.module->controller().GetMode();
            timer_recording = h.module->app_state().timer_recording;
        });
        // 20 is the answer for a recording that has started; the refusals answer 1 or 6.
        EXPECT_EQ(answer, 20);
        EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front().text;
        EXPECT_EQ(timer_recording, 1);
        EXPECT_EQ(engine_mode, c.mode);
        int captures = 0;
        // The request names no file, so only the folder from recpath can be matched at the start
        // of the call.
        for (const std::string& call : h.script.Log()) captures += call.rfind("1:StartCaptureToHDD(" + folder, 0) == 0;
        // The timeshift recording must not also start a direct capture, so its count is 0.
        EXPECT_EQ(captures, c.mode == kEngineLive ? 1 : 0);
        EXPECT_EQ(h.journal.Matching("Parts.ShowInfoState(8)").size(), 1u);
        EXPECT_EQ(h.module->app_state().rec_destination, 1);
    }
}

TEST(TimerProtocol, EndViewLockNoticeAndGuideQuestion) {
    ModuleSandbox sb;
    AddGuideReservationIn(90);
    Harness h;
    TimerBoxes boxes;
    RunLive(h, [&] {
        CKISO_MainModule& m = *h.module;
        // Nothing records: the end changes nothing.
        EXPECT_EQ(SendTimer(h, kTimerEnd, 1), 1);
        // The request is answered with 1 all the same, so only the empty command list shows that
        // nothing was done.
        EXPECT_TRUE(m.parts().commands.empty());
        // The recording stop timer is set: the channel stays.
        m.settings().SetStopTimerMinutes(30);
        std::string name;
        int index = -1, display = 0;
        // The current channel is read before and after the request, because the answer 1 does not
        // tell whether the channel changed.
        const int before = m.channels().GetCurrent(&name, &index, &display);
        EXPECT_EQ(SendTimer(h, kTimerView, 1), 1);
        EXPECT_EQ(m.channels().GetCurrent(&name, &index, &display), before);
        EXPECT_TRUE(m.parts().commands.empty());
        // Cleared again, since a set stop timer holds back the view request and the missing
        // channel below would bring no box.
        m.settings().SetStopTimerMinutes(0);
        // A channel that is not set up.
        EXPECT_EQ(SendTimer(h, kTimerView, 77), 1);
        EXPECT_EQ(boxes.Texts(), std::vector<std::string>{std::string(LoadString(57403))});
        // The lock: the interface stays locked, the timer lock is free.
        EXPECT_EQ(SendTimer(h, kTimerPrepare), 1);
        EXPECT_EQ(m.app_state().busy, 1);
        EXPECT_EQ(m.app_state().reserved, 1);
        // Busy and reserved are the viewer's own state. The named lock is a separate thing and
        // must be free although both are set.
        EXPECT_FALSE(IsNamedMutexHeld(kTimerLockMutex, 1));
        EXPECT_EQ(h.journal.Matching("Parts.ShowInfoState(9)").size(), 1u);
        EXPECT_EQ(SendTimer(h, kTimerRelease), 1);
        // Release undoes both flags of the prepare request, so the steps that follow start from an
        // unlocked viewer.
        EXPECT_EQ(m.app_state().busy, 0);
        EXPECT_EQ(m.app_state().reserved, 0);
        // The network recorder's notice closes itself 40 s before the start.
        boxes.shown.clear();
        EXPECT_EQ(SendTimer(h, kTimerNotice, 3, 77), 1);
        ASSERT_EQ(boxes.shown.size(), 1u);
        // The first number of the notice is in minutes: 3 * 60 - 40 = 140 seconds, or 140000 ms.
        EXPECT_EQ(boxes.shown[0].timeout_ms, 140000u);
        EXPECT_EQ(boxes.shown[0].caption, "お知らせ");
        EXPECT_NE(boxes.shown[0].text.find("あと約3分で"), std::string::npos);
        // The guide program may start while its button is enabled.
        EnableProtocolButtons(m, 0x8000);
        // The answer follows the enabled state of the button alone: 1 with 0x8000 enabled and 0 as
        // soon as it is taken away.
        EXPECT_EQ(SendTimer(h, kTimerCanLaunchGuide), 1);
        EnableProtocolButtons(m, 0);
        EXPECT_EQ(SendTimer(h, kTimerCanLaunchGuide), 0);
    });
}

TEST(TimerProtocol, TheViewerEndsAfterATimerEventUnlessAReservationFollows) {
    struct Case {
        const char* name;
        int reservation_in_s;  // 0: none
        bool ask;
        int answer;
        bool ends;
    };
    // The 110 seconds can be stored as little as 51 seconds ahead, because the start is cut to the
    // minute; the viewer stays and asks nothing. Without a reservation it ends at once, or after
    // the question unless the answer is No.
    const Case cases[] = {
        {"reservation in 2 min", 110, true, qt::IDYES, false},
        {"none, not asked", 0, false, qt::IDYES, true},
        {"none, asked, yes or time-out", 0, true, qt::IDYES, true},
        {"none, asked, no", 0, true, qt::IDNO, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleSandbox sb;
        if (c.reservation_in_s) AddGuideReservationIn(c.reservation_in_s);
        Harness h;
        TimerBoxes boxes;
        // Queued for every case, but used only when a box is shown. The first row has Yes waiting
        // and still must not end.
        boxes.answers = {c.answer};
        h.Run([&] {
            h.module->controller().ChangeMode(kEngineLive);
            h.module->CloseAfterTimer(c.ask);
        });
        EXPECT_EQ(h.module->app_state().exiting, c.ends ? 1 : 0);
        // Counted after the run, so closing by the timer and then leaving the run must not shut
        // down twice.
        EXPECT_EQ(h.journal.Matching("Main.Shutdown").size(), 1u);  // at the end, or by the close
        EXPECT_EQ(h.module->app_state().busy, 0);
        // The question appears only when it was asked for and no reservation follows. It closes
        // after 30 seconds, and that counts as Yes, so an unattended viewer ends.
        if (c.ask && !c.reservation_in_s) {
            ASSERT_EQ(boxes.shown.size(), 1u);
            EXPECT_EQ(boxes.shown[0].caption, "アプリケーション終了の確認");
            EXPECT_EQ(boxes.shown[0].timeout_ms, 30000u);
            EXPECT_EQ(boxes.shown[0].timeout_result, qt::IDYES);
        } else {
            EXPECT_TRUE(boxes.shown.empty());
        }
    }
}

// The viewer beside the timer program: it starts (the timer's window is
// there), takes the timer's lock and release, and ends cleanly while the
// timer runs on.
TEST(TimerProtocolProcesses, KisomainBesideKisoTimer) {
    ModuleSandbox sb;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The folder of the built programs comes from the environment; without it the timer is looked
    // for in the current directory.
    const char* bin = std::getenv("KISO_TEST_BIN");
    process::Process timer;
    ASSERT_EQ(process::Spawn({std::string(bin ? bin : ".") + "/kisoTimer"}, {}, &timer), process::SpawnResult::Ok);
    // The viewer is started only after the timer's window can be found. Started earlier, it could
    // miss the timer and show box 57454.
    auto timer_window = endpoint::WaitForWindow(kTimerWindowClass, std::nullopt, 30000);
    ASSERT_TRUE(timer_window);

    const std::string log = sb.home.path() + "/boxes";
    test::ViewerProcess viewer(log);
    auto main = endpoint::WaitForWindow(kMainWindowClass, std::string(kMainWindowTitle), 30000);
    ASSERT_TRUE(main);
    EXPECT_EQ(main->Send(kTimerPrepare, 0, 0, 30000), 1);
    // The lock is released again before the signal, so the viewer is asked to end from its
    // unlocked state.
    EXPECT_EQ(main->Send(kTimerRelease, 0, 0, 30000), 1);
    ::kill(viewer.p.pid(), SIGTERM);
    // An exit code of 0 shows that SIGTERM led to an orderly end and did not simply kill the
    // process.
    EXPECT_EQ(viewer.Finish(), 0);
    EXPECT_TRUE(test::ReadIds(log).empty());  // no 57454: the timer was found
    // The timer's window must outlive the viewer that was connected to it.
    EXPECT_TRUE(timer_window->IsAlive());

    ::kill(timer.pid(), SIGTERM);
    int code = -1;
    // The timer gets the same signal and must also exit by itself with 0; code starts at -1 so
    // that an unset value does not pass.
    EXPECT_EQ(timer.Wait(30000, &code), process::WaitResult::Exited);
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace kiso::tvapp
