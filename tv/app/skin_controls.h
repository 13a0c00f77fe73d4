// The skinned controls of the panels and the TV frame: buttons, pictures and
// the seek bar, each drawn only from skin pictures (taken from the current
// source of bitmaps when they are loaded). A control reports to the message
// window given at its creation: WM_COMMAND with its control identifier in
// wParam and its own message window in lParam, and the press and release
// messages of the auto-repeat button. Timers are the control's own window
// timers on the thread's message queue.
#pragma once

#include "platform/msg/message.h"

#include <QIcon>
#include <QImage>
#include <QSlider>
#include <QWidget>

#include <cstdint>
#include <utility>
#include <vector>

namespace kiso::tvapp {

// What every skinned button shares: its identifier, where it reports, its
// own message window (for timers and as the sender) and the hover flag.
class CSkinButtonBase : public QWidget {
public:
    explicit CSkinButtonBase(QWidget* parent = nullptr);
    ~CSkinButtonBase() override;

    void SetReportWindow(msg::WindowId window) { report_to_ = window; }
    msg::WindowId report_window() const { return report_to_; }
    void SetControlId(uint32_t id) { control_id_ = id; }
    uint32_t control_id() const { return control_id_; }
    msg::WindowId own_window() const { return own_window_; }
    bool hovered() const { return hover_; }
    bool held() const { return down_; }

protected:
    // Sends WM_COMMAND with the control identifier to the report window.
    void SendCommand();
    void EndHover();
    // Disables and enables again (or the reverse), which resets the look.
    void ReapplyEnabled();
    // A tick of one of the control's own timers.
    virtual void OnTimer(uint64_t) {}

    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void hideEvent(QHideEvent* e) override;

    // The hooks the mouse and show events go through.
    virtual void OnLButtonDownVirtual(QPoint pos);
    virtual void OnLButtonUpVirtual(QPoint pos);
    virtual void OnMouseMoveVirtual(QPoint pos);
    virtual void OnShowWindowVirtual(bool shown);

    bool hover_ = false;
    bool down_ = false;  // drawn pressed

private:
    void mouseMoveEvent(QMouseEvent* e) override;
    void SwallowKey(QKeyEvent* e);

    msg::WindowId report_to_ = msg::kNoWindow;
    msg::WindowId own_window_ = msg::kNoWindow;
    uint32_t control_id_ = 0;
};

// Creates its button as a child at (x, y) with zero size and an identifier;
// the panels then size it to its picture. It owns nothing.
class CButtonOwnerLink {
public:
    void SetOwner(CSkinButtonBase* button) { button_ = button; }
    CSkinButtonBase* owner() const { return button_; }
    int CreateButton(QWidget* parent, msg::WindowId report_to, int x, int y, uint32_t id);

private:
    CSkinButtonBase* button_ = nullptr;
};

// A push button of four pictures: normal, pressed, hover, disabled.
class CSkinBitmapButton : public CSkinButtonBase, public CButtonOwnerLink {
public:
    explicit CSkinBitmapButton(QWidget* parent = nullptr);
    // Loads the pictures by id (0: none) from the current source; 1 when
    // the normal picture loaded.
    int LoadBitmaps(int normal, int pressed, int hover, int disabled);
    void SizeToContent();
    void EnableButton(bool enable);

protected:
    void paintEvent(QPaintEvent* e) override;
    // The picture of the current look; null when there is none.
    const QImage* CurrentPicture() const;

