// What the timer's start, end and wake-up steps ask of the world around
// them: the frame's timers, the viewer and the programme guide, message
// boxes, the reservation manager and the SD-card conversion library. The
// desktop implementation is in timer_desktop_seams.h; tests script their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kiso::timer {

class TimerSeams {
public:
    virtual ~TimerSeams() = default;
    // The frame's timers: a new setting of an id replaces the old one.
    virtual void SetTimer(uint64_t id, uint32_t ms) = 0;
    virtual void KillTimer(uint64_t id) = 0;
    // The viewer's window.
    virtual bool ViewerExists() = 0;
    // Sends to the viewer's window and answers its result (0 when there is
    // no window or it went away). The frame's own queue keeps running.
    virtual intptr_t SendToViewer(uint32_t message, uintptr_t wparam, intptr_t lparam) = 0;
    // The programme-guide program's window.
    virtual bool GuideRunning() = 0;
    // Whether the viewer holds its timer lock.
    virtual bool TimerLockHeld() = 0;
    // Starts the viewer detached with this argument vector (argv[0] the
    // program); false when it could not be started.
    virtual bool LaunchViewer(const std::vector<std::string>& argv) = 0;
    // Waits at most timeout_ms for the viewer's window; true when it is there.
    virtual bool WaitForViewer(uint32_t timeout_ms) = 0;
    // A modal box (style: the MB_ codes); with a time-out it closes itself
    // and answers IDOK.
    virtual int ShowBox(const std::string& caption, const std::string& text, uint32_t style, uint32_t timeout_ms) = 0;
    // The reservation manager's deletion; 0 when it refused or is missing.
    virtual int ManagerDelete(int tree, int number) = 0;
    // The reservation manager's minutes to the next reservation: non-zero
    // when there is one.
    virtual int NextReservationMinutes(uint8_t respri, int32_t& minutes) = 0;
    // The SD-card conversion library: loaded with its entry points, and the
    // seconds it may work before the next start.
    virtual bool SdConversionLoaded() = 0;
    virtual void SdCheckStartConv(int32_t seconds) = 0;
};

}  // namespace kiso::timer
