/*
 * Draws the frameless window around the TV picture, with its skinned title bar, title buttons and
 * the native child window that shows the video. OnInitDialog has to run first, because move and
 * resize handling does nothing until it has succeeded. Placement from code goes through MoveResize
 * and ApplyRect, while a user's drag starts in mousePressEvent and is corrected in resizeEvent by
 * the 4:3 sizing rule. Both paths lay out the title and the video child, remember the free
 * placement for the settings store and report the new size to the main window by message. The
 * fixed, requested and full-screen states change which of these steps run, so the order of the
 * tests in the event handlers matters.
 */
#include "tv/app/tv_frame_wnd.h"

#include "platform/clock/clock.h"
#include "platform/msg/message_queue.h"
#include "platform/qt/window_tokens.h"
#include "tv/app/aspect_rect.h"
#include "tv/app/key_map.h"
#include "tv/app/preview_libraries.h"
#include "tv/app/settings_store.h"
#include "tv/app/skin_file.h"
#include "tv/app/status_info_wnd.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <cmath>

namespace kiso::tvapp {

namespace {

inline constexpr int kSkinFrameColour = 50;
// This skin entry packs two numbers: the low half is the x and the high half the y of the video
// area.
inline constexpr int kSkinVideoPos = 51;
inline constexpr int kSkinMarginWidth = 52;
inline constexpr int kSkinMarginHeight = 53;
inline constexpr int kSkinMinWidth = 55;
inline constexpr int kSkinMinHeight = 56;
// Both ends belong to the range; the frame's own message window passes commands within it to the
// main window and drops the rest.
inline constexpr uint32_t kFirstTitleCommand = 3820;
inline constexpr uint32_t kLastTitleCommand = 4820;
// A frameless window has no sizing border of the window system's.
inline constexpr int kSizingBorder = 0;

// The window-message form of a point: x in the low word, y in the high.
msg::LParam FramePointParam(QPoint p) {
    // The masks keep a negative coordinate inside its own word: (10, -1) becomes 0xFFFF000A.
    // Without them the sign bits of x would overwrite y.
    return static_cast<msg::LParam>((static_cast<uint32_t>(p.y() & 0xFFFF) << 16) | static_cast<uint32_t>(p.x() & 0xFFFF));
}

Qt::Edges QtEdgesOf(FrameHit hit) {
    switch (hit) {
        case FrameHit::Left: return Qt::LeftEdge;
        case FrameHit::Right: return Qt::RightEdge;
        case FrameHit::Bottom: return Qt::BottomEdge;
        case FrameHit::BottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
        case FrameHit::BottomRight: return Qt::BottomEdge | Qt::RightEdge;
        case FrameHit::Client: break;
    }
    return {};
}

// Client also falls into the default, so the caller must sort it out first, as mousePressEvent
// does.
FrameEdge EdgeOf(FrameHit hit) {
    switch (hit) {
        case FrameHit::Left: return FrameEdge::Left;
        case FrameHit::Right: return FrameEdge::Right;
        case FrameHit::Bottom: return FrameEdge::Bottom;
        case FrameHit::BottomLeft: return FrameEdge::BottomLeft;
        default: return FrameEdge::BottomRight;
    }
}

Qt::CursorShape CursorOf(FrameHit hit) {
    switch (hit) {
        case FrameHit::Left:
        case FrameHit::Right: return Qt::SizeHorCursor;
        case FrameHit::Bottom: return Qt::SizeVerCursor;
        case FrameHit::BottomLeft: return Qt::SizeBDiagCursor;
        case FrameHit::BottomRight: return Qt::SizeFDiagCursor;
        case FrameHit::Client: break;
    }
    return Qt::ArrowCursor;
}

FrameRect& VideoHoleRect() {
    static FrameRect rect;  // written and read on the user-interface thread
    return rect;
}

}  // namespace

// ---- the sizing rule ----

FrameSizingOutcome ApplyFrameSizingRule(FrameEdge edge, FrameRect rect, const FrameSizing& s) {
    // A partly area overrides everything else and is returned untouched, without ratio or limits.
    if (s.partly_area) return {*s.partly_area, false};
    // A requested rectangle replaces the dragged one but still goes through the ratio and the
    // limits below.
    if (s.requested) rect = *s.requested;
    CAspectRect a(rect.left, rect.top, rect.right, rect.bottom);
    // The 4:3 ratio is for the picture alone, so title, margins and borders are handed over as
    // overhead; MoveResize adds up the same parts.
    a.SetOverhead(s.margin_width + 2 * s.border_x, s.title_height + s.margin_height + 2 * s.border_y);
    // The side opposite the dragged one stays in place. A side edge derives the height from the
    // width, top and bottom derive the width from the height, and corners use the larger fit.
    // FrameHitTest yields no top edges, so those cases serve other callers.
    switch (edge) {
        case FrameEdge::Left: a.Adjust(CAspectRect::kKeepRight, CAspectRect::kHeightFromWidth, 4, 3); break;
        case FrameEdge::Right: a.Adjust(CAspectRect::kKeepLeftTop, CAspectRect::kHeightFromWidth, 4, 3); break;
        case FrameEdge::Top: a.Adjust(CAspectRect::kKeepBottom, CAspectRect::kWidthFromHeight, 4, 3); break;
        case FrameEdge::TopLeft: a.Adjust(CAspectRect::kKeepRightBottom, CAspectRect::kLarger, 4, 3); break;
        case FrameEdge::TopRight: a.Adjust(CAspectRect::kKeepBottom, CAspectRect::kLarger, 4, 3); break;
        case FrameEdge::Bottom: a.Adjust(CAspectRect::kKeepLeftTop, CAspectRect::kWidthFromHeight, 4, 3); break;
        case FrameEdge::BottomLeft: a.Adjust(CAspectRect::kKeepRight, CAspectRect::kLarger, 4, 3); break;
        case FrameEdge::BottomRight: a.Adjust(CAspectRect::kKeepLeftTop, CAspectRect::kLarger, 4, 3); break;
    }
    FrameSizingOutcome out{{a.left, a.top, a.right, a.bottom}, false};
    FrameRect& r = out.rect;
    // An inverted rectangle goes back as it is, since the limits below assume a width and height
    // that are not negative.
    if (r.right < r.left || r.bottom < r.top) return out;
    // The widest frame follows from the work height. With a work height of 1040 and a title of 30,
    // 1010 * 4/3 - 5 is 1341.67, which is cut to 1341.
    const int max_width = static_cast<int>(std::trunc((s.work_height - s.title_height) * 1.3333333333333333 - 5));
    if (r.width() > max_width) {
        r.right = r.left + max_width;
        // Tells resizeEvent that a limit was hit, upon which it stops correcting the current drag.
        out.cut = true;
    }
    if (r.height() > s.work_height) {
        r.bottom = r.top + s.work_height;
        out.cut = true;
    }
    if (r.top < 0) {
        // Shifts the frame down without changing its height: top -20 and bottom 400 become 0 and
        // 420. The bottom has to be moved first, while top still holds the old value.
        r.bottom -= r.top;
        r.top = 0;
    }
    if (r.left < 0) {
        r.right -= r.left;
        r.left = 0;
    }
    return out;
}

// The sizing zones cover the whole client area, not a thin border. In a 900 x 600 frame, y from
// 400 down is bottom left for x below 300, bottom right from 600 and plain bottom between them.
// Higher up, x 449 is left and 450 is right. Client means that a press moves the frame.
FrameHit FrameHitTest(int x, int y, int width, int height, int client_top, bool requested) {
    if (requested) return FrameHit::Client;
    // Tested before the title, so in a very low frame the bottom zones win over the title bar.
    if (y >= height - height / 3) {
        if (x < width / 3) return FrameHit::BottomLeft;
        if (x >= 2 * width / 3) return FrameHit::BottomRight;
        return FrameHit::Bottom;
    }
    if (y < client_top) return FrameHit::Client;
    return x < width / 2 ? FrameHit::Left : FrameHit::Right;
}

// The rectangle is shared by the whole process; reading before the first placing gives a default
// FrameRect.
void PlaceVideoHoleRect(const FrameRect& r) { VideoHoleRect() = r; }
FrameRect ReadVideoHoleRect() { return VideoHoleRect(); }

// ---- title bar ----

int CStretchBarImage::Load(int left, int middle, int right) {
    const BitmapResources& pictures = CurrentBitmapResources();
    left_ = pictures.LoadBitmap(left);
    middle_ = pictures.LoadBitmap(middle);
    right_ = pictures.LoadBitmap(right);
    // Pictures that did load stay set even when the answer is 0, and Draw copes with empty ones
    // because their width is 0.
    return !left_.isNull() && !middle_.isNull() && !right_.isNull() ? 1 : 0;
}

void CStretchBarImage::Draw(QPainter& painter) const {
    painter.drawImage(0, 0, left_);
    int x = left_.width();
    // For a width of 500 with a left picture of 100, a right one of 150 and a middle one of 40,
    // the space is 250. Seven copies are drawn and the last ends 30 pixels inside the right part.
    int space = width_ - left_.width() - right_.width();
    // The last copy may reach under the right picture; a skin without a
    // middle picture leaves the space as it is.
    while (space > 0 && middle_.width() > 0) {
        painter.drawImage(x, 0, middle_);
        x += middle_.width();
        space -= middle_.width();
    }
    // Drawn last so that it covers the overhang of the middle copies.
    painter.drawImage(width_ - right_.width(), 0, right_);
}

// ---- title buttons ----

namespace {

struct TitleButtonRow {
    uint32_t id;
    // Skin entry with the button's offset from the right part of the title: x in the low half, y
    // in the high half.
    int skin_index;
    int images[4];  // normal, pressed, hover, disabled
    const char* name;
};
// Help and mini reuse their normal picture when disabled; close has a separate one.
constexpr TitleButtonRow kTitleHelp{kCmdTitleHelp, 59, {21011, 21012, 21013, 21011}, "help"};
constexpr TitleButtonRow kTitleMini{kCmdTitleMini, 61, {21031, 21032, 21033, 21031}, "mini"};
constexpr TitleButtonRow kTitleClose{kCmdTitleClose, 62, {21041, 21042, 21043, 21044}, "close"};
constexpr int kTitleMaxRestoreIndex = 60;
// The tips read help, minimise, maximise and exit. ApplyTips decodes them as UTF-8, so the source
// has to stay in that encoding.
constexpr char kTipHelp[] = "ヘルプ";
constexpr char kTipMini[] = "最小化";
constexpr char kTipMaximise[] = "最大化";
constexpr char kTipClose[] = "終了";

std::unique_ptr<CSkinBitmapButton> MakeTitleButton(QWidget* parent, msg::WindowId report, const TitleButtonRow& row) {
    auto b = std::make_unique<CSkinBitmapButton>(parent);
    // Created at 0,0; the real place comes from MoveTo once the width of the title is known.
    b->CreateButton(parent, report, 0, 0, row.id);
    b->LoadBitmaps(row.images[0], row.images[1], row.images[2], row.images[3]);
    b->SizeToContent();
    b->setWindowTitle(QString::fromUtf8(row.name));
    b->show();
    return b;
}

}  // namespace

// The report window is handed to the buttons here, so SetReportWindow has to be called before.
int CTitleButtons::CreateButtons(QWidget* parent) {
    help_ = MakeTitleButton(parent, report_to_, kTitleHelp);
    mini_ = MakeTitleButton(parent, report_to_, kTitleMini);
    close_ = MakeTitleButton(parent, report_to_, kTitleClose);
    max_restore_ = std::make_unique<CSkinStateButton>(parent);
    // State rows take (normal, hover, pressed, disabled).
    const SkinStateRow rows[] = {{21021, 21023, 21022, 21021, kCmdMaximise}, {21025, 21027, 21026, 21021, kCmdRestore}};
    max_restore_->CreateButton(parent, report_to_, 0, 0, kCmdMaximise);
    max_restore_->LoadStates(rows, 2);
    // The state is chosen by SetFullScreen, so picture and command follow the frame's real state
    // and not the click itself.
    max_restore_->SetAutoStep(false);
    max_restore_->SizeToImage();
    max_restore_->ApplyCurrentId();
    max_restore_->setWindowTitle(QStringLiteral("maxrestore"));
    max_restore_->show();
    ApplyTips();
    return 1;
}

// The null checks here and in the methods below allow calls before CreateButtons. The tips are
// renewed because the one on close depends on whether it is enabled.
void CTitleButtons::EnableAll(bool enable) {
    for (CSkinBitmapButton* b : {help_.get(), mini_.get(), close_.get()})
        if (b) b->EnableButton(enable);
    if (max_restore_) max_restore_->EnableButton(enable);
    ApplyTips();
}

void CTitleButtons::Show(bool on) {
    // In full screen the max/restore button alone comes back, as the way out of that state.
    const bool others = on && !full_screen_;
    for (CSkinBitmapButton* b : {help_.get(), mini_.get(), close_.get()})
        if (b) b->setVisible(others);
    if (max_restore_) max_restore_->setVisible(on);
}

void CTitleButtons::MoveTo(int right_part_x) {
    auto place = [&](QWidget* w, int index) {
        // Offsets count from the left edge of the right title picture: with that edge at 350 and a
        // skin entry of (60, 4), the button goes to (410, 4).
        if (w) w->move(right_part_x + CSkinFile::QueryValueLow(index), CSkinFile::QueryValueHigh(index));
    };
    place(help_.get(), kTitleHelp.skin_index);
    place(mini_.get(), kTitleMini.skin_index);
    place(close_.get(), kTitleClose.skin_index);
    place(max_restore_.get(), kTitleMaxRestoreIndex);
}

void CTitleButtons::SetFullScreen(bool full_screen) {
    full_screen_ = full_screen;
    // Has to come before ApplyTips, which reads the button's current command to decide on its tip.
    if (max_restore_) max_restore_->SelectState(full_screen ? kCmdRestore : kCmdMaximise);
    for (CSkinBitmapButton* b : {help_.get(), mini_.get(), close_.get()})
        if (b) b->setVisible(!full_screen);
    ApplyTips();
}

// Whatever earlier calls left behind, the other three buttons end up enabled and close takes the
// given state.
void CTitleButtons::EnableClose(bool on) {
    EnableAll(false);
    EnableAll(true);
    if (close_) close_->EnableButton(on);
    ApplyTips();
}

void CTitleButtons::EnableTips(bool on) {
    tips_ = on;
    ApplyTips();
}

void CTitleButtons::RedrawNow() {
    // The list names QWidget* because the buttons are of two different classes. repaint draws at
    // once, where update would wait for the event loop.
    for (QWidget* w : std::initializer_list<QWidget*>{help_.get(), mini_.get(), close_.get(), max_restore_.get()})
        if (w) w->repaint();
}

// Derives the tips from the buttons' present state, so it must run after a change of state. An
// empty string removes a tip: close has none while disabled, and max/restore none while it offers
// restore.
void CTitleButtons::ApplyTips() {
    auto tip = [&](QWidget* w, const char* text) {
        if (w) w->setToolTip(tips_ && text ? QString::fromUtf8(text) : QString());
    };
    tip(help_.get(), kTipHelp);
    tip(mini_.get(), kTipMini);
    tip(close_.get(), close_ && close_->isEnabled() ? kTipClose : nullptr);
    tip(max_restore_.get(),
        max_restore_ && max_restore_->control_id() == kCmdMaximise ? kTipMaximise : nullptr);
}

// ---- video draw area ----

CVideoDrawAreaWnd::CVideoDrawAreaWnd(QWidget* parent, const FrameSetup* setup) : QWidget(parent), setup_(setup) {
    setObjectName(kVideoDrawAreaClass);
    // Gives the area a window of its own in the window system instead of sharing the frame's.
    setAttribute(Qt::WA_NativeWindow);
    // Qt no longer clears the background, so paintEvent has to fill the whole area.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves would arrive only while a button is held, and the cursor activity
    // callback would miss the others.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    token_ = qt::RegisterWindow(this);
}

void CVideoDrawAreaWnd::Relay(uint32_t message, msg::WParam wparam, msg::LParam lparam) {
    const auto window = static_cast<TVAPI_HWND>(token_);
    // The tile wall gets input only while tiles are shown; the guide view gets it in every case.
    if (setup_->tiles_shown && setup_->tiles_shown()) TileWall().MCRelayMessage(window, message, wparam, lparam);
    GuideView().PVRelayMessage(window, message, wparam, lparam);
}

bool CVideoDrawAreaWnd::event(QEvent* e) {
    // Every input message goes to the two libraries first.
    auto buttons = [](const QMouseEvent* m) {
        msg::WParam w = 0;
        // These are the buttons still held after the event, so on a release the bit of the
        // released button is already clear.
        if (m->buttons() & Qt::LeftButton) w |= 0x1;
        if (m->buttons() & Qt::RightButton) w |= 0x2;
        return w;
    };
    switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: {
            auto* m = static_cast<QMouseEvent*>(e);
            const bool right = m->button() == Qt::RightButton;
            uint32_t message = 0x0200;  // move
            // The right button's codes lie three above the left's, for example 0x0203 and 0x0206
            // for a double click. A plain move keeps 0x0200.
            if (e->type() == QEvent::MouseButtonPress) message = right ? 0x0204 : 0x0201;
            if (e->type() == QEvent::MouseButtonRelease) message = right ? 0x0205 : 0x0202;
            if (e->type() == QEvent::MouseButtonDblClick) message = right ? 0x0206 : 0x0203;
            Relay(message, buttons(m), FramePointParam(m->position().toPoint()));
            break;
        }
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            auto* k = static_cast<QKeyEvent*>(e);
            const int vk = VirtualKeyOfQtKey(k->key(), (k->modifiers() & Qt::KeypadModifier) != 0);
            // Keys without a virtual key code give 0 and are not relayed.
            if (vk) Relay(e->type() == QEvent::KeyPress ? 0x0100 : 0x0101, static_cast<msg::WParam>(vk), 0);
            break;
        }
        default:
            break;
    }
    // The normal handlers run from here, after the relay, so the libraries see a press before the
    // main window hears of the click.
    return QWidget::event(e);
}

