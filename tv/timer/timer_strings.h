// The reservation timer's own texts, looked up by their numbers.
#pragma once

#include <cstdint>
#include <string_view>

namespace kiso::timer {

inline constexpr uint32_t kMsgMissedReservation = 61220;
inline constexpr uint32_t kMsgKindRecording = 61221;
inline constexpr uint32_t kMsgKindViewing = 61222;
inline constexpr uint32_t kMsgMissedCaption = 61223;
inline constexpr uint32_t kMsgChannelNumber = 61238;
inline constexpr uint32_t kMsgCompositeInput = 61288;
inline constexpr uint32_t kMsgSvideoInput = 61289;

// The text of a number; empty for a number the table does not hold.
std::string_view TimerString(uint32_t id);

}  // namespace kiso::timer
