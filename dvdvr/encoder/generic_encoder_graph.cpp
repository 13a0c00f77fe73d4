/*
 * Drives a capture graph through its life: building, starting, confirming that data flows,
 * stopping and tearing down. Settings are kept in members and handed to the encoder through the
 * gate proxy, at once if it has a target and again at each start. Run pushes them, starts filters
 * and encoder, then polls the dump sink for received data. What that poll finds decides how long
 * StartRecording waits. One recursive graph lock covers most operations, and stopping must clear
 * the running flag before it joins the monitor thread, or the two would wait for each other.
 */
#include "dvdvr/encoder/generic_encoder_graph.h"

#include <algorithm>
#include <cstring>

#include "dvdvr/plugcommon/reg_key_path.h"
#include "platform/com/factory.h"

namespace kiso::vr {

using com::E_FAIL;
using com::S_FALSE;
using com::S_OK;
using namespace std::chrono_literals;

namespace {

// Codes with the top bit set turn negative, so 0x8778001F counts as a failure wherever a result is
// tested with `hr < 0`.
constexpr HRESULT AsResult(uint32_t code) { return static_cast<HRESULT>(code); }

// The picture size of each resolution code.
struct ResolutionSize {
    uint32_t width, height;
};
// Indexed by the code given to SetResolution: code 3 is 352x240, and code 1 matches the default
// members, 704x480.
constexpr ResolutionSize kEncoderResolutions[] = {{720, 480}, {704, 480}, {352, 480},
                                                  {352, 240}, {544, 480}, {480, 480}};

// Indexed by input number, so the order must agree with SelectInput and with the value 2 that
// OpenTunerControl selects for the tuner.
constexpr const char* kEncoderPortNames[] = {"Composite", "S-Video", "Tuner"};

}  // namespace

// ---------------------------------------------------------------------------
// EncoderGraphBase

EncoderGraphBase::EncoderGraphBase(media::IMemAllocator* allocator) : base_allocator_(allocator) {
    if (base_allocator_) base_allocator_->Commit();
}

EncoderGraphBase::~EncoderGraphBase() = default;

HRESULT EncoderGraphBase::GetPortName(uint32_t input, char* buffer, uint32_t size) {
    // S_FALSE marks a number past the last port, while a null or empty buffer still answers S_OK,
    // so a caller can test whether a port exists without fetching its name.
    if (input >= std::size(kEncoderPortNames)) return S_FALSE;
    if (!buffer || size == 0) return S_OK;
    const char* name = kEncoderPortNames[input];
    const size_t n = std::min<size_t>(size, std::strlen(name) + 1);
    std::memcpy(buffer, name, n);
    return S_OK;
}

// An exchange that returns 1 means another holder was there first. The lock is not recursive: a
// thread that takes it twice waits for itself forever. It is also separate from the graph lock,
// which the graph's operations take on their own.
HRESULT EncoderGraphBase::Lock() {
    while (command_lock_.exchange(1, std::memory_order_acquire) == 1) sync::SleepMs(10);
    command_owner_.store(std::this_thread::get_id());
    return S_OK;
}

HRESULT EncoderGraphBase::Unlock() {
    // The owner is cleared before the lock is released. In the other order, the next holder could
    // store its id and have it wiped here.
    command_owner_.store(std::thread::id{});
    command_lock_.store(0, std::memory_order_release);
    return S_OK;
}

HRESULT EncoderGraphBase::TryLock() {
    if (command_lock_.exchange(1, std::memory_order_acquire) == 1) return S_FALSE;
    command_owner_.store(std::this_thread::get_id());
    return S_OK;
}

HRESULT EncoderGraphBase::Control(uint32_t, void*) { return E_FAIL; }

// ---------------------------------------------------------------------------
// Construction

GenericEncoderGraph::GenericEncoderGraph(media::IMemAllocator* allocator, IEncStreamSink* output,
                                         std::string modulePath, clock::Clock& clock)
    : EncoderGraphBase(allocator), clock_(clock), allocator_(allocator), output_(output),
      module_path_(std::move(modulePath)) {
    Init();
}

GenericEncoderGraph::GenericEncoderGraph(media::IMemAllocator* allocator, IEncStreamSink* output,
                                         const Guid& encoderClass, clock::Clock& clock)
    : EncoderGraphBase(allocator), clock_(clock), allocator_(allocator), output_(output),
      encoder_class_(encoderClass) {
    Init();
}

void GenericEncoderGraph::Init() {
    // The gate lives as long as the graph object, so settings calls can use it before an encoder
    // exists; HasTarget tells whether one is attached.
    gate_ = com::MakeObject<E3Gate>();
    gate_->AttachChannelEvent(&channel_event_);
    restart_event_.Open(kEncoderRestartEventName);
    // Holders of the event sink never destroy the graph: its owner deletes it.
    AddRef();
    AddRef();
    // The address of an object in this module is enough to find the folder the module was loaded
    // from.
    tuner_folder_ = dynlib::ModuleDir(reinterpret_cast<const void*>(&kEncoderPortNames));
    host_folder_ = tuner_folder_;
}

GenericEncoderGraph::~GenericEncoderGraph() {
    Stop();
    // Stop returns early if the graph is not running, and leaves the thread object alone when the
    // monitor itself called it. A std::thread still joinable at destruction would end the process,
    // so it is joined here too.
    JoinMonitor(std::move(monitor_));
    DestroyGraph();
    CloseTunerControl();
    ReleaseGraph();
    gate_->SetTarget(nullptr);
    // The gate is reference counted and may outlive the graph through GetEncoderInterface, so it
    // must not keep a pointer to the event member.
    gate_->AttachChannelEvent(nullptr);
}

bool GenericEncoderGraph::SignalRestart() {
    ipc::NamedEvent event;
    if (!event.Open(kEncoderRestartEventName)) return false;
    event.Set();
    return true;
}

HRESULT GenericEncoderGraph::QueryInterface(const Guid& iid, void** out) {
    if (!out) return com::E_POINTER;
    *out = nullptr;
    if (iid != com::IUnknown::kIid) return com::E_NOINTERFACE;
    *out = static_cast<IEncoderEventSink*>(this);
    AddRef();
    return S_OK;
}

HRESULT GenericEncoderGraph::Notify(uint32_t kind, uint32_t value) {
    Marker(kind, value);
    return S_OK;
}

void GenericEncoderGraph::Marker(uint32_t kind, uint32_t value) {
    com::ComPtr<IEncDumpControl> control;
    {
        // Only the reference is copied under the mutex. Notify then runs without it, and the copy
        // keeps the sink alive if DestroyGraph drops the member meanwhile. Without a sink the
        // marker is dropped.
        std::lock_guard lk(marker_mu_);
        control = sink_control_;
    }
    if (control) control->Notify(kind, value);
}

// ---------------------------------------------------------------------------
// Build and teardown

HRESULT GenericEncoderGraph::BuildGraph() {
    GraphLock lk(*this);
    if (!lk.owns()) return E_FAIL;
    if (!allocator_ || !output_) return S_FALSE;
    Stop();
    HRESULT hr = CreateEncoderAndFilters();
    if (hr == S_OK) hr = ConnectGraphFilters();
    // Anything but S_OK counts as failure, S_FALSE included, and whatever was built so far is
    // taken down again.
    if (hr != S_OK) {
        DestroyGraph();
        return AsResult(kGraphBuildFailed);
    }
    AttachOutput();
    return S_OK;
}

HRESULT GenericEncoderGraph::DestroyGraph() {
    GraphLock lk(*this);
    if (!lk.owns()) return E_FAIL;
    if (!graph_) return S_OK;
    Stop();
    SleepFor(100);
    // The encoder's output pins are cleared first, while the filters behind them are still
    // referenced by the members.
    for (com::ComPtr<media::IPin>* pin : {&first_pin_, &second_pin_}) {
        if (*pin) DisconnectAndRemoveDownstream(pin->get());
        pin->reset();
    }
    for (media::IBaseFilter* filter :
         {splitter_.get(), synchronizer_.get(), audio_encoder_.get(), multiplexer_.get(), sink_.get()}) {
        if (filter) RemoveDownstream(filter);
    }
    {
        std::lock_guard mk(marker_mu_);
        sink_control_.reset();
    }
    synchronizer_.reset();
    splitter_.reset();
    audio_encoder_.reset();
    multiplexer_.reset();
    sink_.reset();
    mpeg1_encoder_.reset();
    ac3_encoder_.reset();
    if (gate_->HasTarget()) {
        gate_->ReleaseGraph(graph_.get());
        gate_->SetTarget(nullptr);
    }
    // The order matters: the gate lets go of the encoder first, then the last member reference is
    // dropped, and only then is the library closed, because the encoder's code may live in it.
    encoder_.reset();
    ReleaseGraph();
    encoder_library_.Close();
    return S_OK;
}

// ---------------------------------------------------------------------------
// Run, stop, pause

bool GenericEncoderGraph::IsRunning() { return graph_ && running_.load(); }

// Hands over everything stored since the last start, including settings made while no encoder was
// attached. Only the result of the initialization is reported.
HRESULT GenericEncoderGraph::PrepareEncoder() {
    gate_->SetVideoSource(&input_, nullptr);
    gate_->SetVideoParam(&video_, nullptr);
    gate_->SetAudioParam(&audio_, nullptr);
    return gate_->InitializeEncoder();
}

HRESULT GenericEncoderGraph::Run() {
    GraphLock lk(*this);
    if (!lk.owns()) return E_FAIL;
    // The trace line "Encoder RunGraph" goes to the graph's trace sink,
    // which discards it.
    HRESULT hr = S_OK;
    if (!running_.load()) {
        hr = PrepareEncoder();
        if (hr == S_OK) {
            hr = StartGraph();
            // A missing signal or an unconfirmed start still counts as running, so the monitor is
            // started and can deal with it. Only other failures undo the start.
            if (hr == AsResult(kGraphNoSignal) || hr == S_FALSE) hr = S_OK;
        }
        if (hr < 0) {
            StopAll();
        } else {
            recording_.store(false);
            // The previous monitor ends on the stop event, so it is awaited
            // before the events are cleared.
            JoinMonitor(std::move(monitor_));
            stop_event_.Reset();
            restart_event_.Reset();
            state_event_.Reset();
            channel_event_.Reset();
            if (monitor_automatic_) monitor_ = std::thread([this] { MonitorMain(); });
            SleepFor(1);
            running_.store(true);
            state_event_.Set();
        }
    }
    // Both markers are sent on every call that gets the lock, also when the graph was already
    // running or the start failed.
    Marker(3, 0);
    Marker(4097, video_.optionFlag != 0 ? 1 : 0);
    return hr;
}

void GenericEncoderGraph::JoinMonitor(std::thread thread) {
    if (!thread.joinable()) return;
    // A thread cannot join itself. This happens when Run is called from the monitor thread: the
    // old thread is detached and ends on its own while a new one takes over.
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
        return;
    }
    thread.join();
}