void CVideoDrawAreaWnd::paintEvent(QPaintEvent*) {
    // No overlay here: black until the engine's picture covers the area.
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
}

void CVideoDrawAreaWnd::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) msg::SendMessage(setup_->main, kMsgPictureClick, 0, 0);
    // The right click is reported in the full-screen state alone; the frame's resizeEvent switches
    // that state on and off.
    if (e->button() == Qt::RightButton && state_ == kVideoStateFullScreen)
        msg::SendMessage(setup_->main, kMsgPictureRightClick, 0, 0);
    // The base class leaves the press unaccepted, so Qt offers it to the frame next. That is how a
    // drag on the picture can move or size the frame.
    QWidget::mousePressEvent(e);
}

void CVideoDrawAreaWnd::mouseMoveEvent(QMouseEvent* e) {
    const QPoint at = e->position().toPoint();
    if (last_mouse_ != at) {
        last_mouse_ = at;
        if (setup_->cursor_activity) setup_->cursor_activity();
    }
    QWidget::mouseMoveEvent(e);
}

void CVideoDrawAreaWnd::keyReleaseEvent(QKeyEvent* e) {
    // Used here: the frame around the picture must not translate it again.
    PanelKeyRelease(setup_->keys, e);
    e->accept();
}

// ---- the frame ----

