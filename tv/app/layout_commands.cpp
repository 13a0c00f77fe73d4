/*
 * Carries out the main window's layout commands, from full screen and minimising to panel choice,
 * the partly-space display, thumbnails and menus. Run() receives a message first and hands command
 * ids to RunCommand(); an empty result from either leaves the message to the caller. The handlers
 * work on the main module's members, whose display_state says whether the viewer is normal,
 * minimised or full screen. FullScreen(), Minimise() and Restore() change that state, and the
 * other handlers go through them. Relayout() puts the on-screen displays back over the picture
 * after a change.
 */
#include "tv/app/layout_commands.h"

#include "platform/endpoint/endpoint.h"
#include "platform/msg/message_queue.h"
#include "platform/msg/pumps.h"
#include "platform/qt/message_box.h"
#include "tv/app/engine_state.h"
#include "tv/app/hide_cursor.h"
#include "tv/app/main_ctrl_panel.h"
#include "tv/app/main_module.h"
#include "tv/app/mini_ctrl_panel.h"
#include "tv/app/osd_windows.h"
#include "tv/app/settings_store.h"
#include "tv/app/skin_file.h"
#include "tv/app/string_table.h"
#include "tv/app/viewer_mixer.h"

#include <QCursor>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <filesystem>

namespace kiso::tvapp {
namespace {

constexpr int kLayoutTelopMs = 3000;
constexpr int kLayoutInfoMs = 7000;
constexpr int kLayoutCursorSeconds = 5;
// This and the next value are keys for SkinValue(), not sizes in pixels.
constexpr int kLayoutSkinMarginWidth = 52;
constexpr int kLayoutSkinMarginHeight = 53;
constexpr int kLayoutPartlyBeginMs = 1000;
constexpr uint32_t kLayoutMsgLibraryView = msg::WM_USER + 602;  // the media-library view's "let go"
constexpr const char* kLayoutLibraryViewClass = "KQCASTLANE_VIEW_WINDOW_";
constexpr const char* kLayoutNoThumbnails =
    "現在設定されている録画ファイルの保存先にはサムネイル表示が出来る録画済みファイルがありません。\n（識別番号 A-42）";

// Unpacks a width and height sent in one parameter: 0x01100140 gives 320 from the low word and 272
// from the high word.
int LayoutLoWord(msg::LParam l) { return static_cast<int>(l & 0xFFFF); }
int LayoutHiWord(msg::LParam l) { return static_cast<int>((l >> 16) & 0xFFFF); }

// Top-most windows stay above the others and are shown without taking the
// focus; the others go back among the desktop's windows.
void LayoutStayOnTop(QWidget* w, bool on) {
    // Before the native window exists the flags can be set without hiding anything, so no second
    // show() is needed.
    if (!w || w->testAttribute(Qt::WA_WState_Created) == false) {
        if (w) {
            w->setAttribute(Qt::WA_ShowWithoutActivating, on);
            w->setWindowFlag(Qt::WindowStaysOnTopHint, on);
        }
        return;
    }
    // Setting the flag hides the window even when its value stays the same, so an unchanged
    // request ends here and avoids a flicker.
    if (((w->windowFlags() & Qt::WindowStaysOnTopHint) != 0) == on) return;
    const bool visible = w->isVisible();
    w->setAttribute(Qt::WA_ShowWithoutActivating, on);
    w->setWindowFlag(Qt::WindowStaysOnTopHint, on);  // hides a shown window
    if (visible) w->show();
}

// Posts the restore command when a minimised frame is opened again (what
// the desktop's "open the window" asks).
class FrameRestoreWatch final : public QObject {
public:
    // The watch needs no clean-up of its own: Qt drops an event filter when the filter object is
    // destroyed.
    FrameRestoreWatch(QWidget* frame, msg::WindowId main) : main_(main) { frame->installEventFilter(this); }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::WindowStateChange) {
            auto* w = static_cast<QWidget*>(o);
            // Only the step from minimised to not minimised counts. Posting lets Qt finish the
            // state change before Restore() alters the frame again. The showNormal() call in
            // Restore() can lead here too; the posted command then finds the normal state and does
            // nothing.
            if (!(w->windowState() & Qt::WindowMinimized) && was_minimised_)
                msg::PostMessage(main_, msg::WM_COMMAND, kCmdRestore, 0);
            was_minimised_ = (w->windowState() & Qt::WindowMinimized) != 0;
        }
        return false;
    }

private:
    msg::WindowId main_;
    // Starts as true because Minimise() creates the watch just before it minimises the frame.
    bool was_minimised_ = true;
};

}  // namespace

LayoutCommands::LayoutCommands(CKISO_MainModule& m) : m_(m) {}

LayoutCommands::~LayoutCommands() {
    restore_watch_.reset();
    // The cursor hider is shared through Process() and not owned here, so a running one has to be
    // stopped explicitly.
    if (CCHideCursor::Process().running()) CCHideCursor::Process().Stop();
}

std::optional<msg::LResult> CKISO_MainModule::LayoutCommand(uint32_t message, msg::WParam w, msg::LParam l) {
    return layout_->Run(message, w, l);
}

bool LayoutCommands::ModalOpen() const { return m_.settings_sheet_open || m_.file_window_open; }
bool LayoutCommands::TilesOrThumbs() const {
    return m_.tv_->GetMode() == kEngineTiles || m_.state_->thumb_view_on;
}
// Either source is enough: partly_active_, which this class holds between PartlySpaceBegin() and
// PartlySpaceEnd(), or what the display itself reports.
bool LayoutCommands::Partly() const { return partly_active_ || m_.partly_space_.IsActive(); }

QRect LayoutCommands::ScreenRect() const {
    // The sources are tried in order: the environment's metrics when they report a width, Qt's
    // primary screen, then a fixed 1024 by 768, so that callers have a rectangle to work with when
    // no screen is known.
    if (m_.env_.screen) {
        const ScreenMetrics s = m_.env_.screen->Read();
        if (s.width > 0) return QRect(0, 0, s.width, s.height);
    }
    if (QScreen* s = QGuiApplication::primaryScreen()) return s->geometry();
    return QRect(0, 0, 1024, 768);
}

