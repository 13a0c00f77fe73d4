#include "dvdvr/service/core/user_defaults.h"

#include <cstdlib>
#include <ctime>
#include <string>

namespace vr::service {

uint32_t CharacterSetOfLocale(std::string_view locale) {
    // The language is what comes before the territory, code set or modifier.
    const size_t end = locale.find_first_of("_.@");
    const std::string_view language = locale.substr(0, end);
    if (language == "ja") return kCharSetJapanese;
    if (language == "ko") return kCharSetKorean;
    // Afrikaans, Albanian, Basque, Catalan, Danish, Dutch, Faeroese,
    // Finnish, French, Galician, German, Icelandic, Indonesian, Italian,
    // Norwegian (and its two written forms), Portuguese, Spanish, Swahili,
    // Swedish.
    static constexpr std::string_view kLatin[] = {"af", "sq", "eu", "ca", "da", "nl", "fo", "fi", "fr", "gl", "de",
                                                  "is", "id", "it", "no", "nb", "nn", "pt", "es", "sw", "sv"};
    for (std::string_view l : kLatin)
        if (language == l) return kCharSetLatin;
    return 0;
}

uint32_t UserCharacterSet() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return CharacterSetOfLocale(value);
    }
    return 0;
}

int32_t TimeZoneBiasMinutes() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!::localtime_r(&now, &local)) return 0;
    return int32_t(-local.tm_gmtoff / 60);
}

}  // namespace vr::service
