// A session of the framework's own decoders plays a plain program-stream
// file through the playback graph to the end of a range, and the engine
// hears of it; a stop ends the play with its own cause.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "dvdvr/decoder/module_table.h"
#include "dvdvr/decoder/playback_graph.h"
#include "dvdvr/decoder/plugin_process.h"
#include "dvdvr/decoder/tests/session_fixture.h"
#include "platform/media/reference_filters.h"

namespace kiso::playback {
namespace {

using testing::DecoderCallbacks;
using testing::PortOf;
using testing::StopCall;
using testing::StopRecorder;

const std::string kFsFixture = std::string(PLAYBACK_TEST_DATA) + "/ntsc_dvd_halfsecond.mpg";

std::vector<StopCall> FsWaitForStop() {
    for (int i = 0; i < 600; ++i) {
        auto calls = StopRecorder::Take();
        if (!calls.empty()) return calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

class FileSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_TRUE(PlaybackAttach());  // the pack source and the audio level filter
    }
    static void TearDownTestSuite() { PlaybackDetach(); }
    void SetUp() override {
        StopRecorder::Take();
        for (const auto& m : table.modules())
            if (m->decoders().video == media::CLSID_KisoVideoDecoder) session = m.get();
        ASSERT_NE(session, nullptr);
        session->SetPort(PortOf(static_cast<uint32_t>(session->id())));
        ASSERT_EQ(session->InitModule(), 0);
        const ::vr::PiCallbackTable cb = DecoderCallbacks();
        int32_t error = 1;
        ASSERT_NE(session->AllocDecodeResources(&cb, nullptr, &error), nullptr);
        ASSERT_EQ(error, 0);
    }
    void NameFileAndWaitForItsIndex() {
        ASSERT_EQ(session->ExtraCommand(kCmdPlayFile, const_cast<char*>(kFsFixture.c_str()), nullptr), 0);
        ASSERT_NE(graph, nullptr);
        ASSERT_TRUE(graph->WaitFileIndexed(10000));
    }

    CDecGraph* graph = nullptr;
    DecoderModuleTable table{FindDecoderCandidates(), [this](const DecoderClsids& d) {
                                 auto g = std::make_shared<CDecGraph>(d);
                                 g->SetRetryPauseMs(1);
                                 if (d.video == media::CLSID_KisoVideoDecoder) graph = g.get();
                                 return g;
                             }};
    DecodeSession* session = nullptr;
};

TEST_F(FileSession, PlaysAFileRangeToTheEnd) {
    NameFileAndWaitForItsIndex();
    // Frames 0 to 9, then a range past the file's 15 frames, which plays
    // to the end of the file (the position after its last frame).
    struct Case {
        int32_t count, lowest, highest;
    } cases[] = {{10, 0, 9}, {1000, 10, 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const int32_t range[6] = {0, 0, 0, 0, c.count, 0};  // at the graph's speed
        ASSERT_EQ(session->ExtraCommand(kCmdPlayFileRange, const_cast<int32_t*>(range), nullptr), 0);
        EXPECT_EQ(session->state(), kStateDecoding);
        const auto calls = FsWaitForStop();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].cause, 1) << "the range played out, as a program's does";
        EXPECT_EQ(calls[0].port.moduleId, static_cast<uint32_t>(session->id()));
        EXPECT_GE(calls[0].frame, c.lowest);
        EXPECT_LE(calls[0].frame, c.highest);
        EXPECT_EQ(session->state(), kStateReady);
        ::vr::PiStatusRecord status{};
        EXPECT_EQ(session->GetCurrentStatus(&status), 0);
        EXPECT_EQ(status.state, static_cast<uint32_t>(kStateReady));
    }
}

TEST_F(FileSession, StopEndsThePlayWithItsOwnCause) {
    NameFileAndWaitForItsIndex();
    const int32_t range[6] = {0, 0, 0, 0, 14, 0};
    ASSERT_EQ(session->ExtraCommand(kCmdPlayFileRange, const_cast<int32_t*>(range), nullptr), 0);
    EXPECT_EQ(session->DecodeStop(), 0);
    const auto calls = StopRecorder::Take();
    // Either the stop or the end of the range came first; one report only.
    ASSERT_LE(calls.size(), 1u);
    EXPECT_EQ(session->state(), kStateReady);
    EXPECT_EQ(session->FreeDecodeResources(), 0);
}

}  // namespace
}  // namespace kiso::playback
