/*
 * Asks the guide's data library for the programme on a channel and turns its comma-separated CP932
 * answer into a UTF-8 record. One library is shared by the whole process, and a single mutex
 * covers loading, freeing and calling it. LoadEpgLibrary must succeed before
 * CProgramDetails::FetchDetails can; the export is looked up on the first fetch. FetchDetails
 * passes the answer to ParseProgramDetails, and the genre text is mapped to a code only when
 * GetGenreCode is called.
 */
#include "tv/app/guide/program_details.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/dynlib/dynlib.h"
#include "platform/paths/paths.h"
#include "platform/registry/registry.h"
#include "platform/text/cp932.h"
#include "tv/app/guide/genres.h"

namespace kiso::guide {
namespace {

constexpr const char* kGuideAppPathKey = "Software\\Gemstar\\GuidePlus\\QELKISO\\AppPath";
constexpr size_t kAppPathMax = 260;
constexpr size_t kDetailsBuffer = 4096;
constexpr size_t kTitleLimit = 399;
constexpr size_t kGenreLimit = 149;

using GetProgramDetailsFn = uint16_t(uint16_t channel, const char* start, char* buffer, int size);

// The loaded library and its bound export, process-wide.
struct EpgLibrary {
    std::mutex mu;
    dynlib::Library lib;
    GetProgramDetailsFn* getDetails = nullptr;
    // Set by the first lookup even if it fails, so later fetches do not search again until the
    // library is replaced.
    bool lookedUp = false;
};

EpgLibrary& Epg() {
    static EpgLibrary epg;
    return epg;
}

// The caller must hold e.mu. The function pointer is dropped along with the library it points
// into, and lookedUp is reset so that the next library gets its own lookup.
void FreeLocked(EpgLibrary& e) {
    e.lib.Close();
    e.getDetails = nullptr;
    e.lookedUp = false;
}

// "YYYYMMDDhhmm" as local time; false when not twelve digits.
bool ParseTime(std::string_view f, time_t* out) {
    if (f.size() < 12) return false;
    int v[5];
    const int widths[5] = {4, 2, 2, 2, 2};
    size_t at = 0;
    for (int i = 0; i < 5; ++i) {
        v[i] = 0;
        for (int k = 0; k < widths[i]; ++k, ++at) {
            if (f[at] < '0' || f[at] > '9') return false;
            v[i] = v[i] * 10 + (f[at] - '0');
        }
    }
    std::tm tm{};
    tm.tm_year = v[0] - 1900;
    tm.tm_mon = v[1] - 1;
    tm.tm_mday = v[2];
    tm.tm_hour = v[3];
    tm.tm_min = v[4];
    // Lets mktime work out whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    *out = std::mktime(&tm);
    return true;
}

std::string ToUtf8Cut(std::string_view cp932, size_t limit) {
    return text::Cp932ToUtf8Lossy(text::CutCp932Bytes(cp932, limit));
}

}  // namespace

int LoadEpgLibrary(const char* path) {
    EpgLibrary& e = Epg();
    std::lock_guard lock(e.mu);
    // The old library goes before the new one is tried, so a failed load leaves none loaded.
    FreeLocked(e);
    if (path && *path) return e.lib.Open(path) == dynlib::Result::Ok ? 1 : 0;
    reg::Key key;
    if (reg::Key::Open(reg::Root::LocalMachine, kGuideAppPathKey, key) != reg::kOk) return 0;
    std::string app;
    if (key.QueryString("APP_PATH", app) != reg::kOk || app.empty() || app.size() >= kAppPathMax) return 0;
    return e.lib.Open(paths::Join(app, "epgdataeng.so")) == dynlib::Result::Ok ? 1 : 0;
}

void FreeEpgLibrary() {
    EpgLibrary& e = Epg();
    std::lock_guard lock(e.mu);
    FreeLocked(e);
}

bool ParseProgramDetails(const char* text, size_t size, ProgramRecord* out) {
    std::string_view all(text, ::strnlen(text, size));
    // Commas never hide in a CP932 character's trail byte, but a stray lead
    // byte may swallow one: walk by character.
    std::vector<size_t> commas;
    text::Cp932Scanner scan(all);
    std::string_view ch;
    // at is the offset where the character in ch begins, as it takes the scanner's offset only
    // after the body has run. Four commas are enough, since anything after the fourth is not used.
    for (size_t at = 0; commas.size() < 4 && scan.Next(&ch); at = scan.offset())
        if (ch == ",") commas.push_back(at);
    if (commas.size() < 3) return false;
    ProgramRecord r;
    // In "News,202403051930,202403052000,Genre" the commas are at 4, 17 and 30, so the times are
    // the 12 characters from 5 and from 18. The genre runs from 31 to the end, and the duration is
    // 1800 seconds.
    if (!ParseTime(all.substr(commas[0] + 1, commas[1] - commas[0] - 1), &r.start) ||
        !ParseTime(all.substr(commas[1] + 1, commas[2] - commas[1] - 1), &r.end))
        return false;
    r.title = ToUtf8Cut(all.substr(0, commas[0]), kTitleLimit);
    size_t genreEnd = commas.size() > 3 ? commas[3] : all.size();
    r.genre = ToUtf8Cut(all.substr(commas[2] + 1, genreEnd - commas[2] - 1), kGenreLimit);
    r.duration = static_cast<int32_t>(r.end - r.start);
    *out = std::move(r);
    return true;
}

void CProgramDetails::SetStartTime(time_t start) {
    if (start == 0) return;
    start_ = start;
    hasStart_ = true;
}

int CProgramDetails::FetchDetails() {
    if (channel_ == 0 || channel_ > 100) return 0;
    std::vector<char> buffer(kDetailsBuffer, '\0');
    {
        EpgLibrary& e = Epg();
        std::lock_guard lock(e.mu);
        if (!e.lib.loaded()) return 0;
        if (!e.lookedUp) {
            e.lookedUp = true;
            if (e.lib.Function("de_GetProgramDetails", e.getDetails) != dynlib::Result::Ok) e.getDetails = nullptr;
        }
        if (!e.getDetails) return 0;
        char startText[32];
        const char* start = nullptr;
        if (hasStart_) {
            std::tm tm{};
            localtime_r(&start_, &tm);
            std::snprintf(startText, sizeof startText, "%04d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                          tm.tm_mday, tm.tm_hour, tm.tm_min);
            start = startText;
        }
        // The lock is still held here so that FreeEpgLibrary cannot unload the code during the
        // call. The size passed is one less than the zero-filled buffer, which keeps its last byte
        // as a NUL.
        if (e.getDetails(channel_, start, buffer.data(), static_cast<int>(kDetailsBuffer - 1)) == 0) return 0;
    }
    // ParseProgramDetails writes its output only on success, so after a failure record_ still
    // holds what it had before.
    if (!ParseProgramDetails(buffer.data(), buffer.size(), &record_)) return 0;
    loaded_ = true;
    return 1;
}

const char* CProgramDetails::GetGenreCode() const {
    return loaded_ ? GetGenreCodeFromText(record_.genre) : "99";
}

}  // namespace kiso::guide
