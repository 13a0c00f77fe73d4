// The encoder graph over stand-in filters: the filters and connections of
// every output type, the audio encoder switch and bit rates, the markers of
// a run and the simple operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>
#include <thread>

#include "dvdvr/encoder/tests/encoder_graph_fakes.h"
#include "dvdvr/encoder/tests/test_support.h"
#include "dvdvr/encoder/vr_splitter.h"
#include "dvdvr/plugcommon/pack_bytes.h"
#include "platform/media/graph_plumbing.h"
#include "platform/media/reference_filters.h"
#include "platform/testing/temp_home.h"

namespace kiso::vr::encoder_graph_test {
namespace {

// Borrowed from the fixture's encoder_, with no reference of its own. It is global because the
// class factory below gets no context argument; SetUp sets it and TearDown clears it.
ScriptedEncoder* g_scripted_encoder = nullptr;

// Each creation hands out the one object the fixture holds, so a test can set its results and
// count its calls from outside. With no fixture active the creation fails with E_FAIL.
int32_t CreateScriptedEncoder(const Guid* iid, void** out) {
    if (!g_scripted_encoder) return E_FAIL;
    return g_scripted_encoder->QueryInterface(*iid, out);
}

class GraphSinkDouble final : public IEncStreamSink {
public:
    // The reference passed in is used up here, so a sample that reaches this sink is not kept from
    // its allocator.
    void DeliverSample(IMediaSample* s) override { s->Release(); }
    void EmergencyStop() override {}
};

// Class id and creator are kept together because registering and unregistering both take the pair.
struct StageClass {
    const Guid* clsid;
    KisoCreateFn create;
};
// Walked by SetUp and by TearDown. The AC-3 encoder is left out, since its absence is the starting
// state that WithAc3 changes.
const StageClass kStageClasses[] = {
    {&CLSID_VRSplitter, CreateStageOf<CLSID_VRSplitter>},
    {&CLSID_OutsideAudioDecoder, CreateStageOf<CLSID_OutsideAudioDecoder>},
    {&CLSID_AVSynchronizer, CreateStageOf<CLSID_AVSynchronizer>},
    {&CLSID_SystemMultiplexerHost, CreateStageOf<CLSID_SystemMultiplexerHost>},
    {&CLSID_EncDump, CreateStageOf<CLSID_EncDump>},
    {&CLSID_Mpeg1AudioEncoderHost, CreateStageOf<CLSID_Mpeg1AudioEncoderHost>},
    {&CLSID_LPCMFilter, CreateStageOf<CLSID_LPCMFilter>},
};

}  // namespace

// The graph over stand-ins under every class; the AC-3 encoder only when a
// test asks for it.
class EncoderGraphFakes : public ::testing::Test {
protected:
    // The log is shared by all tests in the process, so it is cleared here; otherwise marker lists
    // and settings counts would include those of the test before.
    void SetUp() override {
        for (const StageClass& c : kStageClasses) KisoCom_RegisterClass(c.clsid, c.create);
        KisoCom_RegisterClass(&kScriptedEncoderClass, CreateScriptedEncoder);
        encoder_ = MakeObject<ScriptedEncoder>();
        g_scripted_encoder = encoder_.get();
        SharedStageLog().Clear();
        SharedStageLog().packs_always = true;
        allocator_ = MemAllocator::Create();
    }
    void TearDown() override {
        // The graph goes first, while the classes are still registered and the scripted encoder,
        // the sink and the clock it was given still exist.
        graph_.reset();
        g_scripted_encoder = nullptr;
        for (const StageClass& c : kStageClasses) KisoCom_UnregisterClass(c.clsid, c.create);
        KisoCom_UnregisterClass(&kScriptedEncoderClass, CreateScriptedEncoder);
        // Done even when WithAc3 was not called, so that no test can pass an AC-3 encoder on to
        // one that expects none.
        KisoCom_UnregisterClass(&CLSID_OutsideAc3Encoder, CreateStageOf<CLSID_OutsideAc3Encoder>);
    }
    // Call it before the switch to coding 1; the tests here call it before they build the graph.
    void WithAc3() { KisoCom_RegisterClass(&CLSID_OutsideAc3Encoder, CreateStageOf<CLSID_OutsideAc3Encoder>); }

    // Replaces the graph of an earlier call, which makes references returned before invalid. The
    // output type is set on the shared encoder first, so the graph finds it there when it builds.
    // BuildGraph is left to the caller.
    GenericEncoderGraph& MakeGraph(uint32_t type) {
        encoder_->output_type = type;
        graph_ = std::make_unique<GenericEncoderGraph>(allocator_.get(), &sink_, kScriptedEncoderClass, clock_);
        graph_->SetHostFilterFolder("/nonexistent");  // the fakes stand in for the hosts
        return *graph_;
    }

