/*
 * Builds a filter whose input 0 passes YUY2 video samples to one output, while the other inputs
 * accept data and drop it. Samples, end of stream, flushes and new segments all take the same
 * path: the input pin checks its number, then calls the mixer's output pin if that is connected.
 * The output offers the type the video input was connected with, so the input has to be connected
 * first. Statistics go the other way, from the filter on the far side of the output. Settings made
 * on an input are stored under that pin's own lock and do not alter the samples.
 */
#include "platform/media/overlay_mixer.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "platform/com/factory.h"
#include "platform/media/filter_base.h"
#include "platform/media/filter_pins.h"
#include "platform/media/formats.h"
#include "platform/media/guids.h"
#include "platform/media/reference_filters.h"
#include "platform/media/reference_filters_internal.h"

namespace kiso::media {
namespace {

using namespace com;

constexpr int kMixerInputs = 4;

// The width and height of a packed 4:2:2 video type; false for any other.
bool MixerFrameOf(const MediaType& t, int32_t* width, int32_t* height) {
    if (t.majortype != MEDIATYPE_Video || t.subtype != MEDIASUBTYPE_YUY2) return false;
    // Both headers are declared out here because b points into one of them and is read after the
    // if chain.
    VIDEOINFOHEADER2 v2;
    VIDEOINFOHEADER v1;
    const BITMAPINFOHEADER* b = nullptr;
    if (t.formattype == FORMAT_VideoInfo2 && Read(t.format, &v2)) b = &v2.bmiHeader;
    else if (t.formattype == FORMAT_VideoInfo && Read(t.format, &v1)) b = &v1.bmiHeader;
    // A negative height marks a top-down picture and is returned as positive. The 4096 limits also
    // keep callers' w * h * 2 within int32_t: at most 4096 * 4096 * 2 = 33554432. Outputs are not
    // written on failure.
    if (!b || b->biWidth <= 0 || b->biHeight == 0 || b->biWidth > 4096 || b->biHeight > 4096 || b->biHeight < -4096)
        return false;
    *width = b->biWidth;
    *height = b->biHeight < 0 ? -b->biHeight : b->biHeight;
    return true;
}

// Input pins keep a pointer to the mixer, so their methods that call output() are defined after
// the class is complete.
class OverlayMixer;

class MixerInputPin final : public BaseInputPin, public IMixerPinConfig2 {
public:
    MixerInputPin(OverlayMixer* mixer, int number);

    // Both bases bring in IUnknown; these overrides send either route to the pin's one identity
    // and reference count.
    HRESULT QueryInterface(const Guid& iid, void** out) override { return BaseInputPin::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BaseInputPin::AddRef(); }
    uint32_t Release() override { return BaseInputPin::Release(); }

