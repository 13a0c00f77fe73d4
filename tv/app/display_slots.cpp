#include "tv/app/display_slots.h"

#include "tv/app/skin_file.h"

#include <QWindow>

namespace kiso::tvapp {

namespace {
inline constexpr int kSkinFrameDesignSize = 54;
inline constexpr int kSkinFramePos = 57;
}

// ---- the frame ----

CTVFrameSlot::CTVFrameSlot(Journal* j) : CChildWnd(j, "CTVFrameWnd") {}
CTVFrameSlot::~CTVFrameSlot() = default;

int CTVFrameSlot::Create() {
    if (!CChildWnd::Create()) return 0;
    auto frame = std::make_unique<CTVFrameWnd>(setup_);
    if (!frame->OnInitDialog()) {
        exists = false;
        return 0;
    }
    // At the skin's place with the size the frame makes of the skin's size
    // (its minimum without one); a stored place replaces it.
    QSize design(CSkinFile::QueryValueLow(kSkinFrameDesignSize), CSkinFile::QueryValueHigh(kSkinFrameDesignSize));
    if (design.width() <= 0 || design.height() <= 0) design = frame->minimumSize();
    const QSize size = frame->CalcFrameSize(design);
    const QPoint at(CSkinFile::QueryValueLow(kSkinFramePos), CSkinFile::QueryValueHigh(kSkinFramePos));
    frame->MoveResize(at.x(), at.y(), at.x() + size.width(), at.y() + size.height());
    frame->RestoreStoredRect();
    frame->EnableTips(false);
    frame_ = std::move(frame);
    return 1;
}

void CTVFrameSlot::Destroy() {
    CChildWnd::Destroy();
    frame_.reset();
}

void CTVFrameSlot::Enable(bool on) {
    CChildWnd::Enable(on);
    if (frame_) frame_->setEnabled(on);
}

void CTVFrameSlot::Show(bool on) {
    CChildWnd::Show(on);
    if (frame_) frame_->setVisible(on);
}

PictureRect CTVFrameSlot::PictureArea() const {
    if (!frame_ || !frame_->VideoArea()) return {0, 0, 640, 480};
    const QWidget* area = frame_->VideoArea();
    const QPoint at = area->mapToGlobal(QPoint(0, 0));
    return {at.x(), at.y(), at.x() + area->width(), at.y() + area->height()};
}

void CTVFrameSlot::EnableClose(bool on) {
    Call(std::string("EnableClose(") + (on ? "1" : "0") + ")");
    if (frame_) frame_->EnableCloseButton(on);
}

// ---- the displays ----

template <typename Display>
COsdSlot<Display>::~COsdSlot() = default;

template <typename Display>
int COsdSlot<Display>::Create() {
    if (!CChildWnd::Create()) return 0;
    // A window of its own that stays above the frame (not owned by it).
    display_ = std::make_unique<Display>(setup_, nullptr);
    display_->OnInitDialog();
    if (above_) {
        display_->winId();
        above_->winId();
        if (display_->windowHandle() && above_->windowHandle())
            display_->windowHandle()->setTransientParent(above_->windowHandle());
    }
    return 1;
}

template <typename Display>
void COsdSlot<Display>::Destroy() {
    CChildWnd::Destroy();
    display_.reset();
}

template <typename Display>
void COsdSlot<Display>::Show(bool on) {
    CChildWnd::Show(on);
    if (!display_) return;
    if (on) display_->ShowFor(1000);
    else display_->Hide();
}

template class COsdSlot<COSDTelopWnd>;
template class COsdSlot<COSDChannelWnd>;
template class COsdSlot<COSDInfoWnd>;

void COSDTelopSlot::ShowText(const std::string& text) {
    Call("ShowText:" + text);
    if (display_) display_->ShowTelop(text, 1, 1, 2);
}

// The caption over the whole screen belongs to the tiled preview's full
// layout, which is not built yet.
void COSDTelopSlot::SizeToScreen() { Call("SizeToScreen"); }

}  // namespace kiso::tvapp
