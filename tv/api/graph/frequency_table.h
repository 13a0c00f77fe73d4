// The frequency of every channel of the Japanese analogue channel plan:
// terrestrial channels 1 to 62 and cable entries 1 to 63 (channels 13 to 63
// are tuned; entries 1 to 12 live only in the file and the defaults), in
// kHz, starting from the built-in plan, each correctable, saved to and
// loaded from the "FREQUENCY" section of an ini file.
#pragma once

#include <array>
#include <cstdint>

#include "platform/com/result.h"

namespace kiso::tvapi {

using com::HRESULT;

inline constexpr int32_t kTerrestrialChannels = 62;
inline constexpr int32_t kCableEntries = 63;
inline constexpr int32_t kFirstCableChannel = 13;
inline constexpr const char* kFrequencySection = "FREQUENCY";

// The built-in frequency of an entry (cable 0 = terrestrial 1..62, cable 1 =
// cable 1..63); 0 outside the plan.
int32_t DefaultChannelFrequency(int32_t cable, int32_t channel);

class CFrequencyTable {
public:
    // Both bands start at the built-in plan.
    CFrequencyTable();

    // Terrestrial 1..62, cable 13..63; `cable` is 0 or 1.
    static bool IsValidChannel(int32_t cable, int32_t channel);

    // out missing → E_POINTER; out = 0, then a channel or cable value out of
    // range → E_INVALIDARG; else the entry.
    HRESULT Get(int32_t cable, int32_t channel, int32_t* out) const;
    HRESULT GetDefault(int32_t cable, int32_t channel, int32_t* out) const;
    HRESULT Set(int32_t cable, int32_t channel, int32_t khz);
    // The built-in plan over every entry of the band (0 terrestrial, 1 cable).
    void Reset(int32_t cable);

    // RF01..RF62, then CABLE01..CABLE63 into "FREQUENCY"; the file's other
    // sections and keys stay. No file → E_POINTER; a file that cannot be
    // read or written → E_FAIL.
    HRESULT Save(const char* file) const;
    // Every entry from the file, the built-in value for a missing key (or
    // file); always S_OK once a file is named.
    HRESULT Load(const char* file);

private:
    std::array<int32_t, kTerrestrialChannels> terrestrial_{};
    std::array<int32_t, kCableEntries> cable_{};
};

}  // namespace kiso::tvapi