HRESULT GenericEncoderGraph::Stop() {
    GraphLock lk(*this);
    // The lock is refused only to the monitor thread, and only once running_ is false. Somebody
    // else is then already stopping the graph, so there is nothing left to do.
    if (!lk.owns()) return S_OK;
    if (!graph_ || !running_.load()) return S_OK;
    // Must come before the join. A monitor waiting in GraphLock gives up when it sees this flag
    // false, even if a caller further up, such as ApplyVideoBitRate, still holds the recursive
    // lock.
    running_.store(false);
    stop_event_.Set();
    if (!OnMonitorThread()) {
        // The monitor may be waiting for the graph lock: let it go first.
        std::thread monitor = std::move(monitor_);
        lk.unlock();
        JoinMonitor(std::move(monitor));
        lk.lock();
    }
    Marker(1, kGraphStopRequested);
    Marker(4, 0);
    StopEncoderAndGraph();
    return StopAll();
}

HRESULT GenericEncoderGraph::StopEncoderAndGraph() {
    GateHold gate(*gate_);
    gate_->StopEncoder();
    // The base class is asked on purpose: this class's IsRunning also needs running_, which is
    // already false during Stop and not yet true after a failed start, so the filter graph would
    // be left running.
    if (FilterGraphHelper::IsRunning()) {
        FilterGraphHelper::Stop();
        SleepFor(500);
    }
    return S_OK;
}

