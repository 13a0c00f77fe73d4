/*
 * Draws buttons, pictures and sliders from bitmaps loaded by id, and turns mouse input on the
 * buttons into commands for a report window. Qt events go to virtual handlers that keep hover and
 * press flags and ask for a repaint, and paintEvent picks the bitmap from those flags. A finished
 * click is sent as WM_COMMAND with the control id; a message window owned by each button receives
 * its timers and names it as the sender. CreateButton leaves a button at zero size, so it must be
 * sized after both creation and loading.
 */
#include "tv/app/skin_controls.h"

#include "platform/msg/message_queue.h"
#include "tv/app/skin_file.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

namespace kiso::tvapp {

namespace {

// Both timers run on the same own window and OnTimer tells them apart by id, so the ids must
// differ.
inline constexpr uint64_t kLockTimer = 1;
inline constexpr uint64_t kRepeatTimer = 2;

// Id 0 means no picture and gives a null image, which the paint code takes as a cue to fall back.
// The resources are asked at load time, so showing another skin means loading again.
QImage Picture(int id) { return id ? CurrentBitmapResources().LoadBitmap(id) : QImage(); }

// Turns a null image into a null pointer, so that picture choices can be chained. The pointer
// refers to the caller's image and is valid only as long as that image.
const QImage* Present(const QImage& image) { return image.isNull() ? nullptr : &image; }

}  // namespace

// ---- CSkinButtonBase ----

CSkinButtonBase::CSkinButtonBase(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);  // the picture covers it: no erase
    setFocusPolicy(Qt::ClickFocus);
    if (msg::MessageQueue* queue = msg::MessageQueue::Current()) {
        // The handler captures this, so the window must not outlive the control; the destructor
        // destroys it. Only timer messages are passed on, and other messages just get 0.
        own_window_ = queue->CreateWindow("KisoSkinControl", "", [this](uint32_t m, msg::WParam w, msg::LParam) {
            if (m == msg::WM_TIMER) OnTimer(w);
            return msg::LResult{0};
        });
    }
}

CSkinButtonBase::~CSkinButtonBase() {
    if (own_window_) msg::DestroyWindow(own_window_);
}

// The receiver gets the control id and, as the second parameter, the own window, which tells apart
// controls sharing an id. Without a report window the click is dropped.
void CSkinButtonBase::SendCommand() {
    if (report_to_)
        msg::SendMessage(report_to_, msg::WM_COMMAND, control_id_, static_cast<msg::LParam>(own_window_));
}

void CSkinButtonBase::EndHover() {
    if (!hover_) return;
    hover_ = false;
    update();
}

// Switches the enabled state over and back, so it ends as it began. Qt takes the keyboard focus
// from a widget being disabled, and any press in progress is forgotten without a command.
void CSkinButtonBase::ReapplyEnabled() {
    const bool enabled = isEnabled();
    setEnabled(!enabled);
    setEnabled(enabled);
    down_ = false;
    update();
}

void CSkinButtonBase::enterEvent(QEnterEvent*) {
    hover_ = true;
    update();
}

void CSkinButtonBase::leaveEvent(QEvent*) { EndHover(); }

// Losing focus ends the hover even with the pointer still inside; the hover picture returns at the
// next enter event.
void CSkinButtonBase::focusOutEvent(QFocusEvent*) { EndHover(); }

// Buttons work by mouse only. A click gives them focus, so the first key switches an enabled
// button off and on to shed that focus, cancels any press and is accepted so that it does not
// travel to the parent.
void CSkinButtonBase::SwallowKey(QKeyEvent* e) {
    EndHover();
    if (isEnabled()) {
        setEnabled(false);
        setEnabled(true);
    }
    down_ = false;
    update();
    e->accept();
}

void CSkinButtonBase::keyPressEvent(QKeyEvent* e) { SwallowKey(e); }
void CSkinButtonBase::keyReleaseEvent(QKeyEvent* e) { SwallowKey(e); }

void CSkinButtonBase::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    OnLButtonDownVirtual(e->position().toPoint());
}

