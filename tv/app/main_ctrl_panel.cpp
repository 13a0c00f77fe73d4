/*
 * Builds the main control panel from the skin and passes its use on to the main window.
 * OnInitDialog creates three button groups and a seek bar; the buttons report to the panel's own
 * message window, where OnMessage and OnCommand translate or forward their ids and run the timers.
 * In the other direction, SetButtonEnables spreads two mask words over the groups, and the Set
 * methods choose the lit states. The seek bar counts in seconds, while seek messages carry
 * milliseconds. A placement asked for from outside is kept apart from the user's own, so that
 * SavePlacement stores just the latter.
 */
#include "tv/app/main_ctrl_panel.h"

#include "platform/msg/message_queue.h"
#include "tv/app/key_map.h"
#include "tv/app/settings_store.h"
#include "tv/app/skin_file.h"
#include "tv/app/string_table.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <filesystem>

namespace kiso::tvapp {

namespace {

// The kind picks the control class in CreateButtons: kState gives a two-state button, kRepeat,
// kStop and kSkip give an auto-repeat button with different settings, and kBitmap gives a plain
// one.
enum class MainPanelKind { kBitmap, kRepeat, kStop, kSkip, kState, kTool };

// The word and bit together name the button's place in the enable masks. Bits repeat between the
// words: 0x1 is command 4020 in word 0 and 4046 in word 1.
struct MainPanelRow {
    uint32_t command;
    MainPanelKind kind;
    int skin_index;
    std::array<int, 4> images;  // normal, pressed, hover, disabled
    int word;
    uint32_t bit;
    const char* tip;
    uint32_t second_command = 0;  // a state button's second state
    std::array<int, 4> second_images{};
};

// The operation buttons (the channel and tool buttons are added in a loop).
const MainPanelRow kMainPanelRows[] = {
    {4020, MainPanelKind::kBitmap, 6, {12001, 12002, 12003, 12004}, 0, 0x1, "前のチャンネル"},
    {4021, MainPanelKind::kBitmap, 7, {12011, 12012, 12013, 12014}, 0, 0x2, "次のチャンネル"},
    {4022, MainPanelKind::kRepeat, 8, {12021, 12022, 12023, 12024}, 0, 0x4, "音量を下げる"},
    {4023, MainPanelKind::kRepeat, 9, {12031, 12032, 12033, 12034}, 0, 0x8, "音量を上げる"},
    {3841, MainPanelKind::kState, 10, {13001, 13002, 13003, 13004}, 0, 0x10, "ミュート", 3840,
     {13005, 13006, 13007, 13008}},
    {4025, MainPanelKind::kBitmap, 11, {12041, 12042, 12043, 12044}, 0, 0x20, nullptr},
    {4027, MainPanelKind::kBitmap, 13, {12061, 12062, 12063, 12064}, 0, 0x80, nullptr},
    {4028, MainPanelKind::kStop, 14, {12071, 12072, 12073, 12074}, 0, 0x100, "停止"},
    {4029, MainPanelKind::kBitmap, 15, {12081, 12082, 12083, 12084}, 0, 0x200, "一時停止"},
    {4030, MainPanelKind::kBitmap, 16, {12191, 12192, 12193, 12194}, 0, 0x100000, "再生"},
    {4031, MainPanelKind::kSkip, 17, {12091, 12092, 12093, 12094}, 0, 0x400, "逆方向スキップ"},
    {4032, MainPanelKind::kSkip, 18, {12101, 12102, 12103, 12104}, 0, 0x800, "順方向スキップ"},
    {4033, MainPanelKind::kBitmap, 19, {12111, 12112, 12113, 12114}, 0, 0x1000, "録画"},
    {4034, MainPanelKind::kBitmap, 20, {12121, 12122, 12123, 12124}, 0, 0x2000, nullptr},
    {4035, MainPanelKind::kBitmap, 21, {12131, 12132, 12133, 12134}, 0, 0x4000, nullptr},
    {4036, MainPanelKind::kBitmap, 22, {12141, 12142, 12143, 12144}, 0, 0x8000, nullptr},
    {4037, MainPanelKind::kBitmap, 23, {12151, 12152, 12153, 12154}, 0, 0x10000, nullptr},
    {4072, MainPanelKind::kState, 24, {13021, 13022, 13023, 13024}, 0, 0x20000, nullptr, 4073,
     {13022, 13022, 13022, 13025}},
    {3821, MainPanelKind::kBitmap, 26, {12181, 12182, 12183, 12184}, 0, 0x80000, nullptr},
    {4045, MainPanelKind::kBitmap, 37, {12211, 12212, 12213, 12214}, 0, 0x200000, nullptr},
    {4076, MainPanelKind::kBitmap, 12, {13041, 13042, 13043, 13044}, 0, 1u << 24, nullptr},
    {4080, MainPanelKind::kBitmap, 40, {12251, 12252, 12253, 12254}, 0, 1u << 26, "操作パネル縮小"},
    {4046, MainPanelKind::kBitmap, 38, {12281, 12282, 12283, 12284}, 1, 0x1, "早送り"},
    {4047, MainPanelKind::kBitmap, 39, {12291, 12292, 12293, 12294}, 1, 0x2, "巻戻し"},
    {4082, MainPanelKind::kBitmap, 176, {12271, 12272, 12273, 12274}, 1, 0x4, "標準表示／簡易表示を切り換えます"},
    {4085, MainPanelKind::kBitmap, 43, {13061, 13062, 13063, 13064}, 1, 0x400, nullptr},
    {4048, MainPanelKind::kState, 44, {13071, 13072, 13073, 13074}, 1, 0x800, nullptr, 4049,
     {13075, 13072, 13072, 13076}},
};

// One bit is shared by the twelve channel buttons and another by the four tool buttons, so a mask
// switches each set as a whole. Neither bit may be reused by a word 0 row of the table.
inline constexpr uint32_t kChannelButtonBit = 1u << 28;
inline constexpr uint32_t kToolButtonBit = 1u << 25;
inline constexpr uint32_t kStopHoldMs = 10000;
inline constexpr int kSkinSeekBar = 29;
inline constexpr int kSkinBasePos = 30;
inline constexpr int kSkinSeekVertical = 32;
inline constexpr int kSkinSeekMargins = 41;
inline constexpr int kSkinStylePos = 145;
inline constexpr int kSkinNormalSize = 1;
inline constexpr int kSkinLongSize = 146;

// The low half of a skin value is x and the high half is y; SkinSize reads width and height the
// same way.
QPoint MainPanelSkinPoint(int index) { return {CSkinFile::QueryValueLow(index), CSkinFile::QueryValueHigh(index)}; }

// A state row in the order the skin controls take (normal, hover, pressed,
// disabled) from the table's (normal, pressed, hover, disabled).
SkinStateRow MainPanelState(uint32_t command, const std::array<int, 4>& i) { return {i[0], i[2], i[1], i[3], command}; }

// The vector owns the button, and the returned pointer lasts until that vector is cleared. The
// QWidget parent does not delete it again, because a child that is deleted first takes itself off
// its parent's list.
template <typename Button>
Button* PlaceMainPanelButton(std::vector<std::unique_ptr<CSkinButtonBase>>& owned, QWidget* parent,
                             msg::WindowId report, int index, uint32_t id) {
    auto b = std::make_unique<Button>(parent);
    Button* raw = b.get();
    raw->SetOwner(raw);
    const QPoint at = MainPanelSkinPoint(index);
    raw->CreateButton(parent, report, at.x(), at.y(), id);
    owned.push_back(std::move(b));
    return raw;
}

// Clearing the lowest set bit leaves zero for a single bit: 0x20 & 0x1F is 0, but 0x30 & 0x2F is
// 0x20.
bool OneBit(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

void PanelKeyRelease(const PanelKeySink& keys, QKeyEvent* e) {
    // Qt also sends release events while a held key repeats; dropping them leaves one call for
    // each real release.
    if (e->isAutoRepeat() || !keys) return;
    const int vk = VirtualKeyOfQtKey(e->key(), (e->modifiers() & Qt::KeypadModifier) != 0);
    // Keys without a virtual key code are dropped. With Alt held the flags become 0xE000 instead
    // of 0xC000.
    if (vk) keys(vk, 0xC000 | (e->modifiers() & Qt::AltModifier ? 0x2000 : 0));
}

void PanelMousePress(QWidget* panel, msg::WindowId main, bool fixed, QMouseEvent* e) {
    if (e->button() == Qt::RightButton) {
        if (main)
            msg::PostMessage(main, kMsgPanelRightClick, static_cast<msg::WParam>(e->position().x()),
                             static_cast<msg::LParam>(e->position().y()));
        return;
    }
    // The window system does the dragging. windowHandle() is null until the native window exists,
    // hence the check.
    if (e->button() == Qt::LeftButton && !fixed && panel->windowHandle()) panel->windowHandle()->startSystemMove();
}

bool PanelFitsScreen(const ScreenSource* screen, int x, int y, QSize size) {
    if (x < 0 || y < 0) return false;
    QtScreenSource qt;
    // Without a screen source, Qt's own is read. Touching the edge still fits: a panel 300 wide at
    // x 500 passes on a screen 800 wide.
    const ScreenMetrics m = (screen ? screen : &qt)->Read();
    return x + size.width() <= m.width && y + size.height() <= m.height;
}

void PanelButton::Enable(bool on) const {
    if (!widget) return;
    // The control classes name their enabling call differently, so the first class that matches
    // decides. A widget of none of these classes is left as it is.
    if (auto* r = dynamic_cast<CAutoRepeatButton*>(widget)) {
        r->Enable(on);
    } else if (auto* s = dynamic_cast<CSkinStateButton*>(widget)) {
        s->EnableButton(on);
    } else if (auto* b = dynamic_cast<CSkinBitmapButton*>(widget)) {
        b->EnableButton(on);
    }
}

// ---- COperationButtons ----

int COperationButtons::CreateButtons(QWidget* parent) {
    // The entries point at widgets held by owned_, so they go first. Clearing both lets the
    // buttons be created again without duplicates.
    buttons_.clear();
    owned_.clear();
    for (const MainPanelRow& row : kMainPanelRows) {
        int index = row.skin_index;
        if (row.command == 4046 && !rewind_) index = 39;  // fast forward takes rewind's place
        CSkinButtonBase* w = nullptr;
        switch (row.kind) {
        case MainPanelKind::kState: {
            auto* s = PlaceMainPanelButton<CSkinStateButton>(owned_, parent, report_to_, index, row.command);
            const SkinStateRow states[] = {MainPanelState(row.command, row.images),
                                           MainPanelState(row.second_command, row.second_images)};
            s->LoadStates(states, 2);
            // The state is chosen from outside through SelectState, as SetMuteButton does, so the
            // button must not step by itself.
            s->SetAutoStep(false);
            s->SizeToImage();
            w = s;
            break;
        }
        case MainPanelKind::kRepeat:
        case MainPanelKind::kStop:
        case MainPanelKind::kSkip: {
            auto* r = PlaceMainPanelButton<CAutoRepeatButton>(owned_, parent, report_to_, index, row.command);
            // Stop gets no repeat interval. It is an auto-repeat button because HoldStopButton
            // needs DisableFor, which it reaches by a cast to that class.
            if (row.kind != MainPanelKind::kStop) r->SetRepeatInterval(500);
            if (row.kind == MainPanelKind::kSkip) {
                // A held skip button reports its press and release separately; OnMessage turns
                // these into seek messages with the codes 1 and 3.
                r->SetPressMessage(kMsgSkipPress);
                r->SetReleaseMessage(kMsgSkipRelease);
            }
            r->LoadBitmaps(row.images[0], row.images[1], row.images[2], row.images[3]);
            r->SizeToContent();
            w = r;
            break;
        }
        default: {
            auto* b = PlaceMainPanelButton<CSkinBitmapButton>(owned_, parent, report_to_, index, row.command);
            b->LoadBitmaps(row.images[0], row.images[1], row.images[2], row.images[3]);
            b->SizeToContent();
            w = b;
        }
        }
        if (row.tip) w->setToolTip(QString::fromUtf8(row.tip));
        // A hidden button is still created and listed, so Find and the masks treat it like the
        // others.
        const bool hidden = (row.command == 4047 && !rewind_) || (row.command == 4085 && !eject_);
        w->setVisible(!hidden);
        buttons_.push_back({row.command, row.word, row.bit, w});
    }
    // The eject tip depends on the machine, so the table leaves it null and it is filled in here.
    if (PanelButton* eject = Find(4085))
        eject->widget->setToolTip(
            QString::fromUtf8(CSettingsStore::IsNotebookPc() == 1 ? "イジェクト" : "イジェクト／ロード"));
    // Button 3, for example, takes its place from skin value 163, sends command 4103 and uses
    // pictures 12531 to 12534.
    for (int n = 1; n <= 12; ++n) {
        auto* b = PlaceMainPanelButton<CSkinBitmapButton>(owned_, parent, report_to_, 160 + n,
                                                          static_cast<uint32_t>(4100 + n));
        b->LoadBitmaps(12501 + 10 * n, 12502 + 10 * n, 12503 + 10 * n, 12504 + 10 * n);
        b->SizeToContent();
        b->show();
        buttons_.push_back({static_cast<uint32_t>(4100 + n), 0, kChannelButtonBit, b});
    }
    static constexpr int kToolPictures[] = {12201, 12202, 12203, 12201};
    for (int k = 0; k < 4; ++k) {
        // The four share command 1000, so Find(1000) would return the first of them. OnCommand
        // forwards no such id.
        auto* b = PlaceMainPanelButton<CIconButton>(owned_, parent, report_to_, 33 + k, 1000);
        b->LoadBitmaps(kToolPictures[0], kToolPictures[1], kToolPictures[2], kToolPictures[3]);
        b->SizeToContent();
        b->hide();  // the sibling tools are started elsewhere
        buttons_.push_back({1000, 0, kToolButtonBit, b});
    }
    return 1;
}

// These conditions override the masks: a set bit cannot enable rewind when it is not offered, nor
// the display toggle on a small screen.
bool COperationButtons::Allowed(const PanelButton& b) const {
    if (b.command == 4047) return rewind_;
    if (b.command == 4082) return large_screen_;
    return true;
}

void COperationButtons::EnableAll(bool enable) {
    for (const PanelButton& b : buttons_) b.Enable(enable && Allowed(b));
}

void COperationButtons::ApplyMasks(uint32_t first, uint32_t second) {
    // The masks describe the whole state, not a change: a first word of 0x3 enables 4020 and 4021
    // and disables the other word 0 buttons.
    for (const PanelButton& b : buttons_) {
        const uint32_t word = b.word == 0 ? first : second;
        b.Enable((word & b.bit) != 0 && Allowed(b));
    }
}

PanelButton* COperationButtons::Find(uint32_t command) {
    // The result points into buttons_, so it must not be kept across another CreateButtons call.
    for (PanelButton& b : buttons_)
        if (b.command == command) return &b;
    return nullptr;
}

const PanelButton* COperationButtons::FindByBit(int word, uint32_t bit) const {
    // For a shared bit the first button stands for the whole set, such as channel 1 for the twelve
    // channels.
    for (const PanelButton& b : buttons_)
        if (b.word == word && b.bit == bit) return &b;
    return nullptr;
}

// ---- CTVModeButtons ----

namespace {
// The lit state has the id in lit and the dark state the next one. The bit belongs to the second
// mask word, and forwarded is the command that the main window receives for either id.
struct TVModeRow {
    uint32_t lit;
    int skin_index;
    std::array<int, 4> lit_images, dark_images;
    uint32_t bit;
    uint32_t forwarded;
};
// Rows 0 to 2 are the TV modes and rows 3 and 4 the recording destinations; Light,
// SetTVModeButtons and SetRecDestButtons rely on this order. A lit button uses one picture for
// normal, pressed and hover, so it does not react to the mouse.
const TVModeRow kTVModeRows[CTVModeButtons::kCount] = {
    {777, 3, {11002, 11002, 11002, 11005}, {11001, 11002, 11003, 11004}, 0x10000, 3830},
    {779, 4, {11012, 11012, 11012, 11015}, {11011, 11012, 11013, 11014}, 0x20000, 3831},
    {781, 5, {11022, 11022, 11022, 11025}, {11021, 11022, 11023, 11024}, 0x40000, 3832},
    {783, 42, {13052, 13052, 13052, 13055}, {13051, 13052, 13053, 13054}, 0x80000, 4084},
    {785, 45, {13082, 13082, 13082, 13085}, {13081, 13082, 13083, 13084}, 0x100000, 4083},
};
}  // namespace

int CTVModeButtons::CreateButtons(QWidget* parent) {
    for (int i = 0; i < kCount; ++i) {
        const TVModeRow& r = kTVModeRows[i];
        auto& b = buttons_[static_cast<size_t>(i)];
        b = std::make_unique<CSkinStateButton>(parent);
        b->SetOwner(b.get());
        const QPoint at = MainPanelSkinPoint(r.skin_index);
        b->CreateButton(parent, report_to_, at.x(), at.y(), r.lit + 1);
        const SkinStateRow states[] = {MainPanelState(r.lit, r.lit_images), MainPanelState(r.lit + 1, r.dark_images)};
        b->LoadStates(states, 2);
        b->SetAutoStep(false);
        // Buttons start dark until Light chooses one.
        b->SelectState(r.lit + 1);
        b->SizeToImage();
        // The last two rows are shown only when DVD-RAM is offered; EnableAll and ApplyMask keep
        // them disabled otherwise.
        b->setVisible(i < 3 || dvd_ram_);
    }
    return 1;
}

uint32_t CTVModeButtons::Translate(uint32_t id) {
    // Both states lead to the same command: 777 and 778 give 3830. Zero means that the id belongs
    // to no row.
    for (const TVModeRow& r : kTVModeRows)
        if (id == r.lit || id == r.lit + 1) return r.forwarded;
    return 0;
}

void CTVModeButtons::EnableAll(bool enable) {
    for (int i = 0; i < kCount; ++i) buttons_[static_cast<size_t>(i)]->EnableButton(enable && (i < 3 || dvd_ram_));
}

void CTVModeButtons::ApplyMask(uint32_t second) {
    // A second word of 0x50000 enables rows 0 and 2 and disables the rest.
    for (int i = 0; i < kCount; ++i)
        buttons_[static_cast<size_t>(i)]->EnableButton((second & kTVModeRows[i].bit) != 0 && (i < 3 || dvd_ram_));
}

void CTVModeButtons::Light(int first, int last, int lit) {
    // Rows outside first to last keep their state, so the two sets sharing this group stay
    // independent. Light(0, 2, 1) selects 778, 779 and 782, which lights just the middle button.
    for (int i = first; i <= last; ++i) {
        const uint32_t id = kTVModeRows[i].lit + (i == lit ? 0 : 1);
        buttons_[static_cast<size_t>(i)]->SelectState(id);
        buttons_[static_cast<size_t>(i)]->update();
    }
}

// ---- CCastlaneModeButtons ----

int CCastlaneModeButtons::CreateButtons(QWidget* parent) {
    // For i = 2 the ids are 804 lit and 805 dark, the button pictures start at 12721, and the
    // places come from skin values 157 for the button and 152 for the picture beside it.
    for (int i = 0; i < 4; ++i) {
        const uint32_t lit = 800 + 2 * static_cast<uint32_t>(i);
        const int base = 12701 + 10 * i;
        auto& b = buttons_[static_cast<size_t>(i)];
        b = std::make_unique<CSkinStateButton>(parent);
        b->SetOwner(b.get());
        const QPoint at = MainPanelSkinPoint(155 + i);
        b->CreateButton(parent, report_to_, at.x(), at.y(), lit + 1);
        const SkinStateRow states[] = {MainPanelState(lit, {base + 1, base + 1, base + 1, base + 4}),
                                       MainPanelState(lit + 1, {base, base + 1, base + 2, base + 3})};
        b->LoadStates(states, 2);
        b->SetAutoStep(false);
        b->SelectState(lit + 1);
        b->SizeToImage();
        auto& p = pictures_[static_cast<size_t>(i)];
        p = std::make_unique<CSkinPicture>(parent);
        const QPoint pat = MainPanelSkinPoint(150 + i);
        p->Create(parent, pat.x(), pat.y());
        p->LoadPictures(12801 + 10 * i, 12804 + 10 * i, false);
        p->show();
    }
    // The loop shows the pictures and leaves the buttons' visibility open, so Refresh has to apply
    // the flags and the mode at once.
    Refresh();
    return 1;
}

uint32_t CCastlaneModeButtons::Translate(uint32_t id) {
    // Only the dark ids, which are odd, translate: 805 gives 4090 + 4 / 2 = 4092. A lit id gives
    // 0, so OnCommand sends nothing for the mode that is already on.
    if (id >= 801 && id <= 807 && id % 2 == 1) return 4090 + (id - 801) / 2;
    return 0;
}

void CCastlaneModeButtons::EnableAll(bool enable) {
    enabled_ = enable;
    Refresh();
}

void CCastlaneModeButtons::ApplyMask(uint32_t second) {
    enabled_ = true;
    // Bits 0x10 to 0x80 of the second word decide whether a button can be pressed. Refresh uses
    // the same bit positions in flags_, but there they decide whether it is shown.
    for (int i = 0; i < 4; ++i)
        if (buttons_[static_cast<size_t>(i)]) buttons_[static_cast<size_t>(i)]->EnableButton((second & (0x10u << i)) != 0);
    Refresh();
}

int CCastlaneModeButtons::SetMode(int mode) {
    // Modes count from 1 while the arrays count from 0. An unknown or unchanged mode returns 0 and
    // leaves the buttons as they are.
    if (mode < 1 || mode > 4 || mode == mode_) return 0;
    mode_ = mode;
    // Mode 3 selects 801, 803, 804 and 807, which lights the third button alone.
    for (int i = 0; i < 4; ++i)
        if (buttons_[static_cast<size_t>(i)])
            buttons_[static_cast<size_t>(i)]->SelectState(800 + 2 * static_cast<uint32_t>(i) + (i + 1 == mode ? 0 : 1));
    Refresh();
    return 1;
}

void CCastlaneModeButtons::SetFlags(uint32_t flags) {
    flags_ = flags;
    Refresh();
}

void CCastlaneModeButtons::Refresh() {
    // Tolerates buttons that are not created yet, so flags can be set early. An unavailable mode
    // loses its button, while its picture stays and is merely disabled.
    for (int i = 0; i < 4; ++i) {
        const bool available = (flags_ & (0x10u << i)) != 0;
        if (auto& b = buttons_[static_cast<size_t>(i)]) {
            b->setVisible(available);
            b->update();
        }
        if (auto& p = pictures_[static_cast<size_t>(i)]) {
            // A picture is lit for one mode at most: the current one, and only while it is
            // available and the group is enabled.
            p->setEnabled(enabled_ && available && mode_ == i + 1);
            p->update();
        }
    }
}

// ---- CMainCtrlPanel ----

CMainCtrlPanel::CMainCtrlPanel(const ScreenSource* screen, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), screen_(screen) {
    setObjectName(kMainCtrlPanelClass);
    // Qt then skips erasing the background, so paintEvent has to cover the panel itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // On a thread without a message queue own_window_ stays empty, which is why the timer calls
    // elsewhere test it first.
    if (msg::MessageQueue* queue = msg::MessageQueue::Current())
        own_window_ = queue->CreateWindow(kMainCtrlPanelClass, "", [this](uint32_t m, msg::WParam w, msg::LParam l) {
            return OnMessage(m, w, l);
        });
}

CMainCtrlPanel::~CMainCtrlPanel() {
    // The window's handler captures this, so the window must be gone before the panel is.
    if (own_window_) msg::DestroyWindow(own_window_);
}

bool CMainCtrlPanel::LargeScreen() const {
    QtScreenSource qt;
    const ScreenMetrics m = (screen_ ? screen_ : &qt)->Read();
    // Both sides must be larger: 1024 x 768 counts as large, 800 x 600 and 1280 x 600 do not.
    return m.width > 800 && m.height > 600;
}

QSize CMainCtrlPanel::SkinSize(int index) const {
    return {CSkinFile::QueryValueLow(index), CSkinFile::QueryValueHigh(index)};
}

int CMainCtrlPanel::OnInitDialog() {
    CSkinFile* skin = CSkinFile::Acquire();
    if (!skin) return 0;
    if (!skin->LoadResourceDll(0)) {
        // Each way out after a successful Acquire needs its Release. Returning here leaves the
        // panel without controls.
        CSkinFile::Release();
        return 0;
    }
    // The report window and the offered features are set before CreateButtons, which reads them
    // while placing and hiding the buttons.
    operations_.SetReportWindow(own_window_);
    tv_modes_.SetReportWindow(own_window_);
    castlane_.SetReportWindow(own_window_);
    operations_.SetOffered(CSettingsStore::GetUseREW() != 0, dvd_ram_, LargeScreen());
    tv_modes_.SetDvdRam(dvd_ram_);
    for (CPanelButtonGroup* g : std::initializer_list<CPanelButtonGroup*>{&operations_, &tv_modes_, &castlane_}) {
        g->SetOwner(this);
        g->CreateButtons(this);
    }
    operations_.EnableAll(true);
    const BitmapResources& pictures = CurrentBitmapResources();
    base_.LoadBitmapForWindow(pictures, *this, 10001);
    long_style_picture_.LoadBitmapForWindow(pictures, *this, 10003);
    normal_style_.LoadBitmapForWindow(pictures, *this, 10002);
    seek_bar_ = std::make_unique<CSkinSlider>(skin->ReadValue(kSkinSeekVertical) ? Qt::Vertical : Qt::Horizontal, this);
    const QPoint at = MainPanelSkinPoint(kSkinSeekBar);
    seek_bar_->move(at);
    seek_bar_->LoadBitmaps(10501, 10502, 10501, 10500);
    seek_bar_->SetUpFromBitmaps();
    // Starts with the handle at the far end, the same state as SetPlaySwitch(1).
    seek_bar_->setRange(0, 1);
    seek_bar_->setValue(1);
    seek_bar_->SetMargins(skin->ReadValueLow(kSkinSeekMargins), skin->ReadValueHigh(kSkinSeekMargins));
    seek_bar_->show();
    // The pictures, slider bitmaps and margins are read above, while the skin's resource library
    // is loaded, so new loading belongs before this line.
    skin->FreeResourceDll();
    CSkinFile::Release();
    // Only page steps seek from here; dragging is handled by the two connections below. With the
    // panel as context, Qt drops a queued call if the panel is destroyed first.
    QObject::connect(seek_bar_.get(), &QAbstractSlider::actionTriggered, this, [this](int action) {
        if (action == QAbstractSlider::SliderPageStepAdd || action == QAbstractSlider::SliderPageStepSub)
            // The position is applied after the signal.
            QMetaObject::invokeMethod(this, [this] { OnScrollPage(); }, Qt::QueuedConnection);
    });
    QObject::connect(seek_bar_.get(), &QAbstractSlider::sliderMoved, this, [this](int) { OnThumbTrack(); });
    QObject::connect(seek_bar_.get(), &QAbstractSlider::sliderReleased, this, [this] { OnEndScroll(); });
    // Wheel events over the bar go to it directly, so the filter is the panel's way to hold them
    // back during a seek.
    seek_bar_->installEventFilter(this);
    resize(SkinSize(kSkinNormalSize));
    return 1;
}

void CMainCtrlPanel::AddChannelTips(const std::vector<std::pair<int, std::string>>& entries) {
    const std::string_view format = LoadString(57635);
    // Entry 0 belongs to button 4101. Entries past the twelfth are ignored, and buttons without an
    // entry keep their old tip.
    for (size_t i = 0; i < entries.size() && i < 12; ++i) {
        PanelButton* b = operations_.Find(static_cast<uint32_t>(4101 + i));
        if (!b) continue;
        std::string tip;
        if (entries[i].second.empty()) {
            tip = "＜登録されていません＞";
        } else {
            // "%dCH (%s)": the display number, then the name.
            const std::string f(format);
            const size_t d = f.find("%d"), s = f.find("%s");
            tip = f;
            // With number 8 and name ABC the tip becomes "8CH (ABC)". If the placeholders are
            // missing or in the other order, the format text is shown unchanged.
            if (d != std::string::npos && s != std::string::npos && d < s) {
                tip = f.substr(0, d) + std::to_string(entries[i].first) + f.substr(d + 2, s - d - 2) + entries[i].second +
                      f.substr(s + 2);
            }
        }
        b->widget->setToolTip(QString::fromStdString(tip));
    }
}

void CMainCtrlPanel::SetTVModeButtons(int mode) {
    // An unknown mode leaves the lit button alone, and a repeated one avoids needless repainting.
    if (mode < 1 || mode > 3 || mode == last_tv_mode_) return;
    last_tv_mode_ = mode;
    tv_modes_.Light(0, 2, mode - 1);
}

void CMainCtrlPanel::SetRecDestButtons(int destination) {
    if (destination != 1 && destination != 2) return;
    const int key = 10 + destination;  // kept apart from the TV modes' values
    if (key == last_rec_dest_) return;
    last_rec_dest_ = key;
    // The order is crossed: destination 1 lights row 4 and destination 2 lights row 3.
    tv_modes_.Light(3, 4, destination == 1 ? 4 : 3);
}

void CMainCtrlPanel::SetCastlaneModeButtons(int mode) { castlane_.SetMode(mode); }

void CMainCtrlPanel::ShowCastlaneModeExtras(uint32_t set_mask, uint32_t set_flags, uint32_t clear_mask,
                                            uint32_t clear_flags) {
    (void)set_mask;
    (void)clear_mask;
    // Clearing comes before setting, so a flag in both arguments ends up set. Flags 0x30 with 0x10
    // cleared and 0x40 set become 0x60.
    castlane_.SetFlags((castlane_.flags() & ~clear_flags) | set_flags);
}

namespace {
void SelectMainPanelState(COperationButtons& ops, uint32_t first, uint32_t state) {
    if (PanelButton* b = ops.Find(first))
        if (auto* s = dynamic_cast<CSkinStateButton*>(b->widget)) {
            s->SelectState(state);
            s->update();
        }
}
}  // namespace

// Here the first state, 3841, stands for muted; for the two buttons below, the first state stands
// for off.
void CMainCtrlPanel::SetMuteButton(bool muted) { SelectMainPanelState(operations_, 3841, muted ? 3841 : 3840); }
void CMainCtrlPanel::SetMultiViewButton(bool on) { SelectMainPanelState(operations_, 4072, on ? 4073 : 4072); }
void CMainCtrlPanel::SetStopTimerButton(bool on) { SelectMainPanelState(operations_, 4048, on ? 4049 : 4048); }

void CMainCtrlPanel::SetButtonEnables(uint32_t first, uint32_t second) {
    if (seek_bar_) seek_bar_->EnableSlider((first & kSeekBarBit) != 0);
    // The groups can share the second word because their bits do not overlap: the operations use
    // 0x1 to 0x4, 0x400 and 0x800, the castlane modes 0x10 to 0x80, and the TV modes 0x10000
    // upwards.
    operations_.ApplyMasks(first, second);
    tv_modes_.ApplyMask(second);
    // Bit 0x40000 is the third TV mode button, the one that waits for a file. Masking it off also
    // cancels the wait, so the timer cannot enable it later.
    file_play_masked_off_ = (second & 0x40000) == 0;
    if (file_play_masked_off_) {
        file_waiting_ = false;
        file_polls_ = 0;
        if (own_window_) msg::KillTimer(own_window_, kTimerFileWait);
    } else if (file_waiting_) {
        // ApplyMask has just enabled the button, but its file is still awaited, so it is disabled
        // again until OnTimerFileWait finishes.
        tv_modes_.button(2)->EnableButton(false);
    }
    castlane_.ApplyMask(second);
}

void CMainCtrlPanel::DisableAllModeButtons() {
    tv_modes_.EnableAll(false);
    // Keeps a running file wait from enabling its button when it ends; the next SetButtonEnables
    // works the flag out afresh.
    file_play_masked_off_ = true;
}

int CMainCtrlPanel::IsButtonEnabled(uint32_t first, uint32_t second) const {
    // The query takes exactly one bit in one of the two words, and other combinations answer 0.
    // The TV mode range is tested before the operation buttons, since both use the second word.
    if (first == kSeekBarBit && second == 0) return OwnEnabled(seek_bar_.get()) ? 1 : 0;
    if (first == 0 && OneBit(second) && second >= 0x10000 && second <= 0x100000) {
        for (int i = 0; i < CTVModeButtons::kCount; ++i)
            if (second == (0x10000u << i)) return OwnEnabled(tv_modes_.button(i)) ? 1 : 0;
        return 0;
    }
    if (OneBit(first) && second == 0) {
        const PanelButton* b = operations_.FindByBit(0, first);
        return b && b->Enabled() ? 1 : 0;
    }
    if (first == 0 && OneBit(second)) {
        const PanelButton* b = operations_.FindByBit(1, second);
        return b && b->Enabled() ? 1 : 0;
    }
    return 0;
}

void CMainCtrlPanel::HoldStopButton() {
    // The button comes back by itself after ten seconds; the cast works because kStop rows create
    // an auto-repeat button.
    if (PanelButton* b = operations_.Find(4028))
        if (auto* r = dynamic_cast<CAutoRepeatButton*>(b->widget)) r->DisableFor(kStopHoldMs);
}

void CMainCtrlPanel::EnableButtonWhenFileExists(const std::string& path) {
    if (display_state_ != 1) return;
    tv_modes_.button(2)->EnableButton(false);
    file_path_ = path;
    // Asking again while a wait is running replaces the path and starts the count from zero.
    file_waiting_ = true;
    file_polls_ = 0;
    if (own_window_) msg::SetTimer(own_window_, kTimerFileWait, 200);
}

void CMainCtrlPanel::OnTimerFileWait() {
    std::error_code ec;
    // The error code form does not throw, so a path that cannot be read counts as a file that is
    // not there yet.
    if (!std::filesystem::exists(file_path_, ec)) {
        ++file_polls_;
        // Poll 74 gives 14800 and waits on; poll 75 gives 15000 and falls through. After about 15
        // seconds the button is therefore enabled even without the file.
        if (file_polls_ * 200 < 14993) return;
    }
    if (!file_play_masked_off_) tv_modes_.button(2)->EnableButton(true);
    file_waiting_ = false;
    file_polls_ = 0;
    msg::KillTimer(own_window_, kTimerFileWait);
}

// ---- seek bar ----

void CMainCtrlPanel::SendSeek(int seconds, msg::LParam l) const {
    // SendMessage returns after the main window has handled the seek, so a command that follows it
    // finds the new position. Dragging and paging post instead.
    if (main_) msg::SendMessage(main_, kMsgSeekTo, static_cast<msg::WParam>(seconds) * 1000, l);
}

void CMainCtrlPanel::SetSeekRange(int seconds) {
    // Playback updates are held back during a drag, or the handle would jump away from the mouse.
    // SetSeekPos does the same.
    if (seek_bar_ && !dragging_) seek_bar_->setRange(0, seconds);
}

void CMainCtrlPanel::SetSeekPos(int seconds) {
    if (seek_bar_ && !dragging_) seek_bar_->setValue(seconds);
}

void CMainCtrlPanel::SetPlaySwitch(int on) {
    if (!seek_bar_ || (on != 1 && on != 2)) return;
    // Switch 1 gives the range 0 to 1 with the handle at the end; switch 2 gives an empty range
    // with the handle at 0.
    seek_bar_->setRange(0, on == 1 ? 1 : 0);
    seek_bar_->setValue(on == 1 ? 1 : 0);
}

void CMainCtrlPanel::OnScrollPage() {
    if (main_ && seek_bar_) msg::PostMessage(main_, kMsgSeekTo, static_cast<msg::WParam>(seek_bar_->value()) * 1000, 0);
}

void CMainCtrlPanel::OnThumbTrack() {
    const bool first = !dragging_;
    dragging_ = true;
    // The drag is noted even when nothing is sent, so that OnEndScroll still knows about it.
    if (seek_active_ || !main_) return;
    // A drag sends 1 for its first move, 2 for later ones and 3 on release. The slider's position
    // is used because its value may lag behind during a drag.
    msg::PostMessage(main_, kMsgSeekTo, static_cast<msg::WParam>(seek_bar_->sliderPosition()) * 1000, first ? 1 : 2);
}

void CMainCtrlPanel::OnEndScroll() {
    const bool was = dragging_;
    dragging_ = false;
    // A click on the handle without a move never set dragging_, so its release sends nothing.
    if (!was || !main_) return;
    msg::PostMessage(main_, kMsgSeekTo, static_cast<msg::WParam>(seek_bar_->sliderPosition()) * 1000,
                     seek_active_ ? 0 : 3);
}

namespace {
// Disables and enables a button again, which ends its held press.
void ResetMainPanelButton(PanelButton* b) {
    if (!b) return;
    b->Enable(false);
    b->Enable(true);
}
}  // namespace

void CMainCtrlPanel::SkipForward() {
    if (!seek_bar_) return;
    const int step = static_cast<int>(CSettingsStore::GetSkipSec());
    const int max = seek_bar_->maximum();
    const int pos = std::min(seek_bar_->value() + step, max);
    // Ends a held press one step early. From 100 with a step of 30 and a maximum of 150, pos is
    // 130 and the next step would pass the end, so the button is reset now.
    if (pos + step >= max) ResetMainPanelButton(operations_.Find(4032));
    seek_bar_->setValue(pos);
    SendSeek(pos, 4096);
}

void CMainCtrlPanel::SkipBackward() {
    if (!seek_bar_) return;
    const int step = static_cast<int>(CSettingsStore::GetSkipSec());
    int pos = seek_bar_->value() - step;
    // Going back, the press ends when the start itself is reached: from 20 with a step of 30 the
    // position becomes 0, not -10.
    if (pos <= 0) {
        pos = 0;
        ResetMainPanelButton(operations_.Find(4031));
    }
    seek_bar_->setValue(pos);
    SendSeek(pos, 4096);
}

void CMainCtrlPanel::StartSeekRepeat(uint32_t interval_ms, int step) {
    // Ends an earlier repeat first, so that its interval does not go on with the new step.
    if (own_window_) msg::KillTimer(own_window_, kTimerSeekRepeat);
    if (!seek_bar_) return;
    SeekStep(step);
    const int pos = seek_bar_->value();
    // The first step is taken at once. The timer starts only if that step stayed inside the range,
    // since SeekStep has already finished the repeat at either end.
    if (pos > seek_bar_->minimum() && pos < seek_bar_->maximum() && own_window_) {
        seek_step_ = step;
        msg::SetTimer(own_window_, kTimerSeekRepeat, interval_ms);
    }
}

void CMainCtrlPanel::SeekStep(int step) {
    if (!seek_bar_) return;
    const int max = seek_bar_->maximum();
    int pos = seek_bar_->value() + step;
    if (pos <= 0 || pos >= max) {
        // An end stops the repeat, and the clamped position is still sent as a seek before the
        // command below.
        pos = std::clamp(pos, 0, max);
        if (own_window_) msg::KillTimer(own_window_, kTimerSeekRepeat);
    }
    seek_bar_->setValue(pos);
    SendSeek(pos, 4096);
    if (pos <= 0 || pos >= max) {
        // Reaching the end sends 4028, the stop button's command, and reaching the start sends
        // 4030, the play button's. With an empty range the position is 0, so 4030 is sent.
        if (main_) msg::SendMessage(main_, msg::WM_COMMAND, pos > 0 ? 4028 : 4030, 0);
    }
}

void CMainCtrlPanel::StopSeekRepeat() {
    if (own_window_) msg::KillTimer(own_window_, kTimerSeekRepeat);
}

// ---- messages from the controls ----

msg::LResult CMainCtrlPanel::OnMessage(uint32_t message, msg::WParam w, msg::LParam) {
    switch (message) {
    case msg::WM_COMMAND:
        OnCommand(static_cast<uint32_t>(w));
        break;
    case msg::WM_TIMER:
        if (w == kTimerSeekRepeat) SeekStep(seek_step_);
        if (w == kTimerFileWait) OnTimerFileWait();
        break;
    case kMsgSkipPress:
    case kMsgSkipRelease:
        // The position does not change here; the codes 1 and 3 are those of a drag's start and
        // release.
        if (seek_bar_) SendSeek(seek_bar_->value(), message == kMsgSkipPress ? 1 : 3);
        break;
    default:
        break;
    }
    return 0;
}

void CMainCtrlPanel::OnCommand(uint32_t id) {
    if (!main_) return;
    // Mode ids are translated and posted, and a translation of 0 sends nothing. Operation ids pass
    // unchanged through SendMessage, which waits for the main window. Ids outside the three ranges
    // are dropped.
    if (id >= 777 && id <= 789) {
        if (const uint32_t c = CTVModeButtons::Translate(id)) msg::PostMessage(main_, msg::WM_COMMAND, c, 0);
    } else if (id >= 800 && id <= 820) {
        if (const uint32_t c = CCastlaneModeButtons::Translate(id)) msg::PostMessage(main_, msg::WM_COMMAND, c, 0);
    } else if (id >= 3821 && id <= 4119) {
        msg::SendMessage(main_, msg::WM_COMMAND, id, 0);
    }
}

// ---- window ----

void CMainCtrlPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPoint base = MainPanelSkinPoint(kSkinBasePos);
    const QPoint style = MainPanelSkinPoint(kSkinStylePos);
    // The base goes first, because the style picture is drawn over it.
    base_.Draw(p, base.x(), base.y());
    (long_style_ ? long_style_picture_ : normal_style_).Draw(p, style.x(), style.y());
}

// A panel placed by request counts as fixed and cannot be dragged.
void CMainCtrlPanel::mousePressEvent(QMouseEvent* e) { PanelMousePress(this, main_, requested_, e); }

void CMainCtrlPanel::wheelEvent(QWheelEvent* e) {
    if (seek_active_) return;
    if (seek_bar_ && seek_bar_->isEnabled()) {
        QCoreApplication::sendEvent(seek_bar_.get(), e);
        return;
    }
    if (main_)
        msg::SendMessage(main_, kMsgPanelWheel, static_cast<msg::WParam>(static_cast<uint16_t>(e->angleDelta().y())) << 16,
                         0);
}

bool CMainCtrlPanel::eventFilter(QObject* watched, QEvent* e) {
    if (watched == seek_bar_.get() && e->type() == QEvent::Wheel && seek_active_) return true;
    return QWidget::eventFilter(watched, e);
}

// Presses are swallowed on purpose of the empty body; keys take effect on release, in
// keyReleaseEvent.
void CMainCtrlPanel::keyPressEvent(QKeyEvent*) {}

void CMainCtrlPanel::keyReleaseEvent(QKeyEvent* e) { PanelKeyRelease(keys_, e); }

void CMainCtrlPanel::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    // Moves made during a requested placement are not recorded, so SavePlacement keeps the user's
    // own position.
    if (!requested_) {
        last_pos_ = pos();
        has_pos_ = true;
    }
}

void CMainCtrlPanel::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    PanelButton* back = operations_.Find(4031);
    PanelButton* fwd = operations_.Find(4032);
    // Resetting leaves a button enabled, so it is done only when both already were; otherwise
    // showing the panel would undo a mask.
    if (back && fwd && back->Enabled() && fwd->Enabled())
        for (PanelButton* b : {back, fwd}) {
            if (auto* r = dynamic_cast<CAutoRepeatButton*>(b->widget)) r->ReleaseAtCursor();
            ResetMainPanelButton(b);
        }
    if (seek_bar_ && seek_bar_->isEnabled()) {
        // Ends a hold left over from before the panel was hidden, as the reset does for the skip
        // buttons.
        seek_bar_->EnableSlider(false);
        seek_bar_->EnableSlider(true);
    }
}

