// The status text window inside the main control panel: over its skin
// picture, seven text slots (title, counters, recording state, remaining
// time, stop timer, notices, the volume label) and a segmented volume level
// bar. Which slot shows what is itself a skin value.
#pragma once

#include "tv/app/bitmap_dc.h"
#include "tv/app/main_members.h"

#include <QColor>
#include <QFont>
#include <QPointer>

#include <array>
#include <memory>
#include <optional>
#include <string>

class QPainter;
class QWidget;

namespace kiso::tvapp {

inline constexpr char kStatusInfoWndClass[] = "CtrlPanel StatusInfo WndClass";
inline constexpr char kStatusInfoWndTitle[] = "Ki-so status info Wnd";
inline constexpr int kStatusInfoWndId = 7623;
inline constexpr int kStatusInfoPicture = 15001;
inline constexpr int kStatusSlotCount = 7;
inline constexpr int kStatusVolumeSlot = 6;

// A skin colour, 0x00BBGGRR.
QColor ColorFromColorRef(uint32_t colorref);

class CLevelBar {
public:
    int Setup(int x, int y, uint32_t lit, uint32_t unlit, int gap, int count, int segment_width, int segment_height);
    void SetLevel(int level) { level_ = level; }
    int level() const { return level_; }
    void Draw(QPainter& painter) const;

private:
    int x_ = 0, y_ = 0;
    uint32_t lit_ = 0xFFFFFF;
    uint32_t unlit_ = 0;
    int gap_ = 2;
    int count_ = 5;
    int segment_width_ = 2;
    int segment_height_ = 10;
    int level_ = 0;
};

class CStatusInfoWnd : public CChildWnd {
public:
    explicit CStatusInfoWnd(Journal* j);
    ~CStatusInfoWnd() override;

    // The panel the window is a child of (none: it stays hidden).
    void SetParentWidget(QWidget* parent) { parent_ = parent; }
    // Builds the window at its skin place with its picture, level bar and
    // slots from the skin; 1 or 0.
    int Create() override;
    void Destroy() override;
    void Show(bool on) override;

    void SetTextArea(int slot, int x, int y, int font_size, uint32_t colour);
    void SetTextString(int slot, const std::string& text, bool redraw);
    // As SetTextString; the result of the repaint, 0 without redraw.
    int SetText(int slot, const std::string& text, bool redraw);
    // What the main window writes into a slot (repainted at once).
    virtual void SetSlot(int slot, const std::string& text);
    // Empties slots 0 to 5 (the volume label stays) and repaints.
    void ClearTexts();
    void SetTextColour(int slot, uint32_t colour);
    void ShowVolumeLevel(int level);

    const std::string& text(int slot) const;
    QWidget* widget() const;

private:
    class View;
    struct Slot {
        std::string text;
        int x = 0, y = 0;
        QFont font;
        QColor colour;
    };
    void Paint(QPainter& painter) const;
    int Repaint();
    int TitleSlot();

    QWidget* parent_ = nullptr;
    // The Qt parent may delete the window before this object goes.
    QPointer<View> view_;
    CBitmapDC picture_;
    CLevelBar level_bar_;
    std::array<Slot, kStatusSlotCount> slots_{};
    std::optional<int> title_slot_;
};

}  // namespace kiso::tvapp
