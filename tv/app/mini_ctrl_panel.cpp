/*
 * Builds the small skinned panel from a button table and passes its button commands to the main
 * window. OnInitDialog loads the skin, creates the buttons with the panel's own message window as
 * their report target, then takes size and text layout from the skin. That message window posts
 * commands in one id range on to main_. Status flows the other way: enable bits, mute state and
 * channel text come in through setters and are shown by the buttons or by paintEvent. Position
 * handling keeps the last position for saving and a separate one to go back to after a requested
 * move.
 */
#include "tv/app/mini_ctrl_panel.h"

#include "platform/msg/message_queue.h"
#include "tv/app/settings_store.h"
#include "tv/app/skin_file.h"
#include "tv/app/status_info_wnd.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace kiso::tvapp {

namespace {

// skin_index names a skin value whose low and high parts give x and y. first_image starts a run of
// four picture numbers, or eight for the mute kind. For command 4020 the run is 12001 to 12004,
// for mute 13001 to 13008.
struct MiniPanelRow {
    uint32_t command;
    int kind;  // 0 bitmap, 1 repeat, 2 stop, 3 mute
    int skin_index;
    int first_image;
    uint32_t bit;
    const char* tip;
};

const MiniPanelRow kMiniPanelRows[] = {
    {4020, 0, 128, 12001, 0x1, "前のチャンネル"},
    {4021, 0, 129, 12011, 0x2, "次のチャンネル"},
    {4022, 1, 130, 12021, 0x4, "音量を下げる"},
    {4023, 1, 131, 12031, 0x8, "音量を上げる"},
    {3841, 3, 132, 13001, 0x10, "ミュート"},
    {4028, 2, 133, 12071, 0x100, "停止"},
    {4033, 0, 134, 12111, 0x1000, "録画"},
    {4081, 0, 138, 12261, 0, "操作パネル拡大"},  // no bit: only EnableAll
};

inline constexpr int kSkinMiniSize = 121;
inline constexpr int kSkinMiniTextPos = 122;
inline constexpr int kSkinMiniTextSize = 123;
inline constexpr int kSkinMiniTextColour = 124;

// Full-width digit (U+FF10 + d) and the full-width space.
std::string FullWidthDigit(int d) {
    // d has to be 0 to 9. For d = 3 the code point is U+FF13, which the shifts turn into the UTF-8
    // bytes EF BC 93.
    const char32_t c = U'\uFF10' + static_cast<char32_t>(d);
    return {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))};
}
inline constexpr char kFullWidthSpace[] = "　";

}  // namespace

int CMinqPaneButtons::CreateButtons(QWidget* parent) {
    // The entries in buttons_ point at widgets held by owned_, so both lists are emptied together
    // before the table is walked again.
    buttons_.clear();
    owned_.clear();
    for (const MiniPanelRow& row : kMiniPanelRows) {
        const QPoint at(CSkinFile::QueryValueLow(row.skin_index), CSkinFile::QueryValueHigh(row.skin_index));
        const int i = row.first_image;
        CSkinButtonBase* w = nullptr;
        if (row.kind == 3) {
            auto s = std::make_unique<CSkinStateButton>(parent);
            s->SetOwner(s.get());
            s->CreateButton(parent, report_to_, at.x(), at.y(), row.command);
            // The two middle pictures of each state are swapped against the plain LoadBitmaps
            // order below. The last number is the key SetMuteButton selects by: 3841 shows 13001
            // to 13004, 3840 shows 13005 to 13008.
            const SkinStateRow states[] = {{i, i + 2, i + 1, i + 3, 3841}, {i + 4, i + 6, i + 5, i + 7, 3840}};
            s->LoadStates(states, 2);
            s->SetAutoStep(false);
            s->SizeToImage();
            w = s.get();
            owned_.push_back(std::move(s));
        } else {
            std::unique_ptr<CSkinBitmapButton> b;
            if (row.kind == 0) {
                b = std::make_unique<CSkinBitmapButton>(parent);
            } else {
                auto r = std::make_unique<CAutoRepeatButton>(parent);
                // Only the volume buttons get an interval. The stop button shares their class
                // without one, because HoldStopButton needs its DisableFor.
                if (row.kind == 1) r->SetRepeatInterval(500);
                b = std::move(r);
            }
            b->SetOwner(b.get());
            b->CreateButton(parent, report_to_, at.x(), at.y(), row.command);
            b->LoadBitmaps(i, i + 1, i + 2, i + 3);
            b->SizeToContent();
            w = b.get();
            owned_.push_back(std::move(b));
        }
        w->setToolTip(QString::fromUtf8(row.tip));
        w->show();
        buttons_.push_back({row.command, 0, row.bit, w});
    }
    return 1;
}

// Reaches the button without a bit too, which ApplyMask skips.
void CMinqPaneButtons::EnableAll(bool enable) {
    for (const PanelButton& b : buttons_) b.Enable(enable);
}

// With first = 0x11, commands 4020 and 3841 are enabled, the other buttons that have a bit are
// disabled, and 4081 keeps its state.
void CMinqPaneButtons::ApplyMask(uint32_t first) {
    for (const PanelButton& b : buttons_)
        if (b.bit) b.Enable((first & b.bit) != 0);
}

PanelButton* CMinqPaneButtons::Find(uint32_t command) {
    for (PanelButton& b : buttons_)
        if (b.command == command) return &b;
    return nullptr;
}

