// The main window's timers: the play counter and seek bar, the recordable
// time and a full disk, the recording's length and limits, the stop timer's
// display and warnings, the queued side file, the stop-after timer, the
// audio mode after a change, the network recorder's watch and the end of
// the forced mute.
#include "tv/app/engine_state.h"
#include "tv/app/input_selector.h"
#include "tv/app/main_ctrl_panel.h"
#include "tv/app/main_module.h"
#include "tv/app/mini_ctrl_panel.h"
#include "tv/app/string_table.h"
#include "tv/app/viewer_mixer.h"

#include "platform/msg/message_queue.h"
#include "platform/qt/message_box.h"

#include <chrono>

namespace kiso::tvapp {
namespace {

// The ids below repeat timer values from main_module.h where both name the same timer (204, 205,
// 211, 212, 220, 230, 240), so a changed number must be changed in both places.
constexpr uint64_t kTickPlayCounter = 201;
constexpr uint64_t kTickRecordable = 202;
constexpr uint64_t kTickRecordingLength = 203;
constexpr uint64_t kTickOsd = 204;
constexpr uint64_t kTickSideFile = 205;
constexpr uint64_t kTickStopAfter = 209;
constexpr uint64_t kTickAudioLabel = 211;
constexpr uint64_t kTickAudioMode = 212;
constexpr uint64_t kTickNetworkWatch = 220;
constexpr uint64_t kTickStateCheck = 230;
constexpr uint64_t kTickForcedMute = 240;
constexpr uint64_t kTickPartlySpacePlace = 260;
constexpr uint64_t kTickCursorBack = 261;

// Play times are counted in these units but limits are kept in seconds, so a limit is multiplied
// before it is compared: six hours is 21600 * 10000000 = 216000000000 units.
constexpr int64_t kTicksPerSecond = 10000000;  // 100-ns units
constexpr int64_t kSixHours = 21600;
// 1 GiB of the recording disk is never offered as recordable time; at or below it the disk counts
// as full.
constexpr uint64_t kKeptFreeBytes = 0x40000000;
constexpr int kTickOsdMs = 7000;
constexpr uint32_t kNoticeTimeoutMs = 20000;
constexpr int kTickLengthSlot = 111;
constexpr int kTickStopTimerSlot = 112;
constexpr int kTickProgrammeSlot = 113;
constexpr int kTickRecordableSlot = 114;
constexpr int kTickRecorderSlot = 115;
constexpr int kTickColourStopTimer = 92;
constexpr int kTickColourReservation = 98;
// The same mode numbers that StartRecording takes; here they tell the settings which kind of
// recording to measure against the DVD sizes.
constexpr int kTickModeTimeshiftRecording = 17;
constexpr int kTickModeLiveRecording = 1;
constexpr int kPingFailuresToGiveUp = 7;
// 81 tries with 250 ms after each failed one give the recorder about 20 s to answer.
constexpr int kReservePollTries = 81;
constexpr auto kReservePollWait = std::chrono::milliseconds(250);
constexpr auto kReservationEndWait = std::chrono::milliseconds(10000);
constexpr int kInfoReservationRecording = 8;
constexpr int kInfoRecordingDone = 14;
constexpr int kCableChannelBase = 100;

// The notices that close themselves after 20 s.
void TickNotice(uint32_t text_id) {
    qt::MessageBox(nullptr, std::string(LoadString(text_id)), std::string(LoadString(IDS_CAPTION_NOTICE)),
                   qt::MB_ICONEXCLAMATION, kNoticeTimeoutMs, qt::IDOK);
}

}  // namespace

// Returns false for an id it does not handle, 204 among them, so the caller can pass the tick on.
// The one-shot cases kill their timer before they act, because a timer repeats until it is killed
// and the action would otherwise run again.
bool CKISO_MainModule::OnMainTimer(uint64_t id) {
    switch (id) {
        case kTickPlayCounter: PlayCounterTick(); return true;
        case kTickRecordable: RecordableTimeTick(); return true;
        case kTickRecordingLength: RecordingLengthTick(); return true;
        case kTickSideFile:
            msg::KillTimer(window_, kTickSideFile);
            tv_->FlushPendingRcx(0);
            return true;
        case kTickStopAfter:
            msg::KillTimer(window_, kTickStopAfter);
            DoCommand(kCmdStopRecording, 0, 0);
            settings_->SetStopTimerMinutes(0);
            return true;
        case kTickAudioLabel:
            msg::KillTimer(window_, kTickAudioLabel);
            status_.SetSlot(parts_.SkinValue(kTickProgrammeSlot), {});
            return true;
        case kTickAudioMode:
            msg::KillTimer(window_, kTickAudioMode);
            RefreshAudioModeText();
            return true;
        case kTickNetworkWatch: NetworkWatchTick(); return true;
        case kTickStateCheck:
            // The 202 tick does nothing in live mode without a recording, so this slower check
            // covers that state.
            if (tv_->GetMode() == kEngineLive && !Recording()) ShowRecordableTime();
            return true;
        case kTickForcedMute:
            msg::KillTimer(window_, kTickForcedMute);
            SetForcedMute(0);
            RefreshControls(0);
            return true;
        case kTickPartlySpacePlace:
            // The partly-space display's top-most placement, once.
            msg::KillTimer(window_, kTickPartlySpacePlace);
            LayoutCommand(msg::WM_TIMER, kTickPartlySpacePlace, 0);
            return true;
        case kTickCursorBack:
            msg::KillTimer(window_, kTickCursorBack);
            OnCursorMessage(kMsgCursorShow, 1);
            return true;
        default: return false;
    }
}

// ---- the play counter (201) ----

void CKISO_MainModule::PlayCounterTick() {
    const int mode = tv_->GetMode();
    // Live TV has no play position to show.
    if (mode == kEngineLive) return;
    int64_t position = 0, duration = 0;
    if (!tv_->GetPlayTimes(&position, &duration)) {
        // In file play without the network recorder, unreadable times end the playback. In the
        // other cases the tick changes nothing and the next one tries again.
        if (mode == kEngineFilePlay && !NetworkModel()) DoCommand(kCmdStopRecording, 0, 0);
        return;
    }
    if (mode == kEngineTimeshift) {
        // The whole buffer is measured here, before the timeshift limit is taken off below. The
        // timer is killed while the commands run, so the tick cannot start again inside them, and
        // each way out must call EndBusy to match BeginBusy.
        if (duration > kSixHours * kTicksPerSecond) {
            msg::KillTimer(window_, kTickPlayCounter);
            BeginBusy(1);
            if (!state_->timer_recording) {
                // Without a recording the viewer goes back to live TV and this timer stays off.
                // With one, only the recording is stopped and the counter goes on. A recording of
                // the reservation timer is left alone.
                if (!Recording()) {
                    DoCommand(kCmdLiveTV, 0, 0);
                    EndBusy();
                    return;
                }
                DoCommand(kCmdStopRecording, 0, 0);
            }
            msg::SetTimer(window_, kTickPlayCounter, 1000);
            EndBusy();
        }
        if (Recording() && !state_->timer_recording) {
            const int64_t seconds = duration / kTicksPerSecond;
            const bool dvd_ok = settings_->FitsDvdSize(kTickModeTimeshiftRecording, seconds) != 0;
            const bool dvd_vr_ok = settings_->FitsDvdVrSize(kTickModeTimeshiftRecording, seconds) != 0;
            // The six-hour argument is false because the block above has already dealt with that
            // limit. The stop timer is looked at only if no limit has just ended the recording.
            if (!StopForLimit(dvd_ok, dvd_vr_ok, false)) StopTimerTick(nullptr);
        } else if (Recording()) {
            StopTimerTick(nullptr);
        }
        // The limit's seconds are taken off the length shown. With a limit of 10 s, a 30 s buffer
        // shows as 20 s, and a 6 s buffer would be negative, so position and length both become 0
        // and the buffering text appears below.
        duration -= int64_t(CSettingsStore::GetTimeshiftLimitSec()) * kTicksPerSecond;
        if (duration < 0) position = duration = 0;
    }
    if (!state_->seek_bar_frozen)
        if (CMainCtrlPanel* p = main_panel_.panel()) {
            p->SetSeekRange(static_cast<int>(duration / kTicksPerSecond));
            p->SetSeekPos(static_cast<int>(position / kTicksPerSecond));
        }
    if (mode == kEngineFilePlay) {
        if (NetworkModel()) {
            // The end is taken half a second early: a 60 s recording counts as finished from 59.5
            // s. The wait then lets the rest play before the stop command.
            if (position >= duration - kTicksPerSecond / 2) {
                Clock().Sleep(std::chrono::milliseconds(2500));
                DoCommand(kCmdStopRecording, 0, 0);
                return;
            }
        } else if (position >= duration && !state_->paused) {
            // A paused file at its end stays open; otherwise the configured tail time passes
            // before playback stops.
            Clock().Sleep(std::chrono::milliseconds(CSettingsStore::GetWaitFileTail()));
            DoCommand(kCmdStopRecording, 0, 0);
            return;
        }
        status_.SetSlot(parts_.SkinValue(kTickLengthSlot),
                        FormatHours(LoadString(kTextClock), position / kTicksPerSecond));
        // The recordable-time slot is free for the total length here, since the 202 tick leaves it
        // alone in file play unless a recording runs.
        status_.SetSlot(parts_.SkinValue(kTickRecordableSlot),
                        FormatHours(LoadString(kTextTotalTime), duration / kTicksPerSecond));
    } else if (mode == kEngineTimeshift && !state_->seek_bar_frozen) {
        const int64_t buffered = duration / kTicksPerSecond;
        status_.SetSlot(parts_.SkinValue(kTickLengthSlot), buffered == 0 ? std::string(LoadString(kTextBuffering))
                                                                        : FormatHours(LoadString(kTextClock), buffered));
    }
}

// Stops a recording that went past a limit and says why; true when stopped.
bool CKISO_MainModule::StopForLimit(bool dvd_size_ok, bool dvd_vr_size_ok, bool past_six_hours) {
    // One notice is chosen even if several limits are passed: six hours first, then the DVD-RAM
    // size, then the DVD-VR size. 0 means that no limit was passed.
    uint32_t notice = 0;
    if (past_six_hours) notice = kTextSixHourLimit;
    else if (!dvd_size_ok) notice = kTextDvdRamSizeLimit;
    else if (!dvd_vr_size_ok) notice = kTextDvdVrSizeLimit;
    if (!notice) return false;
    // The length timer is killed first so that it cannot report the same limit again while the
    // notice is open. The recording is stopped before the notice, which may stay up for 20 s.
    msg::KillTimer(window_, kTickRecordingLength);
    DoCommand(kCmdStopRecording, 0, 0);
    EnableInterface(0, 0);
    TickNotice(notice);
    EnableInterface(1, 0);
    return true;
}

// The recording stop timer: its remainder, its warnings and its end.
void CKISO_MainModule::StopTimerTick(int64_t* left_out) {
    int64_t left = 0;
    // Without a running stop timer nothing is shown, and left_out keeps the caller's value.
    if (!stop_timer_->GetRemaining(left)) return;
    if (left_out) *left_out = left;
    const int slot = parts_.SkinValue(kTickStopTimerSlot);
    status_.SetTextColour(slot, static_cast<uint32_t>(parts_.SkinValue(kTickColourStopTimer)));
    status_.SetSlot(slot, FormatHours(LoadString(kTextStopTimerLeft), left));
    // Warnings are in seconds and the text takes minutes: 300 gives 5 and 60 gives 1. Other values
    // show nothing.
    if (const int warning = stop_timer_->NextWarning(); warning == 300 || warning == 60) {
        telop_.ShowText(FormatNumbers(LoadString(kTextStopTimerWarning), {warning / 60}));
        msg::SetTimer(window_, kTickOsd, kTickOsdMs);
    }
    // A recording started by the reservation timer is not ended by the stop timer, though its
    // remainder is still displayed.
    if (left == 0 && !state_->timer_recording) {
        msg::KillTimer(window_, kTickRecordingLength);
        DoCommand(kCmdStopRecording, 0, 0);
    }
}

// ---- the recordable time (202) ----

void CKISO_MainModule::RecordableTimeTick() {
    const int mode = tv_->GetMode();
    if (mode != kEngineTimeshift && !Recording()) return;
    const int slot = parts_.SkinValue(kTickRecordableSlot);
    auto show = [&](int64_t seconds) {
        // Hours and whole minutes, with the seconds dropped: 9059 s gives 2 and 30.
        status_.SetSlot(slot, FormatNumbers(LoadString(kTextRecordableTime),
                                            {static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60)}));
    };
    bool full = false;
    if (NetworkModel()) {
        // No figure is shown during the recorder's own reservation, or in timeshift while nothing
        // is recorded.
        if (cairn_->IsRecordingReservation() || (mode == kEngineTimeshift && !Recording())) return;
        const int q = mode == kEngineLive ? settings_->GetRecQualityLive() : settings_->GetRecQualityTimeshift();
        int32_t seconds = 0;
        if (!QueryNetworkRemainSeconds(q, &seconds)) return;
        if (seconds <= 0 && Recording()) full = true;
        else show(seconds);
    } else if (state_->rec_destination == 2) {
        // Destination 2 is DVD-RAM. The space left decides whether the disc is full, while the
        // seconds are only displayed.
        int32_t seconds = 0, space = 0;
        if (!tv_->GetMediaRemain(&seconds, &space)) {
            status_.SetSlot(slot, std::string(LoadString(kTextMediaInfoFailed)));
            return;
        }
        if (space <= 0) full = true;
        else show(seconds);
    } else {
        const auto free = FreeBytes(settings_->GetRecPath() + "/");
        if (!free) return;
        // This test must come before the subtraction below: the byte counts are unsigned, and less
        // than 1 GiB free would wrap to a huge time.
        if (*free <= kKeptFreeBytes) {
            full = true;
        } else {
            int32_t kbps = 0;
            tv_->GetRecordingInfo(nullptr, &kbps, nullptr, nullptr, nullptr, nullptr);
            // With 3 GiB free, 2 GiB are usable; at 1000000 bytes a second that is 2147 s, shown
            // as 0 hours and 35 minutes.
            show(static_cast<int64_t>((*free - kKeptFreeBytes) / RecordingByteRate(kbps)));
        }
    }
    if (full) OnDiskFull();
}

