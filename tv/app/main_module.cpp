/*
 * Runs the main window from creation to teardown. DoModal sets up a message queue if the thread
 * has none, the hidden dialog and the message window, then calls OnInitDialog and waits in a Qt
 * event loop until EndDialog supplies the result. Messages, including those made from power, disc
 * and close-request descriptors, pass through WindowProc, which answers some itself and turns the
 * rest into commands. The start flags, the engine and the application state are shared by these
 * steps, so the start-up order matters: child windows come before the engine, which draws into one
 * of them. Shutdown does its work once, however often it is called.
 */
#include "tv/app/main_module.h"
#include "tv/app/settings_sheet_open.h"

#include "platform/endpoint/endpoint.h"
#include "platform/msg/message_queue.h"
#include "platform/power/inhibit.h"
#include "platform/power/power_events.h"
#include "platform/qt/dialog_closer.h"
#include "platform/qt/message_box.h"
#include "platform/qt/message_loop.h"
#include "tv/app/disc_arrivals.h"
#include "tv/app/engine_error_report.h"
#include "tv/app/environment_check.h"
#include "tv/app/guide/guide_settings.h"
#include "tv/app/registry_key.h"
#include "tv/app/skin_file.h"
#include "tv/app/string_table.h"
#include "tv/app/tv_frame_wnd.h"
#include "tv/app/viewer_mixer.h"
#include "tv/tools/installed_tools.h"

#include <QDialog>
#include <QEventLoop>

#include <filesystem>

