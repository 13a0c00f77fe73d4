// The viewer's hidden window for other programs: the launcher panel, the
// remote control, the partly-space and window-mode software and the
// media-library tool find it by its class and control the viewer through
// registered messages, which become the main window's internal commands.
// Its socket takes only peers of this user, and only the registered names
// of the table and the numbers other programs send the main window
// (WM_COMMAND, 2048..2208, WM_USER+1..10, WM_USER+600..615); anything else
// is answered 0, logged and never reaches the main window.
#pragma once

#include "platform/msg/message.h"
#include "tv/app/main_members.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace kiso::endpoint {
class Endpoint;
}

namespace kiso::tvapp {

inline constexpr const char* kExtCmdWindowClass = "Lumora Main Application 1.0";

// One registered name and the internal command it becomes; the queries
// are sent (their answer returned), the others posted (answered 0).
struct ExtCommandName {
    const char* name;
    uint32_t command;
    bool send;
};

// The 39 names other programs send, in the order of the protocol's table.
std::span<const ExtCommandName> ExtCommandNames();

// Whether a number (not a registered message) may be passed on to the
// main window unchanged.
bool IsForwardedOutsideNumber(uint32_t message);

class CKISO_ExtCmdTargetWnd : public CChildWnd {
public:
    explicit CKISO_ExtCmdTargetWnd(Journal* j);
    ~CKISO_ExtCmdTargetWnd() override;

    void SetMainWindow(msg::WindowId main) { main_ = main; }
    // Makes the window on this thread and publishes it; 1 when made (other
    // programs cannot reach it when publishing failed, which is logged).
    int Create() override;
    void Destroy() override;
    // While locked, every message is answered 0 and nothing is passed on.
    virtual void SetStartupLock(bool on);
    virtual void Lock();
    bool locked = false;

    msg::WindowId window() const { return window_; }
    // The window procedure (also for messages from this process).
    msg::LResult WindowProc(uint32_t message, msg::WParam wparam, msg::LParam lparam);

private:
    std::optional<ExtCommandName> NameOf(uint32_t message) const;

    msg::WindowId main_ = msg::kNoWindow;
    msg::WindowId window_ = msg::kNoWindow;
    std::unique_ptr<endpoint::Endpoint> endpoint_;
};

}  // namespace kiso::tvapp
