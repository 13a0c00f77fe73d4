// The main window's TV-mode, channel and input commands: live TV,
// timeshift, opening a recording for file play, the multi-channel view,
// the recording destination, channel and volume steps, the audio mode, the
// next input and the session's away and back messages. Every switch mutes
// the sound while the engine changes and lets it come back only after the
// picture has settled (the forced-mute timer).
#include "tv/app/engine_state.h"
#include "tv/app/main_module.h"
#include "tv/app/main_ctrl_panel.h"
#include "tv/app/mini_ctrl_panel.h"
#include "tv/app/string_table.h"
#include "tv/app/viewer_mixer.h"

#include "platform/msg/message_queue.h"
#include "platform/msg/pumps.h"
#include "platform/qt/message_box.h"

#include <filesystem>
#include <system_error>

namespace kiso::tvapp {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kModeCmdTimerPlayTick = 201;
constexpr uint64_t kModeCmdTimerRecordingCheck = 202;
constexpr int kModeCmdRecordableCheckMs = 30000;
constexpr int kModeCmdPlayTickMs = 1000;
constexpr int kModeCmdTelopMs = 7000;
constexpr int kModeCmdAudioTelopMs = 1000;
constexpr int kModeCmdAudioLabelMs = 5000;
// This and the three constants below are numbers of skin values, not slots or colours themselves.
// Each goes through parts_.SkinValue first, and the result is what status_ receives.
constexpr int kModeCmdTimeshiftSlot = 116;
constexpr int kModeCmdChannelSlot = 110;
constexpr int kModeCmdColourPreparing = 97;
constexpr int kModeCmdColourNormal = 94;
// 0x40000000 bytes is 1 GiB.
constexpr uint64_t kModeCmdMinTimeshiftBytes = 0x40000000;  // more than this must be free
// This is 100 KiB; a file of exactly 102400 bytes is still refused.
constexpr uint64_t kModeCmdMinPlayableBytes = 102400;     // this or less is no recording
constexpr uint32_t kModeCmdPaintMessage = 0x000F;         // WM_PAINT

// Dispatches the pending paint messages of this thread's windows.
void DispatchPaintMessages() {
    // Both ends of the message filter are the paint message, so input and commands stay in the
    // queue while the windows redraw. Without a queue on this thread nothing happens.
    msg::MessageQueue* q = msg::MessageQueue::Current();
    if (!q) return;
    msg::Msg m;
    while (q->PeekMessage(&m, msg::kNoWindow, kModeCmdPaintMessage, kModeCmdPaintMessage, msg::PM_REMOVE))
        q->DispatchMessage(m);
}

// Drops the folder and only the last extension: "/rec/show.1.mpg" gives "show.1".
std::string FileTitleOf(const std::string& path) { return fs::path(path).stem().string(); }

}  // namespace

// An empty result means the command was not handled here or in PlaybackCommand, and DoCommand then
// hands it to parts_.Command.
std::optional<msg::LResult> CKISO_MainModule::ModeCommand(uint32_t id, msg::WParam w, msg::LParam l) {
    switch (id) {
        case kCmdLiveTV: return LiveTVCommand();
        case kCmdTimeshift: return TimeshiftCommand();
        case kCmdFilePlay: return FilePlayCommand();
        case kCmdTilesOn: return TilesOnCommand();
        case kCmdTilesOff:
            // Reset here as well as in LeaveMode, because LiveTVCommand returns at once when the
            // engine is already live and would then leave the button alone.
            main_panel_.SetMultiViewButton(false);
            LiveTVCommand();
            return 1;
        case kCmdDestinationHdd: return DestinationHddCommand();
        case kCmdDestinationDvdRam: return DestinationDvdRamCommand();
        case kCmdChannelDown: return ChannelStepCommand(false);
        case kCmdChannelUp: return ChannelStepCommand(true);
        case kCmdVolumeDown:
        case kCmdVolumeUp:
            // Either volume step lifts the mixer mute first, so that the change can be heard.
            MixerLineSetMute(0);
            if (id == kCmdVolumeUp) VolumeUp();
            else VolumeDown();
            return 1;
        case kCmdNextAudioMode: return NextAudioModeCommand();
        // With an input kind: the input asked for by another program.
        case kCmdNextInput: return w ? SelectInputMessage(static_cast<int>(w)) : NextInputCommand();
        case WM_KISO_SESSION_AWAY: return SessionAway();
        case WM_KISO_SESSION_BACK:
            // Puts the engine to kEngineNone first. Otherwise LiveTVCommand would find it still
            // live and return without starting anything. While hidden for the library, neither
            // step does anything.
            SessionAway();
            if (!state_->hidden_for_library) LiveTVCommand();
            return 1;
        default: return PlaybackCommand(id, w, l);
    }
}