std::optional<msg::LResult> LayoutCommands::Run(uint32_t message, msg::WParam w, msg::LParam l) {
    // The command id is in the low 16 bits of the parameter; the high word is dropped.
    if (message == msg::WM_COMMAND) return RunCommand(static_cast<uint32_t>(w & 0xFFFF), 0);
    switch (message) {
        case WM_KISO_CMD_WNDSIZE: return WindowSize(w, l);
        case WM_KISO_CMD_TOPMOST: return Topmost(w);
        case kMsgForeground: return Foreground();
        case 2115:
        case 2119: return WindowModeCommand(message);
        case WM_KISO_CMD_WNDMODE: return WindowMode();
        case 2192: return PartlySpaceBegin();
        case 2193: return PartlySpaceEnd();
        case 2195:
        case 2196:
        case 2197: return RequestedPlacement(message, w);
        case 2204:
        case 2205:
            if (m_.lcd_.Enabled()) m_.lcd_.CursorStep(message == 2204);
            return 0;
        case WM_KISO_OSD_RELAYOUT: return Relayout(static_cast<int>(w), static_cast<int>(l));
        case WM_KISO_VIDEO_CLICK: return VideoClick();
        case WM_KISO_PANEL_MENU: return PanelMenu(static_cast<int>(w), static_cast<int>(l));
        case WM_KISO_VIDEO_MENU: return VideoMenu();
        case WM_KISO_SCREENMODE: return ScreenModeMessage(w);
        case msg::WM_TIMER:
            // Other timers belong to the caller and are returned as not handled.
            if (w != kTimerPartlySpaceBegun) return std::nullopt;
            OnPartlySpaceTimer();
            return 0;
        default: break;
    }
    // A command id handed on by the main window itself.
    if (message < msg::WM_USER || (message >= 4070 && message <= 4122)) return RunCommand(message, w);
    return std::nullopt;
}

std::optional<msg::LResult> LayoutCommands::RunCommand(uint32_t id, msg::WParam) {
    switch (id) {
        case kCmdMaximise: return FullScreen();
        case 4121: return Minimise();
        case kCmdRestore: return Restore();
        case 750: return ScreenModeCommand(1);
        case 751: return ScreenModeCommand(2);
        case 752: return ScreenModeCommand(4);
        case 722: return Topmost(1);
        case 723: return Topmost(2);
        case 726: ShowControlPanel(); return 1;
        case 727: HideControlPanel(); return 1;
        case 729:
            m_.sel_channel_.Show(true);
            return 1;
        case 770:
        case 771:
        case 772:
        case 773: return WindowModeCommand(id);
        case 4080: return PanelSwitch(true);
        case 4081: return PanelSwitch(false);
        case 4082:
            if (CMainCtrlPanel* p = m_.main_panel_.panel()) p->SetLongStyle(!p->long_style());
            return 1;
        case 4074: return ThumbViewOn();
        case 4075: return ThumbViewOff();
        case 4070:
        case 4071: return DesktopPicture();
        case 4076: return InformationDisplay();
        case 4077:
            if (COSDTelopWnd* t = m_.telop_.display()) t->Hide();
            if (COSDChannelWnd* c = m_.osd_channel_.display()) c->Hide();
            if (COSDInfoWnd* i = m_.osd_info_.display()) i->Hide();
            return 1;
        default: return std::nullopt;
    }
}

// ---- full screen, minimise, restore ----

void LayoutCommands::ShowModeTelop(int mode) {
    // InformationDisplay() uses the same timer id with seven seconds instead of three, and
    // Minimise() and Restore() cancel it for both.
    m_.telop_.ShowText(m_.screen_saver_.ModeName(mode));
    msg::SetTimer(m_.window_, kTimerOsd, kLayoutTelopMs);
}

int LayoutCommands::FullScreen() {
    CScreenSaverControl& modes = m_.screen_saver_;
    uint32_t aspect = CSettingsStore::GetDisplayAspect();
    // A stored mode that this installation does not offer is replaced by mode 1. The replacement
    // is stored at once, even if full screen is then refused.
    if (!modes.IsModeOffered(static_cast<int>(aspect))) {
        aspect = 1;
        CSettingsStore::SetDisplayAspect(1);
    }
    // Refused while the partly-space display is shown or waiting to be shown. No window has been
    // touched up to here.
    if (m_.state_->partly_space_deferred || Partly()) return 0;
    CTVFrameWnd* frame = m_.frame_.frame();

    // Paired with EnableInterface(1, 0) further down; a return added between the two would leave
    // the interface disabled.
    m_.EnableInterface(0, 0);
    if (frame) {
        // Saved only while the frame does not cover the screen. A second call in full screen would
        // otherwise store the screen's rectangle, and Restore() would have no window size to go
        // back to.
        if (!frame->FullScreenNow()) frame_before_full_screen_ = frame->geometry();
        // With the minimised state still set, show() would bring the frame up minimised.
        frame->setWindowState(frame->windowState() & ~Qt::WindowMinimized);
        // The frame covers the screen itself (an undecorated window of the
        // screen's size), with or without a window manager to ask.
        frame->SetCoverScreen(true);
        frame->setGeometry(ScreenRect());
        frame->show();
        frame->raise();
        frame->SetDragMove(false);
        frame->SetFullScreenButton(true);
        // Commands from the frame stay blocked for as long as full screen lasts; Restore() lifts
        // the block near its end.
        frame->SetCommandsBlocked(true);
    }
    m_.ShowPanel(0);
    m_.sel_channel_.Show(false);
    m_.state_->display_state = kDisplayFullScreen;
    // When OsdMayStay() holds, the on-screen displays remain, and so does the information display
    // handled on the next line.
    if (!m_.lcd_.OsdMayStay()) m_.HideOnScreenDisplays();
    if (COSDInfoWnd* info = m_.osd_info_.display(); info && !m_.lcd_.OsdMayStay()) info->Hide();

    // Tiles and thumbnails take the mode without a client size and may need their tile layout set
    // again. A single picture is given the whole screen as its client size, and the frame's video
    // area is repainted.
    if (TilesOrThumbs()) {
        m_.tv_->SetScreenMode(static_cast<int>(aspect), std::nullopt);
        m_.lcd_.SetLayoutFlags(true, true);
        m_.lcd_.TellScreenMode(static_cast<int>(aspect));
        if (m_.lcd_.TileLayout()) m_.tv_->SetTileDisplayType(m_.tiles_.display_type, 0, 0, 0, 0);
    } else {
        m_.lcd_.SetLayoutFlags(true, false);
        const QRect screen = ScreenRect();
        m_.tv_->SetScreenMode(static_cast<int>(aspect), CTVController::ClientSize{screen.width(), screen.height()});
        if (frame) frame->RepaintVideoArea();
    }

    CCHideCursor& hider = CCHideCursor::Process();
    hider.SetWindow(m_.window_);
    hider.Start(kLayoutCursorSeconds);
    // Panels and frame leave the top-most layer, but panels_topmost keeps its value. Restore()
    // reads it to put the panels back on top.
    SetPanelsTopmost(false);
    LayoutStayOnTop(frame, false);
    m_.RefreshControls(0);
    m_.EnableInterface(1, 0);

    // The mode's name is left out when mode 1 is the only one offered, since there is no choice to
    // announce, and also for tiles, thumbnails and a changed screen size.
    bool telop = !(modes.mode_bits() == kOfferMode1) && !TilesOrThumbs() && !m_.lcd_.ChangesScreenSize();
    // A start straight into full screen suppresses the name once. The consumed flag is never reset
    // here, so later entries show it again.
    if ((m_.flags_ & kStartFullScreen) && !start_full_screen_consumed_) {
        start_full_screen_consumed_ = true;
        telop = false;
    }
    if (telop) ShowModeTelop(static_cast<int>(aspect));
    return 1;
}

