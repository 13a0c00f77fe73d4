// The board encoder module's channel frequency tables: the video carrier in
// Hz of each channel of the terrestrial plan (1..62) and of the cable plan
// (1..113). Process-wide and changeable, behind one lock; a channel outside
// its plan is refused and reaches no entry.
#pragma once

#include <cstdint>

namespace kiso::vr {

inline constexpr uint32_t kTerrestrialChannels = 62;
inline constexpr uint32_t kCableChannels = 113;

// The Hz of the channel; false (and nothing read) outside the plan.
bool ReadChannelFrequency(bool cable, uint32_t channel, uint32_t* hz);
// Replaces the channel's Hz; false (and nothing changed) outside the plan.
bool WriteChannelFrequency(bool cable, uint32_t channel, uint32_t hz);
// The plan's own carrier of the channel in Hz, 0 outside the plan.
uint32_t DefaultChannelFrequency(bool cable, uint32_t channel);

}  // namespace kiso::vr