// Qt delivers the second press of a fast pair as a double click. Without this, down_ would stay
// false and the second release would send nothing.
void CSkinButtonBase::mouseDoubleClickEvent(QMouseEvent* e) { mousePressEvent(e); }

void CSkinButtonBase::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    OnLButtonUpVirtual(e->position().toPoint());
}

void CSkinButtonBase::mouseMoveEvent(QMouseEvent* e) { OnMouseMoveVirtual(e->position().toPoint()); }

void CSkinButtonBase::hideEvent(QHideEvent*) { OnShowWindowVirtual(false); }

void CSkinButtonBase::OnLButtonDownVirtual(QPoint) {
    down_ = true;
    update();
}

// A release counts only after a press. The flag is cleared before the command goes out, so a
// receiver that looks at the button finds it released.
void CSkinButtonBase::OnLButtonUpVirtual(QPoint) {
    if (!down_) return;
    down_ = false;
    update();
    SendCommand();
}

void CSkinButtonBase::OnMouseMoveVirtual(QPoint) {}

void CSkinButtonBase::OnShowWindowVirtual(bool) {
    EndHover();
    ReapplyEnabled();
}

// ---- CButtonOwnerLink ----

int CButtonOwnerLink::CreateButton(QWidget* parent, msg::WindowId report_to, int x, int y, uint32_t id) {
    if (!button_) return 0;
    button_->setParent(parent);
    button_->SetReportWindow(report_to);
    button_->SetControlId(id);
    // The size stays zero until SizeToContent or SizeToImage is called.
    button_->setGeometry(x, y, 0, 0);
    return 1;
}

// ---- CSkinBitmapButton ----

CSkinBitmapButton::CSkinBitmapButton(QWidget* parent) : CSkinButtonBase(parent) { SetOwner(this); }

// Only the normal picture is required: the result is 1 even when the others are absent, as
// CurrentPicture falls back for them.
int CSkinBitmapButton::LoadBitmaps(int normal, int pressed, int hover, int disabled) {
    normal_ = Picture(normal);
    pressed_ = Picture(pressed);
    hover_picture_ = Picture(hover);
    disabled_ = Picture(disabled);
    update();
    return normal_.isNull() ? 0 : 1;
}

void CSkinBitmapButton::SizeToContent() {
    if (!normal_.isNull()) resize(normal_.size());
}

void CSkinBitmapButton::EnableButton(bool enable) {
    EndHover();
    setEnabled(enable);
}

// Disabled comes before pressed, pressed before hover, and a state without a picture passes to the
// next. A hovered button held down with no pressed picture shows the hover one.
const QImage* CSkinBitmapButton::CurrentPicture() const {
    if (normal_.isNull()) return nullptr;
    if (!isEnabled() && !disabled_.isNull()) return &disabled_;
    if (down_ && !pressed_.isNull()) return &pressed_;
    if (hover_ && !hover_picture_.isNull()) return &hover_picture_;
    return &normal_;
}

void CSkinBitmapButton::paintEvent(QPaintEvent*) {
    const QImage* picture = CurrentPicture();
    if (!picture) return;
    QPainter painter(this);
    painter.drawImage(0, 0, *picture);
}

// ---- CIconButton ----

void CIconButton::paintEvent(QPaintEvent* e) {
    // The base's painter is finished when this call returns, which matters because Qt allows one
    // active painter on a widget at a time.
    CSkinBitmapButton::paintEvent(e);
    if (!isEnabled() || icon_.isNull()) return;
    // The icon is always drawn at 16 by 16; the smaller side only moves it. At a width of 30 it
    // starts at (30-16)/2 = 7, and while down at (30-13)/2 = 8, so it appears to sink.
    const int side = down_ ? 13 : 16;
    QPainter painter(this);
    painter.drawPixmap((width() - side) / 2, (height() - side) / 2, icon_.pixmap(16, 16));
}

// ---- CAutoRepeatButton ----