void CKISO_MainModule::OnDiskFull() {
    // All three ticks stop before any command or box, so none of them can find the disk full again
    // while this one is being handled.
    for (uint64_t t : {kTickRecordable, kTickRecordingLength, kTickPlayCounter}) msg::KillTimer(window_, t);
    status_.SetSlot(parts_.SkinValue(kTickRecordableSlot), std::string(LoadString(kTextNoSpaceLeft)));
    // The owner, the mode and, below, the destination are read before the commands run, because
    // stopping or changing mode may alter them.
    const bool by_timer = state_->timer_recording != 0;
    const int mode = tv_->GetMode();
    uint32_t warning = 0;
    if (mode == kEngineTimeshift) {
        // A reservation's recording is only stopped, and the viewer stays in timeshift; otherwise
        // it goes back to live TV.
        DoCommand(by_timer ? kCmdStopRecording : kCmdLiveTV, 0, 0);
        warning = NetworkModel() ? kTextNetworkDiskFull : kTextDiskFullTimeshift;
    } else if (mode == kEngineLive) {
        const bool dvdram = state_->rec_destination == 2;
        DoCommand(kCmdStopRecording, 0, 0);
        warning = NetworkModel() ? kTextNetworkDiskFull : dvdram ? kTextDvdRamFull : kTextDiskFullRecording;
    }
    // No box opens for a reservation's recording, or in a mode that set no warning, such as file
    // play.
    if (!warning || by_timer) return;
    EnableInterface(0, 0);
    WarningBox(warning);
    EnableInterface(1, 0);
}