void LayoutCommands::WatchFrameRestore() {
    CTVFrameWnd* frame = m_.frame_.frame();
    // One watch serves all later minimising and lives until the destructor; a second one would
    // post the restore command twice.
    if (!frame || restore_watch_) return;
    restore_watch_ = std::make_unique<FrameRestoreWatch>(frame, m_.window_);
}

int LayoutCommands::Minimise() {
    // Full screen has to be left through Restore() first, which puts back the saved geometry and
    // lifts the command block.
    if (m_.state_->display_state == kDisplayFullScreen) return 0;
    msg::KillTimer(m_.window_, kTimerOsd);
    m_.HideOnScreenDisplays();
    if (COSDInfoWnd* info = m_.osd_info_.display()) info->Hide();
    if (CTVFrameWnd* frame = m_.frame_.frame()) {
        frame->SetDragMove(true);
        frame->SetFullScreenButton(false);
        // The frame stands for the hidden main window on the desktop's task
        // list: opening it again restores the viewer.
        WatchFrameRestore();
        frame->showMinimized();
    }
    m_.ShowPanel(0);
    m_.state_->display_state = kDisplayMinimised;
    return 1;
}

int LayoutCommands::Restore() {
    const int state = m_.state_->display_state;
    // Callers need not ask for the state first: in the normal state this returns 0 and changes
    // nothing.
    if (state != kDisplayMinimised && state != kDisplayFullScreen) return 0;
    if (m_.lcd_.TileLayout()) m_.tv_->ChangeTileDisplayType(m_.tiles_.display_type);
    m_.lcd_.SetLayoutFlags(false, TilesOrThumbs());
    msg::KillTimer(m_.window_, kTimerOsd);
    m_.HideOnScreenDisplays();
    m_.EnableInterface(0, 0);
    CTVFrameWnd* frame = m_.frame_.frame();
    // Two results decide the way back. A frame that covers the screen but is minimised or hidden
    // returns to full screen; in the remaining cases, a missing frame included, the viewer goes
    // back to its normal window.
    const bool maximised = frame && frame->FullScreenNow();
    const bool visible = frame && frame->isVisible() && !frame->isMinimized();
    if (!maximised || visible) {
        // Painting stays off while style and size change, so the steps in between are not drawn.
        if (frame) frame->setUpdatesEnabled(false);
        m_.tv_->SetScreenMode(0, std::nullopt);
        if (frame) {
            frame->SetFullScreenButton(false);
            frame->SetCoverScreen(false);
            frame->showNormal();
            // Applied only when coming from full screen. A frame that was just minimised gets its
            // size back from showNormal(), and the saved rectangle is dropped in either case, so
            // that it cannot be used for a later restore.
            if (frame_before_full_screen_ && maximised) frame->setGeometry(*frame_before_full_screen_);
            frame_before_full_screen_.reset();
            frame->setUpdatesEnabled(true);
            frame->SetDragMove(true);
        }
        m_.ShowPanel(1);
        m_.state_->display_state = kDisplayNormal;
        msg::SendMessage(m_.window_, WM_KISO_SHOWCURSOR, 1, 0);
        m_.RefreshControls(0);
    } else {
        FullScreen();
        m_.state_->display_state = kDisplayFullScreen;
    }
    // The panels are taken off the top-most layer while windows are raised and messages run, and
    // are put back below if panels_topmost asks for it.
    SetPanelsTopmost(false);
    // Foreground() calls Restore() for a minimised viewer, so display_state has to be changed
    // before this line or the two would call each other without end.
    Foreground();
    msg::PumpNonInputMessages();
    // The frame accepts commands again only after the waiting non-input messages have been
    // handled.
    if (frame) frame->SetCommandsBlocked(false);
    m_.NudgeFrame();
    if (m_.state_->panels_topmost) SetPanelsTopmost(true);
    m_.EnableInterface(1, 0);
    return 1;
}

// ---- screen modes ----

int LayoutCommands::ScreenModeCommand(int mode) {
    if (!m_.screen_saver_.IsModeOffered(mode)) return 0;
    const QRect screen = ScreenRect();
    m_.tv_->SetScreenMode(mode, CTVController::ClientSize{screen.width(), screen.height()});
    if (CTVFrameWnd* frame = m_.frame_.frame()) frame->RepaintVideoArea();
    // Stored after the mode is applied; the next FullScreen() starts with this value.
    CSettingsStore::SetDisplayAspect(static_cast<uint32_t>(mode));
    ShowModeTelop(mode);
    Relayout(0, 0);
    return 1;
}

int LayoutCommands::ScreenModeMessage(msg::WParam w) {
    if (!m_.frame_.IsMaximised() || TilesOrThumbs()) return 0;
    // Another parameter chooses no mode, and the call then just repositions the on-screen
    // displays.
    const int mode = w == 750 ? 1 : w == 751 ? 2 : w == 752 ? 4 : 0;
    if (mode && m_.screen_saver_.IsModeOffered(mode)) ScreenModeCommand(mode);
    Relayout(0, 0);
    return 1;
}

