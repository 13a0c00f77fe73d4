// Weekly reservations on the network recorder: the station takes dated
// reservations only, so each selected weekday of a weekly key gets two
// occurrence keys under its "Every" sub-key, the next one ("Monday") and
// the one a week later ("Monday2").
#include "tv/timer/network_recorder.h"

#include <cstdio>

#include "platform/registry/registry.h"
#include "tv/timer/network_registry.h"
#include "tv/timer/reservation_entry.h"

namespace kiso::timer {
namespace {

constexpr int kDaysPerWeek = 7;
constexpr std::time_t kSecondsPerWeek = 7 * 86400;

// Turns the station's quality back into the "Quality" value MapToRecord reads; whatever is neither
// high nor economy becomes 4.
uint32_t CaptureQualityOf(uint32_t station_quality) {
    return station_quality == crn::kCairnQualityEconomy ? 7u : station_quality == crn::kCairnQualityHigh ? 1u : 4u;
}

// Undoes the band split of MapToRecord: 5 in the high band is 17, 1 in the cable band is 113.
int32_t TuningChannelOf(const crn::CairnReserveRecord& r) {
    const int32_t number = int32_t(r.channel & 0xFFFF);
    return r.band == crn::kCairnBandHigh ? number + 12 : r.band == crn::kCairnBandCable ? number + 112 : number;
}

// The first start on weekday `day` from the weekly key's own date (whose
// weekday is `from_weekday`) at its time that is not before now.
std::time_t NextOccurrence(std::time_t weekly_start, int from_weekday, int day, std::time_t now) {
    // Adding a week before the remainder keeps the result from 0 to 6: from Wednesday (3) to
    // Monday (1) it is (1 - 3 + 7) % 7 = 5 days.
    int ahead = (day - from_weekday + kDaysPerWeek) % kDaysPerWeek;
    if (ahead == 0 && weekly_start <= now) ahead = kDaysPerWeek;
    std::time_t next = AddDays(weekly_start, ahead);
    if (next < now) {
        // Whole weeks at once for a date far behind, then week by week.
        const std::time_t weeks = (now - next) / kSecondsPerWeek;
        // The jump stops short and the loop does the rest, so the first start that is not before
        // now is not overshot. From 24 days behind, weeks is 3, the jump covers 14 days, and two
        // further weeks end 4 days ahead.
        if (weeks > 1) next = AddDays(next, int(weeks - 1) * kDaysPerWeek);
        while (next < now) next = AddDays(next, kDaysPerWeek);
    }
    return next;
}

bool KeyIsThere(const std::string& path) {
    reg::Key key;
    return reg::Key::Open(reg::Root::LocalMachine, path, key) == reg::kOk;
}

}  // namespace

int WeekdayOfDate(int year, int month, int day) {
    int y = year, m = month;
    // January and February count as months 13 and 14 of the year before, which puts the leap day
    // at the end of the counted year. The result is 0 for Sunday: 1 May 2024 gives 2024 + 14 + 506
    // - 20 + 5 + 1 = 2530, and 2530 % 7 = 3, Wednesday.
    if (month <= 2) {
        y = year - 1;
        m = month + 12;
    }
    return (y + (m * 26 + 16) / 10 + y / 4 - y / 100 + y / 400 + day) % 7;
}

void CNetworkRecorder::WriteOccurrenceKey(const std::string& key_path, std::time_t start,
                                          const crn::CairnReserveRecord& weekly) {
    // Writes the values MapToRecord needs to read the occurrence as a reservation. No station
    // identifier is written; BuildKey decides about that afterwards.
    reg::Key key, sub;
    if (reg::Key::Create(reg::Root::LocalMachine, key_path, key) != reg::kOk) return;
    const std::time_t seconds = TimeOfCairn(weekly.end) - TimeOfCairn(weekly.start);
    key.SetDword("Active", 1);
    // Zero marks the occurrence as a single reservation, which ends the mutual calls of BuildKey
    // and ExpandWeekly.
    key.SetDword("Every", 0);
    key.SetDword("On", 1);
    key.SetString("Date", FormatDate(start));
    key.SetString("Feature", "DSVCAP");
    key.SetString("Time", FormatTime(start));
    key.SetDword("Duration", seconds > 0 ? uint32_t(seconds) : uint32_t(-1));
    const crn::CairnTime t = CairnTimeOf(start);
    char name[96];
    std::snprintf(name, sizeof name, "%4d年%2d月%2d日%2d時%2d分%dCH", t.year, t.month, t.day, t.hour, t.minute,
                  int(weekly.channel & 0xFFFF));
    key.SetString("Name", name);
    int32_t channel = 0;
    char station_name[80] = {};
    if (parts_.guide.name_of)
        parts_.guide.name_of(TuningChannelOf(weekly), station_name, int32_t(sizeof station_name), 0, &channel);
    if (key.CreateSub("Tuner", sub) == reg::kOk) sub.SetDword("Channel", uint32_t(channel));
    if (key.CreateSub("Video", sub) == reg::kOk) sub.SetDword("Scheduled Connector", 1);
    if (key.CreateSub("Capture", sub) == reg::kOk) sub.SetDword("Quality", CaptureQualityOf(weekly.quality));
}

int CNetworkRecorder::ExpandWeekly(int tree, const std::string& key_path, uint32_t mask,
                                   const crn::CairnReserveRecord& weekly, std::time_t now,
                                   std::vector<crn::CairnReserveRecord>* list) {
    const std::string every = key_path + "\\Every";
    reg::Key every_key;
    if (reg::Key::Create(reg::Root::LocalMachine, every, every_key) != reg::kOk) return 0;
    const std::time_t weekly_start = TimeOfCairn(weekly.start);
    const int w = WeekdayOfDate(weekly.start.year, weekly.start.month, weekly.start.day);

    for (int i = 0; i < kDaysPerWeek; ++i) {
        const std::string day_path = every + "\\" + kWeekdayKeyNames[i];
        const std::string next_path = day_path + "2";
        // Bit i stands for kWeekdayKeyNames[i]. Once a deselected day's keys are gone,
        // SyncToRecorder no longer finds their identifiers and deletes the station's reservations.
        if (!(mask >> i & 1)) {
            DeleteReservationKey(day_path);
            DeleteReservationKey(next_path);
            continue;
        }
        crn::CairnReserveRecord r;
        // An occurrence that has begun makes room, so that next week's can take over its key
        // below.
        if (MapToRecord(day_path, r) && TimeOfCairn(r.start) <= now) DeleteReservationKey(day_path);
        const bool next_maps = MapToRecord(next_path, r);
        uint32_t id = 0;
        if (next_maps && TimeOfCairn(r.start) > now && ReadStationId(next_path, id)) {
            // Next week's occurrence, already on the station, moves up.
            if (!KeyIsThere(day_path)) {
                reg::Key moved;
                if (reg::Key::Create(reg::Root::LocalMachine, day_path, moved) == reg::kOk) {
                    WriteStationId(day_path, id);
                    DeleteReservationKey(next_path);
                }
            }
        } else if (!next_maps || TimeOfCairn(r.start) <= now) {
            DeleteReservationKey(next_path);
        }
        // Both weeks are written afresh. After a move the day key keeps its identifier, while the
        // new second-week key has none and goes through BuildNewKey.
        const std::time_t next = NextOccurrence(weekly_start, w, i, now);
        WriteOccurrenceKey(day_path, next, weekly);
        WriteOccurrenceKey(next_path, AddDays(next, kDaysPerWeek), weekly);
    }

    // The weekly key's own date: its next start still ahead.
    std::tm today{};
    // Today's date with the weekly key's time of day is the point from which NextWeeklyStart
    // searches the selected days.
    localtime_r(&now, &today);
    today.tm_hour = weekly.start.hour;
    today.tm_min = weekly.start.minute;
    today.tm_sec = 0;
    today.tm_isdst = -1;
    reg::Key key;
    if (reg::Key::Open(reg::Root::LocalMachine, key_path, key) == reg::kOk)
        key.SetString("Date", FormatDate(NextWeeklyStart(std::mktime(&today), mask, now)));

    // Without a list only the registry is brought up to date; the occurrences are not offered to
    // the station.
    if (!list) return 0;
    for (const std::string& name : SubKeyNamesOf(every)) {
        const int r = BuildKey(tree, every + "\\" + name, *list);
        if (r < 0) return r;
    }
    return 0;
}

}  // namespace kiso::timer