    HRESULT SetColorKey(const COLORKEY* key) override {
        if (!key) return E_POINTER;
        // A rejected key leaves the stored one as it was. Until the first successful call the
        // stored KeyType is 0, a value that this setter does not accept.
        if (key->KeyType != CK_INDEX && key->KeyType != CK_RGB) return E_INVALIDARG;
        std::lock_guard lk(config_mu_);
        key_ = *key;
        return S_OK;
    }
    // Either pointer may be null, but not both. One lock covers both copies, so the colour belongs
    // to the key returned with it.
    HRESULT GetColorKey(COLORKEY* key, uint32_t* color) override {
        if (!key && !color) return E_POINTER;
        std::lock_guard lk(config_mu_);
        if (key) *key = key_;
        if (color) *color = key_.LowColorValue;
        return S_OK;
    }
    HRESULT SetAspectRatioMode(int32_t mode) override {
        if (mode < AM_ARMODE_STRETCHED || mode > AM_ARMODE_STRETCHED_AS_PRIMARY) return E_INVALIDARG;
        std::lock_guard lk(config_mu_);
        aspect_mode_ = mode;
        return S_OK;
    }
    HRESULT GetAspectRatioMode(int32_t* mode) override {
        if (!mode) return E_POINTER;
        std::lock_guard lk(config_mu_);
        *mode = aspect_mode_;
        return S_OK;
    }
    // The structure is copied whole; dwSize and dwFlags are not examined.
    HRESULT SetOverlaySurfaceColorControls(const DDCOLORCONTROL* controls) override {
        if (!controls) return E_POINTER;
        std::lock_guard lk(config_mu_);
        controls_ = *controls;
        return S_OK;
    }
    // The video input asks for buffers of whole frames of its type.
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override {
        int32_t w = 0, h = 0;
        if (!props) return E_POINTER;
        // For 720x480 the answer is two buffers of 720 * 480 * 2 = 691200 bytes, as YUY2 takes two
        // bytes per pixel. Inputs other than 0 have no requirements to give.
        if (number_ != 0 || !MixerFrameOf(media_type(), &w, &h)) return E_NOTIMPL;
        *props = {2, w * h * 2, 1, 0};
        return S_OK;
    }
    HRESULT GetOverlaySurfaceColorControls(DDCOLORCONTROL* controls) override {
        if (!controls) return E_POINTER;
        std::lock_guard lk(config_mu_);
        *controls = controls_;
        return S_OK;
    }

protected:
    // Both interface ids are offered, so a caller that knows only the older interface reaches the
    // same object.
    bool QueryExtra(const Guid& iid, void** out) override {
        return BaseInputPin::QueryExtra(iid, out) || Offer<IMixerPinConfig>(iid, this, out) ||
               Offer<IMixerPinConfig2>(iid, this, out);
    }
    HRESULT CheckMediaType(const MediaType& t) override;
    HRESULT OnReceive(IMediaSample* s) override;
    HRESULT OnEndOfStream() override;
    void OnBeginFlush() override;
    void OnEndFlush() override;
    void OnNewSegment(REFERENCE_TIME s, REFERENCE_TIME e, double r) override;

private:
    // Not owned: the mixer owns its pins and outlives them.
    OverlayMixer* mixer_;
    const int number_;
    // Guards the three settings below, which applications may change while samples are streaming.
    std::mutex config_mu_;
    COLORKEY key_;
    int32_t aspect_mode_ = AM_ARMODE_STRETCHED;
    DDCOLORCONTROL controls_;
};

class MixerOutputPin final : public BaseOutputPin {
public:
    MixerOutputPin(BaseFilter* mixer, MixerInputPin* video) : BaseOutputPin(mixer, "Output", PinDirection::Output), video_(video) {}
    HRESULT GetMediaType(int index, MediaType* t) override {
        // Only one type is offered, and none before the video input is connected.
        if (index != 0 || !video_->IsConnected()) return VFW_S_NO_MORE_ITEMS;
        return video_->ConnectionMediaType(t);
    }

protected:
    HRESULT CheckMediaType(const MediaType& t) override {
        int32_t w = 0, h = 0;
        return video_->IsConnected() && MixerFrameOf(t, &w, &h) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* r) override {
        // Frames pass through from the video input; the allocator is only
        // what a connection needs.
        int32_t w = 0, h = 0;
        MixerFrameOf(media_type(), &w, &h);
        // If the type gives no frame size, w and h are still 0 and the request is for 2 bytes,
        // never for an empty buffer.
        return SetBuffers(a, r, 1, std::max(w * h * 2, 2));
    }

private:
    MixerInputPin* video_;
};

class OverlayMixer final : public BaseFilter, public IQualProp {
public:
    OverlayMixer() : BaseFilter(CLSID_OverlayMixer) {
        // The inputs have to exist before the output, which keeps a pointer to input 0.
        for (int i = 0; i < kMixerInputs; ++i) inputs_[i] = std::make_unique<MixerInputPin>(this, i);
        output_ = std::make_unique<MixerOutputPin>(this, inputs_[0].get());
    }
    HRESULT QueryInterface(const Guid& iid, void** out) override { return BaseFilter::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BaseFilter::AddRef(); }
    uint32_t Release() override { return BaseFilter::Release(); }