HRESULT GenericEncoderGraph::StopAll() {
    StopEncoderAndGraph();
    return gate_->TerminateEncoder();
}

HRESULT GenericEncoderGraph::Pause() { return FilterGraphHelper::Pause(); }

int32_t GenericEncoderGraph::GetState() { return FilterGraphHelper::GetState(); }

HRESULT GenericEncoderGraph::StartGraph() {
    uint32_t mode = 0;
    com::ComPtr<IAVSyncControl> sync;
    if (synchronizer_) {
        sync = synchronizer_.As<IAVSyncControl>();
        // The low part is the synchronizer's mode and bit 16 asks for a measured offset. Types 5
        // and 6 give mode 2 with a reset, while types 7 and 8 give 0x10002, which skips the reset
        // and sets the offset below from the first audio and video times.
        switch (output_type_) {
            case 1: case 3: mode = 1; break;
            case 5: case 6: mode = 2; break;
            case 7: case 8: mode = 0x10002; break;
            default: mode = 0; break;
        }
        if (sync) {
            sync->SetMode(mode);
            if (!(mode & 0x10000)) sync->Reset();
        }
    }
    // Waits up to 2000 ms for a signal, asking every 100 ms. A failed status query is retried as
    // well and is fatal only if the last one failed. A tolerance of 0 skips the check.
    if (no_signal_tolerance_.load() != 0) {
        const uint32_t begin = clock_.TickMs();
        VREncStatus status{};
        HRESULT hr;
        for (;;) {
            status = {};
            hr = gate_->GetEncStatus(&status);
            if (hr >= 0 && !(status.flags & kEncStatusNoSignal)) break;
            if (clock_.TickMs() - begin >= 2000) break;
            SleepFor(100);
        }
        if (hr < 0) return E_FAIL;
        if (status.flags & kEncStatusNoSignal) {
            start_unconfirmed_.store(false);
            // Returned before the filters or the encoder are started; Run turns this code into
            // S_OK.
            return AsResult(kGraphNoSignal);
        }
    }
    Marker(5, 0);
    {
        // The gate stays locked across both calls so that no other thread's locked encoder
        // sequence gets between starting the filters and starting the encoder.
        GateHold gate(*gate_);
        HRESULT hr = FilterGraphHelper::Run();
        if (hr < 0) return hr;
        hr = gate_->StartEncoder();
        if (hr < 0) return hr;
    }
    const uint32_t started = clock_.TickMs();
    bool timed_out = false;
    if (mode & 0x10000) {
        com::ComPtr<IVRSplitterControl> split = splitter_ ? splitter_.As<IVRSplitterControl>() : nullptr;
        bool have = false;
        // Ends after 30 rounds or 3000 ms, whichever comes first. With a first audio time of 1500
        // and a first video time of 1200, the synchronizer gets an offset of 300. If no times
        // arrive, or there is no splitter, the wait for data below is skipped and the start stays
        // unconfirmed.
        for (int round = 0; split && round < 30 && clock_.TickMs() - started < 3000; ++round) {
            int64_t video = 0, audio = 0;
            if (split->GetFirstTimes(&video, &audio, 100) == S_OK) {
                if (sync) sync->SetOffset(audio - video);
                have = true;
                break;
            }
        }
        timed_out = !have;
    }
    // Counts from the same starting time as the loop above, so both waits share one limit of 3000
    // ms.
    while (!timed_out && clock_.TickMs() - started < 3000) {
        com::ComPtr<IEncDumpControl> control;
        {
            std::lock_guard lk(marker_mu_);
            control = sink_control_;
        }
        if (control && control->PollReceived() == S_OK) {
            start_unconfirmed_.store(false);
            return S_OK;
        }
        SleepFor(100);
    }
    // StartRecording holds back while this is set. S_FALSE is not negative, so Run carries on.
    start_unconfirmed_.store(true);
    return S_FALSE;
}