void CAutoRepeatButton::OnLButtonDownVirtual(QPoint pos) {
    CSkinBitmapButton::OnLButtonDownVirtual(pos);
    // This flag belongs to the auto-repeat class and is separate from the base's picture of the
    // same name. It tracks the press even where the base clears down_.
    pressed_ = true;
    if (repeat_ms_) msg::SetTimer(own_window(), kRepeatTimer, repeat_ms_);
    if (press_message_ && report_window()) msg::SendMessage(report_window(), press_message_, 0, 0);
}

// A press can end by release, by leaving the button, by hiding or by Enable. The flag lets only
// the first of these through, so one press gives one final command.
void CAutoRepeatButton::OnLButtonUpVirtual(QPoint pos) {
    if (!pressed_) return;
    pressed_ = false;
    // When the button is hidden, ReapplyEnabled has already cleared down_, and the base would
    // otherwise ignore this release.
    down_ = true;  // the base's button up sends the command
    CSkinBitmapButton::OnLButtonUpVirtual(pos);
    msg::KillTimer(own_window(), kRepeatTimer);
    // The lock comes after the command and before the release message, so the receiver of that
    // message finds the button already disabled.
    if (lock_ms_) DisableFor(lock_ms_);
    if (release_message_ && report_window()) msg::SendMessage(report_window(), release_message_, 0, 0);
}

void CAutoRepeatButton::OnMouseMoveVirtual(QPoint pos) {
    CSkinBitmapButton::OnMouseMoveVirtual(pos);
    // Dragging off the button counts as a release, command included, so repeating stops at the
    // edge.
    if (pressed_ && !rect().contains(pos)) OnLButtonUpVirtual(pos);
}

void CAutoRepeatButton::OnShowWindowVirtual(bool shown) {
    CSkinBitmapButton::OnShowWindowVirtual(shown);
    ReleaseAtCursor();
}

void CAutoRepeatButton::ReleaseAtCursor() {
    if (pressed_) OnLButtonUpVirtual(mapFromGlobal(QCursor::pos()));
}

// Repeats are posted, while the final command is sent. A press lasting three timer ticks therefore
// gives three posted commands and one more at the release.
void CAutoRepeatButton::OnTimer(uint64_t id) {
    if (id == kRepeatTimer) {
        if (report_window())
            msg::PostMessage(report_window(), msg::WM_COMMAND, control_id(), static_cast<msg::LParam>(own_window()));
    } else if (id == kLockTimer) {
        // Applies the latest wish given to Enable during the lock, which may be to stay disabled.
        EnableButton(wanted_enabled_);
        msg::KillTimer(own_window(), kLockTimer);
        locked_ = false;
    }
}

// During a lock the wish is only noted, and OnTimer applies it later. The result is 1 either way,
// so it does not tell whether the button has changed yet.
int CAutoRepeatButton::Enable(bool enable) {
    wanted_enabled_ = enable;
    if (locked_) return 1;
    msg::KillTimer(own_window(), kLockTimer);
    msg::KillTimer(own_window(), kRepeatTimer);
    ReleaseAtCursor();
    pressed_ = false;
    EnableButton(enable);
    return 1;
}

// Goes through EnableButton rather than Enable, so the temporary disabling does not overwrite
// wanted_enabled_.
void CAutoRepeatButton::DisableFor(uint32_t ms) {
    msg::SetTimer(own_window(), kLockTimer, ms);
    EnableButton(false);
    locked_ = true;
}

// ---- CSkinStateButton ----

CSkinStateButton::CSkinStateButton(QWidget* parent) : CSkinButtonBase(parent) { SetOwner(this); }

// Replaces all earlier states and starts at the first row. Null or empty rows leave the button
// without states, so it paints nothing; pictures that fail to load do not change the result of 1.
int CSkinStateButton::LoadStates(const SkinStateRow* rows, size_t count) {
    states_.clear();
    current_ = 0;
    if (!rows || count == 0) return 0;
    states_.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        State s;
        s.normal = Picture(rows[i].normal);
        s.hover = Picture(rows[i].hover);
        s.pressed = Picture(rows[i].pressed);
        s.disabled = Picture(rows[i].disabled);
        s.command = rows[i].command;
        states_.push_back(std::move(s));
    }
    ApplyCurrentId();
    update();
    return 1;
}

