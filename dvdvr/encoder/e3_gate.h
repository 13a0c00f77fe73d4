// E3Gate: the proxy through which every caller reaches the hardware
// encoder. Each operation runs under one recursive lock, so no two
// operations of the encoder overlap; a caller that must keep others out
// across several operations holds the lock with Lock and Unlock. A channel
// change first signals the graph's channel-change event.
#pragma once

#include <mutex>

#include "platform/sync/event.h"
#include "vr/vr_encoder.h"

namespace kiso::vr {

class E3Gate final : public IVREncoder {
public:
    E3Gate() = default;
    E3Gate(const E3Gate&) = delete;
    E3Gate& operator=(const E3Gate&) = delete;

    // The proxy answers IUnknown only.
    HRESULT QueryInterface(const Guid& iid, void** out) override;
    uint32_t AddRef() override { return refs_.Add(); }
    uint32_t Release() override;

    // Keeps the encoder with one reference and lets the previous one go;
    // null clears it.
    void SetTarget(IVREncoder* target);
    bool HasTarget();
    // The graph's channel-change event (not owned), or null.
    void AttachChannelEvent(sync::Event* event);
    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }

    // Without a target every operation answers E_FAIL.
    HRESULT Initialize(uint32_t rootKey, const char* keyPath, IEncoderEventSink* sink) override;
    HRESULT LoadEncoder(media::IGraphBuilder* graph, media::IPin** first, media::IPin** second,
                        uint32_t* outputType) override;
    HRESULT GraphConnected(media::IGraphBuilder* graph) override;
    HRESULT ReleaseGraph(media::IGraphBuilder* graph) override;
    HRESULT InitializeEncoder() override;
    HRESULT TerminateEncoder() override;
    HRESULT StartEncoder() override;
    HRESULT StopEncoder() override;
    HRESULT Reserved11() override;
    HRESULT Reserved12() override;
    HRESULT SetVideoSource(const uint32_t* source, uint32_t* current) override;
    HRESULT SetVideoParam(const VREncVideoParam* param, VREncVideoParam* current) override;
    HRESULT SetAudioParam(const VREncAudioParam* param, VREncAudioParam* current) override;
    HRESULT SelChannel(uint32_t channel, VREncChannelInfo* info) override;
    HRESULT SetBoardParameter(const VREncChannelInfo* info) override;
    HRESULT GetBoardParameter(VREncChannelInfo* info) override;
    HRESULT SetAudioMode(uint32_t mode) override;
    HRESULT GetAudioMode(uint32_t* mode, uint32_t* received) override;
    HRESULT SetAudioVolume(const int32_t* volume, int32_t* current) override;
    HRESULT SetColorParam(const VREncColorParam* param, VREncColorParam* current) override;
    HRESULT SetVideoOption(const uint32_t* options, VREncVideoOptions* current) override;
    HRESULT GetEncStatus(VREncStatus* status) override;
    HRESULT Reserved25(uint32_t a, uint32_t b, uint32_t c, uint32_t d) override;

private:
    ~E3Gate() = default;

    // Calls the target's operation under the lock.
    template <typename... P, typename... A>
    HRESULT Forward(HRESULT (IVREncoder::*op)(P...), A... args) {
        std::lock_guard lk(lock_);
        if (!target_) return com::E_FAIL;
        return (target_.get()->*op)(args...);
    }

    com::RefCount refs_;
    com::ComPtr<IVREncoder> target_;
    sync::Event* channel_event_ = nullptr;
    std::recursive_mutex lock_;
};

}  // namespace kiso::vr
