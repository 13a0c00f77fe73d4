/*
 * Hands work from the input's thread to a worker thread. Receive, EndOfStream and NewSegment each
 * build a unit and pass it to Queue; DeliverUnits takes the units out one by one and DeliverUnit
 * replays them on the output pin. Start has to come before units can flow, and Wake or Join stops
 * the queue. A generation number ties units to flushes: one whose number is out of date is not
 * delivered.
 */
#include "tv/api/filters/stream_queue.h"

#include <cstring>

namespace kiso::tvapi {

using namespace com;

namespace {

constexpr uint32_t kStreamQueueWaitMs = 100;

}  // namespace

StreamQueue::StreamQueue(media::BaseFilter* owner, media::BaseInputPin* in, media::BaseOutputPin* out)
    : owner_(owner), in_(in), out_(out) {}

// The worker thread's own end joins it (or lets it go when the last
// reference to the filter was dropped on that thread).
StreamQueue::~StreamQueue() {
    worker_.RequestStop();
    queue_.Stop();
}

void StreamQueue::Start() {
    if (worker_.Running()) return;
    queue_.Clear();
    // A queue stopped by Wake or Join must be restarted before the thread begins, or its first Get
    // would report Stopped and end it.
    queue_.Restart();
    // The thread's copy holds a reference to the filter, so the filter outlives the thread's work.
    ComPtr<media::IBaseFilter> keep(owner_);
    worker_.Start("stream queue", [this, keep] { DeliverUnits(); });
}

void StreamQueue::Wake() { queue_.Stop(); }

bool StreamQueue::Join(uint32_t bound_ms) {
    worker_.RequestStop();
    queue_.Stop();
    const bool joined = worker_.Join(bound_ms);
    queue_.Clear();
    return joined;
}

void StreamQueue::Queue(Unit unit) {
    unit.generation = generation_.load();
    // Waits while the queue is full; a stop or flush ends the wait.
    while (queue_.Put(std::move(unit), kStreamQueueWaitMs) == media::QueueWait::Timeout) {
        if (owner_->state() == media::FilterState::Stopped || in_->flushing()) return;
    }
}

void StreamQueue::Receive(media::IMediaSample* sample) {
    uint8_t* p = nullptr;
    if (Failed(sample->GetPointer(&p)) || !p) return;
    const int32_t n = sample->GetActualDataLength();
    if (n <= 0) return;
    Unit unit;
    unit.data.assign(p, p + n);
    unit.timed = Succeeded(sample->GetTime(&unit.start, &unit.stop));
    unit.sync = sample->IsSyncPoint() == S_OK;
    unit.discontinuity = sample->IsDiscontinuity() == S_OK;
    Queue(std::move(unit));
}

void StreamQueue::EndOfStream() {
    Unit unit;
    unit.kind = Unit::Kind::EndOfStream;
    Queue(std::move(unit));
}

void StreamQueue::NewSegment(media::REFERENCE_TIME start, media::REFERENCE_TIME stop, double rate) {
    Unit unit;
    unit.kind = Unit::Kind::Segment;
    unit.start = start;
    unit.stop = stop;
    unit.rate = rate;
    Queue(std::move(unit));
}

void StreamQueue::BeginFlush() {
    // Raised before the clearing, so that a unit the worker has taken out but not yet checked is
    // dropped too: stamped 3, it no longer matches 4.
    generation_.fetch_add(1);
    queue_.Clear();
    if (out_->IsConnected()) out_->DeliverBeginFlush();
}

void StreamQueue::EndFlush() {
    // Units queued during the flush carry the new number and would pass the worker's check, so
    // they are removed here.
    queue_.Clear();
    if (out_->IsConnected()) out_->DeliverEndFlush();
}

void StreamQueue::DeliverUnits() {
    while (!worker_.StopRequested()) {
        Unit unit;
        const media::QueueWait got = queue_.Get(&unit, kStreamQueueWaitMs);
        if (got == media::QueueWait::Stopped) return;
        if (got != media::QueueWait::Ok || unit.generation != generation_.load() || !out_->IsConnected()) continue;
        DeliverUnit(unit);
    }
}

void StreamQueue::DeliverUnit(const Unit& unit) {
    switch (unit.kind) {
        case Unit::Kind::EndOfStream:
            out_->DeliverEndOfStream();
            return;
        case Unit::Kind::Segment:
            out_->DeliverNewSegment(unit.start, unit.stop, unit.rate);
            return;
        case Unit::Kind::Sample:
            break;
    }
    ComPtr<media::IMediaSample> sample;
    if (Failed(out_->GetDeliveryBuffer(sample.put(), nullptr, nullptr, 0))) return;
    uint8_t* p = nullptr;
    // A unit larger than the buffer is dropped whole, not cut.
    if (Failed(sample->GetPointer(&p)) || static_cast<size_t>(sample->GetSize()) < unit.data.size()) return;
    if (!unit.data.empty()) std::memcpy(p, unit.data.data(), unit.data.size());
    sample->SetActualDataLength(static_cast<int32_t>(unit.data.size()));
    // Buffers are used again, so an untimed unit has to clear the times explicitly.
    if (unit.timed) sample->SetTime(&unit.start, &unit.stop);
    else sample->SetTime(nullptr, nullptr);
    sample->SetSyncPoint(unit.sync);
    sample->SetDiscontinuity(unit.discontinuity);
    out_->Deliver(sample.get());
}

}  // namespace kiso::tvapi