namespace kiso::tvapp {

namespace {

// Both masks are bits of the low half of the 64-bit control mask that RefreshControls reads: bit
// 19 for closing, bit 28 for the channel window.
inline constexpr uint64_t kMaskCloseAllowed = 0x80000;
inline constexpr uint64_t kMaskChannelWindow = 0x10000000;
// These two are indexes handed to SkinValue; the number of volume steps and the status slot are
// what the skin answers for them.
inline constexpr int kSkinVolumeSteps = 75;
inline constexpr int kSkinAudioSlot = 113;

void Box(uint32_t id, uint32_t caption, uint32_t icon) {
    qt::MessageBox(nullptr, std::string(LoadString(id)), std::string(LoadString(caption)), icon);
}

// The environment holds only a pointer, so a clock passed in has to outlive the module, which
// still uses it in Shutdown.
clock::Clock& ClockOf(const MainEnvironment& env) { return env.clock ? *env.clock : clock::SystemClock(); }

TVAPI_HWND ApiWindow(msg::WindowId w) { return static_cast<TVAPI_HWND>(w); }

// The mixer's mute is kept and set, and later put back.
void SaveMute() {
    // The mute is read before it is set. In the other order the saved value would be the mute made
    // here, and RestoreMute would leave the line silent.
    SetSavedMute(MixerLineGetMute());
    MixerLineSetMute(1);
}
void RestoreMute() { MixerLineSetMute(GetSavedMute()); }

}  // namespace

// The environment is taken over first because the journal and the clocks are read from env_, not
// from the moved-from parameter. C++ initialises members in the order the class declares them,
// whatever the order of this list, so env_ has to stay declared ahead of its users. The lambdas
// look at other members only when they are called.
CKISO_MainModule::CKISO_MainModule(MainEnvironment env)
    : env_(std::move(env)),
      journal_(env_.journal),
      timer_lock_(journal_, "CNamedMutex"),
      xp_watch_(journal_),
      tv_(journal_, "CTVController", ClockOf(env_)),
      state_(journal_, "CAppState", ClockOf(env_)),
      tiles_(journal_),
      voice_(journal_, "CVoiceModeSelector", [this] { return tv_->GetMode(); },
             [this] { return tv_->GetBestVoiceMode(); }),
      inputs_(journal_),
      channels_(journal_),
      settings_(journal_, "CSettingsStore"),
      external_(journal_),
      screen_saver_(journal_),
      cairn_(journal_, "CCairnAdapter"),
      lcd_(journal_),
      castlane_(journal_),
      stop_timer_(journal_, "CRecStopTimer", env_.clock ? *env_.clock : clock::SystemClock()),
      status_(journal_),
      frame_(journal_),
      main_panel_(journal_),
      mini_panel_(journal_),
      ext_cmd_(journal_),
      telop_(journal_),
      osd_channel_(journal_),
      osd_info_(journal_),
      sel_channel_(journal_),
      partly_space_(journal_),
      key_map_([this] { return state_->GetMsSinceStart(); }, [this] { return partly_space_.IsActive(); }),
      parts_(journal_) {}

// The destructor body runs before any member is destroyed, so queries are joined while the members
// still exist. Shutdown joins them too; this call covers a module that never got that far.
CKISO_MainModule::~CKISO_MainModule() { JoinProgrammeQueries(); }

clock::Clock& CKISO_MainModule::Clock() const { return ClockOf(env_); }

// The namespace qualifier is needed: without it the name would find this member function first and
// the call would recurse.
int CKISO_MainModule::GetToolProgram(int tool, std::string& path) { return tvapp::GetToolProgram(tool, path); }

int CKISO_MainModule::DoModal() {
    // A queue already current on this thread is used as it is. Otherwise one is made here, and
    // Current() is asked again below, so constructing a queue has to make it current. The loop is
    // declared after the queue it refers to and is therefore destroyed before it.
    std::unique_ptr<msg::MessageQueue> own_queue;
    std::unique_ptr<qt::QtMessageLoop> own_loop;
    if (!msg::MessageQueue::Current()) {
        own_queue = std::make_unique<msg::MessageQueue>();
        own_loop = std::make_unique<qt::QtMessageLoop>(*own_queue);
    }
    msg::MessageQueue& queue = *msg::MessageQueue::Current();

    QDialog dialog;
    dialog.setWindowTitle(QString::fromUtf8(kMainWindowTitle));
    dialog.setAttribute(Qt::WA_DontShowOnScreen);  // it stays behind the skinned windows
    // The dialog lives on this stack frame, so dialog_ is valid only until DoModal clears it at
    // the end. Methods that may run without a dialog test the pointer.
    dialog_ = &dialog;
    window_ = queue.CreateWindow(kMainWindowClass, kMainWindowTitle,
                                 [this](uint32_t m, msg::WParam w, msg::LParam l) { return WindowProc(m, w, l); });
    // Other programs may bring the window to the front, ask the media-library
    // tool's exit, send the programme-guide program's messages and the
    // reservation timer's.
    endpoint::AcceptList accepted;
    accepted.numbers.push_back(kMsgLibraryExit);
    // 1025 to 1034 is WM_USER + 1 to WM_USER + 10, since WM_USER is 1024.
    for (uint32_t m = 1025; m <= 1034; ++m) accepted.numbers.push_back(m);
    for (uint32_t m : {0x801u, 0x802u, 0x806u, 0x816u, 0x817u, 0x818u, 0x81Bu, 0x877u}) accepted.numbers.push_back(m);
    endpoint::Endpoint::Publish(window_, kMainWindowClass, kMainWindowTitle, accepted, &endpoint_);

    // The computer does not suspend while the viewer runs.
    power::SuspendRefusal* refusal = env_.suspend_refusal;
    // A refusal given by the environment is used in preference to our own. Whichever it is, the
    // Refuse below is matched by the Allow after the loop.
    if (!refusal) {
        own_refusal_ = std::make_unique<power::DbusSuspendRefusal>("kisomain");
        refusal = own_refusal_.get();
    }
    refusal->Refuse("Lumora is showing television");
    // Our own source is written back into env_, so OnPowerEvents and OnBatteryLow use one pointer
    // wherever it came from. The disc source below is handled the same way.
    if (!env_.power_events) {
        own_power_ = std::make_unique<power::DbusPowerEvents>();
        env_.power_events = own_power_.get();
    }
    if (!env_.disc_arrivals) {
        own_discs_ = std::make_unique<UdevDiscArrivals>();
        env_.disc_arrivals = own_discs_.get();
    }
    // A negative descriptor means there is nothing to wait for, and no watch is made.
    if (env_.power_events->fd() >= 0)
        power_watch_ = std::make_unique<qt::FdWatch>(env_.power_events->fd(), [this] { OnPowerEvents(); });
    if (env_.disc_arrivals->fd() >= 0)
        disc_watch_ = std::make_unique<qt::FdWatch>(env_.disc_arrivals->fd(), [this] { OnDiscArrivals(); });
    if (env_.close_request_fd >= 0)
        close_watch_ = std::make_unique<qt::FdWatch>(env_.close_request_fd, [this] {
            // Nothing here reads the descriptor, so it would stay readable and fire again and
            // again; the watch is switched off at the first request. Posting WM_CLOSE sends the
            // request down the same path as any other close.
            close_watch_->SetEnabled(false);
            msg::PostMessage(window_, msg::WM_CLOSE, 0, 0);
        });

    // Start-up can end the dialog before there is a loop to quit. EndDialog then leaves its code
    // in ended_, which is why it is emptied before OnInitDialog and looked at after it.
    ended_.reset();
    OnInitDialog();
    int result = 0;
    if (ended_) {
        result = *ended_;
    } else {
        // The dialog's loop is the viewer's message loop, but the dialog is
        // not modal: the control panels and the TV frame are windows of
        // their own and take the user's keys and clicks.
        QEventLoop loop;
        // EndDialog calls done() on the dialog, which emits finished with the code; this handler
        // keeps the code and quits the loop.
        QObject::connect(&dialog, &QDialog::finished, &loop, [&](int r) {
            result = r;
            loop.quit();
        });
        dialog.setModal(false);
        dialog.show();
        // While this is set, EndDialog finishes the dialog itself instead of storing a code.
        in_loop_ = true;
        loop.exec(QEventLoop::DialogExec);
        in_loop_ = false;
    }

    // DestroyWindow: the child windows in their order, then the dialog.
    DestroyChildWindows();
    OnDestroy();
    // The watches go before the window, since their handlers send or post messages to window_.
    close_watch_.reset();
    disc_watch_.reset();
    power_watch_.reset();
    refusal->Allow();
    endpoint_.reset();
    msg::DestroyWindow(window_);
    window_ = msg::kNoWindow;
    dialog_ = nullptr;
    return result;
}

// Before the loop runs, the first code wins and later calls change nothing: if Fail has stored
// IDCANCEL, DoModal returns IDCANCEL. Inside the loop the dialog is finished at once.
void CKISO_MainModule::EndDialog(int result) {
    if (in_loop_ && dialog_) {
        dialog_->done(result);
    } else if (!ended_) {
        ended_ = result;
    }
}

// Start-up's common way out. The return value is 1, the same as after success; DoModal learns of
// the end from the code that EndDialog stores. With exiting set, WindowProc ignores messages from
// WM_USER upward.
int CKISO_MainModule::Fail() {
    state_->exiting = 1;
    if (splash_loaded_) {
        parts_.FreeSplash();
        splash_loaded_ = false;
    }
    EndDialog(qt::IDCANCEL);
    return 1;
}

// A nonzero answer means that start-up must stop. With zero the callers carry on although the
// engine call failed, so the answer has to be tested together with the failed call.
int CKISO_MainModule::ReportEngineFailure() {
    EngineErrorReport r;
    r.result = tv_->GetLastResult();
    r.messages_allowed = state_->report_timer_failures != 0;
    r.screen = env_.screen;
    r.lock_messages = [this] { ext_cmd_.Lock(); };
    r.viewer_ends = [this] { state_->exiting = 1; };
    r.end_dialog = [this](int code) { EndDialog(code); };
    r.closer = &closer_;
    return ReportEngineError(r);
}

void CKISO_MainModule::CreateChildWindows() {
    // The frame around the picture, then the caption, channel and
    // information displays over it, the panels and the status window.
    PanelSetup panels;
    // The main and the mini panel are prepared from this one setup, and its key translation is
    // reused for the on-screen displays.
    panels.screen = env_.screen;
    panels.main = window_;
    panels.keys = [this](int key, uint32_t flags) { return TranslateKeyToCommand(key, flags); };
    panels.dvd_ram = IsDvdRamRecordingAvailable() != 0;
    main_panel_.Prepare(panels);
    mini_panel_.Prepare(panels);
    PrepareDisplays();
    // The frame has to exist before the displays are prepared, because the picture area they lie
    // over is read from it. Without a frame that pointer is null.
    if (!frame_.Exists()) frame_.Create();
    OsdSetup osd;
    osd.video = frame_.frame() ? frame_.frame()->VideoArea() : nullptr;
    osd.keys = panels.keys;
    osd.keep_stored_rect = [this] { return partly_space_.IsActive(); };
    telop_.Prepare(osd, frame_.frame());
    osd_channel_.Prepare(osd, frame_.frame());
    osd_info_.Prepare(osd, frame_.frame());
    for (CChildWnd* w : std::initializer_list<CChildWnd*>{&telop_, &osd_channel_, &osd_info_, &main_panel_,
                                                          &mini_panel_})
        if (!w->Exists()) w->Create();
    // The main panel's widget becomes the status window's parent, so this follows the panel's
    // creation in the loop above.
    status_.SetParentWidget(main_panel_.panel());
    if (!status_.Exists()) status_.Create();
    // The tool-launch buttons by screen size, each only when its program
    // is there; none on the network TV station model.
    if (!(flags_ & kStartNetworkModel)) {
        // Slot and tool number do not run in step: tool 3 sits in slot 1 and tool 2 in slot 2.
        struct ToolButton {
            int slot;
            int tool;
            uint32_t command;
            bool at_800x600;
        };
        static constexpr ToolButton kButtons[] = {
            {0, 1, 4038, true},   // media-library tool
            {1, 3, 4040, false},  // DVD editing tool
            {2, 2, 4039, true},   // camcorder-editing tool
            {3, 4, 4041, false},  // DVD tool
        };
        QtScreenSource qt_screen;
        const ScreenMetrics m = (env_.screen ? env_.screen : &qt_screen)->Read();
        // Both sides must reach the limit. With all four programs present, 1024 x 768 shows four
        // buttons and 800 x 600 shows slots 0 and 2, while 1280 x 720 is neither large nor small
        // and shows none.
        const bool large = m.width >= 1024 && m.height >= 768;
        const bool small = m.width == 800 && m.height == 600;
        std::string path;
        for (const ToolButton& b : kButtons)
            if ((large || (small && b.at_800x600)) && GetToolProgram(b.tool, path))
                main_panel_.SetToolButton(b.slot, b.command);
    }
    status_.SetSlot(6, std::string(LoadString(57507)));
}

// The status window is destroyed before the main panel, whose widget is its parent. Windows that
// do not exist are passed over, so this also suits a start-up that stopped before creating them.
void CKISO_MainModule::DestroyChildWindows() {
    if (window_ == msg::kNoWindow) return;
    for (CChildWnd* w : std::initializer_list<CChildWnd*>{&status_, &mini_panel_, &sel_channel_, &main_panel_,
                                                          &osd_channel_, &osd_info_, &telop_})
        if (w->Exists()) w->Destroy();
}

// Carries out the start-up steps in order. Every path returns 1, so the return value does not tell
// success from failure; an early end shows only in the code left by EndDialog.
int CKISO_MainModule::OnInitDialog() {
    clock::Clock& clock = env_.clock ? *env_.clock : clock::SystemClock();
    // 1-2: the splash, unless the start flags ask for none.
    start_tick_ = clock.TickMs();
    // The flag records that the splash is up. Each place that frees the splash also clears it, so
    // that step 19 neither waits for nor frees a splash already gone.
    if (!(flags_ & kStartNoSplash)) splash_loaded_ = parts_.LoadSplash() != 0;

    // 3: the computer must suit the viewer.
    EnvironmentInputs env;
    env.flags = flags_;
    env.network_model = (flags_ & kStartNetworkModel) != 0;
    env.is_admin = env_.is_admin;
    env.screen = env_.screen;
    env.owner = dialog_;
    if (CheckEnvironment(env) == 0) {
        EndDialog(qt::IDCANCEL);
        return 1;
    }

    // 4: our own menu carries the exit item.
    has_exit_item_ = true;
    // 5: the session watcher.
    xp_watch_.Load(5136, 5137);

    // 6: the skin file: the installed one, else ours beside the program.
    std::string skin = CSettingsStore::GetSkinFile();
    if (skin.empty()) skin = DefaultSkinPath();
    // With the error code the file test does not throw; a path that is missing or cannot be
    // examined simply counts as no skin file.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(skin, ec) || !parts_.LoadSkin(skin)) {
        WarningBox(57427);
        return Fail();
    }

