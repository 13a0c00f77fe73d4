/*
 * Set raises the flag under the event's mutex, then wakes Wait callers through cv_ and WaitAny
 * callers through the Waiter each has parked in waiters_. A wake-up is only a hint: whoever next
 * holds mu_ and finds set_ true takes the event, and the rest wait again. Locks nest in one order,
 * event before waiter, and WaitAny lets go of its waiter's mutex before it touches an event.
 */
#include "platform/sync/event.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kiso::sync {

using Clock = std::chrono::steady_clock;

// Lives on the stack of WaitAny, so it has to be out of every waiters_ list before that call
// returns.
struct Event::Waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool woken = false;
};

Event::~Event() = default;

bool Event::TryTakeLocked() {
    if (!set_) return false;
    if (!manual_) set_ = false;
    return true;
}

void Event::Set() {
    std::lock_guard g(mu_);
    set_ = true;
    if (manual_) cv_.notify_all();
    else cv_.notify_one();
    // Holding mu_ keeps each waiter alive here, since unparking needs the same mutex.
    for (Waiter* w : waiters_) {
        std::lock_guard wg(w->mu);
        w->woken = true;
        w->cv.notify_one();
    }
}

void Event::Reset() {
    std::lock_guard g(mu_);
    set_ = false;
}

bool Event::IsSet() const {
    std::lock_guard g(mu_);
    return set_;
}

WaitResult Event::Wait(uint32_t timeout_ms) {
    std::unique_lock l(mu_);
    if (timeout_ms == kInfinite) {
        cv_.wait(l, [&] { return set_; });
    } else if (!cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return set_; })) {
        return WaitResult::Timeout;
    }
    if (!manual_) set_ = false;
    return WaitResult::Signaled;
}

int WaitAny(std::span<Event* const> events, uint32_t timeout_ms) {
    if (events.empty() || std::any_of(events.begin(), events.end(), [](Event* e) { return !e; }))
        return -2;
    // Fixed once, so that rounds lost to another taker do not lengthen the wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    Event::Waiter waiter;
    auto take_first = [&]() -> int {
        for (size_t i = 0; i < events.size(); ++i) {
            std::lock_guard g(events[i]->mu_);
            if (events[i]->TryTakeLocked()) return int(i);
        }
        return -1;
    };
    auto park = [&](bool on) {
        for (Event* e : events) {
            std::lock_guard g(e->mu_);
            // An event listed twice is parked twice; remove clears both entries on its first pass.
            auto& ws = e->waiters_;
            if (on) ws.push_back(&waiter);
            else ws.erase(std::remove(ws.begin(), ws.end(), &waiter), ws.end());
        }
    };
    for (;;) {
        // Park first, then look: a Set that lands in between still wakes us.
        {
            std::lock_guard wg(waiter.mu);
            // Cleared before parking; clearing it afterwards could wipe out the wake-up of a Set
            // that had just come.
            waiter.woken = false;
        }
        park(true);
        int hit = take_first();
        if (hit < 0) {
            std::unique_lock wl(waiter.mu);
            if (timeout_ms == kInfinite) {
                waiter.cv.wait(wl, [&] { return waiter.woken; });
            } else {
                waiter.cv.wait_until(wl, deadline, [&] { return waiter.woken; });
            }
        }
        park(false);
        if (hit >= 0) return hit;
        // Looks once more even after a time-out, so an event set at the last moment still counts.
        hit = take_first();
        if (hit >= 0) return hit;
        if (timeout_ms != kInfinite && Clock::now() >= deadline) return -1;
    }
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace kiso::sync