CTVFrameWnd::CTVFrameWnd(FrameSetup setup, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), setup_(std::move(setup)) {
    setObjectName(kTVFrameClass);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // The title buttons report to this window. Without a message queue on the thread it is not
    // created, and the destructor checks for that.
    if (msg::MessageQueue* queue = msg::MessageQueue::Current())
        own_window_ = queue->CreateWindow(kTVFrameClass, "", [this](uint32_t m, msg::WParam w, msg::LParam) {
            // The title buttons' commands go on to the main window.
            if (m == msg::WM_COMMAND && w >= kFirstTitleCommand && w <= kLastTitleCommand && forward_commands_ &&
                setup_.main)
                msg::PostMessage(setup_.main, msg::WM_COMMAND, w, 0);
            return msg::LResult{0};
        });
}

CTVFrameWnd::~CTVFrameWnd() {
    // A frame that never had a place keeps the stored one.
    if (initialised_ && remembered_.width() > 0 && remembered_.height() > 0)
        CSettingsStore::SaveTVWindowRect({remembered_.left, remembered_.top, remembered_.right, remembered_.bottom});
    // The window's handler captures this, so it must be gone before the frame is.
    if (own_window_) msg::DestroyWindow(own_window_);
}

int CTVFrameWnd::OnInitDialog() {
    CSkinFile* skin = CSkinFile::Acquire();
    if (!skin) return 0;
    if (!skin->LoadResourceDll(0)) {
        // Acquire has to be balanced on the failure path too. initialised_ stays false, so later
        // move and resize events are ignored and the destructor stores nothing.
        CSkinFile::Release();
        return 0;
    }
    // Pictures for the title and buttons are loaded while the resource library is held;
    // FreeResourceDll must stay behind them.
    title_.Load(20001, 20002, 20003);
    buttons_.SetReportWindow(own_window_);
    buttons_.SetOwner(this);
    buttons_.CreateButtons(this);
    // The child keeps a pointer to setup_ and sees later changes to it. It is both a Qt child and
    // an owned member; the member goes first and leaves its parent's list, so it is not deleted
    // twice.
    video_ = std::make_unique<CVideoDrawAreaWnd>(this, &setup_);
    const QPoint at(skin->ReadValueLow(kSkinVideoPos), skin->ReadValueHigh(kSkinVideoPos));
    // Starts with no size; ApplyRect or resizeEvent gives it one.
    video_->setGeometry(at.x(), at.y(), 0, 0);
    // Keeps the title buttons above the picture where the two overlap, as in full screen.
    video_->lower();
    video_->show();
    skin->FreeResourceDll();
    CSkinFile::Release();
    setMinimumSize(MinimumSize());
    initialised_ = true;
    LayOutTitle();
    return 1;
}