    // 7: the network TV station model's recorder manager.
    const bool network = (flags_ & kStartNetworkModel) != 0;
    if (network) {
        screen_saver_.PrepareNetworkModel();
        // The manager counts as loaded only when both calls succeed, and a failed Initialize is
        // undone by Unload. Start-up goes on without it; only the splash is taken down.
        bool loaded = cairn_->Load() != 0;
        if (loaded && !cairn_->Initialize()) {
            cairn_->Unload();
            loaded = false;
        }
        if (!loaded && splash_loaded_) {
            parts_.FreeSplash();
            splash_loaded_ = false;
        }
    }

    // 8-9: the installed tools; the screen-saver guard takes over.
    std::string path;
    // Only the two answers matter here; the path is an output the call requires.
    const int media_library = GetToolProgram(1, path);
    state_->SetToolsInstalled(media_library, GetToolProgram(2, path));
    screen_saver_.TakeOver();

    // 10: the skin's resource library must load.
    if (!parts_.ProveSkinResources()) {
        WarningBox(57415);
        return Fail();
    }

    // 11: the child windows; the dialog itself stays invisible.
    CreateChildWindows();
    if (dialog_) dialog_->setGeometry(0, 0, 0, 0);
    state_->display_state = kDisplayNormal;
    InitMixer(window_, parts_.SkinValue(kSkinVolumeSteps));
    WatchMixer();
    // Destination 1 is the starting choice. Step 12 moves the buttons and the state to 2 together,
    // once the engine has accepted DVD-RAM.
    main_panel_.SetRecDestButtons(1);

