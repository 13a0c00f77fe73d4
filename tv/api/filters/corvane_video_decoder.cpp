/*
 * Puts a shell around a decoder filter it creates itself. Samples arriving on in_ go to queue_,
 * whose thread delivers them through feed_ into the inner decoder's input; the pictures leave by
 * the inner decoder's own output, which out_ shows to the graph. Connecting the input also
 * connects the feed with the same type, and state, clock and graph calls go to both filters. When
 * the inner decoder cannot be set up, inner_ stays null and the shell has no pins.
 */
#include "tv/api/filters/corvane_video_decoder.h"

#include "platform/com/factory.h"
#include "platform/media/reference_filters.h"

namespace kiso::tvapi {

using namespace com;
using media::IPin;

namespace {

// These numbers serve PinAt and the pin callbacks. GetPin counts differently: there 1 is the
// output, not the feed.
enum DecoderPin { kDecoderIn = 0, kDecoderFeed = 1 };
// Room for the largest PES payload.
constexpr int32_t kDecoderFeedBuffer = 65536 + 64;
constexpr int32_t kDecoderFeedBuffers = 8;

ComPtr<IPin> InnerPinNamed(media::IBaseFilter* filter, const char* name) {
    ComPtr<IPin> pin;
    if (filter) filter->FindPin(name, pin.put());
    return pin;
}

}  // namespace

CorvaneVideoDecoder::CorvaneVideoDecoder() : BaseFilter(CLSID_CorvaneVideoDecoder) {
    inner_ = CreateInstance<media::IBaseFilter>(media::CLSID_KisoVideoDecoder);
    inner_in_ = InnerPinNamed(inner_.get(), "In");
    ComPtr<IPin> out = InnerPinNamed(inner_.get(), "Out");
    // Both pins are needed. Resetting inner_ makes both pin counts 0, and the null checks on
    // inner_ and queue_ further down leave the state calls to the base class alone.
    if (!inner_in_ || !out) {
        inner_.reset();
        inner_in_.reset();
        return;
    }
    in_ = std::make_unique<media::OwnedInputPin>(this, this, kDecoderIn, "In");
    feed_ = std::make_unique<media::OwnedOutputPin>(this, this, kDecoderFeed, "Feed");
    out_ = std::make_unique<media::ForwardingPin>(this, out.get());
    // The queue is given plain pointers to both pins; it is declared after them and so destroyed
    // before them.
    queue_ = std::make_unique<StreamQueue>(this, in_.get(), feed_.get());
}

CorvaneVideoDecoder::~CorvaneVideoDecoder() = default;

media::BasePin* CorvaneVideoDecoder::PinAt(int i) {
    return i == kDecoderIn ? static_cast<media::BasePin*>(in_.get()) : feed_.get();
}

bool CorvaneVideoDecoder::QueryExtra(const Guid& iid, void** out) {
    return Offer<ICorvaneDecoderSwitch>(iid, this, out) || Offer<ICorvaneDecoderPosition>(iid, this, out);
}

// ---- pins ----

HRESULT CorvaneVideoDecoder::CheckPinType(int pin, const media::MediaType& type) {
    // The inner decoder decides what the input takes; the feed takes just the type the input was
    // connected with.
    if (pin == kDecoderIn) return inner_in_->QueryAccept(type) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    return in_->IsConnected() && type == in_->media_type() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CorvaneVideoDecoder::PinType(int pin, int index, media::MediaType* type) {
    if (pin != kDecoderFeed || index != 0 || !in_->IsConnected()) return media::VFW_S_NO_MORE_ITEMS;
    *type = in_->media_type();
    return S_OK;
}

HRESULT CorvaneVideoDecoder::PinConnected(int pin, IPin*) {
    if (pin != kDecoderIn) return S_OK;
    // The decoder is fed with what comes in.
    const media::MediaType type = in_->media_type();
    return feed_->Connect(inner_in_.get(), &type);
}

void CorvaneVideoDecoder::PinDisconnected(int pin) {
    if (pin != kDecoderIn || !feed_->IsConnected()) return;
    // Each pin keeps its own side of a connection, so both ends have to be disconnected.
    inner_in_->Disconnect();
    feed_->Disconnect();
}

HRESULT CorvaneVideoDecoder::PinBufferSize(int, media::IMemAllocator* allocator, media::ALLOCATOR_PROPERTIES* request) {
    return media::SetBuffers(allocator, request, kDecoderFeedBuffers, kDecoderFeedBuffer);
}

HRESULT CorvaneVideoDecoder::PinReceive(int, media::IMediaSample* sample) {
    // The queue copies the sample, and S_OK goes back whatever becomes of the copy, so a failure
    // in the decoder is not reported upstream.
    queue_->Receive(sample);
    return S_OK;
}

HRESULT CorvaneVideoDecoder::PinEndOfStream(int) {
    queue_->EndOfStream();
    return S_OK;
}

void CorvaneVideoDecoder::PinFlush(int, bool begin) {
    if (begin) queue_->BeginFlush();
    else queue_->EndFlush();
}

void CorvaneVideoDecoder::PinNewSegment(int, media::REFERENCE_TIME start, media::REFERENCE_TIME stop, double rate) {
    queue_->NewSegment(start, stop, rate);
}

// ---- states: the decoder inside runs ahead of us and stops after us ----

HRESULT CorvaneVideoDecoder::Stop() {
    // Our side stops first, so that the feed does not push into a decoder that has already
    // stopped.
    HRESULT hr = BaseFilter::Stop();
    if (inner_) inner_->Stop();
    return hr;
}

HRESULT CorvaneVideoDecoder::Pause() {
    if (inner_) {
        // The queue thread starts on our own state change, so the decoder must be ready before it.
        // If the decoder refuses, our state is left as it was.
        if (HRESULT hr = inner_->Pause(); Failed(hr)) return hr;
    }
    return BaseFilter::Pause();
}

HRESULT CorvaneVideoDecoder::Run(media::REFERENCE_TIME start) {
    if (inner_) {
        if (HRESULT hr = inner_->Run(start); Failed(hr)) return hr;
    }
    return BaseFilter::Run(start);
}

void CorvaneVideoDecoder::OnStateChanged(media::FilterState state) {
    if (queue_ && state != media::FilterState::Stopped) queue_->Start();
}

void CorvaneVideoDecoder::WakeStreaming() {
    if (queue_) queue_->Wake();
}

bool CorvaneVideoDecoder::JoinThreads(uint32_t bound_ms) { return !queue_ || queue_->Join(bound_ms); }

bool CorvaneVideoDecoder::ThreadsRunning() { return queue_ && queue_->Running(); }

HRESULT CorvaneVideoDecoder::GetState(uint32_t timeout_ms, media::FilterState* state) {
    if (inner_) {
        // Any result but S_OK, such as a change still under way, is the answer for both. Each
        // filter may use the whole timeout, so 1000 ms can become 2000.
        HRESULT hr = inner_->GetState(timeout_ms, state);
        if (hr != S_OK) return hr;
    }
    return BaseFilter::GetState(timeout_ms, state);
}

HRESULT CorvaneVideoDecoder::SetSyncSource(media::IReferenceClock* clock) {
    if (inner_) inner_->SetSyncSource(clock);
    return BaseFilter::SetSyncSource(clock);
}

HRESULT CorvaneVideoDecoder::JoinFilterGraph(media::IFilterGraph* graph, const std::string& name) {
    if (inner_) inner_->JoinFilterGraph(graph, name);
    // A null graph, passed on leaving, clears the pointer that GetPosition tests.
    graph_.store(graph);
    return BaseFilter::JoinFilterGraph(graph, name);
}

// The graph sees "In" and the decoder's "Out".
int CorvaneVideoDecoder::PinCount() { return inner_ ? 2 : 0; }

HRESULT CorvaneVideoDecoder::GetPin(int index, IPin** pin) {
    if (!pin) return E_POINTER;
    *pin = nullptr;
    if (!inner_ || index < 0 || index > 1) return media::VFW_S_NO_MORE_ITEMS;
    *pin = index == 0 ? static_cast<IPin*>(in_.get()) : out_.get();
    (*pin)->AddRef();
    return S_OK;
}

HRESULT CorvaneVideoDecoder::FindPin(const std::string& id, IPin** pin) {
    if (!pin) return E_POINTER;
    *pin = nullptr;
    if (id == "In") return GetPin(0, pin);
    if (id == "Out") return GetPin(1, pin);
    return VFW_E_NOT_FOUND;
}

// ---- the engine's interfaces ----

HRESULT CorvaneVideoDecoder::GetSwitch(int32_t* on) {
    if (!on) return E_POINTER;
    *on = switch_.load();
    return S_OK;
}

HRESULT CorvaneVideoDecoder::SetSwitch(int32_t on) {
    switch_.store(on);
    return S_OK;
}

HRESULT CorvaneVideoDecoder::GetPosition(int64_t* position) {
    if (!position) return E_POINTER;
    *position = 0;
    // The graph's position follows the pictures shown; it is asked only
    // from outside the graph's own calls.
    media::IFilterGraph* graph = graph_.load();
    if (!graph || state() == media::FilterState::Stopped) return S_OK;
    ComPtr<media::IMediaSeeking> seeking = QueryAs<media::IMediaSeeking>(graph);
    if (!seeking) return S_OK;
    media::REFERENCE_TIME now = 0;
    // A failed query or a negative position leaves 0, still with S_OK.
    if (Succeeded(seeking->GetCurrentPosition(&now)) && now > 0) *position = now;
    return S_OK;
}

}  // namespace kiso::tvapi
