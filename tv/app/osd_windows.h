// The on-screen displays over the television picture: the channel display
// (top right), the information display (top left: the playback or recording
// state, or a still picture just captured) and the telop (a caption box
// with an optional logo, bottom left). Each draws into a back buffer of a
// fixed design size and shows it stretched to the size of the picture
// (scale: picture width / 640). The channel and information displays draw
// on the colour key, which is transparent: the window is shaped to what is
// drawn, so the picture shows around the text without a compositor too.
// The displays are frameless tool windows that never take the focus.
#pragma once

#include "tv/app/main_ctrl_panel.h"
#include "tv/app/tv_frame_wnd.h"

#include "platform/msg/message.h"

#include <QFont>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

namespace kiso::tvapp {

inline constexpr char kOSDChannelClass[] = "OSD Channel WndClass";
inline constexpr char kOSDInfoClass[] = "OSD Info WndClass";
inline constexpr char kOSDTelopClass[] = "OSD Telop WndClass";
// Retries showing until the picture is visible.
inline constexpr uint64_t kTimerOsdShow = 145;
// Hides the information display.
inline constexpr uint64_t kTimerOsdInfoHide = 251;
inline constexpr uint32_t kOsdTextColour = 0x00FF00;   // 0x00BBGGRR
inline constexpr uint32_t kTelopTextColour = 0xFDFFFE;
inline constexpr uint32_t kTelopBoxColour = 0x301A46;
inline constexpr char kTelopLogoFile[] = "KISO_Badge.ebf";

// What a display needs of the main window.
struct OsdSetup {
    // The picture area: its visibility gates showing, its place is the
    // default picture rectangle.
    QWidget* video = nullptr;
    PanelKeySink keys;
    std::function<void()> cursor_activity;
    // Whether the stored picture rectangle holds whatever the picture area
    // says (a screen-size change of the window modes, the partly-space
    // display).
    std::function<bool()> keep_stored_rect;
};

class COSDBaseWnd : public QWidget {
public:
    ~COSDBaseWnd() override;

    // Makes the back buffer and fills it with the background.
    int OnInitDialog();
    // Places the display for the picture rectangle (screen coordinates).
    virtual void PlaceWindow(int left, int top, int right, int bottom) = 0;
    void UpdatePosition();
    // Shows the display as soon as the picture is visible, trying every
    // `retry_ms`.
    void ShowFor(uint32_t retry_ms);
    void ShowNow();
    void Hide();

    double scale() const { return scale_; }
    const QImage& back_buffer() const { return buffer_; }
    QSize drawn_size() const { return {drawn_w_, drawn_h_}; }
    const FrameRect& stored_rect() const { return stored_; }
    msg::WindowId own_window() const { return own_window_; }
    // What is on the window now: the drawn area stretched to its size, the
    // colour key transparent.
    QImage Rendered() const;

protected:
    COSDBaseWnd(const char* window_class, QSize buffer_size, uint32_t background, bool keyed, OsdSetup setup,
                QWidget* parent);
    virtual void OnTimer(uint64_t id);
    // The rectangle stored and the scale for it (picture width / 640).
    void Store(int left, int top, int right, int bottom);
    // Moves the window and shapes it to what it shows.
    void SetPlace(int x, int y, int width, int height);
    void FillBackground();
    bool PictureVisible() const;
    void Present();

    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

    OsdSetup setup_;
    QImage buffer_;
    uint32_t background_;
    bool keyed_;           // the background is the transparent colour key
    bool smooth_ = false;  // halftone stretching
    int drawn_w_ = 0, drawn_h_ = 0;
    double scale_ = 1.0;
    FrameRect stored_;

private:
    void Shape();
    msg::WindowId own_window_ = msg::kNoWindow;
};

class COSDChannelWnd : public COSDBaseWnd {
public:
    explicit COSDChannelWnd(OsdSetup setup, QWidget* parent = nullptr);
    // Kind 1: the channel number ("C" and the number less 100 above 100);
    // 2: video input; 3: S-video input. 1 shown, 0 for another kind.
    int ShowChannel(int unused, int kind, int channel);
    void PlaceWindow(int left, int top, int right, int bottom) override;
    const QString& text() const { return text_; }

private:
    QFont number_font_, input_font_;
    QString text_;
};

class COSDInfoWnd : public COSDBaseWnd {
public:
    explicit COSDInfoWnd(OsdSetup setup, QWidget* parent = nullptr);
    // Shows the text of a state code; with `hide_later` hides it after
    // `ms` (0: 5000). 0 for a code without a text, and nothing changes.
    int ShowState(int code, int hide_later, uint32_t ms);
    // Shows a still picture file at 144 x 108 for 5 s.
    int ShowPicture(const std::string& path);
    void PlaceWindow(int left, int top, int right, int bottom) override;
    const std::string& text() const { return text_; }
    // The text of a state code, or null.
    static const char* StateText(int code);

protected:
    void OnTimer(uint64_t id) override;

private:
    QFont font_;
    std::string text_;
};

class COSDTelopWnd : public COSDBaseWnd {
public:
    explicit COSDTelopWnd(OsdSetup setup, QWidget* parent = nullptr);
    // Draws the caption in at most `lines` lines (word breaks, an ellipsis
    // at the end), the logo before it when asked and found; shows it when
    // asked. An empty text hides the telop: 0.
    int ShowTelop(const std::string& text, int show, int with_logo, int lines);
    void PlaceWindow(int left, int top, int right, int bottom) override;
    const QString& text() const { return text_; }
    bool logo_drawn() const { return logo_drawn_; }

private:
    QFont font_;
    QString text_;
    bool logo_drawn_ = false;
};

}  // namespace kiso::tvapp
