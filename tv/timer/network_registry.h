// The registry side of the network recorder: the station identifier
// "CAIRNID" of reservation keys, their sub-keys and values, and the weekly
// keys' occurrence sub-tree "Every".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace kiso::timer {

// The names of a key's sub-keys in enumeration order; none when it is missing.
std::vector<std::string> SubKeyNamesOf(const std::string& path);

bool ReadKeyDword(const std::string& path, std::string_view name, uint32_t& out);
bool ReadSubKeyDword(const reg::Key& key, std::string_view sub, std::string_view name, uint32_t& out);

// "CAIRNID" of a reservation key.
bool ReadStationId(const std::string& path, uint32_t& id);
void WriteStationId(const std::string& path, uint32_t id);
void RemoveStationId(const std::string& path);
// The key that carries a station identifier: the guide's tree first, then
// the timer's, each looking into the occurrences of its weekly keys.
std::optional<std::string> FindKeyOfStationId(uint32_t id);

// Deletes a key with everything below it, all or nothing.
void DeleteReservationKey(const std::string& path);

// The weekday names of the occurrence keys, 0 Sunday.
extern const char* const kWeekdayKeyNames[7];
// After an occurrence went: each day whose next-week key carries an
// identifier while the day's key is gone gets its day key back with that
// identifier, and the next-week key goes.
void MoveNextWeekOccurrences(const std::string& every_path);

}  // namespace kiso::timer