    // Every connection of the graph as "filter.pin->filter.pin".
    std::set<std::string> Edges() {
        std::set<std::string> edges;
        // Null before a build and after DestroyGraph; the loop then does not start and the result
        // is an empty set.
        IGraphBuilder* g = graph_->graph();
        for (int i = 0; g && i < g->FilterCount(); ++i) {
            ComPtr<IBaseFilter> f;
            g->GetFilter(i, f.put());
            for (int p = 0; p < f->PinCount(); ++p) {
                ComPtr<IPin> pin, peer;
                f->GetPin(p, pin.put());
                PinDirection dir;
                pin->QueryDirection(&dir);
                // Only connected output pins count. Each connection has one output end, so it is
                // listed once and not a second time from its input side.
                if (dir != PinDirection::Output || pin->ConnectedTo(peer.put()) != S_OK) continue;
                edges.insert(PinLabel(pin.get()) + "->" + PinLabel(peer.get()));
            }
        }
        return edges;
    }
    // Being a set, the result does not show whether two filters share a name.
    std::set<std::string> FilterNames() {
        std::set<std::string> names;
        IGraphBuilder* g = graph_->graph();
        for (int i = 0; g && i < g->FilterCount(); ++i) {
            ComPtr<IBaseFilter> f;
            g->GetFilter(i, f.put());
            FilterInfo info;
            f->QueryFilterInfo(&info);
            names.insert(info.name);
        }
        return names;
    }
    static std::string PinLabel(IPin* pin) {
        PinInfo info;
        pin->QueryPinInfo(&info);
        FilterInfo fi;
        info.filter->QueryFilterInfo(&fi);
        // QueryPinInfo returns the filter with a reference added, which must be given back, and
        // only after its name has been read. Without this each label would leave the filter with
        // one reference too many.
        info.filter->Release();
        return fi.name + "." + info.name;
    }
    // Stays a zeroed id when the graph has no audio encoder, so a comparison with a real class id
    // fails instead of crashing.
    Guid CurrentEncoderClass() {
        Guid clsid{};
        if (graph_->CurrentAudioEncoder()) graph_->CurrentAudioEncoder()->GetClassID(&clsid);
        return clsid;
    }
    // Copies the newest settings record under the log's mutex, so the result stays valid after the
    // lock is gone. Empty if nothing was written yet.
    std::vector<uint8_t> LastSettings() {
        std::lock_guard lk(SharedStageLog().mu);
        return SharedStageLog().settings.empty() ? std::vector<uint8_t>{} : SharedStageLog().settings.back();
    }
    // Reads the little-endian word i from bytes 4i to 4i+3; r must hold them all. For i = 1, bytes
    // 4 to 7 of 0F 00 00 00 give 15. The top byte is widened to unsigned before the shift, because
    // a value from 0x80 up would not fit a signed int.
    static uint32_t Word(const std::vector<uint8_t>& r, size_t i) {
        return r[4 * i] | r[4 * i + 1] << 8 | r[4 * i + 2] << 16 | uint32_t(r[4 * i + 3]) << 24;
    }