// ---- the recording's length (203) ----

void CKISO_MainModule::RecordingLengthTick() {
    if (!Recording()) return;
    // The length alone: the play position cannot be read while live TV records.
    int64_t duration_ms = -1;
    tv_->GetRecordingInfo(nullptr, nullptr, &duration_ms, nullptr, nullptr, nullptr);
    // The length stays -1 when the engine supplies none, and the slot then keeps its last text.
    if (duration_ms < 0) return;
    const int64_t seconds = duration_ms / 1000;
    status_.SetSlot(parts_.SkinValue(kTickLengthSlot), FormatHours(LoadString(kTextClock), seconds));
    if (!state_->timer_recording) {
        const bool hdd = state_->rec_destination != 2;
        const int mode =
            tv_->GetMode() == kEngineTimeshift ? kTickModeTimeshiftRecording : kTickModeLiveRecording;
        // The DVD sizes matter only for files on the hard disk; a DVD-RAM recording passes both
        // tests and is held to the six hours alone.
        const bool dvd_ok = !hdd || settings_->FitsDvdSize(mode, seconds) != 0;
        const bool dvd_vr_ok = !hdd || settings_->FitsDvdVrSize(mode, seconds) != 0;
        // The limit is passed at 21601 s, not at exactly 21600. After such a stop the stop timer
        // is not looked at.
        if (StopForLimit(dvd_ok, dvd_vr_ok, seconds > kSixHours)) return;
    }
    StopTimerTick(nullptr);
}

