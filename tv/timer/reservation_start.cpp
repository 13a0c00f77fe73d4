/*
 * Carries a planned reservation through its life: notice, viewer launch, start, end and the next
 * planning. Arming sets one-shot timers, and OnTimer leads each back into the matching step; a
 * step that has to wait sets its timer again and returns, so the retry counters and the planned
 * reservation carry the state from one call to the next. A start needs a running viewer, a free
 * lock and an unchanged key before anything is sent. At the end the guide's stamp is touched and
 * polled, which releases the viewer and plans afresh.
 */
#include "tv/timer/reservation_start.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/qt/message_box.h"
#include "platform/registry/registry.h"
#include "tv/timer/timer_strings.h"

namespace kiso::timer {
namespace {

constexpr const char* kViewerAppPath = "Software\\Corvane\\KQ-Kiso\\AppPath";
constexpr const char* kViewerCommonKey = "Software\\Corvane\\KQ-Kiso\\Common";
constexpr size_t kProgramPathChars = 259;  // a 260-byte buffer
constexpr std::time_t kStartLead = 20;
// The 20 s of the start lead plus the two minutes that OnTimer passes to the notice.
constexpr std::time_t kNoticeLead = 140;
constexpr uint32_t kRetryMs = 5000;
constexpr uint32_t kAnswerZeroRetryMs = 1000;
constexpr uint32_t kGuideRetryMs = 8000;
constexpr uint32_t kBusyRetryMs = 30000;
constexpr int kLockRetries = 2;             // retried while the count was this or less
// The count is compared before it goes up, so three calls launch the viewer and the fourth gives
// up.
constexpr int kLaunchAttempts = 2;          // the count above this deletes
constexpr int kMinimumLeft = 60;
constexpr int kCloseFollowerGap = 40;
constexpr int kEndAfter = 5;
constexpr uint32_t kMinimumEndMs = 10000;
constexpr int kNothingFollowsGap = 420;
constexpr uint32_t kNoticeWaitMs = 10000;
constexpr uint32_t kOneMinuteNoticeMs = 20000;
constexpr uint32_t kTimedMessageMs = 30000;
constexpr int kReleaseAttempts = 15;
constexpr auto kReleasePause = std::chrono::milliseconds(2000);
constexpr auto kGuideClosedSettle = std::chrono::milliseconds(8000);

std::string StartMsg(uint32_t id) { return std::string(TimerString(id)); }

std::string StartTextWithNumber(uint32_t id, long long n) {
    std::string out = StartMsg(id);
    if (auto at = out.find("%d"); at != std::string::npos) out.replace(at, 2, std::to_string(n));
    return out;
}

std::string StartTextWith(uint32_t id, const std::string& s) {
    std::string out = StartMsg(id);
    if (auto at = out.find("%s"); at != std::string::npos) out.replace(at, 2, s);
    return out;
}

// Two digits are the minimum, not a limit: 5 gives "05" and 123 stays "123".
std::string ChannelTwoDigits(unsigned n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u", n);
    return buf;
}

}  // namespace

std::string StartChannelText(uint16_t channel) {
    if (channel == 200) return StartMsg(kMsgStartSvideoInput);
    if (channel == 210) return StartMsg(kMsgStartCompositeInput);
    return StartTextWithNumber(kMsgStartChannelNumber, channel);
}

// planner_ is not passed in here; it has to be in place before the first step that deletes or
// replans, as those use it unchecked.
CReservationRunner::CReservationRunner(clock::Clock& clock, TimerSeams& seams, CKISO_MainFrame& frame,
                                       CWakeKeeper& keeper)
    : clock_(clock), seams_(seams), frame_(frame), keeper_(keeper) {}

int CReservationRunner::ShowTimedMessage(const std::string& caption, const std::string& text, int timeout_ms) {
    return seams_.ShowBox(caption, text, qt::MB_OK | qt::MB_ICONEXCLAMATION, uint32_t(timeout_ms));
}

std::string CReservationRunner::ViewerProgram() const {
    reg::Key key;
    std::string path;
    if (reg::Key::Open(reg::Root::LocalMachine, kViewerAppPath, key) == reg::kOk)
        key.QueryString("APP_EXECUTABLE", path);
    if (path.size() > kProgramPathChars) path.resize(kProgramPathChars);
    // An empty path, from a missing key or value, makes LaunchViewer fail without trying.
    return path;
}

// The timer's own launches end keep-awake: the viewer keeps the computer
// awake while it runs.
bool CReservationRunner::LaunchViewer(std::vector<std::string> args) {
    const std::string program = ViewerProgram();
    keeper_.SetKeepAwake(false, 0);
    if (program.empty()) return false;
    args.insert(args.begin(), program);
    return seams_.LaunchViewer(args);
}

void CReservationRunner::ArmReservation(std::time_t d) {
    // Set before the notice below, which can wait for the viewer and for its message box. With 600
    // s to go the start timer runs 580 s and the notice timer 460 s; with 100 s to go the notice
    // comes at once and says (100 - 20) / 60 = 1 minute.
    seams_.SetTimer(kTimerStart, d > kStartLead ? uint32_t((d - kStartLead) * 1000) : 0);
    keeper_.Arm(d);
    if (Planned().recording) {
        if (d > kNoticeLead) seams_.SetTimer(kTimerNotice, uint32_t((d - kNoticeLead) * 1000));
        else ShowRecordingNotice(int((d - kStartLead) / 60));
    } else {
        if (d > kNoticeLead) seams_.SetTimer(kTimerViewing, uint32_t((d - kNoticeLead) * 1000));
        else StartViewerForViewing();
    }
}

void CReservationRunner::ShowRecordingNotice(int minutes) {
    if (frame_.recording_running()) return;
    const PlannedReservation& p = Planned();
    if (seams_.ViewerExists()) {
        seams_.SendToViewer(WM_KISO_TIMER_PREPARE, 0, 0);
    } else if (LaunchViewer({"-lock", "-nerr", "-tmr", "-stch", ChannelTwoDigits(p.channel)})) {
        seams_.WaitForViewer(kNoticeWaitMs);
    }
    reg::Key key;
    uint32_t shown = 0;
    const bool have_key = reg::Key::Open(reg::Root::LocalMachine, p.key_path, key) == reg::kOk;
    // The mere presence of the value counts, whatever it holds: one notice for each reservation,
    // even when it is planned again.
    if (have_key && key.QueryDword("ShPrepareMsg", shown) == reg::kOk) return;
    if (minutes == 0) return;
    // Two minutes give 120000 - 80000 = 40000 ms. One minute needs its own value, because the
    // unsigned subtraction would wrap.
    const uint32_t timeout = minutes == 1 ? kOneMinuteNoticeMs : uint32_t(minutes) * 60000 - 80000;
    frame_.set_busy(true);
    // Marked before the box opens, so that a replan while it is on the screen does not bring up a
    // second one.
    if (have_key) key.SetDword("ShPrepareMsg", 1);
    seams_.ShowBox(StartMsg(kMsgNoticeCaption), StartTextWithNumber(kMsgRecordingNotice, minutes), qt::MB_OK | qt::MB_ICONASTERISK,
                   timeout);
    frame_.set_busy(false);
}

void CReservationRunner::StartViewerForViewing() {
    if (seams_.ViewerExists()) return;
    // The result is not needed: Start launches the viewer again if it is not there.
    LaunchViewer({"-lao", std::to_string(Planned().channel), "-nerr", "-tmr"});
}

void CReservationRunner::DeletePlanned(bool with_partner) {
    if (with_partner) {
        // The partner goes first and without a stamp, so the pair causes at most one stamp write,
        // after both deletions. Start passes false when the viewer cannot be launched, which
        // leaves the partner in its tree for the next planning.
        const OverlapPartner partner = planner_->partner();
        if (!partner.key_path.empty()) planner_->DeleteReservation(partner.key_path, false, partner.tree, partner.number);
        planner_->ForgetPartner();
    }
    // A copy, because the deletion takes the path by reference and calls into the frame, where a
    // replan would overwrite the planned reservation.
    const PlannedReservation p = Planned();
    planner_->DeleteReservation(p.key_path, true, p.tree, p.number);
}

// Counted from the beginning of StartRecording, so the time a message box or the viewer's answer
// took is included.
uint32_t CReservationRunner::SecondsSinceNoted() const { return (clock_.TickMs() - noted_tick_) / 1000; }

int CReservationRunner::Start(int seconds, bool late) {
    PlannedReservation& p = Planned();
    // 1-2: the viewer, started when it is not there.
    if (!seams_.ViewerExists()) {
        if (launch_attempts_++ > kLaunchAttempts) {
            launch_attempts_ = 0;
            DeletePlanned(false);
            return 0;
        }
        std::vector<std::string> args{"-id", "-lock", "-nerr", "-tmr"};
        // The option goes directly behind "-id".
        if (p.dvdram) args.insert(args.begin() + 1, "-dvdram");
        if (LaunchViewer(args)) {
            // A viewer that hangs at its start holds the timer no longer
            // than this; the next attempt follows.
            seams_.WaitForViewer(kViewerWindowWaitMs);
            // Set even when the viewer's window has appeared: the start itself happens when this
            // timer brings control back here.
            seams_.SetTimer(kTimerStart, kRetryMs);
            return 0;
        }
        seams_.ShowBox(StartMsg(kMsgWarningCaption), StartMsg(kMsgViewerNotStarted), qt::MB_OK | qt::MB_ICONEXCLAMATION, 0);
        DeletePlanned(false);
        return 0;
    }
    // 3: the viewer's lock, waited for three times.
    launch_attempts_ = 0;
    // The count goes up only while the lock is held. Counts 0, 1 and 2 wait 5 s each; after that
    // the start goes on in spite of the lock.
    if (seams_.TimerLockHeld() && start_lock_waits_++ <= kLockRetries) {
        seams_.SetTimer(kTimerStart, kRetryMs);
        return 0;
    }
    start_lock_waits_ = 0;
    // 4: the reservation as it stands now.
    reg::Key key, tuner;
    uint32_t active = 0, channel = 0;
    // The key may have been changed or removed since it was planned. "Active" only has to exist,
    // its value is not looked at; another channel means that the plan is out of date, so
    // everything is planned again.
    if (reg::Key::Open(reg::Root::LocalMachine, p.key_path, key) != reg::kOk ||
        key.QueryDword("Active", active) != reg::kOk || key.OpenSub("Tuner", tuner) != reg::kOk ||
        tuner.QueryDword("Channel", channel) != reg::kOk || channel != p.channel) {
        start_pending_ = false;
        frame_.set_recording_running(false);
        ReleaseAndReplan();
        return 0;
    }
    // 5: being started (the list's edit dialog hears of it); the SD
    // conversion stops.
    if (list_.started) list_.started(p.tree, p.number);
    keeper_.ReportSpan(0);
    return p.recording ? StartRecording(seconds, late) : StartViewing();
}

int CReservationRunner::StartRecording(int seconds, bool late) {
    PlannedReservation& p = Planned();
    // 7: the start message, or the guide's warning.
    frame_.set_recording_running(true);
    start_pending_ = false;
    // Noted before any box opens, so that the time the user takes to answer is charged to the
    // reservation.
    noted_tick_ = clock_.TickMs();
    intptr_t result = 0;
    uint32_t retry_ms = 0;
    int used = 0;
    if (seams_.GuideRunning()) {
        seams_.SendToViewer(WM_KISO_TIMER_PREPARE, 0, 0);
        seams_.ShowBox(StartMsg(kMsgWarningCaption), StartMsg(kMsgGuideRunningAtRecording),
                       qt::MB_OK | qt::MB_ICONEXCLAMATION | qt::MB_SYSTEMMODAL, 0);
        // A running guide is handled like a busy viewer, with a shorter retry; no start message is
        // sent.
        result = kStartAnswerBusy;
        guide_was_running_ = true;
        retry_ms = kGuideRetryMs;
        used = int(SecondsSinceNoted()) + int(kGuideRetryMs / 1000);
    } else {
        if (guide_was_running_) {
            // The first start after the guide was seen running waits 8 s before the viewer is
            // asked.
            clock_.Sleep(kGuideClosedSettle);
            guide_was_running_ = false;
        }
        frame_.set_busy(true);
        // Quality sits in the low byte and the channel above it: quality 3 on channel 12 gives 3 +
        // 12 * 256 = 3075.
        const uintptr_t word = uintptr_t(p.quality) | uintptr_t(p.channel) << 8;
        result = seams_.SendToViewer(p.dvdram ? WM_KISO_TIMER_START_DVDRAM : WM_KISO_TIMER_START_HDD, word,
                                     late ? seconds : p.duration);
        frame_.set_busy(false);
        retry_ms = kBusyRetryMs;
        used = int(SecondsSinceNoted()) + int(kBusyRetryMs / 1000);
    }
    // 8: by the answer.
    switch (result) {
        case kStartAnswerRetry:
            // Start and duration move against each other by the one second of the retry, so the
            // end stays the same.
            p.start += 1;
            p.duration -= 1;
            frame_.set_recording_running(false);
            seams_.SetTimer(kTimerStart, kAnswerZeroRetryMs);
            start_pending_ = true;
            return 1;
        case kStartAnswerRefused:
            frame_.set_recording_running(false);
            DeletePlanned(true);
            return 1;
        case kStartAnswerBusy:
            // A box left open for 12 s plus the 8 s retry makes used 20: the start moves on by 20
            // s, the duration shrinks by 20 s and the end stays. With less than a minute left
            // there is no further attempt.
            p.start += used;
            p.duration -= used;
            frame_.set_recording_running(false);
            if (p.duration >= kMinimumLeft) {
                seams_.SetTimer(kTimerStart, retry_ms);
                start_pending_ = true;
                return 1;
            }
            DeletePlanned(true);
            if (seams_.ViewerExists()) seams_.SendToViewer(WM_KISO_TIMER_RELEASE, 0, 0);
            return 0;
        case kStartAnswerNotTV:
            seams_.ShowBox(StartMsg(kMsgNoticeCaption), StartTextWith(kMsgRecordingNotTVMode, StartChannelText(p.channel)),
                           qt::MB_OK | qt::MB_ICONASTERISK, kTimedMessageMs);
            frame_.set_recording_running(false);
            DeletePlanned(true);
            return 1;
        case kStartAnswerStarted:
            // The order matters. The texts are handed over first, and the reservation is deleted
            // before the end timer is worked out: still in its tree, it would start before its own
            // end and NextStartGap would take it for a follower.
            HandOverToViewer();
            DeletePlanned(true);
            ArmEndTimer(seconds, late);
            return 1;
        default: return 1;
    }
}

// What the viewer reads, and removes, when the recording ends.
void CReservationRunner::HandOverToViewer() {
    const PlannedReservation& p = Planned();
    reg::Key key;
    if (reg::Key::Create(reg::Root::CurrentUser, kViewerCommonKey, key) != reg::kOk) return;
    // Empty texts write no value at all.
    if (!p.name.empty()) key.SetString("progname", p.name);
    if (!p.cast.empty()) key.SetString("cast", p.cast);
    if (!p.genre.empty()) key.SetString("genre", p.genre);
    if (p.tree == 1) key.SetDword("G-GUIDE", 1);
}

void CReservationRunner::ArmEndTimer(int seconds, bool late) {
    const PlannedReservation& p = Planned();
    int gap = 0;
    // When another reservation starts less than a minute after this one ends, or earlier, the
    // recording stops 40 s sooner to make room for it.
    const int follower = NextStartGap(p.start + p.duration, gap) ? kCloseFollowerGap : 0;
    int64_t ms = 0;
    if (!late) {
        const int64_t now = std::chrono::system_clock::to_time_t(clock_.Now());
        // The start timer fires early, so now - p.start is often negative: an hour started 20 s
        // ahead gets 3600 + 20 + 5 = 3625 s, or 3585 s with a close follower. The result is at
        // least 10 s.
        ms = std::max<int64_t>((p.duration - follower - (now - p.start) + kEndAfter) * 1000, kMinimumEndMs);
    } else {
        // A late start counts from the seconds it was given, less those spent since the start
        // message, and adds no extra seconds at the end.
        const int64_t left = int64_t(seconds) - SecondsSinceNoted();
        ms = left < 10 ? kMinimumEndMs : (left - follower) * 1000;
    }
    // With 30 s left and a close follower the late case gives -10 s, which would wrap in the
    // unsigned timer value.
    seams_.SetTimer(kTimerEnd, uint32_t(std::max<int64_t>(ms, 0)));
}

int CReservationRunner::StartViewing() {
    // 9: the reservation goes first.
    const uint16_t channel = Planned().channel;
    // The channel was copied beforehand for the steps below. As the reservation is gone from here
    // on, a running guide leads to a warning and not to a retry.
    DeletePlanned(true);
    if (seams_.GuideRunning()) {
        seams_.ShowBox(StartMsg(kMsgWarningCaption), StartTextWith(kMsgGuideRunningAtViewing, StartChannelText(channel)),
                       qt::MB_OK | qt::MB_ICONEXCLAMATION | qt::MB_SYSTEMMODAL, 0);
        return 1;
    }
    if (seams_.SendToViewer(WM_KISO_TIMER_VIEW, channel, 0) == 2)
        seams_.ShowBox(StartMsg(kMsgNoticeCaption), StartTextWith(kMsgViewingNotTVMode, StartChannelText(channel)),
                       qt::MB_OK | qt::MB_ICONASTERISK, kTimedMessageMs);
    return 1;
}

void CReservationRunner::EndReservation() {
    // The same scheme as at the start: three waits of 5 s, then the end goes ahead although the
    // lock is held.
    if (seams_.TimerLockHeld() && end_lock_waits_++ <= kLockRetries) {
        seams_.SetTimer(kTimerEnd, kRetryMs);
        return;
    }
    end_lock_waits_ = 0;
    frame_.set_recording_running(false);
    if (seams_.ViewerExists()) {
        const PlannedReservation& p = Planned();
        int gap = 0;
        // Only the gap matters here, not the result. It is the largest int when nothing follows,
        // so the viewer gets 1; a reservation 300 s later gives 0.
        NextStartGap(p.start + p.duration, gap);
        seams_.SendToViewer(WM_KISO_TIMER_END, gap >= kNothingFollowsGap ? 1 : 0, 0);
    }
    // The stamp changes, so the poll plans afresh.
    planner_->TouchGuideStamp();
    planner_->PollStamps();
}

void CReservationRunner::ReleaseViewer() {
    if (seams_.ViewerExists()) {
        for (int i = 0; i < kReleaseAttempts && seams_.ViewerExists(); ++i) {
            // The viewer is asked only while the lock is free, and 1 ends the wait. Fifteen pauses
            // of 2 s limit the sleeping to 30 s, after which the clean-up below goes on without
            // its consent.
            if (!seams_.TimerLockHeld() && seams_.SendToViewer(WM_KISO_TIMER_RELEASE, 0, 0) == 1) break;
            clock_.Sleep(kReleasePause);
        }
    }
    seams_.KillTimer(kTimerStart);
    seams_.KillTimer(kTimerNotice);
    keeper_.CancelWakeThread();
    keeper_.SetKeepAwake(false, 0);
}

void CReservationRunner::ReleaseAndReplan() {
    // Releasing comes first because it kills the start and notice timers and ends keep-awake;
    // after the planning it would undo what the new reservation has just armed.
    ReleaseViewer();
    planner_->PlanNextReservation();
    RefreshListDialog();
}

bool CReservationRunner::OnTimer(uint64_t id) {
    switch (id) {
        case kTimerStart:
            // Each timer is killed before its step runs. Start and EndReservation may set the same
            // timer again for a retry, and killing it afterwards would cancel that retry.
            seams_.KillTimer(kTimerStart);
            EnableListDialog(false);
            Start(Planned().duration, false);
            EnableListDialog(true);
            return true;
        case kTimerEnd:
            seams_.KillTimer(kTimerEnd);
            EndReservation();
            return true;
        case kTimerNotice:
            seams_.KillTimer(kTimerNotice);
            // This timer fires 140 s ahead, two minutes before the start timer.
            ShowRecordingNotice(2);
            return true;
        case kTimerViewing:
            seams_.KillTimer(kTimerViewing);
            StartViewerForViewing();
            return true;
        default: return keeper_.OnTimer(id);
    }
}

}  // namespace kiso::timer