// ---------------------------------------------------------------------------
// Settings

HRESULT GenericEncoderGraph::SelectInput(uint32_t input) {
    GraphLock lk(*this);
    // Any other number falls back to 0, so 5 selects the composite input.
    input_ = input == 1 || input == 2 ? input : 0;
    if (gate_->HasTarget()) gate_->SetVideoSource(&input_, nullptr);
    return S_OK;
}

HRESULT GenericEncoderGraph::ApplyVideoBitRate(uint32_t rate) {
    GraphLock lk(*this);
    const bool was_running = IsRunning();
    // The encoder is stopped before its rate changes and started again afterwards. Stop and Run
    // take the graph lock again, which works because it is recursive.
    if (was_running) Stop();
    video_.avgBitRate = rate;
    // The maximum never falls below 8000000: a rate of 6000000 gives 8000000, and 9000000 gives
    // 9000000. The record keeps the new values even when the call fails for lack of an encoder,
    // and the next start hands them over.
    video_.maxBitRate = rate > 7999999 ? rate : 8000000;
    if (!gate_->HasTarget()) return E_FAIL;
    gate_->SetVideoParam(&video_, nullptr);
    return was_running ? Run() : S_OK;
}

HRESULT GenericEncoderGraph::SetResolution(uint32_t code) {
    GraphLock lk(*this);
    // Codes 6 and above leave the current size untouched. Valid codes only update the stored size;
    // the encoder is not called.
    if (code >= std::size(kEncoderResolutions)) return S_FALSE;
    resolution_ = code;
    width_ = kEncoderResolutions[code].width;
    height_ = kEncoderResolutions[code].height;
    return S_OK;
}

