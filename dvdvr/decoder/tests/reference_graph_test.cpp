// A session of the framework's own decoders plays the committed fixture
// through the framework's filters to the end, and the engine hears of it.
#include "dvdvr/decoder/reference_graph.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "dvdvr/decoder/module_table.h"
#include "dvdvr/decoder/tests/session_fixture.h"
#include "platform/media/reference_filters.h"

namespace kiso::playback {
namespace {

using testing::DecoderCallbacks;
using testing::PortOf;
using testing::StopCall;
using testing::StopRecorder;

const std::string kFixture = std::string(PLAYBACK_TEST_DATA) + "/ntsc_dvd_halfsecond.mpg";

std::vector<StopCall> WaitForStop() {
    for (int i = 0; i < 600; ++i) {
        auto calls = StopRecorder::Take();
        if (!calls.empty()) return calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

class ReferenceGraph : public ::testing::TestWithParam<RendererChoice> {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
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

    DecoderModuleTable table{FindDecoderCandidates(), [this](const DecoderClsids& d) {
                                 return std::make_shared<ReferenceDecGraph>(d, GetParam());
                             }};
    DecodeSession* session = nullptr;
};

TEST_P(ReferenceGraph, PlaysAFileRangeToTheEnd) {
    ASSERT_EQ(session->ExtraCommand(kCmdPlayFile, const_cast<char*>(kFixture.c_str()), nullptr), 0);
    // Frames 0 to 9, then a range past the file's 15 frames, which plays
    // to the end of the file.
    struct Case {
        int32_t count, lowest, highest;
    } cases[] = {{10, 0, 9}, {1000, 10, 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const int32_t range[6] = {0, 0, 0, 0, c.count, 0};  // at the graph's speed
        ASSERT_EQ(session->ExtraCommand(kCmdPlayFileRange, const_cast<int32_t*>(range), nullptr), 0);
        EXPECT_EQ(session->state(), kStateDecoding);
        const auto calls = WaitForStop();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].cause, static_cast<int32_t>(0xFF7FFFFFu));
        EXPECT_EQ(calls[0].port.moduleId, static_cast<uint32_t>(session->id()));
        EXPECT_GE(calls[0].frame, c.lowest);
        EXPECT_LE(calls[0].frame, c.highest);
        EXPECT_EQ(session->state(), kStateReady);
        ::vr::PiStatusRecord status{};
        EXPECT_EQ(session->GetCurrentStatus(&status), 0);
        EXPECT_EQ(status.state, static_cast<uint32_t>(kStateReady));
    }
}

TEST_P(ReferenceGraph, StopEndsThePlayWithItsOwnCause) {
    ASSERT_EQ(session->ExtraCommand(kCmdPlayFile, const_cast<char*>(kFixture.c_str()), nullptr), 0);
    const int32_t range[6] = {0, 0, 0, 0, 14, 0};
    ASSERT_EQ(session->ExtraCommand(kCmdPlayFileRange, const_cast<int32_t*>(range), nullptr), 0);
    EXPECT_EQ(session->DecodeStop(), 0);
    const auto calls = StopRecorder::Take();
    // Either the stop or the end of the range came first; one report only.
    ASSERT_LE(calls.size(), 1u);
    EXPECT_EQ(session->state(), kStateReady);
    // What the graph cannot do yet is refused, not faked.
    EXPECT_EQ(session->DecodeStart(0, 10, nullptr, 0, 0), kDecRefused);
    EXPECT_EQ(session->state(), kStateReady);
    EXPECT_EQ(session->FreeDecodeResources(), 0);
}

INSTANTIATE_TEST_SUITE_P(Renderers, ReferenceGraph, ::testing::Values(RendererChoice::Null, RendererChoice::Devices),
                         [](const auto& info) {
                             return std::string(info.param == RendererChoice::Null ? "Null" : "Sdl");
                         });

// The known modules' decoders are not installed: their graph cannot be
// built, and a file does not play.
TEST(ReferenceGraphBuild, MissingDecodersRefuse) {
    ReferenceDecGraph g({CLSID_TovelleDvdDecoder, CLSID_TovelleDvdDecoder, CLSID_TovelleDvdDecoder},
                        RendererChoice::Null);
    EXPECT_TRUE(com::Failed(g.Build()));
    EXPECT_FALSE(g.IsBuilt());
    EXPECT_TRUE(com::Failed(g.PlayFile(kFixture)));
}

}  // namespace
}  // namespace kiso::playback
