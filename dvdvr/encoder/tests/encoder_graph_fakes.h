// Stand-ins for the encoder graph's tests: a stage filter with named pins
// registered under any class identifier, and an encoder module whose
// answers a test scripts.
#pragma once

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dvdvr/encoder/generic_encoder_graph.h"
#include "platform/com/factory.h"
#include "platform/media/allocator.h"
#include "platform/media/filter_base.h"
#include "platform/media/filter_pins.h"
#include "platform/media/guids.h"

namespace kiso::vr::encoder_graph_test {

using namespace com;
using namespace media;

// Builds filters whose pins follow a StagePin list and gathers what they do in one process-wide
// StageLog, so a test can read markers and written settings without holding the filters. MakeStage
// picks the pin layout from the class identifier, and CreateStageOf turns it into a creation
// function that can be registered for a class. ScriptedEncoder plays the encoder module:
// LoadEncoder puts a StageFilter into the graph, StartEncoder and StopEncoder move its state, and
// GetEncStatus reports that state unless a test overrides it. The log outlives graphs and tests,
// so a test has to clear it before it counts anything.
struct StagePin {
    std::string name;
    PinDirection dir;
    Guid major{};  // what an output offers
    Guid sub{};
};

// Everything a stage filter did, by class.
struct StageLog {
    // Guards the two vectors; the atomics below are read and written without it.
    std::mutex mu;
    std::vector<std::pair<uint32_t, uint32_t>> markers;
    std::vector<std::vector<uint8_t>> settings;  // records written to the settings property
    std::atomic<int> polls_with_packs{0};         // PollReceived answers S_OK this many times
    // Checked before the count, so while it is true PollReceived answers S_OK and the count is not
    // used up.
    std::atomic<bool> packs_always{false};
    // Goes up with each StageFilter constructed, the scripted encoder's own filter included, and
    // Clear does not reset it.
    std::atomic<int> created{0};
    // Forgets the markers and settings; the packs stay as they were.
    void Clear() {
        std::lock_guard lk(mu);
        markers.clear();
        settings.clear();
    }
    std::vector<std::pair<uint32_t, uint32_t>> Markers() {
        std::lock_guard lk(mu);
        // Returns a copy, so the caller can compare it while other threads go on adding markers.
        return markers;
    }
};

inline StageLog& SharedStageLog() {
    // A static inside an inline function is one object for the whole program, and its first use
    // constructs it safely even from several threads.
    static StageLog log;
    return log;
}

class StageFilter final : public BaseFilter, public PinOwner, public IVRSplitterControl, public IEncDumpControl {
public:
    // The position in the list becomes the pin's index, which the pin hands back to PinType and
    // which Pin and PinAt take.
    StageFilter(const Guid& clsid, const std::vector<StagePin>& pins) : BaseFilter(clsid) {
        for (size_t i = 0; i < pins.size(); ++i) {
            const StagePin& p = pins[i];
            // Inputs get an entry as well, so that one index fits both types_ and pins_.
            types_.push_back({p.major, p.sub});
            if (p.dir == PinDirection::Input)
                pins_.push_back(std::make_unique<OwnedInputPin>(this, this, static_cast<int>(i), p.name));
            else
                pins_.push_back(std::make_unique<OwnedOutputPin>(this, this, static_cast<int>(i), p.name));
        }
        SharedStageLog().created++;
    }

    // These three overrides send calls from every inherited interface to BaseFilter, so the object
    // has one reference count whichever pointer is used.
    HRESULT QueryInterface(const Guid& iid, void** out) override { return BaseFilter::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BaseFilter::AddRef(); }
    uint32_t Release() override { return BaseFilter::Release(); }

    // The pin stays owned by the filter and no reference is added, so the pointer is good only
    // while the filter lives. An index out of range throws.
    BasePin* Pin(int i) { return pins_.at(static_cast<size_t>(i)).get(); }

    // Splitter control.
    HRESULT SetAudioType(uint32_t) override { return S_OK; }
    HRESULT SetMarkerSink(IMarkerNotify*) override { return S_OK; }
    HRESULT GetFirstTimes(int64_t* video, int64_t* audio, uint32_t) override {
        *video = 0;
        *audio = 0;
        return S_OK;
    }
    // Sink control.
    HRESULT Attach(IMemAllocator*, IEncStreamSink*) override { return S_OK; }
    HRESULT Notify(uint32_t kind, uint32_t value) override {
        std::lock_guard lk(SharedStageLog().mu);
        // Markers are kept as kind and value in the order of the calls: Notify(5, 0) becomes {5,
        // 0}.
        SharedStageLog().markers.emplace_back(kind, value);
        return S_OK;
    }
    HRESULT PollReceived() override {
        StageLog& log = SharedStageLog();
        if (log.packs_always) return S_OK;
        int n = log.polls_with_packs.load();
        while (n > 0) {
            // A failed exchange reloads n and the loop tests it again, so two threads cannot take
            // the same pack and the count cannot fall below 0. With a count of 2, two polls answer
            // S_OK and the third S_FALSE.
            if (log.polls_with_packs.compare_exchange_weak(n, n - 1)) return S_OK;
        }
        return S_FALSE;
    }

