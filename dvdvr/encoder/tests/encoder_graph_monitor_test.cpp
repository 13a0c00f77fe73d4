// The encoder graph's monitor, its rounds driven one by one over a scripted
// encoder on a clock the test moves.
#include <gtest/gtest.h>

#include "dvdvr/encoder/tests/encoder_graph_fakes.h"
#include "platform/testing/temp_home.h"

namespace kiso::vr::encoder_graph_test {
namespace {

// Drives the monitor of GenericEncoderGraph round by round on the test's own thread. The fixture
// registers the scripted encoder and the sink stage, and Rounds advances the fake clock by one
// interval before each MonitorRound. StartMonitored has to come before Rounds, because it builds
// and runs the graph and obtains the state the rounds work on. What the monitor did is then read
// from the markers in the shared stage log and from the encoder's list of calls. The last test
// needs none of this and checks the named restart event alone.
ScriptedEncoder* g_monitor_encoder = nullptr;

int32_t CreateMonitorEncoder(const Guid* iid, void** out) {
    // The pointer is set between SetUp and TearDown; outside that span creation fails. Each
    // creation returns the same object, so the encoder a test scripts is the one the graph uses.
    if (!g_monitor_encoder) return E_FAIL;
    return g_monitor_encoder->QueryInterface(*iid, out);
}

class MonitorSinkDouble final : public IEncStreamSink {
public:
    // The sink is handed a reference with the sample and has to release it.
    void DeliverSample(IMediaSample* s) override { s->Release(); }
    void EmergencyStop() override {}
};

using MarkerList = std::vector<std::pair<uint32_t, uint32_t>>;

}  // namespace

class EncoderGraphMonitor : public ::testing::Test {
protected:
    void SetUp() override {
        KisoCom_RegisterClass(&CLSID_EncDump, CreateStageOf<CLSID_EncDump>);
        KisoCom_RegisterClass(&kScriptedEncoderClass, CreateMonitorEncoder);
        encoder_ = MakeObject<ScriptedEncoder>();
        // Type 4 makes LoadEncoder offer one stream pin.
        encoder_->output_type = 4;
        g_monitor_encoder = encoder_.get();
        SharedStageLog().Clear();
        // Packs arrive from the start, so a test that wants a stall has to call NoPacks.
        SharedStageLog().packs_always = true;
        allocator_ = MemAllocator::Create();
        graph_ = std::make_unique<GenericEncoderGraph>(allocator_.get(), &sink_, kScriptedEncoderClass, clock_);
        graph_->SetHostFilterFolder("/nonexistent");  // the fakes stand in for the hosts
        graph_->SetMonitorAutomatic(false);
    }
    void TearDown() override {
        // The graph goes first, while the encoder, the sink and the registered classes it may
        // still use are there.
        graph_.reset();
        g_monitor_encoder = nullptr;
        KisoCom_UnregisterClass(&CLSID_EncDump, CreateStageOf<CLSID_EncDump>);
        KisoCom_UnregisterClass(&kScriptedEncoderClass, CreateMonitorEncoder);
    }

    // Builds, runs and starts the monitor on this thread; the markers of
    // the start are dropped.
    void StartMonitored(uint32_t options, uint32_t tolerance = 5) {
        const EncoderMonitorSettings settings{options, 1000, tolerance, 0, 0};
        graph_->SetMonitorSettings(&settings);
        ASSERT_EQ(graph_->BuildGraph(), S_OK);
        ASSERT_EQ(graph_->Run(), S_OK);
        state_ = graph_->BeginMonitor();
        SharedStageLog().Clear();
        // The calls made during the start go as well, so CountOf afterwards counts only what the
        // rounds caused.
        encoder_->ClearCalls();
    }
    // The default of -1 stands for a round in which no event was signalled. The tests also pass 1
    // for a restart request and 3 for a changed channel.
    void Rounds(int n, int signaled = -1) {
        for (int i = 0; i < n; ++i) {
            // Time moves before the round, so each round finds one full interval gone by.
            clock_.Advance(std::chrono::milliseconds(state_.interval));
            ASSERT_TRUE(graph_->MonitorRound(state_, signaled));
        }
    }
    void NoPacks() {
        // Both have to be cleared, since either one alone could still make PollReceived answer
        // S_OK.
        SharedStageLog().packs_always = false;
        SharedStageLog().polls_with_packs = 0;
    }

