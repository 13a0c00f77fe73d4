/*
 * Keeps one frequency per entry for two bands, in arrays indexed by the entry number less one.
 * DefaultChannelFrequency computes the built-in plan, which fills the arrays on construction and
 * on Reset and stands in for missing keys on Load. Get and Set accept only the channels that
 * IsValidChannel allows, while Save and Load go through every entry under the same generated keys.
 */
#include "tv/api/graph/frequency_table.h"

#include <cstdio>
#include <string>

#include "platform/profile/profile_file.h"

namespace kiso::tvapi {
namespace {

using com::E_FAIL;
using com::E_INVALIDARG;
using com::E_POINTER;
using com::S_OK;

// Numbers are padded to two digits, so terrestrial 5 is "RF05" and cable 63 is "CABLE63". Save and
// Load both depend on this form; changing it would orphan the values in existing files.
std::string FrequencyKey(bool cable, int32_t entry) {
    char key[16];
    std::snprintf(key, sizeof key, cable ? "CABLE%02ld" : "RF%02ld", static_cast<long>(entry));
    return key;
}

}  // namespace

// Spacing is 6000 kHz inside each range, but not between ranges, so they can't be merged: channel
// 7 is 171250 + 18000 = 189250, while channel 8 starts at 193250, only 4000 higher. Channel 62 is
// 471250 + 6000 * 49 = 765250.
int32_t DefaultChannelFrequency(int32_t cable, int32_t n) {
    if (cable == 0) {
        if (n >= 1 && n <= 3) return 91250 + 6000 * (n - 1);
        if (n >= 4 && n <= 7) return 171250 + 6000 * (n - 4);
        if (n >= 8 && n <= 12) return 193250 + 6000 * (n - 8);
        if (n >= 13 && n <= 62) return 471250 + 6000 * (n - 13);
        return 0;
    }
    if (cable == 1) {
        if (n >= 1 && n <= 3) return 91250 + 6000 * (n - 1);
        if (n >= 4 && n <= 12) return 109250 + 6000 * (n - 4);
        // Entries 13 to 21 repeat the frequencies of 4 to 12: both 12 and 21 give 157250. Entries
        // 22 and 23 stand alone because neither follows its predecessor by 6000.
        if (n >= 13 && n <= 21) return 109250 + 6000 * (n - 13);
        if (n == 22) return 165250;
        if (n == 23) return 223250;
        if (n >= 24 && n <= 27) return 231250 + 6000 * (n - 24);
        if (n >= 28 && n <= 63) return 253250 + 6000 * (n - 28);
    }
    return 0;
}

CFrequencyTable::CFrequencyTable() {
    Reset(0);
    Reset(1);
}

// Also guards the array index in Get and Set. Cable 1 to 12 is refused although cable_ holds those
// entries.
bool CFrequencyTable::IsValidChannel(int32_t cable, int32_t channel) {
    if (cable == 0) return channel >= 1 && channel <= kTerrestrialChannels;
    if (cable == 1) return channel >= kFirstCableChannel && channel <= kCableEntries;
    return false;
}

HRESULT CFrequencyTable::Get(int32_t cable, int32_t channel, int32_t* out) const {
    if (out == nullptr) return E_POINTER;
    *out = 0;
    if (!IsValidChannel(cable, channel)) return E_INVALIDARG;
    *out = cable != 0 ? cable_[channel - 1] : terrestrial_[channel - 1];
    return S_OK;
}

HRESULT CFrequencyTable::GetDefault(int32_t cable, int32_t channel, int32_t* out) const {
    if (out == nullptr) return E_POINTER;
    *out = 0;
    if (!IsValidChannel(cable, channel)) return E_INVALIDARG;
    *out = DefaultChannelFrequency(cable, channel);
    return S_OK;
}

HRESULT CFrequencyTable::Set(int32_t cable, int32_t channel, int32_t khz) {
    if (!IsValidChannel(cable, channel)) return E_INVALIDARG;
    (cable != 0 ? cable_[channel - 1] : terrestrial_[channel - 1]) = khz;
    return S_OK;
}

// Corrections made with Set are lost for this band. Another value of cable changes nothing.
void CFrequencyTable::Reset(int32_t cable) {
    if (cable == 0) {
        for (int32_t n = 1; n <= kTerrestrialChannels; ++n) terrestrial_[n - 1] = DefaultChannelFrequency(0, n);
    } else if (cable == 1) {
        for (int32_t n = 1; n <= kCableEntries; ++n) cable_[n - 1] = DefaultChannelFrequency(1, n);
    }
}

HRESULT CFrequencyTable::Save(const char* file) const {
    if (file == nullptr) return E_POINTER;
    profile::ProfileFile ini;
    // The existing file is read first so that its other contents are written back. If that fails,
    // nothing is written.
    if (!ini.Load(file)) return E_FAIL;
    for (int32_t n = 1; n <= kTerrestrialChannels; ++n) {
        ini.Set(kFrequencySection, FrequencyKey(false, n), std::to_string(terrestrial_[n - 1]));
    }
    for (int32_t n = 1; n <= kCableEntries; ++n) {
        ini.Set(kFrequencySection, FrequencyKey(true, n), std::to_string(cable_[n - 1]));
    }
    return ini.Save(file) ? S_OK : E_FAIL;
}

HRESULT CFrequencyTable::Load(const char* file) {
    if (file == nullptr) return E_POINTER;
    profile::ProfileFile ini;
    ini.Load(file);  // an unreadable file reads as one without keys
    for (int32_t n = 1; n <= kTerrestrialChannels; ++n) {
        // The fallback is the built-in value, not the current one, so loading drops earlier
        // corrections that were not saved.
        terrestrial_[n - 1] = static_cast<int32_t>(profile::ReadProfileUInt(
            ini, kFrequencySection, FrequencyKey(false, n), static_cast<uint32_t>(DefaultChannelFrequency(0, n))));
    }
    for (int32_t n = 1; n <= kCableEntries; ++n) {
        cable_[n - 1] = static_cast<int32_t>(profile::ReadProfileUInt(
            ini, kFrequencySection, FrequencyKey(true, n), static_cast<uint32_t>(DefaultChannelFrequency(1, n))));
    }
    return S_OK;
}

}  // namespace kiso::tvapi
