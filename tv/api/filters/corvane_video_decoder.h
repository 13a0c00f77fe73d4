// "Corvane MPEG-2 Video Decoder": the framework's MPEG-2 video decoder
// shown under the engine's class, with the pins "In" and "Out", giving YUY2
// (or I420) pictures. What comes in is queued and fed to the decoder from a
// thread of the filter's own, so that the splitter goes on with the sound
// while a paused video renderer holds the first picture. Besides the
// decoder it answers a switch the play graphs turn on once (kept, it
// changes nothing in the decoding) and the position of the picture shown,
// in 100 ns.
#pragma once

#include <atomic>
#include <memory>

#include "platform/media/filter_base.h"
#include "platform/media/filter_pins.h"
#include "tv/api/filters/stream_queue.h"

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

class CorvaneVideoDecoder final : public media::BaseFilter,
                                  public media::PinOwner,
                                  public ICorvaneDecoderSwitch,
                                  public ICorvaneDecoderPosition {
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

    com::HRESULT CheckPinType(int pin, const media::MediaType& type) override;
    com::HRESULT PinType(int pin, int index, media::MediaType* type) override;
    com::HRESULT PinConnected(int pin, media::IPin* peer) override;
    void PinDisconnected(int pin) override;
    com::HRESULT PinBufferSize(int pin, media::IMemAllocator* allocator, media::ALLOCATOR_PROPERTIES* request) override;
    com::HRESULT PinReceive(int pin, media::IMediaSample* sample) override;
    com::HRESULT PinEndOfStream(int pin) override;
    void PinFlush(int pin, bool begin) override;
    void PinNewSegment(int pin, media::REFERENCE_TIME start, media::REFERENCE_TIME stop, double rate) override;

    com::HRESULT GetSwitch(int32_t* on) override;
    com::HRESULT SetSwitch(int32_t on) override;
    com::HRESULT GetPosition(int64_t* position) override;

protected:
    // The pins of our own: the input and the feed into the decoder (the
    // output is the decoder's).
    int Pins() override { return inner_ ? 2 : 0; }
    media::BasePin* PinAt(int i) override;
    bool QueryExtra(const com::Guid& iid, void** out) override;
    void OnStateChanged(media::FilterState state) override;
    void WakeStreaming() override;
    bool JoinThreads(uint32_t bound_ms) override;
    bool ThreadsRunning() override;

private:
    com::ComPtr<media::IBaseFilter> inner_;
    com::ComPtr<media::IPin> inner_in_;
    std::unique_ptr<media::OwnedInputPin> in_;
    std::unique_ptr<media::OwnedOutputPin> feed_;
    std::unique_ptr<media::ForwardingPin> out_;
    std::unique_ptr<StreamQueue> queue_;
    std::atomic<int32_t> switch_{0};
    // The graph, for its position (not held: the graph holds us).
    std::atomic<media::IFilterGraph*> graph_{nullptr};
};

}  // namespace kiso::tvapi
