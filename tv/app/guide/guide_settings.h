// The guide program's channel settings in the registry: whether its postal
// code or custom channel numbers changed, its postal code, and the custom
// display channels it keeps per station, which the viewer applies to its
// own channel table through TuneHelper.
#pragma once

#include <cstdint>
#include <string_view>

namespace kiso::guide {

uint32_t GetGuideZipUpdate();
uint32_t GetGuideCustomUpdate();
void SetGuideZipUpdate(uint32_t value);
void SetGuideCustomUpdate(uint32_t value);
// The postal code's number; 0 when missing.
int GetGGuideZipCode();
// The postal code exists and its number is above 0.
bool HasGuideZipCode();

// What the custom channels are applied to: the viewer's channel table.
class GuideChannelList {
public:
    virtual ~GuideChannelList() = default;
    // 0-based index of the entry with that station name, -1 when none.
    virtual int FindByName(std::string_view name) = 0;
    virtual int DisplayChannel(int index) = 0;
    virtual void Reload() = 0;
};

// For each station sub-key 000, 001, ... up to the first one without a
// name or a CUSTOM value: when the list has the station under another
// display channel, TuneHelper's ordinal 2 sets it (1-based position,
// channel). Reloads the list when anything changed; the number changed.
// `tuneHelper` names the library (normally "TuneHelper.dll").
int ApplyGuideCustomChannels(GuideChannelList& list, const char* tuneHelper = "TuneHelper.dll");

}  // namespace kiso::guide