CMiniCtrlPanel::CMiniCtrlPanel(const ScreenSource* screen, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), screen_(screen) {
    setObjectName(kMiniCtrlPanelClass);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // On a thread without a message queue own_window_ stays kNoWindow. The handler captures this,
    // so the destructor has to destroy the window. It reads main_ for each message, so SetMainWnd
    // may come after construction.
    if (msg::MessageQueue* queue = msg::MessageQueue::Current())
        own_window_ = queue->CreateWindow(kMiniCtrlPanelClass, "", [this](uint32_t m, msg::WParam w, msg::LParam) {
            // The buttons' commands are posted on to the main window.
            if (m == msg::WM_COMMAND && w >= 3821 && w <= 4119 && main_) msg::PostMessage(main_, msg::WM_COMMAND, w, 0);
            return msg::LResult{0};
        });
}

CMiniCtrlPanel::~CMiniCtrlPanel() {
    if (own_window_) msg::DestroyWindow(own_window_);
}

int CMiniCtrlPanel::OnInitDialog() {
    CSkinFile* skin = CSkinFile::Acquire();
    if (!skin) return 0;
    if (!skin->LoadResourceDll(0)) {
        CSkinFile::Release();
        return 0;
    }
    picture_.LoadBitmapForWindow(CurrentBitmapResources(), *this, 10100);
    // Has to precede CreateButtons, which copies this id into each button as it is made.
    buttons_.SetReportWindow(own_window_);
    buttons_.SetOwner(this);
    buttons_.CreateButtons(this);
    buttons_.EnableAll(true);
    // The pictures are loaded by now. The values below still come from the skin, so Release waits
    // until they have been read.
    skin->FreeResourceDll();
    resize(skin->ReadValueLow(kSkinMiniSize), skin->ReadValueHigh(kSkinMiniSize));
    SetTextArea(0, skin->ReadValueLow(kSkinMiniTextPos), skin->ReadValueHigh(kSkinMiniTextPos),
                skin->ReadValue(kSkinMiniTextSize), static_cast<uint32_t>(skin->ReadValue(kSkinMiniTextColour)));
    CSkinFile::Release();
    return 1;
}

void CMiniCtrlPanel::SetText(int slot, const std::string& text) {
    if (slot != 0) return;
    text_ = text;
    update();
}

void CMiniCtrlPanel::SetTextArea(int slot, int x, int y, int font_size, uint32_t colour) {
    if (slot != 0) return;
    text_at_ = {x, y};
    CreateUIFont(&font_, 0xF01, font_size);
    colour_ = ColorFromColorRef(colour);
    update();
}

// Zero leaves the old text, and a negative number is shown by its magnitude. Leading places become
// full-width spaces: 7 gives two spaces and 7, 105 gives 1, 0, 5. Above 999 only the last three
// digits remain, so 1234 shows 234.
void CMiniCtrlPanel::ShowChannel(int channel) {
    if (channel == 0) return;
    const int n = channel < 0 ? -channel : channel;
    std::string t = "ＣＨ－";
    t += n < 100 ? std::string(kFullWidthSpace) : FullWidthDigit(n / 100 % 10);
    t += n < 10 ? std::string(kFullWidthSpace) : FullWidthDigit(n / 10 % 10);
    t += FullWidthDigit(n % 10);
    SetText(0, t);
}

void CMiniCtrlPanel::SetMuteButton(bool muted) {
    if (PanelButton* b = buttons_.Find(3841))
        if (auto* s = dynamic_cast<CSkinStateButton*>(b->widget)) {
            s->SelectState(muted ? 3841 : 3840);
            s->update();
        }
}

void CMiniCtrlPanel::SetButtonEnables(uint32_t first, uint32_t) { buttons_.ApplyMask(first); }

void CMiniCtrlPanel::HoldStopButton() {
    if (PanelButton* b = buttons_.Find(4028))
        if (auto* r = dynamic_cast<CAutoRepeatButton*>(b->widget)) r->DisableFor(10000);
}

void CMiniCtrlPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    picture_.Draw(p, 0, 0);
    if (text_.empty()) return;
    p.setFont(font_);
    p.setPen(colour_);
    p.drawText(QRect(text_at_, size()), Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(text_));
}

void CMiniCtrlPanel::mousePressEvent(QMouseEvent* e) { PanelMousePress(this, main_, requested_, e); }

// The empty body leaves the event accepted, whereas QWidget's own handler would ignore it and let
// it travel to the parent.
void CMiniCtrlPanel::keyPressEvent(QKeyEvent*) {}

void CMiniCtrlPanel::keyReleaseEvent(QKeyEvent* e) { PanelKeyRelease(keys_, e); }

void CMiniCtrlPanel::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    last_pos_ = pos();
    has_pos_ = true;
}

int CMiniCtrlPanel::MoveTo(int x, int y) {
    // Tests the size given by the skin, not the widget's current one. A position that does not fit
    // returns 0 and moves nothing.
    if (!PanelFitsScreen(screen_, x, y, {CSkinFile::QueryValueLow(kSkinMiniSize), CSkinFile::QueryValueHigh(kSkinMiniSize)}))
        return 0;
    move(x, y);
    return 1;
}

void CMiniCtrlPanel::RestorePosition() {
    SettingsPoint p;
    if (CSettingsStore::LoadMinqPanePos(p)) MoveTo(p.x, p.y);
}

void CMiniCtrlPanel::EnterRequestedPos(std::optional<QPoint> at) {
    // A second request must not overwrite requested_from_, or the way back to the first position
    // would be lost.
    if (requested_) return;
    requested_ = true;
    requested_from_ = pos();
    if (at) move(*at);
}

void CMiniCtrlPanel::LeaveRequestedPos(bool restore) {
    if (!requested_) return;
    requested_ = false;
    if (restore) move(requested_from_);
}

void CMiniCtrlPanel::SavePlacement() {
    if (has_pos_) CSettingsStore::SaveMinqPanePos({last_pos_.x(), last_pos_.y()});
}

}  // namespace kiso::tvapp
