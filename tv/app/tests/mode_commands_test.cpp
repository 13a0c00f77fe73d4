// The main window's TV-mode, channel and input commands on the fake engine:
// mode switches and their refusals, opening a recording for file play, the
// recording destination, channel steps that drop queued presses, volume,
// and the session's away and back messages.
#include "platform/msg/message_queue.h"
#include "platform/qt/message_box.h"
#include "platform/testing/qt_run_for.h"
#include "tv/app/engine_state.h"
#include "tv/app/input_selector.h"
#include "tv/app/main_module.h"
#include "tv/app/registry_key.h"
#include "tv/app/settings_store.h"
#include "tv/app/string_table.h"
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

// Drives the main window by messages and direct calls while a fake engine stands behind it. Each
// case sets up its sandbox before the Harness, and RunInMode brings the module to a starting mode
// and then runs the test body. The body copies what it sees into locals, which are checked once
// RunInMode has returned. Message boxes are collected as text ids in Boxes, and calls to the
// panels and displays are found by name in the harness journal. Cases that may leave the forced
// mute on clear it at the end, so that it does not carry over to the next one.
constexpr uint64_t kModeTestGiB = 0x40000000;


// The message is handled before this returns, so callers read the mode or state on the very next
// line without running the event loop.
msg::LResult SendModeCommand(Harness& h, uint32_t id) {
    return msg::SendMessage(h.module->window(), msg::WM_COMMAND, id, 0);
}