    // 12: recording to DVD-RAM.
    if (flags_ & kStartDvdRam) {
        if (tv_->SetWrapperMode(2, static_cast<int>(state_->dvd_drive_mask), settings_->GetRecQualityDvdRam())) {
            state_->rec_destination = 2;
            main_panel_.SetRecDestButtons(2);
        } else {
            if (splash_loaded_) {
                parts_.FreeSplash();
                splash_loaded_ = false;
            }
            // A nonzero answer from ReportDvdRamError settles the matter and start-up continues
            // with destination 1. Only if it answers zero is the general engine report asked
            // whether to stop.
            if (!ReportDvdRamError() && ReportEngineFailure()) return Fail();
        }
    }

    // 13: channels and the engine.
    const bool zip_changed = guide::GetGuideZipUpdate() != 0 && guide::HasGuideZipCode();
    channels_.Reload();
    // With stored channels and no changed postal code the engine is only initialised. Otherwise
    // the other branch runs the engine live under mute and has the user set up channels first.
    if (channels_.CountFilled() > 0 && !zip_changed) {
        if (!tv_->InitializeApi(PictureWindow(), ApiWindow(window_)) && ReportEngineFailure()) return Fail();
        channels_.Validate();
    } else {
        // Later steps read flags_ again, so a start mode asked for in these bits no longer takes
        // effect after the channel set-up.
        flags_ &= ~kStartModeBits;
        SaveMute();
        if (!tv_->InitializeApi(PictureWindow(), ApiWindow(window_)) && !ReportDvdRamError() &&
            ReportEngineFailure())
            return Fail();
        tv_->SetTuning(1, 1, 1, 3);
        // ChangeMode reports failure with a negative value, unlike InitializeApi, where zero is
        // the failure.
        if (tv_->ChangeMode(kEngineLive) < 0 && ReportEngineFailure()) {
            RestoreMute();
            return Fail();
        }
        if (tv_->CheckTunerHW()) CSettingsStore::SetSpdyc();
        TVApiMuteOn();
        // The splash comes down here because a message box and the channel sheet follow.
        if (splash_loaded_) {
            parts_.FreeSplash();
            splash_loaded_ = false;
        }
        if (zip_changed) {
            // Clearing the stored mark keeps the next start from coming through this branch for
            // the same change.
            guide::SetGuideZipUpdate(0);
            Box(57568, IDS_CAPTION_NOTICE, qt::MB_ICONASTERISK);
        } else {
            Box(57349, IDS_CAPTION_NOTICE, qt::MB_ICONASTERISK);
        }
        parts_.RunChannelSheet();  // the journal's note of the sheet
        RunFirstChannelSheet(*this);
        // The list is read again to pick up what the sheet stored. If it is still empty there is
        // nothing to show, and start-up ends.
        channels_.Reload();
        if (channels_.CountFilled() == 0) {
            tv_->ChangeMode(kEngineNone);
            state_->exiting = 1;
            WarningBox(57350);
            RestoreMute();
            return Fail();
        }
        tv_->ChangeMode(kEngineNone);
        channels_.First(nullptr, nullptr, nullptr);
        // The engine's own mute is set before the mixer's earlier state is put back.
        TVApiMuteOn();
        RestoreMute();
    }

