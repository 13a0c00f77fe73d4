// The main window's hold on the TV frame and the three on-screen displays:
// each slot builds its window when the main window creates its children,
// passes the main window's calls on to it and notes them in the main
// window's journal.
#pragma once

#include "tv/app/main_members.h"
#include "tv/app/osd_windows.h"
#include "tv/app/tv_frame_wnd.h"

#include <memory>
#include <string>

namespace kiso::tvapp {

class CTVFrameSlot : public CChildWnd {
public:
    explicit CTVFrameSlot(Journal* j);
    ~CTVFrameSlot() override;

    void Prepare(FrameSetup setup) { setup_ = std::move(setup); }
    // Builds the frame, hidden, at its stored place; 0 without the skin's
    // pictures.
    int Create() override;
    void Destroy() override;
    void Enable(bool on) override;
    void Show(bool on) override;
    // The picture area in screen coordinates.
    virtual PictureRect PictureArea() const;
    virtual void EnableClose(bool on);
    bool IsMaximised() const { return frame_ && frame_->FullScreenNow(); }

    CTVFrameWnd* frame() const { return frame_.get(); }

private:
    FrameSetup setup_;
    std::unique_ptr<CTVFrameWnd> frame_;
};

// One display's slot; the displays stack over the frame's picture.
template <typename Display>
class COsdSlot : public CChildWnd {
public:
    COsdSlot(Journal* j, const char* name) : CChildWnd(j, name) {}
    ~COsdSlot() override;

    void Prepare(OsdSetup setup, QWidget* above) {
        setup_ = std::move(setup);
        above_ = above;
    }
    int Create() override;
    void Destroy() override;
    // Shows what the display last drew (once the picture is visible), or
    // hides it.
    void Show(bool on) override;
    bool IsVisible() const { return display_ && display_->isVisible(); }

    Display* display() const { return display_.get(); }

protected:
    OsdSetup setup_;
    QWidget* above_ = nullptr;
    std::unique_ptr<Display> display_;
};

class COSDTelopSlot : public COsdSlot<COSDTelopWnd> {
public:
    explicit COSDTelopSlot(Journal* j) : COsdSlot(j, "COSDTelopWnd") {}
    // The caption in two lines with the logo, shown.
    virtual void ShowText(const std::string& text);
    virtual void SizeToScreen();
};

class COSDChannelSlot : public COsdSlot<COSDChannelWnd> {
public:
    explicit COSDChannelSlot(Journal* j) : COsdSlot(j, "COSDChannelWnd") {}
};

class COSDInfoSlot : public COsdSlot<COSDInfoWnd> {
public:
    explicit COSDInfoSlot(Journal* j) : COsdSlot(j, "COSDInfoWnd") {}
};

}  // namespace kiso::tvapp
