// The desktop behaviour of the main window: the screen saver is switched
// off while the viewer runs and put back as it was when it ends (the state
// to put back is kept in the settings, so a run that ended without putting
// it back leaves it for the next run), the idle timers are reset, and the
// full-screen screen modes the screen offers are known.
#pragma once

#include "tv/app/main_members.h"

#include <cstdint>

namespace kiso::power {
class KeepAwake;
class ScreenSaverInhibit;
}  // namespace kiso::power

namespace kiso::tvapp {

class ScreenSource;

// Screen modes of the full-screen picture: 1 normal, 2 wide (or full), 4 zoom.
inline constexpr uint32_t kOfferMode1 = 1, kOfferMode2 = 2, kOfferMode4 = 4;
// What `scrsaver` holds once the state was put back.
inline constexpr uint32_t kScreenSaverRestored = 2;

class CScreenSaverControl : protected MemberTrace {
public:
    explicit CScreenSaverControl(Journal* j) : MemberTrace(j, "CScreenSaverControl") {}
    virtual ~CScreenSaverControl() = default;

    // The desktop's screen saver switch, its idle timers and the screen;
    // each may be null (that part does nothing; no screen offers mode 1).
    void Attach(power::ScreenSaverInhibit* saver, power::KeepAwake* idle, const ScreenSource* screen) {
        saver_ = saver;
        idle_ = idle;
        screen_ = screen;
    }

    // At start-up: idle timers reset, screen saver off, screen modes
    // computed; the result of DisableScreenSaver.
    int Start();
    // Keeps the screen saver's state to put back in `scrsaver` and
    // switches it off; 1 done, 0 when the state could not be kept.
    int DisableScreenSaver();
    // At the end: the kept state put back, `scrsaver` marked restored.
    void RestoreScreenSaver();
    // Off again (after every control refresh).
    void DeactivateScreenSaver();
    void ResetPowerTimers();
    // The network TV station model: ResetPowerTimers does nothing.
    void DisablePowerReset() {
        Call("DisablePowerReset");
        power_reset_disabled_ = true;
    }

    void ComputeScreenModes();
    void ComputeScreenModes(int width, int height);
    // The next offered screen mode after `mode` (-1, 0, 1, 2); 0 for none.
    int NextOfferedMode(int mode) const;
    int OffersMode1() const { return (mode_bits_ & kOfferMode1) != 0; }
    int OffersMode2() const { return (mode_bits_ & kOfferMode2) != 0; }
    int OffersMode4() const { return (mode_bits_ & kOfferMode4) != 0; }
    int IsModeOffered(int mode) const;
    uint32_t mode_bits() const { return mode_bits_; }
    int mode_count() const { return mode_count_; }
    // Mode 2 is called "ワイド" rather than "フル".
    bool wide() const { return wide_; }
    // The name of a screen mode as the telop and the menus show it.
    const char* ModeName(int mode) const;

private:
    // The desktop's "screen saver active" switch: there is no setting to
    // read here, so it reads as on.
    static uint32_t ReadSaverActive() { return 1; }
    void SetSaverActive(uint32_t active);

    power::ScreenSaverInhibit* saver_ = nullptr;
    power::KeepAwake* idle_ = nullptr;
    const ScreenSource* screen_ = nullptr;
    bool wide_ = false;
    int mode_count_ = 0;
    uint32_t mode_bits_ = 0;
    bool power_reset_disabled_ = false;
};

}  // namespace kiso::tvapp
