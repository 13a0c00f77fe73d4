// The main window's commands that place its windows: full screen, minimise
// and restore, the full-screen screen modes, the window sizes other
// programs ask for, the outside window-mode manager, the partly-space
// display, the panel switch, top-most placement, the thumbnail view of
// recordings, the picture on the desktop, the information display and the
// context menus.
#pragma once

#include "platform/msg/message.h"
#include "tv/app/popup_menus.h"
#include "tv/app/tv_frame_wnd.h"

#include <QObject>
#include <QRect>

#include <cstdint>
#include <memory>
#include <optional>

namespace kiso::tvapp {

class CKISO_MainModule;

// Messages of the layout (besides the commands of the frame and panels).
inline constexpr uint32_t WM_KISO_CMD_WNDSIZE = 2112;
inline constexpr uint32_t WM_KISO_CMD_TOPMOST = 2113;
inline constexpr uint32_t WM_KISO_CMD_WNDMODE = 2122;
inline constexpr uint32_t WM_KISO_OSD_RELAYOUT = 6400;
inline constexpr uint32_t WM_KISO_VIDEO_CLICK = 6401;
inline constexpr uint32_t WM_KISO_PANEL_MENU = 6433;
inline constexpr uint32_t WM_KISO_VIDEO_MENU = 6449;
inline constexpr uint32_t WM_KISO_SCREENMODE = 6450;
inline constexpr uint64_t kTimerPartlySpaceBegun = 260;
inline constexpr uint64_t kTimerPartlySpaceEnded = 261;

class LayoutCommands {
public:
    explicit LayoutCommands(CKISO_MainModule& m);
    ~LayoutCommands();
    LayoutCommands(const LayoutCommands&) = delete;
    LayoutCommands& operator=(const LayoutCommands&) = delete;

    // A command id (from a menu, a button or the main window itself) or a
    // layout message; nothing when it is not one of these.
    std::optional<msg::LResult> Run(uint32_t message, msg::WParam wparam, msg::LParam lparam);

    CPopupMenus& menus() { return menus_; }

private:
    std::optional<msg::LResult> RunCommand(uint32_t id, msg::WParam wparam);
    int FullScreen();
    int Minimise();
    int Restore();
    int ScreenModeCommand(int mode);
    int ScreenModeMessage(msg::WParam wparam);
    int WindowSize(msg::WParam wparam, msg::LParam lparam);
    int WindowMode();
    int Topmost(msg::WParam wparam);
    void ShowControlPanel();
    void HideControlPanel();
    int Foreground();
    void WindowModeLayout();
    int WindowModeCommand(uint32_t id);
    int PartlySpaceBegin();
    int PartlySpaceEnd();
    int RequestedPlacement(uint32_t id, msg::WParam wparam);
    void SwitchPanelStyle(bool to_main);
    int PanelSwitch(bool to_mini);
    int ThumbViewOn();
    int ThumbViewOff();
    int DesktopPicture();
    int InformationDisplay();
    int Relayout(int width, int height);
    int VideoClick();
    int PanelMenu(int x, int y);
    int VideoMenu();
    void OnPartlySpaceTimer();

    void SetTopmost(bool on);
    void SetPanelsTopmost(bool on);
    void ShowModeTelop(int mode);
    bool ModalOpen() const;
    bool TilesOrThumbs() const;
    bool Partly() const;
    QRect ScreenRect() const;
    void WatchFrameRestore();

    CKISO_MainModule& m_;
    CPopupMenus menus_;
    std::optional<QRect> frame_before_full_screen_;
    bool start_full_screen_consumed_ = false;
    bool partly_active_ = false;
    bool saved_topmost_ = false;
    std::optional<FrameRect> partly_saved_rect_;
    int thumb_saved_mute_ = 0;
    bool frame_hidden_for_desktop_ = false;
    std::unique_ptr<QObject> restore_watch_;
};

}  // namespace kiso::tvapp
