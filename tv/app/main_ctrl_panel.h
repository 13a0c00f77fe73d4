// The main control panel: the skinned window of the operation buttons, the
// TV-mode and recording-destination buttons, the media-library mode
// buttons and the seek bar. It turns clicks into commands for the main
// window, shows the state the main window gives it, and answers which
// buttons are enabled (the main window's command gate asks it).
#pragma once

#include "tv/app/bitmap_dc.h"
#include "tv/app/screen_source.h"
#include "tv/app/skin_controls.h"

#include "platform/msg/message.h"

#include <QPoint>
#include <QSize>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QKeyEvent;
class QMouseEvent;

namespace kiso::tvapp {

inline constexpr char kMainCtrlPanelClass[] = "Main CtrlPanel WndClass";
inline constexpr uint32_t kSeekBarId = 4377;
inline constexpr uint32_t kMsgSeekTo = 2048;
inline constexpr uint32_t kMsgPanelRightClick = 6433;
inline constexpr uint32_t kMsgSkipPress = 6528;
inline constexpr uint32_t kMsgSkipRelease = 6529;
inline constexpr uint32_t kMsgPanelWheel = 2208;
inline constexpr uint64_t kTimerSeekRepeat = 250;
inline constexpr uint64_t kTimerFileWait = 2101;
inline constexpr uint32_t kSeekBarBit = 1u << 29;

// Where the panels send key releases: the main window's key map.
using PanelKeySink = std::function<int(int virtual_key, uint32_t key_flags)>;

// What both panels do with their input: a key release goes to the key map,
// a right click is posted to the main window (6433 with x and y), a left
// click drags the panel unless `fixed`.
void PanelKeyRelease(const PanelKeySink& keys, QKeyEvent* e);
void PanelMousePress(QWidget* panel, msg::WindowId main, bool fixed, QMouseEvent* e);
// 1 when a panel of `size` at (x, y) lies wholly on the screen.
bool PanelFitsScreen(const ScreenSource* screen, int x, int y, QSize size);

// A control's own enabled state, whatever its panel's: a disabled panel
// (the main window's interface off) leaves the command gate as it is.
inline bool OwnEnabled(const QWidget* w) { return w && !w->testAttribute(Qt::WA_ForceDisabled); }

// One skinned button of a panel and the enable bit it answers to.
struct PanelButton {
    uint32_t command = 0;  // the first (or only) command
    int word = 0;          // 0: first mask word, 1: second
    uint32_t bit = 0;
    CSkinButtonBase* widget = nullptr;
    bool Enabled() const { return OwnEnabled(widget); }
    void Enable(bool on) const;
};

class COperationButtons : public CPanelButtonGroup {
public:
    int CreateButtons(QWidget* parent) override;
    void EnableAll(bool enable) override;
    void SetReportWindow(msg::WindowId w) { report_to_ = w; }
    void SetOffered(bool rewind, bool eject, bool large_screen) {
        rewind_ = rewind;
        eject_ = eject;
        large_screen_ = large_screen;
    }
    // Enables by the two mask words (the rules of rewind, eject and the
    // display toggle kept).
    void ApplyMasks(uint32_t first, uint32_t second);
    PanelButton* Find(uint32_t command);
    const PanelButton* FindByBit(int word, uint32_t bit) const;
    std::vector<PanelButton>& buttons() { return buttons_; }
    bool large_screen() const { return large_screen_; }

private:
    bool Allowed(const PanelButton& b) const;
    std::vector<PanelButton> buttons_;
    std::vector<std::unique_ptr<CSkinButtonBase>> owned_;
    msg::WindowId report_to_ = msg::kNoWindow;
    bool rewind_ = false, eject_ = false, large_screen_ = false;
};

class CTVModeButtons : public CPanelButtonGroup {
public:
    int CreateButtons(QWidget* parent) override;
    void EnableAll(bool enable) override;
    void SetReportWindow(msg::WindowId w) { report_to_ = w; }
    void SetDvdRam(bool available) { dvd_ram_ = available; }
    // 777..786 to the command the main window takes; 0 for none.
    static uint32_t Translate(uint32_t id);
    void ApplyMask(uint32_t second);
    // Lights button `lit` (0..4) of the pair [first, last], darkening the rest.
    void Light(int first, int last, int lit);
    CSkinStateButton* button(int i) const { return buttons_[static_cast<size_t>(i)].get(); }
    static constexpr int kCount = 5;

private:
    std::array<std::unique_ptr<CSkinStateButton>, kCount> buttons_;
    msg::WindowId report_to_ = msg::kNoWindow;
    bool dvd_ram_ = false;
};

class CCastlaneModeButtons : public CPanelButtonGroup {
public:
    int CreateButtons(QWidget* parent) override;
    void EnableAll(bool enable) override;
    void SetReportWindow(msg::WindowId w) { report_to_ = w; }
    // Only the dark buttons translate (4090..4093); 0 otherwise.
    static uint32_t Translate(uint32_t id);
    void ApplyMask(uint32_t second);
    int SetMode(int mode);
    void SetFlags(uint32_t flags);
    uint32_t flags() const { return flags_; }
    CSkinStateButton* button(int i) { return buttons_[static_cast<size_t>(i)].get(); }
    CSkinPicture* picture(int i) { return pictures_[static_cast<size_t>(i)].get(); }

private:
    void Refresh();
    std::array<std::unique_ptr<CSkinStateButton>, 4> buttons_;
    std::array<std::unique_ptr<CSkinPicture>, 4> pictures_;
    msg::WindowId report_to_ = msg::kNoWindow;
    uint32_t flags_ = 0x10;
    int mode_ = 0;
    bool enabled_ = true;
};

class CMainCtrlPanel : public QWidget {
public:
    // `screen`: the screen's size (the windowing system's when null).
    explicit CMainCtrlPanel(const ScreenSource* screen = nullptr, QWidget* parent = nullptr);
    ~CMainCtrlPanel() override;

