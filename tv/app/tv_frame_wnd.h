// The TV frame: the skinned, resizable window the picture is shown in. A
// title bar of three stretched pictures with four title buttons sits on
// top; below it the video draw area, a native child the engine draws into.
// The frame keeps a 4:3 picture while the user sizes it, never grows beyond
// the work area, tells the main window of every change of its geometry
// (6400) and hands mouse and key input to the main window, the tiled
// preview and the programme-view library.
#pragma once

#include "tv/app/main_ctrl_panel.h"
#include "tv/app/screen_source.h"
#include "tv/app/skin_controls.h"

#include "platform/msg/message.h"

#include <QImage>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QPainter;

namespace kiso::tvapp {

inline constexpr char kTVFrameClass[] = "TVFrame WndClass";
inline constexpr char kVideoDrawAreaClass[] = "VideoDrawAreaWnd";
inline constexpr uint32_t kVideoDrawAreaId = 3432;
// To the main window: the frame's geometry changed (wParam the width,
// lParam the height less the title); a left click in the picture; a right
// click in the full-screen picture.
inline constexpr uint32_t kMsgFrameGeometry = 6400;
inline constexpr uint32_t kMsgPictureClick = 6401;
inline constexpr uint32_t kMsgPictureRightClick = 6449;
// The main window's internal command the full-screen frame sends on a size
// change, and its wParam.
inline constexpr uint32_t kMsgScreenLayout = 2112;
inline constexpr uint32_t kScreenLayoutFrameSized = 7;
inline constexpr uint32_t kCmdTitleHelp = 3823;
inline constexpr uint32_t kCmdTitleMini = 4121;
inline constexpr uint32_t kCmdTitleClose = 3821;
inline constexpr uint32_t kCmdMaximise = 4120;
inline constexpr uint32_t kCmdRestore = 4122;
// Display states of the video draw area.
inline constexpr int kVideoStateNormal = 5;
inline constexpr int kVideoStateFullScreen = 3;
inline constexpr int kVideoStateMaximised = 2;

// A rectangle as the window system gives them: right and bottom exclusive.
struct FrameRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const FrameRect&) const = default;
    QRect ToQRect() const { return {left, top, width(), height()}; }
    static FrameRect FromQRect(const QRect& r) { return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }
};

// The edge (or corner) the user drags.
enum class FrameEdge { Left, Right, Top, TopLeft, TopRight, Bottom, BottomLeft, BottomRight };

// What the sizing rule needs of the frame and the screen.
struct FrameSizing {
    int title_height = 0;
    int margin_width = 0;   // skin value 52
    int margin_height = 0;  // skin value 53
    int border_x = 0;       // the sizing border (none on a frameless window)
    int border_y = 0;
    int work_height = 0;                    // of the work area
    std::optional<FrameRect> partly_area;   // fixed size with the partly-space display active
    std::optional<FrameRect> requested;     // in requested placement
};

struct FrameSizingOutcome {
    FrameRect rect;
    bool cut = false;  // the rectangle was cut: the user's sizing ends
};

// The frame's sizing rule: the rectangle kept at a 4:3 picture by the
// dragged edge, cut to the work area and moved onto the screen.
FrameSizingOutcome ApplyFrameSizingRule(FrameEdge edge, FrameRect rect, const FrameSizing& s);

// Where a point of the frame (client coordinates) lies: the client area or
// an edge to size by.
enum class FrameHit { Client, Left, Right, Bottom, BottomLeft, BottomRight };
FrameHit FrameHitTest(int x, int y, int width, int height, int client_top, bool requested);

// The picture's rectangle as the engine side last placed it (process-wide).
void PlaceVideoHoleRect(const FrameRect& r);
FrameRect ReadVideoHoleRect();

// The title bar's picture: left, middle (tiled) and right.
class CStretchBarImage {
public:
    // Loads the three pictures from the current source; 1 when all loaded.
    int Load(int left, int middle, int right);
    void SetSize(int width, int height) {
        width_ = width;
        height_ = height;
    }
    void Draw(QPainter& painter) const;
    int TitleHeight() const { return left_.height(); }
    int RightPartX() const { return width_ - right_.width(); }

private:
    QImage left_, middle_, right_;
    int width_ = 0, height_ = 0;
};

// The four title buttons: help, mini, close and maximise/restore; their x
// positions are relative to the title bar's right part.
class CTitleButtons : public CPanelButtonGroup {
public:
    void SetReportWindow(msg::WindowId w) { report_to_ = w; }
    int CreateButtons(QWidget* parent) override;
    void EnableAll(bool enable) override;
    void Show(bool on) override;
    // Places the buttons with the right part at x.
    void MoveTo(int right_part_x);
    void SetFullScreen(bool full_screen);
    void EnableClose(bool on);
    void EnableTips(bool on);
    void RedrawNow();

    CSkinBitmapButton* help() const { return help_.get(); }
    CSkinBitmapButton* mini() const { return mini_.get(); }
    CSkinBitmapButton* close() const { return close_.get(); }
    CSkinStateButton* max_restore() const { return max_restore_.get(); }

private:
    void ApplyTips();

