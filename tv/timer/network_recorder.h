// The timer on the network-recorder model: the reservations of the two
// Schedule trees are kept equal to the network TV station's list through
// the network-recorder manager. Overlaps are settled by the overlap
// priority (the loser is kept off the station, "CAIRNID" 9999, and tried
// again later), weekly reservations are expanded into dated occurrences,
// finished reservations are removed (with the programme-information file of
// what the station recorded), and a running viewer hears of a recording
// that is about to begin.
//
// Everything runs on the frame's thread; the frame's timers 10 to 13 come
// in through OnTimer.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/dynlib/dynlib.h"
#include "tv/kiso_crnman.h"
#include "tv/kiso_guidemgr.h"

namespace kiso::timer {

// The frame's timers of this mode: the change poll, the notice, the
// completion pass and the reconnection.
inline constexpr uint64_t kTimerRecorderNotice = 11;
inline constexpr uint32_t WM_KISO_TIMER_CAIRN_NOTICE = 0x818;
// The list built from the registry holds at most this many records.
inline constexpr size_t kRecorderListMax = 200;

// CheckRecorderConflict's codes besides a station identifier (>= 0).
inline constexpr int kConflictLost = -1;
inline constexpr int kConflictRecordingNow = -4;
inline constexpr int kConflictFree = -5;
inline constexpr int kConflictEnded = -6;
inline constexpr int kConflictFailed = -7;

// BuildReservationList's answers besides a count.
inline constexpr int kBuildLost = -1;
inline constexpr int kBuildNoTimerTree = -2;
inline constexpr int kBuildAgain = -3;

// The reservation manager's channel conversions: a reservation's "Channel"
// value to a position (9), a position to its tuning channel (3), and a
// tuning channel to its name and "Channel" value (20).
struct GuideChannelApi {
    decltype(&KISO_GUIDEMGR_3) station_at = nullptr;
    decltype(&KISO_GUIDEMGR_9) position_of = nullptr;
    decltype(&KISO_GUIDEMGR_20) name_of = nullptr;
};

// What the synchronisation needs of the frame around it.
struct NetworkRecorderParts {
    clock::Clock* clock = nullptr;
    const crn::TimerApi* api = nullptr;
    GuideChannelApi guide;
    std::function<void(uint64_t id, uint32_t ms)> set_timer;
    std::function<void(uint64_t id)> kill_timer;
    // The tray state: 0 normal, 1 no contact with the station.
    std::function<void(int)> set_tray_state;
    // The reservation list dialog: whether it shows, and hiding it.
    std::function<bool()> list_shows;
    std::function<void()> hide_list;
    // True while the frame's busy flag or its start-pending flag is set.
    std::function<bool()> frame_blocked;
    // Posts to the viewer's window when it exists.
    std::function<void(uint32_t message, uintptr_t wparam, intptr_t lparam)> post_to_viewer;
    // Takes the pending non-input messages while the list shows; the
    // platform's pump when empty.
    std::function<void()> pump_messages;
};

// The record fields as local calendar times.
crn::CairnTime CairnTimeOf(std::time_t t);
std::time_t TimeOfCairn(const crn::CairnTime& t);

// The weekday of a date, 0 Sunday, by the timer's own formula.
int WeekdayOfDate(int year, int month, int day);

// The time text of the information files: "20YY:MM:DD:HH:MM".
std::string InfoTimeText(const crn::CairnTime& t);
// The two-digit genre code of a guide genre name; "99" for none.
std::string GenreCodeOf(std::string_view genre_name);
// 1 when the file could be read: value is the first line holding the tag,
// without it (left alone when no line holds it). 0 when it could not.
int ReadInfoTag(const std::string& file, std::string_view tag, std::string& value);

class CNetworkRecorder {
public:
    explicit CNetworkRecorder(NetworkRecorderParts parts);

    // Timers 10 (change poll), 11 (notice), 12 (completion pass) and 13
    // (reconnection).
    void OnTimer(uint64_t id);
    // Ping, initialisation and the start-up passes after a lost contact.
    void Reconnect();

    // 1 when the station answers; else the frame goes to its failure state.
    int CheckConnection();
    // 1 done; 0 refused while the station answers; -1 contact lost.
    int AddToRecorder(const std::string& key_path, crn::CairnReserveRecord& record);
    int DeleteOnRecorder(int32_t id);
    int GetCompletedList(std::vector<crn::CairnReserveRecord>& out);
    // Keeps the reservation with this station identifier off the station.
    int MarkKeptOff(int32_t id);
    bool MapToRecord(const std::string& key_path, crn::CairnReserveRecord& out);
    int CheckRecorderConflict(const crn::CairnReserveRecord& record);
    // The records of both trees (at most kRecorderListMax), or kBuild*.
    int BuildReservationList(std::vector<crn::CairnReserveRecord>& list);
    void SyncToRecorder();
    int CompletionPass();
    // Writes the occurrences of a weekly key; with a list, builds them into it.
    int ExpandWeekly(int tree, const std::string& key_path, uint32_t mask, const crn::CairnReserveRecord& weekly,
                     std::time_t now, std::vector<crn::CairnReserveRecord>* list);
    void PlanNotice();

    // The programme-information files: 1 done, 0 the completed list could
    // not be had (or a file error), -1 contact lost, -2 no recording folder.
    int WriteNetworkInfoFiles();
    // 1 written; 0 no recording folder or a file error.
    int WriteReservationInfoFile(int32_t number, const std::string& key_path,
                                 const crn::CairnReserveRecord& recording);

    bool sync_running() const { return sync_running_; }
    int32_t planned_id() const { return planned_id_; }

private:
    std::time_t Now() const;
    bool HasPriority(int tree) const;
    bool GetStationList(std::vector<crn::CairnReserveRecord>& out);
    int FailedCall();
    int BuildKey(int tree, const std::string& key_path, std::vector<crn::CairnReserveRecord>& list);
    int BuildNewKey(int tree, const std::string& key_path, crn::CairnReserveRecord& record);
    int BuildKeptOffKey(int tree, const std::string& key_path, crn::CairnReserveRecord& record);
    int RemoveOccurrences(const std::string& key_path);
    void FinishPassedKey(const std::string& key_path, const crn::CairnReserveRecord& record,
                         const std::vector<crn::CairnReserveRecord>& completed);
    int BuildUntilSettled(std::vector<crn::CairnReserveRecord>& list);
    int ReAddKeptOff();
    int CompleteTree(int tree, const std::vector<crn::CairnReserveRecord>& completed);
    int CompleteKey(const std::string& key_path, const std::vector<crn::CairnReserveRecord>& completed);
    void WriteOccurrenceKey(const std::string& key_path, std::time_t start, const crn::CairnReserveRecord& weekly);
    bool StampsChanged();
    std::string StationBlock(const crn::CairnReserveRecord& recording);
    void RemoveGoneInfoFiles(const std::string& folder, const std::vector<crn::CairnReserveRecord>& completed);

    NetworkRecorderParts parts_;
    bool skip_once_ = true;
    bool sync_running_ = false;
    bool in_weekly_ = false;
    bool occurrence_removed_ = false;
    int32_t planned_id_ = -1;
    std::string stamps_[2];
};

// Binds the reservation manager's three conversions from its library;
// every pointer null when it or one of them is missing.
GuideChannelApi BindGuideChannelApi(const dynlib::Library& lib);

}  // namespace kiso::timer
