/*
 * Inhibits the screen saver while the registry value `scrsaver` holds the state to return to, and
 * works out the full-screen modes from the screen size. DisableScreenSaver and RestoreScreenSaver
 * are a pair joined by that value, so it survives the process. The mode queries answer from what
 * ComputeScreenModes last stored and offer nothing before it has run.
 */
#include "tv/app/screen_saver_control.h"

#include "platform/power/inhibit.h"
#include "tv/app/registry_key.h"
#include "tv/app/screen_source.h"
#include "tv/app/settings_values.h"

namespace kiso::tvapp {

int CScreenSaverControl::Start() {
    Call("Start");
    ResetPowerTimers();
    const int result = DisableScreenSaver();
    // Runs even when the screen saver could not be switched off; that failure only shows in the
    // result.
    ComputeScreenModes();
    return result;
}

int CScreenSaverControl::DisableScreenSaver() {
    const CRegistryKey common(keys::kCommon);
    uint32_t active = ReadSaverActive();
    // A state kept by an earlier run that did not put it back wins.
    if (uint32_t kept = 0; common.ReadDword(kRootCurrentUser, "scrsaver", kept) && kept != kScreenSaverRestored)
        active = kept;
    // WriteDword opens existing keys only, so the key has to be there first. If creating it fails,
    // the write below fails too and reports it.
    common.CreateKey(kRootCurrentUser);
    // The state is stored before the switch-off. If that fails the screen saver is left alone, as
    // there would be nothing to restore from.
    if (!common.WriteDword(kRootCurrentUser, "scrsaver", active)) return 0;
    SetSaverActive(0);
    return 1;
}

void CScreenSaverControl::RestoreScreenSaver() {
    Call("RestoreScreenSaver");
    const CRegistryKey common(keys::kCommon);
    uint32_t kept = 0;
    if (!common.ReadDword(kRootCurrentUser, "scrsaver", kept)) return;
    // If the mark cannot be written, the screen saver stays inhibited and the kept state remains
    // for the next run.
    if (!common.WriteDword(kRootCurrentUser, "scrsaver", kScreenSaverRestored)) return;
    SetSaverActive(kept);
}

void CScreenSaverControl::DeactivateScreenSaver() {
    Call("DeactivateScreenSaver");
    SetSaverActive(0);
}

void CScreenSaverControl::SetSaverActive(uint32_t active) {
    if (!saver_) return;
    // The sense is reversed: an active screen saver means releasing the inhibition.
    if (active) saver_->Release();
    else saver_->Inhibit("Lumora is showing television");
}

void CScreenSaverControl::ResetPowerTimers() {
    // One user activity restarts every idle count of the desktop.
    if (!power_reset_disabled_ && idle_) idle_->Renew();
}

void CScreenSaverControl::ComputeScreenModes() {
    const ScreenMetrics m = screen_ ? screen_->Read() : ScreenMetrics{};
    ComputeScreenModes(m.width, m.height);
}

void CScreenSaverControl::ComputeScreenModes(int width, int height) {
    // Cleared first, so that leaving 1280 x 768 for another size also drops the wide name of mode
    // 2.
    wide_ = false;
    if (width == 1280 && height == 768) {
        mode_bits_ = kOfferMode1 | kOfferMode2 | kOfferMode4;
        mode_count_ = 3;
        wide_ = true;
    } else if (width == 1280 && height == 1024) {
        mode_bits_ = kOfferMode1 | kOfferMode2;
        mode_count_ = 2;
    } else {
        mode_bits_ = kOfferMode1;
        mode_count_ = 1;
    }
}

int CScreenSaverControl::NextOfferedMode(int mode) const {
    if (mode == -1 || mode_bits_ == 0) return 0;
    // The cases fall through past modes that are not offered. At 1280 x 1024, 0 gives 1, 1 gives
    // 2, and 2 gives 0 because mode 4 is missing there.
    switch (mode) {
        case 0:
            if (OffersMode1()) return 1;
            [[fallthrough]];
        case 1:
            if (OffersMode2()) return 2;
            [[fallthrough]];
        case 2: return OffersMode4() ? 4 : 0;
        default: return 0;
    }
}

int CScreenSaverControl::IsModeOffered(int mode) const {
    switch (mode) {
        case 1: return OffersMode1();
        case 2: return OffersMode2();
        case 4: return OffersMode4();
        default: return 0;
    }
}

const char* CScreenSaverControl::ModeName(int mode) const {
    switch (mode) {
        case 1: return "ノーマル";
        case 2: return wide_ ? "ワイド" : "フル";
        case 4: return "ズーム";
        default: return "";
    }
}

}  // namespace kiso::tvapp
