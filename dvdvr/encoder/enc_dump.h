// EncDump: the last filter of the encoding graph. Gathers the finished
// 2048-byte packs into larger samples (a new one at every pack with a
// system header, the first of a VOBU) and hands them to the stream sink;
// injects marker samples into the same stream on request; lets the graph
// poll whether packs arrive. Buffers are asked for without waiting, with
// short sleeps, so that the streaming thread never blocks without bound.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/media/allocator.h"
#include "platform/media/filter_base.h"
#include "vr/capture_filters.h"

namespace kiso::vr {

using media::IMediaSample;
using media::IMemAllocator;
using media::REFERENCE_TIME;
using com::ComPtr;

class EncDump final : public media::BaseFilter, public IEncDumpControl, public IMarkerNotify {
public:
    // How long buffers are waited for.
    struct RetrySchedule {
        int pack_attempts = 5;      // from the pack allocator
        int rescue_rounds = 20;     // then from the attached and the pack allocator
        uint32_t pack_sleep_ms = 5;
        int marker_attempts = 500;  // per round
        uint32_t marker_sleep_ms = 10;
        int emergency_stops = 3;    // rounds after which a marker is given up
    };

    EncDump();

    HRESULT QueryInterface(const Guid& iid, void** out) override { return BaseFilter::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BaseFilter::AddRef(); }
    uint32_t Release() override { return BaseFilter::Release(); }

    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;

    HRESULT Attach(IMemAllocator* allocator, IEncStreamSink* sink) override;
    HRESULT Notify(uint32_t event, uint32_t code) override;
    HRESULT PollReceived() override;

    void SetRetrySchedule(const RetrySchedule& schedule);

    class InputPin;

protected:
    ~EncDump() override;
    int Pins() override { return 1; }
    media::BasePin* PinAt(int) override;
    bool QueryExtra(const Guid& iid, void** out) override;

private:
    friend class InputPin;
    HRESULT ReceivePacks(IMediaSample* sample);
    HRESULT PackStep(const uint8_t* pack);
    // Hands the current sample on (receive lock held).
    void HandOnCurrent();
    void DeliverToSink(ComPtr<IMediaSample> sample);
    HRESULT TryGet(IMemAllocator* allocator, ComPtr<IMediaSample>* out);
    RetrySchedule schedule() const;

    std::unique_ptr<InputPin> input_;
    ComPtr<media::MemAllocator> marker_allocator_;
    ComPtr<media::MemAllocator> pack_allocator_;

    mutable std::mutex attach_mu_;  // attached allocator, sink, schedule
    ComPtr<IMemAllocator> attached_;
    IEncStreamSink* sink_ = nullptr;
    RetrySchedule schedule_;

    std::mutex receive_mu_;  // the current sample
    ComPtr<IMediaSample> current_;
    std::atomic<uint32_t> received_{0};
};

}  // namespace kiso::vr