    // ---- the renderer's statistics ----
    HRESULT get_FramesDroppedInRenderer(int32_t* n) override {
        return FromRenderer(n, [](IQualProp* q, int32_t* v) { return q->get_FramesDroppedInRenderer(v); });
    }
    HRESULT get_FramesDrawn(int32_t* n) override {
        return FromRenderer(n, [](IQualProp* q, int32_t* v) { return q->get_FramesDrawn(v); });
    }
    HRESULT get_AvgSyncOffset(int32_t* ms) override {
        return FromRenderer(ms, [](IQualProp* q, int32_t* v) { return q->get_AvgSyncOffset(v); });
    }

    MixerOutputPin& output() { return *output_; }

protected:
    int Pins() override { return kMixerInputs + 1; }
    // Indices 0 to 3 are the inputs and 4 is the output; anything else gives null.
    BasePin* PinAt(int i) override {
        if (i >= 0 && i < kMixerInputs) return inputs_[i].get();
        return i == kMixerInputs ? output_.get() : nullptr;
    }
    bool QueryExtra(const Guid& iid, void** out) override { return Offer<IQualProp>(iid, this, out); }

private:
    // Runs fn on the IQualProp of the filter connected to the output. The value is zeroed first,
    // so every early S_OK reports 0: no connection, no filter, or a filter without the interface.
    template <typename Fn>
    HRESULT FromRenderer(int32_t* value, Fn fn) {
        if (!value) return E_POINTER;
        *value = 0;
        ComPtr<IPin> peer;
        if (output_->ConnectedTo(peer.put()) != S_OK) return S_OK;
        PinInfo info;
        if (Failed(peer->QueryPinInfo(&info)) || !info.filter) return S_OK;
        // QueryPinInfo hands over a reference to the filter; Adopt takes it without adding
        // another, so it is released once.
        ComPtr<IBaseFilter> renderer = ComPtr<IBaseFilter>::Adopt(info.filter);
        ComPtr<IQualProp> q = renderer.As<IQualProp>();
        return q ? fn(q.get(), value) : S_OK;
    }

    // Members are destroyed in reverse order, so the output goes before the input it points to.
    std::array<std::unique_ptr<MixerInputPin>, kMixerInputs> inputs_;
    std::unique_ptr<MixerOutputPin> output_;
};

MixerInputPin::MixerInputPin(OverlayMixer* mixer, int number)
    : BaseInputPin(mixer, "Input" + std::to_string(number), PinDirection::Input), mixer_(mixer), number_(number) {}

HRESULT MixerInputPin::CheckMediaType(const MediaType& t) {
    if (number_ != 0) return S_OK;  // sub-pictures and captions: taken, not shown
    int32_t w = 0, h = 0;
    return MixerFrameOf(t, &w, &h) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT MixerInputPin::OnReceive(IMediaSample* s) {
    if (number_ != 0 || !mixer_->output().IsConnected()) return S_OK;
    const HRESULT hr = mixer_->output().Deliver(s);
    // S_FALSE from downstream is not passed back to the sender; failures are, unchanged.
    return hr == S_FALSE ? S_OK : hr;
}

HRESULT MixerInputPin::OnEndOfStream() {
    // Only the video input ends the stream. A caption input that finishes early must not end the
    // picture.
    if (number_ != 0 || !mixer_->output().IsConnected()) return S_OK;
    return mixer_->output().DeliverEndOfStream();
}

void MixerInputPin::OnBeginFlush() {
    // A flush on another input stays there, so it cannot discard video frames queued downstream.
    if (number_ == 0 && mixer_->output().IsConnected()) mixer_->output().DeliverBeginFlush();
}

void MixerInputPin::OnEndFlush() {
    if (number_ == 0 && mixer_->output().IsConnected()) mixer_->output().DeliverEndFlush();
}

void MixerInputPin::OnNewSegment(REFERENCE_TIME s, REFERENCE_TIME e, double r) {
    if (number_ == 0 && mixer_->output().IsConnected()) mixer_->output().DeliverNewSegment(s, e, r);
}

}  // namespace

int32_t CreateOverlayMixer(const Guid* iid, void** out) { return com::CreateOf<OverlayMixer>(iid, out); }

}  // namespace kiso::media