QSize CTVFrameWnd::MinimumSize() const {
    return {CSkinFile::QueryValue(kSkinMinWidth), CSkinFile::QueryValue(kSkinMinHeight)};
}

QRect CTVFrameWnd::WorkArea() const {
    // The host's callback comes first, then the primary screen without its reserved bars, and last
    // the full screen size.
    if (setup_.work_area) return setup_.work_area();
    if (QScreen* s = QGuiApplication::primaryScreen()) return s->availableGeometry();
    const QSize size = ScreenSize();
    return {QPoint(0, 0), size};
}

QSize CTVFrameWnd::ScreenSize() const {
    QtScreenSource qt;
    const ScreenMetrics m = (setup_.screen ? setup_.screen : &qt)->Read();
    return {m.width, m.height};
}

bool CTVFrameWnd::Maximised() const {
    // A frame can also cover the screen by size alone, without a window state. Comparing sizes
    // ends that case as soon as the frame is sized away, even with cover_screen_ still set.
    return isMaximized() || isFullScreen() || (cover_screen_ && size() == ScreenSize());
}

bool CTVFrameWnd::OnTitleButtons(QPoint pos) const {
    return pos.x() > title_.RightPartX() && pos.y() < title_.TitleHeight();
}

FrameHit CTVFrameWnd::HitTest(QPoint pos) const {
    if (fixed_) return FrameHit::Client;  // no sizing border while fixed
    return FrameHitTest(pos.x(), pos.y(), width(), height(),
                        title_.TitleHeight() + CSkinFile::QueryValue(kSkinMarginHeight), requested_);
}