    kiso::testing::TempHome home_;
    clock::FakeClock clock_;
    MonitorSinkDouble sink_;
    ComPtr<MemAllocator> allocator_;
    ComPtr<ScriptedEncoder> encoder_;
    std::unique_ptr<GenericEncoderGraph> graph_;
    GenericEncoderGraph::MonitorState state_;
};

TEST_F(EncoderGraphMonitor, AHealthyEncoderIsLeftAlone) {
    StartMonitored(0);
    EXPECT_EQ(state_.stallLimit, 4u);
    Rounds(20);
    EXPECT_TRUE(SharedStageLog().Markers().empty());
    EXPECT_EQ(encoder_->CountOf("StopEncoder"), 0);
    // One status query per round shows that the rounds really ran and did not merely stay silent.
    EXPECT_EQ(encoder_->CountOf("GetEncStatus"), 20);
}

TEST_F(EncoderGraphMonitor, AStallRestartsWithGrowingEscalation) {
    StartMonitored(0);
    NoPacks();
    Rounds(4);
    EXPECT_TRUE(SharedStageLog().Markers().empty());
    // The fifth round without packs passes the limit: report, re-initialise.
    Rounds(1);
    EXPECT_EQ(SharedStageLog().Markers(), (MarkerList{{1, kGraphEncoderStalled}, {5, 0}}));
    EXPECT_EQ(encoder_->CountOf("InitializeEncoder"), 1);
    EXPECT_EQ(encoder_->CountOf("LoadEncoder"), 0);
    // The retry count carries over into the next stall, and it falls back to 0 below once packs
    // arrive.
    EXPECT_EQ(state_.retryCount, 4u);
    EXPECT_TRUE(graph_->StartUnconfirmed());
    // The next stall, after a start that saw no packs: no report, the
    // encoder's filters are loaded again.
    SharedStageLog().Clear();
    // The stall count began again with the restart, so it takes five more rounds to pass the limit
    // of 4.
    Rounds(5);
    EXPECT_EQ(encoder_->CountOf("LoadEncoder"), 1);
    EXPECT_EQ(SharedStageLog().Markers(), (MarkerList{{5, 0}}));
    // Packs again: the start is confirmed at the next restart, the retries
    // fall back.
    SharedStageLog().packs_always = true;
    Rounds(1);
    EXPECT_EQ(state_.retryCount, 0u);
}

struct FailureCase {
    const char* name;
    uint32_t options;
    uint32_t error;
    MarkerList markers;
    bool running_after;
};

TEST_F(EncoderGraphMonitor, AFailedEncoderIsReportedAndStoppedOnRequest) {
    const FailureCase cases[] = {
        {"report", 0, 0x87780011u, {{1, 0x87780011u}, {5, 0}}, true},
        {"no code", 0, 0, {{1, kGraphEncoderStalled}, {5, 0}}, true},
        {"stop",
         kMonitorStopOnFailure,
         0x87780011u,
         {{1, 0x87780011u}, {1, kGraphStopRequested}, {4, 0}, {6, 0x87780011u}},
         false},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh graph, encoder and log. The framework's own SetUp before the loop
        // and TearDown after it keep the pairs balanced.
        TearDown();
        SetUp();
        StartMonitored(c.options);
        // The graph is running while the encoder claims to be merely initialised, which the
        // monitor treats as a failure in the very first round.
        encoder_->forced_state = kEncStateInitialised;
        // A nonzero error appears unchanged in marker 1, and in marker 6 when the graph is
        // stopped. With 0, marker 1 carries kGraphEncoderStalled instead.
        encoder_->status_error = c.error;
        Rounds(1);
        encoder_->forced_state = 0;
        EXPECT_EQ(SharedStageLog().Markers(), c.markers);
        EXPECT_EQ(graph_->IsRunning(), c.running_after);
    }
}

struct SignalCase {
    const char* name;
    uint32_t options;
    // Compared with the beginning of the recorded markers; any that follow are ignored.
    MarkerList last_markers;
    bool running_after;
};

TEST_F(EncoderGraphMonitor, LastingSignalLossIsReportedByTheOptions) {
    const SignalCase cases[] = {
        {"none", 0, {{1, kGraphNoSignal}}, true},
        {"marker 4098", kMonitorReportSignalLoss, {{1, kGraphNoSignal}, {4098, kGraphNoSignal}}, true},
        {"stop",
         kMonitorStopOnSignalLoss,
         {{1, kGraphNoSignal}, {1, kGraphStopRequested}, {4, 0}, {6, kGraphNoSignal}},
         false},
        {"stop and marker 4098",
         kMonitorStopOnSignalLoss | kMonitorReportSignalLoss | kMonitorStopOnFailure,
         {{1, kGraphNoSignal}, {4098, kGraphNoSignal}, {1, kGraphStopRequested}, {4, 0}, {6, kGraphNoSignal}},
         false},
    };
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        StartMonitored(c.options, 5);
        encoder_->no_signal = true;
        // Up to the tolerance the loss is only counted.
        Rounds(6);
        EXPECT_TRUE(SharedStageLog().Markers().empty());
        Rounds(1);
        MarkerList markers = SharedStageLog().Markers();
        // Cuts the list to the expected length. Taking the smaller size keeps a short list short,
        // so a missing marker fails the comparison and is not padded with {0, 0}.
        markers.resize(std::min(markers.size(), c.last_markers.size()));
        EXPECT_EQ(markers, c.last_markers);
        EXPECT_EQ(graph_->IsRunning(), c.running_after);
    }
}

