// Stands in for the Windows time services the system used: the wall clock
// (GetSystemTime, CTime), local time, the millisecond tick (GetTickCount)
// and Sleep. Code that depends on time takes a Clock so that tests can hand
// it a FakeClock and move time on themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>

namespace kiso::clock {

class Clock {
public:
    virtual ~Clock() = default;
    // Wall time.
    virtual std::chrono::system_clock::time_point Now() const = 0;
    // Milliseconds since an arbitrary start, never going back; wraps at 2^32
    // like the tick it stands in for.
    virtual uint32_t TickMs() const = 0;
    virtual void Sleep(std::chrono::milliseconds d) = 0;

    // Local calendar time of Now() in the process's time zone (localtime_r).
    std::tm LocalNow() const;
};

// The machine's clocks: system_clock, steady_clock, a real sleep.
Clock& SystemClock();

// Local calendar time of a wall time (localtime_r).
std::tm LocalTime(std::chrono::system_clock::time_point t);

// A clock that stands still until the test moves it. Sleep moves it on by
// the time asked for and returns at once. Safe to use from several threads.
class FakeClock final : public Clock {
public:
    explicit FakeClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{},
                       uint32_t start_tick = 0)
        : now_(start), tick_(start_tick) {}

    std::chrono::system_clock::time_point Now() const override;
    uint32_t TickMs() const override;
    void Sleep(std::chrono::milliseconds d) override { Advance(d); }

    // Moves wall time and tick on together.
    void Advance(std::chrono::milliseconds d);
    // Sets the wall time alone, as when the user sets the clock.
    void SetWall(std::chrono::system_clock::time_point t);

private:
    mutable std::mutex mu_;
    std::chrono::system_clock::time_point now_;
    uint32_t tick_;
};

}  // namespace kiso::clock
