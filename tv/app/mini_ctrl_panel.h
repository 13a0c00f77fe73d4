// The mini control panel: the small alternative to the main control panel,
// eight buttons and one line showing the channel. Its buttons answer to the
// same enable bits as the main panel's.
#pragma once

#include "tv/app/bitmap_dc.h"
#include "tv/app/main_ctrl_panel.h"
#include "tv/app/screen_source.h"
#include "tv/app/skin_controls.h"

#include "platform/msg/message.h"

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kiso::tvapp {

inline constexpr char kMiniCtrlPanelClass[] = "Mini CtrlPanel WndClass";

// Creates its widgets from a fixed table and keeps them for its lifetime. EnableAll and ApplyMask
// then work on the list without knowing the button classes.
class CMinqPaneButtons : public CPanelButtonGroup {
public:
    int CreateButtons(QWidget* parent) override;
    void EnableAll(bool enable) override;
    void SetReportWindow(msg::WindowId w) { report_to_ = w; }
    void ApplyMask(uint32_t first);
    // Null when no button has the command. The pointer refers into buttons_ and goes stale when
    // CreateButtons runs again.
    PanelButton* Find(uint32_t command);

private:
    std::vector<PanelButton> buttons_;
    std::vector<std::unique_ptr<CSkinButtonBase>> owned_;
    msg::WindowId report_to_ = msg::kNoWindow;
};

class CMiniCtrlPanel : public QWidget {
public:
    // The screen pointer is stored without ownership and used at each MoveTo, so it has to stay
    // valid until then.
    explicit CMiniCtrlPanel(const ScreenSource* screen = nullptr, QWidget* parent = nullptr);
    ~CMiniCtrlPanel() override;

    void SetMainWnd(msg::WindowId window) { main_ = window; }
    void SetKeySink(PanelKeySink sink) { keys_ = std::move(sink); }
    // 0 when the skin's pictures cannot be switched in.
    int OnInitDialog();
    msg::WindowId own_window() const { return own_window_; }

    void SetText(int slot, const std::string& text);
    void SetTextArea(int slot, int x, int y, int font_size, uint32_t colour);
    void ShowChannel(int channel);
    const std::string& text() const { return text_; }
    void SetMuteButton(bool muted);
    // Only the first word is used; second is ignored here.
    void SetButtonEnables(uint32_t first, uint32_t second);
    void HoldStopButton();

    int MoveTo(int x, int y);
    void RestorePosition();
    // Enter and Leave form a pair: the first Enter notes the position, and Leave returns there
    // only when restore is true.
    void EnterRequestedPos(std::optional<QPoint> at);
    void LeaveRequestedPos(bool restore);
    void SavePlacement();

    CMinqPaneButtons& buttons() { return buttons_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void moveEvent(QMoveEvent* e) override;

private:
    const ScreenSource* screen_;
    msg::WindowId own_window_ = msg::kNoWindow;
    msg::WindowId main_ = msg::kNoWindow;
    PanelKeySink keys_;
    // As a member it is destroyed before the QWidget base. The buttons thus detach from their
    // parent first, and Qt does not delete them a second time.
    CMinqPaneButtons buttons_;
    CBitmapDC picture_;
    std::string text_;
    QPoint text_at_;
    QFont font_;
    QColor colour_;
    QPoint last_pos_;
    // Set by the first move event; until then SavePlacement writes nothing.
    bool has_pos_ = false;
    bool requested_ = false;
    QPoint requested_from_;
};

}  // namespace kiso::tvapp