    kiso::testing::TempHome home_;
    clock::FakeClock clock_;
    GraphSinkDouble sink_;
    ComPtr<MemAllocator> allocator_;
    ComPtr<ScriptedEncoder> encoder_;
    // Declared last so that it is destroyed before the allocator, sink and clock it was given.
    std::unique_ptr<GenericEncoderGraph> graph_;
};

// What one output type must produce. Both sets are compared whole, so an extra filter or
// connection fails the test just as a missing one does.
struct TopologyCase {
    uint32_t type;
    std::set<std::string> filters;
    std::set<std::string> edges;
};

TEST_F(EncoderGraphFakes, EachOutputTypeBuildsItsFiltersAndConnections) {
    const std::string mux = "MPEG2 System Multiplexer";
    const std::set<std::string> audio_chain_filters{"Encoder", "AudioDecoder", "AVSynchronizer", mux, "AudioEncoder",
                                                    "EncDump"};
    // Type 4 goes straight to the dump. Types 0 and 1 start from separate video and audio pins,
    // types 2 and 8 from one stream that the splitter divides. Types 1 and 8 also decode and
    // encode the audio again, with the synchronizer passing both streams on their way to the
    // multiplexer.
    const TopologyCase cases[] = {
        {4, {"Encoder", "EncDump"}, {"Encoder.Stream Out->EncDump.Input"}},
        {0,
         {"Encoder", mux, "EncDump"},
         {"Encoder.Video Out->" + mux + ".Video In", "Encoder.Audio Out->" + mux + ".Audio In",
          mux + ".Out->EncDump.Input"}},
        {2,
         {"Encoder", "VrSplitter", mux, "EncDump"},
         {"Encoder.Stream Out->VrSplitter.In", "VrSplitter.Audio->" + mux + ".Audio In",
          "VrSplitter.Video->" + mux + ".Video In", mux + ".Out->EncDump.Input"}},
        {8,
         {"Encoder", "VrSplitter", "AudioDecoder", "AVSynchronizer", mux, "AudioEncoder", "EncDump"},
         {"Encoder.Stream Out->VrSplitter.In", "VrSplitter.Video->AVSynchronizer.VInput",
          "AVSynchronizer.VOutput->" + mux + ".Video In", "VrSplitter.Audio->AudioDecoder.XForm In",
          "AudioDecoder.XForm Out->AVSynchronizer.AInput", "AVSynchronizer.AOutput->AudioEncoder.Audio In",
          "AudioEncoder.Out->" + mux + ".Audio In", mux + ".Out->EncDump.Input"}},
        {1,
         audio_chain_filters,
         {"Encoder.Video Out->AVSynchronizer.VInput", "Encoder.Audio Out->AudioDecoder.XForm In",
          "AudioDecoder.XForm Out->AVSynchronizer.AInput", "AVSynchronizer.AOutput->AudioEncoder.Audio In",
          "AVSynchronizer.VOutput->" + mux + ".Video In", "AudioEncoder.Out->" + mux + ".Audio In",
          mux + ".Out->EncDump.Input"}},
    };
    for (const TopologyCase& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        GenericEncoderGraph& g = MakeGraph(c.type);
        ASSERT_EQ(g.BuildGraph(), S_OK);
        EXPECT_EQ(FilterNames(), c.filters);
        EXPECT_EQ(Edges(), c.edges);
        EXPECT_EQ(encoder_->CountOf("GraphConnected"), 1);
        ASSERT_EQ(g.DestroyGraph(), S_OK);
        EXPECT_EQ(g.graph(), nullptr);
        EXPECT_EQ(encoder_->CountOf("ReleaseGraph"), 1);
        // All cases share one scripted encoder. Without this the second case would find two
        // GraphConnected calls where one is expected.
        encoder_->ClearCalls();
    }
}

TEST_F(EncoderGraphFakes, UnsupportedTypesAddTheSinkThenFailTheBuild) {
    for (uint32_t type : {5u, 6u, 9u}) {
        SCOPED_TRACE("type " + std::to_string(type));
        GenericEncoderGraph& g = MakeGraph(type);
        // Reset after the graph object is made, so that only what BuildGraph creates is counted.
        SharedStageLog().created = 0;
        EXPECT_EQ(g.BuildGraph(), static_cast<HRESULT>(kGraphBuildFailed));
        // The encoder's own filter and the sink, nothing else.
        EXPECT_EQ(SharedStageLog().created.load(), 2);
        EXPECT_EQ(g.graph(), nullptr);
    }
}

TEST_F(EncoderGraphFakes, FailuresOfTheBuildTearTheGraphDown) {
    {
        GenericEncoderGraph& g = MakeGraph(8);
        encoder_->load_result = E_FAIL;
        EXPECT_EQ(g.BuildGraph(), static_cast<HRESULT>(kGraphBuildFailed));
        EXPECT_EQ(g.graph(), nullptr);
        // The blocks after this one use the same encoder, so the failure must not stay set.
        encoder_->load_result = S_OK;
    }
    {
        // No LPCM encoder.
        KisoCom_UnregisterClass(&CLSID_LPCMFilter, CreateStageOf<CLSID_LPCMFilter>);
        // Type 8 starts out with the MPEG-1 encoder, yet the build fails without LPCM. The AC-3
        // encoder is different: its absence only makes a later switch fail.
        GenericEncoderGraph& g = MakeGraph(8);
        EXPECT_EQ(g.BuildGraph(), static_cast<HRESULT>(kGraphBuildFailed));
        // Put back for the blocks that follow and for TearDown, which unregisters the whole table.
        KisoCom_RegisterClass(&CLSID_LPCMFilter, CreateStageOf<CLSID_LPCMFilter>);
    }
    {
        // Neither allocator nor stream output.
        graph_ = std::make_unique<GenericEncoderGraph>(nullptr, nullptr, kScriptedEncoderClass, clock_);
        graph_->SetHostFilterFolder("/nonexistent");  // the fakes stand in for the hosts
        // Having nowhere to deliver is answered with S_FALSE, not with the build error. SUCCEEDED
        // is true for S_FALSE, so a caller has to compare with S_OK.
        EXPECT_EQ(graph_->BuildGraph(), S_FALSE);
    }
    {
        // A module path that does not load.
        graph_ = std::make_unique<GenericEncoderGraph>(allocator_.get(), &sink_, std::string("/nonexistent/Enc.so"),
                                                       clock_);
        graph_->SetHostFilterFolder("/nonexistent");  // the fakes stand in for the hosts
        EXPECT_EQ(graph_->BuildGraph(), static_cast<HRESULT>(kGraphBuildFailed));
    }
}

TEST_F(EncoderGraphFakes, WithoutAnAc3EncoderTheSwitchFailsAndTheGraphStays) {
    GenericEncoderGraph& g = MakeGraph(8);
    ASSERT_EQ(g.BuildGraph(), S_OK);
    const auto edges = Edges();
    IBaseFilter* before = g.CurrentAudioEncoder();
    // The first field is the coding: 0 is MPEG, 1 is AC-3 and 2 is LPCM. The second is the bit
    // rate.
    const VREncAudioParam ac3{1, 192000, 2, 0};
    EXPECT_EQ(g.SetEncodeParameters(nullptr, &ac3), E_FAIL);
    // A refused switch must leave nothing half done: the same filter object, the same connections
    // and the old coding in the record.
    EXPECT_EQ(g.CurrentAudioEncoder(), before);
    EXPECT_EQ(Edges(), edges);
    EXPECT_EQ(g.AudioRecord().coding, 0u);
    // LPCM is always there.
    const VREncAudioParam lpcm{2, 192000, 2, 0};
    EXPECT_EQ(g.SetEncodeParameters(nullptr, &lpcm), S_OK);
    EXPECT_EQ(CurrentEncoderClass(), CLSID_LPCMFilter);
    // The labels are made of names, so equal edges mean that the new encoder took over the old
    // one's name, pin names and neighbours. The class id above shows that the filter itself did
    // change.
    EXPECT_EQ(Edges(), edges);
}

TEST_F(EncoderGraphFakes, TheSwitchExchangesTheAudioEncoderInPlace) {
    WithAc3();
    GenericEncoderGraph& g = MakeGraph(8);
    ASSERT_EQ(g.BuildGraph(), S_OK);
    const auto edges = Edges();
    EXPECT_EQ(CurrentEncoderClass(), CLSID_Mpeg1AudioEncoderHost);

    const VREncAudioParam ac3{1, 448000, 2, 0};
    ASSERT_EQ(g.SetEncodeParameters(nullptr, &ac3), S_OK);
    EXPECT_EQ(CurrentEncoderClass(), CLSID_OutsideAc3Encoder);
    EXPECT_EQ(Edges(), edges);
    std::vector<uint8_t> r = LastSettings();
    ASSERT_EQ(r.size(), kAc3AudioSettingsSize);
    // Word 1 goes with the bit rate: 448000 gives 15 here, and 64000 gives 4 further down.
    EXPECT_EQ((std::vector<uint32_t>{Word(r, 0), Word(r, 1), Word(r, 2), Word(r, 3)}),
              (std::vector<uint32_t>{2, 15, 0, 2}));

    // The same coding again changes no filter but sets the rate again.
    IBaseFilter* current = g.CurrentAudioEncoder();
    // Counted before the call, so that exactly one further record proves the rate was written
    // again although the filter stayed.
    const size_t writes = SharedStageLog().settings.size();
    const VREncAudioParam ac3_low{1, 64000, 2, 0};
    ASSERT_EQ(g.SetEncodeParameters(nullptr, &ac3_low), S_OK);
    EXPECT_EQ(g.CurrentAudioEncoder(), current);
    EXPECT_EQ(SharedStageLog().settings.size(), writes + 1);
    EXPECT_EQ(Word(LastSettings(), 1), 4u);

    const VREncAudioParam mpeg{0, 224000, 2, 0};
    ASSERT_EQ(g.SetEncodeParameters(nullptr, &mpeg), S_OK);
    EXPECT_EQ(CurrentEncoderClass(), CLSID_Mpeg1AudioEncoderHost);
    EXPECT_EQ(Edges(), edges);
    r = LastSettings();
    ASSERT_EQ(r.size(), kMpeg1AudioSettingsSize);
    // For MPEG audio 224000 gives 11 in word 1. Word 0 is not compared.
    EXPECT_EQ((std::vector<uint32_t>{Word(r, 1), Word(r, 2), Word(r, 3)}), (std::vector<uint32_t>{11, 0, 1}));
}

TEST_F(EncoderGraphFakes, AudioBitRatesByCoding) {
    WithAc3();
    GenericEncoderGraph& g = MakeGraph(8);
    ASSERT_EQ(g.BuildGraph(), S_OK);
    struct RateCase {
        uint32_t coding, rate;
        HRESULT result;
    };
    // Which rates are accepted depends on the coding: 32000 is taken for MPEG and refused for
    // AC-3, 448000 the other way round. A refusal is S_FALSE, not an error code.
    const RateCase cases[] = {
        {0, 44100, S_FALSE}, {0, 32000, S_OK},  {0, 384000, S_OK}, {0, 448000, S_FALSE},
        {1, 32000, S_FALSE}, {1, 448000, S_OK}, {2, 192000, S_OK}, {2, 96000, S_FALSE},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.coding) + "/" + std::to_string(c.rate));
        const VREncAudioParam p{c.coding, 192000, 2, 0};
        // Switches to the coding of the case at 192000, a rate all three accept. The switch may
        // write settings of its own, so the count is taken after it.
        g.SetEncodeParameters(nullptr, &p);
        const size_t writes = SharedStageLog().settings.size();
        EXPECT_EQ(g.SetAudioBitRate(c.rate), c.result);
        // A refused rate writes nothing. LPCM accepts its rate but gets no settings record either:
        // {1, 448000} adds one record, {2, 192000} adds none.
        EXPECT_EQ(SharedStageLog().settings.size(), writes + (c.result == S_OK && c.coding != 2 ? 1 : 0));
    }
}

