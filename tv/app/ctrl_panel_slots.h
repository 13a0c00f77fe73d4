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

// What both slots do with their panel (`CMainCtrlPanel` or `CMiniCtrlPanel`).
template <typename Panel>
class CPanelSlot : public CChildWnd {
public:
    CPanelSlot(Journal* j, const char* name);
    ~CPanelSlot() override;

    void Prepare(PanelSetup setup) { setup_ = std::move(setup); }
    // Builds the panel, hidden, at the bottom of the screen or its stored
    // place; 0 when the skin's pictures are missing.
    int Create() override;
    // Saves the placement and destroys the panel.
    void Destroy() override;
    void Enable(bool on) override;
    void Show(bool on) override;

    // The control mask's two words.
    void SetButtonEnables(uint32_t first, uint32_t second);
    // The stop button stays disabled for 10 s.
    void HoldStopButton();

    // The panel while it exists.
    Panel* panel() const { return panel_.get(); }

protected:
    PanelSetup setup_;
    std::unique_ptr<Panel> panel_;
};

class CMainPanelSlot : public CPanelSlot<CMainCtrlPanel> {
public:
    explicit CMainPanelSlot(Journal* j) : CPanelSlot(j, "CMainCtrlPanel") {}

    void SetRecDestButtons(int destination);
    void SetTVModeButtons(int mode);
    void DisableAllModeButtons();
    void SetMultiViewButton(bool on);
    void SetStopTimerButton(bool on);
    void SetToolButton(int slot, uint32_t command);
    // Whether the button of `bit` (low word: first mask word) is enabled;
    // 0 while there is no panel.
    bool IsButtonEnabled(uint64_t bit) const;
    // The channel table's first entries as the channel buttons' tips.
    void AddChannelTips(const TuneHelperEntry* table, int count);
    void SetSeekActive();
    void SetDisplayState(int state);
    void EnableButtonWhenFileExists(const std::string& path);
    void SetPlaySwitch(int on);
};

class CMiniPanelSlot : public CPanelSlot<CMiniCtrlPanel> {
public:
    explicit CMiniPanelSlot(Journal* j) : CPanelSlot(j, "CMiniCtrlPanel") {}
};

}  // namespace kiso::tvapp