TEST_F(EncoderGraphMonitor, NoSignalWhileStoppedIsReportedEveryRound) {
    StartMonitored(0, 5);
    encoder_->no_signal = true;
    encoder_->forced_state = kEncStateInitialised;
    Rounds(2);
    const MarkerList markers = SharedStageLog().Markers();
    // Guards the call to front below, which needs at least one marker.
    ASSERT_FALSE(markers.empty());
    EXPECT_EQ(markers.front(), (std::pair<uint32_t, uint32_t>{1, kGraphNoSignal}));
    EXPECT_EQ(std::count(markers.begin(), markers.end(), std::pair<uint32_t, uint32_t>{1, kGraphNoSignal}), 2);
    // The restart found no signal within its two seconds: nothing started.
    EXPECT_EQ(encoder_->CountOf("StartEncoder"), 0);
}

TEST_F(EncoderGraphMonitor, ThePeriodicRestartWaitsOutARecording) {
    StartMonitored(0);
    ASSERT_EQ(graph_->StartRecording(), S_OK);
    // Moves the clock a whole period ahead in one step, so the restart is due while the recording
    // still runs.
    clock_.Advance(std::chrono::seconds(GenericEncoderGraph::kPeriodicRestartSeconds));
    Rounds(3);
    EXPECT_EQ(encoder_->CountOf("StartEncoder"), 0);
    ASSERT_EQ(graph_->StopRecording(), S_OK);
    // The first round after the recording carries out the overdue restart, as one stop and one
    // start.
    Rounds(1, 2);
    EXPECT_EQ(encoder_->CountOf("StopEncoder"), 1);
    EXPECT_EQ(encoder_->CountOf("StartEncoder"), 1);
    // Six hours on from the restart, not before.
    Rounds(10);
    // Had the period still been counted from the first start, the restart would be due again at
    // once and a second start would show here.
    EXPECT_EQ(encoder_->CountOf("StartEncoder"), 1);
}

TEST_F(EncoderGraphMonitor, EventsAndABusyCommandLock) {
    StartMonitored(0);
    Rounds(1, 3);
    EXPECT_EQ(SharedStageLog().Markers(), (MarkerList{{1, kGraphChannelChanged}}));
    // A restart request.
    Rounds(1, 1);
    EXPECT_EQ(encoder_->CountOf("StartEncoder"), 1);
    // The command lock is busy: the round does nothing.
    encoder_->ClearCalls();
    // Held across the three rounds, which still return true: a busy lock skips the work but does
    // not end the monitor.
    ASSERT_EQ(graph_->Lock(), S_OK);
    Rounds(3);
    EXPECT_EQ(encoder_->CountOf("GetEncStatus"), 0);
    graph_->Unlock();
    // The stop event ends the monitor.
    EXPECT_FALSE(graph_->MonitorRound(state_, 0));
}

TEST_F(EncoderGraphMonitor, AnUnconfirmedStartHoldsTheRecordingGate) {
    // Comes before Run, so the start itself sees no packs and stays unconfirmed.
    NoPacks();
    const EncoderMonitorSettings settings{0, 250, 5, 0, 0};
    graph_->SetMonitorSettings(&settings);
    // The 250 asked for is raised to 1000.
    EXPECT_EQ(graph_->MonitorInterval(), 1000u);
    ASSERT_EQ(graph_->BuildGraph(), S_OK);
    ASSERT_EQ(graph_->Run(), S_OK);
    EXPECT_TRUE(graph_->StartUnconfirmed());
    const uint32_t before = clock_.TickMs();
    EXPECT_EQ(graph_->StartRecording(), static_cast<HRESULT>(kGraphEncoderStalled));
    // StartRecording waits 1200 steps of 100 ms, that is 120000 ms or two minutes, before it gives
    // up. The wait passes on the fake clock, and the unsigned difference stays right even if the
    // tick count wraps.
    EXPECT_EQ(clock_.TickMs() - before, 1200u * 100u);
    EXPECT_FALSE(graph_->Recording());
}

TEST(EncoderRestartEvent, AnotherOpenerSetsIt) {
    kiso::testing::TempHome home;
    ipc::NamedEvent taker;
    ASSERT_TRUE(taker.Open(kEncoderRestartEventName));
    EXPECT_FALSE(taker.TryTake());
    ASSERT_TRUE(GenericEncoderGraph::SignalRestart());
    EXPECT_TRUE(taker.TryTake());
    // Taking the event resets it, so one signal is seen once.
    EXPECT_FALSE(taker.TryTake());
}

}  // namespace kiso::vr::encoder_graph_test
