// The encoder graph over the board encoder module on the simulated board,
// with the real stream filters (splitter, audio decoder, synchroniser, the
// MPEG-1 audio encoder and multiplexer hosts around their modules, EncDump)
// and a stream sink that keeps what it is given: a run gives a program
// stream that ffprobe reads, with the run's and the stop's markers around
// it; a signal loss injected on the board reaches the monitor.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "dvdvr/encoder/filter_registration.h"
#include "dvdvr/encoder/generic_encoder_graph.h"
#include "dvdvr/encoder/marker_sample.h"
#include "dvdvr/encoder/tests/board_capture_fixture.h"
#include "platform/media/allocator.h"
#include "platform/testing/command_output.h"

namespace kiso::vr::board_capture_test {
namespace {

using GraphMarker = std::pair<uint32_t, uint32_t>;

// The stream sink double: markers in order, the packs' bytes behind each other.
class GraphStreamSink final : public IEncStreamSink {
public:
    void DeliverSample(media::IMediaSample* s) override {
        ComPtr<media::IMediaSample> sample = ComPtr<media::IMediaSample>::Adopt(s);
        uint8_t* data = nullptr;
        sample->GetPointer(&data);
        const int32_t length = sample->GetActualDataLength();
        uint32_t kind = 0, code = 0;
        std::lock_guard lk(mu_);
        if (length == static_cast<int32_t>(kMarkerLength) && ReadMarker(data, length, &kind, &code)) {
            markers_.emplace_back(kind, code);
        } else if (data && length > 0) {
            bytes_.insert(bytes_.end(), data, data + length);
        }
        changed_.notify_all();
    }
    void EmergencyStop() override {}

    bool WaitForBytes(size_t size, std::chrono::seconds bound) {
        std::unique_lock lk(mu_);
        return changed_.wait_for(lk, bound, [&] { return bytes_.size() >= size; });
    }
    std::vector<GraphMarker> Markers() {
        std::lock_guard lk(mu_);
        return markers_;
    }
    std::vector<uint8_t> Bytes() {
        std::lock_guard lk(mu_);
        return bytes_;
    }

private:
    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<GraphMarker> markers_;
    std::vector<uint8_t> bytes_;
};

std::string GraphPinLabel(media::IPin* pin) {
    media::PinInfo info;
    pin->QueryPinInfo(&info);
    media::FilterInfo filter;
    info.filter->QueryFilterInfo(&filter);
    info.filter->Release();
    return filter.name + "." + info.name;
}

// Every connection of the graph as "filter.pin->filter.pin".
std::set<std::string> GraphEdges(media::IGraphBuilder* g) {
    std::set<std::string> edges;
    for (int i = 0; g && i < g->FilterCount(); ++i) {
        ComPtr<media::IBaseFilter> f;
        g->GetFilter(i, f.put());
        for (int p = 0; p < f->PinCount(); ++p) {
            ComPtr<media::IPin> pin, peer;
            f->GetPin(p, pin.put());
            media::PinDirection dir;
            pin->QueryDirection(&dir);
            if (dir == media::PinDirection::Output && pin->ConnectedTo(peer.put()) == S_OK)
                edges.insert(GraphPinLabel(pin.get()) + "->" + GraphPinLabel(peer.get()));
        }
    }
    return edges;
}

// The graph as the plug-in makes it: its filters registered, an allocator
// for the sink, the module's library from the plug-in folder. The host
// filters come from beside the test program, as they lie beside the
// plug-in's own code.
class BoardCaptureGraph : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RegisterCaptureFilters(), S_OK);
        allocator_ = media::MemAllocator::Create();
        media::ALLOCATOR_PROPERTIES want{16, 64 * 1024, 1, 0}, got{};
        ASSERT_EQ(allocator_->SetProperties(&want, &got), S_OK);
        graph_ = std::make_unique<GenericEncoderGraph>(allocator_.get(), &sink_,
                                                       std::string(KISO_BOARD_CAPTURE_LIBRARY));
        char key[] = "Software\\kiso\\encoder";
        ASSERT_EQ(graph_->Control(8, key), S_OK);
    }
    void TearDown() override {
        SimBoard().Inject(board::Injections{});
        graph_.reset();
        UnregisterCaptureFilters();
    }

    GraphStreamSink sink_;
    ComPtr<media::MemAllocator> allocator_;
    std::unique_ptr<GenericEncoderGraph> graph_;
};

