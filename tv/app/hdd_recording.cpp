// Recording to the hard disk or DVD-RAM: the start with its space check and
// its reports, the end that names the side file and writes the programme
// information, the timeshift buffer's files and the recordable time.
#include "tv/app/main_module.h"

#include "platform/clock/clock.h"
#include "platform/msg/message_queue.h"
#include "platform/paths/paths.h"
#include "platform/qt/message_box.h"
#include "platform/text/cp932.h"
#include "tv/app/guide/genres.h"
#include "tv/app/guide/program_details.h"
#include "tv/app/program_info_files.h"
#include "tv/app/skin_file.h"
#include "tv/app/string_table.h"
#include "tv/app/viewer_mixer.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace kiso::tvapp {

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMinRecordingBytes = 0x40000000;  // 1 GiB
// 50 MiB, the floor for network models in HasRecordingSpace.
constexpr uint64_t kMinNetworkBytes = 0x3200000;
constexpr size_t kRcxTitleBytes = 50;
// Up to 21 queries with 20 pauses of 300 ms between them, so a caller can be held for about 6
// seconds.
constexpr int kNetworkRemainRetries = 20;
constexpr uint32_t kNetworkRemainRetryMs = 300;

// Timers of the main window.
constexpr uint64_t kTimerRecordingCheck = 202;
constexpr uint64_t kTimerRecordingLength = 203;
constexpr uint64_t kTimerPendingRcx = 205;
constexpr uint64_t kTimerStopTimer = 209;
constexpr uint32_t kPendingRcxMs = 4000;

// Skin values: status slots and colours.
constexpr int kSkinRecordableSlot = 114;
constexpr int kSkinRecordingSlot = 115;
constexpr int kSkinTimeshiftSlot = 116;
constexpr int kSkinColourRecording = 98;
constexpr int kSkinColourPreparing = 97;

// The message of a DVD-RAM error kind, at a recording start and at a switch
// of the destination.
struct DvdRamKindMessage {
    int kind;
    uint32_t at_start;
    uint32_t at_switch;
};
constexpr DvdRamKindMessage kDvdRamMessages[] = {
    {1, 57629, 57620}, {2, 57624, 57615}, {3, 57625, 57616}, {4, 57626, 57617}, {5, 57627, 57618},
    {6, 57628, 57619}, {8, 57654, 57648}, {9, 57669, 57668}, {10, 57671, 57670},
};
// Bits 8 to 15 of the result carry the kind. A result of 0x03A0 has kind 3 and gives 57625 at a
// start or 57616 at a switch; a kind not in the table, such as 7, gets the fallback text.
uint32_t DvdRamMessage(int32_t result, bool at_start) {
    const int kind = (static_cast<uint32_t>(result) >> 8) & 0xFF;
    for (const DvdRamKindMessage& m : kDvdRamMessages)
        if (m.kind == kind) return at_start ? m.at_start : m.at_switch;
    return at_start ? 57654 : 57621;
}
// The low byte is the class: 0x03A0 gives 160. Callers compare it with the range from 160 up to
// decide whether a result is a DVD-RAM error.
int DvdRamClass(int32_t result) { return static_cast<uint32_t>(result) & 0xFF; }

// A recording box: a warning, system-modal, with the result's detail line.
void RecordingBox(uint32_t id, const std::string& detail) {
    qt::MessageBox(nullptr, std::string(LoadString(id)) + detail, std::string(LoadString(IDS_CAPTION_WARNING)),
                   qt::MB_ICONEXCLAMATION | qt::MB_SYSTEMMODAL);
}

// A file name made by the original platform may carry a doubled separator.
std::string CollapseDoubledSeparator(std::string path) {
    // One slash goes per pass and the search starts over, so "a///b" becomes "a//b" and then
    // "a/b". A doubled slash at the very start is collapsed too.
    for (size_t at; (at = path.find("//")) != std::string::npos;) path.erase(at, 1);
    return path;
}