msg::LResult CKISO_MainModule::DoCommand(uint32_t id, msg::WParam w, msg::LParam l) {
    // A handled command is recorded after it has run, so commands it issues through DoCommand come
    // before it in the list. File play from the DVD-RAM destination records kCmdDestinationHdd
    // first. Direct calls such as LiveTVCommand inside kCmdTilesOff leave no entry of their own.
    if (auto handled = ModeCommand(id, w, l)) {
        parts_.commands.push_back(id);
        return *handled;
    }
    return parts_.Command(id, w, l);
}

void CKISO_MainModule::ClearStatusTexts() {
    status_.ClearTexts();
    if (CMiniCtrlPanel* mini = mini_panel_.panel()) mini->SetText(0, {});
}


// Winds down the mode being left: its displays, timers, buttons and any recording. Callers pass
// tv_->GetMode() and must do so before ChangeMode, since afterwards the old mode is no longer
// known. Starting the new mode is left to them.
void CKISO_MainModule::LeaveMode(int mode) {
    if (state_->thumb_view_on) DoCommand(4075, 0, 0);
    ClearStatusTexts();
    msg::KillTimer(window_, kTimerAudioLabel);
    if (COSDTelopWnd* telop = telop_.display()) telop->Hide();
    if (COSDChannelWnd* osd = osd_channel_.display()) osd->Hide();
    if (COSDInfoWnd* info = osd_info_.display()) info->Hide();
    switch (mode) {
        case kEngineLive:
            if (Recording()) DoCommand(kCmdStopRecording, 0, 0);
            DoCommand(kCmdHideDisplays, 0, 0);
            msg::KillTimer(window_, kModeCmdTimerRecordingCheck);
            msg::KillTimer(window_, kTimerOsdHold);
            break;
        case kEngineTiles:
            main_panel_.SetMultiViewButton(false);
            // Undoes the TVApiMute(1) that TilesOnCommand set for the whole tile view.
            TVApiMute(0);
            break;
        case kEngineTimeshift:
            if (Recording()) {
                std::string side, media;
                // The media name is read while the recording still exists; FinishRecording then
                // supplies the side file's name. QueueSideFileAfterStop needs both, and is called
                // only once the engine has been put to kEngineNone and the recording flag cleared.
                tv_->GetRecordingInfo(&media, nullptr, nullptr, nullptr, nullptr, nullptr);
                FinishRecording(nullptr, &side);
                tv_->ChangeMode(kEngineNone);
                state_->recording = 0;
                QueueSideFileAfterStop(side, media, 0);
                main_panel_.EnableButtonWhenFileExists(side);
            } else {
                // With no recording running there is only the buffer to finish, and the engine's
                // mode is left for the caller to change.
                FinishTimeshiftBuffer();
            }
            for (uint64_t t : {kModeCmdTimerPlayTick, kModeCmdTimerRecordingCheck, kTimerOsdHold})
                msg::KillTimer(window_, t);
            // OpenRecording sets this switch to 2 when playback starts; leaving timeshift or file
            // play puts it back to 1.
            main_panel_.SetPlaySwitch(1);
            settings_->SetUpdateDB();
            break;
        case kEngineFilePlay:
            main_panel_.SetPlaySwitch(1);
            msg::KillTimer(window_, kModeCmdTimerPlayTick);
            break;
        default: break;
    }
}