TEST_F(BoardCaptureGraph, RunGivesAProgramStreamBetweenTheMarkers) {
    if (testing::CommandOutput("ffprobe -version 2>/dev/null").empty()) GTEST_SKIP() << "ffprobe is not installed";
    ASSERT_EQ(graph_->BuildGraph(), S_OK);
    EXPECT_EQ(graph_->OutputType(), 8u);
    Guid encoder_class{};
    ASSERT_TRUE(graph_->CurrentAudioEncoder());
    graph_->CurrentAudioEncoder()->GetClassID(&encoder_class);
    EXPECT_EQ(encoder_class, CLSID_Mpeg1AudioEncoderHost);
    const std::set<std::string> edges = GraphEdges(graph_->graph());
    for (const char* edge : {"VrSplitter.Video->AVSynchronizer.VInput",
                             "AVSynchronizer.VOutput->MPEG2 System Multiplexer.Video In",
                             "AudioEncoder.Audio Out->MPEG2 System Multiplexer.Audio In",
                             "MPEG2 System Multiplexer.System Out->EncDump.in"})
        EXPECT_EQ(edges.count(edge), 1u) << edge;

    const VREncAudioParam audio{0, 192000, 2, 0};
    ASSERT_EQ(graph_->SetEncodeParameters(nullptr, &audio), S_OK);
    ASSERT_EQ(graph_->Run(), S_OK);
    EXPECT_FALSE(graph_->StartUnconfirmed());
    // About a third of a second of stream at the board's rate.
    const bool enough = sink_.WaitForBytes(160 * board::kPackSize, 20s);
    EXPECT_EQ(graph_->Stop(), S_OK);
    ASSERT_TRUE(enough) << "the graph delivered " << sink_.Bytes().size() << " bytes";
    const std::vector<GraphMarker> want{{5, 0}, {3, 0}, {4097, 0}, {1, kGraphStopRequested}, {4, 0}};
    EXPECT_EQ(sink_.Markers(), want);

    testing::TempHome out_dir;
    const std::string file = out_dir.path() + "/graph.mpg";
    const std::vector<uint8_t> bytes = sink_.Bytes();
    EXPECT_EQ(bytes.size() % board::kPackSize, 0u);
    // DVD packs, which the stream output needs: the DVD mux rate in every
    // pack header, a system header in the first pack.
    const uint8_t dvd_rate[4] = {0x01, 0x89, 0xC3, 0xF8};
    size_t other_packs = 0;
    for (size_t at = 0; at + board::kPackSize <= bytes.size(); at += board::kPackSize)
        if (std::memcmp(&bytes[at + 10], dvd_rate, sizeof dvd_rate) != 0) ++other_packs;
    EXPECT_EQ(other_packs, 0u);
    ASSERT_GE(bytes.size(), 18u);
    EXPECT_EQ(bytes[14] << 24 | bytes[15] << 16 | bytes[16] << 8 | bytes[17], 0x000001BB);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    const std::string streams = testing::CommandOutput(
        "ffprobe -v error -show_entries stream=codec_name,sample_rate,bit_rate,start_time "
        "-of compact=p=0 '" + file + "'");
    EXPECT_NE(streams.find("codec_name=mpeg2video"), std::string::npos) << streams;
    EXPECT_NE(streams.find("codec_name=mp2|sample_rate=48000"), std::string::npos) << streams;
    EXPECT_NE(streams.find("bit_rate=192000"), std::string::npos) << streams;  // the rate set
    // Audio and video start within 40 ms of each other.
    std::vector<double> starts;
    std::istringstream lines(streams);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("start_time=");
        if (at != std::string::npos) starts.push_back(std::stod(line.substr(at + 11)));
    }
    ASSERT_EQ(starts.size(), 2u) << streams;
    EXPECT_LE(std::abs(starts[0] - starts[1]), 0.040) << streams;
}

// The board loses its signal while the graph streams: the monitor, its
// rounds driven here one after another, reads it through the proxy and the
// module, counts up to the tolerance, reports it and stops the graph.
TEST_F(BoardCaptureGraph, SignalLossOnTheBoardReachesTheMonitor) {
    EncoderMonitorSettings settings{kMonitorReportSignalLoss | kMonitorStopOnSignalLoss, 0, 1, 0, 0};
    ASSERT_EQ(graph_->SetMonitorSettings(&settings), S_OK);
    graph_->SetMonitorAutomatic(false);
    ASSERT_EQ(graph_->BuildGraph(), S_OK);
    ASSERT_EQ(graph_->Run(), S_OK);
    ASSERT_TRUE(sink_.WaitForBytes(8 * board::kPackSize, 20s));
    GenericEncoderGraph::MonitorState state = graph_->BeginMonitor();
    ASSERT_TRUE(graph_->MonitorRound(state, -1));  // the signal is there
    EXPECT_EQ(state.signalLossCount, 0u);

    board::Injections loss;
    loss.signal_loss = true;
    SimBoard().Inject(loss);
    ASSERT_TRUE(graph_->MonitorRound(state, -1));
    ASSERT_TRUE(graph_->MonitorRound(state, -1));
    EXPECT_TRUE(graph_->IsRunning());  // within the tolerance
    ASSERT_TRUE(graph_->MonitorRound(state, -1));
    EXPECT_FALSE(graph_->IsRunning());
    const std::vector<GraphMarker> markers = sink_.Markers();
    const std::vector<GraphMarker> after_run(markers.begin() + std::min<size_t>(3, markers.size()), markers.end());
    const std::vector<GraphMarker> want{{1, kGraphNoSignal}, {4098, kGraphNoSignal}, {1, kGraphStopRequested},
                                   {4, 0}, {6, kGraphNoSignal}};
    EXPECT_EQ(after_run, want);
}

}  // namespace
}  // namespace kiso::vr::board_capture_test
