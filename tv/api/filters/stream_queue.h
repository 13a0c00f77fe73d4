// A queue between a filter's input and the pin it delivers through, with a
// thread of its own: what comes in (samples, copied, the end of the stream
// and new segments) is delivered in order from that thread, so the thread
// that delivered it goes on while a paused renderer further down holds the
// stream. A flush drops what waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/media/filter_base.h"
#include "platform/media/worker_thread.h"

namespace kiso::tvapi {

class StreamQueue {
public:
    // What the queue holds at most.
    static constexpr size_t kQueuedUnits = 256;

    // `owner` is the filter both pins belong to; `in` is the input whose
    // flushing ends a wait for room; `out` delivers.
    StreamQueue(media::BaseFilter* owner, media::BaseInputPin* in, media::BaseOutputPin* out);
    ~StreamQueue();
    StreamQueue(const StreamQueue&) = delete;
    StreamQueue& operator=(const StreamQueue&) = delete;

    // Leaving the stopped state: the thread starts.
    void Start();
    // Stopping: waits end, the thread is joined within the bound.
    void Wake();
    bool Join(uint32_t bound_ms);
    bool Running() const { return worker_.Running(); }

    // From the input (its streaming lock held).
    void Receive(media::IMediaSample* sample);
    void EndOfStream();
    void NewSegment(media::REFERENCE_TIME start, media::REFERENCE_TIME stop, double rate);
    void BeginFlush();
    void EndFlush();

private:
    struct Unit {
        enum class Kind { Sample, EndOfStream, Segment } kind = Kind::Sample;
        std::vector<uint8_t> data;
        bool timed = false, sync = false, discontinuity = false;
        media::REFERENCE_TIME start = 0, stop = 0;
        double rate = 1.0;
        uint64_t generation = 0;
    };
    void Queue(Unit unit);
    void DeliverUnits();
    void DeliverUnit(const Unit& unit);

    media::BaseFilter* owner_;
    media::BaseInputPin* in_;
    media::BaseOutputPin* out_;
    media::SampleQueue<Unit> queue_{kQueuedUnits};
    media::WorkerThread worker_;
    // Raised by every flush: units queued before it are dropped.
    std::atomic<uint64_t> generation_{0};
};

}  // namespace kiso::tvapi