// A title that goes into a file name: separators and control characters
// become "_", so the name stays inside its folder.
std::string SafeFileNamePart(std::string_view title) {
    std::string out(title);
    // The cast to unsigned keeps the bytes of multi-byte UTF-8 characters, which are 0x80 and
    // above, from counting as control characters where char is signed.
    for (char& c : out)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    // These two names hold no separator but would mean a folder, so each dot is replaced as well.
    if (out == "." || out == "..") out.assign(out.size(), '_');
    return out;
}

// The string-table text is itself the format, so the arguments must match its conversions in
// number, order and type; the compiler cannot check this. Results longer than 511 bytes are cut.
std::string FormatText(uint32_t id, auto... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, std::string(LoadString(id)).c_str(), args...);
    return buf;
}

std::tm LocalOf(std::time_t t) { return clock::LocalTime(std::chrono::system_clock::from_time_t(t)); }

// Local time in the form of the information file: half past six in the evening of 2 January 2026
// gives "2026:01:02:18:30".
std::string EpgTime(std::time_t t) {
    const std::tm tm = LocalOf(t);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y:%m:%d:%H:%M", &tm);
    return buf;
}

// The quality's text without its "<QUALITY>" tag.
std::string QualityText(int quality) {
    const uint32_t id = quality == kQualityHigh ? 57435 : quality == kQualityNormal ? 57436
                        : quality == kQualityEconomy                                ? 57437
                                                                                    : 57438;
    std::string_view text = LoadString(id);
    // A text without ">" is kept whole.
    if (size_t gt = text.find('>'); gt != std::string_view::npos) text.remove_prefix(gt + 1);
    return std::string(text);
}

// The video bit rate code of a quality.
int VideoCodeOfQuality(int quality) {
    if (quality == kQualityHigh) return CSettingsStore::IsHQ() ? 1 : 10;
    return quality == kQualityNormal ? 11 : 12;
}

// The nearest folder of the path that exists (the file and new folders do not yet).
std::string ExistingFolderOf(const std::string& path) {
    // Errors go to ec, so a folder that cannot be examined counts as absent and the walk moves on
    // to its parent.
    std::error_code ec;
    fs::path p = fs::path(path).parent_path();
    while (!p.empty() && !fs::is_directory(p, ec)) {
        // The root is its own parent; without this stop the loop would not end when even the root
        // fails the test.
        if (p == p.parent_path()) break;
        p = p.parent_path();
    }
    // A relative path whose folders are all missing runs out of parents, and the current folder
    // stands in.
    return p.empty() ? std::string(".") : p.string();
}

}  // namespace