TEST_F(EncoderGraphFakes, RunAndStopReportTheirMarkers) {
    GenericEncoderGraph& g = MakeGraph(4);
    ASSERT_EQ(g.BuildGraph(), S_OK);
    using M = std::vector<std::pair<uint32_t, uint32_t>>;
    ASSERT_EQ(g.Run(), S_OK);
    EXPECT_TRUE(g.IsRunning());
    // Marker 5 belongs to a real start only; the second Run below repeats 3 and 4097 without it.
    EXPECT_EQ(SharedStageLog().Markers(), (M{{5, 0}, {3, 0}, {4097, 0}}));
    SharedStageLog().Clear();
    // Running already: nothing starts, the end markers still come.
    ASSERT_EQ(g.Run(), S_OK);
    EXPECT_EQ(SharedStageLog().Markers(), (M{{3, 0}, {4097, 0}}));
    SharedStageLog().Clear();
    EXPECT_EQ(g.Stop(), S_OK);
    EXPECT_FALSE(g.IsRunning());
    // The stop request is reported before marker 4, and the vector comparison checks that order
    // too.
    EXPECT_EQ(SharedStageLog().Markers(), (M{{1, kGraphStopRequested}, {4, 0}}));
    EXPECT_EQ(encoder_->CountOf("TerminateEncoder"), 1);
    // Nothing runs: Stop does nothing.
    SharedStageLog().Clear();
    EXPECT_EQ(g.Stop(), S_OK);
    EXPECT_TRUE(SharedStageLog().Markers().empty());
}

