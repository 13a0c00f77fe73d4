// The graph manager on the simulated board: set-up, the mode switches with
// their preconditions as a table, run, stop (keeping the timeshift play),
// pause, what the capture graph holds in file playback, and the request
// dispatch by mode.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/com/factory.h"
#include "platform/testing/temp_home.h"
#include "platform/msg/message_queue.h"
#include "tv/api/filters/corvane_audio_filters.h"
#include "tv/api/graph/channel_scan.h"
#include "tv/api/graph/graph_manager.h"
#include "tv/api/graph/tests/graph_doubles.h"

namespace kiso::tvapi {
namespace {

using namespace com;

// Drives a graph manager through its modes and checks what it reports against the state of the
// graphs it owns. The fixture gives each test a newly set-up manager in preview mode, on a fake
// clock, while the environment and the temporary home are shared by the suite. Tests name their
// files first, then switch mode, then run, because a switch can depend on both the current mode
// and the run state. The scan test adds a message queue: the scan posts to a window, and the
// messages are dispatched after it has ended.
const GraphDeviceNames kManagerDevices = {"TVTune", "TV Audio", "MPEG Card", "Crossbar", "DirectSound"};

// Collects the filter names as a set, so two graphs compare equal whatever order their filters
// were added in.
std::set<std::string> ManagerFilters(CTVGraph& g) {
    std::set<std::string> out;
    for (int i = 0; i < g.graph()->FilterCount(); ++i) {
        ComPtr<media::IBaseFilter> f;
        g.graph()->GetFilter(i, f.put());
        media::FilterInfo info;
        f->QueryFilterInfo(&info);
        out.insert(info.name);
    }
    return out;
}

// Waits (bounded) for the buffer to hold enough of the stream for a
// player to find its streams.
bool BufferFilled(const std::string& file, off_t bytes) {
    // The deadline uses real time, since the fixture's fake clock has no part in this wait.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
        struct stat st {};
        // A failing stat counts as not filled yet, so the wait also covers the time before the
        // file exists.
        if (::stat(file.c_str(), &st) == 0 && st.st_size >= bytes) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class GraphManagerTest : public ::testing::Test {
protected:
    // Runs before the first fixture object is built, so the environment is in place when a manager
    // is constructed and set up.
    static void SetUpTestSuite() {
        home_ = std::make_unique<kiso::testing::TempHome>();
        graph_doubles::EnterGraphTestEnvironment();
    }
    static void TearDownTestSuite() {
        graph_doubles::LeaveGraphTestEnvironment();
        home_.reset();
    }
    void SetUp() override {
        // A fatal failure here makes the framework skip the test body, so the tests can rely on a
        // manager that is set up.
        ASSERT_EQ(S_OK, manager.Setup(kManagerDevices));
        const TVAPI_MPEG_PARAM param = MakeMpegParam(720, 480, 6000);
        ASSERT_EQ(S_OK, manager.capture()->SetMpegParam(&param));
    }

    // Must stay above the manager, which is constructed with it: members are built in this order
    // and destroyed in reverse.
    clock::FakeClock clock;
    CGraphManager manager{clock};
    static inline std::unique_ptr<kiso::testing::TempHome> home_;
};

TEST_F(GraphManagerTest, SwitchesFollowTheirPreconditions) {
    EXPECT_EQ(GRAPH_MODE_PREVIEW, manager.mode());
    EXPECT_EQ(RUN_STATE_STOPPED, manager.run_state());
    // All three files are named up front, so no step below lacks the file for its mode.
    ASSERT_EQ(S_OK, manager.SetRecordFile((home_->path() + "/rec.mpg").c_str()));
    ASSERT_EQ(S_OK, manager.SetTimeShiftFile((home_->path() + "/buffer.mpg").c_str()));
    ASSERT_EQ(S_OK, manager.SetPlayFile(std::string(KISO_PLAY_TEST_DATA "/ntsc_mp2.mpg").c_str()));
    struct Step {
        const char* what;
        int32_t mode;
        bool run_first;
        HRESULT result;
        int32_t mode_after;
    };
    // The rows form one sequence: each starts in the mode the row before left. Recording is
    // refused while running and accepted in the next row once stopped. Timeshift play is refused
    // twice, first from the wrong mode, then from timeshift recording because the graph is
    // stopped.
    const Step steps[] = {
        {"mode 0", 0, false, E_FAIL, GRAPH_MODE_PREVIEW},
        {"mode 6", 6, false, E_FAIL, GRAPH_MODE_PREVIEW},
        {"record while running", GRAPH_MODE_HDD_RECORD, true, E_FAIL, GRAPH_MODE_PREVIEW},
        {"record", GRAPH_MODE_HDD_RECORD, false, S_OK, GRAPH_MODE_HDD_RECORD},
        {"timeshift play outside timeshift", GRAPH_MODE_TIMESHIFT_PLAY, false, E_FAIL, GRAPH_MODE_HDD_RECORD},
        {"timeshift record", GRAPH_MODE_TIMESHIFT_RECORD, false, S_OK, GRAPH_MODE_TIMESHIFT_RECORD},
        {"timeshift play while stopped", GRAPH_MODE_TIMESHIFT_PLAY, false, E_FAIL, GRAPH_MODE_TIMESHIFT_RECORD},
        {"file play", GRAPH_MODE_FILE_PLAY, false, S_OK, GRAPH_MODE_FILE_PLAY},
        {"preview", GRAPH_MODE_PREVIEW, false, S_OK, GRAPH_MODE_PREVIEW},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.run_first) ASSERT_EQ(S_OK, manager.Run());
        EXPECT_EQ(s.result, manager.SwitchMode(s.mode));
        EXPECT_EQ(s.mode_after, manager.mode());
        // Stopping again lets the next row start from the stopped state; a refused switch has left
        // the graph running.
        if (s.run_first) ASSERT_EQ(S_OK, manager.Stop(0));
        EXPECT_EQ(RUN_STATE_STOPPED, manager.run_state());
    }
}

TEST_F(GraphManagerTest, FilePlayLeavesTheCaptureGraphBare) {
    ASSERT_EQ(S_OK, manager.SetPlayFile(std::string(KISO_PLAY_TEST_DATA "/ntsc_mp2.mpg").c_str()));
    // Taken before the switch, to be compared with the capture graph after the return to preview.
    const std::set<std::string> preview = ManagerFilters(*manager.capture());
    EXPECT_EQ(E_INVALIDARG, manager.Pause());
    int32_t modes = 0;
    int64_t position = -1;
    EXPECT_EQ(E_FAIL, manager.GetPosition(&position));  // nothing to tell in preview

    ASSERT_EQ(S_OK, manager.SwitchMode(GRAPH_MODE_FILE_PLAY));
    // The tuner, audio, crossbar and card filters stay in the capture graph during file playback;
    // whatever else preview had added is gone.
    EXPECT_EQ(ManagerFilters(*manager.capture()),
              (std::set<std::string>{"TVTune", "TV Audio", "Crossbar", "MPEG Card"}));
    EXPECT_EQ(manager.file_play(), manager.VideoGraph());
    EXPECT_EQ(S_OK, manager.GetAvailableVoiceModes(&modes));
    EXPECT_EQ(kPlayVoiceModes, modes);
    EXPECT_EQ(S_OK, manager.SetVoiceMode(kTvAudioLangB));
    int64_t length = 0;
    EXPECT_EQ(S_OK, manager.GetLength(&length));
    EXPECT_GT(length, 0);
    // Takes any success code, not just S_OK. Pausing works straight from the stopped state,
    // without a Run before it.
    ASSERT_TRUE(Succeeded(manager.Pause()));
    EXPECT_EQ(RUN_STATE_PAUSED, manager.run_state());
    ASSERT_EQ(S_OK, manager.Stop(0));
    EXPECT_EQ(S_OK, manager.SetSpeed(100));  // only the file graph takes speeds

    ASSERT_EQ(S_OK, manager.SwitchMode(GRAPH_MODE_PREVIEW));
    EXPECT_EQ(ManagerFilters(*manager.capture()), preview);
    // Leaving file playback empties its graph, though the graph object itself remains and can
    // still be asked.
    EXPECT_EQ(0, manager.file_play()->graph()->FilterCount());
    EXPECT_EQ(E_FAIL, manager.SetSpeed(100));
}

// The capture graph records the buffer while the timeshift play graph
// reads it; stopping with "keep play" stops only the recording.
TEST_F(GraphManagerTest, TimeShiftPlaysTheBufferBeingWritten) {
    const std::string buffer = home_->path() + "/timeshift.mpg";
    ASSERT_EQ(S_OK, manager.SetTimeShiftFile(buffer.c_str()));
    ASSERT_EQ(S_OK, manager.SwitchMode(GRAPH_MODE_TIMESHIFT_RECORD));
    // While the buffer is only being recorded there is no graph that shows video, so callers must
    // expect null here.
    EXPECT_EQ(nullptr, manager.VideoGraph());
    // The recording has to run before the switch to timeshift play, which is refused while
    // stopped, and before the wait, as the buffer must grow.
    ASSERT_EQ(S_OK, manager.Run());
    ASSERT_TRUE(BufferFilled(buffer, 512 * 1024));
    ASSERT_EQ(S_OK, manager.SwitchMode(GRAPH_MODE_TIMESHIFT_PLAY));
    EXPECT_EQ(manager.timeshift_play(), manager.VideoGraph());
    int64_t length = 0;
    EXPECT_EQ(S_OK, manager.GetLength(&length));
    EXPECT_GT(length, 0);
    ASSERT_EQ(S_OK, manager.Run());
    // The buffer grows, and the playback reads on past where it began.
    const int64_t first_length = length;
    int64_t position = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Goes on until both conditions hold or time runs out. With a first length of 30'000'000, the
    // length must pass 35'000'000 and the position must pass 30'000'000, which lies beyond the
    // data present at the start.
    while (std::chrono::steady_clock::now() < give_up && (length <= first_length + 5'000'000 || position <= first_length)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(S_OK, manager.GetLength(&length));
        ASSERT_EQ(S_OK, manager.GetPosition(&position));
    }
    // The loop may also have ended on its deadline, so both conditions are checked again.
    EXPECT_GT(length, first_length + 5'000'000);
    EXPECT_GT(position, first_length);
    ASSERT_EQ(S_OK, manager.Stop(1));
    EXPECT_EQ(RUN_STATE_STOPPED, manager.run_state());
    int32_t state = -1;
    // The graph itself is asked because the manager already reports stopped while the playback
    // goes on.
    ASSERT_EQ(S_OK, manager.timeshift_play()->GetState(&state));
    EXPECT_EQ(kGraphRunning, state);
    ASSERT_EQ(S_OK, manager.capture()->GetState(&state));
    EXPECT_EQ(kGraphStopped, state);
    // A full stop still reaches the playback graph although the run state was stopped before the
    // call.
    ASSERT_EQ(S_OK, manager.Stop(0));
    ASSERT_EQ(S_OK, manager.timeshift_play()->GetState(&state));
    EXPECT_EQ(kGraphStopped, state);
}

// Tuning and probing on the simulated board, whose every carrier is a
// station unless told otherwise; its signal comes in real time.
TEST_F(GraphManagerTest, TunesAndProbesChannelsOfTheTable) {
    // A second manager on the system clock, because the fixture's fake clock would not follow the
    // signal's real time.
    CGraphManager live(clock::SystemClock());
    ASSERT_EQ(S_OK, live.Setup(kManagerDevices));
    int32_t found = -1;
    EXPECT_EQ(S_OK, live.ProbeChannel(13, &found));
    EXPECT_EQ(1, found);
    EXPECT_EQ(S_OK, live.TuneChannel(13));
    // 0x10000 | 13 is 65549; its low 16 bits are 13 again, so the upper bits do not make the
    // channel invalid.
    EXPECT_EQ(S_OK, live.TuneChannel(0x10000 | 13));  // the low 16 bits name the channel
    EXPECT_EQ(E_INVALIDARG, live.TuneChannel(63));    // terrestrial ends at 62
    // Changing the input type changes the valid range: 63 was refused just above and is accepted
    // next.
    ASSERT_EQ(S_OK, live.capture()->SetTunerInputType(1));
    EXPECT_EQ(S_OK, live.TuneChannel(63));
    EXPECT_EQ(E_INVALIDARG, live.TuneChannel(12));  // cable starts at 13
    EXPECT_TRUE(Failed(live.ProbeChannel(12, &found)));
    // The earlier probe left 1 here, so the 0 shows that a failed probe still writes its result.
    EXPECT_EQ(0, found);
    EXPECT_EQ(S_OK, live.Shutdown());
    // Shutdown leaves mode 0, which is none of the switchable modes, and later switches are
    // refused.
    EXPECT_EQ(0, live.mode());
    EXPECT_EQ(E_FAIL, live.SwitchMode(GRAPH_MODE_PREVIEW));
    // The other manager keeps the engine's filter classes.
    EXPECT_TRUE(CreateInstance<media::IBaseFilter>(CLSID_CorvaneAuralis));
}

// What a scan posts: its progress and end messages, in order.
struct ScanMessages {
    std::vector<msg::WParam> progress;
    std::vector<msg::LParam> ends;
};

constexpr uint32_t kScanEndMessage = msg::WM_USER + 77;

// The record is a copy, so the window and end message can be filled in here. The window's handler
// writes into got while messages are dispatched, and the exchange hands that out and leaves got
// empty for the next run.
ScanMessages RunScan(CChannelScan& scan, ScanRecord record, msg::MessageQueue& queue, msg::WindowId window,
                     ScanMessages& got) {
    record.notify = window;
    record.end_message = kScanEndMessage;
    EXPECT_EQ(kScanOk, scan.Start(record));
    // The scan posts everything before it ends.
    EXPECT_TRUE(scan.Wait(std::chrono::seconds(20)));
    msg::Msg m;
    while (queue.PeekMessage(&m, window, 0, 0, msg::PM_REMOVE)) queue.DispatchMessage(m);
    return std::exchange(got, {});
}

// Outside preview no channel can be probed: the scan still runs through
// the band, posting its progress, and ends complete with nothing found.
TEST_F(GraphManagerTest, ScanOutsidePreviewFindsNothingAndEndsComplete) {
    msg::MessageQueue queue(clock);
    ScanMessages got;
    // Progress travels in the first parameter and the scan's result in the second; the handler
    // checks that the other one is 0.
    const msg::WindowId window = queue.CreateWindow("scan", "", [&](uint32_t m, msg::WParam w, msg::LParam l) {
        if (m == WM_KISO_TVAPI_TUNE_PROGRESS) {
            got.progress.push_back(w);
            EXPECT_EQ(l, 0);
        }
        if (m == kScanEndMessage) {
            got.ends.push_back(l);
            EXPECT_EQ(w, 0u);
        }
        return msg::LResult{0};
    });
    ASSERT_EQ(S_OK, manager.SetPlayFile(KISO_PLAY_TEST_DATA "/ntsc_mp2.mpg"));
    ASSERT_EQ(S_OK, manager.SwitchMode(GRAPH_MODE_FILE_PLAY));
    int32_t cable_before = -1;
    ASSERT_EQ(S_OK, manager.capture()->IsTunerOnCable(&cable_before));

    // Expected percentages use integer division: of 62 channels the first gives 100 / 62 = 1, the
    // second 200 / 62 = 3 and the last 100.
    auto percents = [](int32_t channels) {
        std::vector<msg::WParam> out;
        for (int32_t i = 1; i <= channels; ++i) out.push_back(static_cast<msg::WParam>(i * 100 / channels));
        return out;
    };
    // Room for either band, even if indexed by channel number up to 63.
    std::vector<int32_t> found(64, -1);
    int32_t count = -1;
    CChannelScan scan;
    struct ScanCase {
        int32_t band;
        std::vector<msg::WParam> progress;
        msg::LParam end;
    };
    // Cable has 51 channels, 13 to 63. The unknown band 2 posts no progress and ends at once with
    // the error.
    const ScanCase cases[] = {
        {kScanBandTerrestrial, percents(62), 0},
        {kScanBandCable, percents(51), 0},
        {2, {}, kScanError},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.band);
        // One scan object serves all runs, so it must be startable again after it has ended.
        const ScanMessages m = RunScan(scan, {&manager, found.data(), &count, c.band}, queue, window, got);
        EXPECT_EQ(m.progress, c.progress);
        EXPECT_EQ(m.ends, std::vector<msg::LParam>{c.end});
        EXPECT_EQ(scan.result(), c.end);
    }
    EXPECT_EQ(count, 0);
    EXPECT_EQ(percents(62)[0], 1u);
    int32_t cable_after = -1;
    ASSERT_EQ(S_OK, manager.capture()->IsTunerOnCable(&cable_after));
    // Scanning both bands must leave the tuner's input type as it was.
    EXPECT_EQ(cable_after, cable_before);
    // No manager: the scan cannot work.
    const ScanMessages none = RunScan(scan, {nullptr, found.data(), &count, 0}, queue, window, got);
    EXPECT_EQ(none.ends, std::vector<msg::LParam>{kScanError});
    EXPECT_TRUE(none.progress.empty());
}

}  // namespace
}  // namespace kiso::tvapi
