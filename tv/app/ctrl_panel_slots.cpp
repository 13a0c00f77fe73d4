/*
 * Holds one control panel per slot and forwards the main window's calls to it. Create builds and
 * places the panel from what Prepare stored, and Destroy saves its placement before freeing it;
 * panel_ is null before the first and after the second. The button and state setters write their
 * journal entry first and then reach the panel only if there is one, so a call without a panel is
 * still noted but has no other effect. The template part serves both panel types, and the main
 * panel adds its own buttons, tips and states.
 */
#include "tv/app/ctrl_panel_slots.h"

#include "tv/app/settings_store.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace kiso::tvapp {

namespace {

// "(a,b)" for the journal.
std::string PanelSlotArgs(long long a) { return "(" + std::to_string(a) + ")"; }
// Takes long long so that a 32-bit unsigned mask prints as it is: 0xFFFFFFFF gives 4294967295, not
// -1.
std::string PanelSlotArgs(long long a, long long b) {
    return "(" + std::to_string(a) + "," + std::to_string(b) + ")";
}

// A freshly built panel sits at the bottom left of the screen unless it has
// a stored place.
void PlaceAtScreenBottom(QWidget& panel, const ScreenSource* screen) {
    // Read only when no screen source was handed in.
    QtScreenSource qt;
    const ScreenMetrics m = (screen ? screen : &qt)->Read();
    // A panel taller than the screen gets y = 0, so its top edge stays on the screen. A screen
    // height of 1080 and a panel height of 200 give y = 880.
    panel.move(0, std::max(m.height - panel.height(), 0));
}
// The overload is picked by the panel's type, since the two panels keep their places in separate
// settings. Only the success of the load counts; the point itself is dropped.
bool HasStoredPlace(const CMainCtrlPanel&) {
    SettingsPoint p;
    return CSettingsStore::LoadPanelPos(p) != 0;
}
bool HasStoredPlace(const CMiniCtrlPanel&) {
    SettingsPoint p;
    return CSettingsStore::LoadMinqPanePos(p) != 0;
}

}  // namespace

// ---- both panels ----

template <typename Panel>
CPanelSlot<Panel>::CPanelSlot(Journal* j, const char* name) : CChildWnd(j, name) {}
template <typename Panel>
CPanelSlot<Panel>::~CPanelSlot() = default;

template <typename Panel>
int CPanelSlot<Panel>::Create() {
    // The base class goes first; when it fails, no panel is built and panel_ stays as it was.
    if (!CChildWnd::Create()) return 0;
    // Held in a local until it is fully set up, so that an early return frees it and panel_ never
    // points to a half-built panel.
    auto panel = std::make_unique<Panel>(setup_.screen);
    panel->SetMainWnd(setup_.main);
    panel->SetKeySink(setup_.keys);
    // Compiled only for a panel type that has this setter; for the other type the line vanishes.
    if constexpr (requires { panel->SetDvdRamAvailable(true); }) panel->SetDvdRamAvailable(setup_.dvd_ram);
    if (!panel->OnInitDialog()) {
        // The base Create has already succeeded at this point, so the flag is cleared by hand to
        // agree with the 0 returned.
        exists = false;
        return 0;
    }
    // The stored style sets the size; a stored place outside the screen
    // leaves the panel where it is.
    PlaceAtScreenBottom(*panel, setup_.screen);
    panel->RestorePosition();
    // Without a stored place the panel is placed a second time, because RestorePosition may have
    // changed its height and the first y was worked out from the old one.
    if (!HasStoredPlace(*panel)) PlaceAtScreenBottom(*panel, setup_.screen);
    panel_ = std::move(panel);
    return 1;
}

template <typename Panel>
void CPanelSlot<Panel>::Destroy() {
    CChildWnd::Destroy();
    // The placement is read from the living panel, so this must come before the reset.
    if (panel_) panel_->SavePlacement();
    panel_.reset();
}

template <typename Panel>
void CPanelSlot<Panel>::Enable(bool on) {
    CChildWnd::Enable(on);
    if (panel_) panel_->setEnabled(on);
}