TEST_F(EncoderGraphFakes, SimpleOperations) {
    GenericEncoderGraph& g = MakeGraph(4);
    // Filled beforehand to show that a refused port number leaves the caller's buffer alone.
    char buffer[16] = "untouched";
    EXPECT_EQ(g.GetPortName(3, buffer, sizeof buffer), S_FALSE);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(g.GetPortName(1, buffer, sizeof buffer), S_OK);
    EXPECT_STREQ(buffer, "S-Video");

    const std::pair<uint32_t, uint32_t> sizes[] = {{720, 480}, {704, 480}, {352, 480},
                                                   {352, 240}, {544, 480}, {480, 480}};
    // The code is the index into sizes, so code 4 must give 544 by 480.
    for (uint32_t code = 0; code < 6; ++code) {
        EXPECT_EQ(g.SetResolution(code), S_OK);
        EXPECT_EQ(std::make_pair(g.PictureWidth(), g.PictureHeight()), sizes[code]);
    }
    EXPECT_EQ(g.SetResolution(6), S_FALSE);
    // The refused code 6 leaves the picture of code 5, 480 by 480, in place.
    EXPECT_EQ(g.PictureWidth(), 480u);

    // Without an encoder the rates are kept and the answer is E_FAIL.
    EXPECT_EQ(g.ApplyVideoBitRate(6000000), E_FAIL);
    // An average of 6000000 fits under the maximum of 8000000, which stays. The 9000000 below
    // exceeds it, so the maximum is raised to 9000000 as well.
    EXPECT_EQ(g.VideoRecord().maxBitRate, 8000000u);
    EXPECT_EQ(g.VideoRecord().avgBitRate, 6000000u);
    ASSERT_EQ(g.BuildGraph(), S_OK);
    EXPECT_EQ(g.ApplyVideoBitRate(9000000), S_OK);
    EXPECT_EQ(g.VideoRecord().maxBitRate, 9000000u);
    EXPECT_EQ(g.VideoRecord().avgBitRate, 9000000u);

    EncoderMonitorSettings settings{0, 150, 5, 0, 0};
    EXPECT_EQ(g.MonitorInterval(), 1000u);
    g.SetMonitorSettings(&settings);
    // Handing over the monitor settings does not change the interval.
    EXPECT_EQ(g.MonitorInterval(), 1000u);

    EXPECT_EQ(g.TryLock(), S_OK);
    // The lock refuses a second TryLock even from the thread that holds it.
    EXPECT_EQ(g.TryLock(), S_FALSE);
    EXPECT_EQ(g.Unlock(), S_OK);
    EXPECT_EQ(g.Lock(), S_OK);
    EXPECT_EQ(g.TryLock(), S_FALSE);
    g.Unlock();

    // No tuner-control module: kind 1 fails; unknown kinds fail.
    g.SetTunerFolder("/nonexistent");
    EXPECT_EQ(g.Control(1, nullptr), E_FAIL);
    EXPECT_EQ(g.Control(9, nullptr), E_FAIL);
    // Starts at 0, so the 7 read back through kind 5 can only come from the value stored through
    // kind 4.
    uint32_t channel = 0;
    EXPECT_EQ(g.Control(8, const_cast<char*>("Software\\Kiso\\Test")), S_OK);
    uint32_t seven = 7;
    EXPECT_EQ(g.Control(4, &seven), S_OK);
    EXPECT_EQ(g.Control(5, &channel), S_OK);
    EXPECT_EQ(channel, 7u);

    uint8_t status[16];
    g.GetStatus(status);
    // The array is not initialised, so GetStatus itself must have written this byte. It is 0 while
    // the graph is built but not running.
    EXPECT_EQ(status[2], 0);
    ComPtr<IVREncoder> gate;
    ASSERT_EQ(g.GetEncoderInterface(gate.put()), S_OK);
    EXPECT_NE(gate.get(), nullptr);
}

