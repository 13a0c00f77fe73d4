/*
 * Turns channel, state and caption requests into small images and keeps them placed over the
 * picture. A display call measures its content, draws it at the origin of the buffer, records the
 * drawn size, then calls UpdatePosition. That leads through the derived PlaceWindow to Store,
 * which sets the scale, and SetPlace, which moves and masks the window. Painting and masking both
 * go through Rendered, so they agree on what is visible. The drawn size must be set before
 * UpdatePosition, because placing and rendering read it.
 */
#include "tv/app/osd_windows.h"

#include "platform/msg/message_queue.h"
#include "tv/app/dib_file.h"
#include "tv/app/settings_store.h"
#include "tv/app/skin_file.h"
#include "tv/app/status_info_wnd.h"

#include <QBitmap>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QRegion>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kiso::tvapp {

namespace {

inline constexpr double kOsdScalePerPixel = 0.0015625;  // the design width is 640
inline constexpr int kChannelNumberFont = 48;
inline constexpr int kChannelInputFont = 36;
inline constexpr int kInfoFont = 28;
inline constexpr int kTelopFont = 25;
inline constexpr int kTelopLogoWidth = 60;
inline constexpr int kTelopLogoHeight = 25;
inline constexpr int kPictureWidth = 144;
inline constexpr int kPictureHeight = 108;
inline constexpr uint32_t kInfoHideMs = 5000;

// Drops the fraction toward zero: 12.9 gives 12, and a negative screen coordinate of -12.9 gives
// -12.
int OsdTruncated(double v) { return static_cast<int>(std::trunc(v)); }

// A display font: the fixed-pitch face, drawn without smoothing where the
// background is the colour key (a blended edge would not be transparent).
QFont OsdFont(int size, bool keyed) {
    QFont f;
    CreateUIFont(&f, 0, size);
    if (keyed) f.setStyleStrategy(QFont::NoAntialias);
    return f;
}

// The text's size as drawn at (0, 0) in one line, at most `max`.
QSize OsdTextSize(const QFont& font, const QString& text, QSize max) {
    // The cap is the back buffer's size, so the drawn size never reaches past the pixels that
    // exist.
    const QFontMetrics fm(font);
    return {std::min(fm.horizontalAdvance(text), max.width()), std::min(fm.height(), max.height())};
}

void DrawOsdText(QImage& buffer, const QFont& font, uint32_t colour, const QString& text, QSize size) {
    QPainter p(&buffer);
    p.setFont(font);
    p.setPen(ColorFromColorRef(colour));
    p.drawText(QRect(QPoint(0, 0), size), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}

}  // namespace

// ---- common ----

COSDBaseWnd::COSDBaseWnd(const char* window_class, QSize buffer_size, uint32_t background, bool keyed,
                         OsdSetup setup, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      setup_(std::move(setup)),
      buffer_(buffer_size, QImage::Format_RGB32),
      background_(background),
      keyed_(keyed) {
    setObjectName(window_class);
    setAttribute(Qt::WA_TranslucentBackground);
    // Together with the focus policy below, this keeps keyboard focus where it was when a display
    // appears.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, Qt reports moves only while a button is down, and cursor_activity would
    // miss plain hovering.
    setMouseTracking(true);
    // Timers are delivered to this message window, not to the Qt widget. When the thread has no
    // current queue, own_window_ stays kNoWindow.
    if (msg::MessageQueue* queue = msg::MessageQueue::Current())
        own_window_ = queue->CreateWindow(window_class, "", [this](uint32_t m, msg::WParam w, msg::LParam) {
            // OnTimer is virtual, so the information display gets its own timer here as well as
            // the shared one.
            if (m == msg::WM_TIMER) OnTimer(w);
            return msg::LResult{0};
        });
}

COSDBaseWnd::~COSDBaseWnd() {
    // The window's handler captured this, so it must not outlive the object.
    if (own_window_) msg::DestroyWindow(own_window_);
}

int COSDBaseWnd::OnInitDialog() {
    // A new QImage has undefined pixels; the fill gives it known content.
    FillBackground();
    return 1;
}

void COSDBaseWnd::FillBackground() { buffer_.fill(ColorFromColorRef(background_)); }

bool COSDBaseWnd::PictureVisible() const { return setup_.video && setup_.video->isVisible(); }

void COSDBaseWnd::Store(int left, int top, int right, int bottom) {
    stored_ = {left, top, right, bottom};
    // A picture 1280 wide gives scale 2.0, one 320 wide gives 0.5. Only the width counts; the
    // height has no influence on the scale.
    scale_ = (right - left) * kOsdScalePerPixel;
}

// Uses the stored rectangle while it has an area, or whenever keep_stored_rect says so; otherwise
// it takes the picture area's place on the screen. PlaceWindow stores what it is given, so a
// rectangle found this way is used again until PlaceWindow receives another.
void COSDBaseWnd::UpdatePosition() {
    if (!setup_.video) return;
    FrameRect r = stored_;
    const bool keep = setup_.keep_stored_rect && setup_.keep_stored_rect();
    if (!keep && (r.width() <= 0 || r.height() <= 0))
        r = FrameRect::FromQRect(QRect(setup_.video->mapToGlobal(QPoint(0, 0)), setup_.video->size()));
    PlaceWindow(r.left, r.top, r.right, r.bottom);
}

void COSDBaseWnd::SetPlace(int x, int y, int width, int height) {
    setGeometry(x, y, std::max(width, 0), std::max(height, 0));
    // The mask is built from the image at the window's size, so it has to follow setGeometry.
    Shape();
    update();
}

// Crops the buffer to the drawn area before stretching it, so leftovers outside that area don't
// show. The result is a null image when nothing has been drawn or the window has no area; callers
// test for that.
QImage COSDBaseWnd::Rendered() const {
    if (drawn_w_ <= 0 || drawn_h_ <= 0 || width() <= 0 || height() <= 0) return {};
    QImage shown = buffer_.copy(0, 0, drawn_w_, drawn_h_)
                       .scaled(size(), Qt::IgnoreAspectRatio, smooth_ ? Qt::SmoothTransformation : Qt::FastTransformation)
                       .convertToFormat(QImage::Format_ARGB32);
    if (keyed_) {
        // The comparison ignores alpha, since converting from RGB32 makes each pixel opaque. It
        // relies on the fast stretch, which copies pixels unchanged; smooth stretching would mix
        // key and text into colours that no longer match the key.
        const QRgb key = ColorFromColorRef(background_).rgb() & 0xFFFFFF;
        for (int y = 0; y < shown.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(shown.scanLine(y));
            for (int x = 0; x < shown.width(); ++x)
                if ((row[x] & 0xFFFFFF) == key) row[x] = 0;
        }
    }
    return shown;
}

void COSDBaseWnd::Shape() {
    if (!keyed_) {
        clearMask();
        return;
    }
    const QImage shown = Rendered();
    // With nothing to show, the earlier mask is left in place.
    if (shown.isNull()) return;
    const QRegion drawn(QBitmap::fromImage(shown.createAlphaMask()));
    // A window shaped to nothing would lose its mask: one pixel stays.
    setMask(drawn.isEmpty() ? QRegion(0, 0, 1, 1) : drawn);
}

void COSDBaseWnd::Present() {
    show();
    raise();
    Shape();
    update();
}

void COSDBaseWnd::ShowFor(uint32_t retry_ms) {
    // The timer is armed first and stopped at once if the picture is already visible. Otherwise it
    // stays, and OnTimer tries again.
    msg::SetTimer(own_window_, kTimerOsdShow, retry_ms);
    if (PictureVisible()) {
        msg::KillTimer(own_window_, kTimerOsdShow);
        Present();
    }
}

// Makes a single attempt: with the picture hidden it does nothing and starts no retry.
void COSDBaseWnd::ShowNow() {
    if (!PictureVisible()) return;
    msg::KillTimer(own_window_, kTimerOsdShow);
    Present();
}

void COSDBaseWnd::Hide() {
    // A retry still pending would bring the display back after it was hidden.
    msg::KillTimer(own_window_, kTimerOsdShow);
    FillBackground();
    hide();
}

void COSDBaseWnd::OnTimer(uint64_t id) {
    if (id == kTimerOsdShow && PictureVisible()) {
        // Stopping the timer before presenting ends the retries; while the picture is hidden it is
        // left running.
        msg::KillTimer(own_window_, kTimerOsdShow);
        Present();
    }
}

void COSDBaseWnd::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Source mode replaces the pixels with their alpha. The default mode would leave old content
    // visible under the transparent parts.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    const QImage shown = Rendered();
    if (shown.isNull()) p.fillRect(rect(), Qt::transparent);
    else p.drawImage(0, 0, shown);
}

// Accepting the event keeps Qt from passing it on to the parent widget; keys are acted on at
// release.
void COSDBaseWnd::keyPressEvent(QKeyEvent* e) { e->accept(); }

void COSDBaseWnd::keyReleaseEvent(QKeyEvent* e) {
    PanelKeyRelease(setup_.keys, e);
    e->accept();
}

void COSDBaseWnd::mouseMoveEvent(QMouseEvent* e) {
    // Calling an empty std::function throws, hence the test.
    if (setup_.cursor_activity) setup_.cursor_activity();
    QWidget::mouseMoveEvent(e);
}

// ---- channel display ----

COSDChannelWnd::COSDChannelWnd(OsdSetup setup, QWidget* parent)
    : COSDBaseWnd(kOSDChannelClass, {200, 48}, CSettingsStore::GetColorKey(), true, std::move(setup), parent),
      number_font_(OsdFont(kChannelNumberFont, true)),
      input_font_(OsdFont(kChannelInputFont, true)) {}

// An unknown kind returns before any member changes, so the current display stays. Otherwise the
// text is measured, drawn and placed, and showing is retried each second until the picture is
// visible.
int COSDChannelWnd::ShowChannel(int, int kind, int channel) {
    const QFont* font = &number_font_;
    QString text;
    switch (kind) {
        case 1:
            // Cable channels are numbered from 101 on and shown as C1 ... C99.
            text = channel < 101 ? QString::number(channel) : QStringLiteral("C%1").arg(channel % 100);
            break;
        case 2:
            text = QStringLiteral("ビデオ");
            font = &input_font_;
            break;
        case 3:
            text = QStringLiteral("Sビデオ");
            font = &input_font_;
            break;
        default:
            return 0;
    }
    text_ = text;
    const QSize size = OsdTextSize(*font, text, buffer_.size());
    drawn_w_ = size.width();
    drawn_h_ = size.height();
    FillBackground();
    DrawOsdText(buffer_, *font, kOsdTextColour, text, size);
    UpdatePosition();
    ShowFor(1000);
    return 1;
}

// Anchors the right edge, so a wider text grows to the left. For a picture from 0 to 1280 and a
// text 50 wide, the scale is 2, d is 100 and x is 1280 - 100 - 40 = 1140.
void COSDChannelWnd::PlaceWindow(int left, int top, int right, int bottom) {
    Store(left, top, right, bottom);
    const int d = OsdTruncated(scale_ * drawn_w_);
    SetPlace(OsdTruncated(right - d - scale_ * 20), OsdTruncated(scale_ * 20 + top), d, OsdTruncated(scale_ * drawn_h_));
}

// ---- information display ----

COSDInfoWnd::COSDInfoWnd(OsdSetup setup, QWidget* parent)
    : COSDBaseWnd(kOSDInfoClass, {300, 108}, CSettingsStore::GetColorKey(), true, std::move(setup), parent),
      font_(OsdFont(kInfoFont, true)) {}

// The code is the index into the table. Codes 0 and 15 to 17 have no text; 18 to 21 share one text
// and 22 to 25 another.
const char* COSDInfoWnd::StateText(int code) {
    static constexpr const char* kTexts[] = {
        nullptr,       "再生",         "停止",         "一時停止",     "録画",     "倍速再生",
        "スロー",      "視聴予約",     "録画予約",     "ロック",       "順スキップ", "逆スキップ",
        "同期",        "切換中...",    "録画完了",     nullptr,        nullptr,    nullptr,
        "早送り",      "早送り",       "早送り",       "早送り",       "巻戻し",   "巻戻し",
        "巻戻し",      "巻戻し",       "録画 高画質",  "録画 標準",    "録画 節約", "録画 XP",
        "録画 SP",     "録画 LP",
    };
    if (code < 0 || code >= static_cast<int>(std::size(kTexts))) return nullptr;
    return kTexts[code];
}

int COSDInfoWnd::ShowState(int code, int hide_later, uint32_t ms) {
    const char* text = StateText(code);
    if (!text) return 0;
    // A hide timer left from an earlier call would cut the new text short. Without hide_later, no
    // timer replaces it and the text stays.
    msg::KillTimer(own_window(), kTimerOsdInfoHide);
    if (hide_later) msg::SetTimer(own_window(), kTimerOsdInfoHide, ms ? ms : kInfoHideMs);
    text_ = text;
    const QString shown = QString::fromUtf8(text);
    const QSize size = OsdTextSize(font_, shown, buffer_.size());
    drawn_w_ = size.width();
    drawn_h_ = size.height();
    FillBackground();
    DrawOsdText(buffer_, font_, kOsdTextColour, shown, size);
    UpdatePosition();
    ShowNow();
    return 1;
}

int COSDInfoWnd::ShowPicture(const std::string& path) {
    CDibFile picture;
    if (!picture.Load(path)) return 0;  // the display stays as it was
    drawn_w_ = kPictureWidth;
    drawn_h_ = kPictureHeight;
    {
        // The inner block ends the painter before UpdatePosition reads the buffer for the mask. No
        // background fill is needed, since only the 144 x 108 area is rendered.
        QPainter p(&buffer_);
        picture.Draw(p, std::nullopt, std::nullopt, QPoint(0, 0), QSize(kPictureWidth, kPictureHeight));
    }
    UpdatePosition();
    ShowNow();
    msg::SetTimer(own_window(), kTimerOsdInfoHide, kInfoHideMs);
    // An empty text marks that a picture, not a state, is on display.
    text_.clear();
    return 1;
}

void COSDInfoWnd::OnTimer(uint64_t id) {
    // The base class handles the retry timer; the hide timer is handled below.
    COSDBaseWnd::OnTimer(id);
    if (id != kTimerOsdInfoHide) return;
    Hide();
    // Hide stops only the retry timer, so this one is stopped here and fires once.
    msg::KillTimer(own_window(), kTimerOsdInfoHide);
}

// Anchors the top left corner. A picture 960 wide gives scale 1.5: margins of 30, and a still
// picture of 216 x 162.
void COSDInfoWnd::PlaceWindow(int left, int top, int right, int bottom) {
    Store(left, top, right, bottom);
    SetPlace(OsdTruncated(scale_ * 20 + left), OsdTruncated(scale_ * 20 + top), OsdTruncated(scale_ * drawn_w_),
             OsdTruncated(scale_ * drawn_h_));
}

// ---- telop ----

COSDTelopWnd::COSDTelopWnd(OsdSetup setup, QWidget* parent)
    : COSDBaseWnd(kOSDTelopClass, {620, 100}, kTelopBoxColour, false, std::move(setup), parent),
      font_(OsdFont(kTelopFont, false)) {
    // Smooth stretching is possible here because the box is opaque and no colour key has to
    // survive it.
    smooth_ = true;
}

int COSDTelopWnd::ShowTelop(const std::string& text, int show, int with_logo, int lines) {
    text_ = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (text_.isEmpty()) {
        Hide();
        return 0;
    }
    CDibFile logo;
    logo_drawn_ = false;
    if (with_logo) {
        std::string folder = CSettingsStore::GetAppPath();
        if (!folder.empty() && folder.back() != '/') folder += '/';
        logo_drawn_ = logo.Load(folder + kTelopLogoFile) != 0;
    }
    // The logo takes its space only if it loaded: the text then starts at 60 with 560 left for a
    // line, otherwise at 0 with the full 620.
    const int start = logo_drawn_ ? kTelopLogoWidth : 0;
    const int line_width = buffer_.width() - start;

    // Word breaks within the box; each line is as high as the font's size.
    QTextLayout layout(text_, font_);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    std::vector<QString> all;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width must be set before the next createLine, because it decides where this line
        // ends and the next begins.
        line.setLineWidth(line_width);
        all.push_back(text_.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    // The buffer has room for 100 / 25 = 4 lines, whatever the caller asks for. The lower bound of
    // 0 keeps a negative count from giving an invalid range below.
    const int fit = std::min<int>(static_cast<int>(all.size()), buffer_.height() / kTelopFont);
    const int shown_lines = std::max(0, std::min(fit, lines));
    std::vector<QString> visible(all.begin(), all.begin() + shown_lines);
    const QFontMetrics fm(font_);
    if (shown_lines > 0 && static_cast<int>(all.size()) > shown_lines) {
        // What does not fit ends the last line with an ellipsis.
        QString rest;
        // Joins the last visible line with all that follow, because elidedText shortens only what
        // is too wide. With five lines and three allowed, lines three to five are joined and cut
        // to one.
        for (size_t i = static_cast<size_t>(shown_lines) - 1; i < all.size(); ++i) rest += all[i];
        visible.back() = fm.elidedText(rest, Qt::ElideRight, line_width);
    }
    int text_width = 0;
    for (const QString& l : visible) text_width = std::max(text_width, std::min(fm.horizontalAdvance(l), line_width));
    // The box shrinks to its content: a widest line of 300 beside the logo gives 360, and two
    // lines give a height of 50.
    drawn_w_ = text_width + start;
    drawn_h_ = std::min(static_cast<int>(visible.size()) * kTelopFont, buffer_.height());

    FillBackground();
    {
        QPainter p(&buffer_);
        p.setFont(font_);
        p.setPen(ColorFromColorRef(kTelopTextColour));
        for (size_t i = 0; i < visible.size(); ++i)
            p.drawText(QRect(start, static_cast<int>(i) * kTelopFont, line_width, kTelopFont),
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, visible[i]);
        // Only one painter may be active on an image, so this one ends before the logo's begins.
        p.end();
        if (logo_drawn_) {
            QPainter q(&buffer_);
            q.setRenderHint(QPainter::SmoothPixmapTransform);
            logo.Draw(q, std::nullopt, std::nullopt, QPoint(0, 0), QSize(kTelopLogoWidth, kTelopLogoHeight));
        }
    }
    UpdatePosition();
    // Without show, the caption is still drawn and placed, so a telop already on screen changes
    // while a hidden one stays hidden.
    if (show) ShowFor(1000);
    return 1;
}

// Anchors the bottom edge, so more lines grow upward. With scale 2, a bottom of 720 and two lines,
// d is 100 and y is 720 - 100 - 30 = 590.
void COSDTelopWnd::PlaceWindow(int left, int top, int right, int bottom) {
    Store(left, top, right, bottom);
    const int d = OsdTruncated(scale_ * drawn_h_);
    SetPlace(OsdTruncated(scale_ * 15 + left), OsdTruncated(bottom - d - scale_ * 15), OsdTruncated(scale_ * drawn_w_), d);
}

}  // namespace kiso::tvapp