// ---- the network recorder's watch (220) ----

std::optional<int> CKISO_MainModule::PollReservationRecording(int tries) {
    const crn::ViewerApi& api = cairn_->Api();
    // Nothing is returned both when the recorder's library lacks the call and when every try
    // fails, so callers can tell "unknown" from "not recording" (0).
    if (!api.IsReserveRecording) return std::nullopt;
    for (int i = 0; i < tries; ++i) {
        int32_t recording = 0;
        if (api.IsReserveRecording(&recording)) return recording != 0 ? 1 : 0;
        Clock().Sleep(kReservePollWait);
    }
    return std::nullopt;
}

void CKISO_MainModule::TakeOverRecorderChannel() {
    const crn::ViewerApi& api = cairn_->Api();
    int32_t channel = 0;
    // Without a valid channel the input and the display stay as they are.
    if (!api.GetCurChannel || !api.GetCurChannel(&channel) || channel <= 0) return;
    inputs_.Select(kInputTuner);
    state_->input_kind = kInputTuner;
    std::string name;
    int index = 0, display = 0;
    // The tuner is already selected by now; a channel missing from the list only leaves the
    // channel display unchanged.
    if (channels_.FindByTuning(channel, &name, &index, &display)) ShowChannel(display, name);
}

void CKISO_MainModule::NetworkWatchTick() {
    if (!cairn_->IsLoaded() || network_watch_gave_up_) return;
    const crn::ViewerApi& api = cairn_->Api();
    // A missing ping function counts as a failed ping. The first six failures in a row are ignored
    // and the seventh ends the viewer; the flag set there keeps later ticks from opening the box
    // again.
    if (!api.PingToCairn || !api.PingToCairn(200, 1)) {
        if (++ping_failures_ < kPingFailuresToGiveUp) return;
        network_watch_gave_up_ = true;
        EnableInterface(0, 0);
        WarningBox(kTextNetworkLost);
        state_->exiting = 1;
        EndDialog(qt::IDCANCEL);
        return;
    }
    ping_failures_ = 0;
    const std::optional<int> now = PollReservationRecording(kReservePollTries);
    // Work is done only when the state changes. An unknown answer keeps the old state, so a change
    // is still noticed at a later tick.
    if (!now || *now == recorder_reserving_) return;
    recorder_reserving_ = *now;
    if (*now) {
        if (Recording()) {
            // The recorder's reservation takes precedence: the viewer's own recording is closed,
            // and its length and stop-after timers go with it.
            FinishRecording(nullptr, nullptr);
            msg::KillTimer(window_, kTickRecordingLength);
            msg::KillTimer(window_, kTickStopAfter);
        }
        state_->network_recorder_busy = 1;
        TakeOverRecorderChannel();
        if (int32_t quality = 0; api.GetRecordingQuality && api.GetRecordingQuality(&quality))
            settings_->SetRecQualityTimeshift(quality, 0);
        if (tv_->GetMode() == kEngineTimeshift) DoCommand(kCmdPlay, 0, 0);
        DoCommand(kCmdTimeshift, 0, 0);
        // Marked as recording after the mode commands and before RefreshControls, so the controls
        // are refreshed with this state in place.
        state_->recording = 1;
        SetStatusSlot(kTickRecorderSlot, kTickColourReservation, kTextReservationRecording);
        RefreshControls(0);
        main_panel_.HoldStopButton();
        mini_panel_.HoldStopButton();
        if (COSDTelopWnd* telop = telop_.display()) telop->Hide();
        parts_.ShowInfoState(kInfoReservationRecording);
        return;
    }
    // Reservations may follow one another closely, so the end is believed only if the recorder is
    // still not recording 10 s later. No answer counts as ended.
    Clock().Sleep(kReservationEndWait);
    if (PollReservationRecording(kReservePollTries).value_or(0)) {
        // The state goes back to 1 so that the next tick sees no new start; only the channel is
        // taken over for the following reservation.
        recorder_reserving_ = 1;
        TakeOverRecorderChannel();
        return;
    }
    state_->network_recorder_busy = 0;
    parts_.ShowInfoState(kInfoRecordingDone);
    if (tv_->GetMode() != kEngineLive) DoCommand(kCmdLiveTV, 0, 0);
}

}  // namespace kiso::tvapp
