// Stands in for the notification-area icon (Shell_NotifyIcon) behind an
// interface, with a QSystemTrayIcon back-end and a fake for tests. What the
// user does comes to the owner window as messages, as the shell sent them:
// a click as the callback message (wParam the icon id, lParam the mouse
// message: WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_LBUTTONDBLCLK), a menu choice
// as WM_COMMAND with the item id, and a tray that came back (the shell
// restarted) as the message registered as "TaskbarCreated", upon which the
// owner adds its icon again.
#pragma once

#include "platform/msg/message_queue.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kiso::qt {

inline constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
inline constexpr char kTaskbarCreated[] = "TaskbarCreated";

struct TrayMenuItem {
    uint32_t id = 0;  // 0 with empty text: a separator
    std::string text;
};

class Tray {
public:
    virtual ~Tray() = default;
    // False when there is no tray to show the icon in.
    virtual bool Add(msg::WindowId owner, uint32_t callback_message, uint32_t icon_id, const std::string& tip) = 0;
    virtual bool Modify(const std::string& tip) = 0;
    virtual bool Remove() = 0;
    // Shows a pop-up menu at a screen position; the choice is posted.
    virtual void ShowMenu(const std::vector<TrayMenuItem>& items, int x, int y) = 0;
};

// On QSystemTrayIcon. The tray's coming back is looked for every 2 s.
std::unique_ptr<Tray> MakeSystemTray();

class FakeTray final : public Tray {
public:
    bool Add(msg::WindowId owner, uint32_t callback_message, uint32_t icon_id, const std::string& tip) override;
    bool Modify(const std::string& tip) override;
    bool Remove() override;
    void ShowMenu(const std::vector<TrayMenuItem>& items, int x, int y) override;

    // What a user or the shell does.
    bool Click(uint32_t mouse_message);
    bool Choose(uint32_t id);  // false without an open menu or such an item
    void ShellRestarted();     // the icon is gone; "TaskbarCreated" is posted

    // What the fake was told.
    bool shown() const { return shown_; }
    const std::string& tip() const { return tip_; }
    int adds() const { return adds_; }
    const std::vector<TrayMenuItem>& menu() const { return menu_; }
    bool menu_open() const { return menu_open_; }
    // How many Add calls fail before one succeeds (a tray not yet there).
    void FailAdds(int n) { fail_adds_ = n; }

private:
    msg::WindowId owner_ = msg::kNoWindow;
    uint32_t callback_ = 0, icon_id_ = 0;
    bool shown_ = false, menu_open_ = false;
    std::string tip_;
    int adds_ = 0, fail_adds_ = 0;
    std::vector<TrayMenuItem> menu_;
};

}  // namespace kiso::qt