// ---- window size and mode ----

int LayoutCommands::WindowSize(msg::WParam w, msg::LParam l) {
    if (Partly()) return 0;
    CAppState& st = *m_.state_;
    // This value skips CommandGate(): the frame has changed already, and a refusal would leave
    // display_state behind it.
    if (w == kScreenLayoutFrameSized) {
        w = 3;  // the frame was sized away from full screen
    } else if (!m_.CommandGate(WM_KISO_CMD_WNDSIZE, w, l)) {
        return 0;
    }
    CTVFrameWnd* frame = m_.frame_.frame();
    switch (w) {
        case 1:
            if (!st.AllowsResize(5)) return 0;
            // A resize is meant for the normal window, so the minimised or full-screen state is
            // left first. Requests 5 and 6 do the same.
            if (st.IsMinimisedOrFullScreen()) Restore();
            if (frame) frame->resize(LayoutLoWord(l), LayoutHiWord(l));
            break;
        case 2:
            if (!st.AllowsResize(3)) return 0;
            // Leaving full screen before entering it again puts the old geometry back, so
            // FullScreen() can save it anew.
            if (st.IsMinimisedOrFullScreen()) Restore();
            FullScreen();
            break;
        case 3:
            if (!st.AllowsResize(5)) return 0;
            Restore();
            break;
        case 4:
            if (!st.AllowsResize(2)) return 0;
            Minimise();
            break;
        case 5:
        case 6:
            if (!st.AllowsResize(5)) return 0;
            if (st.IsMinimisedOrFullScreen()) Restore();
            if (frame) frame->resize(w == 5 ? 320 : 640, w == 5 ? 272 : 512);
            break;
        case 8:
            if (st.display_state == kDisplayFullScreen) Restore();
            break;
        default: return 0;
    }
    // A mode switch still in the queue was asked for under the earlier layout and would change the
    // window again right after this request. Refused requests return before this line and leave it
    // queued.
    msg::RemovePendingMessages(m_.window_, WM_KISO_CMD_WNDMODE);
    return 1;
}

int LayoutCommands::WindowMode() {
    if (ModalOpen()) return 0;
    const bool full = m_.state_->display_state == kDisplayFullScreen;
    // There is no further screen mode to step to in these cases, so full screen is left for the
    // window. A manager that changes the screen size is moved to its next mode first.
    if (full && (TilesOrThumbs() || m_.lcd_.ChangesScreenSize())) {
        if (m_.lcd_.ChangesScreenSize()) {
            m_.lcd_.AdvanceMode();
            m_.lcd_.SetLayoutFlags(true, TilesOrThumbs());
        }
        return WindowSize(3, 0);
    }
    if (full) {
        // The cycle runs through the offered modes, and a result of 0 ends it by going back to the
        // window. Anything except 0, 2 and 4 is treated as mode 1.
        switch (m_.screen_saver_.NextOfferedMode(m_.tv_->GetScreenMode())) {
            case 0: return WindowSize(3, 0);
            case 2: return ScreenModeMessage(751);
            case 4: return ScreenModeMessage(752);
            default: return ScreenModeMessage(750);
        }
    }
    // From the window the cycle begins at the first offered mode. It must be stored first, because
    // FullScreen() takes its mode from the settings.
    CSettingsStore::SetDisplayAspect(static_cast<uint32_t>(m_.screen_saver_.NextOfferedMode(0)));
    return WindowSize(2, 0);
}

// ---- placement ----

void LayoutCommands::SetPanelsTopmost(bool on) {
    LayoutStayOnTop(m_.main_panel_.panel(), on);
    LayoutStayOnTop(m_.mini_panel_.panel(), on);
}

void LayoutCommands::SetTopmost(bool on) {
    SetPanelsTopmost(on);
    LayoutStayOnTop(m_.frame_.frame(), on);
    // Only this method records the choice. SetPanelsTopmost() changes the windows alone, which
    // lets FullScreen() and Restore() drop the top-most layer for a while without losing the
    // setting.
    m_.state_->panels_topmost = on ? 1 : 0;
}

int LayoutCommands::Topmost(msg::WParam w) {
    // A parameter other than 1 or 2 changes nothing and still returns 1.
    if (w == 1) SetTopmost(true);
    else if (w == 2) SetTopmost(false);
    return 1;
}

void LayoutCommands::ShowControlPanel() {
    m_.ShowPanel(1);
    if (CTVFrameWnd* frame = m_.frame_.frame()) frame->setFocus();
    SetPanelsTopmost(true);
}

void LayoutCommands::HideControlPanel() {
    SetPanelsTopmost(false);
    if (QWidget* panel = m_.CurrentPanel()) panel->hide();
}

int LayoutCommands::Foreground() {
    // Raising the frame would cover these windows, so the request is refused while one of them is
    // open, and in full screen as well.
    if (m_.settings_sheet_open || m_.state_->media_library_view || m_.file_window_open ||
        m_.state_->display_state == kDisplayFullScreen)
        return 0;
    if (m_.dialog_) m_.dialog_->raise();
    if (CTVFrameWnd* frame = m_.frame_.frame(); frame && frame->isVisible()) {
        frame->raise();
        frame->activateWindow();
    }
    // Raised after the frame, so that the panel ends up above it.
    if (QWidget* panel = m_.CurrentPanel(); panel && panel->isVisible()) panel->raise();
    if (m_.state_->display_state == kDisplayMinimised) Restore();
    return 1;
}

// ---- the window-mode manager ----