    // 14: the guide program's own display channels.
    if (guide::GetGuideCustomUpdate()) {
        channels_.ApplyGuideCustomChannels();
        guide::SetGuideCustomUpdate(0);
    }

    // 15-16: picture effects, the tile view, the mute display.
    tv_->SetEffect(CSettingsStore::GetEffectFlags());
    std::vector<TileChannel> pairs;
    channels_.GetChannelPairs(&pairs);
    // The engine gets a pointer and a count, so an empty list is passed as a count of 0.
    tv_->SetTileChannelList(pairs.data(), static_cast<int>(pairs.size()));
    tv_->ChangeTileDisplayType(tiles_.GetLayout());
    RefreshMuteDisplay();

    // 17: the window for other programs' messages, locked until 20.
    ext_cmd_.Create();
    ext_cmd_.SetStartupLock(true);
    if (!ext_cmd_.Exists()) return Fail();

    // 18: window modes; the panel programs learn that we run.
    lcd_.LayOut();
    external_.NotifyExecApplication();

    // 19: the splash stays at least its time.
    if (splash_loaded_) {
        const uint32_t wait = CSettingsStore::GetWaitCloseSplash();
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100
        // is 0x200, or 512 ms. With a wait of 3000 ms the sleep would then be 2488 ms; a start-up
        // slower than the wait does not sleep.
        const uint32_t passed = clock.TickMs() - static_cast<uint32_t>(start_tick_);
        if (passed < wait) clock.Sleep(std::chrono::milliseconds(wait - passed));
        parts_.FreeSplash();
        splash_loaded_ = false;
    }

    // 20: the guide's data, the start options, the state check timer.
    parts_.LoadGuideData();
    ApplyStartOptions();
    msg::SetTimer(window_, kTimerStateCheck, 30000);
    // Messages from other programs are let in only after the guide data is loaded and the start
    // options are applied.
    ext_cmd_.SetStartupLock(false);