// The real monitor thread beside commands of other threads.
class EncoderGraphThreads : public EncoderGraphFakes {};

TEST_F(EncoderGraphThreads, StopRacingTheRecordingGateNeverHangs) {
    GenericEncoderGraph& g = MakeGraph(4);
    ASSERT_EQ(g.BuildGraph(), S_OK);
    // The rounds run on a thread of their own, so that the test thread stays free to notice a
    // hang.
    auto loop = std::async(std::launch::async, [&g] {
        for (int i = 0; i < 40; ++i) {
            if (g.Run() != S_OK) return false;
            // The state event wakes the monitor, which then wants the graph
            // lock while Stop waits for the monitor.
            std::thread recorder([&g] {
                g.StartRecording();
                g.StopRecording();
                // The second stop finds no recording to end and must be harmless too.
                g.StopRecording();
            });
            // Stop is called with the graph lock already held by this thread, the case in which
            // waiting for the monitor could block for good.
            g.Lock();
            g.Stop();
            g.Unlock();
            // Joined before any return and before the next Run, so no recorder reaches into a
            // later round and no joinable thread is destroyed, which would terminate the process.
            recorder.join();
            if (g.IsRunning()) return false;
        }
        return true;
    });
    if (loop.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "Stop and the recording gate hang";
        // Returning would not help: the destructor of a future from std::async waits for its task,
        // which hangs. _Exit ends the process without running destructors, after the failure has
        // been recorded.
        std::_Exit(1);
    }
    EXPECT_TRUE(loop.get());
}

