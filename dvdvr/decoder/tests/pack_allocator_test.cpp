/*
 * Exercises an allocator that hands out 2048-byte packs without owning their memory: GetBuffer
 * carves them from an upstream allocator's buffers, GetSubSample points into a given sample, and
 * GetPackSample wraps the caller's bytes. The pool has a fixed number of packs, set at Create, and
 * a call that finds none free waits until one is released or the allocator is decommitted. Packs
 * into upstream memory keep their buffer out until the last of them is dropped, which the tests
 * follow through the upstream's Outstanding count. The last two tests end the wait from another
 * thread.
 */
#include "dvdvr/decoder/pack_allocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/media/allocator.h"

namespace kiso::playback {
namespace {

using namespace com;
using media::ALLOCATOR_PROPERTIES;
using media::MemAllocator;

// One upstream buffer holds 32768 / 2048 = 16 packs, which the carving test counts on.
constexpr int32_t kUpstreamBuffer = 32 * 1024;

// The allocator comes back already committed, so a test can draw buffers from it at once.
ComPtr<MemAllocator> Upstream(int32_t buffers) {
    ComPtr<MemAllocator> a = MemAllocator::Create();
    ALLOCATOR_PROPERTIES want{buffers, kUpstreamBuffer, 1, 0}, got{};
    EXPECT_EQ(a->SetProperties(&want, &got), S_OK);
    EXPECT_EQ(a->Commit(), S_OK);
    return a;
}

// The pointer holds no reference, so it may be used only while the sample lives.
uint8_t* DataOf(IMediaSample* s) {
    uint8_t* p = nullptr;
    s->GetPointer(&p);
    return p;
}

// SetProperties succeeds but ignores the request: 10 buffers of 4096 bytes become 1 of 2048, with
// alignment 1 and no prefix.
TEST(PackAllocator, AnswersOnePackWhateverIsAsked) {
    ComPtr<PackAllocator> a = PackAllocator::Create(nullptr, 4);
    ALLOCATOR_PROPERTIES want{10, 4096, 16, 8}, got{};
    EXPECT_EQ(a->SetProperties(&want, &got), S_OK);
    EXPECT_EQ(std::vector({got.cBuffers, got.cbBuffer, got.cbAlign, got.cbPrefix}), std::vector({1, 2048, 1, 0}));
    EXPECT_TRUE(a.As<IMemAllocator>());
    EXPECT_TRUE(a.As<IPackAllocator>());
    ComPtr<IMediaSample> s;
    EXPECT_EQ(a->GetBuffer(s.put(), nullptr, nullptr, 0), E_FAIL);  // no upstream allocator
    uint8_t memory[2048];
    EXPECT_EQ(a->GetPackSample(s.put(), memory, 2048), VFW_E_NOT_COMMITTED);
    EXPECT_FALSE(s);
}

// Seventeen packs are one more than a buffer holds, so the last forces a second upstream buffer
// while 32 - 17 = 15 packs stay free.
TEST(PackAllocator, CarvesSixteenPacksOutOfEachUpstreamBuffer) {
    ComPtr<MemAllocator> upstream = Upstream(3);
    ComPtr<PackAllocator> a = PackAllocator::Create(upstream.get(), 32);
    ASSERT_EQ(a->Commit(), S_OK);
    std::vector<ComPtr<IMediaSample>> packs(17);
    for (auto& p : packs) ASSERT_EQ(a->GetBuffer(p.put(), nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(upstream->Outstanding(), 2);
    for (int i = 1; i < 16; ++i) EXPECT_EQ(DataOf(packs[i].get()), DataOf(packs[0].get()) + 2048 * i);
    EXPECT_EQ(packs[0]->GetActualDataLength(), 2048);
    EXPECT_EQ(a->GetFreeCount(), 32 - 17);

    // The first buffer returns to its allocator with the last of its packs.
    for (int i = 0; i < 15; ++i) packs[i].reset();
    EXPECT_EQ(upstream->Outstanding(), 2);
    packs[15].reset();
    EXPECT_EQ(upstream->Outstanding(), 1);
    packs[16].reset();
    EXPECT_EQ(upstream->Outstanding(), 1);  // the allocator still carves it
    EXPECT_EQ(a->GetFreeCount(), 32);
    EXPECT_EQ(a->Decommit(), S_OK);
    EXPECT_EQ(upstream->Outstanding(), 0);
}

// The limit is the parent's actual length of 4096, not its 32 KB buffer: 2048 + 2048 just fits,
// 2049 + 2048 does not. The discontinuity goes only to the piece at offset 0, and the failed
// requests use up no pack.
TEST(PackAllocator, SubSamplesPointIntoTheirParent) {
    ComPtr<MemAllocator> upstream = Upstream(1);
    ComPtr<PackAllocator> a = PackAllocator::Create(upstream.get(), 4);
    ASSERT_EQ(a->Commit(), S_OK);
    ComPtr<IMediaSample> parent;
    ASSERT_EQ(upstream->GetBuffer(parent.put(), nullptr, nullptr, 0), S_OK);
    parent->SetActualDataLength(4096);
    parent->SetDiscontinuity(true);

    ComPtr<IMediaSample> first, second, beyond;
    ASSERT_EQ(a->GetSubSample(first.put(), parent.get(), 0, 2048), S_OK);
    ASSERT_EQ(a->GetSubSample(second.put(), parent.get(), 2048, 2048), S_OK);
    EXPECT_EQ(first->IsDiscontinuity(), S_OK);
    EXPECT_EQ(second->IsDiscontinuity(), S_FALSE);
    EXPECT_EQ(DataOf(second.get()), DataOf(parent.get()) + 2048);
    EXPECT_EQ(a->GetSubSample(beyond.put(), parent.get(), 2049, 2048), E_FAIL);
    EXPECT_EQ(a->GetSubSample(nullptr, parent.get(), 0, 2048), E_FAIL);
    EXPECT_EQ(a->GetFreeCount(), 2);

    // A released pack is cleared for its next use.
    first->SetSyncPoint(true);
    first.reset();
    uint8_t memory[100] = {};
    ComPtr<IMediaSample> own;
    ASSERT_EQ(a->GetPackSample(own.put(), memory, 100), S_OK);
    EXPECT_EQ(DataOf(own.get()), memory);
    EXPECT_EQ(own->GetActualDataLength(), 100);
    EXPECT_EQ(own->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(own->IsDiscontinuity(), S_FALSE);
    EXPECT_EQ(a->ReleaseBuffer(parent.get()), E_INVALIDARG);  // not one of its samples

    // Packs released while decommitted are there again after a Commit.
    EXPECT_EQ(a->Decommit(), S_OK);
    own.reset();
    second.reset();
    EXPECT_EQ(a->Commit(), S_OK);
    EXPECT_EQ(a->GetFreeCount(), 4);
}

TEST(PackAllocatorThreads, DecommitEndsAWaitForAFreePack) {
    ComPtr<PackAllocator> a = PackAllocator::Create(nullptr, 1);
    ASSERT_EQ(a->Commit(), S_OK);
    uint8_t memory[16] = {};
    ComPtr<IMediaSample> held;
    ASSERT_EQ(a->GetPackSample(held.put(), memory, 16), S_OK);

    // Both start at the opposite of what is expected, so a waiter that wrote nothing would fail
    // the test.
    std::atomic<HRESULT> result{S_OK};
    std::atomic<bool> got_sample{true};
    std::thread waiter([&] {
        IMediaSample* s = nullptr;
        result = a->GetPackSample(&s, memory, 16);
        got_sample = s != nullptr;
    });
    // Gives the waiter time to block on the only pack, which is held. If it comes later it finds
    // the allocator decommitted and gets the same result.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(a->Decommit(), S_OK);
    waiter.join();
    EXPECT_EQ(result.load(), VFW_E_NOT_COMMITTED);
    EXPECT_FALSE(got_sample.load());
}

TEST(PackAllocatorThreads, AReleasedPackEndsAWaitOnAnotherThread) {
    ComPtr<MemAllocator> upstream = Upstream(2);
    ComPtr<PackAllocator> a = PackAllocator::Create(upstream.get(), 2);
    ASSERT_EQ(a->Commit(), S_OK);
    std::vector<ComPtr<IMediaSample>> packs(2);
    for (auto& p : packs) ASSERT_EQ(a->GetBuffer(p.put(), nullptr, nullptr, 0), S_OK);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        packs[0].reset();
    });
    ComPtr<IMediaSample> third;
    EXPECT_EQ(a->GetBuffer(third.put(), nullptr, nullptr, 0), S_OK);
    // The releaser touches packs[0], so it must be done before the vector is cleared.
    releaser.join();
    // The freed pack lets the call go on, but its memory is not reused: carving continues at
    // offset 4096, behind packs[1].
    EXPECT_EQ(DataOf(third.get()), DataOf(packs[1].get()) + 2048);
    packs.clear();
    third.reset();
    EXPECT_EQ(a->Decommit(), S_OK);
}

}  // namespace
}  // namespace kiso::playback
