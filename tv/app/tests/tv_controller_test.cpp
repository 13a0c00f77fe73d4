// The TV controller on the fake engine: mode switching with its settle
// sleeps and notices, the live-start retry, recording guards, playing
// times, screen modes and the side files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/msg/message_queue.h"
#include "tv/app/cairn_adapter.h"
#include "tv/app/tests/engine_test_support.h"
#include "tv/clipfile.h"

namespace kiso::tvapp {
namespace {

namespace fs = std::filesystem;
using test::EngineRig;
using test::Lines;

// Four range reads followed by four property writes, expected after the start calls of modes 1, 2
// and 17. The tests compare the whole call log as a list, so the grouping matters as well as the
// count.
const Lines kPictureCalls = {"GetVideoPropertyRange", "GetVideoPropertyRange", "GetVideoPropertyRange",
                        "GetVideoPropertyRange", "SetVideoProperty",      "SetVideoProperty",
                        "SetVideoProperty",      "SetVideoProperty"};

// The engine calls expected on leaving a mode, in order. For 17 both stops come before both
// closes, with play ahead of record each time. Mode 0 has nothing running and gives an empty list.
Lines StopCalls(int mode) {
    switch (mode) {
    case 1: return {"StopPreview", "CloseTVCapture"};
    case 2: return {"MCStop", "StopTVSurf", "CloseTVSurf"};
    case 17: return {"StopTimeShiftPlay", "StopTimeShiftRecord", "CloseTimeShiftPlay", "CloseTimeShiftRecord"};
    case 32: return {"StopFilePlay", "CloseFilePlay"};
    default: return {};
    }
}

// The engine calls expected on entering a mode. The 5,5 in mode 17 is the channel that Prepare
// hands to SetTimeShiftQuality, so the two must be changed together.
Lines StartCalls(int mode) {
    Lines l;
    switch (mode) {
    case 1: l = {"InitTVCapture", "SetInputMode(0)", "SetChannel(1,1)", "StartPreview"}; break;
    case 2: l = {"InitTVSurf", "StartTVSurf", "SetInputMode(0)", "MCStart", "MCSetBackgroundColor"}; break;
    case 17:
        l = {"InitTimeShiftRecord", "SetInputMode(0)",  "SetChannel(5,5)",
             "StartTimeShiftRecord", "InitTimeShiftPlay", "StartTimeShiftPlay"};
        break;
    case 32: l = {"InitFilePlay"}; break;
    default: break;
    }
    // Mode 32 is left out: entering it only opens the file, and no picture property is read or
    // set.
    if (mode == 1 || mode == 2 || mode == 17) l.insert(l.end(), kPictureCalls.begin(), kPictureCalls.end());
    return l;
}

// Settle times with the defaults on the local board.
uint32_t LeaveMs(int mode) {
    switch (mode) {
    case 2: return 500;     // wt_clsmulti
    case 17: return 2500;   // wt_clstmsft inside the stop, then wt_clstmsft_up
    case 32: return 1500;   // wt_clsplay_up
    default: return 0;      // wt_clslive is 0
    }
}
uint32_t EnterMs(int mode) { return mode == 17 ? 6000 : 0; }  // wt_opntmsft_<kbps>

// Ready for every mode: a tile list, the timeshift channel, a play file.
void Prepare(EngineRig& rig) {
    rig.Open();
    const TileChannel pairs[] = {{1, 1}, {3, 3}};
    rig.tv->SetTileChannelList(pairs, 2);
    rig.tv->SetTimeShiftQuality(1, 5, 5, kQualityNormal);
    rig.tv->SetPlayFile((rig.home.path() + "/a.mpg").c_str());
    // Drops whatever the setup itself logged, so a test sees only the calls it causes.
    rig.script.ClearLog();
}

TEST(TVController, ChangeModeStopsSettlesAndStarts) {
    // Every ordered pair of different modes is run, 5 * 4 = 20 switches, each on a fresh rig so
    // that nothing carries over from the pair before.
    const int modes[] = {0, 1, 2, 17, 32};
    for (int from : modes) {
        for (int to : modes) {
            if (from == to) continue;
            SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
            EngineRig rig;
            Prepare(rig);
            // The result differs by mode (17 for the timeshift, 1 when the mode is already
            // current), so anything that is not negative counts as entered.
            ASSERT_GE(rig.tv->ChangeMode(from), 0);
            rig.script.ClearLog();
            rig.around.notices.clear();
            // Taken after the first switch, so the time spent entering `from` is not counted.
            const uint32_t t0 = rig.Tick();

            EXPECT_EQ(rig.tv->ChangeMode(to), to == 17 ? 17 : 0);

            // The old mode must be closed completely before the first call of the new one; an
            // interleaved or extra call fails the comparison.
            Lines want = StopCalls(from);
            const Lines start = StartCalls(to);
            want.insert(want.end(), start.begin(), start.end());
            EXPECT_EQ(rig.Log(), want);
            // The two waits add up exactly. From 2 to 17, for example, it is 500 + 6000 = 6500 ms;
            // from 17 to 32 it is 2500 + 0.
            EXPECT_EQ(rig.Tick() - t0, LeaveMs(from) + EnterMs(to));
            EXPECT_EQ(rig.tv->GetMode(), to);
            EXPECT_EQ(rig.Engine()->notifyMessage, WM_KISO_TVAPI_NOTIFY);
            Lines notices = {"mode " + std::to_string(to)};
            // Only the timeshift announces an input as well, after the mode notice; the 5 is again
            // the channel from Prepare.
            if (to == 17) notices.push_back("input 1,5");
            EXPECT_EQ(rig.around.notices, notices);
            if (from == 32) {
                EXPECT_EQ(rig.tv->GetPlayFileName(), "");
            }
        }
    }
}

// ChangeMode has three kinds of answer here: 1 when the mode is already current, 0 for a completed
// switch and -1 for a failed start.
TEST(TVController, SameModeDoesNothingAndAFailedStartLeavesNone) {
    EngineRig rig;
    Prepare(rig);
    ASSERT_EQ(rig.tv->ChangeMode(1), 0);
    rig.script.ClearLog();
    EXPECT_EQ(rig.tv->ChangeMode(1), 1);
    EXPECT_TRUE(rig.Log().empty());

    rig.script.SetResult("InitFilePlay", 49);
    EXPECT_EQ(rig.tv->ChangeMode(32), -1);
    // Live was stopped before the play file failed to open, so the mode is 0 and does not fall
    // back to 1. The engine's own code, 49, stays readable through GetLastResult.
    EXPECT_EQ(rig.tv->GetMode(), 0);
    EXPECT_EQ(rig.tv->GetLastResult(), 49);
    // Nothing runs: live starts again from idle.
    rig.script.ClearResults();
    // A result of 0 and not 1 shows that the controller no longer takes live for the current mode.
    EXPECT_EQ(rig.tv->ChangeMode(1), 0);
}

TEST(TVController, NoSettleSleepsLeavingTimeshiftOrPlayOnTheStationModel) {
    for (int from : {17, 32}) {
        SCOPED_TRACE(from);
        EngineRig rig;
        Prepare(rig);
        ASSERT_GE(rig.tv->ChangeMode(from), 0);
        // Set only after the mode was entered, so the test covers the leaving side alone. Without
        // it the same switches take 2500 ms from 17 and 1500 ms from 32.
        rig.tv->SetNetworkStationModel();
        EXPECT_TRUE(rig.tv->IsNetworkStation());
        const uint32_t t0 = rig.Tick();
        EXPECT_EQ(rig.tv->ChangeMode(0), 0);
        EXPECT_EQ(rig.Tick() - t0, 0u);
    }
}

// A clock that runs a step at each sleep.
class SteppingClock final : public clock::Clock {
public:
    std::chrono::system_clock::time_point Now() const override { return fake.Now(); }
    uint32_t TickMs() const override { return fake.TickMs(); }
    // Time moves first, then the hook runs. A result that the hook scripts at sleep n is therefore
    // in place for the first engine call after that sleep.
    void Sleep(std::chrono::milliseconds d) override {
        fake.Sleep(d);
        ++sleeps;
        // The hook is optional; calling an empty std::function would throw.
        if (on_sleep) on_sleep(sleeps);
    }
    clock::FakeClock fake;
    int sleeps = 0;
    std::function<void(int)> on_sleep;
};

TEST(TVController, LiveStartRetriesWhileTheDeviceIsBusy) {
    struct Case {
        const char* name;
        bool retry;
        int other_code_after_sleep;  // 0: 37 throughout
        int attempts;
        uint32_t waited_ms;
    };
    const Case cases[] = {
        {"retry off", false, 0, 1, 0},
        {"37 throughout", true, 0, 21, 190000},
        {"another code", true, 1, 3, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        SteppingClock clk;
        // The rig's controller is destroyed before its replacement is built; a plain assignment
        // would construct the second while the first was still alive. Open follows the swap
        // because the new controller has not been opened yet.
        rig.tv.reset();
        rig.tv = std::make_unique<CTVController>(clk, &rig.around);
        rig.Open();
        rig.tv->SetLiveRetry(c.retry);
        // The full value is 293 (256 + 37), so this also shows that the retry goes by the low byte
        // and not by the whole result.
        rig.script.SetResult("InitTVCapture", 0x125);  // low byte 37
        clk.on_sleep = [&](int n) {
            // Sleeps are numbered from 1, so a case with 0 here never matches and keeps the busy
            // code to the end.
            if (n == c.other_code_after_sleep) rig.script.SetResult("InitTVCapture", 5);
        };
        // The start fails in each case; the retry changes only how many attempts are made and how
        // long it takes.
        EXPECT_EQ(rig.tv->ChangeMode(1), -1);
        EXPECT_EQ(rig.script.Count("1:InitTVCapture"), c.attempts);
        EXPECT_EQ(clk.TickMs(), c.waited_ms);
        EXPECT_EQ(rig.tv->GetMode(), 0);
        EXPECT_EQ(MixerLineGetMute(), 0);  // the mute is put back
    }
}

TEST(TVController, RecordingOnlyFromLiveAndTheMuteStaysAsFound) {
    // Both starting values are needed: code that left the line at one fixed value would pass with
    // one of them.
    for (int muted : {0, 1}) {
        EngineRig rig;
        Prepare(rig);
        // Set before the mode change, so the switch into the timeshift has to preserve it too.
        MixerLineSetMute(muted);
        ASSERT_EQ(rig.tv->ChangeMode(17), 17);
        rig.script.ClearLog();
        EXPECT_EQ(rig.tv->StartRecord((rig.home.path() + "/r.mpg").c_str(), kQualityNormal), 0);
        // The refusal comes before the engine is touched, not from an engine error.
        EXPECT_TRUE(rig.Log().empty());
        EXPECT_EQ(MixerLineGetMute(), muted);
        EXPECT_EQ(rig.tv->StopRecord(0), 0);
        EXPECT_EQ(MixerLineGetMute(), muted);
    }
}

// The limit is 360,000,000,000 units of 100 ns, which is 36,000 s or 10 hours. The limit itself is
// kept and one unit more reads 0. A negative value also reads 0, and each of the two values is
// judged by itself: position 5 survives beside a duration of -1.
TEST(TVController, PlayTimesAboveTenHoursReadZero) {
    struct Case {
        int64_t position, duration, want_position, want_duration;
    } cases[] = {
        {360'000'000'000, 360'000'000'000, 360'000'000'000, 360'000'000'000},
        {360'000'000'001, 360'000'000'001, 0, 0},
        {5, -1, 5, 0},
    };
    EngineRig rig;
    Prepare(rig);
    ASSERT_EQ(rig.tv->ChangeMode(32), 0);
    for (const Case& c : cases) {
        rig.script.SetPlayTimes(c.position, c.duration);
        // Starting from -1 shows that a 0 was written by the call and not just left there.
        int64_t p = -1, d = -1;
        ASSERT_EQ(rig.tv->GetPlayTimes(&p, &d), 1);
        EXPECT_EQ(p, c.want_position);
        EXPECT_EQ(d, c.want_duration);
    }
    rig.script.SetResult("GetPlayingPosition", 49);
    int64_t p = 0, d = 0;
    EXPECT_EQ(rig.tv->GetPlayTimes(&p, &d), 0);
}

// The rectangles are x, y, width, height. In mode 4, y is -(96 + 2) = -98 and the height 480 + 2 *
// 96 + 2 = 674. In mode 1, y is 32 - 2 = 30 and the height 480 - 2 * 32 + 2 = 418. With side bars
// the height is 482 + 2 = 484, the width 484 * 4 / 3 = 645, and x half of the remaining 355,
// rounded down to 177.
TEST(TVController, ScreenModeRectangles) {
    struct Case {
        int mode, width, height;
        VideoRect want;
    } cases[] = {
        {4, 640, 480, {0, -98, 639, 674}},     // wide: DH_WIDE 96, PIXEL_CUT 2
        {0, 640, 480, {0, -2, 639, 482}},
        {1, 640, 480, {0, 30, 639, 418}},      // taller than 4:3 once cut: DH_SXGA 32
        {1, 1000, 482, {177, -2, 645, 484}},   // side bars
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EngineRig rig;
        Prepare(rig);
        EXPECT_EQ(rig.tv->SetScreenMode(c.mode, CTVController::ClientSize{c.width, c.height}), 0);
        ASSERT_EQ(rig.around.applied.size(), 1u);
        EXPECT_EQ(rig.around.applied[0], c.want);
        EXPECT_EQ(rig.tv->GetScreenMode(), c.mode);
        const HoleRect hole = GetVideoHoleRect();
        // The hole is kept as edges, not as a size: the side bar case gives 177, -2, 822, 482.
        EXPECT_EQ(hole, (HoleRect{c.want.x, c.want.y, c.want.x + c.want.width, c.want.y + c.want.height}));
    }
}

std::vector<char> Bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

TEST(TVController, SideFiles) {
    EngineRig rig;
    Prepare(rig);
    const std::string dir = rig.home.path();
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // the controller reads the file.
    std::ofstream(dir + "/a.mpg") << std::string(4096, 'a');
    std::ofstream(dir + "/b.mpg") << std::string(2048, 'b');

    // A second pair queued before the flush writes the first at once.
    EXPECT_EQ(rig.tv->QueuePendingRcx((dir + "/a.rcx").c_str(), (dir + "/a.mpg").c_str(), 1), 1);
    // Queueing alone writes nothing; the pair waits for a flush or for the next pair, as only one
    // can be pending.
    EXPECT_FALSE(fs::exists(dir + "/a.rcx"));
    EXPECT_EQ(rig.tv->QueuePendingRcx((dir + "/b.rcx").c_str(), (dir + "/b.mpg").c_str(), 1), 1);
    EXPECT_TRUE(fs::exists(dir + "/a.rcx"));
    EXPECT_FALSE(fs::exists(dir + "/b.rcx"));
    const uint32_t t0 = rig.Tick();
    // The flush waits the given time on the clock before it returns. It answers 1 when a pair was
    // written and 0 when none was pending.
    EXPECT_EQ(rig.tv->FlushPendingRcx(2500), 1);
    EXPECT_EQ(rig.Tick() - t0, 2500u);
    EXPECT_TRUE(fs::exists(dir + "/b.rcx"));
    EXPECT_EQ(rig.tv->FlushPendingRcx(2500), 0);

    uint8_t record[RCX_RECORD_SIZE] = {};
    ASSERT_EQ(rig.tv->LoadRcxFile((dir + "/a.rcx").c_str(), record), 1);
    EXPECT_EQ(record[RCX_OFS_VIDEO_CODING], 1);
    EXPECT_EQ(record[RCX_OFS_PICTURE_SIZE], 3);  // capture size code 1
    EXPECT_EQ(record[RCX_OFS_AUDIO_FLAG], 1);

    // A failed write keeps the side file that was there.
    const std::vector<char> before = Bytes(dir + "/a.rcx");
    // Creates a file of zero bytes, so that an empty source and a missing one are both tried
    // against the same existing side file.
    std::ofstream(dir + "/empty.mpg");
    EXPECT_EQ(rig.tv->WriteRcxFile((dir + "/empty.mpg").c_str(), (dir + "/a.rcx").c_str()), 0);
    EXPECT_EQ(rig.tv->WriteRcxFile((dir + "/missing.mpg").c_str(), (dir + "/a.rcx").c_str()), 0);
    EXPECT_EQ(Bytes(dir + "/a.rcx"), before);
}

TEST(TVController, TimeshiftTuningWaitsAndTheBufferIsRestarted) {
    EngineRig rig;
    msg::MessageQueue queue(rig.clock);  // the tuning wait pumps this thread's messages
    Prepare(rig);
    ASSERT_EQ(rig.tv->ChangeMode(17), 17);
    rig.script.ClearLog();
    rig.around.notices.clear();
    const uint32_t t0 = rig.Tick();
    EXPECT_EQ(rig.tv->SetChannel(8, 8), 1);
    EXPECT_GE(rig.Tick() - t0, 7000u);  // wt_setch_tmsft
    EXPECT_EQ(rig.around.notices, Lines{"input 1,8"});
    // Tuning inside the timeshift leaves recording and playback running: there is no stop or start
    // call in the log.
    EXPECT_EQ(rig.Log(), (Lines{"GetInputMode", "SetChannel(8,8)"}));

    const std::string buffer = (fs::path(rig.home.path()) / "savebuffer.mpg").string();
    std::string file;
    int valid = 0, flag = 0;
    int64_t duration = 0;
    ASSERT_EQ(rig.tv->GetRecordingInfo(&file, nullptr, &duration, &flag, nullptr, &valid), 1);
    EXPECT_EQ(file, buffer);
    // 600,000,000 * 100 ns is 60 s, so the controller reports this duration in milliseconds,
    // unlike GetPlayTimes, which keeps the engine's units.
    EXPECT_EQ(duration, 60'000);  // the engine's 600,000,000 units of 100 ns
    EXPECT_EQ(valid, 1);

    // Stop only: the buffer is closed and nothing runs.
    rig.script.ClearLog();
    EXPECT_EQ(rig.tv->ResetTimeShiftBuffer(1), 1);
    EXPECT_EQ(rig.tv->GetMode(), 0);
    EXPECT_EQ(rig.Log(), (Lines{"StopTimeShiftPlay", "StopTimeShiftRecord", "CloseTimeShiftPlay",
                                "CloseTimeShiftRecord"}));
    // The call still succeeds with no buffer, so a caller has to look at `valid` and not at the
    // return value.
    ASSERT_EQ(rig.tv->GetRecordingInfo(&file, nullptr, nullptr, nullptr, nullptr, &valid), 1);
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(file, "");

    // Without the recording folder there is no buffer to start.
    CRegistryKey(keys::kCommon).DeleteValue(kRootLocalMachine, "recpath");
    EXPECT_EQ(rig.tv->ChangeMode(17), -1);
}

TEST(TVController, NetworkRecorderLibraryBindsAllOrNone) {
    // The folder with the test libraries comes from the environment; without it the current
    // directory is used.
    const char* bin = std::getenv("KISO_TEST_BIN");
    const std::string dir = std::string(bin ? bin : ".");
    CCairnAdapter cairn;
    EXPECT_FALSE(cairn.IsLoaded());
    // The viewer's set lacks one name there: nothing stays bound.
    EXPECT_EQ(cairn.Load(dir + "/KISO_CRNMAN_no_getbitrate.so"), 0);
    EXPECT_FALSE(cairn.IsLoaded());
    // The function table is empty again after the failed load, so no pointer into the rejected
    // library remains.
    EXPECT_EQ(cairn.Api().Initialize, nullptr);
    EXPECT_EQ(cairn.Load(dir + "/missing/KISO_CRNMAN.so"), 0);
    // The same adapter object loads after two failures; a failed Load leaves it usable.
    ASSERT_EQ(cairn.Load(dir + "/KISO_CRNMAN.so"), 1);
    EXPECT_TRUE(cairn.IsLoaded());
    EXPECT_NE(cairn.Initialize(), 0);
    EXPECT_FALSE(cairn.IsRecordingReservation());
    cairn.Unload();
    EXPECT_FALSE(cairn.IsLoaded());
    EXPECT_EQ(cairn.Api().GetFileInfo, nullptr);
}

}  // namespace
}  // namespace kiso::tvapp
