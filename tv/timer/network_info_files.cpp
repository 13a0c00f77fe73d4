// The programme-information files of the station's recordings: one
// "<number>.epg" a recording in the local recording folder, so that the
// viewer's recordings list finds them. The timer's files have no
// "<VERSION>" line and hold title and genre plain; the viewer's own files
// (local recordings, the timeshift buffer) start with one and are never
// touched here.
#include "tv/timer/network_recorder.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

#include "platform/registry/registry.h"
#include "tv/app/guide/genres.h"
#include "tv/media/ProgInfo/epg_file.h"
#include "tv/timer/reservation_plan.h"
#include "tv/timer/timer_strings.h"

namespace kiso::timer {
namespace {

namespace tags = proginfo::tags;
namespace fs = std::filesystem;

constexpr size_t kRecPathMaxChars = 259;
constexpr int32_t kChannelNameRoom = 80;
constexpr std::string_view kStationNetInfo = "CAIRN,1,Tessari";
constexpr std::string_view kNoGenre = "99";

// The recording folder, or empty when it is not set.
std::string RecordingFolder() {
    reg::Key key;
    std::string path;
    if (reg::Key::Open(reg::Root::LocalMachine, kTimerCommonKey, key) != reg::kOk ||
        key.QueryString("recpath", path) != reg::kOk)
        return {};
    if (path.size() > kRecPathMaxChars) path.resize(kRecPathMaxChars);
    return path;
}

// The folder with every missing level made; false when it cannot be.
bool MakeRecordingFolder(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    return fs::is_directory(folder, ec);
}

std::string InfoFilePath(const std::string& folder, int32_t number) {
    return (fs::path(folder) / (std::to_string(number) + ".epg")).string();
}

std::string_view QualityText(uint32_t quality) {
    switch (quality) {
        case crn::kCairnQualityHigh: return TimerString(kMsgInfoQualityHigh);
        case crn::kCairnQualityNormal: return TimerString(kMsgInfoQualityNormal);
        case crn::kCairnQualityEconomy: return TimerString(kMsgInfoQualityEconomy);
        default: return TimerString(kMsgInfoQualityUnknown);
    }
}

// The station number a file of ours stands for: its name is a decimal
// number and it has no "<VERSION>" line (the viewer's files start with one).
std::optional<int64_t> OwnInfoFileNumber(const fs::path& file) {
    const std::string stem = file.stem().string();
    int64_t number = 0;
    auto [end, ec] = std::from_chars(stem.data(), stem.data() + stem.size(), number);
    if (stem.empty() || ec != std::errc() || end != stem.data() + stem.size()) return std::nullopt;
    std::string text;
    if (!proginfo::ReadEpgFile(file.string(), text) || text.starts_with(tags::kVersion))
        return std::nullopt;
    return number;
}

}  // namespace

std::string InfoTimeText(const crn::CairnTime& t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "20%02d:%02d:%02d:%02d:%02d", t.year - 2000, t.month, t.day, t.hour, t.minute);
    return buf;
}

std::string GenreCodeOf(std::string_view genre_name) { return guide::GetGenreCodeFromText(genre_name); }

int ReadInfoTag(const std::string& file, std::string_view tag, std::string& value) {
    std::string text;
    if (!proginfo::ReadEpgFile(file, text)) return 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (const size_t found = line.find(tag); found != std::string::npos) {
            value = line.erase(found, tag.size());
            return 1;
        }
        at = end + 1;
    }
    return 1;
}

