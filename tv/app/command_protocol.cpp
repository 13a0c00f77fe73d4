// The main window's internal commands: the messages 2048 .. 2208 that every
// panel, key, other program and the timer end in, the media-library tool's
// exit, and the programme-guide program's messages. Each passes the command
// gate (open windows, application mode, picture elsewhere) and the panel
// gate (its button enabled by the control mask) before it runs.
#include "tv/app/main_module.h"

#include "platform/endpoint/endpoint.h"
#include "platform/msg/message_queue.h"
#include "platform/msg/pumps.h"
#include "tv/app/viewer_mixer.h"
#include "tv/tools/installed_tools.h"

#include <filesystem>

namespace kiso::tvapp {

namespace {

inline constexpr const char* kViewWindowClass = "KQCASTLANE_VIEW_WINDOW_";
inline constexpr const char* kNoChannelTelop = "該当するチャンネルはありません";
inline constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
inline constexpr uint32_t kMsgViewChangeMode = 1626;   // WM_USER+602
inline constexpr uint32_t kMsgViewCursorFirst = 1634;  // WM_USER+610 .. +614
inline constexpr uint32_t kMsgFullScreenRestored = 6400;

// Mask bits of the panel buttons; "high" bits are in the upper word.
constexpr uint64_t High(uint32_t bit) { return uint64_t(bit) << 32; }
inline constexpr uint64_t kBitChannelPrev = 0x1;
inline constexpr uint64_t kBitChannelNext = 0x2;
inline constexpr uint64_t kBitVolume = 0x4;
inline constexpr uint64_t kBitMute = 0x10;
inline constexpr uint64_t kBitAudioMode = 0x20;
inline constexpr uint64_t kBitInput = 0x80;
inline constexpr uint64_t kBitStop = 0x100;
inline constexpr uint64_t kBitPause = 0x200;
inline constexpr uint64_t kBitSkipBack = 0x400;
inline constexpr uint64_t kBitSkipForward = 0x800;
inline constexpr uint64_t kBitRecord = 0x1000;
inline constexpr uint64_t kBitBackToLive = 0x2000;
inline constexpr uint64_t kBitSettings = 0x4000;
inline constexpr uint64_t kBitGuide = 0x8000;
inline constexpr uint64_t kBitCapture = 0x10000;
inline constexpr uint64_t kBitTiles = 0x20000;
inline constexpr uint64_t kBitThumbnails = 0x40000;
inline constexpr uint64_t kBitExit = 0x80000;
inline constexpr uint64_t kBitPlay = 0x100000;
inline constexpr uint64_t kBitTimerList = 0x200000;
inline constexpr uint64_t kBitOsd = 0x1000000;
inline constexpr uint64_t kBitDigits = 0x10000000;
inline constexpr uint64_t kBitSeek = 0x20000000;
inline constexpr uint64_t kBitFastForward = High(0x1);
inline constexpr uint64_t kBitRewind = High(0x2);
inline constexpr uint64_t kBitEject = High(0x400);
inline constexpr uint64_t kBitModeLive = High(0x10000);
inline constexpr uint64_t kBitModeTimeshift = High(0x20000);
inline constexpr uint64_t kBitModeFilePlay = High(0x40000);

// A command that passes the command gate (with 0 or its own number) and
// one panel button, then runs the panel's command.
struct ButtonCommand {
    uint32_t message;
    // When true the gate is given the message's own number; otherwise 0, which matches none of its
    // special cases.
    bool gate_with_own;
    uint64_t bit;
    uint32_t command;
};
// The message picks the row: 2081 needs kBitChannelNext and then runs 4021. Message numbers must
// stay unique, since the first matching row ends the search.
constexpr ButtonCommand kButtonCommands[] = {
    {2081, false, kBitChannelNext, 4021}, {2082, false, kBitChannelPrev, 4020}, {2085, false, kBitOsd, 4076},
    {2086, false, kBitAudioMode, 4025},   {2092, false, kBitRecord, 4033},      {2093, true, kBitPlay, 4030},
    {2094, true, kBitPause, 4029},        {2095, true, kBitStop, 4028},         {2096, false, kBitBackToLive, 4034},
    {2097, true, kBitSkipForward, 4032},  {2098, true, kBitSkipBack, 4031},     {2099, false, kBitSettings, 720},
    {2100, false, kBitCapture, 4037},     {2101, false, kBitGuide, 4036},       {2104, false, kBitTimerList, 4045},
    {2198, true, kBitFastForward, 4046},  {2199, true, kBitRewind, 4047},
};

// Commands whose work is another part's: they run there with their own
// gates; a fixed answer where the protocol gives one.
struct DelegatedCommand {
    uint32_t message;
    int answer;  // -1: the part's own answer
};
constexpr DelegatedCommand kDelegated[] = {
    {2112, -1}, {2113, 1}, {2114, -1}, {2115, 0}, {2119, 0}, {2122, -1},
    {2192, 0},  {2193, 0}, {2195, -1}, {2196, 1}, {2197, 1},
};

std::unique_ptr<endpoint::RemoteWindow> ViewWindow() { return endpoint::FindWindow(kViewWindowClass, std::nullopt); }

bool IsFilePlayRequest(uint32_t message, msg::WParam w, msg::LParam l) {
    // With l equal to 1 the request is not passed on, so the gate drops it while one of those
    // windows is open.
    return message == 2087 && w == 32 && l != 1;
}

}  // namespace

bool CKISO_MainModule::IsInternalCommand(uint32_t message) {
    // A number inside these ranges need not have a handler; one without falls through to
    // OnGuideMessage and answers 0.
    return (message >= 2048 && message <= 2208) || message == kMsgLibraryExit ||
           (message >= 1025 && message <= 1034);
}

bool CKISO_MainModule::PanelGate(uint64_t bit) const { return main_panel_.IsButtonEnabled(bit); }

// Returns 1 when the command may run here. A 0 means it was dropped or has already been posted to
// another window, so callers must not act on it afterwards. The order of the checks counts: the
// library view gets its messages before the mode check would drop them.
int CKISO_MainModule::CommandGate(uint32_t message, msg::WParam w, msg::LParam l) {
    // 1: nothing while the settings sheet is open.
    if (settings_sheet_open) return 0;
    // 2: the media-library view takes over what it can use.
    if (state_->media_library_view) {
        // The flag alone does not block: when the window is not found, the remaining checks
        // decide.
        if (auto view = ViewWindow()) {
            if (IsFilePlayRequest(message, w, l)) {
                view->Post(kMsgViewChangeMode, w, l);
            } else if (message >= 2202 && message <= 2206 && CSettingsStore::ForwardCursorKeys() == 1) {
                // 2202 to 2206 map onto 1634 to 1638, for example 2204 becomes 1636.
                view->Post(kMsgViewCursorFirst + (message - 2202), 0, 0);
            }
            return 0;
        }
    }
    // 3: only the TV application mode, but for exit.
    if (state_->IsMediaLibraryMode() && message != 2103) return 0;
    // 4: the file-selection window takes over what it can use.
    if (file_window_open) {
        // Unlike the library view, this window gets the message under its own number, and of the
        // cursor commands only 2202, 2203 and 2206.
        if (IsFilePlayRequest(message, w, l) ||
            ((message == 2202 || message == 2203 || message == 2206) && CSettingsStore::ForwardCursorKeys() == 1))
            parts_.PostToFileWindow(message, w, l);
        return 0;
    }
    // 5: not while the picture is elsewhere or the viewer is hidden.
    if (state_->video_outside) return 0;
    return state_->hidden_for_library ? 0 : 1;
}

// Answers 1 whatever DoCommand returned, so the sender learns that the command was run, not that
// it worked. The timer list is the exception and gives its own answer.
msg::LResult CKISO_MainModule::RunCommand(uint32_t command, msg::WParam w, msg::LParam l) {
    if (command == kCmdTimerList) return ShowTimerList();
    DoCommand(command, w, l);
    return 1;
}

msg::LResult CKISO_MainModule::OnInternalCommand(uint32_t message, msg::WParam w, msg::LParam l) {
    if (IsTimerMessage(message)) return OnTimerMessage(message, w, l);
    for (const ButtonCommand& c : kButtonCommands) {
        if (c.message != message) continue;
        if (!CommandGate(c.gate_with_own ? message : 0, 0, 0) || !PanelGate(c.bit)) return 0;
        return RunCommand(c.command, w, l);
    }
    for (const DelegatedCommand& d : kDelegated) {
        if (d.message != message) continue;
        const msg::LResult r = DoCommand(message, w, l);
        // For example 2113 answers 1 whatever DoCommand gives, while 2112 passes its result on.
        return d.answer < 0 ? r : d.answer;
    }
    switch (message) {
        case 2048:
            // The seek's own answer (the engine's) is the message's.
            return PanelGate(kBitSeek) ? DoCommand(message, w, l) : 0;
        case 2052: return 1;
        case 2080: return CommandGate(0, 0, 0) ? SelectChannelPosition(w) : 0;
        case 2083:
            // Checked before the mute is lifted, so an unknown direction changes nothing.
            if (!PanelGate(kBitVolume) || (w != 1 && w != 2)) return 0;
            MixerLineSetMute(0);
            if (w == 1) VolumeUp();
            else VolumeDown();
            return 1;
        case 2084:
            if (!PanelGate(kBitMute)) return 0;
            MixerLineSetMute(MixerLineGetMute() ? 0 : 1);
            RefreshMuteDisplay();
            return 1;
        // w and l go to the gate as well, since it needs them to recognise a file-play request for
        // another window.
        case 2087: return CommandGate(2087, w, l) ? ChangeEngineModeCommand(w) : 0;
        case 2088:
            if (!CommandGate(0, 0, 0) || !PanelGate(kBitInput)) return 0;
            return RunCommand(4027, w, 0);
        case 2102:
            // No panel button carries this bit: the view is never toggled.
            if (CommandGate(0, 0, 0) && PanelGate(kBitThumbnails))
                DoCommand(state_->thumb_view_on ? 4075 : 4074, 0, 0);
            return 0;
        case 2103:
        case kMsgLibraryExit:
            return ExitCommand();
        case 2105: return StopFromOutside();
        case 2160:
        case 2161:
        case 2162:
        case 2163:
        case 2164:
        case 2165:
        case 2166: return Query(message, w);
        case 2202:
        case 2203:
        case 2204:
        case 2205:
        case 2206:
            // The gate is asked for all five because asking is what forwards the key to the
            // library or file window. Only 2204 and 2205 have work of their own here.
            if (CommandGate(message, 0, 0) && (message == 2204 || message == 2205)) DoCommand(message, 0, 0);
            return 0;
        case 2207: return PauseOrPlay();
        case 2208:
            // No command gate here: it would refuse in this mode, and the wheel is meant for the
            // view window alone.
            if (state_->IsMediaLibraryMode())
                if (auto view = ViewWindow()) view->Post(WM_MOUSEWHEEL, w, l);
            return 0;
        default: break;
    }
    return OnGuideMessage(message, w, l);
}

void CKISO_MainModule::ShowNoChannelTelop() {
    telop_.ShowText(kNoChannelTelop);
    msg::SetTimer(window_, kTimerOsd, 7000);
}

int CKISO_MainModule::SelectChannelPosition(msg::WParam w) {
    // A number above 124 becomes 0, which SelectPosition and TuningAt both refuse; testing before
    // the cast keeps a huge w from wrapping into the valid range.
    const int position = w <= 124 ? static_cast<int>(w) : 0;
    const int mode = tv_->GetMode();
    std::string name;
    int tuning = 0, display = 0, index = 0;
    // The result is a tuning channel, not a position, or -1 when the list has none.
    const int current = channels_.GetCurrent(&name, &index, &display);
    const bool digits = PanelGate(kBitDigits);
    if (mode == kEngineTiles) {
        if (channels_.SelectPosition(position, &name, &tuning, &display) != 1) return 0;
        if (digits) inputs_.Select(kInputTuner);
        return RunCommand(kCmdLiveTV, 0, 0);
    }
    const int wanted = channels_.TuningAt(position);
    if (digits) {
        if (mode != kEngineLive && mode != kEngineTimeshift) return 0;
        if (wanted == 0) {
            ShowNoChannelTelop();
            return 0;
        }
        // The same channel is still tuned again when another input is selected.
        if (wanted != current || inputs_.GetCurrentKind() != kInputTuner) {
            inputs_.Select(kInputTuner);
            if (channels_.SelectPosition(position, &name, &tuning, &display) != 1) {
                ShowNoChannelTelop();
                return 0;
            }
            // Command 4021 belongs to the next-channel button, so the list is set one usable entry
            // back first. With 3, 5 and 9 usable and 5 wanted, Prev leaves the list on 3 and a
            // step forward lands on 5. A lone usable entry wraps round to itself and works too.
            channels_.Prev(nullptr, nullptr, nullptr);
            return RunCommand(4021, 0, 0);
        }
    } else {
        // Without the digit buttons the next-channel button is enough, but an empty position is
        // then refused without the telop.
        if (!PanelGate(kBitChannelNext) || wanted == 0) return 0;
        if (wanted != current) {
            if (channels_.SelectPosition(position, &name, &tuning, &display) != 1) return 0;
            channels_.Prev(nullptr, nullptr, nullptr);
            return RunCommand(4021, 0, 0);
        }
        if (mode != kEngineLive) return 1;
    }
    // The same channel in live TV: its display once more.
    if (!state_->video_outside) {
        osd_channel_.Show(true);
        msg::SetTimer(window_, kTimerOsd, 7000);
    }
    return 1;
}

int CKISO_MainModule::ChangeEngineModeCommand(msg::WParam w) {
    switch (w) {
        case kEngineLive: return PanelGate(kBitModeLive) ? RunCommand(kCmdLiveTV, 0, 0) : 0;
        case kEngineTiles:
            if (!PanelGate(kBitTiles)) return 0;
            // One request toggles: from live TV it runs 4072, from tiles 4073, and from other
            // modes it is refused.
            if (tv_->GetMode() == kEngineLive) return RunCommand(4072, 0, 0);
            if (tv_->GetMode() == kEngineTiles) return RunCommand(4073, 0, 0);
            return 0;
        case kEngineTimeshift: return PanelGate(kBitModeTimeshift) ? RunCommand(3831, 0, 0) : 0;
        case kEngineFilePlay: return PanelGate(kBitModeFilePlay) ? RunCommand(3832, 0, 0) : 0;
        default: return 1;
    }
}

int CKISO_MainModule::IsDvdRamRecordingAvailable() {
    // Once there is an answer it is kept, so later calls do not ask again. The tvapp:: prefix is
    // needed, as the bare name would be this member calling itself.
    if (!dvdram_available_) dvdram_available_ = tvapp::IsDvdRamRecordingAvailable() != 0;
    return *dvdram_available_ ? 1 : 0;
}

int CKISO_MainModule::StopFromOutside() {
    if (!CommandGate(2095, 0, 0)) return 0;
    // Stopping comes first; ejecting is tried only when the stop button is disabled.
    if (PanelGate(kBitStop)) return RunCommand(kCmdStopRecording, 0, 0);
    if (!IsDvdRamRecordingAvailable() || !PanelGate(kBitEject)) return 0;
    BeginBusy(1);
    tv_->EjectMedia();
    // Pumped before EndBusy, so that non-input messages waiting by then are handled while the busy
    // state still holds.
    msg::PumpNonInputMessages();
    EndBusy();
    return 1;
}

int CKISO_MainModule::ExitCommand() {
    // Makes its own choice of tests in place of CommandGate, so an open settings sheet or file
    // window does not stop the exit at this point.
    if (!PanelGate(kBitExit) || state_->media_library_view || state_->hidden_for_library || state_->video_outside)
        return 0;
    return RunCommand(kCmdExit, 0, 0);
}

int CKISO_MainModule::PauseOrPlay() {
    // The enabled button picks the direction: with play enabled this runs the play command,
    // otherwise it pauses.
    if (PanelGate(kBitPlay)) {
        if (!CommandGate(2093, 0, 0) || !PanelGate(kBitPlay)) return 0;
        return RunCommand(4030, 0, 0);
    }
    if (!PanelGate(kBitPause) || !CommandGate(2094, 0, 0) || !PanelGate(kBitPause)) return 0;
    // Calls the engine directly rather than command 4029, and marks the state paused only once the
    // engine has agreed.
    if (!tv_->Pause()) return 0;
    state_->paused = 1;
    RefreshControls(0);
    parts_.ShowInfoState(3);
    return 1;
}

msg::LResult CKISO_MainModule::Query(uint32_t message, msg::WParam w) {
    constexpr int64_t kUnitsPerSecond = 10000000;
    switch (message) {
        case 2160: return tv_->GetMode();
        case 2161: {
            const int mode = tv_->GetMode();
            const bool measured = (mode == kEngineLive && Recording()) || mode == kEngineTimeshift ||
                                  mode == kEngineFilePlay;
            if (!measured) return -1;
            if (mode == kEngineLive) {
                // The engine has no play position while it records live.
                int64_t duration_ms = 0;
                int valid = 0;
                if (!tv_->GetRecordingInfo(nullptr, nullptr, &duration_ms, nullptr, nullptr, &valid) || !valid)
                    return -1;
                // Milliseconds here, unlike the play times below: 12900 gives 12.
                return duration_ms / 1000;
            }
            int64_t position = 0, duration = 0;
            if (!tv_->GetPlayTimes(&position, &duration)) return -1;
            // The answer is how far the picture lags behind the end: with duration 600000000 and
            // position 450000000, 150000000 units make 15 seconds. File play below counts from the
            // start instead.
            if (mode == kEngineTimeshift) return (duration - position) / kUnitsPerSecond;
            return position / kUnitsPerSecond;
        }
        case 2162: return inputs_.GetCurrentKind();
        case 2163: {
            std::string name;
            int index = 0, display = 0;
            const int tuning = channels_.GetCurrent(&name, &index, &display);
            if (w > 2) return 0;
            if (tuning < 0) return -1;
            return w == 0 ? index : w == 1 ? display : tuning;
        }
        // The timer wins: 2 for a timer recording, 1 for another recording, 0 for none.
        case 2164: return state_->timer_recording ? 2 : Recording() ? 1 : 0;
        case 2166: return state_->busy;
        default: return 0;
    }
}

msg::LResult CKISO_MainModule::OnGuideMessage(uint32_t message, msg::WParam w, msg::LParam l) {
    switch (message) {
        case 1025: return GuideSetChannel(static_cast<int>(l));
        case 1026: {
            std::string name;
            int index = 0, display = 0;
            return channels_.GetCurrent(&name, &index, &display) < 0 ? -1 : display;
        }
        case 1027: return LendPicture(w, l);
        case 1028:
            // The borrowed window is named only while the picture is out; otherwise the engine's
            // owner window.
            return state_->video_outside && lent_window_ ? static_cast<msg::LResult>(lent_window_)
                                                         : static_cast<msg::LResult>(tv_->GetOwnerWindow());
        case 1029:
            SetForcedMute(1);
            msg::SetTimer(window_, kTimerForcedMute, CSettingsStore::GetMuteTimeChannelChange());
            // The caller's mute value goes to the saved setting, because the forced mute hides it
            // for now; 1030 reads it back from there.
            SetSavedMute(static_cast<int>(l));
            return 0;
        case 1030: return IsForcedMute() ? GetSavedMute() : MixerLineGetMute();
        case 1032: return 500;
        case 1034:
            tv_->RepaintVideo();
            return 1;
        default: return 0;
    }
}

int CKISO_MainModule::GuideSetChannel(int display) {
    // These tests come before the list is touched, since FindByDisplay moves the current entry and
    // a refusal must leave it alone.
    if (settings_sheet_open || cairn_->IsRecordingReservation() || tv_->GetMode() != kEngineLive || Recording() ||
        state_->busy)
        return 0;
    std::string name;
    int index = 0, current_display = 0, tuning = 0;
    if (channels_.GetCurrent(&name, &index, &current_display) >= 0 && current_display == display) return 1;
    if (!channels_.FindByDisplay(display, &name, &tuning, &index)) return 0;
    // One back for 4021, as in SelectChannelPosition.
    channels_.Prev(nullptr, nullptr, nullptr);
    return RunCommand(4021, 0, 0);
}

// A non-zero l lends the picture to that window, zero takes it back. lent_window_ is written only
// at the very end, so messages handled during the waits still find the former value, and an early
// return leaves it unchanged.
int CKISO_MainModule::LendPicture(msg::WParam w, msg::LParam l) {
    const auto window = static_cast<uint64_t>(l);
    // kLendUnconditional skips these tests for lending; taking back has its own further down.
    if (w != kLendUnconditional && window != 0 &&
        (!state_->startup_done || settings_sheet_open || state_->hidden_for_library || !PanelGate(kBitGuide) ||
         Recording()))
        return 0;
    auto query = [this](uint64_t id) {
        return env_.outside_window ? env_.outside_window(id) : QueryOutsideWindow(id);
    };
    // The same window asking again only has the picture refitted, for instance after it was
    // resized.
    if (window != 0 && window == lent_window_ && state_->video_outside) {
        const auto info = query(window);
        if (info) tv_->FitVideoWindow(info->width, info->height);
        return 1;
    }
    if (tv_->GetMode() == kEngineTiles) RunCommand(kCmdLiveTV, 0, 0);
    const bool live_preview = !NetworkModel() && !Recording();
    if (window != 0) {
        auto info = query(window);
        if (!info) return 0;
        if (tv_->GetMode() == kEngineNone) {
            tv_->ChangeMode(kEngineLive);
            // Asked again because the window may have changed or closed while the engine started.
            info = query(window);
        }
        if (!info || !info->viewable) return 0;
        DoCommand(kCmdHideDisplays, 0, 0);
        // Set before the engine is asked and withdrawn if it refuses, so code that runs in between
        // already finds the picture marked as out.
        state_->video_outside = 1;
        if (!tv_->SetVideoOwner(static_cast<TVAPI_HWND>(window), info->width, info->height)) {
            state_->video_outside = 0;
            return 0;
        }
        SetForcedMute(1);
        msg::SetTimer(window_, kTimerForcedMute, CSettingsStore::GetMuteTimeChannelChange());
        // Kept apart until the picture comes back, where it is written to the saved mute again.
        lent_saved_mute_ = GetSavedMute();
        if (state_->display_state == kDisplayFullScreen) {
            DoCommand(4122, 0, 0);
            if (msg::MessageQueue* q = msg::MessageQueue::Current()) {
                msg::Msg m;
                // Filtered to this one message, so that leaving full screen is finished off while
                // everything else stays queued in its order.
                while (q->PeekMessage(&m, msg::kNoWindow, kMsgFullScreenRestored, kMsgFullScreenRestored,
                                      msg::PM_REMOVE))
                    q->DispatchMessage(m);
            }
        }
        if (tv_->GetMode() == kEngineLive && live_preview) {
            tv_->SetCaptureSize(3);
            inputs_.Select(kInputTuner);
        }
        sel_channel_.Show(false);
        main_panel_.Show(false);
        frame_.Show(false);
        RefreshControls(0);
        external_.SetOutsideWindow(window);
        msg::WaitPumpingMessages(CSettingsStore::GetWaitChannelChange());
    } else {
        if (settings_sheet_open || state_->hidden_for_library) return 0;
        main_panel_.Show(true);
        frame_.Show(true);
        msg::SendMessage(window_, kMsgForeground, 0, 0);
        if (state_->panels_topmost) DoCommand(2113, 1, 0);
        RefreshControls(0);
        EnableInterface(1, 0);
        // The panels are shown in any case; with no picture out, the rest is skipped and the
        // answer is 0.
        if (!state_->video_outside) return 0;
        state_->video_outside = 0;
        SetForcedMute(1);
        msg::SetTimer(window_, kTimerForcedMute, CSettingsStore::GetMuteTimeChannelChange());
        SetSavedMute(lent_saved_mute_);
        if (tv_->GetMode() == kEngineLive && live_preview) {
            tv_->SetCaptureSize(5);
            msg::SetTimer(window_, kTimerAudioQuery, CSettingsStore::GetAudioQueryWait());
            status_.SetSlot(parts_.SkinValue(kSkinProgrammeSlot), {});
        }
        const PictureRect area = frame_.PictureArea();
        tv_->SetVideoOwner(static_cast<TVAPI_HWND>(window_), area.right - area.left, area.bottom - area.top);
        external_.ForgetOutsideWindow();
        msg::WaitPumpingMessages(CSettingsStore::GetWaitChannelChange());
        RefreshControls(0);
    }
    lent_window_ = window;
    return 1;
}

}  // namespace kiso::tvapp
