/*
 * Turns the registry keys of a Schedule tree into reservation values, and converts between local
 * date and time texts and std::time_t. A key's texts pass a strict digit parser and a range check
 * before mktime sees them, and a key that fails there yields no entry. The calendar helpers step
 * by local days rather than by seconds, so that a start keeps its hour across summer time changes.
 * Nothing is kept between calls: a new change stamp is derived from the text already stored in the
 * registry.
 */
#include "tv/timer/reservation_entry.h"

#include <charconv>
#include <cstdio>

namespace kiso::timer {
namespace {

constexpr size_t kDateTimeChars = 11;  // "Date", "Time"

// Reads n numbers separated by sep, each of 1..max_digits digits.
template <size_t N>
bool ParseFields(std::string_view s, char sep, const int (&max_digits)[N], int (&out)[N]) {
    // Each round takes the digits at the front and, except after the last number, one separator.
    // With widths {2, 2, 4}, "7/3/2024" gives 7, 3 and 2024.
    for (size_t i = 0; i < N; ++i) {
        size_t len = 0;
        while (len < s.size() && s[len] >= '0' && s[len] <= '9') ++len;
        if (len == 0 || len > size_t(max_digits[i])) return false;
        std::from_chars(s.data(), s.data() + len, out[i]);
        s.remove_prefix(len);
        if (i + 1 < N) {
            if (s.empty() || s.front() != sep) return false;
            s.remove_prefix(1);
        }
    }
    return s.empty();
}

std::optional<std::time_t> MakeLocal(int year, int month, int day, int hour, int minute) {
    if (year < 1970 || year > 2999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    // -1 lets mktime decide whether summer time applies on that date; 0 would shift summer starts
    // by an hour.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    // mktime carries an impossible date over instead of failing: 31 April comes back as 1 May, so
    // a changed day or month means that the input was no real date.
    if (t == std::time_t(-1) || tm.tm_mday != day || tm.tm_mon != month - 1) return std::nullopt;
    return t;
}

std::tm Local(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

bool ReadDword(const reg::Key& key, const char* name, uint32_t& out) {
    return key.QueryDword(name, out) == reg::kOk;
}

bool ReadSubDword(const reg::Key& key, const char* sub, const char* name, uint32_t& out) {
    reg::Key s;
    return key.OpenSub(sub, s) == reg::kOk && ReadDword(s, name, out);
}

std::string ReadText(const reg::Key& key, const char* name) {
    std::string v;
    return key.QueryString(name, v) == reg::kOk ? v : std::string();
}

}  // namespace

const char* ScheduleKeyOf(int tree) {
    return tree == 1 ? kGuideScheduleKey : tree == 2 ? kTimerScheduleKey : nullptr;
}

const char* FeatureOfKind(int kind) {
    return kind == 1 ? "DSVCAP" : kind == 3 ? "DVDCAP" : "DSTVUI";
}

// A missing, shorter or unknown text gives 2; the comparison is case-sensitive.
int KindOfFeature(std::string_view feature) {
    std::string_view head = feature.substr(0, 6);
    return head == "DSVCAP" ? 1 : head == "DVDCAP" ? 3 : 2;
}

int NumberOfKeyName(std::string_view name) {
    int n = 0;
    for (char c : name) {
        if (c < '0' || c > '9') break;
        // Checked before the multiplication: 99999999 may take one more digit and still fit an
        // int, while a tenth significant digit makes the whole name count as 0.
        if (n > 99999999) return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::optional<std::time_t> ParseDateTime(std::string_view date, std::string_view time) {
    if (date.size() > kDateTimeChars || time.size() > kDateTimeChars) return std::nullopt;
    int d[3], t[2];
    if (!ParseFields(date, '/', {2, 2, 4}, d) || !ParseFields(time, ':', {2, 2}, t)) return std::nullopt;
    return MakeLocal(d[2], d[1], d[0], t[0], t[1]);
}

std::string FormatDate(std::time_t t) {
    std::tm tm = Local(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
    return buf;
}

std::string FormatTime(std::time_t t) {
    std::tm tm = Local(t);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d", tm.tm_hour, tm.tm_min);
    return buf;
}

std::string FormatDateTimeText(std::time_t t) {
    std::tm tm = Local(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min);
    return buf;
}

std::optional<std::time_t> ParseDateTimeText(std::string_view text) {
    if (text.size() != 12) return std::nullopt;
    int v[5];
    const size_t width[5] = {4, 2, 2, 2, 2};
    size_t at = 0;
    for (size_t i = 0; i < 5; ++i) {
        auto [p, ec] = std::from_chars(text.data() + at, text.data() + at + width[i], v[i]);
        if (ec != std::errc() || p != text.data() + at + width[i]) return std::nullopt;
        at += width[i];
    }
    // from_chars accepts a minus sign, so a field "-0" would pass as 0 without this check.
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    return MakeLocal(v[0], v[1], v[2], v[3], v[4]);
}

std::time_t AddDays(std::time_t t, int days) {
    std::tm tm = Local(t);
    // The day may run past the end of the month: 31 January plus 1 is day 32, which mktime turns
    // into 1 February.
    tm.tm_mday += days;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

int WeekdayOf(std::time_t t) { return Local(t).tm_wday; }

std::time_t NextWeeklyStart(std::time_t t, uint32_t mask, std::time_t after) {
    mask &= 0x7F;
    if (mask == 0) return t;
    // Whole weeks first, so that a date far behind does not walk day by day.
    if (after > t) {
        std::time_t weeks = (after - t) / (7 * 86400);
        // One whole week is held back, because a summer time change makes seconds and calendar
        // days differ. With after 30 days ahead, weeks is 4 and t moves 21 days, which leaves nine
        // for the walk below.
        if (weeks > 1) t = AddDays(t, int((weeks - 1) * 7));
    }
    for (int d = 0; d < 7 * 3; ++d) {
        std::time_t c = AddDays(t, d);
        // A mask of 0x22 has bits 1 and 5 set, for Monday and Friday. The comparison is strict: a
        // start equal to after moves on to the next matching day.
        if ((mask >> WeekdayOf(c) & 1) && c > after) return c;
    }
    return t;
}

bool ReadReservation(const reg::Key& schedule, const std::string& key_name, int tree, ReservationEntry& out) {
    reg::Key key;
    if (schedule.OpenSub(key_name, key) != reg::kOk) return false;
    std::string date, time;
    if (key.QueryString("Date", date) != reg::kOk || key.QueryString("Time", time) != reg::kOk) return false;
    auto start = ParseDateTime(date, time);
    if (!start) return false;
    ReservationEntry e;
    e.tree = tree;
    e.number = NumberOfKeyName(key_name);
    e.key_name = key_name;
    e.start = *start;
    uint32_t v = 0;
    if (ReadDword(key, "Duration", v)) e.duration = v;
    e.kind = KindOfFeature(ReadText(key, "Feature"));
    if (ReadSubDword(key, "Tuner", "Channel", v)) e.channel = v & 0xFFFF;
    if (ReadSubDword(key, "Capture", "Quality", v)) e.quality = v & 0xFF;
    e.name = ReadText(key, "Name");
    e.cast = ReadText(key, "Cast");
    e.genre = ReadText(key, "GenreName");
    if (ReadDword(key, "Every", v)) e.every = v & 0x7F;
    if (ReadDword(key, "CAIRNID", v)) e.cairn_id = v;
    // out is assigned in this last step only, so a key that fails leaves the caller's entry as it
    // was.
    out = std::move(e);
    return true;
}

bool TouchStamp(int tree, std::time_t now) {
    const char* path = ScheduleKeyOf(tree);
    reg::Key key;
    if (!path || reg::Key::Create(reg::Root::LocalMachine, path, key) != reg::kOk) return false;
    std::tm tm = Local(now);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d,%02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1,
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string stamp = buf;
    std::string old;
    if (key.QueryString(kStampValue, old) == reg::kOk && old.starts_with(stamp)) {
        // A second change within the same second: still a different text.
        unsigned n = 1;
        // A stored stamp without a counter is followed by "#1", one ending in "#1" by "#2". Text
        // after the '#' that is no number leaves n at 1 and so gives "#2".
        if (old.size() > stamp.size() + 1 && old[stamp.size()] == '#') {
            std::string_view tail(old);
            tail.remove_prefix(stamp.size() + 1);
            std::from_chars(tail.data(), tail.data() + tail.size(), n);
            ++n;
        }
        stamp += "#" + std::to_string(n);
    }
    return key.SetString(kStampValue, stamp) == reg::kOk;
}

}  // namespace kiso::timer
