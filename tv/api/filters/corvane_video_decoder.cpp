#include "tv/api/filters/corvane_video_decoder.h"

#include "platform/com/factory.h"
#include "platform/media/reference_filters.h"

namespace kiso::tvapi {

using namespace com;
using media::IPin;

namespace {

ComPtr<IPin> InnerPinNamed(media::IBaseFilter* filter, const char* name) {
    ComPtr<IPin> pin;
    if (filter) filter->FindPin(name, pin.put());
    return pin;
}

}  // namespace

CorvaneVideoDecoder::CorvaneVideoDecoder() : BaseFilter(CLSID_CorvaneVideoDecoder) {
    inner_ = CreateInstance<media::IBaseFilter>(media::CLSID_KisoVideoDecoder);
    ComPtr<IPin> in = InnerPinNamed(inner_.get(), "In"), out = InnerPinNamed(inner_.get(), "Out");
    if (!in || !out) {
        inner_.reset();
        return;
    }
    in_ = std::make_unique<media::ForwardingPin>(this, in.get());
    out_ = std::make_unique<media::ForwardingPin>(this, out.get());
}

CorvaneVideoDecoder::~CorvaneVideoDecoder() = default;

bool CorvaneVideoDecoder::QueryExtra(const Guid& iid, void** out) {
    return Offer<ICorvaneDecoderSwitch>(iid, this, out) || Offer<ICorvaneDecoderPosition>(iid, this, out);
}

HRESULT CorvaneVideoDecoder::Stop() {
    if (inner_) inner_->Stop();
    return BaseFilter::Stop();
}

HRESULT CorvaneVideoDecoder::Pause() {
    if (inner_) {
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

HRESULT CorvaneVideoDecoder::GetState(uint32_t timeout_ms, media::FilterState* state) {
    if (inner_) {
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
    graph_.store(graph);
    return BaseFilter::JoinFilterGraph(graph, name);
}

int CorvaneVideoDecoder::PinCount() { return inner_ ? 2 : 0; }

HRESULT CorvaneVideoDecoder::GetPin(int index, IPin** pin) {
    if (!pin) return E_POINTER;
    *pin = nullptr;
    if (!inner_ || index < 0 || index > 1) return media::VFW_S_NO_MORE_ITEMS;
    *pin = index == 0 ? in_.get() : out_.get();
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
    if (Succeeded(seeking->GetCurrentPosition(&now)) && now > 0) *position = now;
    return S_OK;
}

}  // namespace kiso::tvapi
