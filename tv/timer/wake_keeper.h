// Wake-up and keep-awake around a planned reservation: an alarm that
// resumes the computer 170 s before the start, the computer and display
// kept awake (and suspend refused) from 15 minutes before it, and the span
// the SD-card conversion library may use before the next start.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/clock/clock.h"
#include "platform/power/inhibit.h"
#include "platform/power/wake_alarm.h"
#include "tv/timer/timer_frame.h"
#include "tv/timer/timer_seams.h"

namespace kiso::timer {

inline constexpr uint64_t kTimerKeepAwakeStart = 20;
inline constexpr uint64_t kTimerKeepAwakeRenew = 22;
inline constexpr uint64_t kTimerKeepAwakeEnd = 23;

class CWakeKeeper {
public:
    CWakeKeeper(clock::Clock& clock, TimerSeams& seams, CKISO_MainFrame& frame, power::WakeAlarm& alarm,
                power::KeepAwake& keep_awake);

    // The wake-up, keep-awake and span steps of a plan `seconds` ahead.
    void Arm(std::time_t seconds);
    // The alarm at now + seconds; false (and nothing) when seconds <= 0.
    bool StartWakeThread(std::time_t seconds);
    void CancelWakeThread();
    void SetKeepAwake(bool on, std::time_t seconds);
    // Timers 20, 22 and 23; false for another id.
    bool OnTimer(uint64_t id);
    void ReportSpan(int64_t seconds);
    void ReportSpanFromGuide(uint8_t respri);
    // The viewer's window closed (after 6 s, only with the library loaded).
    void OnViewerClosed(uint8_t respri);

    bool keep_awake() const { return frame_.keep_awake(); }
    power::WakeAlarm& alarm() { return alarm_; }

private:
    clock::Clock& clock_;
    TimerSeams& seams_;
    CKISO_MainFrame& frame_;
    power::WakeAlarm& alarm_;
    power::KeepAwake& keep_awake_;
};

}  // namespace kiso::timer
