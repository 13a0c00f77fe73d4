/*
 * Builds and paints a small child window whose layout comes from numbered skin values. Create
 * makes the view widget and reads the picture, level bar and slot layout; the setters then change
 * the stored texts, colours and level. What is shown is kept in CStatusInfoWnd, not in the widget:
 * Repaint makes the view's paintEvent call back into Paint, which draws picture, bar and texts in
 * that order. The setters therefore also work while no view exists, and what they stored appears
 * once Create has made one.
 */
#include "tv/app/status_info_wnd.h"

#include "platform/text/cp932.h"
#include "tv/app/skin_file.h"
#include "tv/app/text_and_layout.h"

#include <QPainter>
#include <QWidget>

namespace kiso::tvapp {

namespace {

// Skin values of the window.
inline constexpr int kSkinBottomRight = 2;
inline constexpr int kSkinTopLeft = 31;
inline constexpr int kSkinLevelLit = 70;
inline constexpr int kSkinLevelUnlit = 71;
inline constexpr int kSkinLevelOrigin = 72;
inline constexpr int kSkinLevelSegment = 73;
inline constexpr int kSkinLevelGap = 74;
inline constexpr int kSkinLevelCount = 75;
// First of three runs of seven values, one per slot: positions 76 to 82, font sizes 83 to 89,
// colours 90 to 96. A larger kStatusSlotCount would make one run read into the next.
inline constexpr int kSkinSlotPosition = 76;
inline constexpr int kSkinSlotFontSize = 83;
inline constexpr int kSkinSlotColour = 90;
inline constexpr int kSkinTitleSlot = 110;

inline constexpr uint32_t kSlotFontFlags = 0xF01;
// A title longer than this many bytes (CP932) is cut and marked.
inline constexpr size_t kTitleLimit = 18;
// A title of 18 bytes stays whole; from 19 on it is cut at 17 and gets the mark.
inline constexpr size_t kTitleCut = 17;
inline constexpr char kTitleMark[] = "･･･";

bool ValidSlot(int slot) { return slot >= 0 && slot < kStatusSlotCount; }

}  // namespace

// Red sits in the lowest byte: 0x00112233 gives red 0x33, green 0x22, blue 0x11. The top byte is
// ignored.
QColor ColorFromColorRef(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// Leaves level_ alone, so a level set before Create is still shown afterwards.
int CLevelBar::Setup(int x, int y, uint32_t lit, uint32_t unlit, int gap, int count, int segment_width,
                     int segment_height) {
    x_ = x;
    y_ = y;
    lit_ = lit;
    unlit_ = unlit;
    gap_ = gap;
    count_ = count;
    segment_width_ = segment_width;
    segment_height_ = segment_height;
    return 1;
}

// Segments run from left to right, each segment_width_ + gap_ after the last. With count 5, width
// 2, gap 2 and level 3 they start at x_ + 0, 4, 8, 12 and 16, and the first three are lit.
void CLevelBar::Draw(QPainter& painter) const {
    if (count_ <= 0) return;
    // Clamped only for drawing; level() still returns the number that was set. The return above
    // also guarantees that the upper bound is not below 0, which std::clamp requires.
    const int lit = std::clamp(level_, 0, count_);
    const QColor on = ColorFromColorRef(lit_);
    const QColor off = ColorFromColorRef(unlit_);
    int x = x_;
    for (int i = 0; i < count_; ++i) {
        painter.fillRect(x, y_, segment_width_, segment_height_, i < lit ? on : off);
        x += segment_width_ + gap_;
    }
}

// The window itself: paints what its owner holds and takes no input.
class CStatusInfoWnd::View final : public QWidget {
public:
    View(CStatusInfoWnd& owner, QWidget* parent) : QWidget(parent), owner_(owner) {
        setAttribute(Qt::WA_OpaquePaintEvent);  // no background erase
        setObjectName(QString::fromUtf8(kStatusInfoWndClass));
        setWindowTitle(QString::fromUtf8(kStatusInfoWndTitle));
        setProperty("controlId", kStatusInfoWndId);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        owner_.Paint(painter);
    }

private:
    CStatusInfoWnd& owner_;
};

CStatusInfoWnd::CStatusInfoWnd(Journal* j) : CChildWnd(j, "CStatusInfoWnd") {}
// The view refers back to this object and must not outlive it. If the Qt parent has already
// deleted it, the pointer is null and the delete does nothing.
CStatusInfoWnd::~CStatusInfoWnd() { delete view_.data(); }

int CStatusInfoWnd::Create() {
    if (!CChildWnd::Create()) return 0;
    // A second Create replaces the earlier view instead of leaving it under the parent.
    delete view_.data();
    view_ = new View(*this, parent_);
    const int left = CSkinFile::QueryValueLow(kSkinTopLeft);
    const int right = CSkinFile::QueryValueLow(kSkinBottomRight);
    const int bottom = CSkinFile::QueryValueHigh(kSkinBottomRight);
    // One skin number serves as both left and top. With 10 there and a bottom right of (110, 60)
    // the view is 100 x 50 at (10, 10); a corner that lies before it gives size 0, not a negative
    // one.
    view_->setGeometry(left, left, std::max(right - left, 0), std::max(bottom - left, 0));
    view_->setEnabled(false);  // it takes no input

    // Without a skin the window is still created and 1 returned; bar and slots keep the values
    // they had.
    if (CSkinFile* skin = CSkinFile::Acquire()) {
        if (skin->LoadResourceDll(0)) {
            // Loaded between LoadResourceDll and FreeResourceDll. The values below are read
            // whether or not that DLL loaded.
            picture_.LoadBitmapForWindow(CurrentBitmapResources(), *view_, kStatusInfoPicture);
            skin->FreeResourceDll();
        }
        level_bar_.Setup(skin->ReadValueLow(kSkinLevelOrigin), skin->ReadValueHigh(kSkinLevelOrigin),
                         static_cast<uint32_t>(skin->ReadValue(kSkinLevelLit)),
                         static_cast<uint32_t>(skin->ReadValue(kSkinLevelUnlit)), skin->ReadValue(kSkinLevelGap),
                         skin->ReadValue(kSkinLevelCount), skin->ReadValueLow(kSkinLevelSegment),
                         skin->ReadValueHigh(kSkinLevelSegment));
        for (int slot = 0; slot < kStatusSlotCount; ++slot)
            SetTextArea(slot, skin->ReadValueLow(kSkinSlotPosition + slot), skin->ReadValueHigh(kSkinSlotPosition + slot),
                        skin->ReadValue(kSkinSlotFontSize + slot),
                        static_cast<uint32_t>(skin->ReadValue(kSkinSlotColour + slot)));
        CSkinFile::Release();
    }
    // A widget without a parent would appear as a window of its own, so it is not shown.
    if (parent_) view_->show();
    return 1;
}

void CStatusInfoWnd::Destroy() {
    CChildWnd::Destroy();
    delete view_.data();
}

void CStatusInfoWnd::Show(bool on) {
    CChildWnd::Show(on);
    if (view_) view_->setVisible(on);
}

QWidget* CStatusInfoWnd::widget() const { return view_.data(); }

void CStatusInfoWnd::SetTextArea(int slot, int x, int y, int font_size, uint32_t colour) {
    if (!ValidSlot(slot)) return;
    Slot& s = slots_[static_cast<size_t>(slot)];
    s.x = x;
    s.y = y;
    CreateUIFont(&s.font, kSlotFontFlags, font_size);
    s.colour = ColorFromColorRef(colour);
}

// Read from the skin at the first text set and kept for the life of the object, also across
// another Create.
int CStatusInfoWnd::TitleSlot() {
    if (!title_slot_) title_slot_ = CSkinFile::QueryValue(kSkinTitleSlot);
    return *title_slot_;
}

// The shortened title is what is stored, so text() returns it with the mark, not the full one.
void CStatusInfoWnd::SetTextString(int slot, const std::string& text, bool redraw) {
    if (!ValidSlot(slot)) return;
    std::string shown = text;
    if (slot == TitleSlot() && text::Cp932Length(text) > kTitleLimit)
        shown = TruncateMbcs(text, kTitleCut) + kTitleMark;
    slots_[static_cast<size_t>(slot)].text = std::move(shown);
    if (redraw) Repaint();
}

int CStatusInfoWnd::SetText(int slot, const std::string& text, bool redraw) {
    // Passes false so that the repaint happens once, below, where its result can be returned.
    SetTextString(slot, text, false);
    return redraw ? Repaint() : 0;
}

void CStatusInfoWnd::SetSlot(int slot, const std::string& text) {
    Call("SetSlot(" + std::to_string(slot) + ")" + text);
    SetText(slot, text, true);
}

void CStatusInfoWnd::ClearTexts() {
    // Relies on the volume label being the last slot.
    for (int slot = 0; slot < kStatusVolumeSlot; ++slot) slots_[static_cast<size_t>(slot)].text.clear();
    Repaint();
}

// Does not repaint; the colour shows with the next paint.
void CStatusInfoWnd::SetTextColour(int slot, uint32_t colour) {
    if (ValidSlot(slot)) slots_[static_cast<size_t>(slot)].colour = ColorFromColorRef(colour);
}

void CStatusInfoWnd::ShowVolumeLevel(int level) {
    level_bar_.SetLevel(level);
    Repaint();
}

const std::string& CStatusInfoWnd::text(int slot) const {
    // Gives an invalid slot a string that outlives the call, since a reference is returned.
    static const std::string none;
    return ValidSlot(slot) ? slots_[static_cast<size_t>(slot)].text : none;
}

// A visible view is painted before this returns, a hidden one only gets an update request. The
// result is 0 only when there is no view.
int CStatusInfoWnd::Repaint() {
    if (!view_) return 0;
    if (view_->isVisible()) {
        view_->repaint();
    } else {
        view_->update();
    }
    return 1;
}

void CStatusInfoWnd::Paint(QPainter& painter) const {
    picture_.Draw(painter, 0, 0);
    level_bar_.Draw(painter);
    for (const Slot& s : slots_) {
        if (s.text.empty()) continue;
        painter.setFont(s.font);
        painter.setPen(s.colour);
        // Only the corner of the box matters: it is large enough that the text is not clipped at
        // its edge.
        painter.drawText(QRect(s.x, s.y, 4096, 4096), Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(s.text));
    }
}

}  // namespace kiso::tvapp
