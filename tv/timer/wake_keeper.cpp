/*
 * Plans the run-up to a reservation and carries it out through the frame, the timer seams, the
 * alarm and the keep-awake object, which it holds by reference and which must outlive it. Arm
 * replaces the alarm and either turns keep-awake on or leaves that to a timer; OnTimer then
 * starts, renews and ends it. The end goes through SetKeepAwake, which stops the renew and end
 * timers too.
 */
#include "tv/timer/wake_keeper.h"

#include <chrono>

#include "tv/timer/reservation_plan.h"
#include "tv/timer/timer_strings.h"

namespace kiso::timer {
namespace {

constexpr std::time_t kWakeBeforeStart = 170;
constexpr std::time_t kKeepAwakeBefore = 900;     // 15 minutes
constexpr std::time_t kKeepAwakeEndsBefore = 50;
// The 900 s lead minus the 50 s end margin, so a period begun by the timer ends at the same point
// before the start as one begun in Arm.
constexpr std::time_t kKeepAwakeFromTimer = 850;
constexpr std::time_t kSpanStartLead = 20;
constexpr uint32_t kRenewMs = 10000;
constexpr uint32_t kPowerEventQuietMs = 30000;
constexpr int64_t kSpanMargin = 300;
constexpr auto kViewerClosedSettle = std::chrono::milliseconds(6000);

}  // namespace

CWakeKeeper::CWakeKeeper(clock::Clock& clock, TimerSeams& seams, CKISO_MainFrame& frame, power::WakeAlarm& alarm,
                         power::KeepAwake& keep_awake)
    : clock_(clock), seams_(seams), frame_(frame), alarm_(alarm), keep_awake_(keep_awake) {}

void CWakeKeeper::Arm(std::time_t seconds) {
    CancelWakeThread();
    // A start 100 s away gives -70 here, and StartWakeThread then sets no alarm; the old one was
    // already cancelled above.
    StartWakeThread(seconds - kWakeBeforeStart);
    if (seconds > kKeepAwakeBefore)
        seams_.SetTimer(kTimerKeepAwakeStart, uint32_t(seconds * 1000 - kKeepAwakeBefore * 1000));
    else
        SetKeepAwake(true, seconds - kKeepAwakeEndsBefore);
    if (seconds > kSpanStartLead) ReportSpan(seconds - kSpanStartLead);
}

bool CWakeKeeper::StartWakeThread(std::time_t seconds) {
    if (seconds <= 0) return false;
    // The alarm withdraws a pending wake-up when it is cancelled or re-armed.
    return alarm_.Arm(clock_.Now() + std::chrono::seconds(seconds));
}

void CWakeKeeper::CancelWakeThread() { alarm_.Cancel(); }

void CWakeKeeper::SetKeepAwake(bool on, std::time_t seconds) {
    frame_.SetKeepAwake(on);
    if (on) keep_awake_.Start(kTimerTitle);
    else keep_awake_.Stop();
    // Both timers go first, so turning keep-awake on again restarts its end from the new value,
    // and turning it off leaves neither running.
    seams_.KillTimer(kTimerKeepAwakeRenew);
    seams_.KillTimer(kTimerKeepAwakeEnd);
    if (!on) return;
    seams_.SetTimer(kTimerKeepAwakeRenew, kRenewMs);
    if (seconds > 0) seams_.SetTimer(kTimerKeepAwakeEnd, uint32_t(seconds * 1000));
}

bool CWakeKeeper::OnTimer(uint64_t id) {
    switch (id) {
        case kTimerKeepAwakeStart:
            SetKeepAwake(true, kKeepAwakeFromTimer);
            seams_.KillTimer(kTimerKeepAwakeStart);
            return true;
        case kTimerKeepAwakeRenew: {
            const auto last = frame_.last_power_event();
            // Renewal pauses until 30 s have passed since the last power event; without a recorded
            // event it goes ahead.
            if (!last || clock_.TickMs() - *last >= kPowerEventQuietMs) keep_awake_.Renew();
            return true;
        }
        case kTimerKeepAwakeEnd: SetKeepAwake(false, 0); return true;
        default: return false;
    }
}

void CWakeKeeper::ReportSpan(int64_t seconds) {
    if (!seams_.SdConversionLoaded()) return;
    // Spans above 300 s are cut by that margin: 3600 becomes 3300, while 200 is passed on whole.
    seams_.SdCheckStartConv(int32_t(seconds <= kSpanMargin ? seconds : seconds - kSpanMargin));
}

void CWakeKeeper::ReportSpanFromGuide(uint8_t respri) {
    int32_t minutes = 0;
    if (seams_.NextReservationMinutes(respri, minutes)) ReportSpan(int64_t(minutes) * 60);
    else ReportSpan(kNoReservationSpan);
}

void CWakeKeeper::OnViewerClosed(uint8_t respri) {
    // Without the library there is nothing to wait for.
    if (!seams_.SdConversionLoaded()) return;
    clock_.Sleep(kViewerClosedSettle);
    ReportSpanFromGuide(respri);
}

}  // namespace kiso::timer
