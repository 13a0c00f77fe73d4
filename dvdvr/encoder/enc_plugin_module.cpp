/*
 * Keeps the encoder's life cycle as a state machine (none, initialised, allocated, encoding) and
 * refuses calls that come in the wrong state. Allocating makes the stream output and opens a disc
 * session if one is given; an extra command then fills graph_, parameters are applied to that
 * graph, and a start needs it running. Entry points that change the module hold the recursive
 * lock_, while OnEncEvent works without it through atomics. The free functions at the end keep one
 * module object per process and find it for a call.
 */
#include "dvdvr/encoder/enc_plugin_module.h"

#include <cstring>
#include <iterator>

#include "dvdvr/encoder/filter_registration.h"
#include "dvdvr/plugcommon/video_timing.h"
#include "platform/dynlib/library_lifetime.h"
#include "platform/media/allocator.h"

namespace kiso::vr {
namespace {

// QueryCapability copies these words out unchanged. The constructor also uses the address of this
// array to find the folder this code was loaded from.
constexpr uint32_t kCapabilityWords[15] = {1, 0x305, 0x101, 0x3F, 0, 4, 0x203, 0xFFE, 0, 0, 0,
                                           9800000, 1500000, 9800000, 1500000};

// Audio bit rates by the engine's code (1..14).
constexpr uint32_t kAudioRates[15] = {0,      64000,  80000,  96000,  112000, 128000, 160000, 192000,
                                      224000, 256000, 320000, 384000, 448000, 768000, 153600};

// Audio codings of the engine's block.
constexpr uint8_t kCodingAc3 = 0;
constexpr uint8_t kCodingMpeg1 = 2;
constexpr uint8_t kCodingLpcm = 4;

constexpr ::vr::VrEncAttributes kDefaultAttributes{{1, 0, 0, 0, 0, 0, 0, 0}, {2, 0, 0, 1, 8, {0, 0, 0}}};
constexpr ::vr::VrEncVAddParams kDefaultAdded{0, 0, 6000000, 6000000};

// Code 0 and codes above 14 give 0 instead of reading past the table; code 7, for example, gives
// 192000.
uint32_t AudioRateOfCode(uint8_t code) { return code < std::size(kAudioRates) ? kAudioRates[code] : 0; }

// The own graph's further operations on a GenericEncoderGraph.
class GenericGraphOps final : public IOwnGraphOps {
public:
    explicit GenericGraphOps(GenericEncoderGraph& graph) : graph_(graph) {}
    HRESULT SetEncodeParameters(const VREncVideoParam* video, const VREncAudioParam* audio) override {
        return graph_.SetEncodeParameters(video, audio);
    }
    HRESULT GetEncodeParameters(VREncVideoParam* video, VREncAudioParam* audio) override {
        return graph_.GetEncodeParameters(video, audio);
    }
    HRESULT GetStatus(uint8_t (&status)[16]) override { return graph_.GetStatus(status); }
    HRESULT SetMonitorSettings(const EncoderMonitorSettings* settings) override {
        return graph_.SetMonitorSettings(settings);
    }
    HRESULT GetEncoderInterface(IVREncoder** out) override { return graph_.GetEncoderInterface(out); }

private:
    // Refers to the graph owned by the same EncGraphSlot, so this object must be destroyed before
    // or together with that graph and not used after it.
    GenericEncoderGraph& graph_;
};

}  // namespace

EncGraphSlot MakeGenericEncoderGraph(media::IMemAllocator* allocator, IEncStreamSink* output,
                                     const std::string* modulePath, const Guid& encoderClass) {
    EncGraphSlot slot;
    std::unique_ptr<GenericEncoderGraph> graph =
        modulePath ? std::make_unique<GenericEncoderGraph>(allocator, output, *modulePath)
                   : std::make_unique<GenericEncoderGraph>(allocator, output, encoderClass);
    // The operations object is made while `graph` still points to the graph. The move on the next
    // line passes on ownership only; the graph keeps its address and the reference stays valid.
    slot.own = std::make_unique<GenericGraphOps>(*graph);
    slot.graph = std::move(graph);
    return slot;
}

// --- module object ------------------------------------------------------------------

CEncPluginModule::CEncPluginModule()
    : own_factory_(MakeGenericEncoderGraph),
      capture_folder_(dynlib::ModuleDir(reinterpret_cast<const void*>(&kCapabilityWords))) {}

CEncPluginModule::~CEncPluginModule() {
    // The graph's threads and the stream output's worker must not outlive
    // the library's code: both go before the allocator.
    DropGraph();
    output_.reset();
    // AcquireAllocator may have added several references. The loop ends as soon as
    // ReleaseAllocator clears the pointer, and after five rounds at the latest.
    for (int i = 0; i < 5 && allocator_; ++i) ReleaseAllocator();
    capture_library_.Close();
}

// Makes the allocator on first use and only adds a reference afterwards. On failure allocator_
// stays null, and the caller is not told.
void CEncPluginModule::AcquireAllocator() {
    if (allocator_) {
        allocator_->AddRef();
        return;
    }
    com::ComPtr<media::MemAllocator> created = media::MemAllocator::Create();
    if (!created) return;
    // Sixteen buffers of 32768 bytes, 524288 bytes in all, with alignment 1 and no prefix.
    media::ALLOCATOR_PROPERTIES request{static_cast<int32_t>(kSamples), static_cast<int32_t>(kSampleBytes), 1, 0};
    media::ALLOCATOR_PROPERTIES actual{};
    if (created->SetProperties(&request, &actual) < 0 || created->Commit() < 0) return;
    // The creation reference passes from the smart pointer to allocator_, so ReleaseAllocator has
    // to give it back.
    allocator_ = created.detach();
}

void CEncPluginModule::ReleaseAllocator() {
    if (!allocator_) return;
    media::IMemAllocator* allocator = allocator_;
    // The count decides what may still be touched: at 1 another holder keeps the object alive, so
    // it can be decommitted; at 0 it is gone and only the pointer is cleared.
    const uint32_t left = allocator->Release();
    if (left == 1) allocator->Decommit();
    if (left <= 1) allocator_ = nullptr;
}

// Opens a session with the direction and rates currently in the session_ fields. On a null result
// *error is nonzero: the code from the disc layer, or kEncFailed if that gave none or has no open
// function. The caller stores the result in session_.
void* CEncPluginModule::OpenSession(int32_t* error) {
    int32_t err = 0;
    auto* open = resource_.streamIo.fsio.OpenSession;
    void* session = open ? open(resource_.streamIo.fsDisc, session_direction_, session_rate_, session_peak_, 0,
                                &err, 0)
                         : nullptr;
    if (!session) {
        *error = err != 0 ? err : kEncFailed;
        return nullptr;
    }
    if (err != 0) {
        *error = err;
        return nullptr;
    }
    *error = 0;
    return session;
}

int32_t CEncPluginModule::CloseSession() {
    if (!session_) return 0;
    // The stream output lets go of the session before it is closed, so it has no closed handle to
    // write through.
    if (output_) output_->SetStreamIo(nullptr, nullptr);
    void* session = session_;
    // Cleared before the close call, so a failing close is not tried again on the same handle.
    session_ = nullptr;
    auto* close = resource_.streamIo.fsio.CloseSession;
    return close ? close(session, 0, 0) : 0;
}

int32_t CEncPluginModule::InitModule() {
    std::lock_guard lk(lock_);
    // Allowed only from the none state and with no graph left over; a second call without a
    // TermModule between gets kEncWrongState.
    if (graph_.graph || state_.load() != kEncModuleNone) return kEncWrongState;
    resource_.port.moduleType = ::vr::kModuleTypeEncoder;
    session_direction_ = 0;
    // These rates apply to the session opened by AllocEncodeResources; SetEncodeParameters later
    // replaces them and reopens the session.
    session_rate_ = 5000000;
    session_peak_ = 5000000;
    state_.store(kEncModuleInitialised);
    resource_.attributes = kDefaultAttributes;
    resource_.added = kDefaultAdded;
    resource_.extra = {};
    return 0;
}

int32_t CEncPluginModule::TermModule(int32_t flags) {
    std::lock_guard lk(lock_);
    const uint32_t state = state_.load();
    if (state == kEncModuleNone) return kEncTermBeforeInit;
    if (state == kEncModuleInitialised) {
        state_.store(kEncModuleNone);
        return 0;
    }
    // Once resources are allocated, bit 0 of the flags must be set to free them as part of the
    // termination; without it the caller has to call FreeEncodeResources first.
    if (!(flags & 1)) return kEncWrongState;
    const int32_t result = FreeLocked();
    state_.store(kEncModuleNone);
    return result;
}

int32_t CEncPluginModule::GetCurrentStatus(::vr::PiStatusRecord* status, void* graphStatus) {
    if (!status) return kEncBadArgument;
    const uint32_t state = state_.load();
    status->state = state;
    // The three values stay 0 unless a recording is under way; then they are the frame count, 1,
    // and the VOB number.
    status->values[0] = status->values[1] = status->values[2] = 0;
    if (state == kEncModuleEncoding && output_) {
        uint32_t vob = 0;
        int32_t frames = 0;
        output_->Status(&vob, &frames);
        status->values[0] = static_cast<uint32_t>(frames);
        status->values[1] = 1;
        status->values[2] = vob;
    }
    if (graphStatus) {
        std::lock_guard lk(lock_);
        // A capture-module graph has no own operations, so `graphStatus` is then left as the
        // caller filled it. Otherwise it must have room for 16 bytes.
        if (graph_.own) {
            uint8_t bytes[16];
            graph_.own->GetStatus(bytes);
            std::memcpy(graphStatus, bytes, sizeof bytes);
        }
    }
    return 0;
}

PiEncResource* CEncPluginModule::AllocEncodeResources(const ::vr::PortInfo* port,
                                                      const ::vr::PiCallbackTable* callbacks,
                                                      const ::vr::PiStreamIoBlock* streamIo, int32_t* error) {
    int32_t scratch = 0;
    // Gives the code below a valid place to write to when the caller wants no error code.
    if (!error) error = &scratch;
    // A table larger than the known structure is accepted, and only the known part is copied
    // below; a smaller one would be read past its end.
    if (!callbacks || callbacks->tag != ::vr::kEncCallbackTag || callbacks->size < sizeof(::vr::PiCallbackTable)) {
        *error = kEncBadArgument;
        return nullptr;
    }
    std::lock_guard lk(lock_);
    // A recording writes through the session: it stays until it has ended.
    const uint32_t state = state_.load();
    if (state == kEncModuleEncoding || state == kEncModuleInStopCallback) {
        *error = resource_.lastError = kEncWrongState;
        return nullptr;
    }
    // The earlier session goes through the table it was opened with.
    if (session_) {
        if (const int32_t rc = CloseSession(); rc != 0) {
            *error = resource_.lastError = rc;
            return nullptr;
        }
    }
    resource_.port = *port;
    std::memcpy(&resource_.callbacks, callbacks, sizeof resource_.callbacks);
    // A block without a disc handle is treated like no block: no session is opened and the stored
    // one is left as it was.
    const bool withDisc = streamIo && streamIo->fsDisc;
    if (withDisc) resource_.streamIo = *streamIo;
    // Repeated allocation reuses the stream output, so one allocator reference goes with one
    // stream output and FreeLocked gives back just one.
    if (!output_) {
        AcquireAllocator();
        output_ = std::make_unique<CEncStreamOutput>();
    }
    output_->SetModule(this);
    if (withDisc) {
        int32_t err = 0;
        void* session = OpenSession(&err);
        if (!session) {
            *error = resource_.lastError = err;
            return nullptr;
        }
        session_ = session;
        // The stream output receives the address of the block inside resource_, not that of the
        // caller's block.
        output_->SetStreamIo(&resource_.streamIo, session_);
    }
    state_.store(kEncModuleAllocated);
    *error = 0;
    return &resource_;
}

int32_t CEncPluginModule::FreeEncodeResources() {
    std::lock_guard lk(lock_);
    return FreeLocked();
}

// Needs lock_ held by the caller, the allocated state and a loaded graph. The order is: stop and
// take apart the graph, close the session, delete the graph, then the stream output, and last the
// allocator reference.
int32_t CEncPluginModule::FreeLocked() {
    if (state_.load() != kEncModuleAllocated || !graph_.graph) return resource_.lastError = kEncWrongState;
    EncoderGraphBase* graph = graph_.graph.get();
    if (capture_module_flag_.load()) graph->Control(2, nullptr);
    graph->Lock();
    graph->Stop();
    graph->DestroyGraph();
    // Unlocked by hand rather than by a scope guard, because DropGraph below deletes the graph and
    // the lock with it.
    graph->Unlock();
    state_.store(kEncModuleInitialised);
    if (const int32_t rc = CloseSession(); rc != 0) return resource_.lastError = rc;
    // Goes before the stream output, because the graph was created with a plain pointer to it.
    DropGraph();
    if (output_) {
        output_->Stop(kStopCauseRequest);
        output_.reset();
    }
    ReleaseAllocator();
    return 0;
}

void CEncPluginModule::DropGraph() {
    // The atomic copy goes first, so an event arriving from now on finds no graph. The own
    // operations follow, as they refer to the graph, and the library is closed last, as it holds
    // the code that a capture-module graph needs for its own deletion.
    graph_view_.store(nullptr);
    graph_.own.reset();
    graph_.graph.reset();
    capture_library_.Close();
    capture_module_flag_.store(false);
}

int32_t CEncPluginModule::QueryCapability(PiEncCapability* out) {
    if (!out) return kEncBadArgument;
    std::memcpy(out->words, kCapabilityWords, sizeof out->words);
    return 0;
}

// Returns the number of candidate values for a parameter type, or kEncBadArgument for an unknown
// type. `block` may be null; some types use it to narrow the list.
int32_t CEncPluginModule::QueryParamCandidates(int32_t type, const uint8_t* block, uint32_t* out, int32_t count) {
    auto write = [&](std::initializer_list<uint32_t> values) {
        const auto n = static_cast<int32_t>(values.size());
        // All values are written or none, and the count is returned either way. Type 20 with room
        // for 2 writes nothing and returns 3, so a caller can ask with a null `out` first and then
        // call again with enough room.
        if (out && count >= n) std::copy(values.begin(), values.end(), out);
        return n;
    };
    switch (type) {
        case 0: return 1;
        case 1: return write({1}), 1;
        case 2:
        case 3:
        case 19:
        case 34: return write({0}), 1;
        case 7:
            // The first byte 0 or a missing block leaves only 8; otherwise a third byte of 1
            // leaves only 1, and the remaining cases offer all six values.
            if (!block || block[0] == 0) return write({8}), 1;
            if (block[2] == 1) return write({1}), 1;
            return write({1, 2, 4, 8, 16, 32});
        case 17: return write({4}), 1;
        case 20: return write({1, 2, 512});
        case 21: return write({2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048});
        case 35:
        case 36:
            // The first byte 1 selects the lower pair of rates; a missing block gets the higher
            // pair.
            if (block && block[0] == 1) return write({1856000, 1500000});
            return write({9800000, 2000000});
        default: return kEncBadArgument;
    }
}

int32_t CEncPluginModule::GetEncodeParameters(::vr::VrEncAttributes* attributes, ::vr::VrEncVAddParams* added,
                                              ::vr::VrEncVobExtraInfo* extra, int32_t flags) {
    std::lock_guard lk(lock_);
    // Bit 0 asks for the built-in defaults instead of the current values; the stored ones do not
    // change. Each output pointer may be null.
    const bool defaults = flags & 1;
    if (attributes) *attributes = defaults ? kDefaultAttributes : resource_.attributes;
    if (added) *added = defaults ? kDefaultAdded : resource_.added;
    if (extra) *extra = defaults ? ::vr::VrEncVobExtraInfo{} : resource_.extra;
    resource_.lastError = 0;
    return 0;
}

int32_t CEncPluginModule::SetEncodeParameters(const ::vr::VrEncAttributes* attributes,
                                              const ::vr::VrEncVAddParams* added,
                                              const ::vr::VrEncVobExtraInfo* extra) {
    std::lock_guard lk(lock_);
    const uint32_t state = state_.load();
    if (state != kEncModuleInitialised && state != kEncModuleAllocated) return resource_.lastError = kEncWrongState;
    if (!attributes || !added) return kEncBadArgument;
    resource_.lastError = 0;
    EncoderGraphBase* graph = graph_.graph.get();
    // Parameters have nowhere to go without a graph, so one of the load commands must come before
    // this call.
    if (!graph) return kEncWrongState;

    int32_t result = 0;
    {
        EncGraphCommandLock gl(graph);
        // The graph is not started again here. PIENC_CMD_RUN_GRAPH must follow before EncodeStart,
        // which refuses a graph that is not running.
        if (graph->IsRunning()) graph->Stop();
        // The engine's block: the average rate, then the maximum.
        session_direction_ = added->enc;
        session_rate_ = added->averageBitrate;
        session_peak_ = added->maximumBitrate;
        // Direction and rates are arguments of the open call, so an open session has to be closed
        // and reopened to take them on.
        if (session_) {
            int32_t rc = CloseSession();
            if (rc == 0) {
                void* session = OpenSession(&rc);
                if (session) {
                    session_ = session;
                    if (output_) output_->SetStreamIo(&resource_.streamIo, session_);
                }
            }
            // Holds the code of whichever step failed, the close or the reopen. The graph has not
            // been given the new parameters at this point.
            if (rc != 0) return resource_.lastError = rc;
        }
        result = capture_module_flag_.load() ? ApplyToCaptureGraph(*attributes, *added) : ApplyToOwnGraph(*attributes);
    }
    if (result != 0) return result;
    // Stored only after the graph has accepted them, so GetEncodeParameters and the format set by
    // RunGraph do not show refused attributes.
    resource_.attributes = *attributes;
    resource_.added = *added;
    if (extra) resource_.extra = *extra;
    return 0;
}

int32_t CEncPluginModule::ApplyToCaptureGraph(const ::vr::VrEncAttributes& attributes,
                                              const ::vr::VrEncVAddParams& added) {
    EncoderGraphBase* graph = graph_.graph.get();
    // Takes only the average rate. Each step stops at a negative result, while positive results
    // count as success.
    HRESULT hr = graph->ApplyVideoBitRate(static_cast<uint32_t>(added.averageBitrate));
    if (hr < 0) return hr;
    hr = graph->SetResolution(attributes.video.resolution);
    if (hr < 0) return hr;
    const uint8_t code = attributes.audio.bitrate;
    // The audio rate is set only for MPEG-1 audio with code 1 or 3 to 11, that is 64000 or 96000
    // to 384000. For other codes and codings the graph keeps its rate and no error is reported.
    if (attributes.audio.codingMode == kCodingMpeg1 && code >= 1 && code <= 11 && code != 2) {
        hr = graph->SetAudioBitRate(AudioRateOfCode(code));
        if (hr < 0) return hr;
    }
    return 0;
}

int32_t CEncPluginModule::ApplyToOwnGraph(const ::vr::VrEncAttributes& attributes) {
    VREncVideoParam video;
    VREncAudioParam audio;
    // The current parameters are read first and then changed, so fields not assigned below keep
    // the graph's values.
    if (graph_.own->GetEncodeParameters(&video, &audio) != 0) return kEncGraphNotRunning;
    const ::vr::VrEncVideoAttributes& v = attributes.video;
    video.tvSystem = v.tvSystem != 0 ? 1 : 0;
    video.fixed = v.compressionMode == 1 ? 2 : 1;  // MPEG-2, else MPEG-1
    // The session fields already hold the new rates, because SetEncodeParameters sets them before
    // it calls here.
    video.avgBitRate = static_cast<uint32_t>(session_rate_);
    video.maxBitRate = static_cast<uint32_t>(session_peak_);
    // Codes above 5 are replaced by 1 rather than refused.
    video.resolution = v.resolution <= 5 ? v.resolution : 1;
    // Each switch becomes one bit, whatever its nonzero value: a set aspectRatio and line21Switch2
    // alone give 2 + 8 = 10.
    video.optionFlag = (v.appFlag ? 1u : 0u) | (v.aspectRatio ? 2u : 0u) | (v.line21Switch1 ? 4u : 0u) |
                       (v.line21Switch2 ? 8u : 0u);
    const ::vr::VrEncAudioAttributes& a = attributes.audio;
    // AC-3 (0) becomes 1, LPCM (4) becomes 2, and any other coding, MPEG-1 included, becomes 0.
    audio.coding = a.codingMode == kCodingAc3 ? 1 : a.codingMode == kCodingLpcm ? 2 : 0;
    audio.bitRate = AudioRateOfCode(a.bitrate);
    uint32_t audioFlags = 0;
    if (a.numChannels <= 7) {
        // The attribute holds the channel count less one: 1 stands for two channels and 7 for
        // eight. Values above 7 are sent as two channels, and 9 also sets the dual mono flag.
        audio.fixed = a.numChannels + 1u;
    } else {
        audio.fixed = 2;
        if (a.numChannels == 9) audioFlags |= 4;  // dual mono
    }
    if (a.codingMode == kCodingMpeg1 && a.quantDrc == 1) audioFlags |= 8;
    if (a.appFlag != 0) audioFlags |= 1;
    // The audio flags travel in this field: 1 for appFlag, 4 for dual mono, 8 for MPEG-1 with
    // quantDrc 1.
    audio.reserved = audioFlags;
    return graph_.own->SetEncodeParameters(&video, &audio);
}

int32_t CEncPluginModule::EncodeStart(int32_t frames, void* user1, intptr_t user2, intptr_t user3) {
    {
        std::lock_guard lk(lock_);
        // The callback values are stored before any check, so a refused start replaces them as
        // well.
        resource_.userValue1 = user1;
        resource_.userValue2 = user2;
        resource_.userValue3 = user3;
    }
    std::lock_guard lk(lock_);
    resource_.startWord = 0;
    if (state_.load() != kEncModuleAllocated) return resource_.lastError = kEncWrongState;
    EncoderGraphBase* graph = graph_.graph.get();
    // A graph that is only loaded is not enough; it must have been started with
    // PIENC_CMD_RUN_GRAPH.
    if (!graph || !graph->IsRunning()) return kEncGraphNotRunning;
    if (!session_ || !output_) return resource_.lastError = kEncNoSession;
    // The graph is told first, then the stream output; the state becomes encoding only when both
    // agreed.
    if (const HRESULT hr = graph->StartRecording(); hr != 0) return hr;
    if (output_->Start(frames) != 0) return kEncFailed;
    state_.store(kEncModuleEncoding);
    return 0;
}

int32_t CEncPluginModule::EncodeStop() {
    std::lock_guard lk(lock_);
    if (state_.load() != kEncModuleEncoding || !output_) return resource_.lastError = kEncWrongState;
    // The state is not changed here. OnEncEvent moves it back to allocated when the ended event
    // arrives and the engine's stop callback has returned.
    output_->Stop(kStopCauseRequest);
    return 0;
}

// Turns the stream output's events into engine callbacks. It does not take lock_, so it uses the
// atomics graph_view_, state_ and capture_module_flag_ where the entry points would use graph_
// under the lock.
int32_t CEncPluginModule::OnEncEvent(const EncEventRecord& event) {
    switch (event.kind) {
        case kEventVobu: {
            auto* entry = resource_.callbacks.enc.vobuEntry;
            if (!entry || !event.c) return 0;
            const auto* info = static_cast<const EncVobuInfo*>(event.c);
            // The engine's answer is passed back to the stream output as the result of the event.
            return entry(&resource_.port, static_cast<int32_t>(event.b), info->firstRefSize, info->fields,
                         info->packs, resource_.userValue1);
        }
        case kEventEnded: {
            if (EncoderGraphBase* graph = graph_view_.load()) graph->StopRecording();
            auto* stop = resource_.callbacks.enc.stop;
            if (!stop) return 0;
            // While the engine's stop callback runs, the module is in a state of its own, in which
            // AllocEncodeResources, SetEncodeParameters and EncodeStart are refused. It is
            // allocated again once the callback returns.
            state_.store(kEncModuleInStopCallback);
            stop(&resource_.port, static_cast<int32_t>(event.a), event.d, resource_.userValue2);
            state_.store(kEncModuleAllocated);
            return 0;
        }
        case 5: return capture_module_flag_.load() ? 1 : 0;
        default: return 0;
    }
}

// --- the process's module ---------------------------------------------------------------

namespace {

// `mu` guards creation and removal of `module`; `current` repeats its address so that
// EncPluginModule can look it up without locking.
struct EncProcessState {
    std::mutex mu;
    std::unique_ptr<CEncPluginModule> module;
    std::atomic<CEncPluginModule*> current{nullptr};
    std::atomic<bool> attach_failed{false};
};

EncProcessState& EncProcess() {
    // A function-local static, constructed once on first use even if several threads arrive
    // together.
    static dynlib::Immortal<EncProcessState> s;
    return *s;
}

}  // namespace

// Null before the first EnsureEncPluginModule and after DeleteEncPluginModule, so callers must
// test it.
CEncPluginModule* EncPluginModule() { return EncProcess().current.load(); }

CEncPluginModule* EnsureEncPluginModule() {
    EncProcessState& s = EncProcess();
    std::lock_guard lk(s.mu);
    if (!s.module) {
        s.module = std::make_unique<CEncPluginModule>();
        s.current.store(s.module.get());
    }
    return s.module.get();
}

void DeleteEncPluginModule() {
    EncProcessState& s = EncProcess();
    // Declared outside the inner scope, so the module is destroyed after `mu` is released; its
    // destructor ends the graph and the stream output and should not do that while others wait for
    // the lock.
    std::unique_ptr<CEncPluginModule> module;
    {
        std::lock_guard lk(s.mu);
        s.current.store(nullptr);
        module = std::move(s.module);
    }
}

bool CapturePlugAttach() {
    const bool ok = RegisterCaptureFilters() >= 0;
    // Remembered so that CapturePlugAttachFailed can report it later. The video timing is set to
    // NTSC whether or not the registration worked.
    EncProcess().attach_failed.store(!ok);
    ProcessVideoTiming().SetNtsc();
    return ok;
}

bool CapturePlugAttachFailed() { return EncProcess().attach_failed.load(); }

void CapturePlugDetach() {
    UnregisterCaptureFilters();
    DeleteEncPluginModule();
}

CEncPluginModule* EncModuleOfPort(const ::vr::PortInfo* port, int32_t* error) {
    // The comma expression writes the code and yields null. `error` itself must not be null in
    // these lookups.
    if (!port) return *error = kEncBadArgument, nullptr;
    return EncModuleOfType(port->moduleType, error);
}

CEncPluginModule* EncModuleOfType(uint32_t moduleType, int32_t* error) {
    if (moduleType != ::vr::kModuleTypeEncoder) return *error = kEncWrongModuleType, nullptr;
    CEncPluginModule* module = EncPluginModule();
    if (!module) return *error = kEncNoModule, nullptr;
    *error = 0;
    return module;
}

CEncPluginModule* EncModuleOfResource(const void* resource, int32_t* error) {
    CEncPluginModule* module = EncPluginModule();
    // The address is only compared, never read through, so any value may be passed in. After a
    // match the port is read from the module's own record and its module type is checked like that
    // of any other port.
    if (!resource || !module || !module->OwnsResource(resource)) return *error = kEncBadArgument, nullptr;
    return EncModuleOfPort(&module->resource()->port, error);
}

}  // namespace kiso::vr
