/*
 * Keeps the recording and viewing reservations that live as numbered keys in two registry trees,
 * one of the guide and one of the timer. A new or replaced reservation is checked first, for its
 * form, disk room and overlap with the timer tree, and then written under a free number in that
 * tree. Reading, listing and deleting work on either tree and go back to the registry for the
 * values. What is kept in memory is the last failure reason and the listing cursor, both guarded
 * by one mutex that is not held during registry access. A change to a tree ends with a touch of
 * its stamp, after the keys are complete.
 */
#include "tv/timer/guide_manager.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/paths/paths.h"
#include "platform/registry/registry.h"
#include "tv/app/settings_store.h"
#include "tv/timer/station_table.h"

namespace kiso::timer {
namespace {

constexpr uint64_t kReserveBytes = 0x40000000;   // 1 GiB kept free
constexpr size_t kKeyNameChars = 15;
// Three digits at most, which is what the "%03d" key names and the 8-byte name buffer in WriteNew
// allow for.
constexpr int kMaxNumber = 999;
constexpr const char* kAppPathKey = "Software\\Corvane\\KQ-Kiso\\AppPath";

bool SuiteInstalled() {
    reg::Key app;
    return reg::Key::Open(reg::Root::LocalMachine, kAppPathKey, app) == reg::kOk;
}

// Key names of a tree in key order.
std::vector<std::string> KeyNames(int tree) {
    std::vector<std::string> names;
    reg::Key schedule;
    const char* path = ScheduleKeyOf(tree);
    // An unknown tree and a schedule key that cannot be opened both give an empty list, so callers
    // cannot tell them from a tree without reservations.
    if (!path || reg::Key::Open(reg::Root::LocalMachine, path, schedule) != reg::kOk) return names;
    std::string name;
    // The names are gathered in full before a caller acts on them, because deleting a key during
    // the enumeration would shift the indexes.
    for (uint32_t i = 0; schedule.EnumKey(i, name) == reg::kOk; ++i)
        if (name.size() <= kKeyNameChars) names.push_back(name);
    return names;
}

// False covers an unknown tree, a key deleted since it was listed and values that ReadReservation
// does not accept.
bool ReadEntry(int tree, const std::string& key_name, ReservationEntry& out) {
    reg::Key schedule;
    const char* path = ScheduleKeyOf(tree);
    return path && reg::Key::Open(reg::Root::LocalMachine, path, schedule) == reg::kOk &&
           ReadReservation(schedule, key_name, tree, out);
}

// The key of a reservation number in a tree, whether or not its values are
// usable.
std::optional<std::string> FindKeyName(int tree, int number) {
    if (number <= 0) return std::nullopt;
    for (const std::string& n : KeyNames(tree))
        if (NumberOfKeyName(n) == number) return n;
    return std::nullopt;
}

// Only the days array counts; count and every_day of the caller's record are not looked at. Days 1
// and 3 give 2 + 8 = 10.
uint32_t MaskOf(const GuideWeeklyRecord& w) {
    uint32_t m = 0;
    for (int i = 0; i < 7; ++i)
        if (w.days[i]) m |= 1u << i;
    return m;
}

// The reverse of MaskOf, with the two derived fields filled in: 10 gives a count of 2, and 127
// gives 7 and every_day. Bits above 6 are ignored.
GuideWeeklyRecord WeeklyOf(uint32_t mask) {
    GuideWeeklyRecord w{};
    for (int i = 0; i < 7; ++i) {
        w.days[i] = int32_t(mask >> i & 1);
        w.count += w.days[i];
    }
    w.every_day = w.count == 7;
    return w;
}

// Occurrences of a reservation from `from` to `to`, as [start, end) pairs.
std::vector<std::pair<std::time_t, std::time_t>> Occurrences(std::time_t start, std::time_t length, uint32_t mask,
                                                             std::time_t from, std::time_t to) {
    std::vector<std::pair<std::time_t, std::time_t>> out;
    // A one-off reservation has a single occurrence, returned even when it lies outside the
    // window.
    if (mask == 0) {
        out.emplace_back(start, start + length);
        return out;
    }
    std::time_t first = NextWeeklyStart(start, mask, std::max(start, from) - 1);
    for (int d = 0; d < 16; ++d) {
        std::time_t c = AddDays(first, d);
        if (c > to) break;
        // The mask is indexed by weekday in the same order as the days array, so mask 10 keeps the
        // dates whose weekday is 1 or 3.
        if (mask >> WeekdayOf(c) & 1) out.emplace_back(c, c + length);
    }
    return out;
}

// Both ends are strict, so a reservation that starts in the very second another ends does not
// overlap it.
bool Overlaps(const std::vector<std::pair<std::time_t, std::time_t>>& a,
              const std::vector<std::pair<std::time_t, std::time_t>>& b) {
    for (auto& x : a)
        for (auto& y : b)
            if (x.first < y.second && y.first < x.second) return true;
    return false;
}

bool WriteSubDword(const reg::Key& key, const char* sub, const char* name, uint32_t v) {
    reg::Key s;
    return key.CreateSub(sub, s) == reg::kOk && s.SetDword(name, v) == reg::kOk;
}

ReservationView ViewOf(const ReservationEntry& e) {
    ReservationView v;
    v.source = e.tree;
    // A channel missing from the station table leaves position at its default; the view is still
    // returned.
    if (auto s = StationOfDisplay(int(e.channel))) v.position = s->position;
    v.name = e.name;
    v.datetime = FormatDateTimeText(e.start);
    // A missing duration is shown as 0, and one too large for int32_t is capped rather than
    // turning negative.
    v.duration = int32_t(std::min<uint32_t>(e.duration.value_or(0), uint32_t(std::numeric_limits<int32_t>::max())));
    v.kind = e.kind;
    v.quality = int(e.quality);
    v.number = e.number;
    v.weekly = e.every ? WeeklyOf(e.every) : GuideWeeklyRecord{};
    return v;
}

}  // namespace

// Entries with unusable values are left out here, yet their key names still count as taken in
// WriteNew.
std::vector<ReservationEntry> ReadTree(int tree) {
    std::vector<ReservationEntry> out;
    for (const std::string& n : KeyNames(tree)) {
        ReservationEntry e;
        if (ReadEntry(tree, n, e)) out.push_back(std::move(e));
    }
    return out;
}

GuideManager::GuideManager(clock::Clock& clock, FreeSpaceProbe probe) : clock_(clock), probe_(std::move(probe)) {}

std::time_t GuideManager::Now() const { return std::chrono::system_clock::to_time_t(clock_.Now()); }

// Returns 0 so that a caller can record the reason and fail in one statement. Success does not
// clear the reason, and Read, Delete and the listing calls do not set it, so LastReason has
// meaning only right after Add or Replace has returned 0.
int GuideManager::Fail(int reason) {
    std::lock_guard g(mu_);
    last_reason_ = reason;
    return 0;
}

int GuideManager::LastReason() {
    std::lock_guard g(mu_);
    return last_reason_;
}

int GuideManager::RecordableMinutes(int quality, int32_t& minutes) {
    auto free = probe_(tvapp::CSettingsStore::ReadRecPath());
    if (!free) return 0;
    const bool hq = tvapp::CSettingsStore::Get(tvapp::values::HQ) == 1;
    // High quality has two bitrate codes, chosen by the HQ setting; a quality that is neither high
    // nor economy uses 11.
    const int code = quality == tvapp::kQualityHigh ? (hq ? 1 : 10) : quality == tvapp::kQualityEconomy ? 12 : 11;
    // Bytes per second. A bitrate value of 8000 gives 8000 * 125 + 28000 = 1028000, so 11 GiB
    // free, 10 of them usable, last 10444 seconds, or 174 minutes. The added constant also keeps
    // the divisor above zero when the bitrate is 0 or negative.
    const uint64_t rate = uint64_t(std::max<int32_t>(tvapp::CSettingsStore::GetVideoBitrate(code), 0)) * 125 + 28000;
    // The values are unsigned, so subtracting the reserve from less free space would wrap to a
    // huge number; such a disk counts as having no room.
    const uint64_t usable = *free > kReserveBytes ? *free - kReserveBytes : 0;
    minutes = int32_t(std::min<uint64_t>(usable / rate / 60, uint64_t(std::numeric_limits<int32_t>::max())));
    return 1;
}

// Returns the reason instead of recording it, which is left to Add and Replace. The fields of out
// are filled on the way, so they are complete only when the result is GUIDEMGR_REASON_NONE.
int GuideManager::Check(const ReservationRequest& r, int skip_number, Checked& out) {
    if (!SuiteInstalled()) return GUIDEMGR_REASON_NOT_INSTALLED;
    if (r.kind < GUIDEMGR_KIND_RECORD || r.kind > GUIDEMGR_KIND_RECORD_DVD) return GUIDEMGR_REASON_BAD_REQUEST;
    const bool recording = r.kind != GUIDEMGR_KIND_VIEW;
    auto start = ParseDateTimeText(r.start);
    auto end = ParseDateTimeText(r.end);
    auto station = StationAt(r.channel);
    // A viewing reservation needs an end that parses too, though its value is not used further on.
    if (!start || !end || !station) return GUIDEMGR_REASON_BAD_REQUEST;
    if (recording && *end <= *start) return GUIDEMGR_REASON_BAD_REQUEST;
    out.duration = recording ? uint32_t(*end - *start) : 0;
    out.mask = MaskOf(r.weekly);
    // A weekly reservation is dated at its next occurrence.
    out.start = NextWeeklyStart(*start, out.mask, out.mask ? std::max(*start - 1, Now()) : *start - 1);
    out.display = station->display;

    // Disk room is asked for only with this kind; the other recording kind passes without it.
    if (r.kind == GUIDEMGR_KIND_RECORD) {
        int32_t minutes = 0;
        if (!RecordableMinutes(r.quality, minutes)) return GUIDEMGR_REASON_NO_FREE_SPACE;
        // Compared in seconds and in 64 bits: with 174 minutes of room, 10440 seconds fit and
        // 10441 do not.
        if (int64_t(out.duration) > int64_t(minutes) * 60) return GUIDEMGR_REASON_NO_ROOM;
    }

    // Viewing has no duration, so it is given a minute for the comparison. With a length of 0 it
    // would not clash with a reservation that starts in the same second.
    const std::time_t length = recording ? std::time_t(out.duration) : 60;
    for (const ReservationEntry& e : ReadTree(GUIDEMGR_TREE_TIMER)) {
        // Replace passes the number of the reservation it is changing, which would otherwise clash
        // with itself; Add passes 0.
        if (e.number == skip_number) continue;
        const std::time_t from = std::min(Now(), std::min(out.start, e.start));
        const std::time_t to = std::max(out.start, e.start) + 8 * 86400;
        if (Overlaps(Occurrences(out.start, length, out.mask, from, to),
                     Occurrences(e.start, e.end() - e.start, e.every, from, to)))
            return GUIDEMGR_REASON_OVERLAP;
    }
    return GUIDEMGR_REASON_NONE;
}

// Takes the lowest free number: with 1, 2 and 4 in use the result is 3. prefer only marks its own
// number as free and gives it no precedence over a lower one. keep supplies the texts carried over
// from a replaced reservation.
int GuideManager::WriteNew(const ReservationRequest& r, const Checked& c, const ReservationEntry* keep, int prefer,
                           int32_t& number) {
    std::vector<bool> used(kMaxNumber + 1, false);
    // Goes by key names rather than ReadTree, so a key whose values cannot be read still holds its
    // number and is not written over.
    for (const std::string& n : KeyNames(GUIDEMGR_TREE_TIMER))
        if (int k = NumberOfKeyName(n); k > 0 && k <= kMaxNumber) used[size_t(k)] = true;
    if (prefer > 0 && prefer <= kMaxNumber) used[size_t(prefer)] = false;

    for (int n = 1; n <= kMaxNumber; ++n) {
        if (used[size_t(n)] && n != prefer) continue;
        char name[8];
        std::snprintf(name, sizeof name, "%03d", n);
        reg::Key key;
        bool created = false;
        const std::string path = std::string(kTimerScheduleKey) + "\\" + name;
        // Create also opens a key that exists already, so created is what tells a new number from
        // one taken since the list was read.
        if (reg::Key::Create(reg::Root::LocalMachine, path, key, created) != reg::kOk)
            return GUIDEMGR_REASON_WRITE_FAILED;
        if (!created && n != prefer) continue;   // taken meanwhile by another writer

        // The chain stops at the first value that fails, which can leave a key half filled; the
        // clean-up below depends on ok for that.
        bool ok = key.SetString("Date", FormatDate(c.start)) == reg::kOk &&
                  key.SetString("Time", FormatTime(c.start)) == reg::kOk &&
                  key.SetDword("Duration", c.duration) == reg::kOk &&
                  key.SetString("Feature", FeatureOfKind(r.kind)) == reg::kOk &&
                  key.SetDword("Active", 1) == reg::kOk &&
                  WriteSubDword(key, "Tuner", "Channel", uint32_t(c.display)) &&
                  WriteSubDword(key, "Capture", "Quality", uint32_t(r.quality));
        // Written for weekly reservations only; a one-off simply lacks the value.
        if (ok && c.mask) ok = key.SetDword("Every", c.mask) == reg::kOk;
        if (ok && keep) {
            ok = key.SetString("Name", keep->name) == reg::kOk && key.SetString("Cast", keep->cast) == reg::kOk &&
                 key.SetString("GenreName", keep->genre) == reg::kOk;
        }
        if (!ok) {
            // Takes the partial key away, so that it neither shows up as a reservation nor holds a
            // number.
            reg::DeleteTree(reg::Root::LocalMachine, path);
            return GUIDEMGR_REASON_WRITE_FAILED;
        }
        number = n;
        return GUIDEMGR_REASON_NONE;
    }
    return GUIDEMGR_REASON_NO_NUMBER;
}

int GuideManager::Add(const ReservationRequest& request, int32_t& number) {
    Checked c;
    if (int reason = Check(request, 0, c)) return Fail(reason);
    if (int reason = WriteNew(request, c, nullptr, 0, number)) return Fail(reason);
    // Reached only when the key is complete; a refused or failed request leaves the stamp alone.
    TouchStamp(GUIDEMGR_TREE_TIMER, Now());
    return 1;
}

int GuideManager::Replace(int number, const ReservationRequest& request, int32_t& new_number) {
    // Tested before the lookup, so that a missing installation is reported as such and not as an
    // unknown number.
    if (!SuiteInstalled()) return Fail(GUIDEMGR_REASON_NOT_INSTALLED);
    auto key_name = FindKeyName(GUIDEMGR_TREE_TIMER, number);
    ReservationEntry old;
    if (!key_name || !ReadEntry(GUIDEMGR_TREE_TIMER, *key_name, old)) return Fail(GUIDEMGR_REASON_BAD_REQUEST);
    // A reservation that is due this very second already counts as started. A weekly one is judged
    // by its stored date.
    if (old.start <= Now()) return Fail(GUIDEMGR_REASON_STARTED);
    Checked c;
    if (int reason = Check(request, number, c)) return Fail(reason);

    // The replacement goes to a free number first, so that a failed write
    // leaves the old reservation as it was; only when every other number is
    // taken does it take the old one's place.
    int32_t made = 0;
    int reason = WriteNew(request, c, &old, 0, made);
    if (reason == GUIDEMGR_REASON_NO_NUMBER) {
        const std::string path = std::string(kTimerScheduleKey) + "\\" + *key_name;
        // WriteNew found all 999 numbers in use, so the old key has to go before its number can be
        // written again. From here its name, cast and genre exist only in old.
        if (reg::DeleteTree(reg::Root::LocalMachine, path) != reg::kOk) return Fail(GUIDEMGR_REASON_WRITE_FAILED);
        reason = WriteNew(request, c, &old, number, made);
    } else if (reason == GUIDEMGR_REASON_NONE) {
        // The new key is complete by now, so the old one can go.
        reg::DeleteTree(reg::Root::LocalMachine, std::string(kTimerScheduleKey) + "\\" + *key_name);
    }
    if (reason) return Fail(reason);
    TouchStamp(GUIDEMGR_TREE_TIMER, Now());
    // The number usually changes: replacing 2 while 1, 2 and 3 are taken gives 4. The caller must
    // go on with new_number, which is set only on success.
    new_number = made;
    return 1;
}

int GuideManager::Read(int tree, int number, ReservationView& out) {
    auto key_name = FindKeyName(tree, number);
    ReservationEntry e;
    if (!key_name || !ReadEntry(tree, *key_name, e)) return 0;
    out = ViewOf(e);
    return 1;
}

// Takes a snapshot of the key names, guide tree first, and starts the cursor over. Reservations
// added later do not appear until First is called again.
int GuideManager::First(ReservationView& out) {
    std::vector<std::pair<int, std::string>> keys;
    for (int tree : {GUIDEMGR_TREE_GUIDE, GUIDEMGR_TREE_TIMER})
        for (std::string& n : KeyNames(tree)) keys.emplace_back(tree, std::move(n));
    {
        std::lock_guard g(mu_);
        cursor_keys_ = std::move(keys);
        cursor_ = 0;
    }
    return NextFromCursor(out);
}

// Before a call to First the list is empty and this returns 0.
int GuideManager::Next(ReservationView& out) { return NextFromCursor(out); }

int GuideManager::NextFromCursor(ReservationView& out) {
    // Keys that were deleted since the snapshot or cannot be read are passed over, so 0 means the
    // end of the list and not a bad entry.
    for (;;) {
        std::pair<int, std::string> key;
        {
            // The lock covers picking a key and moving the cursor, not the registry read. The
            // cursor belongs to the manager, so two callers listing at once share it and each gets
            // only part of the list.
            std::lock_guard g(mu_);
            if (cursor_ >= cursor_keys_.size()) return 0;
            key = cursor_keys_[cursor_++];
        }
        ReservationEntry e;
        if (ReadEntry(key.first, key.second, e)) {
            out = ViewOf(e);
            return 1;
        }
    }
}

int GuideManager::Delete(int tree, int number, bool move_weekly) {
    const char* schedule = ScheduleKeyOf(tree);
    auto key_name = FindKeyName(tree, number);
    if (!schedule || !key_name) return 0;
    const std::string path = std::string(schedule) + "\\" + *key_name;
    ReservationEntry e;
    // With move_weekly a weekly reservation is given its next date and stays. A one-off, or one
    // that cannot be read, goes on to be deleted.
    if (move_weekly && ReadEntry(tree, *key_name, e) && e.every != 0) {
        // Counting from the later of its own start and now keeps a reservation whose stored date
        // is long past from being moved to another past date.
        std::time_t next = NextWeeklyStart(e.start, e.every, std::max(e.start, Now()));
        reg::Key key;
        if (reg::Key::Open(reg::Root::LocalMachine, path, key) != reg::kOk ||
            key.SetString("Date", FormatDate(next)) != reg::kOk || key.SetString("Time", FormatTime(next)) != reg::kOk)
            return 0;
        // The result is not looked at, so a reservation without this value is moved all the same.
        key.DeleteValue("ShPrepareMsg");
        TouchStamp(tree, Now());
        return 1;
    }
    if (reg::DeleteTree(reg::Root::LocalMachine, path) != reg::kOk) return 0;
    TouchStamp(tree, Now());
    return 1;
}

int GuideManager::MinutesToNext(int32_t& minutes) {
    const std::time_t now = Now();
    std::optional<std::time_t> best;
    for (int tree : {GUIDEMGR_TREE_GUIDE, GUIDEMGR_TREE_TIMER})
        for (const ReservationEntry& e : ReadTree(tree)) {
            // A running reservation has not ended, so it stays in and gives 0 minutes below; one
            // that has ended is passed over.
            if (e.cairn_id == kCairnKeptOff || e.end() <= now) continue;
            if (!best || e.start < *best) best = e.start;
        }
    // Nothing ahead returns 0 and leaves minutes untouched, unlike a running reservation, which
    // returns 1 with minutes 0.
    if (!best) return 0;
    // Rounded down: a start 150 seconds away gives 2.
    const std::time_t gap = *best > now ? (*best - now) / 60 : 0;
    minutes = int32_t(std::min<std::time_t>(gap, std::numeric_limits<int32_t>::max()));
    return 1;
}

GuideManager& ProcessGuideManager() {
    // One manager is built on the first call and serves the whole process, so its callers share
    // the listing cursor and the last reason.
    static GuideManager manager(clock::SystemClock(), [](const std::string& folder) {
        return paths::FreeBytes(folder);
    });
    return manager;
}

}  // namespace kiso::timer
