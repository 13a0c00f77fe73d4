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

}  // namespace kiso::vr
