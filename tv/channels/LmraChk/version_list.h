// The versions of the maker's installed applications and of the programme
// guide, as the version dialog lists them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kiso::lmrachk {

// Digits of the third number of a version: most products ("%d.%dL%02d"),
// and Discfun ("%d.%dL%03d").
inline constexpr int kVersionDigits = 2;
inline constexpr int kDiscfunVersionDigits = 3;

// The first three dot-separated numbers of a registry version text as
// "<major>.<minor>L<third>", the third with at least `digits` digits;
// "バージョン情報不正" when the text has fewer than three dots.
std::string FormatVersion(std::string_view text, int digits);

struct VersionRow {
    std::string name;
    std::string version;
};

struct VersionList {
    std::string app_version;       // "Lumora Ver." and the TV application's version; empty without one
    std::vector<VersionRow> rows;  // "G-GUIDE" first, then the products in key order
};

VersionList CollectVersions();

}  // namespace kiso::lmrachk