FrameSizingOutcome CTVFrameWnd::SizeBy(FrameEdge edge, FrameRect rect) const {
    FrameSizing s;
    s.title_height = title_.TitleHeight();
    s.margin_width = CSkinFile::QueryValue(kSkinMarginWidth);
    s.margin_height = CSkinFile::QueryValue(kSkinMarginHeight);
    s.border_x = s.border_y = kSizingBorder;
    s.work_height = WorkArea().height();
    // The callback may return no area; the normal rule then applies.
    if (fixed_ && setup_.partly_area) s.partly_area = setup_.partly_area();
    if (requested_) s.requested = requested_rect_;
    return ApplyFrameSizingRule(edge, rect, s);
}

QSize CTVFrameWnd::CalcFrameSize(std::optional<QSize> wanted) const {
    const QSize size = wanted ? *wanted : this->size();
    // Treated like a drag of the bottom right corner, so the result has the same ratio and limits
    // as sizing by hand.
    const FrameRect r = SizeBy(FrameEdge::BottomRight, {x(), y(), x() + size.width(), y() + size.height()}).rect;
    return {r.width(), r.height()};
}

int CTVFrameWnd::MoveResize(int left, int top, int right, int bottom) {
    const int overhead_w = CSkinFile::QueryValue(kSkinMarginWidth) + 2 * kSizingBorder;
    const int overhead_h = title_.TitleHeight() + CSkinFile::QueryValue(kSkinMarginHeight) + 2 * kSizingBorder;
    // -1 asks for the side that fits 4:3. With overheads of 8 and 40, a width of 648 leaves 640
    // for the picture, hence a height of 480 + 40 = 520.
    if (bottom == -1) bottom = top + (right - left - overhead_w) * 3 / 4 + overhead_h;
    if (right == -1) right = left + (bottom - top - overhead_h) * 4 / 3 + overhead_w;
    const QSize screen = ScreenSize();
    const QSize minimum = MinimumSize();
    const int w = right - left, h = bottom - top;
    // A refused rectangle leaves the frame untouched. The size must stay below the screen's in
    // both directions, so full screen cannot be reached this way.
    if (w < minimum.width() || w >= screen.width() || h < minimum.height() || h >= screen.height()) return 0;
    if (left < 0 || top < 0 || right > screen.width() || bottom > screen.height()) return 0;
    ApplyRect({left, top, right, bottom});
    return 1;
}

