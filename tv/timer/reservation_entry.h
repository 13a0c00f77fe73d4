// The reservation keys of the two Schedule trees: one numbered key per
// reservation with its date, time, duration, kind, channel and quality, and
// the change stamp "Last Change" on each tree. Reading is defensive: the
// guide's tree is written by another program, and a key whose date or time
// is missing or malformed does not count as a reservation.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"

namespace kiso::timer {

inline constexpr const char* kGuideScheduleKey = "Software\\Gemstar\\GuidePlus\\QELKISO\\Schedule";
inline constexpr const char* kTimerScheduleKey = "Software\\Corvane\\KQ-Kiso\\1.0\\Schedule";
inline constexpr const char* kStampValue = "Last Change";
// A reservation kept off the network station: hidden from the timer.
inline constexpr uint32_t kCairnKeptOff = 9999;

// The Schedule key of tree 1 (guide) or 2 (timer); nullptr for others.
const char* ScheduleKeyOf(int tree);

// "Feature" texts of the three kinds (1 record, 2 view, 3 record to DVD-RAM).
const char* FeatureOfKind(int kind);
// The kind of a "Feature" text, by its first six characters.
int KindOfFeature(std::string_view feature);

struct ReservationEntry {
    int tree = 0;
    int number = 0;               // the key name read as a number
    std::string key_name;
    std::time_t start = 0;        // local time, seconds 0
    std::optional<uint32_t> duration;  // "Duration", seconds
    int kind = 2;                 // from "Feature"
    uint32_t channel = 0;         // "Tuner\Channel", low 16 bits
    uint32_t quality = 0;         // "Capture\Quality", low byte
    std::string name, cast, genre;
    uint32_t every = 0;           // weekday mask, bit 0 Sunday; 0 for one time
    std::optional<uint32_t> cairn_id;

    bool recording() const { return kind == 1 || kind == 3; }
    // The time it occupies: its duration when recording, one minute otherwise.
    std::time_t end() const { return start + std::time_t(recording() ? duration.value_or(60) : 60); }
};

// The number a key name stands for (its leading decimal digits), 0 when it
// has none.
int NumberOfKeyName(std::string_view name);

// Reads a reservation key below a Schedule key; false when "Date" or "Time"
// is missing or malformed.
bool ReadReservation(const reg::Key& schedule, const std::string& key_name, int tree, ReservationEntry& out);

// "%02d/%02d/%04d" (day, month, year) and "%02d:%02d" of a local time, and
// back. The parsers accept what a "%d"-style reader would and check ranges.
std::string FormatDate(std::time_t t);
std::string FormatTime(std::time_t t);
std::optional<std::time_t> ParseDateTime(std::string_view date, std::string_view time);

// Date-time texts "%04d%02d%02d%02d%02d" of the manager's interface.
std::string FormatDateTimeText(std::time_t t);
std::optional<std::time_t> ParseDateTimeText(std::string_view text);

// Local midnight plus days, keeping the hour and minute of t (summer time
// safe). Weekday of a local time, 0 Sunday.
std::time_t AddDays(std::time_t t, int days);
int WeekdayOf(std::time_t t);

// The first start at t's hour and minute on a day d >= t's day whose
// weekday is in the mask and that lies after `after`; t itself when the mask
// is 0.
std::time_t NextWeeklyStart(std::time_t t, uint32_t mask, std::time_t after);

// Writes "Last Change" of a tree with the local time of now; a text equal
// to the one stored gets a counter appended, so that every change is seen.
bool TouchStamp(int tree, std::time_t now);

}  // namespace kiso::timer