    QImage normal_, pressed_, hover_picture_, disabled_;
};

// A bitmap button that draws an icon over its picture, 16 x 16 centred, and
// one or two pixels right and down while pressed.
class CIconButton : public CSkinBitmapButton {
public:
    using CSkinBitmapButton::CSkinBitmapButton;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QIcon icon_;
};

// A bitmap button that repeats its command while held, and can stay
// disabled for a while after each release.
class CAutoRepeatButton : public CSkinBitmapButton {
public:
    using CSkinBitmapButton::CSkinBitmapButton;
    void SetRepeatInterval(uint32_t ms) { repeat_ms_ = ms; }
    void SetLockInterval(uint32_t ms) { lock_ms_ = ms; }
    void SetPressMessage(uint32_t message) { press_message_ = message; }
    void SetReleaseMessage(uint32_t message) { release_message_ = message; }
    // While locked only records the wanted state (1); otherwise ends a held
    // press and applies it.
    virtual int Enable(bool enable);
    // Disabled for `ms`, then back to the wanted state.
    void DisableFor(uint32_t ms);
    // Releases a held press as a button up at the cursor.
    void ReleaseAtCursor();
    bool locked() const { return locked_; }
    bool pressed() const { return pressed_; }

protected:
    void OnLButtonDownVirtual(QPoint pos) override;
    void OnLButtonUpVirtual(QPoint pos) override;
    void OnMouseMoveVirtual(QPoint pos) override;
    void OnShowWindowVirtual(bool shown) override;
    void OnTimer(uint64_t id) override;

private:
    bool pressed_ = false;
    bool wanted_enabled_ = true;
    bool locked_ = false;
    uint32_t lock_ms_ = 0;
    uint32_t repeat_ms_ = 0;
    uint32_t press_message_ = 0;
    uint32_t release_message_ = 0;
};

// One state row: pictures by id and the command of the state.
struct SkinStateRow {
    int normal = 0;
    int hover = 0;
    int pressed = 0;
    int disabled = 0;
    uint32_t command = 0;
};

// A button of N states; its identifier is the command of its state.
class CSkinStateButton : public CSkinButtonBase, public CButtonOwnerLink {
public:
    explicit CSkinStateButton(QWidget* parent = nullptr);
    // Loads every state's pictures from the current source; state 0 is
    // current. 0 for no rows.
    int LoadStates(const SkinStateRow* rows, size_t count);
    // 1 when a state has that command (it becomes current); else 0.
    int SelectState(uint32_t command);
    void SetAutoStep(bool on) { auto_step_ = on; }
    void SizeToImage();
    void ApplyCurrentId();
    void EnableButton(bool enable);
    size_t current_state() const { return current_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void OnLButtonUpVirtual(QPoint pos) override;

private:
    struct State {
        QImage normal, pressed, hover, disabled;
        uint32_t command = 0;
    };
    std::vector<State> states_;
    size_t current_ = 0;
    bool auto_step_ = true;
};

// A picture that shows one of two images by its enabled state.
class CSkinPicture : public QWidget {
public:
    explicit CSkinPicture(QWidget* parent = nullptr) : QWidget(parent) {}
    // Invisible, zero-sized child at (x, y).
    int Create(QWidget* parent, int x, int y);
    // Loads both pictures by id, sizes to the enabled one, applies
    // `enable` and repaints; 1 when the enabled picture loaded.
    int LoadPictures(int enabled_id, int disabled_id, bool enable);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QImage enabled_, disabled_;
};

// The seek bar: a track picture between two margins and a thumb picture
// that has a hovered and a dragged look.
class CSkinSlider : public QSlider {
public:
    explicit CSkinSlider(Qt::Orientation orientation, QWidget* parent = nullptr);
    // Replaces the four pictures; 0 when one does not load.
    int LoadBitmaps(int thumb, int thumb_hovered, int thumb_dragged, int track);
    // Thumb length and the control's size from the pictures.
    void SetUpFromBitmaps();
    void SetMargins(int left, int right) {
        left_margin_ = left;
        right_margin_ = right;
    }
    void EnableSlider(bool enable);
    bool dragging() const { return dragging_; }
    bool hovered() const { return hover_; }
    // Where the thumb is drawn.
    QRect ThumbRect() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    int ValueAt(QPoint pos) const;

    QImage thumb_, thumb_hovered_, thumb_dragged_, track_;
    int left_margin_ = 0;
    int right_margin_ = 0;
    bool dragging_ = false;
    bool hover_ = false;
    int grab_offset_ = 0;
};

// The base of a panel's button groups.
class CPanelButtonGroup {
public:
    virtual ~CPanelButtonGroup() = default;
    virtual void SetOrigin(int x, int y) {
        x_ = x;
        y_ = y;
    }
    // Answers the previous style.
    virtual int SetStyle(int style) { return std::exchange(style_, style); }
    virtual void Show(bool) {}
    virtual void SetOwner(QWidget* owner) { owner_ = owner; }
    virtual int CreateButtons(QWidget* parent) = 0;
    virtual void EnableAll(bool enable) = 0;

protected:
    QWidget* owner_ = nullptr;
    int style_ = 0;
    int x_ = 0;
    int y_ = 0;
};

}  // namespace kiso::tvapp
