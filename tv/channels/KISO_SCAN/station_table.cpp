/*
 * Keeps the station table in the registry, with one numbered subkey per position beneath a key
 * that also holds the area's zipcode. Reading turns the used positions into records, while writing
 * blanks the positions first and then fills in the assigned rows. Both directions cut names to the
 * same character limit. The remaining functions read or update separate keys for the guide's
 * folder and area and for the colour key.
 */
#include "tv/channels/KISO_SCAN/station_table.h"

#include <cstdio>
#include <cstdlib>

#include "platform/registry/registry.h"

namespace kiso::scan {
namespace {

constexpr const char* kStationTableKey = "Software\\Corvane\\KQ-Kiso\\1.0\\postable";
constexpr const char* kCommonKey = "Software\\Corvane\\KQ-Kiso\\Common";
constexpr const char* kGuideAppPathKey = "Software\\Gemstar\\GuidePlus\\QELKISO\\AppPath";
constexpr const char* kGuideConfigKey = "Software\\Gemstar\\GuidePlus\\QELKISO\\CONFIG";
constexpr uint32_t kDefaultColorKey = 0x100010;

// An absent or unreadable value counts as 0, so a position without "tuneCh" reads as unassigned.
uint32_t DwordOr0(const reg::Key& key, const char* name) {
    uint32_t v = 0;
    return key.QueryDword(name, v) == reg::kOk ? v : 0;
}

}  // namespace

// Counts lead bytes and skips the continuation bytes (10xxxxxx) after each, so a cut never splits
// a character: three-byte "日" followed by "本", cut to 1, keeps 3 bytes.
std::string CutToChars(const std::string& utf8, size_t chars) {
    size_t i = 0;
    for (size_t n = 0; i < utf8.size() && n < chars; ++n) {
        ++i;
        while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
    }
    return utf8.substr(0, i);
}

StoredTable ReadStationTable() {
    StoredTable t;
    reg::Key table;
    if (reg::Key::Open(reg::Root::LocalMachine, kStationTableKey, table) != reg::kOk) return t;
    t.zipcode = DwordOr0(table, "zipcode");
    for (int p = 1; p <= kPositionCount && int(t.stations.size()) < kStationRecordMax; ++p) {
        reg::Key key;
        // A missing subkey is only a gap; later positions are still read.
        if (table.OpenSub(std::to_string(p), key) != reg::kOk) continue;
        const uint32_t tune = DwordOr0(key, "tuneCh");
        if (tune == 0) continue;
        // Stored numbers from 100 up lie 50 above the row value, so 150 becomes 100. The 64-bit
        // type lets the range check run before narrowing to int.
        const int64_t value = tune >= 100 ? int64_t(tune) - 50 : int64_t(tune);
        if (value < 1 || value > kReceiveRows) continue;  // names no receive channel
        StoredStation s;
        s.rowValue = int(value);
        // Dropping the top bit keeps the number non-negative as an int.
        s.dispCh = int(DwordOr0(key, "dispCh") & 0x7FFFFFFF);
        s.position = p;
        if (key.QueryString("stName", s.name) != reg::kOk) s.name.clear();
        s.name = CutToChars(s.name, kStationNameChars);
        t.stations.push_back(std::move(s));
    }
    return t;
}

bool WriteStationTable(uint32_t zipcode, const std::vector<StationRow>& rows) {
    reg::Transaction transaction(reg::Root::LocalMachine);
    if (transaction.status() != reg::kOk) return false;
    reg::Key table;
    if (reg::Key::Create(reg::Root::LocalMachine, kStationTableKey, table) != reg::kOk) return false;
    if (table.SetDword("zipcode", zipcode) != reg::kOk) return false;
    // Blanking creates the subkeys that the next loop opens, and clears positions no row claims;
    // their zero "tuneCh" makes the reader skip them.
    for (int p = 1; p <= kPositionCount; ++p) {
        reg::Key key;
        if (table.CreateSub(std::to_string(p), key) != reg::kOk || key.SetDword("dispCh", 0) != reg::kOk ||
            key.SetString("stName", "") != reg::kOk || key.SetDword("tuneCh", 0) != reg::kOk ||
            key.SetDword("stCode", 0) != reg::kOk)
            return false;
    }
    // If two rows share a position, the later one wins.
    for (const StationRow& r : rows) {
        reg::Key key;
        if (r.position < 1 || r.position > kPositionCount) return false;
        if (table.OpenSub(std::to_string(r.position), key) != reg::kOk ||
            key.SetDword("dispCh", uint32_t(r.dispCh)) != reg::kOk ||
            key.SetDword("tuneCh", uint32_t(TuneChOfRow(r.row))) != reg::kOk ||
            key.SetString("stName", CutToChars(r.name, kStationNameChars)) != reg::kOk)
            return false;
    }
    return transaction.Commit() == reg::kOk;
}

std::string GuideLibraryFolder() {
    reg::Key key;
    std::string folder;
    if (reg::Key::Open(reg::Root::LocalMachine, kGuideAppPathKey, key) != reg::kOk ||
        key.QueryString("APP_PATH", folder) != reg::kOk)
        return {};
    return folder;
}

void UpdateGuideArea(uint32_t areaCode) {
    reg::Key config;
    if (reg::Key::Create(reg::Root::LocalMachine, kGuideConfigKey, config) != reg::kOk) return;
    std::string zip;
    if (config.QueryString("zipcode", zip) != reg::kOk) return;
    zip = CutToChars(zip, 30);
    // Base 10 matters because the text is zero-padded: "013" must read as 13, not as octal.
    const long stored = std::strtol(zip.c_str(), nullptr, 10);
    if (stored == long(areaCode)) {
        config.SetDword("zipUpdate", 0);
        return;
    }
    config.SetDword("zipUpdate", 1);
    char text[16];
    std::snprintf(text, sizeof text, "%03d", int(areaCode));
    config.SetString("zipcode", text);
}

uint32_t ReadColorKey() {
    reg::Key key;
    uint32_t v = 0;
    // The default applies only when the key or value can't be read; a stored 0 is returned as it
    // is.
    if (reg::Key::Open(reg::Root::LocalMachine, kCommonKey, key) != reg::kOk || key.QueryDword("ColorKey", v) != reg::kOk)
        return kDefaultColorKey;
    return v;
}

}  // namespace kiso::scan
