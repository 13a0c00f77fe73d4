/*
 * Opens keys under the local machine root by path, one call at a time, and reads, writes or
 * deletes station identifiers and sub-keys there. A key that does not open gives an empty list,
 * false or no write. The lookup by identifier builds on the name listing and the reads, walking
 * both schedule trees down to the occurrences of weekly keys.
 */
#include "tv/timer/network_registry.h"

#include "tv/timer/reservation_entry.h"

namespace kiso::timer {
namespace {

constexpr const char* kStationIdValue = "CAIRNID";

bool OpenReservationKey(const std::string& path, reg::Key& key) {
    return reg::Key::Open(reg::Root::LocalMachine, path, key) == reg::kOk;
}

bool KeyExistsAt(const std::string& path) {
    reg::Key key;
    return OpenReservationKey(path, key);
}

}  // namespace

const char* const kWeekdayKeyNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// The names are collected before the caller sees the first one, so it may delete sub-keys during
// its walk without shifting the enumeration index.
std::vector<std::string> SubKeyNamesOf(const std::string& path) {
    std::vector<std::string> names;
    reg::Key key;
    if (!OpenReservationKey(path, key)) return names;
    std::string name;
    for (uint32_t i = 0; key.EnumKey(i, name) == reg::kOk; ++i) names.push_back(name);
    return names;
}

bool ReadKeyDword(const std::string& path, std::string_view name, uint32_t& out) {
    reg::Key key;
    return OpenReservationKey(path, key) && key.QueryDword(name, out) == reg::kOk;
}

bool ReadSubKeyDword(const reg::Key& key, std::string_view sub, std::string_view name, uint32_t& out) {
    reg::Key s;
    return key.OpenSub(sub, s) == reg::kOk && s.QueryDword(name, out) == reg::kOk;
}

bool ReadStationId(const std::string& path, uint32_t& id) { return ReadKeyDword(path, kStationIdValue, id); }

void WriteStationId(const std::string& path, uint32_t id) {
    reg::Key key;
    if (OpenReservationKey(path, key)) key.SetDword(kStationIdValue, id);
}

void RemoveStationId(const std::string& path) {
    reg::Key key;
    if (OpenReservationKey(path, key)) key.DeleteValue(kStationIdValue);
}

std::optional<std::string> FindKeyOfStationId(uint32_t id) {
    for (int tree : {1, 2}) {
        const std::string schedule = ScheduleKeyOf(tree);
        for (const std::string& name : SubKeyNamesOf(schedule)) {
            const std::string path = schedule + "\\" + name;
            uint32_t v = 0;
            if (ReadStationId(path, v) && v == id) return path;
            // The low seven bits select weekdays; with none set the key is a single reservation
            // and has no occurrences to look into.
            if (!ReadKeyDword(path, "Every", v) || (v & 0x7F) == 0) continue;
            for (const std::string& occurrence : SubKeyNamesOf(path + "\\Every")) {
                const std::string sub = path + "\\Every\\" + occurrence;
                if (ReadStationId(sub, v) && v == id) return sub;
            }
        }
    }
    return std::nullopt;
}

void DeleteReservationKey(const std::string& path) { reg::DeleteTree(reg::Root::LocalMachine, path); }

void MoveNextWeekOccurrences(const std::string& every_path) {
    for (const char* day : kWeekdayKeyNames) {
        const std::string day_path = every_path + "\\" + day;
        const std::string next_path = day_path + "2";
        uint32_t id = 0;
        if (!ReadStationId(next_path, id) || KeyExistsAt(day_path)) continue;
        reg::Key key;
        if (reg::Key::Create(reg::Root::LocalMachine, day_path, key) != reg::kOk) continue;
        // The new day key holds the identifier alone. In CompleteTree the ExpandWeekly call that
        // follows fills in date, time and channel.
        key.SetDword(kStationIdValue, id);
        DeleteReservationKey(next_path);
    }
}

}  // namespace kiso::timer
