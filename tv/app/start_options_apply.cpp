// The main window's application of the command line's start options, once
// its engine, skin windows and channel list are ready.
#include "tv/app/main_module.h"

#include "platform/msg/message_queue.h"
#include "platform/qt/message_box.h"
#include "tv/app/main_ctrl_panel.h"
#include "tv/app/string_table.h"
#include "tv/app/viewer_mixer.h"

#include <string>

namespace kiso::tvapp {
namespace {

constexpr int kOptionChannelSVideo = 200;
constexpr int kOptionChannelVideo = 210;
constexpr uint32_t kMsgRecordChannelMissing = 57402;
constexpr uint32_t kMsgViewChannelMissing = 57403;
constexpr int kOptionQualityLive = 1;
// Both timers are set on the same window, so their identifiers must differ.
constexpr uint64_t kOptionRecordingTick = 201;
constexpr uint32_t kOptionRecordingTickMs = 1000;
constexpr uint64_t kOptionTimerCheck = 202;
constexpr uint32_t kOptionTimerCheckMs = 30000;
constexpr int kOptionTVModeTimeshift = 2;

}  // namespace

// Selects the input for an option channel and tells whether the channel exists. Values from 200 up
// name inputs and are not looked up, so they succeed even when unknown: 205 selects the tuner and
// returns true. Below 200 the tuner is selected first and the channel list searched afterwards, so
// the input has changed even when the result is false.
bool CKISO_MainModule::SelectStartChannel(int channel) {
    if (channel >= kOptionChannelSVideo) {
        const int kind = channel == kOptionChannelSVideo ? kInputSVideo
                         : channel == kOptionChannelVideo ? kInputVideo
                                                          : kInputTuner;
        inputs_.Select(kind);
        state_->input_kind = kind;
        return true;
    }
    inputs_.Select(kInputTuner);
    state_->input_kind = kInputTuner;
    return channels_.FindByDisplay(channel, nullptr, nullptr, nullptr) != 0;
}

// The common way into live viewing for the guide start, the default start and a file that cannot
// be played. The audio query timer is armed after the command, with its wait taken from the
// settings.
void CKISO_MainModule::StartLiveFromOptions() {
    DoCommand(kCmdLiveTV, 0, 0);
    msg::SetTimer(window_, kTimerAudioQuery, CSettingsStore::GetAudioQueryWait());
}

// The chosen panel and the TV frame as the start mode wants them.
void CKISO_MainModule::ShowStartWindows(int mode, bool panel_visible, bool main_style) {
    const bool frame_hidden = (flags_ & (kStartDisplayProgram | kStartFullScreen)) != 0;
    // The cast gives both branches of the conditional one type. With panel_visible false, as after
    // -nopanel, the call hides the chosen panel.
    const auto show_panel = [&] { (main_style ? static_cast<CChildWnd&>(main_panel_) : mini_panel_).Show(panel_visible); };
    switch (mode) {
        case kStartModePlayFile: {
            show_panel();
            frame_.Show(!frame_hidden);
            const std::string file = CSettingsStore::TakePlayFile();
            // The tests run left to right, so the engine changes mode only after it has accepted a
            // non-empty file name. A negative result from ChangeMode counts as failure and leads
            // to live viewing instead.
            const bool played = !file.empty() && tv_->SetPlayFile(file.c_str()) &&
                                tv_->ChangeMode(kEngineFilePlay) >= 0;
            if (played) {
                state_->SetMode(kEngineFilePlay);
            } else {
                StartLiveFromOptions();
                SetStatusSlot(kSkinProgrammeSlot, 0, 0);
            }
            break;
        }
        // No live start here: for -rao, ApplyStartOptions calls RecordFromOptions later, and that
        // sets up the engine itself.
        case kStartModeRecord:
        case kStartModeReservation:
            show_panel();
            frame_.Show(!frame_hidden);
            break;
        case kStartModeGuide:
            // The guide start hides both panels and the frame whatever the panel style and
            // visibility say, but live viewing is still started.
            main_panel_.Show(false);
            mini_panel_.Show(false);
            frame_.Show(false);
            state_->video_outside = 1;
            StartLiveFromOptions();
            RefreshControls(1);
            exit_item_enabled_ = false;
            break;
        // Takes mode 1 and also the modes without a case of their own, such as 0 when no option
        // set one and 13 from -dg alone.
        default:
            StartLiveFromOptions();
            RefreshControls(1);
            show_panel();
            frame_.Show(!frame_hidden);
            break;
    }
}

// Records at once into the option block's file, live or through the
// timeshift.
void CKISO_MainModule::RecordFromOptions() {
    // Must be paired with the EndBusy at the end; both branches run through to it, so an early
    // return added between them would leave the busy state on.
    BeginBusy(1);
    settings_->SetRecQualityLive(options_->quality, 0);
    inputs_.Select(kInputTuner);
    state_->input_kind = kInputTuner;
    const std::string file(options_->file.data());
    if (options_->quality == kOptionQualityLive) {
        // Live viewing on the option's channel, then the recording.
        const int display = options_->channel;
        tv_->SetTuning(channels_.TuningOfDisplay(display), display, kInputTuner, CSettingsStore::IsHQ() ? 1 : 3);
        state_->SetMode(kEngineLive);
        tv_->ChangeMode(kEngineLive);
        // A failed start leaves the live picture running and timer_recording untouched.
        if (StartRecording(file, options_->quality, kModeLive, 0)) state_->timer_recording = 1;
    } else {
        const int tuning = options_->channel;
        tv_->SetTimeShiftQuality(kInputTuner, tuning, channels_.DisplayOfTuning(tuning), options_->quality);
        tv_->ChangeMode(kEngineLive);
        tv_->ChangeMode(kEngineNone);
        // The state's mode, the timers, the counter and the recording marks are set only once the
        // recording has started. On failure none of them is touched and the viewer goes to live
        // viewing.
        if (!StartRecording(file, options_->quality, kModeTimeshift, 1)) {
            DoCommand(kCmdLiveTV, 0, 0);
        } else {
            state_->SetMode(kEngineTimeshift);
            osd_channel_.Show(true);
            msg::SetTimer(window_, kOptionRecordingTick, kOptionRecordingTickMs);
            msg::SetTimer(window_, kOptionTimerCheck, kOptionTimerCheckMs);
            parts_.StartRecordingCounter();
            state_->timer_recording = 1;
            state_->recording = 1;
            if (CMainCtrlPanel* panel = main_panel_.panel()) panel->SetTVModeButtons(kOptionTVModeTimeshift);
            TVApiMuteOn();
            RefreshControls(1);
        }
    }
    EndBusy();
}

// Runs the start options in a fixed order. The channel and the live retry come before the windows,
// because ShowStartWindows may already start live viewing, and recording comes after them. Returns
// 0 only when there is no option block; a missing channel still returns 1.
int CKISO_MainModule::ApplyStartOptions() {
    if (journal_) journal_->Add("Main.ApplyStartOptions");
    if (!options_) return 0;
    const uint32_t flags = flags_;

    // 1: the panel.
    if (CMainCtrlPanel* panel = main_panel_.panel()) panel->SetCastlaneModeButtons(1);
    // Must come before ShowStartWindows, which is handed this value as the panel's visibility.
    if (flags & kStartNoPanel) state_->control_panel_visible = 0;
    const bool main_style = CSettingsStore::GetPanelStyle() != 0;

    // 2-3: the channel or input.
    bool channel_missing = false;
    if (flags & kStartWithChannelOptions) channel_missing = !SelectStartChannel(options_->channel);
    // The result is dropped on purpose of the flow: with -stch alone an unknown channel does not
    // stop the start, while with -lao or -rao it ends in step 9.
    if (flags & kStartOnOptionChannel) SelectStartChannel(options_->channel);

    // 4-5: no failure messages while this runs; the live start retries.
    if (flags & kStartNoTimerErrors) state_->report_timer_failures = 0;
    if (flags & kStartFromTimer) tv_->SetLiveRetry(true);

    // 6-7: the windows by start mode; the picture in another program.
    ShowStartWindows(StartModeOf(flags), state_->control_panel_visible != 0, main_style);
    if (flags & kStartDisplayProgram) {
        frame_.Show(false);
        // A result of 0 means there is no outside window, and the video owner then stays as it
        // was. Without a screen reader the size passed on is that of a default ScreenMetrics.
        if (const uint64_t outside = external_.EnterDisplayProgramMode()) {
            const ScreenMetrics screen = env_.screen ? env_.screen->Read() : ScreenMetrics{};
            tv_->SetVideoOwner(static_cast<TVAPI_HWND>(outside), screen.width, screen.height);
        }
    }

    // 8: reserved by the timer; the timer's lock is taken and let go.
    if (flags & kStartLocked) {
        state_->reserved = 1;
        state_->busy = 1;
        RefreshControls(0);
        timer_lock_->Create(kTimerLockMutex, 1);
        timer_lock_->Close();
    }

    if (channel_missing) {
        // 9: the channel is not set up; the options end here.
        const bool record = (flags & kStartRecordAtOnce) != 0;
        // The timer is told before the message box, which waits for the user, so the notice does
        // not hang on someone answering it.
        if (record) TellTimerRecordingFinished();
        qt::MessageBox(main_panel_.panel(), std::string(LoadString(record ? kMsgRecordChannelMissing : kMsgViewChannelMissing)),
                       std::string(LoadString(IDS_CAPTION_WARNING)), qt::MB_ICONEXCLAMATION);
        state_->reserved = 0;
        EndBusy();
        return 1;
    }

    // 10: recording at once.
    if (flags & kStartRecordAtOnce) RecordFromOptions();

    // 11: failure messages again.
    if (flags & kStartNoTimerErrors) state_->report_timer_failures = 1;
    return 1;
}

}  // namespace kiso::tvapp
