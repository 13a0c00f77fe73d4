// The viewer's command line: argument vectors to the start flag word and
// the option block, and the options applied by the main window on the fake
// engine.
#include "platform/endpoint/endpoint.h"
#include "platform/msg/message_queue.h"
#include "platform/testing/qt_run_for.h"
#include "tv/app/main_module.h"
#include "tv/app/named_mutex.h"
#include "tv/app/registry_key.h"
#include "tv/app/settings_store.h"
#include "tv/app/tests/main_module_harness.h"
#include "tv/app/viewer_app.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <string>
#include <vector>

namespace kiso::tvapp {
namespace {

using test::Boxes;
using test::Harness;
using test::ModuleSandbox;

struct ParsedLine {
    uint32_t flags = 0;
    StartOptionBlock block;
    std::vector<uint32_t> boxes;
};

// Takes the arguments by value because argv needs writable character storage that lives through
// the call. The program name goes in before the pointers are collected, since inserting later
// would move the strings and leave the pointers dangling.
ParsedLine ParseLine(std::vector<std::string> args) {
    args.insert(args.begin(), "kisomain");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    ParsedLine out;
    // Exists before the parse so that the box of a refused line is caught, and its ids are copied
    // out before it goes.
    Boxes boxes;
    out.flags = CKISO_App::ParseStartOptions(static_cast<int>(argv.size()), argv.data(), out.block);
    out.boxes = boxes.ids;
    return out;
}

TEST(CommandLine, ArgumentVectorsToFlagWordAndBlock) {
    ModuleSandbox sb;
    // One character more than the longest file name accepted: 260 are refused, and the 259 left by
    // substr(1) pass.
    const std::string long_file(260, 'f');
    struct Case {
        std::vector<std::string> args;
        uint32_t flags;
        int channel, quality;
        std::string file;
        bool refused;
    };
    // A refused line gives the flag word 0x10000 alone, whatever options came before the error.
    // The block is not cleared: with the file name too long, channel 5 and quality 4 remain while
    // the file stays empty. Option names are matched by case, so -LOCK is refused. In the second
    // row it is -lao without its channel that fails. A channel that is no number, as in -stch x,
    // is not an error and reads as 0.
    const Case cases[] = {
        {{"-LOCK"}, 0x10000, 0, 0, "", true},
        {{"-lock", "-lao"}, 0x10000, 0, 0, "", true},
        {{"-pl", "-dg"}, 0xF4000, 0, 0, "", false},
        {{"-nl", "-dg"}, 0xD0000, 0, 0, "", false},
        {{"-rao", "5", "1", "f"}, 0x334020, 5, 1, "f", false},
        {{"-rao", "5", "4", "/rec/a b.mpg"}, 0x334020, 5, 4, "/rec/a b.mpg", false},
        {{"-rao", "5", "4", long_file}, 0x10000, 5, 4, "", true},
        {{"-rao", "5", "4", long_file.substr(1)}, 0x334020, 5, 4, long_file.substr(1), false},
        {{"-id", "-lock", "-nerr", "-tmr"}, 0x2070120, 0, 0, "", false},
        {{"-id", "-dvdram", "-lock", "-nerr", "-tmr"}, 0x82070120, 0, 0, "", false},
        {{"-lock", "-nerr", "-tmr", "-stch", "07"}, 0x2000124, 7, 0, "", false},
        {{"-lao", "12", "-nerr", "-tmr"}, 0x2214020, 12, 0, "", false},
        {{"-stch", "x"}, 0x4, 0, 0, "", false},
        {{"-gem", "-dpm", "-nopanel", "-max", "-castlane", "-sm", "3", "-nosplash"}, 0x6109C010, 0, 0, "", false},
    };
    for (const Case& c : cases) {
        std::string line;
        // Arguments are cut to 20 characters for the trace, which keeps the 260-character names
        // out of the failure output.
        for (const auto& a : c.args) line += a.substr(0, 20) + " ";
        SCOPED_TRACE(line);
        const ParsedLine p = ParseLine(c.args);
        EXPECT_EQ(p.flags, c.flags) << std::hex << p.flags;
        EXPECT_EQ(p.block.channel, c.channel);
        EXPECT_EQ(p.block.quality, c.quality);
        EXPECT_EQ(std::string(p.block.file.data()), c.file);
        // The whole list is compared, so a refused line must show its box exactly once and an
        // accepted one must show none.
        EXPECT_EQ(p.boxes, c.refused ? std::vector<uint32_t>{57363} : std::vector<uint32_t>{});
    }
    // 513 does not fit in a byte, where it would become 1, so this shows that the block keeps the
    // full number.
    EXPECT_EQ(ParseLine({"-sm", "513"}).block.smValue, 513);
}

TEST(CommandLine, PlacementOptionsAreWrittenAtOnceAndStayAfterAnError) {
    ModuleSandbox sb;
    // -ptv takes left, top and width, and -ppn takes two numbers. Both are stored as they are met,
    // so the unknown option at the end spoils the flag word but does not take them back.
    const ParsedLine p = ParseLine({"-ptv", "10", "20", "300", "-ppn", "5", "6", "-bad"});
    EXPECT_EQ(p.flags, 0x10000u);
    SettingsRect r;
    ASSERT_EQ(CSettingsStore::LoadTVWindowRect(r), 1);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    // The right edge is left plus width, 10 + 300 = 310. No height was given, and the bottom is
    // stored as -1.
    EXPECT_EQ(r.right, 310);
    EXPECT_EQ(r.bottom, -1);
    EXPECT_EQ(CSettingsStore::GetPanelStyle(), 1u);
    // -ppn left the panel style at 1; this second line must put it back to 0.
    ParseLine({"-pmpn", "40", "50"});
    EXPECT_EQ(CSettingsStore::GetPanelStyle(), 0u);
}

// The timer's window, published from this process; it counts the viewer's
// recording-finished notices.
struct OptionsFakeTimer {
    int finished = 0;
    msg::WindowId id;
    std::unique_ptr<endpoint::Endpoint> ep;
    explicit OptionsFakeTimer(msg::MessageQueue& q) {
        // The handler holds this, so the object must stay where it was built for as long as the
        // window exists.
        id = q.CreateWindow(kTimerWindowClass, "Lumora タイマー", [this](uint32_t m, msg::WParam, msg::LParam) {
            if (m == 0x805) ++finished;
            return msg::LResult(0);
        });
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_EQ(endpoint::Endpoint::Publish(id, kTimerWindowClass, "Lumora タイマー", {{0x805}, {}}, &ep),
                  endpoint::PublishResult::Ok);
    }
    ~OptionsFakeTimer() {
        // The endpoint is published for this window, so it is withdrawn before the window is
        // destroyed.
        ep.reset();
        msg::DestroyWindow(id);
    }
};

struct AppliedLine {
    ParsedLine parsed;
    std::vector<uint32_t> boxes;
    int input_kind = 0;
    // Starts at -1 and the lock below starts as held, so a run whose body was never called does
    // not pass the checks for the timeshift mode or for a free lock.
    int engine_mode = -1;
    bool lock_held_while_running = true;
    int reserved = 0;
    int timer_recording = 0;
};

// Runs the main window on the fake engine with a parsed command line.
AppliedLine ApplyLine(Harness& h, const std::vector<std::string>& args) {
    AppliedLine out;
    out.parsed = ParseLine(args);
    // The module is given the address of the block inside out, so out has to stay in place while
    // the window runs.
    h.module->SetStart(&out.parsed.block, out.parsed.flags, nullptr);
    // Made after the parse, so boxes of the command line and boxes of the running window are kept
    // apart.
    Boxes boxes;
    // The state is read from inside the run, while the window is up and the options have been
    // applied.
    h.Run([&] {
        out.input_kind = h.module->inputs().GetCurrentKind();
        out.engine_mode = h.module->controller().GetMode();
        out.lock_held_while_running = IsNamedMutexHeld(kTimerLockMutex, 1);
        out.reserved = h.module->app_state().reserved;
        out.timer_recording = h.module->app_state().timer_recording;
    });
    out.boxes = boxes.ids;
    return out;
}

TEST(StartOptions, ChannelsAndInputsOfTheCommandLine) {
    struct Case {
        std::vector<std::string> args;
        int input_kind;
        std::vector<uint32_t> boxes;
    };
    // Channel 210 selects the video input and 200 the S-video input, while 250 stays on the tuner.
    // The missing channel 99 brings a box with -lao but none with -stch.
    const Case cases[] = {
        {{"-lao", "210"}, kInputVideo, {}},
        {{"-lao", "200"}, kInputSVideo, {}},
        {{"-lao", "250"}, kInputTuner, {}},
        {{"-lao", "1"}, kInputTuner, {}},
        {{"-lao", "99"}, kInputTuner, {57403}},
        {{"-stch", "99"}, kInputTuner, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        ModuleSandbox sb;
        Harness h;
        const AppliedLine a = ApplyLine(h, c.args);
        EXPECT_EQ(a.input_kind, c.input_kind);
        EXPECT_EQ(a.boxes, c.boxes);
        // A channel that is not set up ends the options before failure
        // messages are allowed again.
        EXPECT_EQ(h.module->app_state().report_timer_failures, c.boxes.empty() ? 1 : 0);
        // Live TV is asked for in each case, also when the channel was refused.
        EXPECT_NE(std::ranges::count(h.module->parts().commands, kCmdLiveTV), 0);
    }
}

TEST(StartOptions, RecordAtOnceOnAMissingChannelTellsTheTimer) {
    ModuleSandbox sb;
    Harness h;
    OptionsFakeTimer timer(h.queue);
    // The box differs from the one for viewing a missing channel: 57402 here, 57403 with -lao.
    const AppliedLine a = ApplyLine(h, {"-rao", "99", "1", sb.home.path() + "/r.mpg"});
    EXPECT_EQ(a.boxes, std::vector<uint32_t>{57402});
    // Lets the event loop run on for 50 ms so that the notice can reach the fake timer's window
    // before it is counted.
    testing::RunQtFor(50);
    EXPECT_EQ(timer.finished, 1);
    // A recording that could not start must leave the viewer neither reserved nor busy.
    EXPECT_EQ(a.reserved, 0);
    EXPECT_EQ(h.module->app_state().busy, 0);
}

TEST(StartOptions, RecordAtOnceLiveOrThroughTheTimeshift) {
    // Quality 1 is captured live, quality 4 goes through the timeshift.
    for (const char* quality : {"1", "4"}) {
        SCOPED_TRACE(quality);
        ModuleSandbox sb;
        const std::string folder = sb.home.path() + "/rec";
        std::filesystem::create_directories(folder);
        test::WriteTestStreamConfigs();
        // The stream configurations were written just before, so values cached by an earlier round
        // or test must be dropped before the harness starts.
        CSettingsStore::ForgetCachedValues();
        Harness h;
        // Reports 2 to the power of 40 bytes free, which makes the outcome independent of the disk
        // the test runs on.
        h.free_bytes = [](const std::string&) { return uint64_t(1) << 40; };
        const std::string file = folder + "/at_once.mpg";
        const AppliedLine a = ApplyLine(h, {"-rao", "1", quality, file});
        // The streamed part is evaluated only when the check fails, that is when there is a box,
        // so front() is not called on an empty list.
        EXPECT_TRUE(a.boxes.empty()) << a.boxes.front();
        EXPECT_EQ(a.timer_recording, 1);
        if (std::string(quality) == "1") {
            int captures = 0;
            // rfind with position 0 matches only at the start of the logged call, and each match
            // adds one.
            for (const auto& l : h.script.Log()) captures += l.rfind("1:StartCaptureToHDD(" + file, 0) == 0;
            EXPECT_EQ(captures, 1);
        } else {
            EXPECT_EQ(a.engine_mode, kEngineTimeshift);
            EXPECT_EQ(h.module->settings().GetRecQualityTimeshift(), 4);
        }
        EXPECT_FALSE(a.lock_held_while_running);
    }
}

TEST(StartOptions, LockAndEmptyChannelList) {
    {
        // Reserved by the timer, and no lock left behind.
        ModuleSandbox sb;
        Harness h;
        const AppliedLine a = ApplyLine(h, {"-lock"});
        EXPECT_EQ(a.reserved, 1);
        EXPECT_FALSE(a.lock_held_while_running);
        EXPECT_FALSE(IsNamedMutexHeld(kTimerLockMutex, 1));
    }
    for (const auto& [opt, mode] : {std::pair<const char*, int>{"-gem", 0}, {"-rao", 2}}) {
        // An empty channel list turns mode 9 into 0 and 3 into 2.
        SCOPED_TRACE(opt);
        ModuleSandbox sb;
        Harness h;
        // The filler reports no entries, which makes the channel list empty before the options are
        // applied.
        h.module->channels().SetFiller([](TuneHelperEntry*) { return 0; });
        std::vector<std::string> args{opt};
        // -rao needs channel, quality and file. Without them the line would be refused and the
        // mode would not be tested.
        if (std::string(opt) == "-rao") args = {"-rao", "1", "1", "f"};
        ApplyLine(h, args);
        EXPECT_EQ(StartModeOf(h.module->flags()), mode);
    }
}

}  // namespace
}  // namespace kiso::tvapp