void CKISO_MainModule::ShowInputOrChannel() {
    // Kind 0 counts as the tuner, so the channel is shown before any input has been chosen. Other
    // inputs show their label instead, in the status slot and on the mini panel if there is one.
    if (state_->input_kind == kInputTuner || state_->input_kind == 0) {
        ShowCurrentChannel();
        return;
    }
    const std::string label = inputs_.GetCurrentLabel();
    status_.SetSlot(parts_.SkinValue(kModeCmdChannelSlot), label);
    if (CMiniCtrlPanel* mini = mini_panel_.panel()) mini->SetText(0, label);
    msg::PumpNonInputMessages();
    if (COSDChannelWnd* osd = osd_channel_.display()) {
        osd->ShowNow();
        // The timer is started only if the display exists. It gives the label 7 seconds.
        msg::SetTimer(window_, kTimerOsd, kModeCmdTelopMs);
    }
}

// Callers run this after their waiting time, so the mute delay counts from the end of the switch
// and not from its start. The forced mute stays on when this returns.
void CKISO_MainModule::SettleForcedMute() {
    SetForcedMute(1);
    msg::SetTimer(window_, kTimerForcedMute, CSettingsStore::GetMuteTimeChannelChange());
}

int CKISO_MainModule::LiveTVCommand() {
    // Asks the engine, not state_, so the command does nothing only when live TV is really
    // running. The test comes before muting, as no timer would lift the mute on this path.
    if (tv_->GetMode() == kEngineLive) return 1;
    SetForcedMute(1);
    main_panel_.DisableAllModeButtons();
    LeaveMode(tv_->GetMode());
    ClearStatusTexts();
    main_panel_.SetTVModeButtons(kEngineLive);
    state_->SetMode(kEngineLive);
    state_->input_kind = inputs_.GetCurrentKind();

    std::string name;
    int display = 0;
    const int tuning = channels_.GetCurrent(&name, nullptr, &display);
    // The channel and input are handed over before ChangeMode, so the engine has them when it
    // starts live TV.
    tv_->SetTuning(tuning, display, state_->input_kind, NetworkModel() ? 1 : 5);
    BeginBusy(1);
    const int changed = tv_->ChangeMode(kEngineLive);
    // Ended before the result is looked at, so the failure return below does not leave the busy
    // lock on.
    EndBusy();
    // A negative result alone does not stop the switch. Only when ReportEngineFailure also returns
    // non-zero does the command give up, and then it lifts the mute itself because
    // SettleForcedMute is not reached.
    if (changed < 0 && ReportEngineFailure()) {
        SetForcedMute(0);
        return 1;
    }
    TVApiMute(0);
    ShowInputOrChannel();
    // The audio query is started for the tuner only; TimeshiftCommand starts it for whatever input
    // is in use.
    if (state_->input_kind == kInputTuner) msg::SetTimer(window_, kTimerAudioQuery, CSettingsStore::GetAudioQueryWait());
    ShowRecordableTime();
    // Messages are still handled during this wait, so other handlers can run before the mute timer
    // is set.
    msg::WaitPumpingMessages(CSettingsStore::GetWaitChannelChange());
    SettleForcedMute();
    RefreshControls(0);
    return 1;
}