void LayoutCommands::WindowModeLayout() {
    CLCDManager& lcd = m_.lcd_;
    if (ModalOpen() || m_.state_->IsMediaLibraryMode() || lcd.busy) return;
    // Remembers whether the busy state began here. One begun by a caller is left for that caller
    // to end.
    const bool took = !m_.state_->busy;
    if (took) m_.BeginBusy(1);
    // The wait below handles messages, and these can lead back into this method. The flag turns
    // such a nested call away and is cleared only when the wait is over.
    lcd.busy = true;
    if (TilesOrThumbs()) {
        lcd.SetLayoutFlags(true, true);
        lcd.TellScreenMode(m_.tv_->GetScreenMode());
        m_.tv_->SetTileDisplayType(m_.tiles_.display_type, 0, 0, 0, 0);
    } else if (m_.state_->display_state == kDisplayFullScreen) {
        // The flags say first whether the picture fills the screen and then whether tiles or
        // thumbnails are shown; the three branches cover the combinations used here.
        lcd.SetLayoutFlags(true, false);
        const int mode = m_.tv_->GetScreenMode();
        const QRect screen = ScreenRect();
        m_.tv_->SetScreenMode(mode, CTVController::ClientSize{screen.width(), screen.height()});
        CSettingsStore::SetDisplayAspect(static_cast<uint32_t>(mode));
        if (CTVFrameWnd* frame = m_.frame_.frame()) frame->RepaintVideoArea();
        Relayout(0, 0);
    } else {
        lcd.SetLayoutFlags(false, false);
        lcd.TellScreenMode(m_.tv_->GetScreenMode());
    }
    // The manager's windows settle while our messages go on.
    msg::WaitPumpingMessages(CSettingsStore::GetWaitWinModeChange());
    lcd.busy = false;
    if (took) m_.EndBusy();
}

int LayoutCommands::WindowModeCommand(uint32_t id) {
    CLCDManager& lcd = m_.lcd_;
    if (!lcd.Enabled()) return 0;
    // Repeats waiting in the queue are folded into this one command, even if the next check
    // refuses it.
    if (id == 2115) msg::RemovePendingMessages(m_.window_, 2115);
    if (ModalOpen() || lcd.busy) return 0;
    switch (id) {
        case 2115:
            // The manager is told about the present layout before it steps to its next mode, and
            // the new mode is laid out last.
            lcd.SetLayoutFlags(m_.tv_->GetScreenMode() != 0, TilesOrThumbs());
            lcd.AdvanceMode();
            WindowModeLayout();
            return 0;
        case 2119:
            lcd.SetChildMode(1);
            // Continues on the path of 2115, so child mode 1 is set and the manager then advances
            // from it.
            return WindowModeCommand(2115);
        default:
            // Ids 770 to 773 become child modes 2 to 5: 771 - 768 is 3.
            lcd.SetChildMode(static_cast<int>(id) - 768);
            WindowModeLayout();
            return 0;
    }
}

// ---- the partly-space display ----

int LayoutCommands::PartlySpaceBegin() {
    // Beginning cancels the timer of the end, and ending cancels that of the beginning, so a quick
    // change does not act on the earlier state.
    msg::KillTimer(m_.window_, kTimerPartlySpaceEnded);
    if (partly_active_) return 0;
    if (!m_.partly_space_.QueryActive()) return 0;
    CAppState& st = *m_.state_;
    const bool library_view_busy = st.media_library_view && CSettingsStore::GetString(
                                                                  kRootLocalMachine, keys::kCommon, "CSbgCls", 259) != "";
    if (m_.settings_sheet_open || m_.lent_window_ || library_view_busy || st.hidden_for_library ||
        st.IsMediaLibraryMode()) {
        // While one of these windows or modes is in the way the display is only noted as waiting:
        // nothing is moved, and just the top-most layer is given up. PartlySpaceEnd() has a branch
        // of its own to undo this.
        st.partly_space_deferred = 1;
        m_.partly_space_.SetDeferredNote(true);
        m_.RefreshControls(0);
        // Read before Topmost(2), which clears panels_topmost.
        saved_topmost_ = st.panels_topmost != 0;
        Topmost(2);
        return 0;
    }
    if (auto view = endpoint::FindWindow(kLayoutLibraryViewClass, std::nullopt)) view->Post(kLayoutMsgLibraryView, 0, 0);
    if (m_.file_window_open) m_.parts_.PostToFileWindow(msg::WM_CLOSE, 0, 0);
    // Done before the geometry is read, or partly_saved_rect_ would hold the full-screen
    // rectangle. It also has to precede partly_active_, since FullScreen(), which Restore() may
    // call, refuses while that is set.
    if (st.IsMinimisedOrFullScreen()) Restore();
    CTVFrameWnd* frame = m_.frame_.frame();
    if (frame) {
        frame->SetFixedSize(true);
        partly_saved_rect_ = FrameRect::FromQRect(frame->geometry());
        frame->hide();
    }
    if (CMainCtrlPanel* p = m_.main_panel_.panel()) p->hide();
    if (CMiniCtrlPanel* p = m_.mini_panel_.panel()) p->hide();
    m_.sel_channel_.Show(false);
    // Taken before Topmost(1) below overwrites panels_topmost; PartlySpaceEnd() goes back to this
    // value.
    saved_topmost_ = st.panels_topmost != 0;
    // From here Partly() is true, and FullScreen() and WindowSize() refuse until the display ends.
    partly_active_ = true;
    const PictureRect area = m_.partly_space_.GetArea(TilesOrThumbs());
    if (frame) {
        frame->MoveResize(area.left, area.top, area.right, area.bottom);
        frame->show();
    }
    if (CMainCtrlPanel* p = m_.main_panel_.panel()) {
        p->EnterRequestedPos(std::nullopt, std::nullopt);
        LayoutStayOnTop(p, true);
    }
    // With tiles or thumbnails the main panel stays hidden and the pictures get a display type of
    // their own; a single picture has the panel beside it.
    if (TilesOrThumbs()) {
        m_.tv_->SetTileDisplayType(0x110301, 0, 0, 0, 0);
    } else if (CMainCtrlPanel* p = m_.main_panel_.panel()) {
        p->show();
    }
    // Recorded as the current panel in both cases, also when tiles keep it hidden.
    st.main_panel_shown = 1;
    Foreground();
    Topmost(1);
    m_.RefreshControls(0);
    // OnPartlySpaceTimer() follows a second later, when the windows have had time to appear.
    msg::SetTimer(m_.window_, kTimerPartlySpaceBegun, kLayoutPartlyBeginMs);
    return 0;
}

