// The viewer's side of the other programs on the desktop: it finds the
// launcher panel's and the remote control's windows (their classes and
// titles are installation values) and posts them the viewer's state by
// registered messages, finds the windows of related programs, waits for a
// started sibling tool to end, and writes the values that hand work to the
// sibling tools.
#pragma once

#include "platform/msg/message.h"
#include "platform/process/spawn.h"
#include "tv/app/main_members.h"

#include <cstdint>
#include <future>
#include <memory>
#include <string>

namespace kiso::endpoint {
class RemoteWindow;
}

namespace kiso::tvapp {

// Sent to the waiting window when the sibling tool has ended (WM_USER+601).
inline constexpr uint32_t kMsgToolExited = 1625;
// A second waiter's end: another already waits.
inline constexpr int kToolWaiterBusy = 1001;
inline constexpr const char* kToolWaiterMutex = "CKISO_ExternalWndManager::ThreadWaitKQSExit";

class CKISO_ExternalWndManager : protected MemberTrace {
public:
    explicit CKISO_ExternalWndManager(Journal* j) : MemberTrace(j, "CKISO_ExternalWndManager") {}
    virtual ~CKISO_ExternalWndManager() = default;

    // ---- notifications: 1 posted, 0 when the window is not there
    // The remote control's window, then the panel's: whether the remote
    // control's was found, 0 without the panel's window.
    virtual int NotifyExecApplication();
    // Input kind (1 tuner, 2 video, 3 S-video); the tuner also tells the
    // display channel.
    int NotifyInputChange(int input_kind, int display_channel);
    int NotifyCounterOn();
    int NotifyCounterOff();
    int NotifyCounterValue(int value);
    int NotifyModeChange(int mode);
    bool panel_notified() const { return panel_notified_; }

    // ---- windows of other programs, by the installation's values; null
    // when a value is missing or no such window lives
    static std::unique_ptr<endpoint::RemoteWindow> FindPanelWindow();
    static std::unique_ptr<endpoint::RemoteWindow> FindRemoconWindow();
    static std::unique_ptr<endpoint::RemoteWindow> FindGuideWindow();
    static std::unique_ptr<endpoint::RemoteWindow> FindTimerWindow();
    static std::unique_ptr<endpoint::RemoteWindow> FindCastlaneViewWindow();

    // Posts to the timer's window (class from the installation); false when
    // there is none.
    virtual bool PostToTimer(uint32_t message, msg::WParam wparam, msg::LParam lparam);

    // ---- the picture lent to the programme-guide program's window
    virtual void SetOutsideWindow(uint64_t window);
    virtual void ForgetOutsideWindow();
    uint64_t outside_window() const { return outside_window_; }
    // The picture on the desktop's icon view: there is no such window on
    // this desktop, so the answer is always 0.
    virtual uint64_t EnterDisplayProgramMode();
    bool desktop_display() const { return desktop_display_; }
    void SetDesktopDisplay(bool on) { desktop_display_ = on; }

    // ---- sibling tools
    // Waits on a worker for `tool` to end, then sends 1625 with wparam and
    // lparam to `window`; only one waiter runs on the machine, another ends
    // at once with 1001 and tells nobody. The future gives the worker's
    // end (0 or 1001); the worker is not joined.
    std::future<int> WaitForToolExit(process::Process tool, msg::WindowId window, msg::WParam wparam,
                                     msg::LParam lparam);
    // The DVD tool's cooperation values for a folder; 0 without a folder
    // or when they cannot be written.
    static int WriteDvdToolCooperation(const std::string& folder);
    static int WriteSuiteInitDestFile(const std::string& path);
    // The SD-card conversion library of the media-library tool is there
    // (looked at once per process).
    static int IsSDConvInstalled();
    // Forgets what IsSDConvInstalled found (tests).
    static void ForgetCachedFacts();

private:
    bool panel_notified_ = false;
    bool desktop_display_ = false;
    uint64_t outside_window_ = 0;
};

}  // namespace kiso::tvapp