    // 21: the network TV station model.
    if (network) {
        tv_->SetNetworkStationModel();
        main_panel_.SetSeekActive();
        main_panel_.SetDisplayState(2);
        msg::SetTimer(window_, kTimerNetworkModel, 1000);
    }

    // 22: the channel selection window.
    if (!sel_channel_.Exists()) sel_channel_.Create();
    // The window's positions are one higher than the list's: current position 0 selects 1.
    sel_channel_.Select(channels_.CurrentPosition() + 1);

    // 23: the partly-space display.
    if (CSettingsStore::GetUseEGM()) {
        // If the display does not allow television, the viewer ends here, lifting the forced mute
        // first. With a reservation it stays and merely leaves out the command.
        if (partly_space_.AllowsTV()) {
            DoCommand(kCmdPartlySpace, 0, 0);
        } else if (!state_->reserved) {
            SetForcedMute(0);
            EndDialog(qt::IDCANCEL);
            return 1;
        }
    }

    // 24: full screen.
    if (flags_ & kStartFullScreen) {
        DoCommand(kCmdFullScreen, 0, 0);
        BringToFront();
    }

    // 25: timeshift with the viewer.
    if (CSettingsStore::GetTimeshiftAutoStart() && !(flags_ & (kStartLocked | kStartWithChannelOptions)))
        msg::SendMessage(window_, kMsgTimeshiftStart, kEngineTimeshift, 0);

    // 26: DVD drives, channel tips; start-up is done.
    uint32_t drives = 0;
    // When drives are found, their mask replaces the one step 12 worked with, and OnDeviceArrival
    // compares arriving discs with it. If none are found the earlier mask stays.
    if (tv_->EnumDrives(&drives) && drives != 0) {
        tv_->SelectDrive(drives);
        state_->dvd_drive_mask = drives;
    }
    RefreshChannelTips();
    state_->SetStartupDone();
    return 1;
}

// Falls back to the main window when there is no frame or it has no picture area. The engine is
// given this window at initialisation, so the frame has to be created earlier, as step 11 does.
TVAPI_HWND CKISO_MainModule::PictureWindow() const {
    // The engine draws into the frame's picture area.
    const CTVFrameWnd* frame = frame_.frame();
    return frame && frame->VideoArea() ? static_cast<TVAPI_HWND>(frame->VideoArea()->token()) : ApiWindow(window_);
}

bool CKISO_MainModule::Recording() const { return state_->recording != 0; }

// The order of the tests is part of the behaviour. Power and close messages come before the
// exiting test and so still work while the viewer is ending; display messages and internal
// commands come before the general rule that would pass them to DoCommand.
msg::LResult CKISO_MainModule::WindowProc(uint32_t message, msg::WParam wparam, msg::LParam lparam) {
    if (message == WM_POWERBROADCAST) {
        if (wparam == PBT_APMQUERYSUSPEND) return kRefuseSuspend;
        if (wparam == PBT_APMBATTERYLOW) OnBatteryLow();
        return 1;
    }
    if (message == msg::WM_CLOSE) {
        // The stop command runs before Shutdown removes the timers. A recording that belongs to a
        // reservation of the recorder manager is left alone, here and in Shutdown.
        if (Recording() && !cairn_->IsRecordingReservation()) DoCommand(kCmdStopRecording, 0, 0);
        Shutdown();
        EndDialog(qt::IDCANCEL);
        return 0;
    }
    // Once the viewer is ending, commands sent as messages are dropped, while system messages
    // below WM_USER still get through.
    if (state_->exiting && message >= msg::WM_USER) return 0;
    if (message == kMsgFrameGeometry) return FitPictureToFrame(wparam == 0 && lparam == 0);
    // DisplayMessage says whether it took the message; the answer itself comes back in r, so 0 can
    // be a valid answer.
    if (msg::LResult r = 0; DisplayMessage(message, wparam, lparam, &r)) return r;
    switch (message) {
        case WM_SYSCOMMAND:
            // Windows keeps the low four bits of this parameter for itself, so they are masked
            // off: 0xF063 becomes 0xF060, which is SC_CLOSE.
            if ((wparam & 0xFFF0) == SC_CLOSE && lparam == 0) return 1;
            if (wparam == kExitMenuItem) {
                // RefreshControls keeps this flag equal to the close permission, so the menu item
                // and the frame's close button agree.
                if (exit_item_enabled_) DoCommand(kCmdExit, 0, 0);
                return 0;
            }
            return 0;  // system commands 16 to 31 and the rest: nothing here
        case WM_DEVICECHANGE:
            // The last parameter is the drive mask itself, as OnDiscArrivals sends it, and not a
            // pointer to a structure as on Windows.
            if (wparam == DBT_DEVICEARRIVAL) OnDeviceArrival(static_cast<uint32_t>(lparam));
            return 1;
        case msg::WM_ACTIVATE:
            BringToFront();
            return 0;
        case WM_WTSSESSION_CHANGE: return xp_watch_.RelayMessage(wparam, lparam);
        case msg::WM_TIMER:
            OnMainTimer(wparam);
            return 0;
        default:
            break;
    }
    if (IsInternalCommand(message)) return OnInternalCommand(message, wparam, lparam);
    if (message == msg::WM_COMMAND && wparam == kCmdTimerList) return ShowTimerList();
    // The low 16 bits hold the command; the notification code that Windows puts above them is
    // dropped. For the messages on the next line the message number itself is the command.
    if (message == msg::WM_COMMAND) return DoCommand(static_cast<uint32_t>(wparam & 0xFFFF), 0, lparam);
    if (message >= msg::WM_USER) return DoCommand(message, wparam, lparam);
    return 0;
}