void LayoutCommands::OnPartlySpaceTimer() {
    // Repeats the top-most placement made at the beginning. LayoutStayOnTop() returns early for a
    // window that still has the flag, so nothing flickers when the first attempt held.
    if (CMainCtrlPanel* p = m_.main_panel_.panel()) LayoutStayOnTop(p, true);
    if (CTVFrameWnd* frame = m_.frame_.frame()) {
        LayoutStayOnTop(frame, true);
        frame->show();
    }
    msg::SendMessage(m_.window_, WM_KISO_SHOWCURSOR, 1, 0);
}

int LayoutCommands::PartlySpaceEnd() {
    msg::KillTimer(m_.window_, kTimerPartlySpaceBegun);
    CAppState& st = *m_.state_;
    // Ends a display that was only waiting. No window had been moved, so the note and the top-most
    // layer are all there is to put back.
    if (st.partly_space_deferred) {
        st.partly_space_deferred = 0;
        m_.partly_space_.SetDeferredNote(false);
        m_.NudgeFrame();
        Topmost(saved_topmost_ ? 1 : 2);
        m_.RefreshControls(0);
        return 0;
    }
    if (!partly_active_) return 0;
    if (CSettingsStore::GetString(kRootLocalMachine, keys::kCommon, "CSbgCls", 259).empty())
        if (auto view = endpoint::FindWindow(kLayoutLibraryViewClass, std::nullopt))
            view->Post(kLayoutMsgLibraryView, 0, 0);
    if (m_.file_window_open) m_.parts_.PostToFileWindow(msg::WM_CLOSE, 0, 0);
    if (CMainCtrlPanel* p = m_.main_panel_.panel()) p->hide();
    // Cleared before the windows return, so that the calls below no longer count this class's own
    // placement in Partly().
    partly_active_ = false;
    if (CTVFrameWnd* frame = m_.frame_.frame()) {
        frame->SetFixedSize(false);
        if (partly_saved_rect_)
            frame->MoveResize(partly_saved_rect_->left, partly_saved_rect_->top, partly_saved_rect_->right,
                              partly_saved_rect_->bottom);
    }
    partly_saved_rect_.reset();
    if (CMainCtrlPanel* p = m_.main_panel_.panel()) {
        p->LeaveRequestedPos(true);
        p->show();
    }
    Topmost(saved_topmost_ ? 1 : 2);
    // In the normal state this returns at once. It matters when the viewer was minimised while the
    // display was on, which Minimise() does not refuse.
    Restore();
    if (TilesOrThumbs()) m_.tv_->ChangeTileDisplayType(m_.tiles_.display_type);
    st.main_panel_shown = 1;
    m_.RefreshControls(1);
    msg::SetTimer(m_.window_, kTimerPartlySpaceEnded, kLayoutPartlyBeginMs);
    return 0;
}

// ---- placement asked by other programs ----

void LayoutCommands::SwitchPanelStyle(bool to_main) {
    const bool main_now = m_.state_->main_panel_shown != 0;
    if (to_main == main_now) return;
    // PanelSwitch() asks the opposite question, whether to go to the mini panel, hence the
    // negation.
    PanelSwitch(!to_main);
}

int LayoutCommands::RequestedPlacement(uint32_t id, msg::WParam w) {
    // Message 2196 starts requested placement, 2195 moves the windows to the places left in the
    // settings, and 2197 ends it. Frame and panels may be missing, so each is checked before use.
    CMainCtrlPanel* main = m_.main_panel_.panel();
    CMiniCtrlPanel* mini = m_.mini_panel_.panel();
    CTVFrameWnd* frame = m_.frame_.frame();
    if (id == 2197) {
        if (main) main->LeaveRequestedPos(w != 0);
        if (mini) mini->LeaveRequestedPos(w != 0);
        if (frame) frame->LeaveRequestedRect(w != 0);
        return 1;
    }
    uint32_t style = 0;
    // The panel style is settled before anything is placed, because the steps below act on the
    // panel that is current after the switch.
    if (CSettingsStore::TakeRequestedPanelStyle(style)) SwitchPanelStyle(style == 1);
    if (id == 2196) {
        QWidget* current = m_.CurrentPanel();
        QWidget* other = m_.state_->main_panel_shown ? static_cast<QWidget*>(mini) : static_cast<QWidget*>(main);
        // The panel not in use takes the position of the current one, so both start from the same
        // place and a later switch does not jump.
        if (current && other) other->move(current->pos());
        // A non-zero parameter starts without positions; zero hands over the present ones as the
        // requested ones.
        if (w) {
            if (frame) frame->EnterRequestedRect(std::nullopt);
            if (main) main->EnterRequestedPos(std::nullopt, std::nullopt);
            if (mini) mini->EnterRequestedPos(std::nullopt);
        } else {
            if (frame) frame->EnterRequestedRect(FrameRect::FromQRect(frame->geometry()));
            if (main) main->EnterRequestedPos(main->pos(), std::nullopt);
            if (mini) mini->EnterRequestedPos(mini->pos());
        }
        return 1;
    }
    msg::LResult result = 1;
    SettingsRect r;
    if (CSettingsStore::TakeRequestedTVRect(r) && frame) result = frame->MoveResize(r.left, r.top, r.right, r.bottom);
    SettingsPoint p;
    if (CSettingsStore::TakeRequestedPanelPos(p)) {
        // Only the current panel is moved. If it is missing or does not move, the whole request
        // returns 0, even when the frame has already been moved.
        const int moved = m_.state_->main_panel_shown ? (main ? main->MoveTo(p.x, p.y) : 0)
                                                      : (mini ? mini->MoveTo(p.x, p.y) : 0);
        if (!moved) return 0;
    }
    return result;
}

int LayoutCommands::PanelSwitch(bool to_mini) {
    CMainCtrlPanel* main = m_.main_panel_.panel();
    CMiniCtrlPanel* mini = m_.mini_panel_.panel();
    QWidget* from = to_mini ? static_cast<QWidget*>(main) : static_cast<QWidget*>(mini);
    QWidget* to = to_mini ? static_cast<QWidget*>(mini) : static_cast<QWidget*>(main);
    if (from && to) {
        from->hide();
        // The new panel takes the old one's place, with negative coordinates raised to 0: a panel
        // at -20, 40 is followed by one at 0, 40.
        to->move(std::max(0, from->x()), std::max(0, from->y()));
    }
    m_.state_->main_panel_shown = to_mini ? 0 : 1;
    m_.ShowPanel(1);
    return 1;
}

