// The main window's stop, pause, play and back-to-live commands on the fake
// engine, in each engine mode.
#include "tv/app/engine_state.h"
#include "tv/app/input_selector.h"
#include "tv/app/main_module.h"
#include "tv/app/main_ctrl_panel.h"
#include "tv/app/registry_key.h"
#include "tv/app/settings_store.h"
#include "tv/app/tests/main_module_harness.h"
#include "tv/app/tests/viewer_test_support.h"
#include "tv/app/viewer_mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kiso::tvapp {
namespace {

using test::Boxes;
using test::Harness;


// SendMessage returns after the window has handled the command, so callers can read the state and
// the journal straight away.
msg::LResult SendPlaybackCommand(Harness& h, uint32_t id) {
    return msg::SendMessage(h.module->window(), msg::WM_COMMAND, id, 0);
}


TEST(PlaybackCommands, StopInEachMode) {
    struct Case {
        const char* name;
        int mode;
        bool recording;
        bool by_timer;
        int mode_after;
        int mute_after;         // the forced mute right after the command
        size_t finished;        // recordings finished
        bool stopped_display;   // information state 2 shown
    };
    // Only the timer recording in timeshift changes the engine mode, back to live; a user
    // recording stopped there leaves timeshift running. In live mode without a recording the
    // command leaves no trace: no mute and no display.
    const Case cases[] = {
        {"live, not recording", kEngineLive, false, false, kEngineLive, 0, 0, false},
        {"live, recording", kEngineLive, true, false, kEngineLive, 1, 1, true},
        {"timeshift, not recording", kEngineTimeshift, false, false, kEngineTimeshift, 1, 0, true},
        {"timeshift, user recording", kEngineTimeshift, true, false, kEngineTimeshift, 1, 1, true},
        {"timeshift, timer recording", kEngineTimeshift, true, true, kEngineLive, 1, 1, true},
        {"file play", kEngineFilePlay, false, false, kEngineFilePlay, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CommandSandbox ps;
        Boxes boxes;
        Harness h;
        // A fixed 4 GiB of free space keeps the recording cases independent of the disk the test
        // runs on.
        h.free_bytes = [](const std::string&) { return std::optional<uint64_t>(uint64_t(4) << 30); };
        // The -1 values fit no case. An ASSERT that fails inside the callback leaves only the
        // callback, and the checks after it then fail too instead of passing on defaults.
        int mode = -1, mute = -1, recording = -1, timer_flag = -1;
        size_t finished = 0, stopped = 0;
        test::RunInMode(
            h,
            [&] {
                // File play is not a mode to start in here: the harness starts in live mode and
                // opening a recording switches over.
                if (c.mode == kEngineFilePlay) {
                    const std::string file = ps.sb.home.path() + "/260701200000.mpg";
                    std::ofstream(file).close();
                    // The file is lengthened without writing any content, so it has a size but
                    // holds only zero bytes.
                    std::filesystem::resize_file(file, 200000);
                    ASSERT_EQ(h.module->OpenRecording(file, "", 1), 1);
                    SetForcedMute(0);
                }
                if (c.recording) {
                    const std::string file = ps.sb.home.path() + "/260701210000.mpg";
                    ASSERT_EQ(h.module->StartRecording(file, kQualityNormal, c.mode, 0), 1);
                    // Cleared after the setup, so that a forced mute of 1 read later can only come
                    // from the stop command.
                    SetForcedMute(0);
                    h.module->app_state().timer_recording = c.by_timer ? 1 : 0;
                }
                // Drops what opening the file or starting the recording has logged, so that the
                // counts below belong to the command alone.
                h.journal.Clear();
                SendPlaybackCommand(h, kCmdStopRecording);
                mode = h.module->controller().GetMode();
                mute = IsForcedMute();
                recording = h.module->app_state().recording;
                timer_flag = h.module->app_state().timer_recording;
                finished = h.journal.Matching("Main.FinishRecording").size();
                stopped = h.journal.Matching("Parts.ShowInfoState(2)").size();
            },
            c.mode == kEngineFilePlay ? kEngineLive : c.mode);
        EXPECT_EQ(mode, c.mode_after);
        EXPECT_EQ(mute, c.mute_after);
        EXPECT_EQ(recording, 0);
        EXPECT_EQ(timer_flag, 0);
        EXPECT_EQ(finished, c.finished);
        EXPECT_EQ(stopped, c.stopped_display ? 1u : 0u);
        EXPECT_TRUE(boxes.ids.empty());
        // The forced mute is not part of the harness and would carry over into the next case.
        SetForcedMute(0);
    }
}

TEST(PlaybackCommands, PausePlayAndBackToLive) {
    test::CommandSandbox ps;
    Harness h;
    std::vector<int> paused, playing;
    size_t live_edge = 0;
    test::RunInMode(
        h,
        [&] {
            // The int64_t factor matters: the product is 6,000,000,000, which does not fit in 32
            // bits.
            h.script.SetPlayTimes(0, 600 * int64_t(10000000));
            // The sequence ends with a pause, so the command that follows goes back to live from a
            // paused picture.
            for (uint32_t id : {kCmdPause, kCmdPlay, kCmdPause}) {
                SendPlaybackCommand(h, id);
                paused.push_back(h.module->app_state().paused);
                playing.push_back(h.module->app_state().playing);
            }
            SendPlaybackCommand(h, kCmdBackToLive);
            live_edge = h.journal.Matching("Parts.ShowInfoState(12)").size();
        },
        kEngineTimeshift);
    EXPECT_EQ(paused, (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(playing[1], 1);
    // The journal is not cleared in between, so this also shows that the pause and play steps did
    // not show state 12.
    EXPECT_EQ(live_edge, 1u);
}

// A file of 200000 bytes opened for file play.
void PlayTestFile(Harness& h, const std::string& home) {
    const std::string file = home + "/260701200000.mpg";
    std::ofstream(file).close();
    std::filesystem::resize_file(file, 200000);
    ASSERT_EQ(h.module->OpenRecording(file, "", 1), 1);
    SetForcedMute(0);
}

TEST(PlaybackCommands, SpeedSteps) {
    struct Case {
        const char* name;
        uint32_t command;
        // Entry i is stored under the pattern with i appended, so {200, 400} becomes skipstep_ff0
        // = 200 and skipstep_ff1 = 400.
        std::vector<uint32_t> entries;  // skipstep_ff0.. or skipstep_rew0..
        uint32_t use_rew;
        // The index of the entry in use; -1 means that no step has been taken yet.
        int seek_step_before;
        int seek_step_after;
        const char* display;  // the information state shown, or nothing
        const char* engine;   // an engine call the step makes, or nothing
    };
    // Each press tries the next index. From step 0, {200, 400} moves to 1; {200, 0} finds a 0 at
    // index 1 and returns to 0; {200} has no index 1, so nothing happens. For fast forward the
    // state shown is 18 plus the index, so index 1 shows 19.
    const Case cases[] = {
        {"first press: entry 0 at speed 200", kCmdFastForward, {200, 400}, 1, -1, 0, "Parts.ShowInfoState(18)",
         "SetPlayingSpeed"},
        {"second press: entry 1", kCmdFastForward, {200, 400}, 1, 0, 1, "Parts.ShowInfoState(19)",
         "SetPlayingSpeed"},
        {"an entry of 0 starts again at index 0", kCmdFastForward, {200, 0}, 1, 0, 0, "Parts.ShowInfoState(18)",
         "SetPlayingSpeed"},
        {"no entry: nothing", kCmdFastForward, {200}, 1, 0, 0, nullptr, nullptr},
        {"rewind by seeking", kCmdRewind, {0x01F40002}, 1, -1, 0, "Parts.ShowInfoState(22)", "PauseFilePlay"},
        {"rewind switched off: nothing", kCmdRewind, {200}, 0, -1, -1, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CommandSandbox ss;
        const char* pattern = c.command == kCmdRewind ? "skipstep_rew" : "skipstep_ff";
        CRegistryKey custom(keys::kCustom);
        for (size_t i = 0; i < c.entries.size(); ++i)
            custom.WriteDword(kRootLocalMachine, pattern + std::to_string(i), c.entries[i]);
        CRegistryKey(keys::kCommon).WriteDword(kRootLocalMachine, "useREW", c.use_rew);
        // The values were written straight to the registry, so settings remembered from an earlier
        // case must be dropped before the harness reads them.
        CSettingsStore::ForgetCachedValues();
        Boxes boxes;
        Harness h;
        // No case expects -2, so a callback that did not get as far as reading the step is
        // noticed.
        int seek_step = -2;
        size_t shown = 0;
        std::vector<std::string> log;
        test::RunInMode(h, [&] {
            PlayTestFile(h, ss.sb.home.path());
            h.module->app_state().seek_step = c.seek_step_before;
            // A step of 0 or more means that fast forward is already running, so the flag is set
            // to match, as an earlier press would have left it.
            if (c.seek_step_before >= 0) h.module->app_state().fast_forward = 1;
            h.journal.Clear();
            h.script.ClearLog();
            SendPlaybackCommand(h, c.command);
            seek_step = h.module->app_state().seek_step;
            // With no display expected, the search leaves out the state number, so that any state
            // shown would be counted.
            shown = c.display ? h.journal.Matching(c.display).size() : h.journal.Matching("Parts.ShowInfoState").size();
            log = h.script.Log();
        });
        EXPECT_EQ(seek_step, c.seek_step_after);
        EXPECT_EQ(shown, c.display ? 1u : 0u);
        if (c.engine) {
            EXPECT_TRUE(std::ranges::any_of(log, [&](const std::string& l) { return l.find(c.engine) != std::string::npos; }));
        }
        if (!c.display) {
            EXPECT_FALSE(std::ranges::any_of(log, [](const std::string& l) { return l.find("SetPlayingSpeed") != std::string::npos; }));
        }
        EXPECT_TRUE(boxes.ids.empty());
    }
}

TEST(PlaybackCommands, SeekWhilePausedSeeks) {
    struct Case {
        const char* name;
        bool paused;
        msg::LParam l;
        bool seeks;
        bool pauses;
    };
    // The same lParam of 1 has two outcomes: while playing it pauses and does not seek yet, and
    // while paused it seeks. The skip with 4096 seeks at once without pausing.
    const Case cases[] = {
        {"drag begins while playing: pause", false, 1, false, true},
        {"drag begins while paused: seek", true, 1, true, false},
        {"a single skip", false, 4096, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CommandSandbox ks;
        Boxes boxes;
        Harness h;
        std::vector<std::string> log;
        test::RunInMode(h, [&] {
            PlayTestFile(h, ks.sb.home.path());
            // Only the state flag is set, without a pause command, so a PauseFilePlay in the log
            // can only come from the seek message.
            h.module->app_state().paused = c.paused ? 1 : 0;
            h.script.ClearLog();
            msg::SendMessage(h.module->window(), kMsgSeekTo, 30000, c.l);
            log = h.script.Log();
        });
        auto called = [&](const char* what) {
            return std::ranges::any_of(log, [&](const std::string& l) { return l.find(what) != std::string::npos; });
        };
        EXPECT_EQ(called("SetPlayingPosition"), c.seeks);
        EXPECT_EQ(called("PauseFilePlay"), c.pauses);
    }
}

}  // namespace
}  // namespace kiso::tvapp
