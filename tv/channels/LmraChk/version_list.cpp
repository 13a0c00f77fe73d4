/*
 * Collects version texts from the registry and turns them into the rows the dialog shows.
 * CollectVersions walks the subkeys of the maker's key, reads a raw version for each and passes it
 * through FormatVersion, with separate handling for two product names. The guide's version comes
 * from a key of its own and is added last but placed first.
 */
#include "tv/channels/LmraChk/version_list.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "platform/registry/registry.h"
#include "tv/app/registry_key.h"
#include "tv/channels/LmraChk/registry_text.h"
#include "tv/channels/leading_int.h"

namespace kiso::lmrachk {
namespace {

constexpr std::string_view kMakerKey = "SOFTWARE\\Corvane";
constexpr std::string_view kGuideConfigKey = "SOFTWARE\\Gemstar\\GuidePlus\\QELKISO\\CONFIG";

// A product's version: "Version", else "VERSION", of its Settings key.
bool ReadProductVersion(const std::string& product, std::string* version) {
    const std::string key = std::string(kMakerKey) + "\\" + product + "\\Settings";
    return ReadSetupText(tvapp::kRootLocalMachine, key, "Version", version) ||
           ReadSetupText(tvapp::kRootLocalMachine, key, "VERSION", version);
}

// Searching again from the erase position also removes copies that stood side by side. `part` must
// not be empty: an empty one would match forever.
void RemoveAll(std::string* text, std::string_view part) {
    for (size_t at = text->find(part); at != std::string::npos; at = text->find(part, at)) text->erase(at, part.size());
}

int VersionNumber(std::string_view part, size_t max_chars) {
    int value = 0;
    channels::ParseLeadingInt(part.substr(0, max_chars), &value);
    return value;
}

}  // namespace

std::string FormatVersion(std::string_view text, int digits) {
    std::array<size_t, 3> dots{};
    size_t from = 0;
    for (size_t& dot : dots) {
        dot = text.find('.', from);
        if (dot == std::string_view::npos) return "バージョン情報不正";
        from = dot + 1;
    }
    const int major = VersionNumber(text.substr(0, dots[0]), 9);
    const int minor = VersionNumber(text.substr(dots[0] + 1, dots[1] - dots[0] - 1), 19);
    const int build = VersionNumber(text.substr(dots[1] + 1, dots[2] - dots[1] - 1), 19);
    char out[64];
    // The width comes from `digits` and pads without cutting: with 2, 3 becomes "03" and 123 stays
    // "123".
    std::snprintf(out, sizeof out, "%d.%dL%0*d", major, minor, digits, build);
    return out;
}

VersionList CollectVersions() {
    VersionList list;
    reg::Key maker;
    if (reg::Key::Open(reg::Root::LocalMachine, kMakerKey, maker) == reg::kOk) {
        std::string product;
        for (uint32_t i = 0; maker.EnumKey(i, product) == reg::kOk; ++i) {
            std::string version;
            // A subkey without a readable version gets no row; the index still moves on to the
            // next subkey.
            if (!ReadProductVersion(product, &version)) continue;
            if (product == "KQ-Kiso") {
                list.app_version = "Lumora Ver." + FormatVersion(version, kVersionDigits);
            } else if (product == "KQ-Castlane") {
                const std::string key = std::string(kMakerKey) + "\\KQ-Castlane\\Settings";
                VersionRow row;
                ReadSetupText(tvapp::kRootLocalMachine, key, "AppName", &row.name);
                // VERSIONMSG is shown as stored apart from its prefix, so "Castlane Ver.1.0"
                // becomes "1.0". Without it, the version already read is formatted like the
                // others.
                if (ReadSetupText(tvapp::kRootLocalMachine, key, "VERSIONMSG", &row.version)) {
                    RemoveAll(&row.version, "Castlane Ver.");
                } else {
                    row.version = FormatVersion(version, kVersionDigits);
                }
                list.rows.push_back(std::move(row));
            } else {
                const int digits = product == "Discfun" ? kDiscfunVersionDigits : kVersionDigits;
                list.rows.push_back({product, FormatVersion(version, digits)});
            }
        }
    }
    std::string guide;
    if (!ReadSetupText(tvapp::kRootLocalMachine, kGuideConfigKey, "VERSION", &guide)) guide = "Not Installed";
    list.rows.insert(list.rows.begin(), {"G-GUIDE", guide});
    return list;
}

}  // namespace kiso::lmrachk
