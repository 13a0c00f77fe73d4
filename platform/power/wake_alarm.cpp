#include "platform/power/wake_alarm.h"

#include "platform/power/bus.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace kiso::power {

TimerWakeAlarm::TimerWakeAlarm(const WakeAlarmOptions& options) {
    if (options.try_alarm_clock) {
        fd_ = ::timerfd_create(CLOCK_REALTIME_ALARM, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd_ >= 0) {
            mode_ = WakeMode::AlarmClock;
            return;
        }
    }
    fd_ = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ < 0) PowerLog("power: no timer for the wake alarm (%s)\n", std::strerror(errno));
    if (!options.rtc_wakealarm.empty() && ::access(options.rtc_wakealarm.c_str(), W_OK) == 0) {
        rtc_ = options.rtc_wakealarm;
        mode_ = WakeMode::Rtc;
    } else {
        PowerLog("power: the wake alarm cannot wake the computer\n");
    }
}

TimerWakeAlarm::~TimerWakeAlarm() {
    Cancel();
    if (fd_ >= 0) ::close(fd_);
}

// The RTC takes seconds since the epoch; 0 clears it, and a new time is only
// taken once the old one is cleared.
bool TimerWakeAlarm::WriteRtc(long long seconds) const {
    int fd = ::open(rtc_.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    std::string text = std::to_string(seconds) + "\n";
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

bool TimerWakeAlarm::Arm(std::chrono::system_clock::time_point at) {
    if (fd_ < 0) return false;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    if (ns <= 0) ns = 1;  // an alarm in the past fires at once; 0 would disarm
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    if (::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &spec, nullptr) != 0) return false;
    if (mode_ == WakeMode::Rtc) {
        // Round up, so the computer is awake when the timer fires.
        long long secs = (ns + 999999999) / 1000000000;
        rtc_armed_ = WriteRtc(0) && WriteRtc(secs);
        if (!rtc_armed_) PowerLog("power: the RTC wake alarm could not be set\n");
    }
    return true;
}

void TimerWakeAlarm::Cancel() {
    if (fd_ < 0) return;
    itimerspec off{};
    ::timerfd_settime(fd_, 0, &off, nullptr);
    uint64_t n;
    (void)!::read(fd_, &n, sizeof n);  // forget an expiry not yet taken
    if (rtc_armed_) WriteRtc(0);
    rtc_armed_ = false;
}

bool TimerWakeAlarm::TakeFired() {
    if (fd_ < 0) return false;
    uint64_t n = 0;
    return ::read(fd_, &n, sizeof n) == sizeof n && n > 0;
}

}  // namespace kiso::power
