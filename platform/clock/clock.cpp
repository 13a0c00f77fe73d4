/*
 * Serves wall time, a 32-bit millisecond tick and sleeping, either from the machine's clocks or
 * from values a test moves by hand under a mutex.
 */
#include "platform/clock/clock.h"

#include <thread>

namespace kiso::clock {

namespace {

class MachineClock final : public Clock {
public:
    std::chrono::system_clock::time_point Now() const override { return std::chrono::system_clock::now(); }
    uint32_t TickMs() const override {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        // The cast keeps the low 32 bits, so a count of 4294967301 ms reads as 5. Measure
        // intervals by unsigned subtraction, which stays right across one wrap.
        return static_cast<uint32_t>(ms.count());
    }
    void Sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

std::tm Clock::LocalNow() const { return LocalTime(Now()); }

Clock& SystemClock() {
    static MachineClock clock;
    return clock;
}

std::tm LocalTime(std::chrono::system_clock::time_point t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm out{};
    ::localtime_r(&secs, &out);
    return out;
}

std::chrono::system_clock::time_point FakeClock::Now() const {
    std::lock_guard lock(mu_);
    return now_;
}

uint32_t FakeClock::TickMs() const {
    std::lock_guard lock(mu_);
    return tick_;
}

void FakeClock::Advance(std::chrono::milliseconds d) {
    std::lock_guard lock(mu_);
    now_ += d;
    // Addition is modulo 2^32: a tick of 0xFFFFFFFF advanced by 2 ms becomes 1.
    tick_ += static_cast<uint32_t>(d.count());
}

void FakeClock::SetWall(std::chrono::system_clock::time_point t) {
    std::lock_guard lock(mu_);
    now_ = t;
}

}  // namespace kiso::clock