// The first row with the command wins if several share it. An unknown command returns 0 and leaves
// the current state alone.
int CSkinStateButton::SelectState(uint32_t command) {
    for (size_t i = 0; i < states_.size(); ++i) {
        if (states_[i].command != command) continue;
        current_ = i;
        ApplyCurrentId();
        update();
        return 1;
    }
    return 0;
}

// The first state's normal picture sets the size for all states.
void CSkinStateButton::SizeToImage() {
    if (!states_.empty() && !states_[0].normal.isNull()) resize(states_[0].normal.size());
}

// The control id follows the state, so a click reports the command of the state shown at that
// moment.
void CSkinStateButton::ApplyCurrentId() {
    if (current_ < states_.size()) SetControlId(states_[current_].command);
}

void CSkinStateButton::EnableButton(bool enable) {
    EndHover();
    setEnabled(enable);
}

void CSkinStateButton::paintEvent(QPaintEvent*) {
    if (current_ >= states_.size()) return;
    const State& s = states_[current_];
    const QImage* picture = nullptr;
    if (!isEnabled()) picture = Present(s.disabled);
    if (!picture && down_) picture = Present(s.pressed);
    if (!picture && hover_) picture = Present(s.hover);
    if (!picture) picture = Present(s.normal);
    if (!picture) return;
    QPainter painter(this);
    painter.drawImage(0, 0, *picture);
}

// The press is tested here as well, because a release the base ignores must not advance the state.
// The command goes out under the old id first and then the state steps on, wrapping round: with
// three states, index 2 goes to (2+1)%3 = 0.
void CSkinStateButton::OnLButtonUpVirtual(QPoint pos) {
    if (!down_) return;
    CSkinButtonBase::OnLButtonUpVirtual(pos);
    if (auto_step_ && !states_.empty()) {
        current_ = (current_ + 1) % states_.size();
        ApplyCurrentId();
        update();
    }
}

// ---- CSkinPicture ----

int CSkinPicture::Create(QWidget* parent, int x, int y) {
    setParent(parent);
    setGeometry(x, y, 0, 0);
    hide();
    return 1;
}

// The enabled picture alone decides the size and the result.
int CSkinPicture::LoadPictures(int enabled_id, int disabled_id, bool enable) {
    enabled_ = Picture(enabled_id);
    disabled_ = Picture(disabled_id);
    if (!enabled_.isNull()) resize(enabled_.size());
    setEnabled(enable);
    repaint();
    return enabled_.isNull() ? 0 : 1;
}

void CSkinPicture::paintEvent(QPaintEvent*) {
    // There is no fallback here, unlike the buttons: a disabled picture that is missing draws
    // nothing.
    const QImage& picture = isEnabled() ? enabled_ : disabled_;
    if (picture.isNull()) return;
    QPainter painter(this);
    painter.drawImage(0, 0, picture);
}

// ---- CSkinSlider ----

CSkinSlider::CSkinSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
}

int CSkinSlider::LoadBitmaps(int thumb, int thumb_hovered, int thumb_dragged, int track) {
    thumb_ = Picture(thumb);
    thumb_hovered_ = Picture(thumb_hovered);
    thumb_dragged_ = Picture(thumb_dragged);
    track_ = Picture(track);
    update();
    // All four pictures are needed for a result of 1, although painting copes with a missing one.
    const bool all = !thumb_.isNull() && !thumb_hovered_.isNull() && !thumb_dragged_.isNull() && !track_.isNull();
    return all ? 1 : 0;
}

void CSkinSlider::SetUpFromBitmaps() {
    if (!track_.isNull()) resize(track_.size());
}

void CSkinSlider::EnableSlider(bool enable) {
    hover_ = false;
    setEnabled(enable);
    update();
}

