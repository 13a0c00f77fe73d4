/*
 * Polls and waits on events of both kinds, alone and in a list. The constructor takes the kind
 * first, true for manual reset, and the starting state second. A wait of 0 ms is a poll, so state
 * can be checked without a second thread. Where a wake-up is tested, a helper thread sleeps 20 ms
 * before Set, so the waiter is normally blocked by then.
 */
#include "platform/sync/event.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using kiso::sync::Event;
using kiso::sync::WaitAny;
using kiso::sync::WaitResult;

namespace {

TEST(Event, ManualStaysSetAutoIsTakenOnce) {
    Event manual(true, false), automatic(false, true);
    EXPECT_EQ(manual.Wait(0), WaitResult::Timeout);
    manual.Set();
    EXPECT_EQ(manual.Wait(0), WaitResult::Signaled);
    EXPECT_EQ(manual.Wait(0), WaitResult::Signaled);
    manual.Reset();
    EXPECT_FALSE(manual.IsSet());

    // Starts set: the first poll takes the signal, the second finds none.
    EXPECT_EQ(automatic.Wait(0), WaitResult::Signaled);
    EXPECT_EQ(automatic.Wait(0), WaitResult::Timeout);
}

TEST(Event, TimeOutWaitsAboutTheTimeGiven) {
    Event e;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(e.Wait(50), WaitResult::Timeout);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    // Only waking too early fails; a busy machine may wake late.
    EXPECT_GE(ms.count(), 45);
}

TEST(Event, WakesWaiterOnAnotherThread) {
    Event e;
    std::thread t([&] {
        kiso::sync::SleepMs(20);
        e.Set();
    });
    EXPECT_EQ(e.Wait(5000), WaitResult::Signaled);
    t.join();
}

TEST(Event, WaitAnyPicksTheSetOneAndTakesOnlyIt) {
    Event a(false), b(false), c(true);
    Event* list[] = {&a, &b, &c};
    EXPECT_EQ(WaitAny(list, 0), -1);
    b.Set();
    c.Set();
    EXPECT_EQ(WaitAny(list, 0), 1);  // lowest index first
    EXPECT_FALSE(b.IsSet());          // auto-reset taken
    EXPECT_EQ(WaitAny(list, 0), 2);
    EXPECT_TRUE(c.IsSet());           // manual stays
    Event* bad[] = {&a, nullptr};
    // A null entry gives -2, distinct from the -1 of a timeout.
    EXPECT_EQ(WaitAny(bad, 0), -2);
}

TEST(Event, WaitAnyWakesOnLateSetAndTimesOut) {
    Event a, b;
    Event* list[] = {&a, &b};
    std::thread t([&] {
        kiso::sync::SleepMs(20);
        b.Set();
    });
    EXPECT_EQ(WaitAny(list, 5000), 1);
    t.join();
    EXPECT_EQ(WaitAny(list, 30), -1);
}

// Many setters, one auto-reset event, several waiters: every Set is taken
// by at most one waiter, and no waiter sleeps through a Set.
TEST(Event, AutoResetHandsEachSetToOneWaiter) {
    Event e(false), quit(true);
    std::atomic<int> taken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            Event* list[] = {&e, &quit};
            while (WaitAny(list) == 0) taken.fetch_add(1);
        });
    }
    constexpr int kSets = 200;
    for (int i = 0; i < kSets; ++i) {
        // A Set on an event still set would merge with it, so the next one waits until this one is
        // taken.
        e.Set();
        while (e.IsSet()) std::this_thread::yield();
    }
    // Manual reset: one Set ends all four loops.
    quit.Set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(taken.load(), kSets);
}

}  // namespace