int CKISO_MainModule::TimeshiftCommand() {
    // Timeshift works with the hard disk destination, so DVD-RAM is left first, even if the engine
    // turns out to be in timeshift already.
    if (state_->rec_destination == 2) DestinationHddCommand();
    if (tv_->GetMode() == kEngineTimeshift) return 1;
    // An engine that cannot tell is taken to have a signal.
    if (!tv_->CheckInputSignal()) {
        // The interface is disabled around each warning box and enabled again afterwards. Both
        // refusals come before LeaveMode, so the mode that was running goes on.
        EnableInterface(0, 0);
        WarningBox(kTextNoSignalForTimeshift);
        EnableInterface(1, 0);
        return 1;
    }
    const std::string folder = settings_->GetRecPath();
    const std::string buffer = folder + "/savebuffer.mpg";
    std::error_code ec;
    // The error_code overloads keep a file system failure from throwing. A folder that cannot be
    // made or a file that cannot be removed does not end the command here.
    fs::create_directories(folder, ec);
    // The old buffer is removed before the space check so that its own size counts as free. Write
    // permission is added first, because a read-only file can refuse to be deleted.
    if (fs::exists(buffer, ec)) {
        fs::permissions(buffer, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
        fs::remove(buffer, ec);
    }
    // The space check is skipped while the network recorder is busy.
    if (!state_->network_recorder_busy && !HasRecordingSpace(folder, kModeCmdMinTimeshiftBytes, 0)) {
        EnableInterface(0, 0);
        WarningBox(kTextNoSpaceForTimeshift);
        EnableInterface(1, 0);
        return 1;
    }

    BeginBusy(1);
    SetForcedMute(1);
    // Stays disabled until the waiting time after the switch is over, so the channel window cannot
    // ask for a change while the buffer is starting.
    sel_channel_.EnableControls(false);
    LeaveMode(tv_->GetMode());
    ClearStatusTexts();
    main_panel_.SetTVModeButtons(kEngineTimeshift);
    TVApiMute(1);
    const std::string preparing(LoadString(kTextTimeshiftPreparing));
    status_.SetTextColour(parts_.SkinValue(kModeCmdTimeshiftSlot),
                          static_cast<uint32_t>(parts_.SkinValue(kModeCmdColourPreparing)));
    status_.SetSlot(parts_.SkinValue(kModeCmdTimeshiftSlot), preparing);
    telop_.ShowText(preparing);

    main_panel_.DisableAllModeButtons();
    std::string name;
    int display = 0;
    const int tuning = channels_.GetCurrent(&name, nullptr, &display);
    // Carries input, channel and quality in one call and has to come before ChangeMode. It takes
    // the place of the SetTuning call in LiveTVCommand.
    tv_->SetTimeShiftQuality(state_->input_kind, tuning, display, settings_->GetRecQualityTimeshift());
    const int changed = tv_->ChangeMode(kEngineTimeshift);
    // ReportEngineFailure is asked only after a negative result, and its answer decides whether to
    // stop. The telop is hidden in either case, so the preparing text does not stay on the
    // picture.
    const int ended = changed < 0 ? ReportEngineFailure() : 0;
    if (COSDTelopWnd* telop = telop_.display()) telop->Hide();
    if (ended) {
        SetForcedMute(0);
        return 1;
    }
    // Set only once the engine has switched, unlike in LiveTVCommand. Until then state_ keeps the
    // previous mode.
    state_->SetMode(kEngineTimeshift);
    ShowInputOrChannel();
    msg::SetTimer(window_, kModeCmdTimerPlayTick, kModeCmdPlayTickMs);
    status_.SetTextColour(parts_.SkinValue(kModeCmdTimeshiftSlot),
                          static_cast<uint32_t>(parts_.SkinValue(kModeCmdColourNormal)));
    status_.SetSlot(parts_.SkinValue(kModeCmdTimeshiftSlot), {});
    msg::SetTimer(window_, kTimerAudioQuery, CSettingsStore::GetAudioQueryWait());
    // The recordable time and its 30-second check are for models other than the network one.
    if (!NetworkModel()) {
        ShowRecordableTime();
        msg::SetTimer(window_, kModeCmdTimerRecordingCheck, kModeCmdRecordableCheckMs);
    }
    RefreshControls(1);
    EndBusy();
    msg::WaitPumpingMessages(CSettingsStore::GetWaitChannelChange());
    sel_channel_.EnableControls(true);
    SettleForcedMute();
    settings_->SetUpdateDB();
    return 1;
}

// Kind 1 takes path as a file on disk and checks it first. The network entries chosen in
// FilePlayCommand come with kind 2, where path holds an id that file_size could not measure.
int CKISO_MainModule::OpenRecording(const std::string& path, const std::string& title, int kind) {
    if (kind == 1) {
        std::error_code ec;
        const uint64_t size = fs::file_size(path, ec);
        if (ec || size <= kModeCmdMinPlayableBytes) {
            EnableInterface(0, 0);
            // An error from file_size gives the missing-file text, a file that is too small the
            // unplayable one. Nothing has been muted or left yet, so the current mode continues.
            WarningBox(ec ? kTextPlayFileMissing : kTextPlayFileUnplayable);
            EnableInterface(1, 0);
            return 0;
        }
    }
    SetForcedMute(1);
    // When a file is already open in file play, the mode is kept and only the file is exchanged,
    // without stopping timers or resetting the play switch.
    if (tv_->GetMode() != kEngineFilePlay) LeaveMode(tv_->GetMode());
    ClearStatusTexts();
    main_panel_.SetTVModeButtons(kEngineFilePlay);
    TVApiMute(1);
    // The engine is given the file before the mode change. play_file_ keeps the name for the list
    // window, which FilePlayCommand tells what is being played.
    tv_->SetPlayFile(path.c_str());
    play_file_ = path;
    state_->SetMode(kEngineFilePlay);
    const int changed = tv_->ChangeMode(kEngineFilePlay);
    // Lifted as soon as ChangeMode returns, whether it worked or not, so the failure returns below
    // need no mute handling. The settling timer is not used for files.
    SetForcedMute(0);
    if (changed < 0 && ReportEngineFailure()) return 0;

    if (!tv_->Play()) {
        EnableInterface(0, 0);
        WarningBox(kTextPlayStartFailed);
        EnableInterface(1, 0);
        RefreshControls(0);
        return 0;
    }
    state_->play_file_open = 1;
    state_->SetPlaying(1);
    tv_->SetVoiceMode(voice_->SetCurrentVoiceMode(3));
    // The stem of the path stands in for an empty title: "/rec/news.mpg" is shown as "news".
    const std::string shown = title.empty() ? FileTitleOf(path) : title;
    status_.SetSlot(parts_.SkinValue(kModeCmdChannelSlot), shown);
    telop_.ShowText(shown);
    msg::SetTimer(window_, kTimerOsd, kModeCmdTelopMs);
    state_->programme_title = shown;
    main_panel_.SetPlaySwitch(2);
    // In full screen the display aspect from the settings is applied again for the new picture and
    // the video repainted.
    if (state_->display_state == kDisplayFullScreen) {
        tv_->SetScreenMode(static_cast<int>(CSettingsStore::GetDisplayAspect()), std::nullopt);
        tv_->RepaintVideo();
    }
    sel_channel_.Show(false);
    msg::SetTimer(window_, kModeCmdTimerPlayTick, kModeCmdPlayTickMs);
    RefreshControls(1);
    parts_.ShowInfoState(1);
    return 1;
}

int CKISO_MainModule::FilePlayCommand() {
    // Goes through DoCommand, so the change of destination is also recorded as a command.
    if (state_->rec_destination == 2) DoCommand(kCmdDestinationHdd, 0, 0);
    msg::KillTimer(window_, kTimerOsd);
    HideOnScreenDisplays();
    // The media-library tool's view chooses instead, when the settings want it.
    if (!partly_space_.IsActive() && CSettingsStore::GetPlaylistStyle() == 1 && castlane_.OpenView()) {
        // The library view has opened and takes over the choice. This command returns with the
        // interface disabled and the busy and modal flags set, and does not undo them itself.
        state_->media_library_view = 1;
        if (state_->play_file_open) tv_->OpenClosePlayFile(1);
        sel_channel_.Show(false);
        EnableInterface(0, 0);
        state_->busy = 1;
        RefreshControls(0);
        modal_window_open = true;
        BringToFront();
        return 1;
    }
    CTextPlaylistWnd files;
    files.play_file = play_file_;
    files.with_recorder = NetworkModel();
    const int mode = tv_->GetMode();
    // Playing may be chosen only from live TV or file play; in timeshift or tiles the window opens
    // without it.
    files.play_allowed = mode == kEngineLive || mode == kEngineFilePlay;
    bool closed_play_file = false;
    if (mode == kEngineFilePlay && state_->play_file_open) {
        // Argument 1 closes the playing file and 0 opens it again. It is closed while the window
        // is up because the window can delete it; closed_play_file remembers to reopen it after a
        // cancel.
        tv_->OpenClosePlayFile(1);
        closed_play_file = true;
    }
    file_window_open = true;
    BeginBusy(0);
    EnableInterface(0, 0);
    modal_window_open = true;
    const int answer = files.DoModal();
    modal_window_open = false;
    if (answer == qt::IDOK) {
        if (partly_space_.IsActive()) main_panel_.Show(true);
        // With the network recorder busy the choice is dropped, but the interface and busy state
        // are still restored below.
        if (!state_->network_recorder_busy) {
            const CTextPlaylistWnd::Choice& c = files.choice;
            // A network id wins over a path when the choice has one.
            if (!c.network_id.empty()) OpenRecording(c.network_id, c.title, 2);
            else OpenRecording(c.path, c.title, 1);
        }
        EnableInterface(1, 0);
        EndBusy();
        if (!state_->network_recorder_busy) PlayCounterTick();
    } else {
        // Clearing play_file_open leads into the branch below that skips reopening, so a deleted
        // file is not opened again.
        if (files.play_file_deleted) {
            state_->play_file_open = 0;
            status_.SetSlot(parts_.SkinValue(kModeCmdChannelSlot), {});
        }
        if (!state_->play_file_open && tv_->GetMode() == kEngineFilePlay) {
            ClearStatusTexts();
            EnableInterface(1, 0);
            EndBusy();
            RefreshControls(0);
        } else {
            if (mode == kEngineLive && !Recording()) ShowRecordableTime();
            // Reopens only what this command closed.
            if (closed_play_file) tv_->OpenClosePlayFile(0);
            EnableInterface(1, 0);
            EndBusy();
        }
    }
    RefreshControls(1);
    file_window_open = false;
    return 1;
}

int CKISO_MainModule::TilesOnCommand() {
    LeaveMode(tv_->GetMode());
    if (state_->rec_destination == 2) DestinationHddCommand();
    // The tile view runs without sound; LeaveMode or SessionAway lifts this mute again.
    TVApiMute(1);
    ClearStatusTexts();
    // Tiles are shown as live on the mode buttons, with the separate multi-view button marking the
    // difference.
    main_panel_.SetTVModeButtons(kEngineLive);
    state_->SetMode(kEngineTiles);
    main_panel_.SetMultiViewButton(true);
    RefreshControls(0);
    HideOnScreenDisplays();
    SaveOnScreenDisplays(false, true);
    BeginBusy(1);
    const int changed = tv_->ChangeMode(kEngineTiles);
    if (changed < 0 && ReportEngineFailure()) return 1;
    EndBusy();
    // The tile layout and interval are sent only after the engine is in tile mode.
    tv_->SetTileDisplayType(tiles_.display_type, 0, 0, 0, 0);
    tv_->SetTileNextInterval(tiles_.interval_ms);
    return 1;
}

int CKISO_MainModule::DestinationDvdRamCommand() {
    // Needs live TV, no recording and the hard disk as current destination; anything else returns
    // 0 with nothing changed.
    if (tv_->GetMode() != kEngineLive || Recording() || state_->rec_destination != 1) return 0;
    // The buttons are switched and painted before SetWrapperMode, so the new state is visible
    // while that call runs.
    main_panel_.SetRecDestButtons(2);
    DispatchPaintMessages();
    telop_.ShowText(std::string(LoadString(kTextToDvdRam)));
    BeginBusy(1);
    if (tv_->SetWrapperMode(2, static_cast<int>(state_->dvd_drive_mask), settings_->GetRecQualityDvdRam())) {
        state_->rec_destination = 2;
        telop_.ShowText(std::string(LoadString(kTextToDvdRamDone)));
        msg::SetTimer(window_, kTimerOsd, kModeCmdTelopMs);
        ShowRecordableTime();
    } else {
        // ReportDvdRamError is asked first, and ReportEngineFailure only if it returns zero. When
        // the command carries on, the telop is hidden and both state and buttons go back to the
        // hard disk.
        if (!ReportDvdRamError() && ReportEngineFailure()) return 0;
        if (COSDTelopWnd* telop = telop_.display()) telop->Hide();
        state_->rec_destination = 1;
        main_panel_.SetRecDestButtons(1);
    }
    msg::PumpNonInputMessages();
    EndBusy();
    msg::SendMessage(window_, kMsgForeground, 0, 0);
    return 1;
}

int CKISO_MainModule::DestinationHddCommand() {
    // Makes a repeated call harmless: no telop, no engine call, and 0 tells that nothing was done.
    if (state_->rec_destination == 1) return 0;
    DispatchPaintMessages();
    main_panel_.SetRecDestButtons(1);
    telop_.ShowText(std::string(LoadString(kTextToHdd)));
    BeginBusy(1);
    tv_->SetWrapperMode(1, 0, 4);
    state_->rec_destination = 1;
    msg::PumpNonInputMessages();
    EndBusy();
    ShowRecordableTime();
    telop_.ShowText(std::string(LoadString(kTextToHddDone)));
    msg::SetTimer(window_, kTimerOsd, kModeCmdTelopMs);
    msg::SendMessage(window_, kMsgForeground, 0, 0);
    return 1;
}

// Called after the return to live and before the channel or input changes. It puts up the
// switching telop and the preparing text; EndTimeshiftSwitch must follow to clear the text and
// restore its colour.
void CKISO_MainModule::PrepareTimeshiftSwitch() {
    if (state_->paused) DoCommand(kCmdPlay, 0, 0);
    const std::string switching(LoadString(kTextSwitching));
    telop_.ShowText(switching);
    const std::string preparing(LoadString(kTextTimeshiftPreparing));
    status_.SetTextColour(parts_.SkinValue(kModeCmdTimeshiftSlot),
                          static_cast<uint32_t>(parts_.SkinValue(kModeCmdColourPreparing)));
    status_.SetSlot(parts_.SkinValue(kModeCmdTimeshiftSlot), preparing);
    state_->paused = 0;
}

void CKISO_MainModule::EndTimeshiftSwitch() {
    status_.SetTextColour(parts_.SkinValue(kModeCmdTimeshiftSlot),
                          static_cast<uint32_t>(parts_.SkinValue(kModeCmdColourNormal)));
    status_.SetSlot(parts_.SkinValue(kModeCmdTimeshiftSlot), {});
}

int CKISO_MainModule::ChannelStepCommand(bool next) {
    // While the picture is lent the next-channel step leaves the displays,
    // the busy lock and the channel window to the borrower.
    const bool quiet = next && state_->video_outside;
    if (!quiet) {
        if (COSDTelopWnd* telop = telop_.display()) telop->Hide();
        if (COSDChannelWnd* osd = osd_channel_.display()) osd->Hide();
        BeginBusy(1);
        sel_channel_.EnableControls(false);
    }
    SetForcedMute(1);
    const bool timeshift = tv_->GetMode() == kEngineTimeshift;
    if (timeshift) {
        // Paused playback is resumed and brought back to live before the channel changes, as the
        // switch is made from the live position.
        if (state_->paused) DoCommand(kCmdPlay, 0, 0);
        DoCommand(kCmdBackToLive, 0, 0);
        PrepareTimeshiftSwitch();
    }
    std::string name;
    int position = 0, display = 0;
    const int tuning = next ? channels_.Next(&name, &position, &display) : channels_.Prev(&name, &position, &display);
    // Without a usable channel the engine, input and display stay as they are. The code below
    // still runs, so the timeshift text, mute and busy lock are wound up as usual.
    if (tuning > 0) {
        tv_->SetChannel(tuning, display);
        // A channel step also leaves an external input and returns to the tuner.
        inputs_.Select(kInputTuner);
        state_->input_kind = kInputTuner;
        ShowChannel(display, name);
    }
    if (timeshift) EndTimeshiftSwitch();
    msg::SetTimer(window_, kTimerAudioQuery, CSettingsStore::GetAudioQueryWait());
    status_.SetSlot(parts_.SkinValue(kSkinProgrammeSlot), {});
    RefreshControls(0);
    msg::WaitPumpingMessages(CSettingsStore::GetWaitChannelChange());
    SettleForcedMute();
    if (!quiet) {
        EndBusy();
        sel_channel_.EnableControls(true);
    }
    // Drops these three messages if they queued up during the switch, so they are not acted on
    // afterwards.
    for (uint32_t m : {2080u, 2081u, 2082u}) msg::RemovePendingMessages(window_, m);
    return 1;
}

int CKISO_MainModule::NextAudioModeCommand() {
    const int mode = voice_->NextVoiceMode();
    tv_->SetVoiceMode(mode);
    // A null label becomes an empty string, since a std::string cannot be built from null.
    const std::string label = voice_->GetVoiceModeLabel() ? voice_->GetVoiceModeLabel() : "";
    status_.SetSlot(parts_.SkinValue(kSkinProgrammeSlot), label);
    telop_.ShowText(label);
    // Two timers run side by side: the telop gets 1 second, the label in the status slot 5.
    msg::SetTimer(window_, kTimerOsd, kModeCmdAudioTelopMs);
    msg::SetTimer(window_, kTimerAudioLabel, kModeCmdAudioLabelMs);
    return 1;
}

// The shared part of both input commands. The caller has already moved inputs_ to the new input
// and looks after muting, and the two do that differently.
void CKISO_MainModule::SwitchInput(int kind) {
    if (COSDTelopWnd* telop = telop_.display()) telop->Hide();
    if (COSDChannelWnd* osd = osd_channel_.display()) osd->Hide();
    SaveOnScreenDisplays(false, true);
    msg::PumpNonInputMessages();
    const bool timeshift = tv_->GetMode() == kEngineTimeshift;
    if (timeshift) {
        if (state_->paused) DoCommand(kCmdPlay, 0, 0);
        DoCommand(kCmdBackToLive, 0, 0);
        PrepareTimeshiftSwitch();
    }
    tv_->SelectInput(kind);
    state_->input_kind = kind;
    if (timeshift) EndTimeshiftSwitch();
    ShowInputOrChannel();
    msg::SetTimer(window_, kTimerAudioQuery, CSettingsStore::GetAudioQueryWait());
    status_.SetSlot(parts_.SkinValue(kSkinProgrammeSlot), {});
    // The opening wait is skipped in timeshift, and also when the setting is 0.
    if (!timeshift && CSettingsStore::GetWaitOpenInput() != 0)
        msg::WaitPumpingMessages(CSettingsStore::GetWaitOpenInput());
    RefreshControls(0);
}

int CKISO_MainModule::NextInputCommand() {
    BeginBusy(1);
    SetForcedMute(1);
    // Next() both advances the selection and returns the new kind, so it must be called just once
    // per command.
    SwitchInput(inputs_.Next());
    EndBusy();
    SettleForcedMute();
    RefreshControls(0);
    return 1;
}

int CKISO_MainModule::SelectInputMessage(int kind) {
    // Uses the mixer's mute instead of the forced one and puts back what it found, so a sound that
    // was already muted stays muted. No busy lock or settling timer is involved.
    const int saved = MixerLineGetMute();
    MixerLineSetMute(1);
    inputs_.Select(kind);
    // Read back after Select, so the engine follows what inputs_ now holds and not the number in
    // the message.
    SwitchInput(inputs_.GetCurrentKind());
    MixerLineSetMute(saved);
    return 1;
}

// Stops whatever the engine is doing, ending a recording properly first, and puts it to
// kEngineNone. kCmdLiveTV or the session-back message can then start it afresh.
int CKISO_MainModule::SessionAway() {
    if (state_->hidden_for_library) return 1;
    if (state_->thumb_view_on) DoCommand(4075, 0, 0);
    msg::KillTimer(window_, kTimerAudioLabel);
    switch (tv_->GetMode()) {
        case kEngineLive:
            if (Recording()) {
                // Noted before the recording is wound up, because it is needed only at the end to
                // report a finished timer recording.
                const bool by_timer = state_->timer_recording != 0;
                std::string side, media;
                // Same order as in LeaveMode: the media name is read first, then the recording is
                // finished and stopped, and only then is the side file queued.
                tv_->GetRecordingInfo(&media, nullptr, nullptr, nullptr, nullptr, nullptr);
                FinishRecording(nullptr, &side);
                tv_->StopRecord(0);
                state_->recording = 0;
                QueueSideFileAfterStop(side, media, 0);
                settings_->SetStopTimerMinutes(0);
                if (by_timer) TellTimerRecordingFinished();
            }
            DoCommand(kCmdHideDisplays, 0, 0);
            for (uint64_t t : {kModeCmdTimerRecordingCheck, uint64_t{203}, uint64_t{209}, kTimerOsdHold})
                msg::KillTimer(window_, t);
            break;
        case kEngineTiles:
            main_panel_.SetMultiViewButton(false);
            TVApiMute(0);
            break;
        case kEngineTimeshift:
            if (Recording()) DoCommand(kCmdStopRecording, 0, 0);
            for (uint64_t t : {kModeCmdTimerPlayTick, kModeCmdTimerRecordingCheck, kTimerOsdHold})
                msg::KillTimer(window_, t);
            break;
        case kEngineFilePlay:
            main_panel_.SetPlaySwitch(1);
            msg::KillTimer(window_, kModeCmdTimerPlayTick);
            break;
        default: break;
    }
    // state_->SetMode is not called here; it is the engine's own mode that LiveTVCommand checks.
    tv_->ChangeMode(kEngineNone);
    return 1;
}

}  // namespace kiso::tvapp