// The TV frame reports its new size (0 x 0: it covers the screen): the
// picture fills the frame's video area.
msg::LResult CKISO_MainModule::FitPictureToFrame(bool covers_screen) {
    CTVFrameWnd* frame = frame_.frame();
    if (!frame) return 0;
    // When the frame covers the screen the picture takes the whole frame; otherwise it takes only
    // the part inside the frame's border and controls.
    const QRect area = covers_screen ? frame->rect() : frame->VideoAreaRect();
    tv_->FitVideoWindow(area.width(), area.height());
    return 1;
}

void CKISO_MainModule::WarningBox(uint32_t text_id) { Box(text_id, IDS_CAPTION_WARNING, qt::MB_ICONEXCLAMATION); }

void CKISO_MainModule::BringToFront() {
    if (journal_) journal_->Add("Main.BringToFront");
    if (dialog_) {
        dialog_->raise();
        dialog_->activateWindow();
    }
}

void CKISO_MainModule::OnPowerEvents() {
    std::vector<power::PowerEvent> events;
    env_.power_events->Dispatch(&events);
    for (const power::PowerEvent& e : events) {
        // Both kinds of battery event send the same message. A mere change of level is harmless,
        // because OnBatteryLow checks the actual charge before acting.
        if (e.kind == power::PowerEventKind::BatteryLow || e.kind == power::PowerEventKind::BatteryChanged)
            msg::SendMessage(window_, WM_POWERBROADCAST, PBT_APMBATTERYLOW, 0);
        // Our session going away and coming back, as the session monitor posted them.
        if (e.kind == power::PowerEventKind::SessionAway) msg::PostMessage(window_, WM_KISO_SESSION_AWAY, 0, 0);
        if (e.kind == power::PowerEventKind::SessionBack) msg::PostMessage(window_, WM_KISO_SESSION_BACK, 0, 0);
    }
}

void CKISO_MainModule::OnBatteryLow() {
    if (state_->IsMediaLibraryMode() || state_->media_library_view || file_window_open || settings_sheet_open ||
        state_->video_outside)
        return;
    if (!env_.power_events) return;
    const power::PowerState s = env_.power_events->state();
    // A negative percentage means the charge is unknown and is ignored. On battery, 10 percent
    // ends the viewer and 11 does not; on mains power no level does.
    if (!s.on_battery || s.battery_percent < 0 || s.battery_percent > 10) return;
    DoCommand(kCmdExit, 0, 0);
    WarningBox(57637);
}

void CKISO_MainModule::OnDiscArrivals() {
    // Each waiting mask becomes a message of its own, which WindowProc hands to OnDeviceArrival.
    for (uint32_t mask : env_.disc_arrivals->Take())
        msg::SendMessage(window_, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, static_cast<msg::LParam>(mask));
}

// Acts only on drives in the viewer's mask: with a mask of 0x8, an arrival of 0x18 counts and one
// of 0x10 does not. Setting 3 raises the window directly, 2 does it through the foreground
// message, and other values do nothing.
void CKISO_MainModule::OnDeviceArrival(uint32_t unit_mask) {
    if ((unit_mask & state_->dvd_drive_mask) == 0) return;
    // The setting is read at the first matching arrival and then kept, so a later change is not
    // seen by this object.
    if (!cancel_autorun_) cancel_autorun_ = CSettingsStore::GetUseCancelAutorun();
    // Nothing plays a disc on its own here, so there is no auto-play to cancel.
    if (*cancel_autorun_ == 3) BringToFront();
    else if (*cancel_autorun_ == 2) msg::SendMessage(window_, kMsgForeground, 0, 0);
}

