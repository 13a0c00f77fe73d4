// Renderers: one input pin; each sample is shown at its time on the
// filter's clock (at once without a clock). Paused, a renderer holds the
// first sample and its pause is complete; it sends EC_COMPLETE once the
// stream ended while running, steps frame by frame on request, and keeps
// the volume and rectangles a graph hands it.
#pragma once

#include <memory>

#include "platform/media/filter_base.h"
#include "platform/sync/event.h"

namespace kiso::media {

class BaseRenderer : public BaseFilter, public IAMFilterMiscFlags, public IVideoFrameStep {
public:
    HRESULT QueryInterface(const Guid& iid, void** out) override { return BaseFilter::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BaseFilter::AddRef(); }
    uint32_t Release() override { return BaseFilter::Release(); }

    // Paused without a sample and not at the end: waits up to the time-out
    // for one, then answers VFW_S_STATE_INTERMEDIATE.
    HRESULT GetState(uint32_t timeout_ms, FilterState* state) override;

    uint32_t GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    HRESULT Step(uint32_t frames, IUnknown* step_object) override;
    HRESULT CanStep(int32_t, IUnknown*) override { return com::S_OK; }
    HRESULT CancelStep() override;

    class InputPin;

protected:
    explicit BaseRenderer(const Guid& clsid);
    // With an input pin of that name ("In" otherwise).
    BaseRenderer(const Guid& clsid, std::string pin_name);
    ~BaseRenderer() override;

    virtual HRESULT CheckMediaType(const MediaType& type) = 0;
    // Shows the sample (streaming lock held).
    virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;
    // A sample taken in but dropped by a stop or a flush.
    virtual void OnDiscard(IMediaSample*) {}
    virtual HRESULT GetInputMediaType(int, MediaType*) { return VFW_S_NO_MORE_ITEMS; }

    int Pins() override { return 1; }
    BasePin* PinAt(int) override;
    bool QueryExtra(const Guid& iid, void** out) override;
    void WakeStreaming() override;
    void OnStateChanged(FilterState state) override;
    InputPin& input();

private:
    friend class InputPin;
    HRESULT ReceiveSample(IMediaSample* sample);
    HRESULT EndOfStreamReached();
    void Flush(bool begin);

    std::unique_ptr<InputPin> input_;
    std::mutex mu_;  // the render state below; taken inside the streaming lock
    std::condition_variable cv_;
    bool have_sample_ = false;  // paused holding a sample
    bool eos_ = false;
    bool complete_sent_ = false;
    bool flushing_ = false;
    uint32_t step_ = 0;          // frames left to step; 0: no step
    bool step_blocked_ = false;  // the step is done: hold the next sample
    uint64_t wake_count_ = 0;
    sync::Event advise_event_{false, false};
    sync::Event wake_event_{false, false};
};

class BaseRenderer::InputPin final : public BaseInputPin {
public:
    explicit InputPin(BaseRenderer* r, std::string name = "In")
        : BaseInputPin(r, std::move(name), PinDirection::Input), owner_(r) {}
    HRESULT GetMediaType(int index, MediaType* type) override { return owner_->GetInputMediaType(index, type); }

protected:
    HRESULT CheckMediaType(const MediaType& t) override { return owner_->CheckMediaType(t); }
    HRESULT OnReceive(IMediaSample* s) override { return owner_->ReceiveSample(s); }
    HRESULT OnEndOfStream() override { return owner_->EndOfStreamReached(); }
    void OnBeginFlush() override { owner_->Flush(true); }
    void OnEndFlush() override { owner_->Flush(false); }

private:
    BaseRenderer* owner_;
};

}  // namespace kiso::media
