// Carrying out the planned reservation: the notice and the viewer prepared
// shortly before the start, the viewer started when it is not running, the
// start and end messages with the timer's reaction to each answer, the
// values handed to the viewer for a recording, and the release of the
// viewer when plans change.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "tv/timer/reservation_plan.h"
#include "tv/timer/timer_frame.h"
#include "tv/timer/timer_seams.h"
#include "tv/timer/wake_keeper.h"

namespace kiso::timer {

inline constexpr uint64_t kTimerStart = 3;
inline constexpr uint64_t kTimerEnd = 4;
inline constexpr uint64_t kTimerNotice = 5;
inline constexpr uint64_t kTimerViewing = 6;

inline constexpr uint32_t WM_KISO_TIMER_START_HDD = 0x801;
inline constexpr uint32_t WM_KISO_TIMER_END = 0x802;
inline constexpr uint32_t WM_KISO_TIMER_VIEW = 0x806;
inline constexpr uint32_t WM_KISO_TIMER_PREPARE = 0x816;
inline constexpr uint32_t WM_KISO_TIMER_RELEASE = WM_KISO_TIMER_UNLOCK;  // 0x817
inline constexpr uint32_t WM_KISO_TIMER_START_DVDRAM = 0x81B;

// The viewer's answers to a start.
inline constexpr intptr_t kStartAnswerRetry = 0;
inline constexpr intptr_t kStartAnswerRefused = 1;
inline constexpr intptr_t kStartAnswerBusy = 5;
inline constexpr intptr_t kStartAnswerNotTV = 6;
inline constexpr intptr_t kStartAnswerStarted = 20;

// How long a started viewer may take to open its window.
inline constexpr uint32_t kViewerWindowWaitMs = 30000;

// The channel as the start's messages name it.
std::string StartChannelText(uint16_t channel);

// The reservation list as the start steps reach it.
struct ReservationListHooks {
    std::function<void(bool)> enable;
    std::function<void()> refresh;
    // The reservation (tree, number) being started.
    std::function<void(int, int)> started;
};

class CReservationRunner final : public PlanFrame {
public:
    CReservationRunner(clock::Clock& clock, TimerSeams& seams, CKISO_MainFrame& frame, CWakeKeeper& keeper);
    void set_planner(ReservationPlanner* planner) { planner_ = planner; }
    void set_list_hooks(ReservationListHooks hooks) { list_ = std::move(hooks); }

    // PlanFrame.
    void ReportSpan(int64_t seconds) override { keeper_.ReportSpan(seconds); }
    int ShowTimedMessage(const std::string& caption, const std::string& text, int timeout_ms) override;
    void StartReservation(int seconds, bool late) override { Start(seconds, late); }
    void ArmReservation(std::time_t seconds) override;
    void EnableListDialog(bool on) override {
        if (list_.enable) list_.enable(on);
    }
    void RefreshListDialog() override {
        if (list_.refresh) list_.refresh();
    }
    void ReleaseAndReplan() override;
    int ManagerDelete(int tree, int number) override { return seams_.ManagerDelete(tree, number); }

    // 0 or 1 (callers ignore it).
    int Start(int seconds, bool late);
    void EndReservation();
    void ShowRecordingNotice(int minutes);
    void StartViewerForViewing();
    void ReleaseViewer();
    // Timers 3 to 6 and the wake-up's; false for another id.
    bool OnTimer(uint64_t id);

    bool start_pending() const { return start_pending_; }

private:
    PlannedReservation& Planned() { return planner_->mutable_planned(); }
    std::string ViewerProgram() const;
    bool LaunchViewer(std::vector<std::string> args);
    void DeletePlanned(bool with_partner);
    int StartRecording(int seconds, bool late);
    int StartViewing();
    void HandOverToViewer();
    void ArmEndTimer(int seconds, bool late);
    uint32_t SecondsSinceNoted() const;

    clock::Clock& clock_;
    TimerSeams& seams_;
    CKISO_MainFrame& frame_;
    CWakeKeeper& keeper_;
    ReservationPlanner* planner_ = nullptr;
    ReservationListHooks list_;
    int launch_attempts_ = 0;
    int start_lock_waits_ = 0;
    int end_lock_waits_ = 0;
    bool guide_was_running_ = false;
    bool start_pending_ = false;
    uint32_t noted_tick_ = 0;
};

}  // namespace kiso::timer