// The times of a recording and, when the manager gives its duration, the
// station's lines.
std::string CNetworkRecorder::StationBlock(const crn::CairnReserveRecord& recording) {
    std::string out;
    proginfo::AppendTagLine(out, tags::kStartTime, InfoTimeText(recording.start));
    proginfo::AppendTagLine(out, tags::kEndTime, InfoTimeText(recording.end));
    std::array<uint8_t, crn::kCairnReserveRecordBytes> image{};
    crn::StoreCairnReserveRecord(recording, image.data());
    int32_t duration = 0;
    if (!parts_.api->ByteToTime(image.data(), &duration)) return out;
    const int32_t channel =
        int32_t(recording.channel & 0xFFFF) + (recording.band == crn::kCairnBandHigh || recording.band == crn::kCairnBandCable ? 12 : 0);
    char name[kChannelNameRoom] = {};
    if (!parts_.guide.name_of || !parts_.guide.name_of(channel, name, kChannelNameRoom, 0, nullptr)) name[0] = '\0';
    name[kChannelNameRoom - 1] = '\0';
    proginfo::AppendTagLine(out, tags::kDuration, std::to_string(duration));
    proginfo::AppendTagLine(out, tags::kChannel, std::to_string(channel));
    proginfo::AppendTagLine(out, tags::kChannelName, name);
    proginfo::AppendTagLine(out, tags::kContents, "");
    proginfo::AppendTagLine(out, tags::kQuality, QualityText(recording.quality));
    proginfo::AppendTagLine(out, tags::kNetInfo, kStationNetInfo);
    proginfo::AppendTagLine(out, tags::kNetFileId, std::to_string(recording.number));
    return out;
}

// Files of ours whose recording the station no longer holds.
void CNetworkRecorder::RemoveGoneInfoFiles(const std::string& folder,
                                           const std::vector<crn::CairnReserveRecord>& completed) {
    std::set<int64_t> held;
    for (const crn::CairnReserveRecord& r : completed) held.insert(r.number);
    std::error_code ec;
    std::vector<fs::path> gone;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
        if (e.path().extension() != ".epg" || !e.is_regular_file(ec)) continue;
        const auto number = OwnInfoFileNumber(e.path());
        if (number && !held.contains(*number)) gone.push_back(e.path());
    }
    for (const fs::path& p : gone) fs::remove(p, ec);
}

int CNetworkRecorder::WriteNetworkInfoFiles() {
    const std::string folder = RecordingFolder();
    if (folder.empty()) return -2;
    MakeRecordingFolder(folder);
    std::vector<crn::CairnReserveRecord> completed;
    if (const int got = GetCompletedList(completed); got != 1) return got;
    RemoveGoneInfoFiles(folder, completed);
    for (const crn::CairnReserveRecord& r : completed) {
        const std::string path = InfoFilePath(folder, r.number);
        std::string end;
        if (ReadInfoTag(path, tags::kEndTime, end) == 1) {
            // Same end: the file stays as it is, with whatever title the
            // reservation gave it.
            if (end == InfoTimeText(r.end)) continue;
            std::error_code ec;
            fs::remove(path, ec);
        }
        std::string text;
        proginfo::AppendTagLine(text, tags::kTitle, TimerString(kMsgNoProgrammeInfo));
        proginfo::AppendTagLine(text, tags::kGenre, kNoGenre);
        text += StationBlock(r);
        proginfo::AppendTagLine(text, tags::kCast, "");
        if (!proginfo::ReplaceFile(path, text)) return 0;
    }
    return 1;
}

int CNetworkRecorder::WriteReservationInfoFile(int32_t number, const std::string& key_path,
                                               const crn::CairnReserveRecord& recording) {
    const std::string folder = RecordingFolder();
    if (folder.empty() || !MakeRecordingFolder(folder)) return 0;
    const std::string path = InfoFilePath(folder, number);
    std::error_code ec;
    fs::remove(path, ec);
    reg::Key key;
    std::string name, genre, cast;
    if (reg::Key::Open(reg::Root::LocalMachine, key_path, key) == reg::kOk) {
        key.QueryString("Name", name);
        key.QueryString("GenreName", genre);
        key.QueryString("Cast", cast);
    }
    std::string text;
    proginfo::AppendTagLine(text, tags::kTitle, name);
    proginfo::AppendTagLine(text, tags::kGenre, GenreCodeOf(genre));
    text += StationBlock(recording);
    proginfo::AppendTagLine(text, tags::kCast, cast);
    return proginfo::ReplaceFile(path, text) ? 1 : 0;
}

}  // namespace kiso::timer
