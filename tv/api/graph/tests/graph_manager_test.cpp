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

#include "platform/com/factory.h"
#include "platform/testing/temp_home.h"
#include "tv/api/graph/graph_manager.h"
#include "tv/api/graph/tests/graph_doubles.h"

namespace kiso::tvapi {
namespace {

using namespace com;

const GraphDeviceNames kManagerDevices = {"TVTune", "TV Audio", "MPEG Card", "Crossbar", "DirectSound"};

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
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0 && st.st_size >= bytes) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class GraphManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = std::make_unique<kiso::testing::TempHome>();
        ::setenv("KISO_BOARD", "sim", 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        KisoCom_RegisterClass(&CLSID_CorvaneIPCnv, CreateOf<graph_doubles::IPCnvPassThrough>);
    }
    static void TearDownTestSuite() {
        KisoCom_UnregisterClass(&CLSID_CorvaneIPCnv, CreateOf<graph_doubles::IPCnvPassThrough>);
        home_.reset();
        ::unsetenv("KISO_BOARD");
    }
    void SetUp() override {
        ASSERT_EQ(S_OK, manager.Setup(kManagerDevices));
        const TVAPI_MPEG_PARAM param = MakeMpegParam(720, 480, 6000);
        ASSERT_EQ(S_OK, manager.capture()->SetMpegParam(&param));
    }

    clock::FakeClock clock;
    CGraphManager manager{clock};
    static inline std::unique_ptr<kiso::testing::TempHome> home_;
};

TEST_F(GraphManagerTest, SwitchesFollowTheirPreconditions) {
    EXPECT_EQ(GRAPH_MODE_PREVIEW, manager.mode());
    EXPECT_EQ(RUN_STATE_STOPPED, manager.run_state());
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
        if (s.run_first) ASSERT_EQ(S_OK, manager.Stop(0));
        EXPECT_EQ(RUN_STATE_STOPPED, manager.run_state());
    }
}

TEST_F(GraphManagerTest, FilePlayLeavesTheCaptureGraphBare) {
    ASSERT_EQ(S_OK, manager.SetPlayFile(std::string(KISO_PLAY_TEST_DATA "/ntsc_mp2.mpg").c_str()));
    const std::set<std::string> preview = ManagerFilters(*manager.capture());
    EXPECT_EQ(E_INVALIDARG, manager.Pause());
    int32_t modes = 0;
    int64_t position = -1;
    EXPECT_EQ(E_FAIL, manager.GetPosition(&position));  // nothing to tell in preview

    ASSERT_EQ(S_OK, manager.SwitchMode(GRAPH_MODE_FILE_PLAY));
    EXPECT_EQ(ManagerFilters(*manager.capture()),
              (std::set<std::string>{"TVTune", "TV Audio", "Crossbar", "MPEG Card"}));
    EXPECT_EQ(manager.file_play(), manager.VideoGraph());
    EXPECT_EQ(S_OK, manager.GetAvailableVoiceModes(&modes));
    EXPECT_EQ(kPlayVoiceModes, modes);
    EXPECT_EQ(S_OK, manager.SetVoiceMode(kTvAudioLangB));
    int64_t length = 0;
    EXPECT_EQ(S_OK, manager.GetLength(&length));
    EXPECT_GT(length, 0);
    ASSERT_TRUE(Succeeded(manager.Pause()));
    EXPECT_EQ(RUN_STATE_PAUSED, manager.run_state());
    ASSERT_EQ(S_OK, manager.Stop(0));
    EXPECT_EQ(S_OK, manager.SetSpeed(100));  // only the file graph takes speeds

    ASSERT_EQ(S_OK, manager.SwitchMode(GRAPH_MODE_PREVIEW));
    EXPECT_EQ(ManagerFilters(*manager.capture()), preview);
    EXPECT_EQ(0, manager.file_play()->graph()->FilterCount());
    EXPECT_EQ(E_FAIL, manager.SetSpeed(100));
}

// The capture graph records the buffer while the timeshift play graph
// reads it; stopping with "keep play" stops only the recording.
TEST_F(GraphManagerTest, TimeShiftPlaysTheBufferBeingWritten) {
    const std::string buffer = home_->path() + "/timeshift.mpg";
    ASSERT_EQ(S_OK, manager.SetTimeShiftFile(buffer.c_str()));
    ASSERT_EQ(S_OK, manager.SwitchMode(GRAPH_MODE_TIMESHIFT_RECORD));
    EXPECT_EQ(nullptr, manager.VideoGraph());
    ASSERT_EQ(S_OK, manager.Run());
    ASSERT_TRUE(BufferFilled(buffer, 512 * 1024));
    ASSERT_EQ(S_OK, manager.SwitchMode(GRAPH_MODE_TIMESHIFT_PLAY));
    EXPECT_EQ(manager.timeshift_play(), manager.VideoGraph());
    int64_t length = 0;
    EXPECT_EQ(S_OK, manager.GetLength(&length));
    EXPECT_GT(length, 0);
    ASSERT_EQ(S_OK, manager.Run());
    ASSERT_EQ(S_OK, manager.Stop(1));
    EXPECT_EQ(RUN_STATE_STOPPED, manager.run_state());
    int32_t state = -1;
    ASSERT_EQ(S_OK, manager.timeshift_play()->GetState(&state));
    EXPECT_EQ(kGraphRunning, state);
    ASSERT_EQ(S_OK, manager.capture()->GetState(&state));
    EXPECT_EQ(kGraphStopped, state);
    ASSERT_EQ(S_OK, manager.Stop(0));
    ASSERT_EQ(S_OK, manager.timeshift_play()->GetState(&state));
    EXPECT_EQ(kGraphStopped, state);
}

}  // namespace
}  // namespace kiso::tvapi