// ---- thumbnail view, desktop picture, information display ----

int LayoutCommands::ThumbViewOn() {
    // A network station has no thumbnail view here; the command counts as handled and nothing
    // changes.
    if (m_.tv_->IsNetworkStation()) return 1;
    // Read before the sound is muted below. ThumbViewOff() puts this value back, so a viewer that
    // was muted beforehand stays muted.
    thumb_saved_mute_ = MixerLineGetMute();
    // Zero and negative results both end in the warning, with the interface disabled while the box
    // is open. The view has not been started by then, so there is nothing to undo.
    if (m_.tv_->ScanRecordings(m_.settings_->GetRecPath().c_str()) <= 0) {
        m_.EnableInterface(0, 0);
        qt::MessageBox(nullptr, kLayoutNoThumbnails, std::string(LoadString(IDS_CAPTION_WARNING)),
                       qt::MB_ICONEXCLAMATION);
        m_.EnableInterface(1, 0);
        Relayout(0, 0);
        return 1;
    }
    m_.HideOnScreenDisplays();
    if (COSDInfoWnd* info = m_.osd_info_.display()) info->Hide();
    m_.tv_->StartThumbView(Partly() ? 65539 : m_.tiles_.display_type);
    m_.tv_->SetThumbNextInterval(m_.tiles_.interval_ms);
    // From here TilesOrThumbs() is true, and the layout commands treat the thumbnails like tiles.
    m_.state_->thumb_view_on = 1;
    m_.RefreshControls(0);
    MixerLineSetMute(1);
    if (Partly()) {
        m_.ShowPanel(0);
        const PictureRect a = m_.partly_space_.GetArea(true);
        if (CTVFrameWnd* frame = m_.frame_.frame()) {
            frame->MoveResize(a.left, a.top, a.right, a.bottom);
            frame->show();
        }
    }
    return 1;
}

int LayoutCommands::ThumbViewOff() {
    m_.tv_->StopThumbView();
    m_.state_->thumb_view_on = 0;
    if (CTVFrameWnd* frame = m_.frame_.frame(); frame && frame->isVisible()) {
        // Hiding and showing the frame has it painted anew once the thumbnails are gone. A frame
        // that was not visible is left hidden.
        frame->hide();
        frame->show();
        frame->setFocus();
    }
    m_.RefreshControls(0);
    MixerLineSetMute(thumb_saved_mute_);
    if (Partly()) {
        m_.ShowPanel(1);
        // The area depends on whether tiles or thumbnails are shown, so it is asked for again for
        // the single picture.
        const PictureRect a = m_.partly_space_.GetArea(false);
        if (CTVFrameWnd* frame = m_.frame_.frame()) frame->MoveResize(a.left, a.top, a.right, a.bottom);
    }
    return 1;
}

// The desktop here has no icon view to hold the picture: asking for it
// finds no window and changes nothing.
int LayoutCommands::DesktopPicture() {
    // Both command ids that lead here can only end a desktop display that is on, after which the
    // picture is fitted into the frame again.
    if (!m_.external_.desktop_display()) return 0;
    m_.external_.SetDesktopDisplay(false);
    if (CTVFrameWnd* frame = m_.frame_.frame()) {
        frame->show();
        // Without a video area the size of the whole frame is used.
        const QSize area = frame->VideoArea() ? frame->VideoArea()->size() : frame->size();
        m_.tv_->FitVideoWindow(area.width(), area.height());
    }
    return 1;
}

int LayoutCommands::InformationDisplay() {
    const int mode = m_.tv_->GetMode();
    COSDInfoWnd* info = m_.osd_info_.display();
    CAppState& st = *m_.state_;
    if (mode == kEngineFilePlay) {
        // The title is the file's name without folder and extension: /rec/news.mpg is shown as
        // news.
        const std::string title = std::filesystem::path(m_.tv_->GetPlayFileName()).stem().string();
        m_.telop_.ShowText(title);
        msg::SetTimer(m_.window_, kTimerOsd, kLayoutInfoMs);
        if (info) {
            // The first state that is set wins, in the order fast forward, rewind, paused,
            // playing. The first two are shown without a time limit, the others for seven seconds.
            if (st.fast_forward) info->ShowState(18, 0, 0);
            else if (st.rewind) info->ShowState(22, 0, 0);
            else info->ShowState(st.paused ? 3 : st.playing ? 1 : 2, 1, kLayoutInfoMs);
        }
        return 1;
    }
    if (m_.inputs_.GetCurrentKind() == kInputTuner) {
        m_.ShowCurrentChannel();
    } else if (COSDChannelWnd* osd = m_.osd_channel_.display()) {
        osd->ShowChannel(0, m_.inputs_.GetCurrentKind(), 0);
    }
    if (info) {
        // The number shown depends on destination and quality: quality 4 gives 30 for destination
        // 2 and 27 for destination 1. A quality other than 1 and 4 takes the last number of its
        // group.
        if (st.rec_destination == 2 && st.recording) {
            const int q = m_.settings_->GetRecQualityDvdRam();
            info->ShowState(q == 1 ? 29 : q == 4 ? 30 : 31, 1, kLayoutInfoMs);
        } else if (st.rec_destination == 1) {
            auto by_quality = [](int q) { return q == 1 ? 26 : q == 4 ? 27 : 28; };
            if (mode == kEngineLive && st.recording) info->ShowState(by_quality(m_.settings_->GetRecQualityLive()), 1, kLayoutInfoMs);
            else if (mode == kEngineTimeshift && st.recording)
                info->ShowState(by_quality(m_.settings_->GetRecQualityTimeshift()), 1, kLayoutInfoMs);
            else if (mode == kEngineTimeshift && st.paused) info->ShowState(3, 1, kLayoutInfoMs);
        }
    }
    msg::PumpNonInputMessages();
    if (CTVFrameWnd* frame = m_.frame_.frame()) frame->setFocus();
    return 1;
}

// ---- on-screen display re-layout ----