void CKISO_MainModule::Shutdown() {
    if (shut_down_) return;
    // Set before the work starts, so a call that comes back here from one of the commands below
    // returns at once.
    shut_down_ = true;
    if (journal_) journal_->Add("Main.Shutdown");
    for (uint32_t id : {201u, 202u, 203u, 204u, 206u, 209u, 211u, 220u, 230u}) msg::KillTimer(window_, id);
    stop_timer_->Reset();
    castlane_.Hide();
    if (Recording() && !cairn_->IsRecordingReservation()) {
        if (tv_->GetMode() == kEngineTimeshift) {
            // The recording is finished before the buffer it comes from is reset. Except on the
            // network model, the thread then waits four seconds before flushing.
            FinishRecording(nullptr, nullptr);
            tv_->ResetTimeShiftBuffer(1);
            if (!(flags_ & kStartNetworkModel)) {
                ClockOf(env_).Sleep(std::chrono::milliseconds(4000));
                tv_->FlushPendingRcx(0);
            }
        } else {
            DoCommand(kCmdStopRecording, 0, 0);
        }
    } else if (!Recording() && tv_->GetMode() == kEngineTimeshift) {
        // Timeshift without a recording leaves only the buffer to finish.
        FinishTimeshiftBuffer();
    }
    if (tv_->GetMode() == kEngineTiles && tiles_.GetLayout() == 3) telop_.SizeToScreen();
    telop_.ShowText(std::string(LoadString(57512)));
    tv_->Shutdown();
    parts_.FreeGuideData();
    tv_->FlushPendingRcx(2500);
    parts_.LeaveThumbnailView();
    parts_.ApplyFolderAccess();
    // The watch is dropped while the mixer is still open, so that it is not left watching a closed
    // one.
    mixer_watch_.reset();
    CloseMixer();
    // The destructor joins again, so this call has to accept having nothing left to join.
    JoinProgrammeQueries();
}

void CKISO_MainModule::OnDestroy() {
    if (tv_->IsOpen() && telop_.Exists()) Shutdown();
    screen_saver_.Restore();
    external_.PostToTimer(WM_KISO_TIMER_MAIN_CLOSED, 0, 0);
}

void CKISO_MainModule::RefreshControls(int show_status) {
    // One mask decides the buttons of both panels, the close button, the exit item and the channel
    // window, so they change together. The panels take it as two 32-bit halves: 0x100080000
    // becomes 0x80000 and 1.
    const uint64_t mask = state_->GetControlMask(IsForcedMute() != 0, partly_space_.IsActive()).Whole();
    main_panel_.SetButtonEnables(static_cast<uint32_t>(mask), static_cast<uint32_t>(mask >> 32));
    mini_panel_.SetButtonEnables(static_cast<uint32_t>(mask), static_cast<uint32_t>(mask >> 32));
    const bool close_allowed = (mask & kMaskCloseAllowed) != 0;
    frame_.EnableClose(close_allowed);
    exit_item_enabled_ = close_allowed;
    // The audio label is shown unless the mode is tiles, or live with an input other than the
    // tuner; those cases empty the slot. A null label is also shown as empty text, and showing a
    // label asks for a five-second timer.
    if (show_status) {
        const int slot = parts_.SkinValue(kSkinAudioSlot);
        const int mode = tv_->GetMode();
        if (mode == kEngineTiles) {
            status_.SetSlot(slot, {});
        } else if (mode != kEngineLive || inputs_.GetCurrentKind() == kInputTuner) {
            const char* label = voice_->GetVoiceModeLabel();
            status_.SetSlot(slot, label ? label : "");
            msg::SetTimer(window_, kTimerAudioLabel, 5000);
        } else {
            status_.SetSlot(slot, {});
        }
    }
    if (!state_->video_outside && dialog_) dialog_->setFocus();
    screen_saver_.Off();
    sel_channel_.EnableControls((mask & kMaskChannelWindow) != 0);
}

void CKISO_MainModule::EnableInterface(int enable, int keep) {
    // Either argument keeps the windows enabled; they are disabled only when both are 0.
    const bool on = enable != 0 || keep != 0;
    main_panel_.Enable(on);
    mini_panel_.Enable(on);
    frame_.Enable(on);
}

void CKISO_MainModule::BeginBusy(int with_timer_lock) {
    // Set before the refresh, because the control mask is worked out from the state. The mutex is
    // taken only on request and only if it is not already held.
    state_->busy = 1;
    RefreshControls(0);
    if (with_timer_lock && !timer_lock_->held()) timer_lock_->Create(kTimerLockMutex, 1);
}

void CKISO_MainModule::EndBusy() {
    // The lock is given up in every case, but the busy state stays while a reservation or an
    // ejection is under way. Calls are not counted: one EndBusy can end several BeginBusy calls.
    timer_lock_->Close();
    if (!state_->reserved && !state_->ejecting) {
        state_->busy = 0;
        RefreshControls(0);
    }
}

}  // namespace kiso::tvapp
