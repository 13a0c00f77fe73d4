/*
 * Derives the user's language from the locale variables, and from it the rules for disc texts kept
 * in two halves. The language gives a character set number; where the disc's code equals it, the
 * user's texts live in the second half, otherwise in the first. The environment is read again on
 * each call of CurrentUserLanguage.
 */
#include "dvdvr/service/core/text_rules.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

namespace vr::service {
namespace {

// Languages written in the Latin alphabet that have their own text code.
constexpr const char* kLatinLanguages[] = {"af", "sq", "eu", "ca", "da", "nl", "fo", "fi", "fr", "gl",
                                           "de", "is", "id", "it", "no", "nb", "nn", "pt", "es", "sw", "sv"};

}  // namespace

bool IsAscii(std::span<const uint8_t> text) {
    for (uint8_t b : text)
        if (b >= 0x80) return false;
    return true;
}

UserLanguage LanguageOfLocale(const char* locale) {
    if (!locale || !*locale || std::strcmp(locale, "C") == 0 || std::strncmp(locale, "C.", 2) == 0 ||
        std::strcmp(locale, "POSIX") == 0)
        return UserLanguage::Neutral;
    // "pt_BR.UTF-8" is cut to "pt", which the Latin list holds.
    const size_t length = std::strcspn(locale, "_.@");
    const std::string_view code(locale, length);
    if (code == "en") return UserLanguage::English;
    if (code == "ja") return UserLanguage::Japanese;
    if (code == "ko") return UserLanguage::Korean;
    for (const char* latin : kLatinLanguages)
        if (code == latin) return UserLanguage::Latin;
    return UserLanguage::Other;
}

UserLanguage CurrentUserLanguage() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return LanguageOfLocale(value);
    }
    return UserLanguage::Neutral;
}

uint32_t CharacterSetOf(UserLanguage language) {
    switch (language) {
        case UserLanguage::Japanese: return 18;
        case UserLanguage::Korean: return 19;
        case UserLanguage::Latin: return 17;
        default: return 0;
    }
}

int32_t TimeZoneBiasMinutes() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!::localtime_r(&now, &local)) return 0;
    // tm_gmtoff counts seconds east of UTC, hence the sign: 3600 gives -60, and -18000 gives 300.
    return int32_t(-local.tm_gmtoff / 60);
}

int ReadHalf(UserLanguage language, uint32_t discCode) {
    const uint32_t own = CharacterSetOf(language);
    // A language without a set of its own gives 0, which must not match a disc code of 0.
    return own != 0 && own == discCode ? 1 : 0;
}

int32_t WriteHalf(UserLanguage language, uint32_t discCode, std::span<const uint8_t> text,
                  std::span<uint8_t, 2 * kTextHalf> pair) {
    // Cut before the ASCII test, so bytes past 64 cannot cause a refusal. A text that fills the
    // half leaves no zero at its end.
    if (text.size() > kTextHalf) text = text.first(kTextHalf);
    int half = 0;
    if (language != UserLanguage::Neutral && language != UserLanguage::English) {
        half = ReadHalf(language, discCode);
        // A Japanese user on a disc of code 18 writes bytes 64 to 127; on code 17 it is the first
        // half, in ASCII or not at all. A refusal leaves the pair as it was.
        if (half == 0 && !IsAscii(text)) return kTextDoesNotFit;
    }
    uint8_t* target = pair.data() + size_t(half) * kTextHalf;
    std::memset(target, 0, kTextHalf);
    if (!text.empty()) std::memcpy(target, text.data(), text.size());
    return 0;
}

}  // namespace vr::service