int LayoutCommands::Relayout(int width, int height) {
    CTVFrameWnd* frame = m_.frame_.frame();
    // Gives all three displays the same rectangle. QRect::right() is left plus width minus 1, so 1
    // is added to get the outer edge: a rectangle 1024 wide at 0 is placed from 0 to 1024.
    auto place = [this](const QRect& r) {
        if (COSDTelopWnd* t = m_.telop_.display()) t->PlaceWindow(r.left(), r.top(), r.right() + 1, r.bottom() + 1);
        if (COSDChannelWnd* c = m_.osd_channel_.display())
            c->PlaceWindow(r.left(), r.top(), r.right() + 1, r.bottom() + 1);
        if (COSDInfoWnd* i = m_.osd_info_.display()) i->PlaceWindow(r.left(), r.top(), r.right() + 1, r.bottom() + 1);
    };
    const QRect screen = ScreenRect();
    // A size of 0 by 0 stands for the whole screen. Another size includes the frame's borders and
    // the skin's margins, which are subtracted further down.
    if (width == 0 && height == 0) {
        m_.tv_->FitVideoWindow(screen.width() - 1, screen.height());
        QRect over = screen;
        // The displays cover the whole screen unless the picture is smaller. With the manager
        // enabled they follow the frame in mode 1 or at a changed screen size; otherwise mode 1
        // uses the video hole, if it has a width.
        if (m_.lcd_.Enabled()) {
            if ((m_.lcd_.ChangesScreenSize() || m_.tv_->GetScreenMode() == 1) && frame) over = frame->geometry();
        } else if (m_.tv_->GetScreenMode() == 1) {
            const HoleRect hole = GetVideoHoleRect();
            if (hole.right > hole.left) over = QRect(QPoint(hole.left, hole.top), QPoint(hole.right - 1, hole.bottom - 1));
        }
        place(over);
        return 1;
    }
    // The frame's borders on both sides, as the desktop draws them, and the
    // skin's margins.
    int border_w = 0, border_h = 0;
    if (frame) {
        const QRect outer = frame->frameGeometry(), inner = frame->geometry();
        border_w = outer.width() - inner.width();
        border_h = outer.height() - inner.height();
    }
    const int w = width - border_w - m_.parts_.SkinValue(kLayoutSkinMarginWidth);
    const int h = height - border_h - m_.parts_.SkinValue(kLayoutSkinMarginHeight);
    // Leaves everything in place when too little room remains for a picture: with borders of 8 and
    // a margin of 12, a width of 60 leaves 40, which is below 50. The null check on the frame also
    // covers its uses below.
    if (w < 50 || h < 30 || m_.state_->ignore_resizes || !frame || !frame->isVisible()) return 1;
    m_.tv_->FitVideoWindow(w, h);
    QRect over;
    if (Partly()) {
        const PictureRect a = m_.partly_space_.GetArea(TilesOrThumbs());
        // A QRect made from two points includes the second one, so the outer edges are reduced by
        // 1: edges 100 and 420 give points 100 and 419 and a width of 320.
        over = QRect(QPoint(a.left, a.top), QPoint(a.right - 1, a.bottom - 1));
    } else if (frame->VideoArea()) {
        // The displays are placed in screen coordinates, while a widget's own origin is 0, 0, so
        // it is mapped first.
        over = QRect(frame->VideoArea()->mapToGlobal(QPoint(0, 0)), frame->VideoArea()->size());
    }
    place(over);
    return 1;
}

int LayoutCommands::VideoClick() {
    // A click on tiles or thumbnails does not leave full screen and is returned as not used.
    if (m_.tv_->GetMode() == kEngineTiles || m_.state_->thumb_view_on) return 0;
    if (m_.state_->display_state == kDisplayFullScreen) Restore();
    return 1;
}

// ---- context menus ----

int LayoutCommands::PanelMenu(int x, int y) {
    if (m_.state_->IsMediaLibraryMode()) return 0;
    uint32_t mask;
    // In full screen the menu offers to show or hide the panel; otherwise it offers the top-most
    // setting in its present state.
    if (m_.state_->display_state == kDisplayFullScreen) mask = m_.IsPanelVisible() ? kMenuHidePanel : kMenuShowPanel;
    else mask = m_.state_->panels_topmost ? kMenuTopmostSet : kMenuTopmostNotSet;
    const uint64_t control = m_.state_->GetControlMask(false, Partly()).Whole();
    if ((control & 0x10000000) && !m_.sel_channel_.shown) mask |= kMenuChannelWindow;
    if (Partly()) mask &= ~0x1010000u;
    // With no entry left, no empty menu is opened, and the command still counts as handled.
    if (!mask) return 1;
    // The menu opens where the cursor is now, not at the position sent with the message.
    const QPoint at = QCursor::pos();
    menus_.ShowPanelMenu(mask, at.x(), at.y(), m_.window_);
    (void)x;
    (void)y;
    return 1;
}

int LayoutCommands::VideoMenu() {
    VideoMenuBlock b;
    b.window = m_.window_;
    b.flags = m_.IsPanelVisible() ? kMenuHidePanel : kMenuShowPanel;
    const uint64_t control = m_.state_->GetControlMask(false, Partly()).Whole();
    if ((control & 0x10000000) && !m_.sel_channel_.shown) b.flags |= kMenuChannelWindow;
    // Screen modes are offered only for a single picture, in line with ScreenModeMessage(), which
    // refuses them for tiles and thumbnails.
    if (!TilesOrThumbs()) {
        const CScreenSaverControl& modes = m_.screen_saver_;
        if (modes.OffersMode1()) b.flags |= kMenuMode1;
        if (modes.OffersMode2()) b.flags |= kMenuMode2;
        if (modes.OffersMode4()) b.flags |= kMenuMode4;
        b.screen_mode = m_.tv_->GetScreenMode();
    }
    if (m_.lcd_.Enabled()) b.flags |= kMenuTwoScreenMain | kMenuTwoScreenSide | kMenuTwoScreenOther;
    b.wide = m_.screen_saver_.wide();
    b.child_mode = m_.lcd_.ChildMode();
    b.child_changes_size = m_.lcd_.ChangesScreenSize();
    const QPoint at = QCursor::pos();
    b.x = at.x();
    b.y = at.y();
    menus_.ShowVideoMenu(b);
    // Started again after the menu call returns, so the five seconds before the cursor hides are
    // counted from there.
    CCHideCursor::Process().SetWindow(m_.window_);
    CCHideCursor::Process().Start(kLayoutCursorSeconds);
    return 1;
}

}  // namespace kiso::tvapp