TEST_F(EncoderGraphThreads, TheMonitorThreadReportsAChannelChange) {
    GenericEncoderGraph& g = MakeGraph(4);
    ASSERT_EQ(g.BuildGraph(), S_OK);
    ASSERT_EQ(g.Run(), S_OK);
    // Drops the markers of Run, so that what is found below came after the channel change.
    SharedStageLog().Clear();
    // A channel change through the proxy sets the channel event.
    ComPtr<IVREncoder> gate;
    ASSERT_EQ(g.GetEncoderInterface(gate.put()), S_OK);
    gate->SelChannel(4, nullptr);
    // Only an upper bound for slow machines; the loop ends as soon as the marker appears.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const std::pair<uint32_t, uint32_t> changed{1, kGraphChannelChanged};
    // Searches for the pair instead of comparing the whole list, because the monitor may report
    // other markers beside it.
    auto seen = [&] {
        const auto m = SharedStageLog().Markers();
        return std::find(m.begin(), m.end(), changed) != m.end();
    };
    while (!seen() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(seen());
    EXPECT_EQ(g.Stop(), S_OK);
}

// The host filters of the encoding modules, loaded as the graph loads them:
// the library registers the class, the filter's pins are those the module
// makes, and the output pin's property set reaches the module.
TEST(EncoderHostFilters, PinsAndOutputPropertiesComeFromTheModule) {
    struct Case {
        const char* host;
        Guid clsid;
        Guid output_set;
        // In pin order. The output pin comes after them, so its index equals the number of inputs:
        // 1 for the first host, 2 for the multiplexer.
        std::vector<std::string> inputs;
    };
    const Case cases[] = {
        {"SoundHostA.so", CLSID_Mpeg1AudioEncoderHost, MakeGuid("394FD0A2-D966-11D3-9DCB-00105A5DCB12"), {"Audio In"}},
        {"SoundHostB.so", CLSID_SystemMultiplexerHost, MakeGuid("394FD0A5-D966-11D3-9DCB-00105A5DCB12"),
         {"Video In", "Audio In"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // Declared ahead of the filter and pin pointers, so it is destroyed after them and the
        // code of their objects stays loaded as long as they live.
        dynlib::Library host;
        ASSERT_EQ(host.OpenIn(dynlib::ProgramDir(), c.host), dynlib::Result::Ok) << host.error();
        HRESULT hr = S_OK;
        auto filter = com::CreateInstance<IBaseFilter>(c.clsid, &hr);
        ASSERT_TRUE(filter) << std::hex << hr;
        // The module's state is process-wide: one filter at a time.
        EXPECT_FALSE(com::CreateInstance<IBaseFilter>(c.clsid, &hr));
        ASSERT_EQ(filter->PinCount(), static_cast<int>(c.inputs.size()) + 1);
        for (size_t i = 0; i < c.inputs.size(); ++i) {
            com::ComPtr<IPin> pin;
            ASSERT_EQ(filter->FindPin(c.inputs[i], pin.put()), S_OK) << c.inputs[i];
            PinDirection dir{};
            pin->QueryDirection(&dir);
            EXPECT_EQ(dir, PinDirection::Input);
        }
        com::ComPtr<IPin> output;
        ASSERT_EQ(filter->GetPin(static_cast<int>(c.inputs.size()), output.put()), S_OK);
        auto props = output.As<IKsPropertySet>();
        ASSERT_TRUE(props);
        uint8_t record[256] = {};
        uint32_t returned = 0;
        EXPECT_EQ(props->Get(c.output_set, 2, nullptr, 0, record, sizeof record, &returned), S_OK);
        EXPECT_EQ(returned, 256u);
        EXPECT_EQ(props->Get(c.output_set, 1, nullptr, 0, record, sizeof record, &returned), S_OK);
        EXPECT_EQ(std::count(record, record + 256, 0), 256);  // status: nothing went wrong
        // The output set is the output pin's alone.
        com::ComPtr<IPin> input;
        filter->GetPin(0, input.put());
        // The input pin does offer the property interface but must refuse the set of the output
        // pin.
        EXPECT_NE(input.As<IKsPropertySet>()->Get(c.output_set, 2, nullptr, 0, record, sizeof record, &returned), S_OK);
        // Pins hold their filter: once all are let go, a new one can be made.
        props.reset(), output.reset(), input.reset(), filter.reset();
        EXPECT_TRUE(com::CreateInstance<IBaseFilter>(c.clsid, &hr));
    }
}

// The two hosts behind the splitter and the audio decoder, fed one second
// of a program stream and then its ends, all from the test's one thread:
// the multiplexer's refusals wait and are offered again once the other
// stream went on, each end is taken once and after the samples that wait,
// the encoder's tail and the multiplexer's last packs go out before the one
// end downstream, and the result holds every picture of the input.
TEST(EncoderHostStreaming, AProgramStreamThroughBothHostsToItsEnd) {
    using namespace kiso::vr::testing;
    // Ends with an open quote; each use appends the path and the closing quote. The output is the
    // number of decoded video frames as text, and the input's and the result's are compared as
    // strings.
    const std::string frames = "ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames "
                               "-of csv=p=0 '";
    const std::string input_frames = CommandOutput(frames + FixturePath("mp2.mpg") + "'");
    if (input_frames.empty()) GTEST_SKIP() << "ffprobe is not installed";
    dynlib::Library hosts[2];
    ASSERT_EQ(hosts[0].OpenIn(dynlib::ProgramDir(), "SoundHostA.so"), dynlib::Result::Ok) << hosts[0].error();
    ASSERT_EQ(hosts[1].OpenIn(dynlib::ProgramDir(), "SoundHostB.so"), dynlib::Result::Ok) << hosts[1].error();

    ComPtr<IGraphBuilder> builder = CreateInstance<IGraphBuilder>(CLSID_FilterGraph);
    ComPtr<VRSplitter> splitter = MakeObject<VRSplitter>();
    ComPtr<IBaseFilter> decoder = CreateInstance<IBaseFilter>(CLSID_MPEGAudioDecoder);
    ComPtr<IBaseFilter> encoder = CreateInstance<IBaseFilter>(CLSID_Mpeg1AudioEncoderHost);
    ComPtr<IBaseFilter> mux = CreateInstance<IBaseFilter>(CLSID_SystemMultiplexerHost);
    ComPtr<RecordingSink> sink = MakeObject<RecordingSink>();
    ASSERT_TRUE(decoder && encoder && mux);
    splitter->SetAudioType(0);  // MPEG audio
    for (auto [f, name] : {std::pair<IBaseFilter*, const char*>{splitter.get(), "VrSplitter"},
                           {decoder.get(), "AudioDecoder"},
                           {encoder.get(), "AudioEncoder"},
                           {mux.get(), "MPEG2 System Multiplexer"},
                           {sink.get(), "sink"}})
        ASSERT_EQ(builder->AddFilter(f, name), S_OK);
    // With no clock in the graph nothing is held back until its presentation time, so the second
    // of stream runs through as fast as it can be processed.
    ASSERT_EQ(builder.As<IMediaFilter>()->SetSyncSource(nullptr), S_OK);
    auto pin = [](IBaseFilter* f, const char* name) {
        ComPtr<IPin> p;
        f->FindPin(name, p.put());
        return p;
    };
    auto free_pin = [](IBaseFilter* f, PinDirection dir) { return FindFreePin(f, dir, GUID_NULL, GUID_NULL); };
    // Video goes straight to the multiplexer, audio passes the decoder and the encoder first. All
    // pins are looked up before the first connection is made, so each free-pin search sees
    // unconnected filters.
    const std::pair<ComPtr<IPin>, ComPtr<IPin>> links[] = {
        {pin(splitter.get(), "Video"), pin(mux.get(), "Video In")},
        {pin(splitter.get(), "Audio"), free_pin(decoder.get(), PinDirection::Input)},
        {free_pin(decoder.get(), PinDirection::Output), pin(encoder.get(), "Audio In")},
        {free_pin(encoder.get(), PinDirection::Output), pin(mux.get(), "Audio In")},
        {free_pin(mux.get(), PinDirection::Output), ComPtr<IPin>(sink->in())},
    };
    // The order of the list matters: the decoder and the encoder get their input connected before
    // their output, as the output format of such filters usually follows from the input.
    for (const auto& [out, in] : links) ASSERT_EQ(builder->ConnectDirect(out.get(), in.get(), nullptr), S_OK);

    ComPtr<MemAllocator> feed = MakeAllocator(2, 32768);
    ComPtr<IMemInputPin> input = pin(splitter.get(), "Input").As<IMemInputPin>();
    ComPtr<IMediaControl> control = builder.As<IMediaControl>();
    // Must come before the first Receive, since stopped pins do not take samples.
    ASSERT_EQ(control->Run(), S_OK);
    const std::vector<uint8_t> stream = ReadFile(FixturePath("mp2.mpg"));
    for (size_t at = 0; at < stream.size(); at += 32768) {
        // Released at the end of each round, which lets its buffer return to the small allocator.
        // Holding on to the samples would make GetBuffer wait.
        ComPtr<IMediaSample> s;
        ASSERT_EQ(feed->GetBuffer(s.put(), nullptr, nullptr, 0), S_OK);
        uint8_t* p = nullptr;
        s->GetPointer(&p);
        // The last piece may be shorter: 70000 bytes would go out as 32768, 32768 and 4464.
        const size_t n = std::min<size_t>(32768, stream.size() - at);
        std::memcpy(p, stream.data() + at, n);
        // Without the actual length a short last piece would carry old bytes behind its data.
        s->SetActualDataLength(static_cast<int32_t>(n));
        ASSERT_EQ(input->Receive(s.get()), S_OK);
    }
    // The splitter ends its video output; its audio output passes no end,
    // so the decoder's input is ended as its upstream would.
    pin(splitter.get(), "Input")->EndOfStream();
    // The multiplexer has seen the end of its video only and must wait for that of the audio
    // before it passes one on.
    EXPECT_EQ(sink->Ends(), 0);
    // Holds the splitter's audio output pin. The decoder's own input is the peer fetched from it
    // below.
    ComPtr<IPin> decoder_in;
    splitter->FindPin("Audio", decoder_in.put());
    ComPtr<IPin> peer;
    ASSERT_EQ(decoder_in->ConnectedTo(peer.put()), S_OK);
    peer->EndOfStream();
    peer->EndOfStream();  // taken once
    EXPECT_TRUE(WaitFor([&] { return sink->Ends() > 0; }, 10000));
    EXPECT_EQ(control->Stop(), S_OK);
    // Counted again after Stop, so that a second end arriving late would show.
    EXPECT_EQ(sink->Ends(), 1);
    // A connection is held by both pins, so each side is let go, and only after the graph has
    // stopped.
    for (const auto& [out, in] : links) out->Disconnect(), in->Disconnect();

    const std::vector<uint8_t> result = sink->Bytes();
    // Whole packs, then the program end code.
    ASSERT_GT(result.size(), kPackSize);
    EXPECT_EQ(result.size() % kPackSize, 4u);
    const uint8_t end_code[] = {0, 0, 1, 0xB9};
    EXPECT_TRUE(std::equal(std::begin(end_code), std::end(end_code), result.end() - 4));
    TempDir dir;
    WriteFile(dir / "out.mpg", result);
    EXPECT_EQ(CommandOutput(frames + (dir / "out.mpg") + "'"), input_frames);
    const std::string streams =
        CommandOutput("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + (dir / "out.mpg") + "'");
    EXPECT_NE(streams.find("mpeg2video"), std::string::npos) << streams;
    // The name mpeg2video does not contain mp2, so the video stream alone cannot satisfy this
    // search.
    EXPECT_NE(streams.find("mp2"), std::string::npos) << streams;
}

}  // namespace kiso::vr::encoder_graph_test
