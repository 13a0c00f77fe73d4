// The main window's stop, pause, play and back-to-live commands on the fake
// engine, in each engine mode.
#include "tv/app/engine_state.h"
#include "tv/app/input_selector.h"
#include "tv/app/main_module.h"
#include "tv/app/registry_key.h"
#include "tv/app/settings_store.h"
#include "tv/app/tests/main_module_harness.h"
#include "tv/app/tests/viewer_test_support.h"
#include "tv/app/viewer_mixer.h"

#include <gtest/gtest.h>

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
        h.free_bytes = [](const std::string&) { return std::optional<uint64_t>(uint64_t(4) << 30); };
        int mode = -1, mute = -1, recording = -1, timer_flag = -1;
        size_t finished = 0, stopped = 0;
        test::RunInMode(
            h,
            [&] {
                if (c.mode == kEngineFilePlay) {
                    const std::string file = ps.sb.home.path() + "/260701200000.mpg";
                    std::ofstream(file).close();
                    std::filesystem::resize_file(file, 200000);
                    ASSERT_EQ(h.module->OpenRecording(file, "", 1), 1);
                    SetForcedMute(0);
                }
                if (c.recording) {
                    const std::string file = ps.sb.home.path() + "/260701210000.mpg";
                    ASSERT_EQ(h.module->StartRecording(file, kQualityNormal, c.mode, 0), 1);
                    SetForcedMute(0);
                    h.module->app_state().timer_recording = c.by_timer ? 1 : 0;
                }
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
            h.script.SetPlayTimes(0, 600 * int64_t(10000000));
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
    EXPECT_EQ(live_edge, 1u);
}

}  // namespace
}  // namespace kiso::tvapp
