// The main window's timer ticks and the engine's notices on the fake
// engine, clock and network recorder: the six-hour buffer, the end of a
// played file, a full disk, the recordable time at the recording's rate,
// the stop timer's warnings, the network recorder's watch, and what a lost
// signal, an eject and the end of a DVD-VR recording do.
#include "platform/dynlib/dynlib.h"
#include "platform/msg/message_queue.h"
#include "tv/app/engine_state.h"
#include "tv/app/main_module.h"
#include "tv/app/registry_key.h"
#include "tv/app/settings_store.h"
#include "tv/app/string_table.h"
#include "tv/app/tests/main_module_harness.h"
#include "tv/app/tests/viewer_test_support.h"
#include "tv/app/viewer_mixer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kiso::tvapp {
namespace {

using test::Boxes;
using test::Harness;

// Play times are passed to the fake engine in these units. Six hours and a second come to
// 216,010,000,000, far beyond 32 bits, hence the 64-bit type.
constexpr int64_t kTimersTestSecond = 10000000;  // 100-ns units
constexpr uint64_t kTimersTestGiB = 0x40000000;

// The tick is sent straight to the window procedure, so its work is done when this returns and no
// real timer has to run out. The id chooses which of the window's timers is meant.
void Tick(Harness& h, uint64_t id) { msg::SendMessage(h.module->window(), msg::WM_TIMER, id, 0); }

// A recording started in `mode` on the fake engine, the forced mute let go.
void StartTestRecording(Harness& h, const std::string& folder, int mode, bool by_timer) {
    // The ASSERT leaves only this helper when the recording does not start; the caller's body goes
    // on. The timer mark is set after the start, and callers that set it clear it again before
    // their run ends.
    ASSERT_EQ(h.module->StartRecording(folder + "/260701210000.mpg", kQualityNormal, mode, 0), 1);
    SetForcedMute(0);
    h.module->app_state().timer_recording = by_timer ? 1 : 0;
}

std::string StatusText(Harness& h, int skin_value) {
    return h.module->status().text(h.module->parts().SkinValue(skin_value));
}

TEST(MainTimers, SixHoursOfTimeshift) {
    struct Case {
        const char* name;
        bool recording;
        bool by_timer;
        int mode_after;
        int recording_after;
    };
    // The same limit is met in three ways. Without a recording the viewer leaves timeshift. A
    // recording made by the user is stopped but the mode stays. One made by the timer is left
    // alone.
    const Case cases[] = {
        {"no recording: back to live", false, false, kEngineLive, 0},
        {"a user recording stops", true, false, kEngineTimeshift, 0},
        {"a timer recording goes on", true, true, kEngineTimeshift, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CommandSandbox ts;
        Boxes boxes;
        Harness h;
        // Four GiB free keeps the disk-full handling, which sets in at 1 GiB, out of this test.
        h.free_bytes = [](const std::string&) { return std::optional<uint64_t>(4 * kTimersTestGiB); };
        int mode = -1, recording = -1;
        test::RunInMode(
            h,
            [&] {
                if (c.recording) StartTestRecording(h, ts.sb.home.path(), kEngineTimeshift, c.by_timer);
                // Six hours are 21600 s, so this is one second past the limit.
                h.script.SetPlayTimes(0, 21601 * kTimersTestSecond);
                Tick(h, 201);
                // Mode and recording are read inside the run, because closing the viewer
                // afterwards changes both.
                mode = h.module->controller().GetMode();
                recording = h.module->app_state().recording;
                h.module->app_state().timer_recording = 0;
            },
            kEngineTimeshift);
        EXPECT_EQ(mode, c.mode_after);
        EXPECT_EQ(recording, c.recording_after);
        EXPECT_EQ(boxes.ids, std::vector<uint32_t>{});
        // The forced mute is set through a free function and does not belong to the harness, so it
        // is let go here before the next pass builds a new one.
        SetForcedMute(0);
    }
}

TEST(MainTimers, FileEndStopsUnlessPaused) {
    for (bool paused : {true, false}) {
        SCOPED_TRACE(paused);
        test::CommandSandbox fs;
        Boxes boxes;
        Harness h;
        size_t stopped = 0;
        uint64_t waited = 0;
        test::RunInMode(h, [&] {
            const std::string file = fs.sb.home.path() + "/260701200000.mpg";
            std::ofstream(file).close();
            // The file is given a length without writing any content; the fake engine supplies the
            // play times itself.
            std::filesystem::resize_file(file, 200000);
            ASSERT_EQ(h.module->OpenRecording(file, "", 1), 1);
            h.module->app_state().paused = paused ? 1 : 0;
            // Both times are 600 s, which puts playback exactly at the end of the file.
            h.script.SetPlayTimes(600 * kTimersTestSecond, 600 * kTimersTestSecond);
            // Opening the file may have written to the journal too. Clearing it means that a
            // ShowInfoState(2) found later comes from the tick.
            h.journal.Clear();
            const uint64_t before = h.clock.TickMs();
            Tick(h, 201);
            waited = h.clock.TickMs() - before;
            stopped = h.journal.Matching("Parts.ShowInfoState(2)").size();
        });
        EXPECT_EQ(stopped, paused ? 0u : 1u);
        // The file's tail is waited for before the stop (600 ms by default).
        EXPECT_GE(waited, paused ? 0u : 600u);
        SetForcedMute(0);
    }
}

TEST(MainTimers, FullDisk) {
    struct Case {
        const char* name;
        int mode;
        bool recording;
        bool by_timer;
        uint64_t free;
        std::vector<uint32_t> boxes;
        int mode_after;
    };
    // The first two rows fix the edge: exactly 1 GiB free counts as full, one byte more does not.
    // The other two are both full: a timer recording stops without a box, and timeshift falls back
    // to live with a text of its own.
    const Case cases[] = {
        {"live recording, exactly 1 GiB", kEngineLive, true, false, kTimersTestGiB, {kTextDiskFullRecording},
         kEngineLive},
        {"live recording, a byte more", kEngineLive, true, false, kTimersTestGiB + 1, {}, kEngineLive},
        {"timer recording: no warning", kEngineLive, true, true, kTimersTestGiB, {}, kEngineLive},
        {"timeshift: back to live", kEngineTimeshift, false, false, kTimersTestGiB, {kTextDiskFullTimeshift},
         kEngineLive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CommandSandbox ds;
        Boxes boxes;
        Harness h;
        uint64_t free = 4 * kTimersTestGiB;
        // The lambda reads the local by reference, so the disk can fill up in mid-run. It starts
        // at 4 GiB to let the recording begin and drops to the row's value just before the tick.
        h.free_bytes = [&](const std::string&) { return std::optional<uint64_t>(free); };
        int mode = -1, recording = -1;
        std::string slot;
        test::RunInMode(
            h,
            [&] {
                if (c.recording) StartTestRecording(h, ds.sb.home.path(), c.mode, c.by_timer);
                free = c.free;
                Tick(h, 202);
                mode = h.module->controller().GetMode();
                recording = h.module->app_state().recording;
                slot = StatusText(h, 114);
                h.module->app_state().timer_recording = 0;
            },
            c.mode);
        EXPECT_EQ(boxes.ids, c.boxes);
        EXPECT_EQ(mode, c.mode_after);
        const bool full = c.free == kTimersTestGiB;
        // On a full disk each recording stops, the timer's included, although only the user's
        // brings up a box. The timeshift row never had one and is 0 in any case.
        EXPECT_EQ(recording, c.recording && !full ? 1 : 0);
        if (!full) {
            EXPECT_NE(slot.find("録画可"), std::string::npos) << slot;
        }
        SetForcedMute(0);
    }
}

TEST(MainTimers, RecordableTimeAtTheRecordingsRate) {
    // The rate is the bit rate in bytes plus a fixed share: 6000 kbit/s are 750,000 bytes a
    // second, and 28,000 on top give 778,000. At 0 only the fixed share is left.
    EXPECT_EQ(CKISO_MainModule::RecordingByteRate(6000), 778000u);
    EXPECT_EQ(CKISO_MainModule::RecordingByteRate(0), 28000u);
    test::CommandSandbox rs;
    Boxes boxes;
    Harness h;
    uint64_t free = 4 * kTimersTestGiB;
    h.free_bytes = [&](const std::string&) { return std::optional<uint64_t>(free); };
    std::string slot;
    int32_t kbps = 0;
    test::RunInMode(h, [&] {
        StartTestRecording(h, rs.sb.home.path(), kEngineLive, false);
        h.module->controller().GetRecordingInfo(nullptr, &kbps, nullptr, nullptr, nullptr, nullptr);
        // 2 h 03 min and a little at the recording's rate.
        const uint64_t rate = CKISO_MainModule::RecordingByteRate(kbps);
        // The 1 GiB that counts as full is added first, since it is not available for recording.
        // The rest lasts 7200 + 180 + 30 = 7410 s. The display drops the odd 30 s and shows 2
        // hours 03 minutes.
        free = kTimersTestGiB + rate * (2 * 3600 + 3 * 60 + 30);
        Tick(h, 202);
        slot = StatusText(h, 114);
    });
    // Makes sure that a real bit rate went into the sum; with 0 the expected text could still come
    // out right from the fixed share alone.
    EXPECT_GT(kbps, 0);
    EXPECT_EQ(slot, "2時間03分 録画可");
    EXPECT_TRUE(boxes.ids.empty());
    SetForcedMute(0);
}

TEST(MainTimers, StopTimerWarnsOnceAndStops) {
    test::CommandSandbox ss;
    Boxes boxes;
    Harness h;
    h.free_bytes = [](const std::string&) { return std::optional<uint64_t>(400 * kTimersTestGiB); };
    std::vector<size_t> five, one;
    int recording_at_end = -1;
    std::string slot;
    test::RunInMode(h, [&] {
        StartTestRecording(h, ss.sb.home.path(), kEngineLive, false);
        h.script.SetPlayTimes(0, 60 * kTimersTestSecond);
        msg::SendMessage(h.module->window(), msg::WM_COMMAND, kCmdStopTimer, 0);  // 15 minutes
        // The expected lines are built from the string table with the minutes put in, the way the
        // window shows them, so a changed wording does not break the test.
        const std::string warn5 = "COSDTelopWnd.ShowText:" + FormatNumbers(LoadString(kTextStopTimerWarning), {5});
        const std::string warn1 = "COSDTelopWnd.ShowText:" + FormatNumbers(LoadString(kTextStopTimerWarning), {1});
        int elapsed = 0;
        // The time left after each step is 400, 300, 290, 60 and 50 s. The five-minute warning
        // therefore falls exactly on the second step and the one-minute warning on the fourth.
        for (int step : {500, 100, 10, 230, 10}) {  // 500, 600, 610, 840 and 850 s into the 900
            elapsed += step;
            h.clock.Advance(std::chrono::seconds(step));
            Tick(h, 203);
            five.push_back(h.journal.Matching(warn5).size());
            one.push_back(h.journal.Matching(warn1).size());
            if (elapsed == 610) slot = StatusText(h, 112);
        }
        // This makes 910 s in all, past the 900, so the next tick has to end the recording.
        h.clock.Advance(std::chrono::seconds(60));
        Tick(h, 203);
        recording_at_end = h.module->app_state().recording;
    });
    // The counts are running totals. Staying at 1 after the first hit shows that later ticks do
    // not repeat a warning.
    EXPECT_EQ(five, (std::vector<size_t>{0, 1, 1, 1, 1}));
    EXPECT_EQ(one, (std::vector<size_t>{0, 0, 0, 1, 1}));
    // Taken at 610 s: 290 s are left, which is 4 minutes 50 seconds.
    EXPECT_EQ(slot, "残り 0時間04分50秒");
    EXPECT_EQ(recording_at_end, 0);
    SetForcedMute(0);
}

TEST(MainTimers, NetworkWatchGivesUpAfterSevenFailedPings) {
    const char* bin = std::getenv("KISO_TEST_BIN");
    const std::string station = std::string(bin ? bin : ".") + "/KISO_CRNMAN.so";
    // Both passes send seven ticks and differ only in how many pings fail, so six failures must
    // leave the viewer running and the seventh must end it.
    for (int failures : {6, 7}) {
        SCOPED_TRACE(failures);
        test::ModuleSandbox sb;
        Boxes boxes;
        Harness h;
        ASSERT_EQ(h.module->cairn().Load(station), 1);
        dynlib::Library lib;
        ASSERT_EQ(lib.Open(station), dynlib::Result::Ok);
        void (*set)(const char*, int64_t) = nullptr;
        ASSERT_EQ(lib.Function("FakeCrn_Set", set), dynlib::Result::Ok);
        set("reserve_recording", 0);
        set("failed_pings", failures);
        int exiting = -1;
        test::RunInMode(h, [&] {
            for (int i = 0; i < 7; ++i) Tick(h, 220);
            exiting = h.module->app_state().exiting;
        });
        set("failed_pings", 0);
        EXPECT_EQ(exiting, failures == 7 ? 1 : 0);
        EXPECT_EQ(boxes.ids, failures == 7 ? std::vector<uint32_t>{kTextNetworkLost} : std::vector<uint32_t>{});
    }
}

TEST(EngineNotifications, DvdVrRecordingEndReasons) {
    struct Case {
        msg::LParam reason;
        std::vector<uint32_t> boxes;
        bool telop;
    };
    // Each reason ends the recording and clears the busy flag; the rows differ in what the user is
    // told. Reasons 1, 5 and 6 bring up a box, 4 shows the lost-signal text on the picture, and 3
    // says nothing.
    const Case cases[] = {
        {1, {kTextDvdRamFull}, false},       {3, {}, false}, {4, {}, true},
        {5, {kTextDvdRamTransferError}, false}, {6, {kTextDvdRamUnknownError}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        test::CommandSandbox es;
        Boxes boxes;
        Harness h;
        h.free_bytes = [](const std::string&) { return std::optional<uint64_t>(4 * kTimersTestGiB); };
        int recording = -1, busy = -1;
        size_t telops = 0;
        test::RunInMode(h, [&] {
            StartTestRecording(h, es.sb.home.path(), kEngineLive, false);
            const std::string lost = "COSDTelopWnd.ShowText:" + std::string(LoadString(kTextNoSignalRecordingStops));
            // The notice is handled before SendMessage returns, so the state can be read on the
            // next lines. The result 1 is the window procedure's answer to it.
            EXPECT_EQ(msg::SendMessage(h.module->window(), WM_KISO_TVAPI_NOTIFY, 0x10000, c.reason), 1);
            recording = h.module->app_state().recording;
            busy = h.module->app_state().busy;
            telops = h.journal.Matching(lost).size();
        });
        EXPECT_EQ(recording, 0);
        EXPECT_EQ(busy, 0);
        EXPECT_EQ(boxes.ids, c.boxes);
        EXPECT_EQ(telops, c.telop ? 1u : 0u);
        SetForcedMute(0);
    }
}

TEST(EngineNotifications, LostSignalAndEject) {
    test::CommandSandbox ns;
    Boxes boxes;
    Harness h;
    h.free_bytes = [](const std::string&) { return std::optional<uint64_t>(4 * kTimersTestGiB); };
    int mode = -1, busy_during = -1, ejecting_during = -1, busy_after = -1, ejecting_after = -1;
    size_t telops = 0;
    test::RunInMode(
        h,
        [&] {
            const std::string lost = "COSDTelopWnd.ShowText:" + std::string(LoadString(kTextNoSignalTimeshiftStops));
            // Notice 1 arrives in timeshift mode. The viewer must fall back to live and say so
            // once on the picture, without a box.
            msg::SendMessage(h.module->window(), WM_KISO_TVAPI_NOTIFY, 1, 0);
            mode = h.module->controller().GetMode();
            telops = h.journal.Matching(lost).size();
            // The eject comes as a pair of notices. The first raises busy and ejecting together,
            // the second lowers both, so the state is sampled after each of them.
            msg::SendMessage(h.module->window(), WM_KISO_TVAPI_NOTIFY, 0x1000000, 0);
            busy_during = h.module->app_state().busy;
            ejecting_during = h.module->app_state().ejecting;
            msg::SendMessage(h.module->window(), WM_KISO_TVAPI_NOTIFY, 0x2000000, 0);
            busy_after = h.module->app_state().busy;
            ejecting_after = h.module->app_state().ejecting;
        },
        kEngineTimeshift);
    EXPECT_EQ(mode, kEngineLive);
    EXPECT_EQ(telops, 1u);
    EXPECT_EQ(busy_during, 1);
    EXPECT_EQ(ejecting_during, 1);
    EXPECT_EQ(busy_after, 0);
    EXPECT_EQ(ejecting_after, 0);
    EXPECT_TRUE(boxes.ids.empty());
    SetForcedMute(0);
}

}  // namespace
}  // namespace kiso::tvapp