// Names the file by local start time with a two-digit year: 2026-01-02 18:30:05 gives
// "260102183005.mpg". A folder that already ends in a slash is covered by the collapse.
std::string CKISO_MainModule::RecordingFileName(const std::string& folder, std::time_t start) {
    const std::tm tm = LocalOf(start);
    char name[32];
    std::snprintf(name, sizeof name, "%02d%02d%02d%02d%02d%02d.mpg", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return CollapseDoubledSeparator(folder + "/" + name);
}

// Measures at the nearest existing folder, so the space can be asked for before StartRecording has
// created the target folder. A function set in env_ takes the place of the platform query.
std::optional<uint64_t> CKISO_MainModule::FreeBytes(const std::string& path) const {
    const std::string folder = ExistingFolderOf(path);
    return env_.free_bytes ? env_.free_bytes(folder) : paths::FreeBytes(folder);
}

// Returns 1 when the engine's last result is a DVD-RAM error, even if report_timer_failures is off
// and no box appears. The texts are those for a switch of destination, not for a start.
int CKISO_MainModule::ReportDvdRamError() {
    const int32_t t = tv_->GetLastResult();
    const int cls = DvdRamClass(t);
    if (cls < 160 || cls > 163) return 0;
    if (state_->report_timer_failures) RecordingBox(DvdRamMessage(t, false), EngineResultDetail(t));
    return 1;
}

// Answers 1 for enough space. The network and DVD-RAM branches treat an amount they cannot learn
// as enough, while the disk check at the end treats it as too little. A non-zero force skips both
// branches and goes straight to the disk check.
int CKISO_MainModule::HasRecordingSpace(const std::string& path, uint64_t minimum, int force) {
    if (NetworkModel() && !force) {
        if (cairn_->IsRecordingReservation()) return 1;
        if (!Recording() && tv_->GetMode() == kEngineTimeshift) return 1;
        if (!cairn_->IsLoaded() || !cairn_->Api().QueryCapacity) return 1;
        uint64_t capacity = 0;
        if (!cairn_->Api().QueryCapacity(&capacity)) return 1;
        return capacity > kMinNetworkBytes ? 1 : 0;
    }
    if (state_->rec_destination == 2 && !force) {
        int32_t a = 0, b = 0;
        // A failed query passes; the answer is 0 only when the query works and reports nothing
        // left.
        return !tv_->GetMediaRemain(&a, &b) || a != 0 ? 1 : 0;
    }
    const auto free = FreeBytes(path);
    // The comparison is strict, so exactly the minimum is not enough.
    return free && *free > minimum ? 1 : 0;
}

// The slot and colour arguments are keys that are looked up in the skin, not final values. A
// colour of 0 leaves the slot's colour alone, and a text id of 0 empties the slot.
void CKISO_MainModule::SetStatusSlot(int skin_slot, int skin_colour, uint32_t text_id) {
    const int slot = parts_.SkinValue(skin_slot);
    if (skin_colour) status_.SetTextColour(slot, static_cast<uint32_t>(parts_.SkinValue(skin_colour)));
    status_.SetSlot(slot, text_id ? std::string(LoadString(text_id)) : std::string());
}

int CKISO_MainModule::QueryNetworkRemainSeconds(int quality, int32_t* seconds) {
    if (!cairn_->IsLoaded() || !cairn_->Api().QueryRemainTime) return 0;
    // The first query runs without a pause; only the repeats sleep first. The sleep goes through
    // Clock(), so a substituted clock governs it.
    for (int i = 0; i <= kNetworkRemainRetries; ++i) {
        if (i > 0) Clock().Sleep(std::chrono::milliseconds(kNetworkRemainRetryMs));
        if (cairn_->Api().QueryRemainTime(quality, seconds)) return 1;
    }
    return 0;
}

// Checks the space first, then takes the skin, the forced mute and the busy state, and hands over
// to the start for the mode. Whatever is taken here has to be given back on every way out of those
// two methods, which is why they receive skin.
int CKISO_MainModule::StartRecording(const std::string& given_file, int quality, int mode, int keep_buffer) {
    const std::string file = CollapseDoubledSeparator(given_file);
    if (NetworkModel()) {
        if (!cairn_->IsLoaded()) return 0;
        const int q = tv_->GetMode() == kEngineTimeshift ? settings_->GetRecQualityTimeshift()
                                                         : settings_->GetRecQualityLive();
        int32_t seconds = 0;
        if (!QueryNetworkRemainSeconds(q, &seconds)) return 0;
        // Less than a minute of remaining time is refused. The box appears only for a start in
        // live or timeshift mode, but 0 is returned either way.
        if (seconds < 60) {
            EnableInterface(0, 0);
            if (mode == kModeLive || mode == kModeTimeshift) RecordingBox(57544, {});
            EnableInterface(1, 0);
            return 0;
        }
    } else if (!HasRecordingSpace(file, kMinRecordingBytes, 0)) {
        EnableInterface(0, 0);
        // With DVD-RAM as destination the box appears in any mode; the disk message is limited to
        // live and timeshift.
        if (state_->rec_destination == 2) RecordingBox(57625, {});
        else if (mode == kModeLive || mode == kModeTimeshift) RecordingBox(57372, {});
        EnableInterface(1, 0);
        return 0;
    }

    // Remembers whether the acquire worked, so that Release is called only against a successful
    // Acquire.
    const bool skin = CSkinFile::Acquire() != nullptr;
    std::error_code ec;
    // A failure here is not examined; the engine start that follows has to show it.
    fs::create_directories(fs::path(file).parent_path(), ec);
    SetForcedMute(1);
    BeginBusy(1);
    if (mode == kModeLive) return StartLiveRecording(file, quality, skin);
    if (mode == kModeTimeshift) return StartTimeshiftRecording(file, quality, keep_buffer, skin);
    // Any other mode ends here, after undoing the skin, busy and mute steps above.
    return FailRecordingStart(skin, true);
}

// Undoes the preparations of StartRecording and returns 0, so callers can return its result
// directly. busy is false when the caller has already ended the busy state, which keeps EndBusy
// from running twice.
int CKISO_MainModule::FailRecordingStart(bool skin_acquired, bool busy) {
    if (skin_acquired) CSkinFile::Release();
    if (busy) EndBusy();
    SetForcedMute(0);
    return 0;
}

int CKISO_MainModule::StartLiveRecording(const std::string& file, int quality, bool skin) {
    // Without an input signal nothing has been stored or started yet, so undoing the preparations
    // is enough.
    if (!tv_->CheckInputSignal()) {
        if (state_->report_timer_failures) {
            EnableInterface(0, 0);
            RecordingBox(57550, {});
            EnableInterface(1, 0);
        }
        return FailRecordingStart(skin, true);
    }
    // The quality is remembered separately for DVD-RAM and for live recording to disk.
    if (state_->rec_destination == 2) settings_->SetRecQualityDvdRam(quality, 0);
    else settings_->SetRecQualityLive(quality, 0);
    DoCommand(kCmdHideDisplays, 0, 0);

    if (tv_->StartRecord(file.c_str(), quality)) {
        // Set before the displays are refreshed, because methods such as ShowRecordableTime look
        // at the recording state.
        state_->recording = 1;
        if (NetworkModel()) ShowRecordableTime();
        else parts_.StartRecordingCounter();
        // The check runs every 30 seconds and the length display every second; OnRecordingEnded
        // kills both timers.
        msg::SetTimer(window_, kTimerRecordingCheck, 30000);
        msg::SetTimer(window_, kTimerRecordingLength, 1000);
        SetStatusSlot(kSkinRecordingSlot, kSkinColourRecording, 57446);
        parts_.ShowRecordingLength();
        main_panel_.HoldStopButton();
        mini_panel_.HoldStopButton();
        EndBusy();
        msg::SetTimer(window_, kTimerAudioQuery, CSettingsStore::GetAudioQueryWait());
        SetStatusSlot(kSkinProgrammeSlot, 0, 0);
        if (skin) CSkinFile::Release();
        RefreshControls(0);
        return FinishRecordingStart();
    }

    // Read straight after the failed start, before the boxes and the mode change below, so the
    // detail shown belongs to that start.
    const int32_t t = tv_->GetLastResult();
    if (state_->rec_destination == 2) {
        EnableInterface(0, 0);
        const int cls = DvdRamClass(t);
        // Class 163 is left out here, unlike in ReportDvdRamError, and goes to ReportEngineFailure
        // below. The classes taken here keep the current engine mode instead of restarting live
        // TV.
        if (cls >= 160 && cls <= 162) {
            if (state_->report_timer_failures) RecordingBox(DvdRamMessage(t, true), EngineResultDetail(t));
            EnableInterface(1, 0);
            EndBusy();
            return FailRecordingStart(skin, false);
        }
        ReportEngineFailure();
    } else {
        // A non-zero answer means the failure has been dealt with, so only the preparations are
        // undone. Otherwise the general box follows and live TV is started again.
        if (ReportEngineFailure()) return FailRecordingStart(skin, true);
        EnableInterface(0, 0);
        RecordingBox(57369, EngineResultDetail(t));
    }
    EnableInterface(1, 0);
    // The engine goes to no mode first, and busy, mute and skin are given back before the live
    // command, which then starts from a clean state.
    tv_->ChangeMode(kEngineNone);
    EndBusy();
    SetForcedMute(0);
    if (skin) CSkinFile::Release();
    DoCommand(kCmdLiveTV, 0, 0);
    return 0;
}

// Restarts the timeshift engine into the given file and marks the recording as running. The status
// slot shows the preparing text until the restart succeeds.
int CKISO_MainModule::StartTimeshiftRecording(const std::string& file, int quality, int keep_buffer, bool skin) {
    settings_->SetRecQualityTimeshift(quality, 0);
    SetStatusSlot(kSkinTimeshiftSlot, kSkinColourPreparing, 57447);
    if (!tv_->RestartTimeShift(file.c_str(), keep_buffer)) {
        const int32_t t = tv_->GetLastResult();
        // The general box appears only if ReportEngineFailure did not take the failure.
        if (!ReportEngineFailure()) RecordingBox(57370, EngineResultDetail(t));
        return FailRecordingStart(skin, true);
    }
    SetStatusSlot(kSkinTimeshiftSlot, kSkinColourRecording, 57446);
    state_->recording = 1;
    main_panel_.HoldStopButton();
    mini_panel_.HoldStopButton();
    EndBusy();
    msg::SetTimer(window_, kTimerAudioQuery, CSettingsStore::GetAudioQueryWait());
    SetStatusSlot(kSkinProgrammeSlot, 0, 0);
    // Comes after the restart, since it describes the save buffer left in the recording folder and
    // queues its side file.
    FinishTimeshiftBuffer();
    if (NetworkModel()) ShowRecordableTime();
    else parts_.StartRecordingCounter();
    if (skin) CSkinFile::Release();
    RefreshControls(1);
    return FinishRecordingStart();
}

// The common tail of both successful starts. It does not lift the forced mute itself but starts
// kTimerForcedMute with the configured time.
int CKISO_MainModule::FinishRecordingStart() {
    // A stop time set earlier must not carry over into the new recording.
    settings_->SetStopTimerMinutes(0);
    if (state_->display_state == kDisplayFullScreen) {
        tv_->SetScreenMode(static_cast<int>(CSettingsStore::GetDisplayAspect()), std::nullopt);
        tv_->RepaintVideo();
    }
    msg::SetTimer(window_, kTimerForcedMute, CSettingsStore::GetMuteTimeChannelChange());
    return 1;
}

// Works out what was recorded, names it, and records its details on the disc or in an information
// file. It has to run while the engine still knows the recording, so OnRecordingEnded calls it
// before StopRecord. side_file is filled only for a hard-disk recording that got a name; on the
// early returns it stays empty.
int CKISO_MainModule::FinishRecording(const char* title, std::string* side_file) {
    if (journal_) journal_->Add("Main.FinishRecording");
    if (side_file) side_file->clear();
    if (cairn_->IsRecordingReservation()) return 0;
    const bool hdd = state_->rec_destination != 2;
    const std::string folder = CollapseDoubledSeparator(settings_->GetRecPath());

    // 1-2: what was recorded and where its information goes.
    std::string media, info_path, network_id;
    int64_t duration_ms = 0;
    int quality = 0;
    if (NetworkModel()) {
        int32_t kbps = 0;
        int reserved = 0;
        if (!tv_->GetNetworkRecordingInfo(&kbps, &duration_ms, &quality, &network_id, &reserved)) return 0;
        // The engine reports an identifier rather than a path here, and both files take their name
        // from it.
        media = folder + "/" + network_id + ".mpg";
        info_path = folder + "/" + network_id + ".epg";
    } else {
        int32_t kbps = 0;
        int flag = 0, valid = 0;
        if (!tv_->GetRecordingInfo(&media, &kbps, &duration_ms, &flag, &quality, &valid)) return 0;
        std::error_code ec;
        // Only a hard-disk recording can be checked as a file; for DVD-RAM the engine's valid flag
        // alone decides.
        if (hdd && !fs::exists(media, ec)) return 0;
        if (!valid) return 0;
        info_path = WithMediaExtension(media, ".epg");
        // An information file that is already there means this recording was finished before. It
        // is not overwritten, and the empty side_file keeps the caller from queuing a second one.
        if (hdd && fs::exists(info_path, ec)) return 1;
    }

    // 3: times and channel.
    const std::time_t end = std::chrono::system_clock::to_time_t(Clock().Now());
    const int seconds = static_cast<int>(duration_ms / 1000);
    // The start is counted back from now by the recorded length in whole seconds: 90500 ms gives
    // 90 seconds.
    const std::time_t start = end - seconds;
    std::string channel_name;
    int index = 0, display = 0;
    if (channels_.GetCurrent(&channel_name, &index, &display) < 0) display = 0;

    // 4: title and side-file name by input.
    const std::tm st = LocalOf(start);
    const int kind = inputs_.GetCurrentKind();
    std::string name, programme;
    bool known = false;
    std::optional<guide::CProgramDetails> details;
    // In title mode the name carries the title, cut to 50 CP932 bytes before its separators are
    // replaced, and the start time. Otherwise it is built from the start time and the channel
    // number.
    auto titled_name = [&](const std::string& t) {
        if (CSettingsStore::GetRcxTitleMode())
            return FormatText(57430, SafeFileNamePart(text::CutUtf8ToCp932Bytes(t, kRcxTitleBytes)).c_str(),
                              st.tm_year + 1900, st.tm_mon + 1, st.tm_mday, st.tm_hour, st.tm_min, st.tm_sec);
        return FormatText(57431, st.tm_year + 1900, st.tm_mon + 1, st.tm_mday, st.tm_hour, st.tm_min, st.tm_sec,
                          display);
    };
    if (kind == kInputTuner) {
        std::string progname = CSettingsStore::TakeProgName();
        // A stored programme name goes before the guide. It counts as known only when the stored
        // flag says it came from the guide.
        if (!progname.empty()) {
            programme = title ? title : progname;
            name = titled_name(programme);
            known = CSettingsStore::TakeFromGuideFlag() == 1;
        } else {
            details.emplace(static_cast<uint16_t>(display));
            // Asks for the middle of the recording, because a start a little early would find the
            // previous programme. A recording from 18:28 to 20:54 asks for 19:41.
            details->SetStartTime(start + seconds / 2);
            if (details->FetchDetails()) {
                programme = title ? title : details->GetRecord().title;
                name = titled_name(programme);
                known = true;
            } else {
                // Emptied so that the genre step below falls back to "99" instead of using a
                // failed fetch.
                details.reset();
                programme = LoadString(57434);
                name = FormatText(57431, st.tm_year + 1900, st.tm_mon + 1, st.tm_mday, st.tm_hour, st.tm_min,
                                  st.tm_sec, display);
            }
        }
    } else if (kind == kInputVideo || kind == kInputSVideo) {
        programme = CSettingsStore::TakeProgName();
        if (programme.empty()) programme = LoadString(57434);
        name = FormatText(57432, st.tm_year + 1900, st.tm_mon + 1, st.tm_mday, st.tm_hour, st.tm_min, st.tm_sec);
    } else {
        // name stays empty for other inputs, so no side file will be reported.
        programme = LoadString(57434);
    }

    // 5-7: genre, quality, channel text, cast.
    int genre = proginfo::kGenreOther;
    // With a title given by the caller the genre stays kGenreOther. Otherwise the stored genre
    // text comes first, then the guide's details, then "99".
    if (!title) {
        const std::string genre_text = CSettingsStore::TakeGenre();
        const char* code = !genre_text.empty() ? guide::GetGenreCodeFromText(genre_text)
                           : details                ? details->GetGenreCode()
                                                    : "99";
        genre = std::atoi(code);
    }
    std::string channel_text = channel_name;
    // These inputs have no channel, so the text of the input takes its place and the number is 0.
    if (kind == kInputVideo || kind == kInputSVideo) {
        channel_text = LoadString(kind == kInputVideo ? 57574 : 57573);
        display = 0;
    }
    const std::string cast = CSettingsStore::TakeCast();

    // 8: the side file's path.
    if (side_file && hdd && !name.empty()) *side_file = CollapseDoubledSeparator(folder + "/" + name);

    if (!hdd) {
        // 10: the disc keeps title, channel and times itself.
        if (known) programme = std::string(LoadString(57599)) + programme;
        tv_->SetRecInfo(programme.c_str(), channel_text.c_str(), start, end);
        return 1;
    }
    // 9: the media library, the SD-card conversion and the information file.
    AppendToMediaLibraryList(media, false);
    // Network models take no part in the SD-card conversion.
    if (!NetworkModel()) parts_.RegisterSdConversion(media, start, seconds, quality);
    proginfo::EpgInfo info;
    info.title = programme;
    info.cast = cast;
    info.start_time = EpgTime(start);
    info.end_time = EpgTime(end);
    info.rcx_name = name;
    info.quality = QualityText(quality);
    info.channel_name = channel_text;
    if (NetworkModel()) {
        info.net_info = "CAIRN,1,Tessari";
        info.net_file_id = network_id;
    }
    info.duration = seconds;
    info.channel = display;
    // The field holds one byte; a code outside 0 to 255 would wrap to a different genre, so it
    // becomes kGenreOther.
    info.genre = static_cast<uint8_t>(genre >= 0 && genre <= 255 ? genre : proginfo::kGenreOther);
    info.known = known ? 1 : 0;
    return CreateRecordingInfoFile(media, info);
}

// Closes a live recording or a timeshift run, and does nothing in other modes. In both branches
// the information is written before the engine is stopped or its buffer reset.
void CKISO_MainModule::OnRecordingEnded() {
    const int mode = tv_->GetMode();
    if (mode == kEngineLive && Recording()) {
        std::string side, media;
        // The media path is fetched while the recording is still open, for the side-file queue
        // further down.
        tv_->GetRecordingInfo(&media, nullptr, nullptr, nullptr, nullptr, nullptr);
        FinishRecording(nullptr, &side);
        DoCommand(kCmdHideDisplays, 0, 0);
        // Returns early only if the stop failed and ReportEngineFailure took it; the recording
        // flag and the timers then stay as they were. A failure it does not take is treated as an
        // end.
        if (!tv_->StopRecord(0) && ReportEngineFailure()) return;
        state_->recording = 0;
        if (!side.empty() && !NetworkModel()) {
            // The side file is not made here but queued, and the timer comes 4 seconds later.
            tv_->QueuePendingRcx(side.c_str(), media.c_str(), 0);
            msg::SetTimer(window_, kTimerPendingRcx, kPendingRcxMs);
        }
        main_panel_.EnableButtonWhenFileExists(side);
        for (uint64_t id : {kTimerRecordingCheck, kTimerRecordingLength, kTimerStopTimer}) msg::KillTimer(window_, id);
        settings_->SetStopTimerMinutes(0);
    } else if (mode == kEngineTimeshift) {
        FinishRecording(nullptr, nullptr);
        msg::KillTimer(window_, kTimerStopTimer);
        settings_->SetStopTimerMinutes(0);
        if (!tv_->ResetTimeShiftBuffer(1) && ReportEngineFailure()) return;
        EndBusy();
        main_panel_.SetPlaySwitch(1);
    } else {
        return;
    }
    // Reached only when the end went through, so a timer recording is reported finished once and
    // its flag then cleared.
    if (state_->timer_recording) {
        TellTimerRecordingFinished();
        state_->timer_recording = 0;
    }
    if (mode == kEngineTimeshift) state_->ResetPlayState();
}

// Describes the fixed file savebuffer.mpg in the recording folder. Returns 0 without touching
// anything when the folder setting is empty or the file is not there.
int CKISO_MainModule::FinishTimeshiftBuffer() {
    if (journal_) journal_->Add("Main.FinishTimeshiftBuffer");
    const std::string folder = CollapseDoubledSeparator(settings_->GetRecPath());
    const std::string media = folder + "/savebuffer.mpg";
    std::error_code ec;
    if (folder.empty() || !fs::is_regular_file(media, ec)) return 0;
    proginfo::CProgramTitleEncoder encoder;
    WriteTimeshiftInfoFile(folder, NetworkModel(), encoder);
    const std::string side = folder + "/savebuffer.rcx";
    // The old side file describes the earlier contents of the buffer, so it goes before a new one
    // is queued under the same name. Errors are ignored.
    if (fs::exists(side, ec)) {
        fs::permissions(side, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
        fs::remove(side, ec);
    }
    if (!NetworkModel()) {
        tv_->QueuePendingRcx(side.c_str(), media.c_str(), 1);
        msg::SetTimer(window_, kTimerPendingRcx, kPendingRcxMs);
    }
    main_panel_.EnableButtonWhenFileExists(side);
    AppendToMediaLibraryList(media, false);
    return 1;
}

// Turns the remaining space into hours and minutes for the status slot. A failed DVD-RAM query
// shows a text of its own, while the other branches leave the slot as it was.
void CKISO_MainModule::ShowRecordableTime() {
    const int slot = parts_.SkinValue(kSkinRecordableSlot);
    int64_t seconds = 0;
    if (state_->rec_destination == 2) {
        int32_t a = 0, b = 0;
        if (!tv_->GetMediaRemain(&a, &b)) {
            status_.SetSlot(slot, std::string(LoadString(57649)));
            return;
        }
        seconds = a;
    } else if (NetworkModel()) {
        if (cairn_->IsRecordingReservation() || (!Recording() && tv_->GetMode() == kEngineTimeshift)) return;
        const int q = tv_->GetMode() == kEngineLive ? settings_->GetRecQualityLive() : settings_->GetRecQualityTimeshift();
        int32_t remain = 0;
        if (!QueryNetworkRemainSeconds(q, &remain)) return;
        seconds = remain;
    } else {
        // The added slash makes the parent of the path the recording folder itself; without it the
        // folder above would be measured.
        const auto free = FreeBytes(settings_->GetRecPath() + "/");
        if (!free) return;
        const int q = tv_->GetMode() == kEngineLive ? settings_->GetRecQualityLive() : settings_->GetRecQualityTimeshift();
        // A rate in kbit/s times 125 gives bytes per second: a video rate of 4000 gives (4000 +
        // 224) * 125 = 528000.
        const uint64_t byte_rate = (uint64_t(CSettingsStore::GetVideoBitrate(VideoCodeOfQuality(q))) + 224) * 125;
        // Keeps back the same 1 GiB that StartRecording demands, and the comparison prevents an
        // unsigned wrap when less is free. With 5 GiB free, 4 GiB at 528000 bytes per second last
        // 8134 seconds, shown as 2 hours 15 minutes.
        const uint64_t usable = *free > kMinRecordingBytes ? *free - kMinRecordingBytes : 0;
        seconds = static_cast<int64_t>(usable / byte_rate);
    }
    const int64_t hours = seconds / 3600;
    const int64_t minutes = seconds / 60 - 60 * hours;
    char text[64];
    std::snprintf(text, sizeof text, "%d時間%02d分 録画可", static_cast<int>(hours), static_cast<int>(minutes));
    status_.SetSlot(slot, text);
}

}  // namespace kiso::tvapp