HRESULT GenericEncoderGraph::StartRecording() {
    // Up to 1200 rounds of 100 ms, about two minutes. The graph lock is not held while waiting, so
    // other threads can still stop or restart the graph. Run clears recording_ when it starts the
    // graph, so recording must be requested after it.
    for (int round = 0; round < kRecordingGateRounds; ++round) {
        if (start_unconfirmed_.load()) {
            SleepFor(100);
            continue;
        }
        GraphLock lk(*this);
        recording_.store(true);
        state_event_.Set();
        return S_OK;
    }
    return AsResult(kGraphEncoderStalled);
}

HRESULT GenericEncoderGraph::StopRecording() {
    GraphLock lk(*this);
    recording_.store(false);
    state_event_.Set();
    return S_OK;
}

HRESULT GenericEncoderGraph::GetEncodeParameters(VREncVideoParam* video, VREncAudioParam* audio) {
    if (!gate_->HasTarget()) return E_FAIL;
    // A null first argument makes the call a pure read. Either record may be null, and if both
    // reads fail the video result is the one returned.
    HRESULT hr = video ? gate_->SetVideoParam(nullptr, video) : S_OK;
    if (audio) {
        const HRESULT ha = gate_->SetAudioParam(nullptr, audio);
        if (hr == S_OK) hr = ha;
    }
    return hr;
}

HRESULT GenericEncoderGraph::GetStatus(uint8_t (&status)[16]) {
    std::memset(status, 0, sizeof status);
    if (IsRunning()) status[2] = 1;  // bit 16 of the first little-endian word
    return S_OK;
}

HRESULT GenericEncoderGraph::SetMonitorSettings(const EncoderMonitorSettings* settings) {
    if (!settings) return S_OK;
    if (settings->interval > 200) monitor_interval_.store(1000);
    monitor_options_.store(settings->options);
    no_signal_tolerance_.store(settings->noSignalTolerance);
    monitor_spare_[0] = settings->spare1;
    monitor_spare_[1] = settings->spare2;
    return S_OK;
}

HRESULT GenericEncoderGraph::GetEncoderInterface(IVREncoder** out) {
    if (!out) return com::E_POINTER;
    *out = gate_.get();
    // The caller gets the proxy, not the encoder itself, and owns one reference that it must
    // release. The pointer survives DestroyGraph, which only clears the proxy's target.
    gate_->AddRef();
    return S_OK;
}

// ---------------------------------------------------------------------------
// Tuner callback and control

