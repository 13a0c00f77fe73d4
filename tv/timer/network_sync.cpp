// The network recorder's synchronisation: the connection and the manager
// calls, the mapping of reservation keys onto station records, the overlap
// check, the list built from the registry, the change-poll synchronisation,
// the completion pass and the viewer's notice.
#include "tv/timer/network_recorder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <vector>

#include "platform/msg/pumps.h"
#include "platform/registry/registry.h"
#include "tv/timer/network_registry.h"
#include "tv/timer/reservation_entry.h"
#include "tv/timer/reservation_plan.h"
#include "tv/timer/timer_frame.h"

namespace kiso::timer {
namespace {

using crn::CairnReserveRecord;

// Notices go out five minutes before a start.
constexpr int kNoticeLeadMinutes = 5;
constexpr uint32_t kNoticeWparamAtTimer = 2;
// A build that keeps changing the station is given up after this many rounds.
constexpr int kMaxBuildRounds = 50;
// Each further round starts because a kept-off key went back on the station; the cap ends a
// sequence that keeps doing so.
constexpr int kMaxSyncRounds = 50;

bool SameMinute(const crn::CairnTime& a, const crn::CairnTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute;
}

// Start and end to the minute with their seventh field, channel, quality,
// band and the two amounts: what makes a station reservation differ.
bool SameStationReservation(const CairnReserveRecord& a, const CairnReserveRecord& b) {
    return SameMinute(a.start, b.start) && a.start.zero == b.start.zero && SameMinute(a.end, b.end) &&
           a.end.zero == b.end.zero && a.channel == b.channel && a.quality == b.quality && a.band == b.band &&
           a.amount48 == b.amount48 && a.amount52 == b.amount52;
}

bool SameProgramme(const CairnReserveRecord& done, const CairnReserveRecord& r) {
    return done.channel == r.channel && done.quality == r.quality && done.band == r.band;
}

}  // namespace

crn::CairnTime CairnTimeOf(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm counts years from 1900 and months from 0, the station's time holds calendar values:
    // tm_year 125 and tm_mon 0 become 2025 and 1.
    return crn::CairnTime{int16_t(tm.tm_year + 1900), int16_t(tm.tm_mon + 1), int16_t(tm.tm_mday),
                          int16_t(tm.tm_hour),        int16_t(tm.tm_min),     int16_t(tm.tm_sec), 0};
}

std::time_t TimeOfCairn(const crn::CairnTime& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    // With -1 mktime itself works out whether daylight saving applies to this local time.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

GuideChannelApi BindGuideChannelApi(const dynlib::Library& lib) {
    GuideChannelApi api;
    // All three functions or none: one missing import gives back an empty set, which MapToRecord
    // and WriteOccurrenceKey detect by testing the pointers.
    if (lib.Function("KISO_GUIDEMGR_3", api.station_at) != dynlib::Result::Ok ||
        lib.Function("KISO_GUIDEMGR_9", api.position_of) != dynlib::Result::Ok ||
        lib.Function("KISO_GUIDEMGR_20", api.name_of) != dynlib::Result::Ok)
        return GuideChannelApi{};
    return api;
}

CNetworkRecorder::CNetworkRecorder(NetworkRecorderParts parts) : parts_(std::move(parts)) {}

std::time_t CNetworkRecorder::Now() const { return std::chrono::system_clock::to_time_t(parts_.clock->Now()); }

bool CNetworkRecorder::HasPriority(int tree) const {
    reg::Key key;
    // The value names the tree that wins a conflict. The preset 2 gives the timer's tree priority
    // when the key does not open.
    uint32_t respri = 2;
    if (reg::Key::Open(reg::Root::LocalMachine, kTimerCommonKey, key) == reg::kOk)
        key.QueryDword(kRespriValue, respri);
    return uint32_t(tree) == respri;
}

// ------------------------------------------------------------- timers

void CNetworkRecorder::OnTimer(uint64_t id) {
    if (id == kTimerRecorderPoll) {
        // Tested before StampsChanged, which stores the new stamp: a change that arrives while the
        // frame is blocked stays pending for a later poll.
        if (parts_.frame_blocked && parts_.frame_blocked()) return;
        if (!StampsChanged()) return;
        // The list build may pump messages, so the sync timer can fire in the middle of it. The
        // flag keeps a completion pass from deleting keys under the running build.
        sync_running_ = true;
        SyncToRecorder();
        sync_running_ = false;
    } else if (id == kTimerRecorderSync) {
        if (sync_running_) return;
        sync_running_ = true;
        CompletionPass();
        sync_running_ = false;
    } else if (id == kTimerRecorderNotice) {
        // The notice goes out once per plan; PlanNotice sets the timer again.
        parts_.kill_timer(kTimerRecorderNotice);
        if (parts_.post_to_viewer)
            parts_.post_to_viewer(WM_KISO_TIMER_CAIRN_NOTICE, kNoticeWparamAtTimer, intptr_t(planned_id_));
    } else if (id == kTimerRecorderRetry) {
        Reconnect();
    }
}

void CNetworkRecorder::Reconnect() {
    const crn::TimerApi& api = *parts_.api;
    if (!api.PingToCairn(kRecorderPingTries, kRecorderPingWaitMs)) return;  // timer 13 keeps running
    if (!api.Initialize()) {
        parts_.set_timer(kTimerRecorderRetry, kRecorderRetryMs);
        parts_.set_tray_state(1);
        return;
    }
    // The retry timer is killed only after both steps came back without -1. If the station is lost
    // again in between, the timer is still there for another attempt, and the poll and sync timers
    // are not started.
    const int completed = CompletionPass();
    const int files = WriteNetworkInfoFiles();
    if (completed == -1 || files == -1) return;
    parts_.kill_timer(kTimerRecorderRetry);
    parts_.set_tray_state(0);
    parts_.set_timer(kTimerRecorderPoll, kRecorderPollMs);
    parts_.set_timer(kTimerRecorderSync, kRecorderSyncMs);
}

// The change stamps of the trees against their cached copies; the guide's
// first, the timer's only when the guide's did not change.
bool CNetworkRecorder::StampsChanged() {
    // Tree 1 is cached in stamps_[0], tree 2 in stamps_[1]. Returning at the first difference
    // leaves a change in the other tree uncached, so the next poll reports it. A stamp that cannot
    // be read counts as unchanged.
    for (int tree : {1, 2}) {
        std::string stamp;
        if (!ReadScheduleStamp(tree, stamp) || stamp == stamps_[tree - 1]) continue;
        stamps_[tree - 1] = stamp;
        return true;
    }
    return false;
}

// ------------------------------------------------------------- manager calls

int CNetworkRecorder::CheckConnection() {
    if (parts_.api->PingToCairn(kRecorderPingTries, kRecorderPingWaitMs)) return 1;
    // While the station is away only the retry timer may run. Reconnect starts the poll and sync
    // timers again; the notice timer comes back with the next PlanNotice.
    for (uint64_t id : {kTimerRecorderRetry, kTimerRecorderNotice, kTimerRecorderPoll, kTimerRecorderSync})
        parts_.kill_timer(id);
    parts_.set_timer(kTimerRecorderRetry, kRecorderRetryMs);
    parts_.set_tray_state(1);
    if (parts_.hide_list) parts_.hide_list();
    return 0;
}

// A failed manager call: passed over while the station answers.
int CNetworkRecorder::FailedCall() { return CheckConnection() ? 0 : -1; }

int CNetworkRecorder::AddToRecorder(const std::string& key_path, CairnReserveRecord& record) {
    std::array<uint8_t, crn::kCairnReserveRecordBytes> image{};
    crn::StoreCairnReserveRecord(record, image.data());
    // Returns 1 when added, 0 when the station refused but still answers, -1 when the connection
    // is lost. On 0 and -1 neither the caller's record nor the key has been changed.
    if (!parts_.api->EPGChkAddResEx(image.data()) || !parts_.api->SetReserveList(image.data())) return FailedCall();
    // The record is read back from the image the station call worked on, and its station_id is
    // what goes into the key.
    record = crn::LoadCairnReserveRecord(image.data());
    WriteStationId(key_path, uint32_t(record.station_id));
    return 1;
}

int CNetworkRecorder::DeleteOnRecorder(int32_t id) {
    // Returns 1 when deleted, 0 when refused by a station that still answers, -1 when the
    // connection is lost.
    return parts_.api->DeleteReserveData(&id) ? 1 : FailedCall();
}

bool CNetworkRecorder::GetStationList(std::vector<CairnReserveRecord>& out) {
    // False covers a failed call and an image that does not load. The connection is not checked
    // here, so callers do that themselves, unlike with GetCompletedList.
    std::vector<uint8_t> image(crn::kCairnReserveListBytes);
    return parts_.api->GetReserveList(image.data()) && crn::LoadCairnList(image, crn::kCairnReserveListMax, out);
}

int CNetworkRecorder::GetCompletedList(std::vector<CairnReserveRecord>& out) {
    std::vector<uint8_t> image(crn::kCairnCompListBytes);
    if (parts_.api->GetCompReserveList(image.data()) && crn::LoadCairnList(image, crn::kCairnCompListMax, out))
        return 1;
    out.clear();
    return FailedCall();
}

int CNetworkRecorder::MarkKeptOff(int32_t id) {
    // The key is marked first, while the identifier still leads to it. With identifier 42, the key
    // carrying 42 gets the kept-off mark, then 42 is deleted on the station. Without such a key
    // only the deletion runs.
    if (const auto path = FindKeyOfStationId(uint32_t(id))) WriteStationId(*path, kCairnKeptOff);
    // Here 0 means a lost connection and 1 everything else, including a deletion the station
    // refused. Callers therefore test with !, not against -1.
    return DeleteOnRecorder(id) == -1 ? 0 : 1;
}

// ------------------------------------------------------------- records

bool CNetworkRecorder::MapToRecord(const std::string& key_path, CairnReserveRecord& out) {
    // The output is assigned only at the very end, so on false the caller's record is unchanged.
    reg::Key key;
    if (reg::Key::Open(reg::Root::LocalMachine, key_path, key) != reg::kOk) return false;
    std::string feature, date, time;
    if (key.QueryString("Feature", feature) != reg::kOk || feature.starts_with("DSTVUI")) return false;
    if (key.QueryString("Date", date) != reg::kOk || key.QueryString("Time", time) != reg::kOk) return false;
    const auto start = ParseDateTime(date, time);
    uint32_t duration = 0, quality = 0, channel = 0;
    // Without a duration a recording has no end: it is not mapped.
    if (!start || key.QueryDword("Duration", duration) != reg::kOk) return false;
    if (!ReadSubKeyDword(key, "Capture", "Quality", quality) || !ReadSubKeyDword(key, "Tuner", "Channel", channel))
        return false;
    const GuideChannelApi& guide = parts_.guide;
    if (!guide.position_of || !guide.station_at) return false;
    int32_t m = 0;
    // m receives the guide's channel number for the key's tuner channel; the band split below
    // needs it to be positive.
    if (!guide.station_at(guide.position_of(int32_t(channel)), nullptr, 0, &m, nullptr) || m <= 0) return false;

    CairnReserveRecord r;
    uint32_t id = 0;
    if (key.QueryDword("CAIRNID", id) == reg::kOk) r.station_id = int32_t(id);
    r.start = CairnTimeOf(*start);
    std::tm end{};
    localtime_r(&*start, &end);
    // The duration is cut to whole minutes and added to the local calendar fields, and mktime
    // carries the overflow: 23:50 with 1800 seconds gives minute 80, which becomes 00:20 on the
    // next day. The duration 0xFFFFFFFF that WriteOccurrenceKey stores for an empty length is -1
    // here, divides to 0, and the end equals the start.
    end.tm_min += int32_t(duration) / 60;
    end.tm_isdst = -1;
    r.end = CairnTimeOf(std::mktime(&end));
    // Only the low byte counts. CaptureQualityOf makes the way back, writing 1, 7 and, for normal,
    // 4.
    r.quality = (quality & 0xFF) == 1 ? crn::kCairnQualityHigh
              : (quality & 0xFF) == 7 ? crn::kCairnQualityEconomy
                                      : crn::kCairnQualityNormal;
    // Guide numbers 1 to 12 stay as they are, 13 to 100 become 1 to 88 in the high band, and above
    // that the cable band counts from 113: 113 becomes 1 and 150 becomes 38, while 101 to 112 are
    // held at 1. TuningChannelOf adds the offsets back.
    if (m <= 12) {
        r.band = crn::kCairnBandLow;
        r.channel = uint32_t(m);
    } else if (m <= 100) {
        r.band = crn::kCairnBandHigh;
        r.channel = uint32_t(m - 12);
    } else {
        r.band = crn::kCairnBandCable;
        r.channel = m <= 112 ? 1u : uint32_t(m - 112);
    }
    out = r;
    return true;
}

int CNetworkRecorder::CheckRecorderConflict(const CairnReserveRecord& record) {
    // A result of 0 or more is the identifier of the station reservation in the way; the other
    // outcomes are the kConflict codes. A failed manager call is split into kConflictFailed, with
    // the station still answering, and kConflictLost.
    auto failed = [this] { return CheckConnection() ? kConflictFailed : kConflictLost; };
    std::vector<CairnReserveRecord> station;
    if (!GetStationList(station)) return failed();
    const std::time_t now = Now();
    const std::time_t s = TimeOfCairn(record.start), e = TimeOfCairn(record.end);
    if (e < now) return kConflictEnded;
    for (const CairnReserveRecord& r : station) {
        // A reservation without an identifier would read as one of the codes.
        if (r.station_id < 0) continue;
        const std::time_t rs = TimeOfCairn(r.start), re = TimeOfCairn(r.end);
        // Touching times do not overlap: 20:00 to 21:00 and 21:00 to 22:00 may both stand.
        if (!(rs < e && re > s)) continue;
        int32_t recording = 0;
        if (!parts_.api->IsReserveRecording(&recording)) return failed();
        // The station cannot give up a reservation it is recording at this moment, so callers get
        // the code and not an identifier they might delete.
        if (recording && rs <= now && now <= re) return kConflictRecordingNow;
        // The first overlap is reported alone. A caller that clears it has to check again for
        // others, which is why the builds ask for another round.
        return r.station_id;
    }
    // No reservation overlaps, but the station may be recording without one. That blocks the
    // record only if its own time has already begun.
    int32_t recording = 0;
    if (!parts_.api->IsRecording(&recording)) return failed();
    if (recording && s <= now && now <= e) return kConflictRecordingNow;
    return kConflictFree;
}

// ------------------------------------------------------------- list build

int CNetworkRecorder::RemoveOccurrences(const std::string& key_path) {
    const std::string every = key_path + "\\Every";
    for (const std::string& name : SubKeyNamesOf(every)) {
        uint32_t id = 0;
        // Station deletions come before the sub-tree goes. On a lost connection the function
        // leaves early and the identifiers are still in the registry for a later attempt.
        if (ReadStationId(every + "\\" + name, id) && DeleteOnRecorder(int32_t(id)) == -1) return -1;
    }
    DeleteReservationKey(every);
    return 0;
}

// A key kept off the station: back on when its conflict is gone.
int CNetworkRecorder::BuildKeptOffKey(int tree, const std::string& key_path, CairnReserveRecord& record) {
    const int code = CheckRecorderConflict(record);
    if (code == kConflictRecordingNow) return 0;
    if (code == kConflictLost) return kBuildLost;
    // The kept-off mark is removed from key and record before the add, so the record goes to the
    // station without an identifier.
    auto add_fresh = [&] {
        RemoveStationId(key_path);
        record.station_id = -1;
        return AddToRecorder(key_path, record);
    };
    if (HasPriority(tree)) {
        // What passes this line is either a free slot or the identifier of a reservation that has
        // to make way.
        if (code == kConflictEnded || (code != kConflictFree && code < 0)) return 0;
        if (code >= 0) {
            RemoveStationId(key_path);
            if (!MarkKeptOff(code)) return kBuildLost;
        }
        // Another round follows even when the station refused. The key then carries no identifier,
        // so the next round takes it through BuildNewKey, and a key marked by MarkKeptOff is read
        // afresh too.
        return add_fresh() == -1 ? kBuildLost : kBuildAgain;
    }
    if (code == kConflictFree && TimeOfCairn(record.start) > Now()) {
        // Refused, it stays kept off.
        CairnReserveRecord fresh = record;
        // Working on a copy keeps the kept-off mark in the listed record if the add is refused.
        fresh.station_id = -1;
        const int added = AddToRecorder(key_path, fresh);
        if (added == -1) return kBuildLost;
        if (added == 1) record = fresh;
    }
    return 0;
}

// A key not on the station yet.
int CNetworkRecorder::BuildNewKey(int tree, const std::string& key_path, CairnReserveRecord& record) {
    // The caller comes here only for keys with no weekday selected, so an "Every" sub-tree still
    // present is left from an earlier weekly setting.
    if (RemoveOccurrences(key_path) == -1) return kBuildLost;
    const int code = CheckRecorderConflict(record);
    if (code == kConflictLost) return kBuildLost;
    // Key and record get the mark together, so the listed record agrees with the registry.
    auto keep_off = [&] {
        WriteStationId(key_path, kCairnKeptOff);
        record.station_id = int32_t(kCairnKeptOff);
    };
    if (code == kConflictRecordingNow) {
        keep_off();
    } else if (code >= 0 && HasPriority(tree)) {
        // The slot has to be cleared before the add. Then the whole build starts over, because the
        // key that lost its place may already be in the list with its old identifier.
        if (!MarkKeptOff(code)) return kBuildLost;
        return AddToRecorder(key_path, record) == -1 ? kBuildLost : kBuildAgain;
    } else if (code >= 0) {
        // Without priority the reservation already on the station stays and this key waits, marked
        // as kept off.
        keep_off();
    } else if (code == kConflictFree && AddToRecorder(key_path, record) == -1) {
        return kBuildLost;
    }
    return 0;
}

// A reservation that has ended: the station's recordings of it get their
// information files, and the key goes.
void CNetworkRecorder::FinishPassedKey(const std::string& key_path, const CairnReserveRecord& record,
                                       const std::vector<CairnReserveRecord>& completed) {
    // A recording counts as this reservation's when its end agrees to the minute and channel,
    // quality and band are equal. Starts are not compared. The files are written before the key
    // goes, since the writer is handed its path.
    for (const CairnReserveRecord& done : completed)
        if (SameMinute(done.end, record.end) && SameProgramme(done, record))
            WriteReservationInfoFile(done.number, key_path, done);
    DeleteReservationKey(key_path);
}

int CNetworkRecorder::BuildKey(int tree, const std::string& key_path, std::vector<CairnReserveRecord>& list) {
    // Returns 0 to go on with the next key, a negative code to stop, or the present list size when
    // a weekly key's occurrences would not fit. A key that does not map is passed over.
    CairnReserveRecord record;
    if (!MapToRecord(key_path, record)) return 0;
    uint32_t every = 0, id = 0;
    ReadKeyDword(key_path, "Every", every);
    const bool has_id = ReadStationId(key_path, id);
    if (every & 0x7F) {
        if (has_id) {
            // A weekly key has no station reservation of its own; its occurrences have. An
            // identifier found here is therefore deleted on the station and then in the key.
            if (DeleteOnRecorder(int32_t(id)) == -1) return kBuildLost;
            RemoveStationId(key_path);
        }
        const size_t days = size_t(std::popcount(every & 0x7F));
        // Each selected day needs two places. Mask 0x22, Monday and Friday, needs four, so the
        // build ends here if fewer than four are left.
        if (list.size() + 2 * days > kRecorderListMax) return int(list.size());
        record.station_id = -1;
        // ExpandWeekly calls BuildKey again for the occurrences. They are written with "Every" 0
        // and so take the single-reservation path below.
        const int r = ExpandWeekly(tree, key_path, every & 0x7F, record, Now(), &list);
        return r < 0 ? r : 0;
    }
    int step = 0;
    // A key with an ordinary identifier meets neither branch: it is already on the station and is
    // listed as mapped.
    if (!has_id) step = BuildNewKey(tree, key_path, record);
    else if (id == kCairnKeptOff) step = BuildKeptOffKey(tree, key_path, record);
    if (step < 0) return step;
    list.push_back(record);
    if (TimeOfCairn(record.end) < Now()) {
        std::vector<CairnReserveRecord> completed;
        const int got = GetCompletedList(completed);
        if (got == -1) return kBuildLost;
        // Without the completed list the information files could not be written, so the ended key
        // stays, in the registry and in the list, for a later build.
        if (got == 0) return 0;
        FinishPassedKey(key_path, record, completed);
        list.pop_back();
    }
    return 0;
}

int CNetworkRecorder::BuildReservationList(std::vector<CairnReserveRecord>& list) {
    list.clear();
    for (int tree : {1, 2}) {
        const std::string schedule = ScheduleKeyOf(tree);
        reg::Key key;
        if (reg::Key::Open(reg::Root::LocalMachine, schedule, key) != reg::kOk) {
            // A missing guide tree is passed over; a missing timer tree ends the build with its
            // own code.
            if (tree == 2) return kBuildNoTimerTree;
            continue;
        }
        for (const std::string& name : SubKeyNamesOf(schedule)) {
            // A long build would freeze the visible list, so messages are handled between keys.
            if (parts_.list_shows && parts_.list_shows()) {
                if (parts_.pump_messages) parts_.pump_messages();
                else msg::PumpNonInputMessages();
            }
            if (list.size() >= kRecorderListMax) return int(kRecorderListMax);
            const int r = BuildKey(tree, schedule + "\\" + name, list);
            if (r < 0) return r;
            // A weekly key whose occurrences would not fit ends the build.
            if (r > 0) return r;
        }
    }
    return int(list.size());
}

int CNetworkRecorder::BuildUntilSettled(std::vector<CairnReserveRecord>& list) {
    int n = kBuildAgain;
    // A lost connection, a missing tree or a finished count ends the rounds. After the last round
    // the result may still be kBuildAgain.
    for (int round = 0; round < kMaxBuildRounds && n == kBuildAgain; ++round) n = BuildReservationList(list);
    return n;
}

// ------------------------------------------------------------- synchronisation

// Keys kept off the station that may go back on; the count added, or -1.
int CNetworkRecorder::ReAddKeptOff() {
    int added = 0;
    for (int tree : {1, 2}) {
        const std::string schedule = ScheduleKeyOf(tree);
        for (const std::string& name : SubKeyNamesOf(schedule)) {
            const std::string path = schedule + "\\" + name;
            uint32_t id = 0;
            CairnReserveRecord record;
            if (!ReadStationId(path, id) || id != kCairnKeptOff || !MapToRecord(path, record)) continue;
            const int code = CheckRecorderConflict(record);
            // The first key still blocked ends the walk through its tree; the other tree is still
            // tried.
            if (code >= 0 || code == kConflictRecordingNow) break;
            // A programme that has already begun is not added late.
            if (TimeOfCairn(record.start) <= Now()) continue;
            record.station_id = -1;
            const int r = AddToRecorder(path, record);
            if (r == -1) return -1;
            added += r;
        }
    }
    return added;
}

void CNetworkRecorder::SyncToRecorder() {
    // StampsChanged has already cached the stamp by now, so the change that led to this call is
    // dropped, not put off to the next poll.
    if (skip_once_) {
        skip_once_ = false;
        return;
    }
    for (int round = 0; round < kMaxSyncRounds; ++round) {
        std::vector<CairnReserveRecord> own;
        const int built = BuildUntilSettled(own);
        // Going on with a failed build would be destructive: the loop below deletes each station
        // reservation it cannot find in this list.
        if (built < 0) return;
        std::vector<CairnReserveRecord> station;
        if (!GetStationList(station)) {
            CheckConnection();
            return;
        }
        if (station.empty()) break;
        bool again = false;
        for (const CairnReserveRecord& s : station) {
            // The identifier alone pairs the two sides. Times and channel are compared afterwards,
            // to see whether the reservation was changed in the registry.
            const auto mine = std::find_if(own.begin(), own.end(),
                                           [&](const CairnReserveRecord& r) { return r.station_id == s.station_id; });
            if (mine == own.end()) {
                // Gone from the registry: gone from the station.
                if (DeleteOnRecorder(s.station_id) == -1) return;
                TouchStamp(2, Now());
            } else if (!SameStationReservation(*mine, s)) {
                std::array<uint8_t, crn::kCairnReserveRecordBytes> image{};
                crn::StoreCairnReserveRecord(*mine, image.data());
                const int code = CheckRecorderConflict(*mine);
                // No reservation is in the way, so the registry's version is sent under the
                // identifier it already has.
                if (code < 0 && code != kConflictRecordingNow) {
                    if (!parts_.api->SetReserveList(image.data()) && !CheckConnection()) return;
                } else if (code == kConflictRecordingNow || !HasPriority(2)) {
                    // The changed reservation cannot have its new time, so it leaves the station
                    // and its key waits with the kept-off mark.
                    if (!MarkKeptOff(s.station_id)) return;
                } else {
                    // The reservation in the way has to be off the station before the changed one
                    // is sent.
                    if (!MarkKeptOff(code)) return;
                    if (!parts_.api->SetReserveList(image.data()) && !CheckConnection()) return;
                }
            } else {
                continue;
            }
            // A deletion or change may have freed a slot. If a kept-off key took it, both lists
            // are out of date and the comparison starts again from fresh ones; an unchanged
            // reservation skips this step.
            const int added = ReAddKeptOff();
            if (added == -1) return;
            if (added > 0) {
                again = true;
                break;
            }
        }
        if (!again) break;
    }
    PlanNotice();
}

// ------------------------------------------------------------- completion

// 2 when the station recorded the key's reservation (its file written, the
// key gone); 0 otherwise. A key whose end has passed goes in any case.
int CNetworkRecorder::CompleteKey(const std::string& key_path, const std::vector<CairnReserveRecord>& completed) {
    CairnReserveRecord record;
    if (!MapToRecord(key_path, record)) return 0;
    const std::time_t now = Now();
    const std::time_t start = TimeOfCairn(record.start), end = TimeOfCairn(record.end);
    if (start > now) return 0;
    auto removed = [&] {
        DeleteReservationKey(key_path);
        // CompleteTree reads this flag after the occurrences to decide whether the weekly key
        // needs refilling.
        if (in_weekly_) occurrence_removed_ = true;
    };
    for (const CairnReserveRecord& done : completed) {
        // The recording must lie within the reservation: for 20:00 to 21:00, one from 20:00 to
        // 20:58 counts, one that began at 19:59 does not.
        if (TimeOfCairn(done.start) < start || TimeOfCairn(done.end) > end || !SameProgramme(done, record)) continue;
        if ((done.amount48 == 0 && done.amount52 == 0) || done.mark68 == crn::kCairnNotMatched) continue;
        WriteReservationInfoFile(done.number, key_path, done);
        removed();
        // For an occurrence CompleteTree plans the notice, once the weekly key has been filled up
        // again.
        if (!in_weekly_) PlanNotice();
        return 2;
    }
    if (end < now) removed();
    return 0;
}

int CNetworkRecorder::CompleteTree(int tree, const std::vector<CairnReserveRecord>& completed) {
    const std::string schedule = ScheduleKeyOf(tree);
    int result = 1;
    for (const std::string& name : SubKeyNamesOf(schedule)) {
        const std::string path = schedule + "\\" + name;
        uint32_t every = 0;
        ReadKeyDword(path, "Every", every);
        if (!(every & 0x7F)) {
            if (CompleteKey(path, completed) == 2) result = 2;
            continue;
        }
        const std::string sub = path + "\\Every";
        reg::Key key;
        if (reg::Key::Open(reg::Root::LocalMachine, sub, key) != reg::kOk) break;
        // CompleteKey does not know whether its path is an occurrence; this member tells it. Both
        // flags are reset before the next key.
        in_weekly_ = true;
        occurrence_removed_ = false;
        for (const std::string& occurrence : SubKeyNamesOf(sub))
            if (CompleteKey(sub + "\\" + occurrence, completed) == 2) result = 2;
        in_weekly_ = false;
        if (!occurrence_removed_) continue;
        occurrence_removed_ = false;
        // Identifiers move up to the freed day keys first, then ExpandWeekly writes the values and
        // creates the new second week. The other way round, the day key would already exist and
        // the move would be skipped.
        MoveNextWeekOccurrences(sub);
        CairnReserveRecord weekly;
        if (MapToRecord(path, weekly)) {
            weekly.station_id = -1;
            // A list has to be passed, as ExpandWeekly puts occurrences on the station only when
            // it has one. Its contents are not used.
            std::vector<CairnReserveRecord> scratch;
            if (ExpandWeekly(tree, path, every & 0x7F, weekly, Now(), &scratch) == kBuildLost) return -1;
        }
        PlanNotice();
    }
    return result;
}

int CNetworkRecorder::CompletionPass() {
    std::vector<CairnReserveRecord> completed;
    const int got = GetCompletedList(completed);
    // Returns 0 when the completed list was refused and -1 when the station is lost. Otherwise 2
    // means that at least one recording was matched to a key, 1 that none was.
    if (got != 1) return got;
    int result = 1;
    for (int tree : {1, 2}) {
        const int r = CompleteTree(tree, completed);
        if (r == -1) return -1;
        if (r == 2) {
            TouchStamp(tree, Now());
            result = 2;
        }
    }
    return result;
}

// ------------------------------------------------------------- notice

void CNetworkRecorder::PlanNotice() {
    // The old plan goes first, so each early return below leaves no notice pending.
    parts_.kill_timer(kTimerRecorderNotice);
    const auto guide = FindEarliestReservation(1);
    const auto own = FindEarliestReservation(2);
    const EarliestReservation* chosen = ChooseBetweenTrees(guide, own, HasPriority(1) ? 1u : 2u);
    if (!chosen) return;
    uint32_t id = 0;
    planned_id_ = ReadStationId(chosen->key_path, id) ? int32_t(id) : -1;
    const std::time_t now = Now();
    if (planned_id_ == -1 || chosen->start <= now) return;
    const int64_t minutes = int64_t(chosen->start - now) / 60;
    if (minutes >= kNoticeLeadMinutes) {
        // Whole minutes are used: a start 760 seconds ahead gives 12 minutes and a timer of 7 *
        // 60000 = 420000 ms. With less than five minutes left the notice is posted at once,
        // carrying the minutes that remain.
        parts_.set_timer(kTimerRecorderNotice, uint32_t((minutes - kNoticeLeadMinutes) * 60000));
        return;
    }
    if (parts_.post_to_viewer)
        parts_.post_to_viewer(WM_KISO_TIMER_CAIRN_NOTICE, uintptr_t(minutes), intptr_t(planned_id_));
}

}  // namespace kiso::timer
