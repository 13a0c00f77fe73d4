// The viewer's pop-up menus: the control panels' menu (with the
// stop-recording timer), the video area's screen-mode and two-screen menu
// and the help menu. Each item carries its command identifier; the chosen
// one is posted to the owner window as WM_COMMAND.
#pragma once

#include "platform/msg/message.h"

#include <QMenu>

#include <cstdint>
#include <functional>
#include <memory>

namespace kiso::tvapp {

// Menu flags of the panel and video menus.
inline constexpr uint32_t kMenuStopTimer = 0x40000;
inline constexpr uint32_t kMenuTopmostSet = 0x10000;
inline constexpr uint32_t kMenuTopmostNotSet = 0x20000;
inline constexpr uint32_t kMenuShowPanel = 0x100000;
inline constexpr uint32_t kMenuHidePanel = 0x200000;
inline constexpr uint32_t kMenuChannelWindow = 0x1000000;
inline constexpr uint32_t kMenuTwoScreenSide = 0x2000000;
inline constexpr uint32_t kMenuTwoScreenMain = 0x4000000;
inline constexpr uint32_t kMenuTwoScreenOther = 0x8000000;
inline constexpr uint32_t kMenuMode4 = 0x10000000;
inline constexpr uint32_t kMenuMode2 = 0x20000000;
inline constexpr uint32_t kMenuMode1 = 0x40000000;

// What the video menu is built from.
struct VideoMenuBlock {
    msg::WindowId window = msg::kNoWindow;
    int screen_mode = 0;
    int x = 0, y = 0;
    uint32_t flags = 0;
    bool wide = false;  // mode 2 is called "ワイド"
    // The window-mode manager's child mode, and whether it changes the
    // screen size.
    int child_mode = 0;
    bool child_changes_size = false;
};

class CPopupMenus {
public:
    CPopupMenus() = default;
    virtual ~CPopupMenus() = default;

    // The menus as they are shown; the item's data is its command id.
    static std::unique_ptr<QMenu> BuildPanelMenu(uint32_t flags);
    static std::unique_ptr<QMenu> BuildVideoMenu(const VideoMenuBlock& block);
    static std::unique_ptr<QMenu> BuildHelpMenu();

    // Builds and shows at (x, y); the chosen command goes to `window`.
    void ShowPanelMenu(uint32_t flags, int x, int y, msg::WindowId window);
    void ShowVideoMenu(const VideoMenuBlock& block);
    void ShowHelpMenu(int x, int y, msg::WindowId window);

    // Tests: answers a shown menu instead of the user (the chosen id, or 0).
    using TrackHook = std::function<uint32_t(QMenu&)>;
    static void SetTrackHook(TrackHook hook);

private:
    void Track(std::unique_ptr<QMenu> menu, int x, int y, msg::WindowId window);
    std::unique_ptr<QMenu> shown_;
};

}  // namespace kiso::tvapp
