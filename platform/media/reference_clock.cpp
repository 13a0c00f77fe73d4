/*
 * Implements a reference clock with one-shot advises: an event is set once the clock reaches a
 * given time. ClockBase keeps the pending advises by cookie under mu_, and whichever thread checks
 * them sets and removes those that are due. SystemClock adds a timer thread that sleeps until the
 * earliest one and is poked when another is added. The timer's own flags have a separate lock,
 * which is let go before the advises are touched.
 */
#include "platform/media/reference_clock.h"

#include <chrono>
#include <climits>
#include <ctime>
#include <vector>

#include "platform/sync/event.h"

namespace kiso::media {

using namespace com;

REFERENCE_TIME MonotonicNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return REFERENCE_TIME{ts.tv_sec} * kUnitsPerSecond + ts.tv_nsec / 100;
}

HRESULT ClockBase::QueryInterface(const Guid& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (Offer<IReferenceClock>(iid, this, out) || Offer<IUnknown>(iid, this, out)) return S_OK;
    return E_NOINTERFACE;
}

uint32_t ClockBase::Release() {
    const uint32_t left = refs_.Drop();
    if (!left) Destroy();
    return left;
}

HRESULT ClockBase::GetTime(REFERENCE_TIME* now) {
    if (!now) return E_POINTER;
    *now = Now();
    return S_OK;
}

HRESULT ClockBase::AdviseTime(REFERENCE_TIME base, REFERENCE_TIME offset, sync::Event* event, uintptr_t* cookie) {
    if (!event || !cookie) return E_POINTER;
    // Only the sum must not be negative; a time already past is accepted and fires in the check
    // below.
    if (base + offset < 0) return E_INVALIDARG;
    {
        std::lock_guard lk(mu_);
        *cookie = next_cookie_++;
        advises_[*cookie] = {base + offset, event};
    }
    // Called after mu_ is released, since the check takes it again.
    CheckAdvises();
    OnAdvise();
    return S_OK;
}

HRESULT ClockBase::Unadvise(uintptr_t cookie) {
    std::lock_guard lk(mu_);
    // S_FALSE means the advise has already fired or the cookie was never given out.
    return advises_.erase(cookie) ? S_OK : S_FALSE;
}

void ClockBase::CheckAdvisesAt(REFERENCE_TIME now) {
    std::lock_guard lk(mu_);
    for (auto it = advises_.begin(); it != advises_.end();) {
        if (it->second.first <= now) {
            it->second.second->Set();  // under mu_, so Unadvise is final
            it = advises_.erase(it);
        } else {
            ++it;
        }
    }
}

REFERENCE_TIME ClockBase::NextDue() {
    std::lock_guard lk(mu_);
    REFERENCE_TIME due = INT64_MAX;
    for (auto& [cookie, a] : advises_) due = std::min(due, a.first);
    return due;
}

ComPtr<SystemClock> SystemClock::Create() { return ComPtr<SystemClock>(new SystemClock()); }

SystemClock::SystemClock() {
    timer_.Start("clock timer", [this] { TimerLoop(); });
}

SystemClock::~SystemClock() {
    {
        std::lock_guard lk(timer_mu_);
        quit_ = true;
        timer_cv_.notify_all();
    }
    timer_.RequestStop();
    timer_.Join(kDefaultStopBoundMs);
}

void SystemClock::OnAdvise() {
    std::lock_guard lk(timer_mu_);
    poked_ = true;
    timer_cv_.notify_all();
}

void SystemClock::TimerLoop() {
    std::unique_lock lk(timer_mu_);
    while (!quit_) {
        lk.unlock();
        CheckAdvisesAt(MonotonicNow());
        const REFERENCE_TIME due = NextDue();
        lk.lock();
        if (quit_) break;
        // An advise added while the lock was open may be earlier than the due time just computed,
        // so the loop computes it again before sleeping.
        if (poked_) {
            poked_ = false;
            continue;
        }
        if (due == INT64_MAX) {
            timer_cv_.wait(lk, [&] { return quit_ || poked_; });
        } else {
            const REFERENCE_TIME wait = std::max<REFERENCE_TIME>(due - MonotonicNow(), 0);
            // Rounds up so as not to wake early: 25 units, or 2.5 microseconds, wait 3.
            timer_cv_.wait_for(lk, std::chrono::microseconds(wait / 10 + 1), [&] { return quit_ || poked_; });
        }
    }
}

}  // namespace kiso::media