// ---- placement ----

void CMainCtrlPanel::SetLongStyle(bool long_style) {
    // Once a large screen has been seen, the long style stays allowed even if the screen later
    // becomes smaller.
    if (!large_seen_) large_seen_ = LargeScreen();
    long_style_ = long_style && large_seen_;
    resize(SkinSize(long_style_ ? kSkinLongSize : kSkinNormalSize));
    update();
    if (PanelButton* toggle = operations_.Find(4082)) {
        const bool was = toggle->Enabled();
        // Switching it off and on ends a press in progress. It returns only if it was enabled
        // before and the screen counts as large.
        toggle->Enable(false);
        toggle->Enable(was && operations_.large_screen());
    }
    // Takes the keyboard focus, which keyReleaseEvent needs to receive keys.
    setFocus();
    // A style set during a requested placement is shown but not saved.
    if (!requested_) style_to_save_ = long_style_;
}

int CMainCtrlPanel::MoveTo(int x, int y) {
    // The fit is judged by the normal size in both styles. A refused position leaves the panel
    // where it was.
    if (!PanelFitsScreen(screen_, x, y, SkinSize(kSkinNormalSize))) return 0;
    move(x, y);
    return 1;
}

void CMainCtrlPanel::RestorePosition() {
    SetLongStyle(CSettingsStore::GetPanelStyleLong() != 0);
    SettingsPoint p;
    // Without a saved position, or with one that does not fit the screen, the style is still
    // applied and the panel stays put.
    if (CSettingsStore::LoadPanelPos(p)) MoveTo(p.x, p.y);
}

void CMainCtrlPanel::EnterRequestedPos(std::optional<QPoint> at, std::optional<bool> long_style) {
    // A second request is ignored, so the position and style remembered from the first are not
    // overwritten.
    if (requested_) return;
    requested_from_ = pos();
    requested_style_ = long_style_;
    // Set before the move and the style change, because moveEvent and SetLongStyle check it to
    // leave the user's values alone.
    requested_ = true;
    if (at) move(*at);
    if (long_style) SetLongStyle(*long_style);
}

void CMainCtrlPanel::LeaveRequestedPos(bool restore) {
    if (!requested_) return;
    // Cleared before moving back, so that the restored position and style count as the user's own
    // again. Without restore the panel stays, and the recorded position changes with its next
    // move.
    requested_ = false;
    if (restore) {
        move(requested_from_);
        SetLongStyle(requested_style_);
    }
}

void CMainCtrlPanel::SavePlacement() {
    // If no move was ever recorded, the stored position is left untouched; the style is written
    // either way.
    if (has_pos_) CSettingsStore::SavePanelPos({last_pos_.x(), last_pos_.y()});
    CSettingsStore::SetPanelStyleLong(style_to_save_ ? 1 : 0);
}

}  // namespace kiso::tvapp
