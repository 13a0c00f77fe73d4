// The main window's hold on its two control panels: each slot builds its
// panel from the skin when the main window creates its children, passes the
// main window's calls on to it, notes them in the main window's journal and
// saves the panel's placement when it is destroyed.
#pragma once

#include "tv/tune_helper.h"
#include "tv/app/main_ctrl_panel.h"
#include "tv/app/main_members.h"
#include "tv/app/mini_ctrl_panel.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kiso::tvapp {

// What a panel needs of the main window before it is created.
struct PanelSetup {
    const ScreenSource* screen = nullptr;  // null: the windowing system's
    msg::WindowId main = msg::kNoWindow;
    PanelKeySink keys;
    bool dvd_ram = false;
};

class CMainPanelSlot : public CChildWnd {
public:
    explicit CMainPanelSlot(Journal* j);
    ~CMainPanelSlot() override;

    void Prepare(PanelSetup setup) { setup_ = std::move(setup); }
    // Builds the panel, hidden, at the bottom of the screen or its stored
    // place; 0 when the skin's pictures are missing.
    int Create() override;
    // Saves the placement and destroys the panel.
    void Destroy() override;
    void Enable(bool on) override;
    void Show(bool on) override;

    void SetRecDestButtons(int destination);
    void SetToolButton(int slot, uint32_t command);
    // The control mask's two words.
    void SetButtonEnables(uint32_t first, uint32_t second);
    // Whether the button of `bit` (low word: first mask word) is enabled;
    // 0 while there is no panel.
    bool IsButtonEnabled(uint64_t bit) const;
    // The channel table's first entries as the channel buttons' tips.
    void AddChannelTips(const TuneHelperEntry* table, int count);
    void SetSeekActive();
    void SetDisplayState(int state);
    // The stop button stays disabled for 10 s.
    void HoldStopButton();
    void EnableButtonWhenFileExists(const std::string& path);
    void SetPlaySwitch(int on);

    // The panel while it exists.
    CMainCtrlPanel* panel() const { return panel_.get(); }

private:
    PanelSetup setup_;
    std::unique_ptr<CMainCtrlPanel> panel_;
};

class CMiniPanelSlot : public CChildWnd {
public:
    explicit CMiniPanelSlot(Journal* j);
    ~CMiniPanelSlot() override;

    void Prepare(PanelSetup setup) { setup_ = std::move(setup); }
    int Create() override;
    void Destroy() override;
    void Enable(bool on) override;
    void Show(bool on) override;

    void SetButtonEnables(uint32_t first, uint32_t second);
    void HoldStopButton();

    CMiniCtrlPanel* panel() const { return panel_.get(); }

private:
    PanelSetup setup_;
    std::unique_ptr<CMiniCtrlPanel> panel_;
};

}  // namespace kiso::tvapp