    msg::WindowId report_to_ = msg::kNoWindow;
    std::unique_ptr<CSkinBitmapButton> help_, mini_, close_;
    std::unique_ptr<CSkinStateButton> max_restore_;
    bool full_screen_ = false;
    bool tips_ = true;
};

// What the frame and its picture area hand their input to.
struct FrameSetup {
    msg::WindowId main = msg::kNoWindow;  // the parent: commands and notices
    PanelKeySink keys;
    std::function<void()> cursor_activity;  // restarts the cursor-hide count
    const ScreenSource* screen = nullptr;   // null: the primary screen
    std::function<QRect()> work_area;       // empty: the primary screen's
    // The partly-space display's area while it holds part of the screen.
    std::function<std::optional<FrameRect>()> partly_area;
    // Whether the engine shows the tiled preview (its relay gets the
    // picture area's messages then).
    std::function<bool()> tiles_shown;
};

class CVideoDrawAreaWnd : public QWidget {
public:
    CVideoDrawAreaWnd(QWidget* parent, const FrameSetup* setup);
    void SetDisplayState(int state) { state_ = state; }
    int display_state() const { return state_; }
    // The native window the engine and the libraries know it by.
    uint64_t token() const { return token_; }

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;

private:
    void Relay(uint32_t message, msg::WParam wparam, msg::LParam lparam);

    const FrameSetup* setup_;
    int state_ = kVideoStateNormal;
    uint64_t token_ = 0;
    std::optional<QPoint> last_mouse_;
};

class CTVFrameWnd : public QWidget {
public:
    explicit CTVFrameWnd(FrameSetup setup, QWidget* parent = nullptr);
    ~CTVFrameWnd() override;

    // Builds the title bar, its buttons and the picture area from the skin;
    // 0 (the dialog's cancel) when the skin's pictures cannot be loaded.
    int OnInitDialog();
    // The window size for `wanted` (empty: the current size) by the sizing
    // rule, sized from the bottom-right corner.
    QSize CalcFrameSize(std::optional<QSize> wanted = std::nullopt) const;
    // A bottom (then a right) of -1 is computed for 4:3; 1 when the
    // rectangle fits the skin's minimum and the screen and was applied.
    int MoveResize(int left, int top, int right, int bottom);
    void RestoreStoredRect();
    void EnterRequestedRect(std::optional<FrameRect> rect);
    void LeaveRequestedRect(bool restore);
    void SetFullScreenButton(bool full_screen);
    void EnableCloseButton(bool on);
    void SetCommandsBlocked(bool blocked) { forward_commands_ = !blocked; }
    void SetDragMove(bool on) { drag_move_ = on; }
    void SetFixedSize(bool fixed);
    // The frame is made to cover the screen itself (full screen without a
    // window manager to grant it); it counts as maximised while it does.
    void SetCoverScreen(bool on) { cover_screen_ = on; }
    bool FullScreenNow() const { return Maximised(); }
    void EnableTips(bool on) { buttons_.EnableTips(on); }
    CVideoDrawAreaWnd* VideoArea() const { return video_.get(); }
    void RepaintVideoArea();

    // What the main window needs for its picture and the tests.
    CTitleButtons& title_buttons() { return buttons_; }
    const CStretchBarImage& title_bar() const { return title_; }
    msg::WindowId own_window() const { return own_window_; }
    bool requested_placement() const { return requested_; }
    bool fixed_size() const { return fixed_; }
    const FrameRect& remembered_rect() const { return remembered_; }
    // The sizing rule for the frame now.
    FrameSizingOutcome SizeBy(FrameEdge edge, FrameRect rect) const;
    // Where a press at `pos` (client coordinates) would size the frame.
    FrameHit HitTest(QPoint pos) const;
    // The picture area's place for the current size.
    QRect VideoAreaRect() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;

private:
    bool Maximised() const;
    bool OnTitleButtons(QPoint pos) const;
    QRect WorkArea() const;
    QSize ScreenSize() const;
    QSize MinimumSize() const;
    void LayOutTitle();
    void Remember();
    void PostGeometry(msg::WParam w, msg::LParam l);
    void PostGeometry();
    void ApplyRect(const FrameRect& r);

    FrameSetup setup_;
    CStretchBarImage title_;
    CTitleButtons buttons_;
    std::unique_ptr<CVideoDrawAreaWnd> video_;
    msg::WindowId own_window_ = msg::kNoWindow;
    bool drag_move_ = true;
    bool forward_commands_ = true;
    bool full_screen_ = false;
    bool requested_ = false;
    bool fixed_ = false;
    bool cover_screen_ = false;
    FrameRect remembered_;
    FrameRect before_requested_;
    FrameRect requested_rect_;
    uint64_t drag_tick_ = 0;
    std::optional<FrameEdge> sizing_;  // the edge of a sizing in progress
    bool applying_ = false;            // a geometry of our own is being set
    bool initialised_ = false;
};

}  // namespace kiso::tvapp
