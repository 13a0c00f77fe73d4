// Stands in for the waitable timer set to resume the computer from standby:
// a timerfd on CLOCK_REALTIME_ALARM where the process may use it, else a
// plain timer together with the RTC's wake alarm where that file is
// writable, else a plain timer that says it cannot wake the computer. The
// alarm is a pollable descriptor; nothing waits in a thread of its own.
#pragma once

#include <chrono>
#include <string>

namespace kiso::power {

enum class WakeMode {
    AlarmClock,  // CLOCK_REALTIME_ALARM: fires and wakes the computer
    Rtc,         // plain timer, and the RTC wake alarm set to the same time
    NoWake,      // plain timer only: fires when the computer is awake
};

class WakeAlarm {
public:
    virtual ~WakeAlarm() = default;
    // Sets the one alarm to an absolute wall time (replacing an earlier one).
    virtual bool Arm(std::chrono::system_clock::time_point at) = 0;
    // Withdraws the alarm, and with it a pending wake-up.
    virtual void Cancel() = 0;
    // Readable once the alarm time has come; -1 when there is no timer.
    virtual int fd() const = 0;
    // True (once) when the alarm has fired since it was armed; never waits.
    virtual bool TakeFired() = 0;
    virtual WakeMode mode() const = 0;
    bool can_wake() const { return mode() != WakeMode::NoWake; }
};

struct WakeAlarmOptions {
    bool try_alarm_clock = true;
    std::string rtc_wakealarm = "/sys/class/rtc/rtc0/wakealarm";
};

class TimerWakeAlarm final : public WakeAlarm {
public:
    explicit TimerWakeAlarm(const WakeAlarmOptions& options = WakeAlarmOptions());
    ~TimerWakeAlarm() override;
    TimerWakeAlarm(const TimerWakeAlarm&) = delete;
    TimerWakeAlarm& operator=(const TimerWakeAlarm&) = delete;

    bool Arm(std::chrono::system_clock::time_point at) override;
    void Cancel() override;
    int fd() const override { return fd_; }
    bool TakeFired() override;
    WakeMode mode() const override { return mode_; }

private:
    bool WriteRtc(long long seconds) const;

    int fd_ = -1;
    WakeMode mode_ = WakeMode::NoWake;
    std::string rtc_;
    bool rtc_armed_ = false;  // the RTC holds our time
};

}  // namespace kiso::power