QRect CSkinSlider::ThumbRect() const {
    if (thumb_.isNull()) return {};
    const bool horizontal = orientation() == Qt::Horizontal;
    const int span = horizontal ? width() - thumb_.width() : height() - thumb_.height();
    // Uses sliderPosition so that the thumb follows a drag even before the value changes. With a
    // width of 200, a thumb of 20 and a range of 0 to 100, position 50 lands at 90 of the 180 free
    // pixels. A vertical slider has its minimum at the bottom, and the max keeps a slider smaller
    // than its thumb from giving a negative span.
    const int at = QStyle::sliderPositionFromValue(minimum(), maximum(), sliderPosition(), std::max(span, 0),
                                                   !horizontal);
    return horizontal ? QRect(at, (height() - thumb_.height()) / 2, thumb_.width(), thumb_.height())
                      : QRect((width() - thumb_.width()) / 2, at, thumb_.width(), thumb_.height());
}

int CSkinSlider::ValueAt(QPoint pos) const {
    const bool horizontal = orientation() == Qt::Horizontal;
    const int span = horizontal ? width() - thumb_.width() : height() - thumb_.height();
    // Taking off the grab offset keeps the thumb from jumping to the pointer. Grabbed 5 pixels in
    // and moved to 113, it gives 108 of 180, which is value 60 in a range of 0 to 100. Positions
    // beyond the ends are clamped by Qt.
    const int along = (horizontal ? pos.x() : pos.y()) - grab_offset_;
    return QStyle::sliderValueFromPosition(minimum(), maximum(), along, std::max(span, 0), !horizontal);
}

void CSkinSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!track_.isNull()) {
        // The margins cut the track's ends without shifting the rest: a 200 pixel track with
        // margins of 10 and 15 draws pixels 10 to 184 in their own place.
        const int from = left_margin_;
        const int to = track_.width() - right_margin_;
        if (to > from) {
            const QRect part(from, 0, to - from, track_.height());
            painter.drawImage(part.topLeft(), track_, part);
        }
    }
    const QImage* thumb = &thumb_;
    if (isEnabled() && hover_) thumb = dragging_ ? &thumb_dragged_ : &thumb_hovered_;
    if (thumb->isNull()) thumb = &thumb_;
    if (!thumb->isNull()) painter.drawImage(ThumbRect().topLeft(), *thumb);
}

void CSkinSlider::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const QPoint pos = e->position().toPoint();
    const QRect thumb = ThumbRect();
    if (thumb.contains(pos)) {
        dragging_ = true;
        hover_ = true;
        grab_offset_ = orientation() == Qt::Horizontal ? pos.x() - thumb.x() : pos.y() - thumb.y();
        // With tracking off, Qt holds back the value change until the slider is let go.
        setSliderDown(true);
    } else {
        const bool after = orientation() == Qt::Horizontal ? pos.x() > thumb.center().x() : pos.y() > thumb.center().y();
        triggerAction(after ? SliderPageStepAdd : SliderPageStepSub);
    }
    update();
}

void CSkinSlider::mouseMoveEvent(QMouseEvent* e) {
    if (dragging_) {
        setSliderPosition(ValueAt(e->position().toPoint()));
        update();
    }
}

void CSkinSlider::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const bool was_dragging = dragging_;
    dragging_ = false;
    // Leave events are ignored during a drag, so hover has to be worked out afresh from where the
    // button was released.
    hover_ = rect().contains(e->position().toPoint());
    // Only a press on the thumb set the slider down; a press beside it paged and has nothing to
    // undo.
    if (was_dragging) setSliderDown(false);
    update();
}

void CSkinSlider::enterEvent(QEnterEvent*) {
    hover_ = true;
    update();
}

void CSkinSlider::leaveEvent(QEvent*) {
    if (dragging_) return;  // a drag holds the slider outside itself
    hover_ = false;
    update();
}

void CSkinSlider::hideEvent(QHideEvent*) {
    hover_ = false;
    dragging_ = false;
    // The test matters because the pair below ends with true: a disabled slider would come back
    // enabled.
    if (isEnabled()) {
        setEnabled(false);
        setEnabled(true);
    }
}

}  // namespace kiso::tvapp
