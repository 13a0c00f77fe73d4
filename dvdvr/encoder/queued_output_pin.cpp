/*
 * Moves samples from the upstream thread to a delivery thread: Queue puts them in, DeliveryLoop
 * takes them out and calls Deliver. The atomic running_ opens and closes the entrance, set by
 * Active and cleared by Inactive, while pin_mu_ keeps those two from overlapping. The free
 * functions apply end of stream and flush to a video and an audio pin, video first, and
 * MarkerRelay passes notifications to a replaceable sink.
 */
#include "dvdvr/encoder/queued_output_pin.h"

#include <chrono>
#include <limits>
#include <thread>

namespace kiso::vr {

using namespace com;

namespace {
constexpr uint32_t kWaitMs = 500;
constexpr auto kEmptyPoll = std::chrono::milliseconds(20);
}  // namespace

QueuedOutputPin::QueuedOutputPin(media::BaseFilter* filter, std::string name, QueuedPinOptions options)
    : BaseOutputPin(filter, std::move(name), media::PinDirection::Output),
      options_(options),
      queue_(std::numeric_limits<size_t>::max()) {}

QueuedOutputPin::~QueuedOutputPin() {
    // The loop leaves on a stopped queue or a stop request, so both are signalled before the join.
    queue_.Stop();
    worker_.RequestStop();
    worker_.Join(media::kDefaultStopBoundMs);
    queue_.Clear();
}

HRESULT QueuedOutputPin::Queue(IMediaSample* sample) {
    if (!sample || !IsConnected() || !running_.load(std::memory_order_acquire)) return S_OK;
    // The queue's limit is the largest size_t, so no waiting time is allowed for; the total counts
    // accepted samples, not delivered ones.
    if (queue_.Put(ComPtr<IMediaSample>(sample), 0) == media::QueueWait::Ok) queued_total_.fetch_add(1);
    return S_OK;
}

void QueuedOutputPin::DeliveryLoop() {
    while (!worker_.StopRequested()) {
        ComPtr<IMediaSample> sample;
        const media::QueueWait got = queue_.Get(&sample, kWaitMs);
        if (got == media::QueueWait::Stopped) break;
        // A timeout merely goes round to test the stop request again. The result of Deliver is
        // dropped, so a failed delivery does not end the loop.
        if (got == media::QueueWait::Ok) Deliver(sample.get());
    }
    queue_.Clear();
}

HRESULT QueuedOutputPin::Active() {
    {
        std::lock_guard lk(pin_mu_);
        if (options_.start_thread && IsConnected() && !running_.load()) {
            queue_.Restart();
            // Set before the thread starts, so samples are accepted from its first moment, and
            // taken back if the start fails. A second Active finds it set and starts no other
            // thread.
            running_.store(true, std::memory_order_release);
            if (!worker_.Start(name() + " delivery", [this] { DeliveryLoop(); })) {
                running_.store(false, std::memory_order_release);
                return E_FAIL;
            }
        }
    }
    return BaseOutputPin::Active();
}

HRESULT QueuedOutputPin::Inactive() {
    {
        std::lock_guard lk(pin_mu_);
        // Closing the entrance first keeps new samples out while the thread winds down; the
        // exchange lets just one call do the stopping.
        if (running_.exchange(false)) {
            worker_.RequestStop();
            queue_.Stop();
            worker_.Join(filter()->stop_bound());
        }
        queue_.Clear();
    }
    return BaseOutputPin::Inactive();
}

void QueuedOutputPin::WaitUntilEmpty() {
    // Also gives up when the pin is not running or the thread has ended, since nothing would then
    // drain the queue.
    while (queue_.size() != 0 && running_.load(std::memory_order_acquire) && worker_.Running())
        std::this_thread::sleep_for(kEmptyPoll);
}

void QueuedOutputPin::FlushQueue() { queue_.Clear(); }

HRESULT QueuedOutputPin::BeginFlush() {
    flushing_.store(true, std::memory_order_release);
    return DeliverBeginFlush();
}

HRESULT QueuedOutputPin::EndFlush() {
    // Makes downstream see a complete begin and end pair even when the begin never came through
    // here.
    if (options_.end_flush_implies_begin && !flushing_.load(std::memory_order_acquire)) BeginFlush();
    const HRESULT hr = DeliverEndFlush();
    flushing_.store(false, std::memory_order_release);
    return hr;
}

HRESULT QueuedOutputPin::EndOfStream() {
    if (!options_.passes_end_of_stream) return E_UNEXPECTED;
    return DeliverEndOfStream();
}

HRESULT QueuedOutputPin::RequireBuffers(media::IMemAllocator* allocator, int32_t count, int32_t size) {
    const media::ALLOCATOR_PROPERTIES want{count, size, 1, 0};
    media::ALLOCATOR_PROPERTIES got{};
    const HRESULT hr = allocator->SetProperties(&want, &got);
    if (Failed(hr)) return hr;
    return got.cBuffers < want.cBuffers || got.cbBuffer < want.cbBuffer ? E_INVALIDARG : S_OK;
}

HRESULT EndBothStreams(QueuedOutputPin& video, QueuedOutputPin& audio) {
    video.WaitUntilEmpty();
    audio.WaitUntilEmpty();
    video.EndOfStream();
    return audio.EndOfStream();
}

HRESULT BeginFlushBoth(QueuedOutputPin& video, QueuedOutputPin& audio) {
    video.FlushQueue();
    audio.FlushQueue();
    video.BeginFlush();
    return audio.BeginFlush();
}

void EndFlushBoth(QueuedOutputPin& video, QueuedOutputPin& audio) {
    video.EndFlush();
    audio.EndFlush();
}

void MarkerRelay::Set(IMarkerNotify* sink) {
    std::lock_guard lk(mu_);
    sink_ = sink;
}

HRESULT MarkerRelay::Notify(uint32_t event, uint32_t code) {
    // The local reference keeps the sink alive if Set replaces it meanwhile, and calling it
    // outside the lock lets the sink call back into Set without a deadlock.
    ComPtr<IMarkerNotify> sink;
    {
        std::lock_guard lk(mu_);
        sink = sink_;
    }
    return sink ? sink->Notify(event, code) : E_FAIL;
}

}  // namespace kiso::vr
