// Our reservation manager: adds, replaces, reads, enumerates and deletes the
// reservations of the two Schedule trees, checks new ones (recordable
// minutes, overlaps in the timer's tree, free numbers) and keeps the reason
// of the last refusal. Every change stamps its tree's "Last Change", which
// is how the timer learns of it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock/clock.h"
#include "tv/kiso_guidemgr.h"
#include "tv/timer/reservation_entry.h"

namespace kiso::timer {

// Free bytes of a folder's file system; nothing when they cannot be read.
using FreeSpaceProbe = std::function<std::optional<uint64_t>(const std::string& folder)>;

// A new reservation or a replacement, as the dialog hands it over.
struct ReservationRequest {
    int channel = 0;          // position 1..124, 200 or 210
    std::string start;        // date-time texts
    std::string end;
    int kind = 0;
    int quality = 0;
    GuideWeeklyRecord weekly{};
};

// One reservation as the read and enumerate calls answer it.
struct ReservationView {
    int source = 0;           // tree
    int position = 0;         // station position of its channel; 0 when none
    std::string name;
    std::string datetime;     // date-time text of its start
    int32_t duration = 0;     // seconds
    int kind = 0;
    int quality = 0;
    int number = 0;
    GuideWeeklyRecord weekly{};
};

class GuideManager {
public:
    GuideManager(clock::Clock& clock, FreeSpaceProbe probe);

    // Stores a new reservation in the timer's tree; 1 with its number, or 0
    // with the reason kept for LastReason.
    int Add(const ReservationRequest& request, int32_t& number);
    // Replaces reservation `number` of the timer's tree by a new key that
    // keeps its name, cast and genre; 1 with the new key's number.
    int Replace(int number, const ReservationRequest& request, int32_t& new_number);
    int LastReason();

    int Read(int tree, int number, ReservationView& out);
    // The guide's tree first, then the timer's, each in key order.
    int First(ReservationView& out);
    int Next(ReservationView& out);

    // Deletes a reservation with all below it. With move_weekly a weekly
    // reservation is moved on to its next occurrence instead.
    int Delete(int tree, int number, bool move_weekly);

    // The minutes the recording folder still holds at a quality (1, 4, 7).
    int RecordableMinutes(int quality, int32_t& minutes);
    // Minutes to the next start in either tree (kept-off keys skipped).
    int MinutesToNext(int32_t& minutes);

private:
    struct Checked {
        std::time_t start = 0;
        uint32_t duration = 0;
        uint32_t mask = 0;
        int display = 0;
    };
    int Check(const ReservationRequest& r, int skip_number, Checked& out);
    int Fail(int reason);
    int WriteNew(const ReservationRequest& r, const Checked& c, const ReservationEntry* keep, int prefer,
                 int32_t& number);
    int NextFromCursor(ReservationView& out);
    std::time_t Now() const;

    clock::Clock& clock_;
    FreeSpaceProbe probe_;
    std::mutex mu_;
    int last_reason_ = GUIDEMGR_REASON_NONE;
    std::vector<std::pair<int, std::string>> cursor_keys_;
    size_t cursor_ = 0;
};

// The valid reservations of a tree in key order (missing or malformed dates
// and times skipped).
std::vector<ReservationEntry> ReadTree(int tree);

// The instance behind the library's exports.
GuideManager& ProcessGuideManager();

}  // namespace kiso::timer