void CTVFrameWnd::ApplyRect(const FrameRect& r) {
    // setGeometry raises move and resize events on a visible frame. The flag keeps moveEvent from
    // reacting and resizeEvent from applying the sizing rule again.
    applying_ = true;
    setGeometry(r.ToQRect());
    applying_ = false;
    LayOutTitle();
    if (video_ && !Maximised()) video_->setGeometry(VideoAreaRect());
    Remember();
}

void CTVFrameWnd::RestoreStoredRect() {
    SettingsRect r;
    // Goes through MoveResize, so a stored place that no longer fits the present screen is
    // ignored.
    if (CSettingsStore::LoadTVWindowRect(r)) MoveResize(r.left, r.top, r.right, r.bottom);
}

void CTVFrameWnd::EnterRequestedRect(std::optional<FrameRect> rect) {
    // A second request must not overwrite the place to return to.
    if (requested_) return;
    before_requested_ = FrameRect::FromQRect(geometry());
    if (rect) MoveResize(rect->left, rect->top, rect->right, rect->bottom);
    // Read back from the frame, since MoveResize may refuse; the current place then becomes the
    // one that is held.
    requested_rect_ = FrameRect::FromQRect(geometry());
    requested_ = true;
}

void CTVFrameWnd::LeaveRequestedRect(bool restore) {
    // Cleared before the move, otherwise the frame would still count as requested and Remember
    // would skip the restored place.
    requested_ = false;
    if (restore) MoveResize(before_requested_.left, before_requested_.top, before_requested_.right, before_requested_.bottom);
}

