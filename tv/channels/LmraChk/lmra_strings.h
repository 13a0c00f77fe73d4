// The setup check's string table and the ids of its messages.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kiso::lmrachk {

inline constexpr uint32_t IDS_TIMER_QUESTION = 57745;
inline constexpr uint32_t IDS_CAPTION = 57746;
inline constexpr uint32_t IDS_TIMER_FAILED = 57748;
inline constexpr uint32_t IDS_TIMER_REGISTERED = 57749;
inline constexpr uint32_t IDS_NOT_INSTALLED = 57750;
inline constexpr uint32_t IDS_FIRST_SETUP = 57751;
inline constexpr uint32_t IDS_MIXER_FINDING = 57752;
inline constexpr uint32_t IDS_PLAYBACK = 57753;
inline constexpr uint32_t IDS_RECORDING = 57754;
inline constexpr uint32_t IDS_MIXER_REPORT = 57755;

// The text of a string id; empty for an id the table does not hold.
std::string_view LoadString(uint32_t id);

// The text of `id` with each "%s" in turn replaced by the next argument.
std::string FormatString(uint32_t id, std::initializer_list<std::string_view> args);

}  // namespace kiso::lmrachk
