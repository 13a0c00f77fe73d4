// The encoder graph's monitor: one thread a run that watches whether packs
// keep arriving and whether the encoder keeps encoding with a signal, stops
// and restarts it with growing escalation, reports what it saw as markers,
// and restarts it every six hours while nothing is being recorded.
#include <array>

#include "dvdvr/encoder/generic_encoder_graph.h"

namespace kiso::vr {

using com::S_OK;

namespace {

constexpr HRESULT MonitorResult(uint32_t code) { return static_cast<HRESULT>(code); }

}  // namespace

// Must run on the monitor thread itself, because it stores the calling thread's id.
GenericEncoderGraph::MonitorState GenericEncoderGraph::BeginMonitor() {
    monitor_id_.store(std::this_thread::get_id());
    MonitorState state;
    state.nextPeriodicRestart = clock_.Now() + std::chrono::seconds(kPeriodicRestartSeconds);
    state.interval = monitor_interval_.load();
    if (state.interval == 0) state.interval = 1000;
    // The whole rounds in three seconds, plus one. An interval of 1000 ms gives 4, so the fifth
    // round in a row without packs counts as a stall. The 0 replaced above would divide by zero
    // here.
    state.stallLimit = 3000 / state.interval + 1;
    return state;
}

void GenericEncoderGraph::MonitorMain() {
    MonitorState state = BeginMonitor();
    const std::array<sync::Event*, 3> events{&stop_event_, &state_event_, &channel_event_};
    for (;;) {
        int signaled = sync::WaitAny(events, state.interval);
        // Stop, restart (named, taken when nothing else woke the thread),
        // state, channel.
        if (signaled == 1 || signaled == 2) {
            // Moves state and channel up by one, which frees number 1 for the restart event that
            // is not in the array.
            ++signaled;
        } else if (signaled < 0) {
            signaled = restart_event_.TryTake() ? 1 : -1;
        }
        if (!MonitorRound(state, signaled)) break;
    }
}

// Answers the event, then checks the graph under the graph lock. Only the stop event returns
// false. An early return below has to unlock by itself, and it sends marker 6 only after
// unlocking.
bool GenericEncoderGraph::MonitorRound(MonitorState& state, int signaled) {
    switch (signaled) {
        case 0: return false;
        case 1: state.restartRequest = 1; break;
        case 2: {
            uint32_t recording = recording_.load() ? 1 : 0;
            Control(3, &recording);
            break;
        }
        case 3: Marker(1, kGraphChannelChanged); break;
        default: break;
    }
    // A round that cannot get the lock is skipped with its counts unchanged; a restart request
    // stays in the state for a later round.
    if (!running_.load() || TryLock() != S_OK) return true;

    const uint32_t options = monitor_options_.load();
    const uint32_t tolerance = no_signal_tolerance_.load();
    bool restart_needed = false;

    com::ComPtr<IEncDumpControl> control;
    {
        // AttachOutput replaces this pointer under the same mutex. The copy keeps the object alive
        // while it is polled outside the lock.
        std::lock_guard lk(marker_mu_);
        control = sink_control_;
    }
    if (control && control->PollReceived() == S_OK) {
        state.retryCount = 0;
        state.stallRounds = 0;
    } else {
        ++state.stallRounds;
    }

    VREncStatus status{};
    const HRESULT status_result = gate_->GetEncStatus(&status);
    const bool stalled = state.stallRounds > state.stallLimit;
    if (status_result < 0 || status.state != kEncStateEncoding || stalled) {
        StopEncoderAndGraph();
        restart_needed = true;
        state.signalLossCount = 0;
        state.goodRounds = 0;
        // Clearing the flags makes a stall count as an encoder failure, even if the encoder also
        // reports a missing signal.
        if (stalled) status.flags = 0;
        if (status.flags & kEncStatusNoSignal) {
            Marker(1, kGraphNoSignal);
            state.signalLossCount = tolerance;
        } else {
            if (stalled && state.retryCount < 3) state.retryCount = 3;
            const uint32_t error = status.error != 0 ? status.error : kGraphEncoderStalled;
            if (!start_unconfirmed_.load()) {
                Marker(1, error);
                if (options & kMonitorStopOnFailure) {
                    StopAll();
                    Stop();
                    Unlock();
                    Marker(6, error);
                    return true;
                }
            }
        }
    }

    // With a tolerance of 3, four rounds without a signal raise the count to 4 and the fifth acts
    // on it. A tolerance of 0 turns this counting off.
    if ((status.flags & kEncStatusNoSignal) && tolerance != 0) {
        if (state.signalLossCount > tolerance) {
            Marker(1, kGraphNoSignal);
            if (options & kMonitorReportSignalLoss) Marker(4098, kGraphNoSignal);
            if (options & kMonitorStopOnSignalLoss) {
                Stop();
                Unlock();
                Marker(6, kGraphNoSignal);
                return true;
            }
            state.restartRequest = 1;
        } else {
            ++state.signalLossCount;
        }
    } else if (!(status.flags & kEncStatusNoSignal)) {
        ++state.goodRounds;
        // From the eleventh good round since the last restart, each further one takes back one
        // lost round.
        if (state.goodRounds > 10 && state.signalLossCount > 0) --state.signalLossCount;
    }

    if (clock_.Now() > state.nextPeriodicRestart) state.restartRequest = 1;
    // A request made during a recording stays set and is carried out in the first round that finds
    // the recording over.
    if (state.restartRequest) {
        GraphLock lk(*this);
        if (lk.owns() && !recording_.load() && running_.load()) {
            state.restartRequest = 0;
            StopEncoderAndGraph();
            restart_needed = true;
        }
    }

    // Escalates by retryCount: 0 and 1 only start the graph again, 2 and 3 also prepare the
    // encoder anew, 4 and up reload it. A stall enters at 3 at the lowest, so a second one without
    // packs in between reloads. Arriving packs set the count back to 0.
    if (restart_needed) {
        state.restartRequest = 0;
        state.stallRounds = 0;
        state.signalLossCount = 0;
        state.goodRounds = 0;
        if (start_unconfirmed_.load()) {
            RebuildEncoderFilters();
        } else if (state.retryCount < 2) {
            const HRESULT started = StartGraph();
            VREncStatus after{};
            const HRESULT checked = gate_->GetEncStatus(&after);
            if (started == S_OK && checked >= 0) {
                state.restartRequest = 0;
                state.nextPeriodicRestart = clock_.Now() + std::chrono::seconds(kPeriodicRestartSeconds);
            } else if (started == MonitorResult(kGraphNoSignal) || (after.flags & kEncStatusNoSignal)) {
                if (options & kMonitorReportSignalLoss) Marker(4098, kGraphNoSignal);
                // A missing signal is no encoder fault, so it does not climb towards a reload.
                state.retryCount = 0;
            }
        } else if (state.retryCount < 4) {
            StopAll();
            SleepFor(100);
            if (PrepareEncoder() == S_OK) StartGraph();
        } else {
            RebuildEncoderFilters();
        }
        ++state.retryCount;
    }
    Unlock();
    return true;
}

// Reloads the encoder's own filters and joins them to the rest of the graph, which stays
// connected. The first error ends it and is returned, but MonitorRound goes by the status it reads
// in its next round instead.
HRESULT GenericEncoderGraph::RebuildEncoderFilters() {
    StopAll();
    for (com::ComPtr<media::IPin>* pin : {&first_pin_, &second_pin_}) {
        if (*pin) {
            com::ComPtr<media::IPin> peer;
            (*pin)->ConnectedTo(peer.put());
            // Disconnect frees one end only, so both pins of a connection are told.
            if (peer) peer->Disconnect();
            (*pin)->Disconnect();
        }
        pin->reset();
    }
    {
        GateHold gate(*gate_);
        gate_->ReleaseGraph(graph_.get());
        SleepFor(100);
        const HRESULT hr = gate_->LoadEncoder(graph_.get(), first_pin_.put(), second_pin_.put(), &output_type_);
        if (hr != S_OK) return hr;
    }
    HRESULT hr = ConnectEncoderPins();
    if (hr < 0) return hr;
    gate_->GraphConnected(graph_.get());
    hr = PrepareEncoder();
    return hr == S_OK ? StartGraph() : hr;
}

}  // namespace kiso::vr
