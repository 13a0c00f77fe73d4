// The main window's recorder-like controls: stop, pause, play, the two
// skips, record, back to the live edge of the timeshift, the stepped fast
// forward and rewind, seeking, the two stop timers and the DVD-RAM eject.
#include "tv/app/engine_state.h"
#include "tv/app/main_ctrl_panel.h"
#include "tv/app/main_module.h"
#include "tv/app/string_table.h"
#include "tv/app/viewer_mixer.h"

#include "platform/msg/message_queue.h"
#include "platform/msg/pumps.h"
#include "platform/qt/message_box.h"

#include <algorithm>

#include <ctime>

namespace kiso::tvapp {
namespace {

constexpr uint64_t kPlaybackTimerPlayTick = 201;
constexpr uint64_t kPlaybackTimerRecordingCheck = 202;
constexpr uint64_t kPlaybackTimerRecordingLength = 203;
constexpr uint64_t kPlaybackTimerStopAfter = 209;
constexpr int kPlaybackPlayTickMs = 1000;
// SetStatusSlot takes these numbers as they are, while status_.SetSlot and SetTextColour need what
// SkinValue returns for them.
constexpr int kPlaybackLengthSlot = 111;
constexpr int kPlaybackStopTimerSlot = 112;
constexpr int kPlaybackRecordableSlot = 114;
constexpr int kPlaybackRecordingSlot = 115;
constexpr int kPlaybackTimeshiftSlot = 116;
constexpr int kPlaybackColourPreparing = 97;
constexpr int kPlaybackColourNormal = 94;
constexpr int kPlaybackInfoPlaying = 1;
constexpr int kPlaybackInfoStopped = 2;
constexpr int kPlaybackInfoPaused = 3;
constexpr int kPlaybackInfoSkipForward = 10;
constexpr int kPlaybackInfoSkipBack = 11;
constexpr int kPlaybackInfoLiveEdge = 12;
constexpr int64_t kPlaybackTicksPerSecond = 10000000;  // 100-ns units
constexpr uint64_t kPlaybackTimerOsd = 204;
constexpr int kPlaybackOsdMs = 7000;
constexpr int kPlaybackColourStopTimer = 92;
constexpr uint64_t kPlaybackMinFreeBytes = 0x40000000;  // kept free on the recording drive
constexpr int64_t kPlaybackRecordingLimitSeconds = 21600;
constexpr int kPlaybackInfoDouble = 5;

// The stop-after menu's entries and their minutes (740: off).
struct StopAfterEntry {
    uint32_t id;
    int minutes;
};
// The ids do not rise with the minutes: 741 is 45. The stop-recording items of the pop-up menu
// post ids from this table, so both places must agree.
constexpr StopAfterEntry kStopAfterEntries[] = {
    {730, 5}, {731, 10}, {732, 15}, {733, 20}, {734, 30}, {735, 40}, {741, 45},
    {736, 50}, {737, 60}, {738, 90}, {739, 120}, {740, 0},
};

// The information display of a speed step: 18..21 forwards, 22..25 back
// (the last code for every index above 2).
int SpeedStepDisplay(int index, bool rewind) { return (rewind ? 22 : 18) + std::clamp(index, 0, 3); }

}  // namespace


// Looks the id up among the stop-after entries, then among the playback commands, and leaves the
// rest to EngineNotification, whose result is passed back unchanged. The commands handled here
// answer 1, except a seek, which may answer with the engine's result.
std::optional<msg::LResult> CKISO_MainModule::PlaybackCommand(uint32_t id, msg::WParam w, msg::LParam l) {
    for (const StopAfterEntry& e : kStopAfterEntries) {
        if (e.id != id) continue;
        // Killing first means that entry 740, with 0 minutes, only turns the timer off; entry 734
        // goes on to set 30 * 60000 = 1800000 ms.
        msg::KillTimer(window_, kPlaybackTimerStopAfter);
        if (e.minutes) msg::SetTimer(window_, kPlaybackTimerStopAfter, static_cast<uint32_t>(e.minutes) * 60000);
        settings_->SetStopTimerMinutes(e.minutes);
        return 1;
    }
    switch (id) {
        case kCmdStopRecording: return StopCommand();
        case kCmdPause:
            if (tv_->Pause()) {
                state_->paused = 1;
                RefreshControls(0);
                parts_.ShowInfoState(kPlaybackInfoPaused);
            }
            return 1;
        case kCmdPlay: return PlayCommand();
        case kCmdSkipBack:
            if (CMainCtrlPanel* p = main_panel_.panel()) p->SkipBackward();
            parts_.ShowInfoState(kPlaybackInfoSkipBack);
            return 1;
        case kCmdSkipForward:
            if (CMainCtrlPanel* p = main_panel_.panel()) p->SkipForward();
            parts_.ShowInfoState(kPlaybackInfoSkipForward);
            return 1;
        case kCmdRecord: return RecordCommand();
        case kCmdBackToLive: return BackToLiveCommand();
        case kCmdFastForward: return SpeedStepCommand(false);
        case kCmdRewind: return SpeedStepCommand(true);
        case kCmdStopTimer:
        case kCmdStopTimerAlt: return StopTimerCommand();
        case kCmdEject:
            BeginBusy(1);
            tv_->EjectMedia();
            msg::PumpNonInputMessages();
            EndBusy();
            return 1;
        case kMsgSeekTo: return SeekCommand(w, l);
        default: return EngineNotification(id, w, l);
    }
}

// Undoes both ways SpeedStepCommand can run a step: a changed engine speed and the panel's
// repeated seeks. It doesn't restart playback; after a step made of seeks the engine is still
// paused, so PlayCommand calls Play afterwards.
void CKISO_MainModule::StopSpeedSteps() {
    tv_->SetPlayingSpeed(static_cast<int>(CSettingsStore::GetPlayStep()));
    if (CMainCtrlPanel* p = main_panel_.panel()) p->StopSeekRepeat();
    state_->fast_forward = 0;
    state_->rewind = 0;
}

// Cleans up after a live recording for StopCommand, whose timeshift branch has its own steps. The
// timer_recording flag is cleared last, after the notice that depends on it has been sent.
void CKISO_MainModule::AfterRecordingStopped() {
    SetStatusSlot(kPlaybackRecordingSlot, 0, 0);
    for (uint64_t t : {kPlaybackTimerRecordingCheck, kPlaybackTimerRecordingLength, kPlaybackTimerStopAfter})
        msg::KillTimer(window_, t);
    settings_->SetStopTimerMinutes(0);
    SetStatusSlot(kPlaybackRecordableSlot, 0, 0);
    if (state_->timer_recording) {
        TellTimerRecordingFinished();
        state_->timer_recording = 0;
    }
}

// Ends what the current mode is doing: a live recording, file playback, or the timeshift with any
// recording made from it. Branches that leave by break share the tail that resets the play state.
// Live viewing with nothing recording has nothing to end, so it only lifts the mute again. The
// answer is 1 in all cases, so a caller can't tell failure from it.
int CKISO_MainModule::StopCommand() {
    if (state_->network_recorder_busy && cairn_->IsRecordingReservation()) {
        state_->recording = 0;
        DoCommand(kCmdLiveTV, 0, 0);
        return 1;
    }
    if (state_->fast_forward || state_->rewind) StopSpeedSteps();
    SetStatusSlot(kPlaybackStopTimerSlot, 0, 0);
    stop_timer_->Reset();
    main_panel_.SetStopTimerButton(false);
    SetForcedMute(1);

    switch (tv_->GetMode()) {
        case kEngineLive: {
            if (!Recording()) {
                SetForcedMute(0);
                return 1;
            }
            std::string side, media;
            // The media name is asked for while the recording still runs, and FinishRecording
            // fills in side, because both are needed once the engine has stopped.
            tv_->GetRecordingInfo(&media, nullptr, nullptr, nullptr, nullptr, nullptr);
            FinishRecording(nullptr, &side);
            HideOnScreenDisplays();
            tv_->SetCaptureSizeKind(5);
            // A failed stop leaves here only when ReportEngineFailure returns true; otherwise the
            // clean-up goes on as after a success.
            if (!tv_->StopRecord(0) && ReportEngineFailure()) return 1;
            state_->recording = 0;
            QueueSideFileAfterStop(side, media, 0);
            main_panel_.EnableButtonWhenFileExists(side);
            AfterRecordingStopped();
            SetStatusSlot(kPlaybackLengthSlot, 0, 0);
            msg::SetTimer(window_, kTimerAudioQuery, CSettingsStore::GetAudioQueryWait());
            if (state_->rec_destination == 2) tv_->SetRecQuality(settings_->GetRecQualityDvdRam());
            ShowRecordableTime();
            break;
        }
        case kEngineFilePlay:
            main_panel_.SetPlaySwitch(2);
            tv_->StopPlay();
            msg::KillTimer(window_, kPlaybackTimerPlayTick);
            // A tick already queued could outlive KillTimer and write over the zero time set
            // below. The call names no timer, so waiting ticks of the window's other timers go
            // too.
            msg::RemovePendingMessages(window_, msg::WM_TIMER);
            status_.SetSlot(parts_.SkinValue(kPlaybackLengthSlot), "0時間00分00秒 ");
            break;
        case kEngineTimeshift: {
            std::string side, media;
            const bool was_recording = Recording();
            if (was_recording) {
                tv_->GetRecordingInfo(&media, nullptr, nullptr, nullptr, nullptr, nullptr);
                FinishRecording(nullptr, &side);
            }
            if (NetworkModel()) SetStatusSlot(kPlaybackRecordableSlot, 0, 0);
            msg::KillTimer(window_, kPlaybackTimerStopAfter);
            settings_->SetStopTimerMinutes(0);
            BeginBusy(1);
            // A timer recording ends by leaving the timeshift for live TV. Otherwise the buffer is
            // reset and the mode is kept, with the preparing text shown while the reset runs.
            if (state_->timer_recording) {
                SetForcedMute(0);
                if (!tv_->ResetTimeShiftBuffer(1) && ReportEngineFailure()) return 1;
                msg::KillTimer(window_, kPlaybackTimerPlayTick);
                EndBusy();
                // Cleared before the nested command so that DoCommand doesn't find a recording
                // still marked as running.
                state_->recording = 0;
                DoCommand(kCmdLiveTV, 0, 0);
                main_panel_.SetPlaySwitch(1);
                QueueSideFileAfterStop(side, media, 0);
                TellTimerRecordingFinished();
                state_->timer_recording = 0;
            } else {
                const std::string preparing(LoadString(kTextTimeshiftPreparing));
                const int slot = parts_.SkinValue(kPlaybackTimeshiftSlot);
                status_.SetTextColour(slot, static_cast<uint32_t>(parts_.SkinValue(kPlaybackColourPreparing)));
                status_.SetSlot(slot, preparing);
                if (!tv_->ResetTimeShiftBuffer(0) && ReportEngineFailure()) return 1;
                status_.SetTextColour(slot, static_cast<uint32_t>(parts_.SkinValue(kPlaybackColourNormal)));
                status_.SetSlot(slot, {});
                state_->recording = 0;
                QueueSideFileAfterStop(side, media, 0);
                EndBusy();
            }
            msg::SetTimer(window_, kTimerAudioQuery, CSettingsStore::GetAudioQueryWait());
            break;
        }
        default:
            SetForcedMute(0);
            return 1;
    }
    state_->ResetPlayState();
    RefreshControls(0);
    parts_.ShowInfoState(kPlaybackInfoStopped);
    SettleForcedMute();
    return 1;
}

// During fast forward or rewind this returns to normal speed, when already playing it does
// nothing, and otherwise it starts or resumes playback and sets the one-second tick. The first
// case needs no new tick, since SpeedStepCommand doesn't stop the running one.
int CKISO_MainModule::PlayCommand() {
    if (state_->fast_forward || state_->rewind) {
        StopSpeedSteps();
        if (tv_->Play()) {
            parts_.ShowInfoState(kPlaybackInfoPlaying);
            RefreshControls(0);
        }
        return 1;
    }
    if (state_->playing && !state_->paused) return 1;
    BeginBusy(1);
    if (tv_->Play()) {
        state_->SetPlaying(1);
        state_->paused = 0;
        parts_.ShowInfoState(kPlaybackInfoPlaying);
        RefreshControls(0);
        msg::SetTimer(window_, kPlaybackTimerPlayTick, kPlaybackPlayTickMs);
        EndBusy();
        return 1;
    }
    if (ReportEngineFailure()) return 1;
    state_->play_file_open = 0;
    RefreshControls(0);
    WarningBox(kTextPlayStartFailed);
    EndBusy();
    return 1;
}

// The destination is tested before the mode, so DVD-RAM recording uses its own quality in live and
// timeshift alike and passes an empty file name.
int CKISO_MainModule::RecordCommand() {
    const std::string file = RecordingFileName(settings_->GetRecPath(), std::time(nullptr));
    BeginBusy(1);
    const int mode = tv_->GetMode();
    int started = 0;
    if (state_->rec_destination == 2) {
        started = StartRecording({}, settings_->GetRecQualityDvdRam(), mode, 0);
    } else if (mode == kEngineTimeshift) {
        const int quality = settings_->GetRecQualityTimeshift();
        std::string name;
        int display = 0;
        const int tuning = channels_.GetCurrent(&name, nullptr, &display);
        tv_->SetTimeShiftQuality(state_->input_kind, tuning, display, quality);
        started = StartRecording(file, quality, kEngineTimeshift, 0);
    } else {
        started = StartRecording(file, settings_->GetRecQualityLive(), mode, 0);
    }
    if (started) {
        ShowRecordingQuality();
        ShowRecordableTime();
    }
    EndBusy();
    return 1;
}

// Tests the DVD-RAM destination first, and a paused timeshift before a recording one, so there the
// pause display wins. A live hard disk recording at quality 4 gives 26 + 1 = 27. With a quality
// outside 1, 4 and 7 the state is 0 and the display is left as it was.
void CKISO_MainModule::ShowRecordingQuality() {
    // 26/27/28 (hard disk) or 29/30/31 (DVD-RAM) for the qualities 1, 4, 7.
    auto code = [](int quality, int first) {
        return quality == 1 ? first : quality == 4 ? first + 1 : quality == 7 ? first + 2 : 0;
    };
    int state = 0;
    if (state_->rec_destination == 2) {
        if (Recording()) state = code(settings_->GetRecQualityDvdRam(), 29);
    } else if (tv_->GetMode() == kEngineLive && Recording()) {
        state = code(settings_->GetRecQualityLive(), 26);
    } else if (tv_->GetMode() == kEngineTimeshift && state_->paused) {
        state = kPlaybackInfoPaused;
    } else if (tv_->GetMode() == kEngineTimeshift && Recording()) {
        state = code(settings_->GetRecQualityTimeshift(), 26);
    }
    if (state) parts_.ShowInfoState(state);
}

int CKISO_MainModule::BackToLiveCommand() {
    if (tv_->GetMode() != kEngineTimeshift) return 1;
    int64_t position = 0, duration = 0;
    if (!tv_->GetPlayTimes(&position, &duration)) return 1;
    // Goes to the limit's distance before the end, not to the end itself. With 3600 seconds
    // buffered and a limit of 5, the target is 36000000000 - 50000000 = 35950000000.
    tv_->SetPlayPosition(duration - int64_t(CSettingsStore::GetTimeshiftLimitSec()) * kPlaybackTicksPerSecond);
    PlayCounterTick();
    parts_.ShowInfoState(kPlaybackInfoLiveEdge);
    return 1;
}

// A press asks for the step after seek_step in the given direction, and only for a file that is
// playing unpaused. A step either changes the engine's speed or pauses it and lets the panel seek
// repeatedly.
int CKISO_MainModule::SpeedStepCommand(bool rewind) {
    if (rewind && !CSettingsStore::GetUseREW()) return 1;
    if (tv_->GetMode() != kEngineFilePlay || !state_->playing || state_->paused) return 1;
    int& own = rewind ? state_->rewind : state_->fast_forward;
    int& other = rewind ? state_->fast_forward : state_->rewind;
    // A change of direction first goes back to normal playback and ends the old repeats, so that
    // both flags aren't set together.
    if (other) {
        tv_->SetPlayingSpeed(static_cast<int>(CSettingsStore::GetPlayStep()));
        if (CMainCtrlPanel* p = main_panel_.panel()) p->StopSeekRepeat();
        if (!tv_->Play()) return 1;
        other = 0;
    }
    own = 1;
    int interval = 0, amount = 0;
    const int next = rewind ? CSettingsStore::NextSkipStepRew(state_->seek_step, interval, amount)
                            : CSettingsStore::NextSkipStepFF(state_->seek_step, interval, amount);
    if (next < 0) return 1;
    parts_.ShowInfoState(SpeedStepDisplay(next, rewind));
    const int sign = rewind ? -1 : 1;
    if (interval != 0) {
        // Only the engine is paused here; were state_->paused set as well, the check at the top
        // would turn away the next press.
        if (!tv_->Pause()) return 1;
        tv_->SetPlayingSpeed(static_cast<int>(CSettingsStore::GetPlayStep()));
        if (CMainCtrlPanel* p = main_panel_.panel()) p->StartSeekRepeat(static_cast<uint32_t>(interval), sign * amount);
    } else {
        if (CMainCtrlPanel* p = main_panel_.panel()) p->StopSeekRepeat();
        tv_->SetPlayingSpeed(sign * amount);
        if (!tv_->Play()) return 1;
    }
    // Stored only after the engine has taken the step, so a refused one is tried again on the next
    // press.
    state_->seek_step = next;
    RefreshControls(0);
    return 1;
}

// The known flag tells a real zero from no answer: a full drive gives 0 with it set, an unreadable
// one gives 0 without. For a hard disk the time is the free space above the reserve divided by the
// byte rate, cut to what is left of the six-hour limit.
int64_t CKISO_MainModule::RecordableSeconds(bool* known) {
    *known = false;
    if (state_->rec_destination == 2) {
        int32_t seconds = 0, space = 0;
        if (!tv_->GetMediaRemain(&seconds, &space)) return 0;
        *known = true;
        return seconds;
    }
    const auto free = FreeBytes(settings_->GetRecPath() + "/");
    if (!free) return 0;
    *known = true;
    // Tested before the unsigned subtraction below, which would wrap to a huge number.
    if (*free <= kPlaybackMinFreeBytes) return 0;
    int32_t kbps = 0;
    int64_t duration_ms = -1;
    tv_->GetRecordingInfo(nullptr, &kbps, &duration_ms, nullptr, nullptr, nullptr);
    int64_t seconds = static_cast<int64_t>((*free - kPlaybackMinFreeBytes) / RecordingByteRate(kbps));
    // duration_ms stays -1 when the engine fills in nothing, and the limit is then not applied.
    // With 5280000000 spare bytes at 4000 kbit/s, 528000 bytes a second give 10000 seconds; after
    // 15000 seconds of recording the limit leaves 6600.
    if (duration_ms >= 0) seconds = std::min(seconds, kPlaybackRecordingLimitSeconds - duration_ms / 1000);
    return std::max<int64_t>(seconds, 0);
}

// Multiplying by 125 turns kbit/s into bytes a second. The fixed 28000 is added at any video rate,
// so the result is never zero and RecordableSeconds can divide by it.
uint64_t CKISO_MainModule::RecordingByteRate(int32_t video_kbps) {
    return uint64_t(std::max<int32_t>(video_kbps, 0)) * 125 + 28000;
}

// A press moves stop_timer_ on to its next duration in seconds, given the recordable time; 0 means
// off.
int CKISO_MainModule::StopTimerCommand() {
    if (!Recording() || state_->timer_recording) return 1;
    bool known = false;
    const int64_t space = RecordableSeconds(&known);
    // For a hard disk an unknown space goes on as 0; for DVD-RAM it ends the command.
    if (!known && state_->rec_destination == 2) return 1;
    const int64_t duration = stop_timer_->StepDuration(space);
    const int slot = parts_.SkinValue(kPlaybackStopTimerSlot);
    if (duration != 0) {
        telop_.ShowText(FormatNumbers(LoadString(kTextStopTimerSet), {static_cast<int>(duration / 60)}));
        status_.SetTextColour(slot, static_cast<uint32_t>(parts_.SkinValue(kPlaybackColourStopTimer)));
        status_.SetSlot(slot, FormatHours(LoadString(kTextStopTimerLeft), duration));
        main_panel_.SetStopTimerButton(true);
    } else {
        telop_.ShowText(std::string(LoadString(kTextStopTimerOff)));
        status_.SetSlot(slot, {});
        main_panel_.SetStopTimerButton(false);
    }
    msg::SetTimer(window_, kPlaybackTimerOsd, kPlaybackOsdMs);
    return 1;
}

// While paused, any k only seeks. Otherwise k 1 pauses without seeking, and k 3 resumes play,
// after a seek to the position except in file playback, where the position is ignored. Other
// values seek and leave play and pause alone.
msg::LResult CKISO_MainModule::SeekCommand(msg::WParam w, msg::LParam l) {
    // Milliseconds to 100-ns units: 1500 becomes 15000000.
    const int64_t position = static_cast<int64_t>(w) * 10000;
    // k: the signed low four bits.
    const int k = static_cast<int>(static_cast<int8_t>(static_cast<uint8_t>(l & 0xF) << 4) >> 4);
    const bool paused = state_->paused != 0;
    const bool speeding = state_->fast_forward || state_->rewind;
    if (tv_->GetMode() == kEngineFilePlay) {
        if (paused || k != 1) {
            if (paused || k != 3) return tv_->SetPlayPosition(position);
            // During fast forward or rewind Play and Pause are left out, so the running step isn't
            // disturbed.
            if (!speeding) tv_->Play();
            if (state_->playing && !state_->paused && !state_->fast_forward && !state_->rewind)
                parts_.ShowInfoState(kPlaybackInfoPlaying);
            return 1;
        }
        if (!speeding) tv_->Pause();
        return 1;
    }
    if (paused || k != 1) {
        const int r = tv_->SetPlayPosition(position);
        if (paused || k != 3) return r;
        tv_->Play();
        parts_.ShowInfoState(tv_->GetPlayingSpeed() == 200 ? kPlaybackInfoDouble : kPlaybackInfoPlaying);
        return r;
    }
    tv_->Pause();
    return 1;
}

}  // namespace kiso::tvapp
