// The reservation timer's side of the main window: the start and end of a
// scheduled recording, the viewing reservation, the lock the timer takes
// before it acts, the network recorder's start notice, the question whether
// the guide program may start, and the viewer's own end after a scheduled
// event when no other reservation follows closely.
#include "tv/app/main_module.h"

#include "platform/endpoint/endpoint.h"
#include "platform/qt/dialog_closer.h"
#include "platform/qt/message_box.h"
#include "tv/app/engine_error_report.h"
#include "tv/app/guide_manager_loader.h"
#include "tv/app/string_table.h"
#include "tv/app/viewer_mixer.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>

namespace kiso::tvapp {

namespace {

// The timer's messages to the main window.
inline constexpr uint32_t WM_KISO_TIMER_START_HDD = 0x801;
inline constexpr uint32_t WM_KISO_TIMER_END = 0x802;
inline constexpr uint32_t WM_KISO_TIMER_VIEW = 0x806;
inline constexpr uint32_t WM_KISO_TIMER_PREPARE = 0x816;
inline constexpr uint32_t WM_KISO_TIMER_RELEASE = 0x817;
inline constexpr uint32_t WM_KISO_TIMER_CAIRN_NOTICE = 0x818;
inline constexpr uint32_t WM_KISO_TIMER_START_DVDRAM = 0x81B;
inline constexpr uint32_t WM_KISO_TIMER_CAN_LAUNCH_EPG = 0x877;
// The main window's messages to the timer.
inline constexpr uint32_t kTimerRecFinishedMessage = 0x805;
inline constexpr uint32_t WM_KISO_TIMER_SHOW_LIST = 0x81A;

// Answers of a start request.
inline constexpr int kTimerStartRefused = 1;
// Refused means that the recording was turned down before the engine was asked to record, or that
// the viewer was told the reason; failed means that the engine did not start.
inline constexpr int kTimerStartFailed = 5;
inline constexpr int kTimerStartNotTV = 6;
inline constexpr int kTimerStartDone = 20;

// The two external inputs travel as channel numbers. Both fit the single byte that a start request
// has for the channel.
inline constexpr int kTimerChannelSVideo = 200;
inline constexpr int kTimerChannelVideo = 210;
inline constexpr uint64_t kTimerMinRecordingBytes = 0x40000000;  // 1 GiB
inline constexpr uint64_t kTimerGuideButtonBit = 0x8000;
// The limit is included: with the next reservation 2 minutes away the viewer stays open, with 3
// minutes it may close.
inline constexpr int32_t kTimerStaysForMinutes = 2;

// Main-window timers a timer recording sets.
inline constexpr uint64_t kTimerRecordingTick = 201;
inline constexpr uint64_t kTimerRecordingCheckOfTimer = 202;
inline constexpr uint64_t kTimerNoticeTelop = 204;

// Commands run on the way.
inline constexpr uint32_t kCmdPlayNormal = 4030;
inline constexpr uint32_t kCmdDestinationDisk = 4083;
inline constexpr uint32_t kCmdThumbnailsOff = 4075;
inline constexpr uint32_t kCmdPanelsTopmost = 2113;

inline constexpr int kInfoViewReservation = 7;
inline constexpr int kInfoRecordReservation = 8;
inline constexpr int kInfoLocked = 9;

inline constexpr const char* kStartNoticeCaption = "お知らせ";
inline constexpr const char* kStartSoonTelop = "間もなく予約録画を開始します";
inline constexpr const char* kExitConfirmCaption = "アプリケーション終了の確認";
inline constexpr const char* kExitConfirmText = "予約の実行が終わりました。Lumoraを終了しますか？";
inline constexpr uint32_t kExitConfirmTimeoutMs = 30000;

// The reserved channel as the messages name it; the questions use the
// "チャンネル" form.
std::string TimerChannelText(int channel, bool question) {
    // Channel 12 becomes "12CH" in a message and "12チャンネル" in a question. The external inputs read
    // the same in both.
    if (channel == kTimerChannelSVideo) return "S-ビデオ入力";
    if (channel == kTimerChannelVideo) return "ビデオ入力";
    return std::to_string(channel) + (question ? "チャンネル" : "CH");
}

// A text of the table with its "%s" replaced by the channel's text.
std::string WithChannel(uint32_t id, int channel, bool question = false) {
    std::string text(LoadString(id));
    // Only the first "%s" is replaced, and a text without one is returned as it is.
    if (size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, TimerChannelText(channel, question));
    return text;
}

// Each number other than the two external ones counts as a tuner channel here. Whether such a
// channel exists is checked later, against the channel list.
int InputKindOfChannel(int channel) {
    if (channel == kTimerChannelSVideo) return kInputSVideo;
    if (channel == kTimerChannelVideo) return kInputVideo;
    return kInputTuner;
}

// To the timer's window by its fixed class, whatever the installation
// says. Posted, not sent: the timer may itself be waiting on this window
// (its end message stops the recording that this reports), and neither
// process may wait for the other.
void PostRecordingFinishedToTimer() {
    // Without a timer window there is nobody to tell, and the call does nothing.
    if (auto timer = endpoint::FindWindow(kTimerWindowClass, std::nullopt))
        timer->Post(kTimerRecFinishedMessage, 0, 0);
}

}  // namespace

// The cases must stay in step with those of OnTimerMessage: a message added only there is not
// recognised here, and one added only here is answered with 0.
bool CKISO_MainModule::IsTimerMessage(uint32_t message) {
    switch (message) {
        case WM_KISO_TIMER_START_HDD:
        case WM_KISO_TIMER_END:
        case WM_KISO_TIMER_VIEW:
        case WM_KISO_TIMER_PREPARE:
        case WM_KISO_TIMER_RELEASE:
        case WM_KISO_TIMER_CAIRN_NOTICE:
        case WM_KISO_TIMER_START_DVDRAM:
        case WM_KISO_TIMER_CAN_LAUNCH_EPG: return true;
        default: return false;
    }
}

// The value returned is the timer's answer, and its meaning depends on the message: a start
// request has its own codes, while ViewReservation uses 0 for success.
msg::LResult CKISO_MainModule::OnTimerMessage(uint32_t message, msg::WParam w, msg::LParam l) {
    switch (message) {
        case WM_KISO_TIMER_START_HDD: return StartTimerRecording(false, w, l);
        case WM_KISO_TIMER_START_DVDRAM: return StartTimerRecording(true, w, l);
        case WM_KISO_TIMER_END: return EndTimerRecording();
        case WM_KISO_TIMER_VIEW: return ViewReservation(static_cast<int>(w));
        case WM_KISO_TIMER_PREPARE: return PrepareForTimer();
        case WM_KISO_TIMER_RELEASE: return ReleaseFromTimer();
        case WM_KISO_TIMER_CAIRN_NOTICE: return ShowStartNotice(w);
        case WM_KISO_TIMER_CAN_LAUNCH_EPG: return PanelGate(kTimerGuideButtonBit) ? 1 : 0;
        default: return 0;
    }
}

// The flag is up for as long as the box is. Further timer messages can arrive meanwhile, because a
// message box keeps handling messages, and the request handlers look at the flag to refuse them.
// It is a plain flag and not a count, so a second box on top would clear it while the first is
// still open.
int CKISO_MainModule::TimerBox(const std::string& text, uint32_t caption, uint32_t style) {
    timer_box_on_screen_ = true;
    const int answer = qt::MessageBox(nullptr, text, std::string(LoadString(caption)), style);
    timer_box_on_screen_ = false;
    return answer;
}

int CKISO_MainModule::StartTimerRecording(bool dvdram, msg::WParam w, msg::LParam seconds_left) {
    // Taken before any box is shown, so that the time the user spends on a question can be set
    // against seconds_left below.
    const uint32_t arrival = Clock().TickMs();
    // 1-6: the states in which nothing is started.
    state_->reserved = 0;
    if (state_->IsMediaLibraryMode()) return kTimerStartNotTV;
    // The low byte is the quality and the next byte the channel: 0x0C02 means quality 2 on channel
    // 12.
    const int quality = static_cast<int>(w & 0xFF);
    const int channel = static_cast<int>((w >> 8) & 0xFF);
    const uint32_t warn = qt::MB_ICONEXCLAMATION;
    // Refused without a message, since the answer to the first box is still awaited.
    if (timer_box_on_screen_) return kTimerStartRefused;
    if (file_window_open || state_->media_library_view) {
        TimerBox(WithChannel(57422, channel), IDS_CAPTION_WARNING, warn);
        return kTimerStartRefused;
    }
    // With no engine running, failures are kept quiet for this attempt; the general failure box
    // further down appears only when this value is not 0. Most ways out set it to 1 again.
    if (!state_->hidden_for_library && tv_->GetMode() == kEngineNone) state_->report_timer_failures = 0;
    if (state_->hidden_for_library) {
        TimerBox(WithChannel(57505, channel), IDS_CAPTION_WARNING, warn);
        return kTimerStartRefused;
    }
    if (settings_sheet_open) {
        TimerBox(WithChannel(57421, channel), IDS_CAPTION_WARNING, warn);
        state_->report_timer_failures = 1;
        return kTimerStartRefused;
    }

    // 7-8: the file, and room for it.
    const std::string file =
        dvdram ? std::string() : RecordingFileName(settings_->GetRecPath(), std::chrono::system_clock::to_time_t(Clock().Now()));
    // The DVD-RAM has no file name at this point and skips the test. For the disk, less than 1 GiB
    // of room ends the request before anything running is touched.
    if (!dvdram && !HasRecordingSpace(file, kTimerMinRecordingBytes, 0)) {
        EnableInterface(0, 0);
        TimerBox(std::string(LoadString(57372)), IDS_CAPTION_WARNING, warn);
        EnableInterface(1, 0);
        EndBusy();
        state_->report_timer_failures = 1;
        return kTimerStartRefused;
    }

    // 9: the user's own recording goes only when the user says so.
    bool stop_current = false;
    // A recording that the timer itself started is not asked about. For the user's own one, the
    // answer is only noted in stop_current; the recording runs on until the time check below has
    // passed.
    if (Recording() && !state_->timer_recording) {
        EnableInterface(0, 0);
        const int answer = TimerBox(WithChannel(57426, channel, true), IDS_CAPTION_CONFIRM,
                                    qt::MB_YESNO | qt::MB_ICONQUESTION);
        EnableInterface(1, 0);
        if (answer != qt::IDYES) {
            EndBusy();
            state_->report_timer_failures = 1;
            return kTimerStartRefused;
        }
        stop_current = true;
    }

    // 10: the question may have taken the reservation's whole time.
    const uint32_t passed_s = static_cast<uint32_t>(Clock().TickMs() - arrival) / 1000;
    // The subtraction is unsigned, so it also holds when the tick counter wraps: from 0xFFFFFF00
    // to 0x00000F00 is 4096 ms, or 4 s. A question left open for 70 s with 60 s remaining ends
    // here, and so does a request with 0 seconds left.
    if (static_cast<msg::LParam>(passed_s) >= seconds_left) {
        if (!timer_box_on_screen_) TimerBox(std::string(LoadString(57462)), IDS_CAPTION_WARNING, warn);
        EndBusy();
        CloseAfterTimer(stop_current);
        // The user had agreed to stop the recording. If the viewer is not closing after all, that
        // is still carried out here.
        if (stop_current && !state_->exiting) DoCommand(kCmdStopRecording, 0, 0);
        return kTimerStartRefused;
    }

    // 11: the current mode is left.
    SetForcedMute(1);
    // The recording is ended by its own command while its engine is still in place; after the
    // change to kEngineNone there would be nothing left to stop.
    if (stop_current) DoCommand(kCmdStopRecording, 0, 0);
    BeginBusy(1);
    tv_->ChangeMode(kEngineNone);
    state_->SetMode(kEngineNone);
    EndBusy();
    SetForcedMute(0);
    if (partly_space_.IsActive()) main_panel_.Show(true);

    // 12: the channel and its input.
    std::string name;
    int tuning = 0, display = channel, index = 0;
    const int kind = InputKindOfChannel(channel);
    if (kind == kInputTuner) {
        // The display number is looked up to get the tuning that the engine needs. A channel
        // missing from the list brings live TV back, and the viewer may then close without asking.
        if (!channels_.FindByDisplay(channel, &name, &tuning, &index)) {
            if (!timer_box_on_screen_) TimerBox(std::string(LoadString(57402)), IDS_CAPTION_WARNING, warn);
            DoCommand(kCmdLiveTV, 0, 0);
            EndBusy();
            state_->report_timer_failures = 1;
            CloseAfterTimer(false);
            return kTimerStartRefused;
        }
    } else {
        tuning = channels_.GetCurrent(&name, &index, &display);
        // GetCurrent has just overwritten display with the current channel, so the reserved
        // number, 200 or 210, is put back. The tuning stays that of the current channel.
        display = channel;
    }
    inputs_.Select(kind);
    state_->input_kind = kind;
    // This only stores the values. They are used when the timeshift engine starts, so they have to
    // be in place before StartRecording.
    tv_->SetTimeShiftQuality(kind, tuning, display, quality);

    // 13-14: the engine of the destination.
    const bool switched = dvdram ? tv_->SetWrapperMode(2, static_cast<int>(state_->dvd_drive_mask),
                                                       settings_->GetRecQualityDvdRam()) != 0
                                 : tv_->SetWrapperMode(1, 0, 4) != 0;
    if (!switched) {
        if (dvdram) {
            // The DVD-RAM could not be taken, so the destination and its buttons go back to the
            // disk. The answer is refused when ReportDvdRamError has dealt with the error, and
            // failed when the general engine report was needed.
            state_->rec_destination = 1;
            main_panel_.SetRecDestButtons(1);
            int result = kTimerStartRefused;
            if (!ReportDvdRamError()) {
                ReportEngineFailure();
                result = kTimerStartFailed;
            }
            CloseAfterTimer(false);
            return result;
        }
        if (!ReportDvdRamError()) {
            ReportEngineFailure();
            CloseAfterTimer(false);
            return kTimerStartFailed;
        }
    }
    if (dvdram) tv_->SetRecQuality(quality);
    state_->rec_destination = dvdram ? 2 : 1;
    main_panel_.SetRecDestButtons(state_->rec_destination);

    // 15: live recording for the DVD-RAM and for high quality without the
    // fast encoder, else through the timeshift.
    const bool live = dvdram || (quality == kQualityHigh && CSettingsStore::GetHighSpeedEnc() == 0);
    int started = 0;
    if (live) {
        // Tuning and size are stored before ChangeMode, because the live engine starts with what
        // it finds there.
        tv_->SetTuning(tuning, display, kind, CSettingsStore::IsHQ() ? 1 : 3);
        state_->SetMode(kEngineLive);
        tv_->ChangeMode(kEngineLive);
        started = StartRecording(file, quality, kModeLive, 0);
    } else {
        TVApiMuteOn();
        state_->SetMode(kEngineTimeshift);
        state_->playing = 1;
        state_->paused = 0;
        started = StartRecording(file, quality, kModeTimeshift, 1);
    }
    if (!started) {
        // The viewer may have begun to close during the attempt; no box is shown and no live TV is
        // started then.
        if (state_->exiting) return kTimerStartFailed;
        if (state_->report_timer_failures && !timer_box_on_screen_)
            TimerBox(std::string(LoadString(57356)), IDS_CAPTION_WARNING, warn);
        // Whatever the failed start left running is taken down first, so that the live command
        // begins from kEngineNone.
        tv_->ChangeMode(kEngineNone);
        DoCommand(kCmdLiveTV, 0, 0);
        state_->report_timer_failures = 1;
        CloseAfterTimer(false);
        EndBusy();
        return kTimerStartFailed;
    }

    // 16: started.
    state_->timer_recording = 1;
    if (kind != kInputTuner) mini_panel_.Show(true);
    osd_channel_.Show(true);
    // The one-second tick is for recordings to the disk only; the check of the timer every 30 s
    // runs for both destinations.
    if (!dvdram) msg::SetTimer(window_, kTimerRecordingTick, 1000);
    msg::SetTimer(window_, kTimerRecordingCheckOfTimer, 30000);
    state_->report_timer_failures = 1;
    parts_.ShowInfoState(kInfoRecordReservation);
    EndBusy();
    return kTimerStartDone;
}

int CKISO_MainModule::EndTimerRecording() {
    if (!Recording()) return 1;
    // A timeshift recording ends by going back to live TV, which leaves the timeshift engine. A
    // live one is stopped by command, and after a DVD-RAM recording the destination returns to the
    // disk.
    if (tv_->GetMode() == kEngineTimeshift) {
        BeginBusy(1);
        DoCommand(kCmdLiveTV, 0, 0);
    } else {
        DoCommand(kCmdStopRecording, 0, 0);
        if (state_->rec_destination == 2) DoCommand(kCmdDestinationDisk, 0, 0);
    }
    settings_->ReloadRecQualities();
    state_->ResetPlayState();
    state_->timer_recording = 0;
    // Comes last, because it may shut the viewer down; the play state and the recording mark are
    // already reset by then.
    CloseAfterTimer(true);
    return 1;
}

// Answers 0 when the channel is shown, 1 when the request is turned down and 2 in media library
// mode.
int CKISO_MainModule::ViewReservation(int channel) {
    // 1-6: the states in which the channel is not changed.
    state_->reserved = 0;
    if (state_->IsMediaLibraryMode()) return 2;
    if (settings_->GetStopTimerMinutes() != 0) return 1;
    if (timer_box_on_screen_) return 1;
    const uint32_t warn = qt::MB_ICONEXCLAMATION;
    if (file_window_open || state_->media_library_view) {
        TimerBox(WithChannel(57424, channel), IDS_CAPTION_WARNING, warn);
        return 1;
    }
    if (state_->hidden_for_library) {
        TimerBox(WithChannel(57506, channel), IDS_CAPTION_WARNING, warn);
        return 1;
    }
    if (settings_sheet_open) {
        TimerBox(WithChannel(57423, channel), IDS_CAPTION_WARNING, warn);
        return 1;
    }
    // 7: a running recording goes only when the user says so.
    if (Recording()) {
        EnableInterface(0, 0);
        // "No" is the preselected button, so a careless Enter keeps the recording.
        const int answer = TimerBox(WithChannel(57425, channel, true), IDS_CAPTION_CONFIRM,
                                    qt::MB_YESNO | qt::MB_ICONQUESTION | qt::MB_DEFBUTTON2);
        EnableInterface(1, 0);
        if (answer != qt::IDYES) return 1;
        DoCommand(tv_->GetMode() == kEngineTimeshift ? kCmdLiveTV : kCmdStopRecording, 0, 0);
    }
    // 8-9: the thumbnails go; the channel must be set up.
    if (state_->thumb_view_on) DoCommand(kCmdThumbnailsOff, 0, 0);
    const int kind = InputKindOfChannel(channel);
    // A tuning of 0 or less means that the channel is not set up. The external inputs have no
    // entry in the list and skip the test.
    if (kind == kInputTuner && channels_.TuningOfDisplay(channel) <= 0) {
        TimerBox(std::string(LoadString(57403)), IDS_CAPTION_WARNING, warn);
        DoCommand(kCmdLiveTV, 0, 0);
        return 1;
    }
    // 10: the channel.
    if (tv_->GetMode() == kEngineNone) state_->report_timer_failures = 0;
    std::string name;
    int tuning = 0, index = 0;
    if (tv_->GetMode() != kEngineLive) {
        if (kind == kInputTuner) {
            // The values it fills in are not used here; the call is made for the current channel
            // it leaves in the list, which the live command below starts with.
            channels_.FindByDisplay(channel, &name, &tuning, &index);
        } else {
            state_->input_kind = kind;
        }
        inputs_.Select(kind);
        DoCommand(kCmdLiveTV, 0, 0);
    } else if (kind == kInputTuner) {
        if (inputs_.GetCurrentKind() != kInputTuner) {
            inputs_.Select(kInputTuner);
            tv_->SelectInput(kInputTuner);
        }
        channels_.FindByDisplay(channel, &name, &tuning, &index);
        // One step back from the reserved channel, so that the channel-up command lands on it and
        // the change takes the same way as one made by the user.
        channels_.Prev(nullptr, nullptr, nullptr);
        DoCommand(kCmdChannelUp, 0, 0);
    } else {
        BeginBusy(1);
        // The earlier mute state is kept and put back, so sound the user had switched off stays
        // off after the change of input.
        const int mute = MixerLineGetMute();
        MixerLineSetMute(1);
        state_->input_kind = kind;
        inputs_.Select(kind);
        tv_->SelectInput(kind);
        MixerLineSetMute(mute);
        EndBusy();
    }
    // 11: done.
    state_->report_timer_failures = 1;
    if (!state_->video_outside) parts_.ShowInfoState(kInfoViewReservation);
    return 0;
}

int CKISO_MainModule::PrepareForTimer() {
    // Fast forward and rewind return to normal play before the interface is locked, since the user
    // could not end them afterwards.
    if (state_->fast_forward || state_->rewind) DoCommand(kCmdPlayNormal, 0, 0);
    state_->reserved = 1;
    // The interface stays locked; the lock itself is let go at once.
    BeginBusy(1);
    timer_lock_->Close();
    parts_.ShowInfoState(kInfoLocked);
    return 1;
}

int CKISO_MainModule::ReleaseFromTimer() {
    state_->reserved = 0;
    if (state_->hidden_for_library || state_->media_library_view) return 1;
    // Live TV is started only if no engine is running; a mode that survived the timer's lock is
    // left as it is.
    if (!state_->IsMediaLibraryMode() && tv_->GetMode() == kEngineNone) DoCommand(kCmdLiveTV, 0, 0);
    EndBusy();
    return 1;
}

int CKISO_MainModule::ShowStartNotice(msg::WParam minutes) {
    if (minutes != 0) {
        // It closes itself 40 s before the start.
        const uint64_t ms = std::min<uint64_t>(uint64_t(minutes) * 60000, UINT32_MAX);
        // The subtraction works in milliseconds: a notice of 2 minutes is 120000 ms, so the box
        // closes after 80000 ms. The answer is not used, and both buttons and the timeout lead to
        // the same result.
        const uint32_t timeout = ms > 40000 ? static_cast<uint32_t>(ms - 40000) : 1;
        qt::MessageBox(nullptr, FormatNumbers(LoadString(57514), {static_cast<int>(std::min<uint64_t>(minutes, INT32_MAX))}),
                       kStartNoticeCaption, qt::MB_OKCANCEL | qt::MB_ICONQUESTION, timeout, qt::IDOK);
        return 1;
    }
    // With 0 minutes there is no time for a box, so a line of text over the picture announces the
    // start. The tile view does not get it.
    if (telop_.Exists() && tv_->GetMode() != kEngineTiles) {
        telop_.ShowText(kStartSoonTelop);
        msg::SetTimer(window_, kTimerNoticeTelop, 15000);
    }
    return 1;
}

void CKISO_MainModule::CloseAfterTimer(bool ask) {
    if (state_->exiting) return;
    {
        CGuideManagerLoader guide_manager;
        int32_t minutes = 0;
        // No known next reservation counts as none close by, and the closing goes on. The inner
        // block releases the guide manager before a question is put on the screen.
        if (guide_manager.GetNextReservationSpan(&minutes) && minutes <= kTimerStaysForMinutes) return;
    }
    if (settings_sheet_open || file_window_open || state_->media_library_view) return;
    if (ask) {
        BeginBusy(1);
        EnableInterface(0, 0);
        // Without an answer the box takes "yes" after 30 s, so an unattended viewer closes itself.
        const int answer = qt::MessageBox(nullptr, kExitConfirmText, kExitConfirmCaption,
                                          qt::MB_YESNO | qt::MB_ICONQUESTION, kExitConfirmTimeoutMs, qt::IDYES);
        if (answer != qt::IDYES) {
            EnableInterface(1, 0);
            EndBusy();
            return;
        }
    }
    EnableInterface(1, 0);
    state_->reserved = 0;
    EndBusy();
    // No box of ours may hold up the exit.
    closer_ = MakeBoxCloser();
    ext_cmd_.Lock();
    // Set before Shutdown, so that a call of CloseAfterTimer made on the way returns at once and a
    // start request in progress can see that it must not go on.
    state_->exiting = 1;
    Shutdown();
    EndDialog(qt::IDOK);
}

int CKISO_MainModule::ShowTimerList() {
    // Panels kept on top would cover the timer's list, so that setting is switched off first.
    if (state_->panels_topmost) DoCommand(kCmdPanelsTopmost, 0, 0);
    external_.PostToTimer(WM_KISO_TIMER_SHOW_LIST, 0, 0);
    return 1;
}

void CKISO_MainModule::TellTimerRecordingFinished() { PostRecordingFinishedToTimer(); }

}  // namespace kiso::tvapp
