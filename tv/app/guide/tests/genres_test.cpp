// Genre words to codes and codes to names, as tables of cases.
#include "tv/app/guide/genres.h"

#include <gtest/gtest.h>

namespace kiso::guide {
namespace {

TEST(GuideGenres, CodeFromText) {
    const struct { const char* text; const char* code; } cases[] = {
        {"プロ野球", "21"},
        {"サッカーＪリーグ", "22"},            // "サッカ" is the word
        {"ニュース", "99"},                    // the table writes ニュ－ス with "－"
        {"ニュ－ス・報道", "66"},
        {"映画 外国ドラマ", "01"},             // the first word in table order wins
        {"ドキュメンタリ－ 映画", "01"},
        {"ト－クショー", "80"},
        {"", "99"},
        {"その他", "99"},
    };
    for (const auto& c : cases) EXPECT_STREQ(GetGenreCodeFromText(c.text), c.code) << c.text;
}

TEST(GuideGenres, NameFromCode) {
    const struct { const char* code; const char* name; } cases[] = {
        {"1101", "映画"},  // "01" is tried before "11"
        {"11", "一般ドラマ"},
        {"38", "その他のスポ－ツ"},
        {"64", "ワイドショー,料理コーナーあり"},
        {"80", "トーク"},
        {"99", "その他"},
        {"", "その他"},
    };
    for (const auto& c : cases) {
        std::string name = "stale";
        GetGenreNameFromCode(&name, c.code);
        EXPECT_EQ(name, c.name) << c.code;
    }
}

}  // namespace
}  // namespace kiso::guide