    void SetMainWnd(msg::WindowId window) { main_ = window; }
    void SetKeySink(PanelKeySink sink) { keys_ = std::move(sink); }
    void SetDvdRamAvailable(bool on) { dvd_ram_ = on; }
    // Builds the controls from the current skin; 0 when its pictures
    // cannot be switched in (the panel is then unusable).
    int OnInitDialog();
    msg::WindowId own_window() const { return own_window_; }

    void AddChannelTips(const std::vector<std::pair<int, std::string>>& entries);
    void SetTVModeButtons(int mode);
    void SetRecDestButtons(int destination);
    void SetCastlaneModeButtons(int mode);
    void ShowCastlaneModeExtras(uint32_t set_mask, uint32_t set_flags, uint32_t clear_mask, uint32_t clear_flags);
    void SetMuteButton(bool muted);
    void SetMultiViewButton(bool on);
    void SetStopTimerButton(bool on);
    void SetButtonEnables(uint32_t first, uint32_t second);
    void DisableAllModeButtons();
    int IsButtonEnabled(uint32_t first, uint32_t second) const;
    void HoldStopButton();
    void EnableButtonWhenFileExists(const std::string& path);
    void SetToolButton(int, uint32_t) {}
    void SetSeekActive(bool on) { seek_active_ = on; }
    void SetDisplayState(int state) { display_state_ = state; }

    void SetSeekRange(int seconds);
    void SetSeekPos(int seconds);
    void SetPlaySwitch(int on);
    void SkipForward();
    void SkipBackward();
    void StartSeekRepeat(uint32_t interval_ms, int step);
    void SeekStep(int step);
    void StopSeekRepeat();

    void SetLongStyle(bool long_style);
    bool long_style() const { return long_style_; }
    int MoveTo(int x, int y);
    void RestorePosition();
    void EnterRequestedPos(std::optional<QPoint> at, std::optional<bool> long_style);
    void LeaveRequestedPos(bool restore);
    // Saves the position and style (the window is going).
    void SavePlacement();

    COperationButtons& operations() { return operations_; }
    CTVModeButtons& tv_modes() { return tv_modes_; }
    CCastlaneModeButtons& castlane() { return castlane_; }
    CSkinSlider* seek_bar() const { return seek_bar_.get(); }
    bool file_waiting() const { return file_waiting_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    msg::LResult OnMessage(uint32_t message, msg::WParam w, msg::LParam l);
    void OnCommand(uint32_t id);
    void OnTimerFileWait();
    void OnScrollPage();
    void OnThumbTrack();
    void OnEndScroll();
    void SendSeek(int seconds, msg::LParam l) const;
    bool LargeScreen() const;
    QSize SkinSize(int index) const;

    const ScreenSource* screen_;
    msg::WindowId own_window_ = msg::kNoWindow;
    msg::WindowId main_ = msg::kNoWindow;
    PanelKeySink keys_;
    bool dvd_ram_ = false;

    CBitmapDC base_, normal_style_, long_style_picture_;
    std::unique_ptr<CSkinSlider> seek_bar_;
    COperationButtons operations_;
    CTVModeButtons tv_modes_;
    CCastlaneModeButtons castlane_;

    bool long_style_ = false;
    bool large_seen_ = false;
    bool dragging_ = false;
    bool drag_started_ = false;
    bool seek_active_ = false;
    int display_state_ = 1;
    int last_tv_mode_ = 0;
    int last_rec_dest_ = 0;
    bool file_waiting_ = false;
    bool file_play_masked_off_ = false;
    int file_polls_ = 0;
    std::string file_path_;
    QPoint last_pos_;
    bool has_pos_ = false;
    bool requested_ = false;
    QPoint requested_from_;
    bool requested_style_ = false;
    bool style_to_save_ = false;
    int seek_step_ = 0;
};

}  // namespace kiso::tvapp
