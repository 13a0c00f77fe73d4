/*
 * Runs a filter module inside a media filter. Create loads the module, and the constructor
 * publishes the new object as the live host before opening the module, whose calls back during
 * Open build the pins. From then on pin calls are put to the module as flat media types and raw
 * byte pointers, and the module fetches, fills and delivers output buffers through the callbacks.
 * Input samples it refuses wait in queues by pin and are offered again after each one it takes.
 * Calls into the opened module are made with calls_ held, while the callbacks do not lock it
 * themselves.
 */
#include "codecs/FilterHost/dst_host_filter.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/media/guids.h"
#include "platform/media/media_type.h"

namespace kiso::dst {

namespace com = kiso::com;

namespace {

// Set by the constructor and cleared by the destructor, both by compare-exchange, so an object
// that lost the race for this slot cannot clear the winner's pointer.
std::atomic<DstHostFilter*> g_live_host{nullptr};

// A null name gives an empty string. Each UTF-16 unit from 0x80 up becomes one '?', so a surrogate
// pair gives two.
std::string NarrowPinName(const char16_t* name) {
    std::string out;
    for (const char16_t* c = name; c && *c; ++c) out.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
    return out;
}

// The modules read a wave format as the 20-byte record of their own build
// (the 18 bytes padded to a 4-byte boundary); the framework's plain wave
// formats are 18 bytes, so they cross padded.
constexpr size_t kFrameworkWaveFormat = 18, kModuleWaveFormat = 20;

// An 18-byte wave format gets two zero bytes and goes through once more; at 20 bytes it no longer
// matches the test, so the recursion ends there.
std::vector<uint8_t> FlattenType(const media::MediaType& type) {
    if (type.formattype == media::FORMAT_WaveFormatEx && type.format.size() == kFrameworkWaveFormat) {
        media::MediaType padded = type;
        padded.format.resize(kModuleWaveFormat, 0);
        return FlattenType(padded);
    }
    std::vector<uint8_t> flat(media::FlattenedSize(type));
    media::Flatten(type, flat.data(), flat.size());
    return flat;
}

}  // namespace

HRESULT DstHostFilter::Create(const DstHostConfig& config, const Guid* iid, void** out) {
    if (!iid || !out) return com::E_POINTER;
    *out = nullptr;
    // An early way out before the module is loaded. Two callers can both pass it; the
    // compare-exchange in the constructor then lets one win.
    if (g_live_host.load() != nullptr) return com::E_FAIL;
    dynlib::Library module;
    DstModuleExports exports;
    // The address of a function in the host library tells ModuleDir whose folder is wanted.
    const std::string folder = dynlib::ModuleDir(reinterpret_cast<const void*>(&DstHostFilter::Current));
    if (folder.empty() || !exports.Load(module, folder, config.module_file)) return com::E_FAIL;
    ComPtr<DstHostFilter> filter = com::MakeObject<DstHostFilter>(config, std::move(module), exports);
    // The constructor cannot return an error, so having no pins is the sign of failure: the live
    // slot was taken, Open failed, or the module added none. The ComPtr then drops the object.
    if (filter->pins_.empty()) return com::E_FAIL;
    return filter->QueryInterface(*iid, out);
}

DstHostFilter* DstHostFilter::Current() { return g_live_host.load(); }

// module_ is kept as long as the filter because the function pointers in exports_ lead into that
// library.
DstHostFilter::DstHostFilter(const DstHostConfig& config, dynlib::Library module, const DstModuleExports& exports)
    : BaseFilter(config.clsid), config_(config), module_(std::move(module)), exports_(exports) {
    DstHostFilter* none = nullptr;
    // This must come before Open: the module adds its pins from inside Open, and without a live
    // filter Dst_AddInputPin and Dst_AddOutputPin answer -1.
    if (!g_live_host.compare_exchange_strong(none, this)) return;
    std::lock_guard lk(calls_);
    int32_t word = 0;
    // Clearing pins_ reports the failure to Create and also leaves the loop below nothing to do.
    if (exports_.Open(&word) != kOk) pins_.clear();
    // The module's property sets, on the filter and on its output pins.
    AddPropertyHandlers(kFilterPropertySet, 2, -1, *this);
    AddPropertyHandlers(kFilterPropertySet, 3, -1, *this);
    for (size_t i = 0; i < pins_.size(); ++i) {
        if (!outputs_[i]) continue;
        AddPropertyHandlers(config_.output_property_set, 1, static_cast<int32_t>(i), *pins_[i]);
        AddPropertyHandlers(config_.output_property_set, 2, static_cast<int32_t>(i), *pins_[i]);
    }
}

DstHostFilter::~DstHostFilter() {
    DstHostFilter* self = this;
    g_live_host.compare_exchange_strong(self, nullptr);
}

// Both handlers keep copies of set, id and pin, and take calls_ around the module call. Pin -1
// stands for the filter itself; other values are the numbers AddPin gave out.
void DstHostFilter::AddPropertyHandlers(const Guid& set, uint32_t id, int32_t pin, PropertySetHost& target) {
    auto get = [this, set, id, pin](void* data, uint32_t size, uint32_t* returned) -> HRESULT {
        if (!data) {  // asked for the size: the module's records are at most 256 bytes
            if (returned) *returned = 256;
            return com::S_OK;
        }
        // Stays 0 if the module writes no size, so the caller's count is always set, also when the
        // call fails.
        uint32_t got = 0;
        std::lock_guard lk(calls_);
        const HRESULT hr = exports_.Get(pin, set, id, nullptr, 0, data, size, &got);
        if (returned) *returned = got;
        return hr;
    };
    auto put = [this, set, id, pin](const void* data, uint32_t size) -> HRESULT {
        std::lock_guard lk(calls_);
        return exports_.Set(pin, set, id, nullptr, 0, data, size);
    };
    target.properties().Add(set, id, get, put);
}

media::BasePin* DstHostFilter::PinAt(int index) {
    return index >= 0 && static_cast<size_t>(index) < pins_.size() ? pins_[static_cast<size_t>(index)].get() : nullptr;
}

bool DstHostFilter::IsOutput(int pin) const { return pin >= 0 && static_cast<size_t>(pin) < pins_.size() && outputs_[static_cast<size_t>(pin)]; }

// The cast holds because AddPin sets outputs_ to true only for the pins it makes as
// OwnedOutputPin.
media::BaseOutputPin* DstHostFilter::Output(int pin) {
    return IsOutput(pin) ? static_cast<media::BaseOutputPin*>(pins_[static_cast<size_t>(pin)].get()) : nullptr;
}

// ---- callbacks ----

int32_t DstHostFilter::AddPin(const char16_t* name, bool output) {
    // The pin number is the index into pins_, outputs_, ended_, waiting_ and end_waiting_, so all
    // five must grow together: the first pin is 0, the next 1.
    const int number = static_cast<int>(pins_.size());
    if (output)
        pins_.push_back(std::make_unique<media::OwnedOutputPin>(this, this, number, NarrowPinName(name)));
    else
        pins_.push_back(std::make_unique<media::OwnedInputPin>(this, this, number, NarrowPinName(name)));
    outputs_.push_back(output);
    ended_.push_back(false);
    waiting_.emplace_back();
    end_waiting_.push_back(false);
    return number;
}

// Returns 0 on success and 1 on failure, as the other buffer and type callbacks do. A type longer
// than the buffer is cut to size bytes; with no buffer the call only tells whether the pin is
// connected.
int32_t DstHostFilter::CurrentMediaType(int32_t pin, uint8_t* buffer, int32_t size) {
    media::BasePin* p = PinAt(pin);
    if (!p || !p->IsConnected()) return 1;
    if (buffer && size > 0) {
        const std::vector<uint8_t> flat = FlattenType(p->media_type());
        std::memcpy(buffer, flat.data(), std::min(flat.size(), static_cast<size_t>(size)));
    }
    return 0;
}

int32_t DstHostFilter::ChangeMediaType(int32_t pin, const uint8_t* type, int32_t size) {
    media::BasePin* p = PinAt(pin);
    media::MediaType changed;
    if (!IsOutput(pin) || !p->peer() || !type || size < 0 ||
        !media::Unflatten(type, static_cast<size_t>(size), &changed))
        return 1;
    // Only S_OK counts as consent; a success code such as S_FALSE is a refusal too.
    if (p->peer()->QueryAccept(changed) != com::S_OK) return 1;
    // The change reaches the peer with the next sample delivered, not now. A second change
    // accepted before that replaces this one.
    pending_type_ = std::make_unique<media::MediaType>(std::move(changed));
    return 0;
}

int32_t DstHostFilter::GetDeliveryBuffer(int32_t pin, uint8_t** buffer, int32_t* size) {
    media::BaseOutputPin* out = Output(pin);
    if (!out || !buffer || !size) return 1;
    ComPtr<media::IMediaSample> sample;
    if (com::Failed(out->GetDeliveryBuffer(sample.put(), nullptr, nullptr, 0)) || !sample) return 1;
    uint8_t* data = nullptr;
    if (com::Failed(sample->GetPointer(&data)) || !data) return 1;
    *buffer = data;
    *size = sample->GetSize();
    // The data pointer is the key by which the module names the buffer later. The reference held
    // here keeps the memory valid until the module releases it or the filter stops.
    buffers_.emplace(data, std::move(sample));
    return 0;
}

int32_t DstHostFilter::Deliver(int32_t pin, uint8_t* buffer, int32_t count, const SampleProperties* props) {
    media::BaseOutputPin* out = Output(pin);
    auto it = buffers_.find(buffer);
    // Refuses a pointer that was not handed out or was already released, and a count beyond the
    // sample's size. A delivered sample stays in buffers_ until ReleaseDeliveryBuffer.
    if (!out || it == buffers_.end() || !props || count < 0 || count > it->second->GetSize()) return 1;
    media::IMediaSample* sample = it->second.get();
    sample->SetActualDataLength(count);
    const media::REFERENCE_TIME start = props->start, stop = props->stop;
    // A negative start means the sample has no time, and null pointers clear both times.
    if (start >= 0) {
        sample->SetTime(&start, &stop);
    } else {
        sample->SetTime(nullptr, nullptr);
    }
    // The first sample after a start carries both flags.
    sample->SetSyncPoint(props->first_flag != 0);
    sample->SetDiscontinuity(props->second_flag != 0);
    // The new type goes on one sample only and is then forgotten.
    if (pending_type_) {
        sample->SetMediaType(pending_type_.get());
        pending_type_.reset();
    }
    return com::Failed(out->Deliver(sample)) ? 1 : 0;
}

// Drops the filter's reference only; a downstream filter that still holds the sample keeps it
// alive. An unknown pointer gives 1.
int32_t DstHostFilter::ReleaseDeliveryBuffer(int32_t, uint8_t* buffer) { return buffers_.erase(buffer) ? 0 : 1; }

int32_t DstHostFilter::Notify(int32_t code, intptr_t param1, intptr_t param2) {
    return NotifyEvent(code, param1, param2);
}

// ---- pins ----

HRESULT DstHostFilter::CheckPinType(int pin, const media::MediaType& type) {
    const std::vector<uint8_t> flat = FlattenType(type);
    std::lock_guard lk(calls_);
    const int32_t rc = IsOutput(pin) ? exports_.CheckOutputMediaType(pin, flat.data())
                                     : exports_.CheckInputMediaType(pin, flat.data());
    return rc == kOk ? com::S_OK : com::E_FAIL;
}

// Input pins propose no types. For an output, kFalse from the module ends the list, and any other
// result but kOk is an error.
HRESULT DstHostFilter::PinType(int pin, int index, media::MediaType* type) {
    if (!IsOutput(pin) || !type) return media::VFW_S_NO_MORE_ITEMS;
    // The module is given no length, so the buffer must have room for the largest flat type.
    uint8_t flat[kMtMaxFlattened] = {};
    int32_t rc = 0;
    {
        std::lock_guard lk(calls_);
        rc = exports_.GetMediaType(pin, index, flat);
    }
    if (rc == kFalse) return media::VFW_S_NO_MORE_ITEMS;
    if (rc != kOk || !media::Unflatten(flat, sizeof flat, type)) return com::E_FAIL;
    return com::S_OK;
}

HRESULT DstHostFilter::PinConnected(int pin, media::IPin*) {
    std::lock_guard lk(calls_);
    return exports_.CompleteConnect(pin, 0) == kOk ? com::S_OK : com::E_FAIL;
}

void DstHostFilter::PinDisconnected(int pin) {
    std::lock_guard lk(calls_);
    exports_.BreakConnect(pin);
}

// A sample the module refuses (S_FALSE: the multiplexer keeps its streams
// in step and wants another input first) waits in its pin's queue, and the
// upstream filter goes on; every sample a module takes lets the queues be
// offered again, in order. Upstream buffers that wait bound the queues. No
// streaming thread blocks here, so one upstream thread may feed all inputs.
HRESULT DstHostFilter::PinReceive(int pin, media::IMediaSample* sample) {
    uint8_t* data = nullptr;
    if (com::Failed(sample->GetPointer(&data)) || !data) return com::E_POINTER;
    std::lock_guard lk(calls_);
    std::deque<ComPtr<media::IMediaSample>>& waiting = waiting_[static_cast<size_t>(pin)];
    // A newer sample must not overtake those already waiting, so it joins the end and the queue is
    // offered from its front.
    if (!waiting.empty()) {
        waiting.emplace_back(sample);
        return OfferWaiting();
    }
    const int32_t rc = exports_.Receive(pin, data, sample->GetActualDataLength());
    if (rc == kFalse) {
        waiting.emplace_back(sample);
        return com::S_OK;
    }
    // The module's own error code goes upstream unchanged, and the sample is not queued.
    if (rc < 0) return rc;
    return OfferWaiting();
}

// Passes over the inputs until a whole pass moves nothing. If input 0 waits with A, input 1 with
// B, and the module wants B first, pass one takes B, pass two takes A, and pass three ends the
// loop.
HRESULT DstHostFilter::OfferWaiting() {
    HRESULT result = com::S_OK;
    for (bool went_on = true; went_on;) {
        went_on = false;
        for (size_t pin = 0; pin < waiting_.size(); ++pin) {
            std::deque<ComPtr<media::IMediaSample>>& waiting = waiting_[pin];
            while (!waiting.empty()) {
                uint8_t* data = nullptr;
                waiting.front()->GetPointer(&data);
                const int32_t rc = exports_.Receive(static_cast<int32_t>(pin), data,
                                                    waiting.front()->GetActualDataLength());
                if (rc == kFalse) break;
                // A sample that fails is removed like one that was taken, or it would block its
                // queue. The others are still offered, and the last error is returned.
                waiting.pop_front();
                went_on = true;
                if (rc < 0) result = rc;
            }
            // The queue was emptied in this pass, so went_on is set and another pass follows: the
            // end of this input may let the module take what others have waiting.
            if (waiting.empty() && end_waiting_[pin]) {
                end_waiting_[pin] = false;
                EndInput(static_cast<int>(pin));
            }
        }
    }
    return result;
}

void DstHostFilter::DropWaiting() {
    for (auto& waiting : waiting_) waiting.clear();
    std::fill(end_waiting_.begin(), end_waiting_.end(), false);
}

// Only the start of a flush matters. It drops this pin's samples together with an end that was to
// follow them; the module is not told.
void DstHostFilter::PinFlush(int pin, bool begin) {
    if (!begin) return;
    std::lock_guard lk(calls_);
    waiting_[static_cast<size_t>(pin)].clear();
    end_waiting_[static_cast<size_t>(pin)] = false;
}

HRESULT DstHostFilter::PinEndOfStream(int pin) {
    std::lock_guard lk(calls_);
    // An input's end is taken once a run (an upstream filter may end its
    // outputs once for each of its own inputs); it follows the samples that
    // still wait.
    const size_t i = static_cast<size_t>(pin);
    if (ended_[i] || end_waiting_[i]) return com::S_OK;
    if (!waiting_[i].empty()) {
        end_waiting_[i] = true;
        return com::S_OK;
    }
    EndInput(pin);
    // With this input ended, the module may now take samples of other inputs that it refused
    // before.
    return OfferWaiting();
}

void DstHostFilter::EndInput(int pin) {
    // Flush comes first so that output the module still delivers from it goes ahead of the end of
    // stream below.
    exports_.Flush(pin);
    ended_[static_cast<size_t>(pin)] = true;
    // Unconnected inputs do not count. With inputs 0 and 1 connected and 2 not, the end of 0
    // returns here and the end of 1 goes on to end the outputs.
    for (size_t i = 0; i < pins_.size(); ++i)
        if (!outputs_[i] && pins_[i]->IsConnected() && !ended_[i]) return;
    for (size_t i = 0; i < pins_.size(); ++i)
        if (auto* out = Output(static_cast<int>(i)); out && out->IsConnected()) out->DeliverEndOfStream();
}

// The module names the count and size; the allocator is set up after calls_ is released.
HRESULT DstHostFilter::PinBufferSize(int pin, media::IMemAllocator* allocator, media::ALLOCATOR_PROPERTIES* request) {
    int32_t count = 0, size = 0;
    {
        std::lock_guard lk(calls_);
        if (exports_.DecideBufferSize(pin, &count, &size) != kOk) return com::E_FAIL;
    }
    return media::SetBuffers(allocator, request, count, size);
}

void DstHostFilter::OnStateChanged(media::FilterState state) {
    std::lock_guard lk(calls_);
    switch (state) {
        case media::FilterState::Stopped:
            // The module stops before the queues and buffers_ are emptied, since it may still use
            // its buffers until Stop returns.
            if (started_) exports_.Stop();
            started_ = false;
            DropWaiting();
            buffers_.clear();
            break;
        case media::FilterState::Paused:
            // True when coming from Stopped. A pause from Running keeps the queues and ends, as
            // the run goes on. If Start fails, started_ stays false, so a later Stopped does not
            // call Stop.
            if (!started_) {
                std::fill(ended_.begin(), ended_.end(), false);
                DropWaiting();
                started_ = exports_.Start() == kOk;
            }
            exports_.Pause();
            break;
        case media::FilterState::Running: exports_.Run(); break;
    }
}

}  // namespace kiso::dst
