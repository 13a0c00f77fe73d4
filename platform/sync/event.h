// Stands in for Windows event objects inside one process: manual-reset and
// auto-reset events, waits with a time-out in milliseconds, and waits for
// any of several events. Sleep in milliseconds comes with it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace kiso::sync {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

enum class WaitResult { Signaled, Timeout };

class Event {
public:
    // manual_reset: stays set until Reset; otherwise one waiter takes it.
    explicit Event(bool manual_reset = false, bool initially_set = false)
        : manual_(manual_reset), set_(initially_set) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event();

    void Set();
    void Reset();
    bool IsSet() const;
    // Waits until the event is set; an auto-reset event is taken (cleared).
    WaitResult Wait(uint32_t timeout_ms = kInfinite);

private:
    friend int WaitAny(std::span<Event* const> events, uint32_t timeout_ms);
    struct Waiter;

    bool TryTakeLocked();  // mu_ held

    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool manual_;
    bool set_;
    std::vector<Waiter*> waiters_;  // WaitAny callers parked on this event
};

// Waits until one of the events is set and returns its index (the lowest
// index when several are set; an auto-reset event is taken), or -1 on
// time-out. A null entry or an empty list is refused with -2.
int WaitAny(std::span<Event* const> events, uint32_t timeout_ms = kInfinite);

void SleepMs(uint32_t ms);

}  // namespace kiso::sync
