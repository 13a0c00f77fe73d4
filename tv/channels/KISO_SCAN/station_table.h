// The station table the channel-setting dialog reads and writes: one key
// per position 1..124 under the machine's "postable", with the chosen area
// in "zipcode"; the guide program's area setting; the video window's
// colour key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kiso::scan {

inline constexpr int kPositionCount = 124;
inline constexpr int kStationRecordMax = 120;
inline constexpr int kStationNameChars = 30;
inline constexpr int kTerrestrialRows = 62;
inline constexpr int kReceiveRows = 113;

// Row of a receive channel: 0..61 terrestrial 1..62, 62..112 cable 13..63.
inline int KindOfRow(int row) { return row < kTerrestrialRows ? 1 : 2; }
inline int ChannelOfRow(int row) { return row < kTerrestrialRows ? row + 1 : row - 49; }
// The "tuneCh" written for a row: terrestrial channel, or 100 + cable channel.
inline int TuneChOfRow(int row) { return row < kTerrestrialRows ? row + 1 : row + 51; }

// A text cut to at most `chars` characters (UTF-8, never split).
std::string CutToChars(const std::string& utf8, size_t chars);

struct StoredStation {
    int rowValue = 0;  // row + 1: 1..62 terrestrial, 63..113 cable
    int dispCh = 0;
    int position = 0;
    std::string name;
};

struct StoredTable {
    uint32_t zipcode = 0;
    std::vector<StoredStation> stations;  // in position order, at most 120
};

// Reads what is there; missing values read 0 or empty. Positions beyond
// the first 120 used ones, and tuning channels naming no row, are dropped.
StoredTable ReadStationTable();

// A row to store: viewable, with a position, display channel and name.
struct StationRow {
    int row = 0;
    int dispCh = 0;
    int position = 0;  // 1..124
    std::string name;
};

// Replaces the table in one transaction: every position key with its
// values zeroed, then the rows. False when anything failed; the old table
// then stands as it was.
bool WriteStationTable(uint32_t zipcode, const std::vector<StationRow>& rows);

// The guide program's library folder ("APP_PATH" of its AppPath key), or "".
std::string GuideLibraryFolder();

// The guide program's area: when its "zipcode" can be read, "zipUpdate"
// tells whether it changed, and a changed one is written as "%03d".
void UpdateGuideArea(uint32_t areaCode);

// "ColorKey" of the common key, 0x100010 when it cannot be read.
uint32_t ReadColorKey();

}  // namespace kiso::scan
