// The defaults for new disc texts that come from the user's settings: the
// character set of the user's language and the time zone's bias.
#pragma once

#include <cstdint>
#include <string_view>

namespace vr::service {

// Character sets of new texts.
inline constexpr uint32_t kCharSetJapanese = 18;
inline constexpr uint32_t kCharSetKorean = 19;
inline constexpr uint32_t kCharSetLatin = 17;

// The character set of a locale name ("ja_JP.UTF-8", "de", "C"): Japanese
// 18, Korean 19, the languages written in the Latin alphabet that the set
// serves 17, every other language 0.
uint32_t CharacterSetOfLocale(std::string_view locale);

// Of the user's language: the first of LC_ALL, LC_MESSAGES and LANG that is
// set and not empty.
uint32_t UserCharacterSet();

// Minutes to add to local time to get UTC (west of Greenwich positive),
// daylight saving included.
int32_t TimeZoneBiasMinutes();

}  // namespace vr::service