// Each row starts in one mode, sends one command and compares the mode and boxes. The free-space
// limit is strict: exactly 1073741824 bytes is refused with a box and stays in live TV, one byte
// more enters timeshift.
TEST(ModeCommands, SwitchesAndRefusals) {
    struct Case {
        const char* name;
        int from;
        uint32_t command;
        uint64_t free;
        int mode_after;
        std::vector<uint32_t> boxes;
    };
    const Case cases[] = {
        {"live to live: nothing", kEngineLive, kCmdLiveTV, 2 * kModeTestGiB, kEngineLive, {}},
        {"timeshift to live", kEngineTimeshift, kCmdLiveTV, 2 * kModeTestGiB, kEngineLive, {}},
        {"timeshift with exactly 1 GiB free", kEngineLive, kCmdTimeshift, kModeTestGiB, kEngineLive,
         {kTextNoSpaceForTimeshift}},
        {"timeshift with a byte more", kEngineLive, kCmdTimeshift, kModeTestGiB + 1, kEngineTimeshift, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CommandSandbox mcs;
        Boxes boxes;
        Harness h;
        // The hook answers for any path with the row's figure, so the result does not depend on
        // the real disk. It holds c by reference, which is fine as h ends with the loop pass.
        h.free_bytes = [&](const std::string&) { return std::optional<uint64_t>(c.free); };
        int mode = -1, state_mode = -1;
        size_t mode_buttons_off = 0;
        test::RunInMode(
            h,
            [&] {
                // Reaching the starting mode can log panel calls too; clearing here leaves only
                // what the command itself causes.
                h.journal.Clear();
                SendModeCommand(h, c.command);
                mode = h.module->controller().GetMode();
                state_mode = h.module->app_state().engine_mode;
                mode_buttons_off = h.journal.Matching("CMainCtrlPanel.DisableAllModeButtons").size();
            },
            c.from);
        EXPECT_EQ(mode, c.mode_after);
        EXPECT_EQ(boxes.ids, c.boxes);
        // Live to live must not touch the mode buttons at all. A real switch must also show in the
        // application state, not just in the controller. A refused row checks neither, only the
        // mode and the box above.
        if (c.from == kEngineLive && c.command == kCmdLiveTV) {
            EXPECT_EQ(mode_buttons_off, 0u);  // no mute, no flicker
        } else if (c.boxes.empty()) {
            EXPECT_EQ(state_mode, c.mode_after);
        }
        SetForcedMute(0);
    }
}

// A recording must be larger than 102400 bytes to open; a missing file and one that is too small
// each give their own box and leave the module in live TV.
TEST(ModeCommands, OpenRecordingChecksTheFile) {
    struct Case {
        const char* name;
        std::optional<uintmax_t> size;  // none: no file
        int opened;
        std::vector<uint32_t> boxes;
    };
    const Case cases[] = {
        {"missing", std::nullopt, 0, {kTextPlayFileMissing}},
        {"102400 bytes", 102400, 0, {kTextPlayFileUnplayable}},
        {"102401 bytes", 102401, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CommandSandbox mcs;
        const std::string file = mcs.sb.home.path() + "/260701210000.mpg";
        // Resizing an empty file gives the exact size without writing any data. With no size the
        // file is not created, which makes the missing case.
        if (c.size) {
            std::ofstream(file).close();
            std::filesystem::resize_file(file, *c.size);
        }
        Boxes boxes;
        Harness h;
        // The expected result is 0 or 1, so -1 fails the check if the body did not run.
        int opened = -1, mode = -1, playing = -1;
        std::string title;
        test::RunInMode(h, [&] {
            // The title is passed empty, which is why the file name is expected as the programme
            // title below.
            opened = h.module->OpenRecording(file, "", 1);
            mode = h.module->controller().GetMode();
            playing = h.module->app_state().playing;
            title = h.module->app_state().programme_title;
        });
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(boxes.ids, c.boxes);
        EXPECT_EQ(mode, c.opened ? kEngineFilePlay : kEngineLive);
        if (c.opened) {
            EXPECT_EQ(playing, 1);
            EXPECT_EQ(title, "260701210000");  // the file name without folder and extension
        }
    }
}

// The destination changes from 1 to 2 only in live TV with no recording running. In the other rows
// the command is ignored without a box.
TEST(ModeCommands, DestinationOnlyInLiveWithoutRecording) {
    struct Case {
        const char* name;
        int mode;
        int recording;
        int destination_after;
    };
    const Case cases[] = {
        {"live", kEngineLive, 0, 2},
        {"live while recording", kEngineLive, 1, 1},
        {"timeshift", kEngineTimeshift, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CommandSandbox mcs;
        Boxes boxes;
        Harness h(0);
        int after = -1, back = -1;
        test::RunInMode(
            h,
            [&] {
                h.module->app_state().dvd_drive_mask = 1;
                h.module->app_state().recording = c.recording;
                SendModeCommand(h, kCmdDestinationDvdRam);
                after = h.module->app_state().rec_destination;
                // Recording is cleared so that it cannot block the second command. Only the first
                // row really moves back, from 2 to 1; in the others the value is 1 already.
                h.module->app_state().recording = 0;
                SendModeCommand(h, kCmdDestinationHdd);
                back = h.module->app_state().rec_destination;
            },
            c.mode);
        EXPECT_EQ(after, c.destination_after);
        EXPECT_EQ(back, 1);
        EXPECT_TRUE(boxes.ids.empty());
    }
}

// Presses that pile up behind a channel step must be thrown away by the step, otherwise the
// channel would run on after the user has stopped.
TEST(ModeCommands, ChannelStepDropsQueuedPresses) {
    for (uint32_t command : {kCmdChannelUp, kCmdChannelDown}) {
        SCOPED_TRACE(command);
        test::CommandSandbox mcs;
        Harness h;
        int before = -1, after = -1, filled = 0;
        // Starts above zero so that the final check fails if the body is not run.
        size_t left = 99;
        test::RunInMode(h, [&] {
            before = h.module->channels().CurrentPosition();
            filled = h.module->channels().filled();
            // Posted messages wait in the queue, while the command below is sent and handled at
            // once. All four are therefore still pending when the step begins.
            for (uint32_t m : {2080u, 2081u, 2082u, 2081u}) msg::PostMessage(h.module->window(), m, 0, 0);
            SendModeCommand(h, command);
            after = h.module->channels().CurrentPosition();
            left = 0;
            // Removing returns how many were still queued, so a sum of 0 means that the step had
            // already dropped them.
            for (uint32_t m : {2080u, 2081u, 2082u}) left += msg::RemovePendingMessages(h.module->window(), m);
        });
        // With fewer than two stations a step can end where it began, so a move is expected only
        // from two upwards.
        if (filled >= 2) {
            EXPECT_NE(after, before);
        }
        EXPECT_EQ(left, 0u);
        EXPECT_EQ(IsForcedMute(), 1);  // until the settle timer ends it
        SetForcedMute(0);
    }
}

TEST(ModeCommands, VolumeUnmutes) {
    test::CommandSandbox mcs;
    Harness h;
    int muted = -1;
    test::RunInMode(h, [&] {
        // Muted on the mixer line itself, so that the 0 read afterwards can only come from the
        // volume command.
        MixerLineSetMute(1);
        SendModeCommand(h, kCmdVolumeUp);
        muted = MixerLineGetMute();
    });
    EXPECT_EQ(muted, 0);
}

// All rows start in timeshift. Away stops the engine mode and back goes to live TV, but back while
// hidden for the library leaves timeshift running. The answer is 1 in each case, even when the
// mode stays.
TEST(ModeCommands, SessionAwayAndBack) {
    struct Case {
        const char* name;
        uint32_t message;
        bool hidden;
        int mode_after;
    };
    const Case cases[] = {
        {"away", WM_KISO_SESSION_AWAY, false, kEngineNone},
        {"back", WM_KISO_SESSION_BACK, false, kEngineLive},
        {"back while hidden", WM_KISO_SESSION_BACK, true, kEngineTimeshift},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CommandSandbox mcs;
        Harness h;
        // Timeshift needs more than 1 GiB free, so without this the starting mode could depend on
        // the machine's disk.
        h.free_bytes = [](const std::string&) { return std::optional<uint64_t>(2 * kModeTestGiB); };
        int mode = -1;
        msg::LResult answer = -1;
        test::RunInMode(
            h,
            [&] {
                h.module->app_state().hidden_for_library = c.hidden ? 1 : 0;
                answer = msg::SendMessage(h.module->window(), c.message, 0, 0);
                mode = h.module->controller().GetMode();
                // Reset inside the body, so that the flag is gone before RunInMode carries on.
                h.module->app_state().hidden_for_library = 0;
            },
            kEngineTimeshift);
        EXPECT_EQ(answer, 1);
        EXPECT_EQ(mode, c.mode_after);
        SetForcedMute(0);
    }
}

// The file window is replaced by a hook that returns the user's answer. OK plays the file and
// shows its title once; cancel stays in live TV with no title shown.
TEST(ModeCommands, FilePlayChoice) {
    struct Case {
        const char* name;
        int answer;
        int mode_after;
        size_t plays;
    };
    const Case cases[] = {
        {"a recording chosen", qt::IDOK, kEngineFilePlay, 1},
        {"cancelled", qt::IDCANCEL, kEngineLive, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CommandSandbox fcs;
        Boxes boxes;
        Harness h;
        const std::string file = fcs.sb.home.path() + "/260701200000.mpg";
        std::ofstream(file).close();
        // Well above the 102400 bytes that opening requires, so the size check cannot decide the
        // outcome.
        std::filesystem::resize_file(file, 200000);
        bool window_open = false, play_allowed = false;
        // Runs in place of the modal window. It fills in the choice for both answers, so the
        // cancelled row shows that the returned answer decides and not the path left in the
        // window.
        CTextPlaylistWnd::SetModalHook([&](CTextPlaylistWnd& w) {
            window_open = h.module->file_window_open && h.module->modal_window_open;
            play_allowed = w.play_allowed;
            w.choice.path = file;
            w.choice.title = "番組";
            return c.answer;
        });
        int mode = -1;
        bool open_after = true;
        size_t plays = 0;
        test::RunInMode(h, [&] {
            SendModeCommand(h, kCmdFilePlay);
            mode = h.module->controller().GetMode();
            // Joined with "or" so that a single flag left set after the window closes is enough to
            // fail.
            open_after = h.module->file_window_open || h.module->modal_window_open;
            plays = h.journal.Matching("COSDTelopWnd.ShowText:番組").size();
        });
        // The hook is static and refers to locals of this loop pass, so it must be removed before
        // they go out of scope.
        CTextPlaylistWnd::SetModalHook({});
        EXPECT_TRUE(window_open);
        EXPECT_TRUE(play_allowed);
        EXPECT_FALSE(open_after);
        EXPECT_EQ(mode, c.mode_after);
        EXPECT_EQ(plays, c.plays);
        EXPECT_EQ(boxes.ids, std::vector<uint32_t>{});
        SetForcedMute(0);
    }
}

// The session's away and back come from the power events; the session
// change message is handed to the session watcher.
TEST(ModeCommands, SessionFromThePowerEvents) {
    test::CommandSandbox scs;
    Harness h;
    h.free_bytes = [](const std::string&) { return std::optional<uint64_t>(2 * kModeTestGiB); };
    int away = -1, back = -1;
    test::RunInMode(h, [&] {
        h.power.Push(power::PowerEventKind::SessionAway);
        // The event is not handled within Push, so the loop runs Qt in steps of 20 ms until the
        // mode changes, at most 150 times or about 3 seconds. On a timeout the check on the
        // recorded mode fails.
        for (int i = 0; i < 150 && h.module->controller().GetMode() != kEngineNone; ++i) testing::RunQtFor(20);
        away = h.module->controller().GetMode();
        // Pushed only after the away mode has been recorded, so the two changes are seen one after
        // the other.
        h.power.Push(power::PowerEventKind::SessionBack);
        for (int i = 0; i < 150 && h.module->controller().GetMode() != kEngineLive; ++i) testing::RunQtFor(20);
        back = h.module->controller().GetMode();
        msg::SendMessage(h.module->window(), WM_WTSSESSION_CHANGE, 7, 1);
    });
    EXPECT_EQ(away, kEngineNone);
    EXPECT_EQ(back, kEngineLive);
    EXPECT_EQ(h.journal.Matching("CXpWatch.RelayMessage(7,1)").size(), 1u);
    SetForcedMute(0);
}

// A second station at position 3 (display 5); then a command from the
// table: where the channel list stands, the input and the mode after it.
TEST(ChannelCommands, ChannelTileAndInput) {
    struct Case {
        const char* name;
        int from;
        uint32_t message;
        msg::WParam w;
        msg::LParam l;
        int position_after;
        int input_after;
        int mode_after;
    };
    // The list starts at position 0 and the added station is at 2, counted from zero. With two
    // stations, up and down both end at 2. A tile click carries display number 5, which leads to
    // position 2 and also leaves timeshift; a notice with 2 instead of 1 changes nothing.
    const Case cases[] = {
        {"next channel", kEngineLive, msg::WM_COMMAND, kCmdChannelUp, 0, 2, kInputTuner, kEngineLive},
        {"previous channel wraps", kEngineLive, msg::WM_COMMAND, kCmdChannelDown, 0, 2, kInputTuner, kEngineLive},
        {"a clicked tile: its channel in live TV", kEngineTimeshift, WM_KISO_TILE_NOTIFY, 1, 5, 2, kInputTuner,
         kEngineLive},
        {"a tile notice other than a click", kEngineTimeshift, WM_KISO_TILE_NOTIFY, 2, 5, 0, kInputTuner,
         kEngineTimeshift},
        {"another program's input choice", kEngineLive, 2088, kInputVideo, 0, 0, kInputVideo, kEngineLive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CommandSandbox cs;
        // Written before the Harness is built, so the station is already stored when the module
        // starts.
        test::WriteTestStation(3, 5, 5, "三");
        Boxes boxes;
        Harness h;
        h.free_bytes = [](const std::string&) { return std::optional<uint64_t>(2 * kModeTestGiB); };
        int position = -1, input = -1, mode = -1;
        test::RunInMode(
            h,
            [&] {
                msg::SendMessage(h.module->window(), c.message, c.w, c.l);
                position = h.module->channels().CurrentPosition();
                input = h.module->inputs().GetCurrentKind();
                mode = h.module->controller().GetMode();
            },
            c.from);
        EXPECT_EQ(position, c.position_after);
        EXPECT_EQ(input, c.input_after);
        EXPECT_EQ(mode, c.mode_after);
        EXPECT_EQ(boxes.ids, std::vector<uint32_t>{});
        if (c.message == WM_KISO_TILE_NOTIFY) {
            // Only the click records its display number, 5; the other notice must leave the value
            // at 0.
            EXPECT_EQ(h.module->tiles().last_chosen, c.w == 1 ? 5 : 0);
        }
        SetForcedMute(0);
    }
}

}  // namespace
}  // namespace kiso::tvapp
