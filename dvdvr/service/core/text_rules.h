// The user's language and the rules it sets for disc texts that hold two
// 64-byte halves: which half a user reads and writes, and when a text must
// be plain ASCII.
#pragma once

#include <cstdint>
#include <span>

namespace vr::service {

enum class UserLanguage { Neutral, English, Japanese, Korean, Latin, Other };

inline constexpr int32_t kTextDoesNotFit = int32_t(0x87780025);
inline constexpr size_t kTextHalf = 64;

// No byte of 0x80 or more.
bool IsAscii(std::span<const uint8_t> text);

// From the first of LC_ALL, LC_MESSAGES and LANG that is set; "C", "POSIX"
// and nothing are neutral.
UserLanguage CurrentUserLanguage();
UserLanguage LanguageOfLocale(const char* locale);

// The character set of new texts: Japanese 18, Korean 19, the languages
// written in the Latin alphabet 17, any other 0.
uint32_t CharacterSetOf(UserLanguage language);

// Minutes to add to local time to get UTC (west of Greenwich positive),
// daylight saving included: the time zone of new disc texts.
int32_t TimeZoneBiasMinutes();

// The half (0 or 1) a user reads of a text pair on a disc whose text code
// is `discCode`.
int ReadHalf(UserLanguage language, uint32_t discCode);

// Places up to 64 bytes of text into its half of the 128-byte pair, which is
// cleared first; 0, or 0x87780025 when the text must be ASCII and is not.
int32_t WriteHalf(UserLanguage language, uint32_t discCode, std::span<const uint8_t> text,
                  std::span<uint8_t, 2 * kTextHalf> pair);

}  // namespace vr::service
