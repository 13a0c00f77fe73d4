/*
 * Checks that a gate placed in front of an encoder forwards calls, holds one reference to its
 * target and lets one thread in at a time. A fake encoder on the test's stack stands behind the
 * gate and records what reaches it, and the tests compare its counters with what they sent through
 * the gate. The first tests run on one thread; the later ones use two threads, join them and only
 * then read the plain counters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "dvdvr/encoder/e3_gate.h"

namespace kiso::vr {
namespace {

using namespace com;

// An encoder that counts its references and its calls, notices two calls
// running at once, and checks that a channel change finds the channel
// event set (and clears it). Its call counters are plain integers, so
// overlapping calls are also a data race the thread sanitizer reports.
class FakeEncoder final : public IVREncoder {
public:
    // Without an event, SelChannel skips the event check, which suits the tests that attach none
    // to the gate.
    explicit FakeEncoder(sync::Event* channel_event = nullptr) : channel_event_(channel_event) {}

    // A refused interface leaves both the out pointer and the count alone; a granted one adds a
    // reference that the caller must release.
    HRESULT QueryInterface(const Guid& iid, void** out) override {
        if (iid != IID_IUnknown && iid != IVREncoder::kIid) return E_NOINTERFACE;
        AddRef();
        *out = this;
        return S_OK;
    }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }  // lives on the test's stack

    HRESULT Initialize(uint32_t, const char*, IEncoderEventSink*) override { return Call(); }
    HRESULT LoadEncoder(media::IGraphBuilder*, media::IPin**, media::IPin**, uint32_t* type) override {
        // A fixed value lets the test see that the out pointer came through the gate.
        if (type) *type = 5;
        return Call();
    }
    HRESULT GraphConnected(media::IGraphBuilder*) override { return Call(); }
    HRESULT ReleaseGraph(media::IGraphBuilder*) override { return Call(); }
    HRESULT InitializeEncoder() override { return Call(); }
    HRESULT TerminateEncoder() override { return Call(); }
    HRESULT StartEncoder() override { return Call(); }
    HRESULT StopEncoder() override { return Call(); }
    HRESULT SetVideoSource(const uint32_t*, uint32_t*) override { return Call(); }
    HRESULT SetVideoParam(const VREncVideoParam*, VREncVideoParam*) override { return Call(); }
    HRESULT SetAudioParam(const VREncAudioParam*, VREncAudioParam*) override { return Call(); }
    HRESULT SelChannel(uint32_t channel, VREncChannelInfo* info) override {
        // Resetting the event here means the gate has to set it again before the next change; an
        // event set once and left alone would be counted once, not once per call.
        if (channel_event_) {
            if (channel_event_->IsSet()) ++channel_events_seen;
            channel_event_->Reset();
        }
        ++channel_calls;
        // The low 16 bits are the channel number, so kEncChannelCable | 13 comes back as 13.
        if (info) info->channel = channel & 0xFFFF;
        return Call();
    }
    HRESULT SetBoardParameter(const VREncChannelInfo*) override { return Call(); }
    HRESULT GetBoardParameter(VREncChannelInfo*) override { return Call(); }
    HRESULT SetAudioMode(uint32_t) override { return Call(); }
    HRESULT GetAudioMode(uint32_t*, uint32_t*) override { return Call(); }
    HRESULT SetAudioVolume(const int32_t*, int32_t*) override { return Call(); }
    HRESULT SetColorParam(const VREncColorParam*, VREncColorParam*) override { return Call(); }
    HRESULT SetVideoOption(const uint32_t*, VREncVideoOptions*) override { return Call(); }
    HRESULT GetEncStatus(VREncStatus* status) override {
        if (status) *status = {kEncStateEncoding, 0, 0};
        ++status_calls;
        return Call();
    }

    // Starts at one for the test's own hold, so a gate that holds the encoder shows as 2. Reaching
    // zero deletes nothing.
    std::atomic<uint32_t> refs{1};
    std::atomic<int> overlaps{0};
    int calls = 0;
    int channel_calls = 0;
    int status_calls = 0;
    int channel_events_seen = 0;

private:
    // Nearly every forwarded method ends here. fetch_add gives the number of calls already inside,
    // so any value but zero means that another thread has not left yet. The yields come between
    // entering and leaving, which gives a second thread time to get in if the gate lets it.
    HRESULT Call() {
        if (inside_.fetch_add(1) != 0) overlaps.fetch_add(1);
        ++calls;
        for (int i = 0; i < 20; ++i) std::this_thread::yield();  // widen the window for an overlap
        inside_.fetch_sub(1);
        return S_OK;
    }

    std::atomic<int> inside_{0};
    // Borrowed from the test, which must keep the event alive as long as the encoder.
    sync::Event* channel_event_;
};

// The gate has the encoder's methods but does not answer to the encoder's interface id, so a
// caller cannot reach them through QueryInterface. With no target set, the forwarded calls fail
// instead of using a null pointer.
TEST(E3Gate, AnswersIUnknownOnlyAndFailsWithoutATarget) {
    ComPtr<E3Gate> gate = MakeObject<E3Gate>();
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(S_OK, gate->QueryInterface(IID_IUnknown, unknown.put_void()));
    // Compares addresses, so the interface handed out must be the gate's own IUnknown and not
    // another object's.
    EXPECT_EQ(static_cast<IUnknown*>(gate.get()), unknown.get());
    ComPtr<IVREncoder> encoder;
    EXPECT_EQ(E_NOINTERFACE, gate->QueryInterface(IVREncoder::kIid, encoder.put_void()));
    EXPECT_EQ(nullptr, encoder.get());

    VREncStatus status;
    EXPECT_EQ(E_FAIL, gate->GetEncStatus(&status));
    EXPECT_EQ(E_FAIL, gate->SelChannel(3, nullptr));
    EXPECT_EQ(E_FAIL, gate->StartEncoder());
}

TEST(E3Gate, ForwardsArgumentsAndResultsAndLeavesReservedSlotsUnimplemented) {
    FakeEncoder fake;
    ComPtr<E3Gate> gate = MakeObject<E3Gate>();
    gate->SetTarget(&fake);
    uint32_t type = 0;
    EXPECT_EQ(S_OK, gate->LoadEncoder(nullptr, nullptr, nullptr, &type));
    EXPECT_EQ(5u, type);
    VREncChannelInfo info;
    EXPECT_EQ(S_OK, gate->SelChannel(kEncChannelCable | 13, &info));
    EXPECT_EQ(13u, info.channel);
    // Taken after the forwarded calls, so the comparison below covers the reserved slots alone.
    const int before = fake.calls;
    EXPECT_EQ(E_NOTIMPL, gate->Reserved11());
    EXPECT_EQ(E_NOTIMPL, gate->Reserved12());
    EXPECT_EQ(E_NOTIMPL, gate->Reserved25(1, 2, 3, 4));
    EXPECT_EQ(before, fake.calls);  // the encoder did nothing for them
    gate->SetTarget(nullptr);
}

// A new target gains a reference and the old one loses its own. Setting the same target again must
// leave the count at 2, neither adding a reference nor dropping the only one the gate has.
TEST(E3Gate, SetTargetKeepsExactlyOneReference) {
    FakeEncoder first, second;
    ComPtr<E3Gate> gate = MakeObject<E3Gate>();
    gate->SetTarget(&first);
    EXPECT_EQ(2u, first.refs.load());
    gate->SetTarget(&first);  // the same one again
    EXPECT_EQ(2u, first.refs.load());
    gate->SetTarget(&second);
    EXPECT_EQ(1u, first.refs.load());
    EXPECT_EQ(2u, second.refs.load());
    gate->SetTarget(nullptr);
    EXPECT_EQ(1u, second.refs.load());
    gate->SetTarget(nullptr);  // nothing held: nothing released
    EXPECT_EQ(1u, second.refs.load());
    EXPECT_FALSE(gate->HasTarget());
}

TEST(E3GateThreads, ChannelChangesAndStatusPollsNeverOverlap) {
    sync::Event channel_event(true, false);
    FakeEncoder fake(&channel_event);
    ComPtr<E3Gate> gate = MakeObject<E3Gate>();
    gate->SetTarget(&fake);
    gate->AttachChannelEvent(&channel_event);
    constexpr int kCalls = 400;
    std::thread tuner([&] {
        // The channels run from 1 to 62 and start over: i = 61 gives 62 and i = 62 gives 1.
        for (int i = 0; i < kCalls; ++i) gate->SelChannel(static_cast<uint32_t>(i % 62 + 1), nullptr);
    });
    std::thread monitor([&] {
        VREncStatus status;
        for (int i = 0; i < kCalls; ++i) gate->GetEncStatus(&status);
    });
    // Both threads must have ended before the plain counters are read; the joins make their last
    // writes visible here.
    tuner.join();
    monitor.join();
    EXPECT_EQ(0, fake.overlaps.load());
    EXPECT_EQ(kCalls, fake.channel_calls);
    EXPECT_EQ(kCalls, fake.status_calls);
    EXPECT_EQ(kCalls, fake.channel_events_seen);  // set once before each change
    gate->SetTarget(nullptr);
}

TEST(E3GateThreads, AHeldLockLetsItsOwnerCallAndKeepsOthersOut) {
    FakeEncoder fake;
    ComPtr<E3Gate> gate = MakeObject<E3Gate>();
    gate->SetTarget(&fake);
    std::atomic<bool> other_started{false}, other_done{false};
    std::thread other;
    // The lock has to let its owner in again, since the calls below go through the same gate on
    // this thread.
    gate->Lock();
    {
        // The owner's own calls go through while it holds the lock.
        EXPECT_EQ(S_OK, gate->StopEncoder());
        VREncStatus status;
        EXPECT_EQ(S_OK, gate->GetEncStatus(&status));
        other = std::thread([&] {
            // Set before the call, so the wait below proves that the thread runs, not that it has
            // reached the gate; the 2000 yields give it time to get there.
            other_started.store(true);
            VREncStatus s;
            gate->GetEncStatus(&s);
            other_done.store(true);
        });
        while (!other_started.load()) std::this_thread::yield();
        // However long the owner keeps it, the other call cannot finish.
        for (int i = 0; i < 2000; ++i) std::this_thread::yield();
        EXPECT_FALSE(other_done.load());
        EXPECT_EQ(S_OK, gate->StartEncoder());
    }
    // Must come before the join: the other thread waits for this lock, so joining first would
    // never return.
    gate->Unlock();
    other.join();
    EXPECT_TRUE(other_done.load());
    EXPECT_EQ(0, fake.overlaps.load());
    gate->SetTarget(nullptr);
}

}  // namespace
}  // namespace kiso::vr