void CTVFrameWnd::SetFullScreenButton(bool full_screen) {
    full_screen_ = full_screen;
    buttons_.SetFullScreen(full_screen);
}

void CTVFrameWnd::EnableCloseButton(bool on) { buttons_.EnableClose(on); }

void CTVFrameWnd::SetFixedSize(bool fixed) {
    // Set first because VideoAreaRect reads it: a fixed frame gives its whole area to the picture.
    fixed_ = fixed;
    buttons_.Show(!fixed);
    if (video_ && !Maximised()) video_->setGeometry(VideoAreaRect());
    update();
}

void CTVFrameWnd::RepaintVideoArea() {
    if (video_) video_->repaint();
}

QRect CTVFrameWnd::VideoAreaRect() const {
    if (fixed_) return rect();
    const int x = CSkinFile::QueryValueLow(kSkinVideoPos), y = CSkinFile::QueryValueHigh(kSkinVideoPos);
    // Takes off the same overhead that MoveResize adds, so with 8 and 40 a frame of 648 x 520
    // yields a picture of 640 x 480.
    const int w = width() - 2 * kSizingBorder - CSkinFile::QueryValue(kSkinMarginWidth);
    const int h = height() - 2 * kSizingBorder - CSkinFile::QueryValue(kSkinMarginHeight) - title_.TitleHeight();
    return {x, y, std::max(w, 0), std::max(h, 0)};
}

void CTVFrameWnd::LayOutTitle() {
    // The size goes first, as the right part's position depends on the width.
    title_.SetSize(width(), height());
    buttons_.MoveTo(title_.RightPartX());
}

void CTVFrameWnd::Remember() {
    // Fixed and requested placements are temporary and must not become the stored one.
    if (!requested_ && !fixed_) remembered_ = FrameRect::FromQRect(geometry());
}

void CTVFrameWnd::PostGeometry(msg::WParam w, msg::LParam l) {
    if (setup_.main) msg::PostMessage(setup_.main, kMsgFrameGeometry, w, l);
}

void CTVFrameWnd::PostGeometry() {
    // The title is left out of the reported height; resizeEvent sends 0, 0 instead when the frame
    // is maximised.
    PostGeometry(static_cast<msg::WParam>(width()), static_cast<msg::LParam>(height() - title_.TitleHeight()));
}

void CTVFrameWnd::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ColorFromColorRef(static_cast<uint32_t>(CSkinFile::QueryValue(kSkinFrameColour))));
    if (!fixed_) title_.Draw(p);
}

void CTVFrameWnd::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    if (!drag_move_) return;
    if (Maximised()) return QWidget::mousePressEvent(e);
    const QPoint pos = e->position().toPoint();
    if (OnTitleButtons(pos)) return;
    drag_tick_ = clock::SystemClock().TickMs();
    const FrameHit hit = HitTest(pos);
    if (QWindow* w = windowHandle()) {
        if (hit == FrameHit::Client) {
            sizing_.reset();
            w->startSystemMove();
        } else if (w->startSystemResize(QtEdgesOf(hit))) {
            // Set once the window system has taken on the resize; resizeEvent then knows which
            // edge the rule has to follow.
            sizing_ = EdgeOf(hit);
        }
    }
    QWidget::mousePressEvent(e);
}