HRESULT GenericEncoderGraph::SelectChannel(uint32_t channel) {
    CRegKeyPath key;
    // A failed registry write is ignored. The channel is remembered in either case, and only the
    // encoder's answer is returned.
    if (key.Create(reg::Root::LocalMachine, key_path_) == 0) key.WriteDword("TvTunerChannel", channel);
    channel_ = channel;
    return gate_->SelChannel(channel, nullptr);
}

HRESULT GenericEncoderGraph::GetChannel(uint32_t* channel) {
    if (!channel) return com::E_POINTER;
    *channel = channel_;
    return S_OK;
}

HRESULT GenericEncoderGraph::SetSoundMode(uint32_t mode) { return gate_->SetAudioMode(mode); }

HRESULT GenericEncoderGraph::GetSoundMode(uint32_t* mode) { return gate_->GetAudioMode(mode, nullptr); }

HRESULT GenericEncoderGraph::OpenTunerControl() {
    if (!tuner_library_.loaded()) {
        if (tuner_library_.OpenIn(tuner_folder_, "TunerRemote.so") != dynlib::Result::Ok) return E_FAIL;
        if (tuner_library_.Function("RcInit", rc_init_) != dynlib::Result::Ok ||
            tuner_library_.Function("RcExit", rc_exit_) != dynlib::Result::Ok) {
            // Both functions are needed, so a library with just one is closed again. The pointers
            // are cleared because they would otherwise lead into unloaded code.
            CloseTunerControl();
            rc_init_ = nullptr;
            rc_exit_ = nullptr;
            tuner_library_.Close();
            return E_FAIL;
        }
    }
    if (!tuner_ && rc_init_) tuner_ = rc_init_(this);
    if (!tuner_) return E_FAIL;
    tuner_->Configure(0x10000001u, 0x80000001u, key_path_.c_str());
    // Start and the switch to the tuner input happen once per opening, while Configure and Show
    // are repeated on each call.
    if (!tuner_started_) {
        tuner_->Start();
        tuner_started_ = true;
        input_ = 2;
        gate_->SetVideoSource(&input_, &input_);
    }
    tuner_->Show(1);
    return S_OK;
}

HRESULT GenericEncoderGraph::CloseTunerControl() {
    if (tuner_) {
        // Finish must run before the module's exit function. The library stays loaded, so a later
        // opening goes straight to rc_init_ for a new object.
        if (tuner_started_) tuner_->Finish();
        tuner_started_ = false;
        if (rc_exit_) rc_exit_();
        tuner_ = nullptr;
    }
    return S_OK;
}

HRESULT GenericEncoderGraph::Control(uint32_t kind, void* argument) {
    GraphLock lk(*this);
    if (!lk.owns()) return E_FAIL;
    // For kind 8 the argument is text, so it must not be read as a number. A null argument counts
    // as 0.
    const uint32_t value = argument && kind != 8 ? *static_cast<const uint32_t*>(argument) : 0;
    switch (kind) {
        case 1: return OpenTunerControl();
        case 2: return CloseTunerControl();
        case 3:
            // The meaning is inverted: a value of 0 sets the module idle, and any other value
            // wakes it.
            if (tuner_) tuner_->SetIdle(value == 0 ? 1 : 0);
            return S_OK;
        case 4:
            SelectChannel(value);
            // The module is told only about changes made through Control. Its own changes call
            // SelectChannel directly and are not echoed back.
            if (tuner_) tuner_->ChannelChanged(value);
            return S_OK;
        case 5: return argument ? GetChannel(static_cast<uint32_t*>(argument)) : com::E_POINTER;
        case 6:
            SetSoundMode(value);
            if (tuner_) tuner_->SoundModeChanged(value);
            return S_OK;
        case 7: return argument ? GetSoundMode(static_cast<uint32_t*>(argument)) : com::E_POINTER;
        case 8:
            // The text is copied, so the caller may free it. It takes effect at the next channel
            // write or OpenTunerControl.
            key_path_ = argument ? static_cast<const char*>(argument) : "";
            return S_OK;
        default: return E_FAIL;
    }
}

}  // namespace kiso::vr
