// The timer's seams on the desktop: the frame window's timers, the viewer
// and the programme guide found by their windows, the viewer started
// detached from its argument vector (no shell), the viewer's timer lock
// tested by name, Qt message boxes and the reservation manager's library.
// The SD-card conversion library is not loaded here: no span is reported.
#pragma once

#include "platform/msg/message.h"
#include "tv/timer/timer_seams.h"

namespace kiso::timer {

inline constexpr const char* kViewerTimerLockName = "Lumora Main TimerLock Mutex";

class DesktopTimerSeams final : public TimerSeams {
public:
    explicit DesktopTimerSeams(msg::WindowId window) : window_(window) {}

    void SetTimer(uint64_t id, uint32_t ms) override;
    void KillTimer(uint64_t id) override;
    bool ViewerExists() override;
    intptr_t SendToViewer(uint32_t message, uintptr_t wparam, intptr_t lparam) override;
    bool GuideRunning() override;
    bool TimerLockHeld() override;
    bool LaunchViewer(const std::vector<std::string>& argv) override;
    bool WaitForViewer(uint32_t timeout_ms) override;
    int ShowBox(const std::string& caption, const std::string& text, uint32_t style, uint32_t timeout_ms) override;
    int ManagerDelete(int tree, int number) override;
    int NextReservationMinutes(uint8_t respri, int32_t& minutes) override;
    bool SdConversionLoaded() override { return false; }
    void SdCheckStartConv(int32_t) override {}

private:
    msg::WindowId window_;
};

}  // namespace kiso::timer
