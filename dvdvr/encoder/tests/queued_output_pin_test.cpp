/*
 * Tests an output pin that queues samples and delivers them on its own thread, using a small
 * filter that passes each received sample to that queue. Chain links the filter to a recording
 * sink and feeds it numbered samples from an allocator of its own. Start must come before Send for
 * samples to be queued, and the destructor stops and unlinks whatever state a test leaves. The
 * tests look at order, at the release of samples on stop, and at the options that change
 * threading, flushing and end of stream.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dvdvr/encoder/queued_output_pin.h"
#include "dvdvr/encoder/tests/test_support.h"
#include "platform/media/allocator.h"
#include "platform/media/guids.h"

namespace kiso::vr {
namespace {

using namespace testing;

// A filter whose input queues every sample on its queued output.
class QueueFilter final : public BaseFilter {
public:
    static inline constexpr Guid kClsid = MakeGuid("5A000000-0000-0000-0000-0000000000E3");
    explicit QueueFilter(QueuedPinOptions options) : BaseFilter(kClsid), in_(this), out_(this, options) {}
    IPin* in() { return &in_; }
    QueuedOutputPin& out() { return out_; }

protected:
    int Pins() override { return 2; }
    // The cast gives both branches of the conditional a common type, as the two pin classes
    // differ.
    BasePin* PinAt(int i) override { return i == 0 ? static_cast<BasePin*>(&in_) : &out_; }

private:
    class In final : public BaseInputPin {
    public:
        explicit In(QueueFilter* f) : BaseInputPin(f, "In", PinDirection::Input), owner_(f) {}

    protected:
        HRESULT CheckMediaType(const MediaType&) override { return S_OK; }
        // The queue's result becomes the result of Receive, so Send sees what the queue answered.
        HRESULT OnReceive(IMediaSample* s) override { return owner_->out_.Queue(s); }

    private:
        QueueFilter* owner_;
    };
    class Out final : public QueuedOutputPin {
    public:
        Out(QueueFilter* f, QueuedPinOptions o) : QueuedOutputPin(f, "Out", o) {}
        HRESULT GetMediaType(int i, MediaType* t) override {
            if (i != 0) return VFW_S_NO_MORE_ITEMS;
            *t = MediaType{};
            t->majortype = MEDIATYPE_Video;
            t->subtype = MEDIATYPE_Video;
            return S_OK;
        }

    protected:
        HRESULT CheckMediaType(const MediaType&) override { return S_OK; }
        HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override {
            // One small buffer is enough, since the samples queued here come from the feed
            // allocator and not from this one.
            ALLOCATOR_PROPERTIES want{1, 64, 1, 0}, got{};
            return a->SetProperties(&want, &got);
        }
    };
    In in_;
    Out out_;
};

struct Chain {
    ComPtr<QueueFilter> filter;
    ComPtr<RecordingSink> sink = MakeObject<RecordingSink>();
    ComPtr<IMemInputPin> input;
    ComPtr<MemAllocator> feed = MemAllocator::Create();
    explicit Chain(QueuedPinOptions o) : filter(MakeObject<QueueFilter>(o)) {
        EXPECT_EQ(S_OK, filter->out().Connect(sink->in(), nullptr));
        input = QueryAs<IMemInputPin>(filter->in());
        // 300 buffers of 4 bytes are more than the 200 samples a test sends, so GetBuffer need not
        // wait for the delivery thread to give one back.
        ALLOCATOR_PROPERTIES want{300, 4, 1, 0}, got{};
        feed->SetProperties(&want, &got);
        feed->Commit();
    }
    // Connected pins hold each other's filters, so without Unlink the two would keep each other
    // alive. Stopping comes first, as the thread may still be delivering over that connection. A
    // test may have called Stop already, so a second one must do no harm.
    ~Chain() {
        Stop();
        Unlink(&filter->out(), sink->in());
    }
    void Start() {
        // The sink runs first, so it is ready to take samples by the time the filter starts
        // delivering.
        sink->Run(0);
        filter->Run(0);
    }
    void Stop() {
        sink->Stop();
        filter->Stop();
    }
    // The local reference goes away on return; from then on a queued sample is held by the queue
    // alone. That lets the count of outstanding buffers show whether the queue let go.
    void Send(uint32_t n) {
        ComPtr<IMediaSample> s;
        ASSERT_EQ(S_OK, feed->GetBuffer(s.put(), nullptr, nullptr, 0));
        uint8_t* p = nullptr;
        s->GetPointer(&p);
        std::memcpy(p, &n, 4);
        s->SetActualDataLength(4);
        EXPECT_EQ(S_OK, input->Receive(s.get()));
    }
};

TEST(QueuedOutputPinThreads, DeliversInOrderOnItsThread) {
    Chain c({});
    c.Start();
    EXPECT_TRUE(c.filter->out().ThreadRunning());
    for (uint32_t i = 0; i < 200; ++i) c.Send(i);
    c.filter->out().WaitUntilEmpty();
    // An empty queue doesn't mean the last sample has reached the sink, as the thread may have
    // taken it out and still be delivering it. Polling for up to about a second covers that gap.
    for (int i = 0; i < 200 && c.sink->Samples().size() < 200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::vector<uint8_t> bytes = c.sink->Bytes();
    // 200 samples of 4 bytes. The assertion also keeps the loop below from reading past the end.
    ASSERT_EQ(800u, bytes.size());
    for (uint32_t i = 0; i < 200; ++i) {
        uint32_t v;
        std::memcpy(&v, bytes.data() + 4 * i, 4);
        EXPECT_EQ(i, v);
    }
    c.Stop();
    EXPECT_FALSE(c.filter->out().ThreadRunning());
}

TEST(QueuedOutputPinThreads, StopReleasesWhatIsQueued) {
    Chain c({});
    c.sink->Run(0);
    c.filter->Run(0);
    c.sink->Stop();  // the sink refuses: samples wait or are dropped
    for (uint32_t i = 0; i < 100; ++i) c.Send(i);
    c.filter->Stop();
    EXPECT_EQ(0u, c.filter->out().QueuedCount());
    // An empty queue alone would not show a leaked reference; no outstanding buffers means that
    // all 100 samples went back to the allocator.
    EXPECT_EQ(0, c.feed->Outstanding());
    // Stopped, nothing is queued at all.
    ComPtr<IMediaSample> s;
    ASSERT_EQ(S_OK, c.feed->GetBuffer(s.put(), nullptr, nullptr, 0));
    const uint64_t queued = c.filter->out().QueuedTotal();
    // Queue still reports success when stopped, so the unchanged total is what shows that the
    // sample was not taken.
    EXPECT_EQ(S_OK, c.filter->out().Queue(s.get()));
    EXPECT_EQ(queued, c.filter->out().QueuedTotal());
    EXPECT_EQ(0u, c.filter->out().QueuedCount());
}

TEST(QueuedOutputPinThreads, EndFlushBeginsTheFlushUnlessToldNot) {
    for (bool implies : {true, false}) {
        Chain c({.start_thread = false, .end_flush_implies_begin = implies, .passes_end_of_stream = false});
        c.Start();
        EXPECT_FALSE(c.filter->out().ThreadRunning());
        c.Send(1);  // no thread: nothing queued
        EXPECT_EQ(0u, c.filter->out().QueuedTotal());
        c.filter->out().EndFlush();
        // With the option on, a lone EndFlush first sends the begin downstream, so the sink counts
        // one of each. With it off the sink sees just the end.
        EXPECT_EQ(implies ? 1 : 0, c.sink->Flushes());
        EXPECT_EQ(1, c.sink->EndFlushes());
        // With passes_end_of_stream off, the pin answers with an error code.
        EXPECT_EQ(E_UNEXPECTED, c.filter->out().EndOfStream());
        c.Stop();
    }
}

}  // namespace
}  // namespace kiso::vr
