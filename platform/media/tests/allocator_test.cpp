/*
 * These tests pin down how MemAllocator lends samples, and how SampleQueue and WorkerThread behave
 * when threads wait on them. An allocator goes through SetProperties, Commit, GetBuffer and
 * Decommit in that order, and a buffer returns to it when the last reference to its sample goes.
 * The single-threaded tests therefore drive the life of a buffer by resetting ComPtrs. The
 * threaded ones keep the only buffer or queue slot taken, so that a second thread has to wait
 * until a return, a Decommit or a Stop lets it go on.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/media/allocator.h"
#include "platform/media/worker_thread.h"
#include "platform/sync/event.h"

namespace kiso::media {
namespace {

using namespace com;

// Sizes must be set before Commit, which refuses an allocator without them. Alignment 1 and prefix
// 0 keep the granted size equal to the asked one, which the tests below count on.
ComPtr<MemAllocator> Committed(int buffers, int size) {
    ComPtr<MemAllocator> a = MemAllocator::Create();
    ALLOCATOR_PROPERTIES want{buffers, size, 1, 0}, got{};
    EXPECT_EQ(S_OK, a->SetProperties(&want, &got));
    EXPECT_EQ(S_OK, a->Commit());
    return a;
}

TEST(Allocator, GrantsAlignedPropertiesAndRefusesBadOnes) {
    ComPtr<MemAllocator> a = MemAllocator::Create();
    // Zero buffers are raised to one. The size is worked out with the prefix: 100 + 4 = 104,
    // rounded up to 112, less the prefix gives 108.
    ALLOCATOR_PROPERTIES want{0, 100, 16, 4}, got{};
    ASSERT_EQ(S_OK, a->SetProperties(&want, &got));
    EXPECT_EQ(1, got.cBuffers);         // at least one
    EXPECT_EQ(108, got.cbBuffer);       // buffer + prefix rounded to the alignment
    EXPECT_EQ(16, got.cbAlign);
    ALLOCATOR_PROPERTIES bad{1, 100, 3, 0};
    EXPECT_EQ(VFW_E_BADALIGN, a->SetProperties(&bad, &got));
    EXPECT_EQ(S_OK, a->Commit());
    ComPtr<IMediaSample> s;
    ASSERT_EQ(S_OK, a->GetBuffer(s.put(), nullptr, nullptr, 0));
    uint8_t* p = nullptr;
    s->GetPointer(&p);
    // The aligned address is where the prefix starts, 4 bytes before the pointer that the sample
    // hands out.
    EXPECT_EQ(0u, (reinterpret_cast<uintptr_t>(p) - 4) % 16);
    EXPECT_EQ(VFW_E_ALREADY_COMMITTED, a->SetProperties(&want, &got));
    a->Decommit();
    // Decommit alone does not open the properties for change: `s` is still lent, and they stay
    // locked until it comes back.
    EXPECT_EQ(VFW_E_BUFFERS_OUTSTANDING, a->SetProperties(&want, &got));
    s.reset();
    EXPECT_EQ(S_OK, a->SetProperties(&want, &got));
    EXPECT_EQ(VFW_E_NOT_COMMITTED, a->GetBuffer(s.put(), nullptr, nullptr, 0));
    ComPtr<MemAllocator> unsized = MemAllocator::Create();
    EXPECT_EQ(VFW_E_SIZENOTSET, unsized->Commit());
}

TEST(Allocator, NoWaitOnAnEmptyAllocatorAnswersAtOnce) {
    ComPtr<MemAllocator> a = Committed(1, 16);
    ComPtr<IMediaSample> first, second;
    ASSERT_EQ(S_OK, a->GetBuffer(first.put(), nullptr, nullptr, AM_GBF_NOWAIT));
    // The only buffer is held by this same thread, so without AM_GBF_NOWAIT the call would wait
    // for a return that cannot come.
    EXPECT_EQ(VFW_E_TIMEOUT, a->GetBuffer(second.put(), nullptr, nullptr, AM_GBF_NOWAIT));
    EXPECT_FALSE(second);
    first.reset();  // back to the allocator
    EXPECT_EQ(S_OK, a->GetBuffer(second.put(), nullptr, nullptr, AM_GBF_NOWAIT));
}

TEST(Allocator, SamplesCarryTimesFlagsTypeAndStreamAndAreResetWhenLentAgain) {
    // With a single buffer the second GetBuffer has to lend the same memory again, so anything
    // left over from the first loan would show.
    ComPtr<MemAllocator> a = Committed(1, 32);
    ComPtr<IMediaSample> s;
    REFERENCE_TIME start = 100, stop = 200;
    ASSERT_EQ(S_OK, a->GetBuffer(s.put(), &start, &stop, AM_GBF_PREVFRAMESKIPPED));
    REFERENCE_TIME t0 = 0, t1 = 0;
    EXPECT_EQ(S_OK, s->GetTime(&t0, &t1));
    EXPECT_EQ(100, t0);
    EXPECT_EQ(200, t1);
    EXPECT_EQ(S_OK, s->IsSyncPoint());
    EXPECT_EQ(S_OK, s->IsDiscontinuity());
    int64_t m0 = 0, m1 = 0;
    EXPECT_EQ(VFW_E_MEDIA_TIME_NOT_SET, s->GetMediaTime(&m0, &m1));
    m0 = 5, m1 = 6;
    s->SetMediaTime(&m0, &m1);
    MediaType mt;
    mt.subtype = MakeGuid("00000001-0000-0010-8000-00AA00389B71");
    s->SetMediaType(&mt);
    s->SetStreamId(3);
    // The length may reach the buffer size of 32 but not pass it.
    EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, s->SetActualDataLength(33));
    EXPECT_EQ(S_OK, s->SetActualDataLength(32));
    MediaType got;
    EXPECT_EQ(S_OK, s->GetMediaType(&got));
    EXPECT_EQ(mt, got);
    EXPECT_TRUE(s->GetFlags() & AM_SAMPLE_TYPECHANGED);
    EXPECT_EQ(3u, s->GetStreamId());
    s.reset();
    ASSERT_EQ(S_OK, a->GetBuffer(s.put(), nullptr, nullptr, AM_GBF_NOTASYNCPOINT));
    EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, s->GetTime(&t0, &t1));
    EXPECT_EQ(S_FALSE, s->IsSyncPoint());
    EXPECT_EQ(S_FALSE, s->GetMediaType(&got));
    EXPECT_EQ(0u, s->GetStreamId());
    EXPECT_EQ(0, s->GetActualDataLength());
}

TEST(Allocator, SubSampleKeepsItsParentLent) {
    ComPtr<MemAllocator> a = Committed(1, 64);
    ComPtr<IMediaSample> parent;
    ASSERT_EQ(S_OK, a->GetBuffer(parent.put(), nullptr, nullptr, 0));
    uint8_t* base = nullptr;
    parent->GetPointer(&base);
    // 16 + 32 = 48 lies within the parent's 64 bytes. Below, 40 + 32 = 72 runs past the end and a
    // negative offset starts before it, and both give null.
    ComPtr<IMediaSample> sub = MediaSample::MakeSubSample(parent.get(), 16, 32);
    ASSERT_TRUE(sub);
    EXPECT_FALSE(MediaSample::MakeSubSample(parent.get(), 40, 32));
    EXPECT_FALSE(MediaSample::MakeSubSample(parent.get(), -1, 4));
    uint8_t* p = nullptr;
    sub->GetPointer(&p);
    EXPECT_EQ(base + 16, p);
    EXPECT_EQ(32, sub->GetSize());
    parent.reset();
    EXPECT_EQ(1, a->Outstanding());  // the sub-sample still holds it
    a->Decommit();
    sub.reset();
    EXPECT_EQ(0, a->Outstanding());
}

// Waits (bounded) until a thread of this process sleeps in the kernel, as
// a thread blocked in a wait does; false when it never did.
bool ThreadFallsAsleep(pid_t tid) {
    // The state letter follows the thread name, which stands in parentheses and may itself hold
    // spaces or parentheses. Hence the search for the last ')', with the letter two characters
    // after it.
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    for (int i = 0; i < 2000; ++i) {
        std::ifstream in(path);
        std::string stat;
        std::getline(in, stat);
        const size_t paren = stat.rfind(')');
        if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(AllocatorThreads, DecommitEndsAWaitingGetBuffer) {
    ComPtr<MemAllocator> a = Committed(1, 16);
    ComPtr<IMediaSample> held;
    ASSERT_EQ(S_OK, a->GetBuffer(held.put(), nullptr, nullptr, 0));
    // The waiter owns what it uses, so that a waiter Decommit never wakes
    // can be left behind while the test fails.
    struct Waiter {
        std::atomic<HRESULT> result{S_OK};
        std::atomic<bool> entered{false};
        std::atomic<pid_t> tid{0};
        std::promise<void> done;
    };
    auto w = std::make_shared<Waiter>();
    std::future<void> finished = w->done.get_future();
    // Captured by value, the references keep the allocator and the Waiter alive even if the thread
    // is detached and outlives the test.
    std::thread waiter([a, w] {
        ComPtr<IMediaSample> s;
        // Stored before `entered`, so that the loop below reads a valid id once it sees the flag.
        w->tid = ::gettid();
        w->entered = true;
        w->result = a->GetBuffer(s.put(), nullptr, nullptr, 0);
        w->done.set_value();
    });
    while (!w->entered) std::this_thread::yield();
    ThreadFallsAsleep(w->tid);  // in GetBuffer's wait, so that Decommit must wake it
    a->Decommit();
    // A plain join could hang for good, so the bounded wait comes first. The thread must still be
    // detached before FAIL returns, since destroying a joinable std::thread ends the process.
    if (finished.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        waiter.detach();
        FAIL() << "Decommit left GetBuffer waiting";
    }
    waiter.join();
    EXPECT_EQ(VFW_E_NOT_COMMITTED, w->result.load());
    held.reset();
}

TEST(AllocatorThreads, ReturnedSampleWakesAWaiter) {
    ComPtr<MemAllocator> a = Committed(1, 16);
    ComPtr<IMediaSample> held;
    ASSERT_EQ(S_OK, a->GetBuffer(held.put(), nullptr, nullptr, 0));
    std::atomic<HRESULT> result{E_FAIL};
    std::thread waiter([&] {
        ComPtr<IMediaSample> s;
        result = a->GetBuffer(s.put(), nullptr, nullptr, 0);
    });
    // The return may come before or during the waiter's GetBuffer, and S_OK is due in both orders.
    held.reset();
    waiter.join();
    EXPECT_EQ(S_OK, result.load());
}

TEST(SampleQueueThreads, WaitsForRoomAndItemsAndEndsOnStop) {
    SampleQueue<int> q(1);
    int got = 0;
    EXPECT_EQ(QueueWait::Timeout, q.Get(&got, 1));
    EXPECT_EQ(QueueWait::Ok, q.Put(1, 0));
    EXPECT_EQ(QueueWait::Timeout, q.Put(2, 1));  // full
    std::thread consumer([&] {
        int v = 0;
        EXPECT_EQ(QueueWait::Ok, q.Get(&v, sync::kInfinite));
        EXPECT_EQ(1, v);
        EXPECT_EQ(QueueWait::Ok, q.Get(&v, sync::kInfinite));
        EXPECT_EQ(2, v);
        EXPECT_EQ(QueueWait::Stopped, q.Get(&v, sync::kInfinite));
    });
    EXPECT_EQ(QueueWait::Ok, q.Put(2, sync::kInfinite));  // room once the consumer took one
    while (q.size() != 0) std::this_thread::yield();
    // Stop comes only once the queue is empty, so the consumer has already taken 2 and its third
    // Get is the one that ends with Stopped.
    q.Stop();
    consumer.join();
    EXPECT_EQ(QueueWait::Stopped, q.Put(3, 0));
    q.Restart();
    EXPECT_EQ(QueueWait::Ok, q.Put(3, 0));
}

TEST(SampleQueueThreads, AWorkerThatDoesNotStopIsLeftAfterItsBound) {
    // The body watches only this flag and ignores the stop request, so Join has to give up after
    // its bound. The flag must outlive the thread that reads it by reference.
    std::atomic<bool> release{false};
    WorkerThread w;
    ASSERT_TRUE(w.Start("stubborn", [&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
    EXPECT_FALSE(w.Start("second", [] {}));
    w.RequestStop();
    EXPECT_TRUE(w.StopRequested());
    EXPECT_FALSE(w.Join(20));
    EXPECT_TRUE(w.Running());
    release = true;
    while (w.Running()) std::this_thread::yield();
    // With the body finished, a bound of zero is enough.
    EXPECT_TRUE(w.Join(0));
}

}  // namespace
}  // namespace kiso::media