void CTVFrameWnd::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !setup_.main) return;
    // When maximised, a double click restores from anywhere, even over the title buttons' corner.
    // The main window carries out the change.
    if (Maximised()) {
        msg::PostMessage(setup_.main, msg::WM_COMMAND, kCmdRestore, 0);
        return;
    }
    if (OnTitleButtons(e->position().toPoint())) return;
    msg::PostMessage(setup_.main, msg::WM_COMMAND, kCmdMaximise, 0);
}

void CTVFrameWnd::mouseReleaseEvent(QMouseEvent* e) {
    sizing_.reset();
    LayOutTitle();
    update();
    // A maximised frame must not replace the remembered place.
    if (!Maximised()) {
        Remember();
        PostGeometry();
    }
    QWidget::mouseReleaseEvent(e);
}

void CTVFrameWnd::mouseMoveEvent(QMouseEvent* e) {
    if (setup_.cursor_activity) setup_.cursor_activity();
    // The same test as in mousePressEvent, so the cursor shows what a press would do.
    const FrameHit hit = Maximised() || !drag_move_ ? FrameHit::Client : HitTest(e->position().toPoint());
    setCursor(CursorOf(hit));
    QWidget::mouseMoveEvent(e);
}

void CTVFrameWnd::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    if (applying_ || !initialised_) return;
    const FrameRect now = FrameRect::FromQRect(geometry());
    std::optional<FrameRect> area;
    if (fixed_ && setup_.partly_area) area = setup_.partly_area();
    // A partly area or requested rectangle pins the frame, so a move away from it is undone. The
    // comparison avoids setting a geometry that already holds.
    if (area) {
        if (!(now == *area)) ApplyRect(*area);
    } else if (requested_) {
        if (!(now == requested_rect_)) ApplyRect(requested_rect_);
    } else {
        Remember();
    }
    PostGeometry();
}

void CTVFrameWnd::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (!initialised_) return;
    // Sized away from full screen: the main window decides.
    if (full_screen_ && !Maximised()) {
        // Sent, not posted, so the main window has dealt with the change before this returns; no
        // layout is done here.
        msg::SendMessage(setup_.main, kMsgScreenLayout, kScreenLayoutFrameSized, 0);
        return;
    }
    LayOutTitle();
    const QSize minimum = MinimumSize();
    if (!applying_ && sizing_ && !Maximised()) {
        // The user sizes the frame: the rule holds while the edge moves.
        const FrameRect now = FrameRect::FromQRect(geometry());
        const FrameSizingOutcome rule = SizeBy(*sizing_, now);
        if (rule.cut) sizing_.reset();
        // ApplyRect has already run the layout for the corrected size, so the old size must not be
        // processed further.
        if (!(rule.rect == now)) {
            ApplyRect(rule.rect);
            PostGeometry();
            return;
        }
    }
    // At or below the minimum the size is worked out anew from the minimum, which brings the ratio
    // back. applying_ keeps the nested resize event from resizing again.
    if (!Maximised() && !isMinimized() && (width() <= minimum.width() || height() <= minimum.height())) {
        const QSize size = CalcFrameSize(minimum);
        if (size != this->size() && !applying_) {
            applying_ = true;
            resize(size);
            applying_ = false;
        }
        LayOutTitle();
        if (video_) video_->setGeometry(VideoAreaRect());
        update();
        Remember();
        if (isVisible()) PostGeometry();
        return;
    }
    // A minimised size is neither remembered nor reported.
    if (isMinimized()) {
        if (video_) video_->setGeometry(VideoAreaRect());
        return;
    }
    if (Maximised()) {
        if (video_) {
            // The picture takes the whole screen, covering title and margins.
            video_->setGeometry(QRect(QPoint(0, 0), ScreenSize()));
            video_->SetDisplayState(kVideoStateFullScreen);
        }
        PostGeometry(0, 0);
        return;
    }
    if (video_) {
        video_->setGeometry(VideoAreaRect());
        video_->SetDisplayState(kVideoStateNormal);
    }
    Remember();
    PostGeometry();
}

// Presses are swallowed here; the panel keys act on release.
void CTVFrameWnd::keyPressEvent(QKeyEvent* e) { e->accept(); }

void CTVFrameWnd::keyReleaseEvent(QKeyEvent* e) {
    PanelKeyRelease(setup_.keys, e);
    e->accept();
}

}  // namespace kiso::tvapp
