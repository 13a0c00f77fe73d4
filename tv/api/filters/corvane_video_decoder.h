// "Corvane MPEG-2 Video Decoder": the framework's MPEG-2 video decoder
// shown under the engine's class, with its "In" and "Out" pins, giving YUY2
// (or I420) pictures. Besides the decoder it answers a switch the play
// graphs turn on once (kept, it changes nothing in the decoding) and the
// time of the last picture shown, in 100 ns.
#pragma once

#include <atomic>
#include <memory>

#include "platform/media/filter_base.h"

namespace kiso::tvapi {

inline constexpr com::Guid CLSID_CorvaneVideoDecoder = com::MakeGuid("657332DC-7F31-4DE2-A152-16F79490889A");

// The switch: its second slot.
class ICorvaneDecoderSwitch : public com::IUnknown {
public:
    static constexpr com::Guid kIid = com::MakeGuid("D57EA8C7-994F-45CA-A659-FD713EAD036B");
    virtual com::HRESULT GetSwitch(int32_t* on) = 0;
    virtual com::HRESULT SetSwitch(int32_t on) = 0;
};

// The position: its first slot.
class ICorvaneDecoderPosition : public com::IUnknown {
public:
    static constexpr com::Guid kIid = com::MakeGuid("8C64E7BF-6026-4C42-AA63-E97163E9DD17");
    // 0 while no picture has been shown since the graph last ran.
    virtual com::HRESULT GetPosition(int64_t* position) = 0;
};

class CorvaneVideoDecoder final : public media::BaseFilter, public ICorvaneDecoderSwitch, public ICorvaneDecoderPosition {
public:
    CorvaneVideoDecoder();
    ~CorvaneVideoDecoder() override;

    com::HRESULT QueryInterface(const com::Guid& iid, void** out) override {
        return BaseFilter::QueryInterface(iid, out);
    }
    uint32_t AddRef() override { return BaseFilter::AddRef(); }
    uint32_t Release() override { return BaseFilter::Release(); }

    // The decoder inside follows every state change.
    com::HRESULT Stop() override;
    com::HRESULT Pause() override;
    com::HRESULT Run(media::REFERENCE_TIME start) override;
    com::HRESULT GetState(uint32_t timeout_ms, media::FilterState* state) override;
    com::HRESULT SetSyncSource(media::IReferenceClock* clock) override;
    com::HRESULT JoinFilterGraph(media::IFilterGraph* graph, const std::string& name) override;
    int PinCount() override;
    com::HRESULT GetPin(int index, media::IPin** pin) override;
    com::HRESULT FindPin(const std::string& id, media::IPin** pin) override;

    com::HRESULT GetSwitch(int32_t* on) override;
    com::HRESULT SetSwitch(int32_t on) override;
    com::HRESULT GetPosition(int64_t* position) override;

protected:
    int Pins() override { return 0; }
    media::BasePin* PinAt(int) override { return nullptr; }
    bool QueryExtra(const com::Guid& iid, void** out) override;

private:
    com::ComPtr<media::IBaseFilter> inner_;
    std::unique_ptr<media::ForwardingPin> in_, out_;
    std::atomic<int32_t> switch_{0};
    // The graph, for its position (not held: the graph holds us).
    std::atomic<media::IFilterGraph*> graph_{nullptr};
};

}  // namespace kiso::tvapi
