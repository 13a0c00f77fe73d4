// The board encoder module's main path in a running framework graph: its
// filters loaded, every setting handed to the board in order, and the
// "Stream Out" pin delivering a DVD program stream that ffprobe reads at the
// size of each resolution code; a graph rebuilt after ReleaseGraph; and the
// module called from two threads through the serialising proxy.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>

#include "dvdvr/encoder/e3_gate.h"
#include "dvdvr/encoder/tests/board_capture_fixture.h"
#include "platform/media/reference_filters.h"
#include "platform/testing/command_output.h"

namespace kiso::vr::board_capture_test {
namespace {

// The board's calls of InitializeEncoder that set something, in order.
std::vector<std::string> SettingCalls(const std::vector<std::string>& calls) {
    std::vector<std::string> out;
    for (const std::string& c : calls) {
        const bool aver_set = c.rfind("AVER_Set", 0) == 0 || c.rfind("AVER_Is3DYCGRAvailable", 0) == 0;
        if (aver_set || c.rfind("SetInput", 0) == 0 || c.rfind("SetPicture", 0) == 0) out.push_back(c);
    }
    return out;
}

// The tuned station locked: the board then starts on its picture, not on
// black that a station replaces a moment later.
bool WaitForLock(IVREncoder* e) {
    VREncStatus status;
    for (int i = 0; i < 400; ++i) {
        if (e->GetEncStatus(&status) == S_OK && status.flags == 0) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

bool WaitForFrames(uint64_t frames) {
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (SimBoard().GetStatus().frames < frames) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

struct ResolutionCase {
    uint32_t code, width, height;
};
void PrintTo(const ResolutionCase& c, std::ostream* os) { *os << "code " << c.code << " " << c.width << "x" << c.height; }

class BoardCaptureStream : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(BoardCaptureStream, StreamOutCarriesTheSettingsOfTheBoard) {
    if (testing::CommandOutput("ffprobe -version 2>/dev/null").empty()) GTEST_SKIP() << "ffprobe is not installed";
    const ResolutionCase c = GetParam();
    testing::TempHome out_dir;
    const std::string file = out_dir.path() + "/stream.mpg";
    {
        ModuleUnderTest m;
        ASSERT_NO_FATAL_FAILURE(m.Load());
        auto writer = CreateInstance<media::IBaseFilter>(media::CLSID_FileWriter);
        ASSERT_TRUE(writer);
        ASSERT_EQ(writer.As<media::IFileSinkFilter>()->SetFileName(file, nullptr), S_OK);
        ASSERT_EQ(m.graph->AddFilter(writer.get(), "writer"), S_OK);
        ComPtr<media::IPin> in;
        ASSERT_EQ(writer->FindPin("in", in.put()), S_OK);
        ASSERT_EQ(m.graph->ConnectDirect(m.stream_out.get(), in.get(), nullptr), S_OK);
        ASSERT_EQ(m->GraphConnected(m.graph.get()), S_OK);

        const uint32_t tuner = 2;
        const VREncVideoParam video = VideoParam(c.code, 8000000, 6000000);
        const VREncAudioParam audio{0, 224000, 2, 0};
        ASSERT_EQ(m->SetVideoSource(&tuner, nullptr), S_OK);
        ASSERT_EQ(m->SetVideoParam(&video, nullptr), S_OK);
        ASSERT_EQ(m->SetAudioParam(&audio, nullptr), S_OK);
        const size_t mark = SimBoard().CallLog().size();
        ASSERT_EQ(m->InitializeEncoder(), S_OK);
        // Steps 2 to 18: the crossbar (the tuner), channel 2, the picture,
        // the volume, NTSC, stream type 2, closed GOPs of 15 (M = 3), the
        // size, a variable rate of 6000 kbit/s peaking at 8000, Layer II at
        // 48 kHz and 224 kbit/s in stereo, the options.
        const std::vector<std::string> want = {
            "SetInput 0",
            "AVER_SetFreq 97250",
            "SetPicture 0 128",
            "SetPicture 1 68",
            "SetPicture 3 64",
            "SetPicture 2 0",
            "AVER_SetVolume 2",
            "AVER_SetTVSystem 0",
            "AVER_SetStreamType 2",
            "AVER_SetClosedGOP 1",
            "AVER_SetGOPStructure 15 3",
            "AVER_SetVideoResolution " + std::to_string(c.width) + " " + std::to_string(c.height),
            "AVER_SetVideoBitRate 1 " + std::to_string(8000 << 16 | 6000) + " 8000",
            "AVER_SetAudioSampleRate 48000",
            "AVER_SetAudioBitRate 224",
            "AVER_SetAudioMode 0",
            "AVER_Is3DYCGRAvailable",
            "AVER_SetGhostReducer 0",
            "AVER_Set3DYC 0",
        };
        EXPECT_EQ(SettingCalls(CallsSince(mark)), want);

        ASSERT_TRUE(WaitForLock(m.get()));
        m.graph.As<media::IMediaFilter>()->SetSyncSource(nullptr);
        auto control = m.graph.As<media::IMediaControl>();
        ASSERT_TRUE(Succeeded(control->Run()));
        ASSERT_EQ(m->StartEncoder(), S_OK);
        // Three I pictures at least: two GOP lengths to measure.
        const bool enough = WaitForFrames(33);
        EXPECT_EQ(m->StopEncoder(), S_OK);
        EXPECT_EQ(control->Stop(), S_OK);
        ASSERT_TRUE(enough) << "the board delivered too few pictures";
        EXPECT_EQ(m->TerminateEncoder(), S_OK);
        ASSERT_EQ(m->ReleaseGraph(m.graph.get()), S_OK);
    }

    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 20 * board::kPackSize);
    EXPECT_EQ(bytes.size() % board::kPackSize, 0u);
    // Every GOP header is closed (a VOBU opens with one, at the start of a pack's payload).
    int gops = 0;
    for (size_t i = 0; i + 8 <= bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xB8) {
            ++gops;
            EXPECT_TRUE(bytes[i + 7] & 0x40) << "GOP " << gops << " is open";
        }
    }
    EXPECT_GE(gops, 2);

    const std::string streams = testing::CommandOutput(
        "ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate,bit_rate "
        "-of compact=p=0 '" + file + "'");
    std::ostringstream want_video;
    want_video << "codec_name=mpeg2video|width=" << c.width << "|height=" << c.height;
    EXPECT_NE(streams.find(want_video.str()), std::string::npos) << streams;
    EXPECT_NE(streams.find("codec_name=mp2|sample_rate=48000"), std::string::npos) << streams;
    EXPECT_NE(streams.find("bit_rate=224000"), std::string::npos) << streams;

    const std::string types = testing::CommandOutput(
        "ffprobe -v error -select_streams v -show_entries frame=pict_type -of csv=p=0 '" + file + "'");
    std::vector<size_t> intra;
    size_t index = 0;
    for (char t : types) {
        if (t == 'I') intra.push_back(index);
        if (t == 'I' || t == 'P' || t == 'B') ++index;
    }
    ASSERT_GE(intra.size(), 2u) << types;
    for (size_t i = 1; i < intra.size(); ++i) EXPECT_EQ(intra[i] - intra[i - 1], 15u) << types;
}

INSTANTIATE_TEST_SUITE_P(Resolutions, BoardCaptureStream,
                         ::testing::Values(ResolutionCase{0, 720, 480}, ResolutionCase{2, 352, 480},
                                           ResolutionCase{3, 352, 240}, ResolutionCase{5, 480, 480}),
                         [](const ::testing::TestParamInfo<ResolutionCase>& info) {
                             return "Code" + std::to_string(info.param.code);
                         });

// ReleaseGraph takes the board's filters and what hangs behind them out of
// the graph; loading again makes a graph that streams.
TEST(BoardCaptureStreamRebuild, ReleaseGraphThenLoadEncoderAgain) {
    ModuleUnderTest m;
    ASSERT_NO_FATAL_FAILURE(m.Load());
    auto first_sink = CreateInstance<media::IBaseFilter>(media::CLSID_NullRenderer);
    ASSERT_EQ(m.graph->AddFilter(first_sink.get(), "sink"), S_OK);
    ComPtr<media::IPin> in;
    ASSERT_EQ(first_sink->FindPin("In", in.put()), S_OK);
    ASSERT_EQ(m.graph->ConnectDirect(m.stream_out.get(), in.get(), nullptr), S_OK);
    EXPECT_EQ(m.graph->FilterCount(), 7);  // card, crossbar, TV sound, tuner, stream filter, VBI, sink
    ASSERT_EQ(m->ReleaseGraph(m.graph.get()), S_OK);
    EXPECT_EQ(m.graph->FilterCount(), 0);

    ComPtr<media::IPin> stream_out, second;
    uint32_t type = 0;
    ASSERT_EQ(m->LoadEncoder(m.graph.get(), stream_out.put(), second.put(), &type), S_OK);
    ASSERT_TRUE(stream_out);
    EXPECT_EQ(m.graph->FilterCount(), 6);
    auto sink = CreateInstance<media::IBaseFilter>(media::CLSID_NullRenderer);
    ASSERT_EQ(m.graph->AddFilter(sink.get(), "sink"), S_OK);
    in.reset();
    ASSERT_EQ(sink->FindPin("In", in.put()), S_OK);
    ASSERT_EQ(m.graph->ConnectDirect(stream_out.get(), in.get(), nullptr), S_OK);
    ASSERT_EQ(m->InitializeEncoder(), S_OK);
    ASSERT_TRUE(WaitForLock(m.get()));
    m.graph.As<media::IMediaFilter>()->SetSyncSource(nullptr);
    auto control = m.graph.As<media::IMediaControl>();
    ASSERT_TRUE(Succeeded(control->Run()));
    ASSERT_EQ(m->StartEncoder(), S_OK);
    auto counts = sink.As<media::IRenderCounts>();
    ASSERT_TRUE(counts);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (counts->SamplesRendered() < 20 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(m->StopEncoder(), S_OK);
    EXPECT_EQ(control->Stop(), S_OK);
    EXPECT_GE(counts->SamplesRendered(), 20);
    EXPECT_EQ(m->ReleaseGraph(m.graph.get()), S_OK);
}

// Channel changes and status polls from two threads, serialised by the
// proxy; the module itself has no lock.
TEST(BoardCaptureThreads, SelChannelAndGetEncStatusThroughTheGate) {
    ModuleUnderTest m;
    ASSERT_NO_FATAL_FAILURE(m.Load());
    ComPtr<E3Gate> gate = MakeObject<E3Gate>();
    gate->SetTarget(m.get());
    sync::Event channel_event;
    gate->AttachChannelEvent(&channel_event);
    std::atomic<int> failures{0};
    std::thread tuner([&] {
        for (int i = 0; i < 20; ++i) {
            VREncChannelInfo info;
            const uint32_t channel = i % 2 ? 13u : kEncChannelCable | 13u;
            if (gate->SelChannel(channel, &info) != S_OK || info.channel != 13) ++failures;
        }
    });
    std::thread poller([&] {
        for (int i = 0; i < 200; ++i) {
            VREncStatus status;
            if (gate->GetEncStatus(&status) != S_OK || status.state != kEncStateNotInitialised) ++failures;
        }
    });
    tuner.join();
    poller.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(channel_event.IsSet());
    VREncChannelInfo current{0, 0, 0};
    ASSERT_EQ(gate->GetBoardParameter(&current), S_OK);
    EXPECT_EQ(current.channel, 13u);
    EXPECT_EQ(current.flags & 1u, 0u);  // the last one was terrestrial
    gate->SetTarget(nullptr);
}

}  // namespace
}  // namespace kiso::vr::board_capture_test