template <typename Panel>
void CPanelSlot<Panel>::Show(bool on) {
    CChildWnd::Show(on);
    if (panel_) panel_->setVisible(on);
}

template <typename Panel>
void CPanelSlot<Panel>::SetButtonEnables(uint32_t first, uint32_t second) {
    Call("SetButtonEnables" + PanelSlotArgs(first, second));
    if (panel_) panel_->SetButtonEnables(first, second);
}

template <typename Panel>
void CPanelSlot<Panel>::HoldStopButton() {
    Call("HoldStopButton");
    if (panel_) panel_->HoldStopButton();
}

// The template's member bodies are in this file only, so both types are instantiated here for
// other files to link against.
template class CPanelSlot<CMainCtrlPanel>;
template class CPanelSlot<CMiniCtrlPanel>;

// ---- main panel ----

void CMainPanelSlot::SetRecDestButtons(int destination) {
    Call("SetRecDestButtons" + PanelSlotArgs(destination));
    if (panel_) panel_->SetRecDestButtons(destination);
}

void CMainPanelSlot::SetToolButton(int slot, uint32_t command) {
    Call("SetToolButton" + PanelSlotArgs(slot, command));
    if (panel_) panel_->SetToolButton(slot, command);
}

// Splits the 64-bit mask into the panel's two words: bit 35 becomes a first word of 0 and a second
// word of 8. As a mere query it leaves no journal entry.
bool CMainPanelSlot::IsButtonEnabled(uint64_t bit) const {
    return panel_ && panel_->IsButtonEnabled(static_cast<uint32_t>(bit), static_cast<uint32_t>(bit >> 32)) != 0;
}

void CMainPanelSlot::AddChannelTips(const TuneHelperEntry* table, int count) {
    Call("AddChannelTips" + PanelSlotArgs(count));
    if (!panel_ || !table) return;
    std::vector<std::pair<int, std::string>> entries;
    // Takes at most 12 entries whatever count the caller passes. A count of 0 or less gives an
    // empty list, which is still handed to the panel.
    for (int i = 0; i < count && i < 12; ++i) {
        const TuneHelperEntry& e = table[i];
        // The name is cut short at the end of its field if it has no end.
        entries.emplace_back(e.display, std::string(e.name, ::strnlen(e.name, sizeof e.name)));
    }
    panel_->AddChannelTips(entries);
}

void CMainPanelSlot::SetSeekActive() {
    Call("SetSeekActive");
    if (panel_) panel_->SetSeekActive(true);
}

void CMainPanelSlot::SetDisplayState(int state) {
    Call("SetDisplayState" + PanelSlotArgs(state));
    if (panel_) panel_->SetDisplayState(state);
}

void CMainPanelSlot::EnableButtonWhenFileExists(const std::string& path) {
    Call("EnableButtonWhenFileExists:" + path);
    if (panel_) panel_->EnableButtonWhenFileExists(path);
}

void CMainPanelSlot::SetTVModeButtons(int mode) {
    Call("SetTVModeButtons" + PanelSlotArgs(mode));
    if (panel_) panel_->SetTVModeButtons(mode);
}

void CMainPanelSlot::DisableAllModeButtons() {
    Call("DisableAllModeButtons");
    if (panel_) panel_->DisableAllModeButtons();
}

void CMainPanelSlot::SetMultiViewButton(bool on) {
    Call("SetMultiViewButton" + PanelSlotArgs(on ? 1 : 0));
    if (panel_) panel_->SetMultiViewButton(on);
}

void CMainPanelSlot::SetStopTimerButton(bool on) {
    Call("SetStopTimerButton" + PanelSlotArgs(on ? 1 : 0));
    if (panel_) panel_->SetStopTimerButton(on);
}

void CMainPanelSlot::SetPlaySwitch(int on) {
    Call("SetPlaySwitch" + PanelSlotArgs(on));
    if (panel_) panel_->SetPlaySwitch(on);
}

}  // namespace kiso::tvapp
