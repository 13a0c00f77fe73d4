// The timer's choice of the next reservation: it watches the change stamps of
// the two Schedule trees, picks the earliest reservation of both afresh on
// every change (with the overlap priority between the trees), and hands a
// reservation whose time has come, has gone or lies ahead to the frame.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "platform/clock/clock.h"

namespace kiso::timer {

inline constexpr const char* kTimerCommonKey = "SOFTWARE\\Corvane\\KQ-Kiso\\Common";
inline constexpr const char* kRespriValue = "respri";
// Span reported when nothing is planned: 14 days.
inline constexpr int64_t kNoReservationSpan = 1209600;

// The reservation the frame has planned.
struct PlannedReservation {
    int recording = 0;            // 1 for hard disk and DVD-RAM recordings
    int dvdram = 0;
    uint16_t channel = 0;
    std::string name;
    std::time_t start = 0;
    int duration = 0;             // seconds; the seconds to go after a late start
    uint8_t quality = 0;
    uint16_t number = 0;
    uint8_t tree = 0;
    std::string key_path;         // below HKEY_LOCAL_MACHINE
    std::string cast, genre;
    int recorder_id = -1;         // "CAIRNID"; -1 when missing
};

// The reservation that overlapped the planned one and lost; an empty path
// means none.
struct OverlapPartner {
    std::string key_path;
    uint16_t number = 0;
    uint8_t tree = 0;
};

struct EarliestReservation {
    std::string key_path;
    std::string key_name;
    std::time_t start = 0, end = 0;
    int number = 0;
};

// The earliest reservation of a tree (the last enumerated among equal
// starts), skipping keys kept off the network station and keys without a
// usable date and time.
std::optional<EarliestReservation> FindEarliestReservation(int tree);

// The one of the two trees' earliest reservations to plan: the earlier, or
// on an overlap the one of the tree that the overlap priority favours (the
// guide's only with priority 1); null when neither exists.
const EarliestReservation* ChooseBetweenTrees(const std::optional<EarliestReservation>& guide,
                                              const std::optional<EarliestReservation>& own, uint32_t respri,
                                              bool* overlap = nullptr);

// A tree's change stamp "Last Change" (at most 30 characters); false when
// it has none.
bool ReadScheduleStamp(int tree, std::string& out);

// 1 when a reservation of either tree (the guide's first) starts less than
// 60 s after t or before it, with its gap (0 when before t); otherwise 0
// with the smallest gap found (the largest int when there is none).
int NextStartGap(std::time_t t, int& seconds);

// What the planner asks of the frame and of the other parts of the timer.
class PlanFrame {
public:
    virtual ~PlanFrame() = default;
    // The time to the next reservation, for the SD conversion plug-in.
    virtual void ReportSpan(int64_t seconds) = 0;
    // The timed message box (OK only, warning); its result.
    virtual int ShowTimedMessage(const std::string& caption, const std::string& text, int timeout_ms) = 0;
    // Starts the planned reservation now with the seconds it still runs.
    virtual void StartReservation(int duration, bool late) = 0;
    // Arms the start timer, the wake-up, the keep-awake, the span report and
    // the notice for a start `seconds` ahead.
    virtual void ArmReservation(std::time_t seconds) = 0;
    virtual void EnableListDialog(bool enable) = 0;
    virtual void RefreshListDialog() = 0;
    // The release-and-replan step run when a stamp changed.
    virtual void ReleaseAndReplan() = 0;
    // The reservation manager's deletion; 0 when it refused or is missing.
    virtual int ManagerDelete(int tree, int number) = 0;
};

class ReservationPlanner {
public:
    // Reads the overlap priority.
    ReservationPlanner(clock::Clock& clock, PlanFrame& frame);

    // Compares the stamps of the guide's tree, then (only when it did not
    // trigger) of the timer's tree, with their cached copies and runs the
    // release-and-replan step on a change; true when it ran.
    bool PollStamps();
    // 1 when a reservation was planned or started, 0 when none exists.
    int PlanNextReservation();
    void DeleteReservation(const std::string& key_path, bool update_stamp, int tree, int number);
    // Writes the current time into the guide tree's stamp.
    void TouchGuideStamp();

    void SetRespri(uint32_t respri);
    uint32_t GetRespri() const { return respri_; }

    const PlannedReservation& planned() const { return planned_; }
    // The start steps move the start on and shorten the duration.
    PlannedReservation& mutable_planned() { return planned_; }
    const OverlapPartner& partner() const { return partner_; }
    void ForgetPartner() { partner_ = {}; }
    bool late_start() const { return late_start_; }
    bool missed_message_open() const { return missed_open_; }

private:
    bool ReadPlanned(const EarliestReservation& found, int tree);
    std::string MissedText() const;
    std::time_t Now() const;

    clock::Clock& clock_;
    PlanFrame& frame_;
    uint32_t respri_ = 2;
    std::string stamps_[2];
    PlannedReservation planned_;
    OverlapPartner partner_;
    bool late_start_ = false;
    bool missed_open_ = false;
};

}  // namespace kiso::timer
