// An output pin that can hand its samples to a delivery thread of its own
// through a queue, so that the upstream streaming thread does not wait on
// the filters downstream. A filter that does not start the thread delivers
// synchronously with Deliver and keeps the queue empty.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/media/filter_base.h"
#include "platform/media/worker_thread.h"
#include "vr/capture_filters.h"

namespace kiso::vr {

using media::IMediaSample;
using media::REFERENCE_TIME;
using com::ComPtr;
using com::HRESULT;

struct QueuedPinOptions {
    // Active starts the delivery thread.
    bool start_thread = true;
    // End flush without a begin flush before it begins the flush first.
    bool end_flush_implies_begin = true;
    // End of stream is passed downstream; otherwise it answers E_UNEXPECTED.
    bool passes_end_of_stream = true;
};

class QueuedOutputPin : public media::BaseOutputPin {
public:
    // Queues the sample (one reference) when the pin is connected and its
    // thread runs; otherwise nothing is queued. Always S_OK.
    HRESULT Queue(IMediaSample* sample);
    // Waits, polling every 20 ms, until the queue is empty or the thread ended.
    void WaitUntilEmpty();
    // Releases every queued sample.
    void FlushQueue();
    size_t QueuedCount() const { return queue_.size(); }
    bool ThreadRunning() const { return running_.load(std::memory_order_acquire); }
    uint64_t QueuedTotal() const { return queued_total_.load(); }

    HRESULT Active() override;
    HRESULT Inactive() override;

    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT EndOfStream() override;

protected:
    QueuedOutputPin(media::BaseFilter* filter, std::string name, QueuedPinOptions options);
    ~QueuedOutputPin() override;
    // Asks the allocator for `count` buffers of `size` bytes (alignment 1,
    // no prefix); E_INVALIDARG when it grants fewer or smaller ones.
    static HRESULT RequireBuffers(media::IMemAllocator* allocator, int32_t count, int32_t size);

private:
    void DeliveryLoop();

    const QueuedPinOptions options_;
    std::mutex pin_mu_;  // thread start and stop, flush state
    media::SampleQueue<ComPtr<IMediaSample>> queue_;
    media::WorkerThread worker_;
    std::atomic<bool> running_{false};
    std::atomic<bool> flushing_{false};
    std::atomic<uint64_t> queued_total_{0};
};

// What a filter with a video and an audio queued output does for an input:
// at the end of the stream both queues drain, then both outputs end (the
// audio output's result); a flush drops both queues and passes on.
HRESULT EndBothStreams(QueuedOutputPin& video, QueuedOutputPin& audio);
HRESULT BeginFlushBoth(QueuedOutputPin& video, QueuedOutputPin& audio);
void EndFlushBoth(QueuedOutputPin& video, QueuedOutputPin& audio);

// The sink a filter relays marker notifications to (one reference held).
class MarkerRelay {
public:
    void Set(IMarkerNotify* sink);
    // The sink's answer; E_FAIL without a sink.
    HRESULT Notify(uint32_t event, uint32_t code);

private:
    std::mutex mu_;
    ComPtr<IMarkerNotify> sink_;
};

}  // namespace kiso::vr