    // Accepts every type on every pin, so this check never refuses a connection.
    HRESULT CheckPinType(int, const MediaType&) override { return S_OK; }
    HRESULT PinType(int pin, int index, MediaType* t) override {
        const auto& [major, sub] = types_.at(static_cast<size_t>(pin));
        // A pin offers at most one type, at index 0. A null major type, which the inputs in
        // MakeStage have, means that nothing is offered.
        if (index != 0 || major.IsNull()) return VFW_S_NO_MORE_ITEMS;
        *t = MediaType{};
        t->majortype = major;
        t->subtype = sub;
        return S_OK;
    }
    HRESULT PinBufferSize(int, IMemAllocator* a, ALLOCATOR_PROPERTIES* r) override { return SetBuffers(a, r, 1, 2048); }

protected:
    int Pins() override { return static_cast<int>(pins_.size()); }
    BasePin* PinAt(int i) override { return pins_.at(static_cast<size_t>(i)).get(); }
    bool QueryExtra(const Guid& iid, void** out) override {
        // Every stage implements both control interfaces in C++, but admits to one only if its
        // flag is set. Without the flags, a caller asking a decoder for splitter control would be
        // given it.
        if (kind_splitter && iid == IVRSplitterControl::kIid) {
            *out = static_cast<IVRSplitterControl*>(this);
            AddRef();
            return true;
        }
        if (kind_sink && iid == IEncDumpControl::kIid) {
            *out = static_cast<IEncDumpControl*>(this);
            AddRef();
            return true;
        }
        return false;
    }

public:
    // MakeStage sets these flags after construction and before it hands the filter out; on the
    // other stages they stay false.
    bool kind_splitter = false;
    bool kind_sink = false;

private:
    std::vector<std::unique_ptr<BasePin>> pins_;
    // Major type and subtype for each pin, in the same order as pins_.
    std::vector<std::pair<Guid, Guid>> types_;
};

// Records a settings property (the whole record) on a property host.
inline void AddSettingsProperty(PropertySetHost* host, const Guid& set, uint32_t id, uint32_t size) {
    host->properties().Add(
        set, id,
        [size](void* data, uint32_t want, uint32_t* returned) -> HRESULT {
            // The full record size is reported even when the buffer is smaller: with a size of 24
            // and room for 16, 16 bytes are zeroed and 24 is returned. A null buffer just asks for
            // the size.
            if (returned) *returned = size;
            if (data) std::memset(data, 0, std::min(want, size));
            return S_OK;
        },
        [](const void* data, uint32_t got) -> HRESULT {
            const auto* p = static_cast<const uint8_t*>(data);
            std::lock_guard lk(SharedStageLog().mu);
            // Copies exactly the bytes that were passed, without comparing their number with the
            // declared size, so a test can check the length as well.
            SharedStageLog().settings.emplace_back(p, p + got);
            return S_OK;
        });
}

const Guid kStreamMajor = MEDIATYPE_Stream;
const Guid kAnyGuid{};

// The filters every test registers, by class.
inline ComPtr<StageFilter> MakeStage(const Guid& clsid) {
    using D = PinDirection;
    // Each class gets the pin names and order set out here. A class that matches none of the tests
    // below falls through to the audio encoder layout at the end, so an unknown class still yields
    // a filter.
    if (clsid == CLSID_VRSplitter) {
        auto f = MakeObject<StageFilter>(clsid, std::vector<StagePin>{{"In", D::Input},
                                                                      {"Video", D::Output, MEDIATYPE_Video},
                                                                      {"Audio", D::Output, MEDIATYPE_Audio}});
        f->kind_splitter = true;
        return f;
    }
    if (clsid == CLSID_OutsideAudioDecoder)
        return MakeObject<StageFilter>(clsid, std::vector<StagePin>{{"XForm In", D::Input},
                                                                    {"XForm Out", D::Output, MEDIATYPE_Audio,
                                                                     MEDIASUBTYPE_PCM}});
    if (clsid == CLSID_AVSynchronizer)
        return MakeObject<StageFilter>(clsid, std::vector<StagePin>{{"VInput", D::Input},
                                                                    {"AInput", D::Input},
                                                                    {"VOutput", D::Output, MEDIATYPE_Video},
                                                                    {"AOutput", D::Output, MEDIATYPE_Audio,
                                                                     MEDIASUBTYPE_PCM}});
    if (clsid == CLSID_SystemMultiplexerHost)
        return MakeObject<StageFilter>(clsid, std::vector<StagePin>{{"Video In", D::Input},
                                                                    {"Audio In", D::Input},
                                                                    {"Out", D::Output, kStreamMajor}});
    if (clsid == CLSID_EncDump) {
        auto f = MakeObject<StageFilter>(clsid, std::vector<StagePin>{{"Input", D::Input}});
        f->kind_sink = true;
        return f;
    }
    // The audio encoders.
    auto f = MakeObject<StageFilter>(clsid, std::vector<StagePin>{{"Audio In", D::Input},
                                                                  {"Out", D::Output, MEDIATYPE_Audio}});
    // The settings property sits on the output pin for this class but on the filter itself for the
    // AC-3 class below. A caller that asks the other host will not find it.
    if (clsid == CLSID_Mpeg1AudioEncoderHost)
        AddSettingsProperty(f->Pin(1), kMpeg1AudioSettingsSet, kMpeg1AudioSettingsId, kMpeg1AudioSettingsSize);
    if (clsid == CLSID_OutsideAc3Encoder)
        AddSettingsProperty(f.get(), kAc3AudioSettingsSet, kAc3AudioSettingsId, kAc3AudioSettingsSize);
    return f;
}

template <const Guid& C>
int32_t CreateStageOf(const Guid* iid, void** out) {
    // The class is a template argument because the function itself receives nothing but the
    // interface identifier and the result pointer.
    if (!iid || !out) return E_POINTER;
    // The temporary pointer lives until QueryInterface has returned. On success the reference
    // taken there keeps the filter alive; if the interface is missing, the filter goes away with
    // the temporary.
    return MakeStage(C)->QueryInterface(*iid, out);
}

// The scripted encoder module: its output pins by type, answers the test
// sets, and a count of its calls.
inline constexpr Guid kScriptedEncoderClass = MakeGuid("5A000000-0000-0000-0000-0000000000F7");

class ScriptedEncoder final : public IVREncoder {
public:
    HRESULT QueryInterface(const Guid& iid, void** out) override {
        if (iid == IVREncoder::kIid || iid == IUnknown::kIid) {
            *out = static_cast<IVREncoder*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return refs_.Add(); }
    uint32_t Release() override {
        const uint32_t n = refs_.Drop();
        // The last Release deletes the object, so it has to live on the heap, and a test must keep
        // its own reference for as long as it reads the calls.
        if (n == 0) delete this;
        return n;
    }

    HRESULT Initialize(uint32_t, const char*, IEncoderEventSink* sink) override {
        sink_ = sink;
        return S_OK;
    }
    HRESULT LoadEncoder(IGraphBuilder* graph, IPin** first, IPin** second, uint32_t* type) override {
        // Counted before the scripted failure, so a refused load shows up in the calls too.
        Count("LoadEncoder");
        // Any nonzero result returns here, before the graph or the output arguments have been
        // touched.
        if (load_result) return load_result;
        using D = PinDirection;
        std::vector<StagePin> pins{{"Stream Out", D::Output, kStreamMajor}};
        // Types 0, 1 and 7 give separate video and audio pins; other types, such as the default 8,
        // give a single stream pin and leave the second output argument unwritten.
        if (output_type == 0 || output_type == 1 || output_type == 7)
            pins = {{"Video Out", D::Output, MEDIATYPE_Video}, {"Audio Out", D::Output, MEDIATYPE_Audio}};
        filter_ = MakeObject<StageFilter>(kScriptedEncoderClass, pins);
        graph->AddFilter(filter_.get(), "Encoder");
        filter_->GetPin(0, first);
        if (pins.size() > 1) filter_->GetPin(1, second);
        *type = output_type;
        return S_OK;
    }
    HRESULT GraphConnected(IGraphBuilder*) override { return Count("GraphConnected"); }
    HRESULT ReleaseGraph(IGraphBuilder* graph) override {
        Count("ReleaseGraph");
        // filter_ is empty before a load and after an earlier release, so calling this twice is
        // harmless. The filter leaves the graph before the reference kept here is dropped.
        if (filter_) graph->RemoveFilter(filter_.get());
        filter_.reset();
        return S_OK;
    }
    HRESULT InitializeEncoder() override { return Count("InitializeEncoder"); }
    HRESULT TerminateEncoder() override { return Count("TerminateEncoder"); }
    HRESULT StartEncoder() override {
        // The call and the new state are recorded under one lock, so GetEncStatus cannot see one
        // without the other. Count is not used here because it takes the same non-recursive mutex.
        std::lock_guard lk(mu_);
        calls_.push_back("StartEncoder");
        state_ = kEncStateEncoding;
        return S_OK;
    }
    HRESULT StopEncoder() override {
        std::lock_guard lk(mu_);
        calls_.push_back("StopEncoder");
        state_ = kEncStateInitialised;
        return S_OK;
    }
    HRESULT SetVideoSource(const uint32_t* source, uint32_t* current) override {
        // The parameter setters share this pattern: a null first argument makes the call a plain
        // query, and the second argument, if given, receives the value after any change.
        if (source) source_ = *source;
        if (current) *current = source_;
        return S_OK;
    }
    HRESULT SetVideoParam(const VREncVideoParam* p, VREncVideoParam* c) override {
        if (p) video_ = *p;
        if (c) *c = video_;
        return S_OK;
    }
    HRESULT SetAudioParam(const VREncAudioParam* p, VREncAudioParam* c) override {
        if (p) {
            // Returns before anything is stored or written back, so a refused coding leaves both
            // the kept parameters and the caller's copy as they were.
            if (p->coding != 0 && mpeg1_only) return E_FAIL;
            audio_ = *p;
        }
        if (c) *c = audio_;
        return S_OK;
    }
    HRESULT SelChannel(uint32_t, VREncChannelInfo*) override { return S_OK; }
    HRESULT SetBoardParameter(const VREncChannelInfo*) override { return S_OK; }
    HRESULT GetBoardParameter(VREncChannelInfo*) override { return S_OK; }
    HRESULT SetAudioMode(uint32_t) override { return S_OK; }
    HRESULT GetAudioMode(uint32_t* m, uint32_t*) override {
        if (m) *m = 1;
        return S_OK;
    }
    HRESULT SetAudioVolume(const int32_t*, int32_t*) override { return S_OK; }
    HRESULT SetColorParam(const VREncColorParam*, VREncColorParam*) override { return S_OK; }
    HRESULT SetVideoOption(const uint32_t*, VREncVideoOptions*) override { return S_OK; }
    HRESULT GetEncStatus(VREncStatus* status) override {
        std::lock_guard lk(mu_);
        calls_.push_back("GetEncStatus");
        // 0 stands for not forced, in which case the state set by StartEncoder and StopEncoder is
        // reported.
        const uint32_t state = forced_state.load() ? forced_state.load() : state_;
        *status = VREncStatus{state, no_signal ? kEncStatusNoSignal : 0u, status_error};
        // The status has been filled in by now even when a failure is scripted.
        return status_result;
    }

    std::vector<std::string> Calls() {
        std::lock_guard lk(mu_);
        return calls_;
    }
    int CountOf(const std::string& call) {
        // Works on a copy of the calls and matches whole names, so "StartEncoder" does not count
        // "StopEncoder".
        const auto c = Calls();
        return static_cast<int>(std::count(c.begin(), c.end(), call));
    }
    void ClearCalls() {
        std::lock_guard lk(mu_);
        calls_.clear();
    }

    // Read by LoadEncoder, so it has to be set before the graph loads the encoder.
    uint32_t output_type = 8;
    HRESULT load_result = S_OK;
    bool mpeg1_only = false;
    // The values read by GetEncStatus are atomic, so a test may change them while another thread
    // asks for the status.
    std::atomic<bool> no_signal{false};
    std::atomic<uint32_t> status_error{0};
    std::atomic<uint32_t> forced_state{0};
    std::atomic<HRESULT> status_result{S_OK};

private:
    // Answers S_OK so that a method with nothing else to do can return the result directly.
    HRESULT Count(const char* call) {
        std::lock_guard lk(mu_);
        calls_.push_back(call);
        return S_OK;
    }

    RefCount refs_;
    std::mutex mu_;
    std::vector<std::string> calls_;
    uint32_t state_ = kEncStateInitialised;
    uint32_t source_ = 0;
    VREncVideoParam video_{};
    VREncAudioParam audio_{};
    IEncoderEventSink* sink_ = nullptr;
    // Held from LoadEncoder to ReleaseGraph, which needs it to take the right filter out of the
    // graph.
    ComPtr<StageFilter> filter_;
};

}  // namespace kiso::vr::encoder_graph_test
