/*
 * Runs the notification-area icon and its two menus, and turns tray clicks, menu commands, power
 * broadcasts and clock changes into calls on the hooks in parts_. The owner fills those hooks,
 * makes the frame and then calls OnCreate, which adds the icon and, for the network recorder,
 * starts its library and arms its timers. tray_state_ selects the menu and the tip, and busy_
 * shuts the tray callback while the exit question is open. OnPowerBroadcast leaves a tick that
 * OnTimeChange reads, so a clock change soon after a power event starts no planning.
 */
#include "tv/timer/timer_frame.h"

#include "platform/qt/message_box.h"
#include "platform/registry/registry.h"
#include "tv/timer/reservation_plan.h"
#include "tv/timer/timer_strings.h"

#include <array>
#include <ctime>

namespace kiso::timer {
namespace {

constexpr int kTrayAddAttempts = 5;
// An accepted clock change silences those that follow it by less than this; one exactly 10000 ms
// later passes.
constexpr uint32_t kTimeChangeQuietMs = 10000;
// An inclusive limit: a clock change 19999 ms after a power event is still ignored, one at 20000
// ms is not.
constexpr uint32_t kResumeQuietMs = 19999;
constexpr auto kTimeChangeSettle = std::chrono::milliseconds(2500);
constexpr uint32_t kExitAllowed = 3;  // Common "et"

// The local time as the recorder takes it: seven 16-bit values (year,
// month 1-12, day, hour, minute, second, 0), low byte first.
std::array<uint8_t, 14> RecorderLocalTime(const clock::Clock& clock) {
    const std::tm tm = clock.LocalNow();
    const uint16_t values[7] = {uint16_t(tm.tm_year + 1900), uint16_t(tm.tm_mon + 1), uint16_t(tm.tm_mday),
                                uint16_t(tm.tm_hour),        uint16_t(tm.tm_min),     uint16_t(tm.tm_sec), 0};
    std::array<uint8_t, 14> out{};
    // Split by value and not copied from memory, so the layout does not depend on the machine's
    // byte order: 2024 is 0x07E8 and goes out as E8 07.
    for (size_t i = 0; i < 7; ++i) {
        out[2 * i] = uint8_t(values[i] & 0xFF);
        out[2 * i + 1] = uint8_t(values[i] >> 8);
    }
    return out;
}

std::string FrameText(uint32_t id) { return std::string(TimerString(id)); }

// A missing key, an unreadable value and any value other than 3 all leave the Exit item out of the
// menu.
bool ExitItemAllowed() {
    reg::Key key;
    uint32_t et = 0;
    return reg::Key::Open(reg::Root::LocalMachine, kTimerCommonKey, key) == reg::kOk &&
           key.QueryDword("et", et) == reg::kOk && et == kExitAllowed;
}

}  // namespace

CKISO_MainFrame::CKISO_MainFrame(TimerFrameParts parts) : parts_(std::move(parts)) {}

CKISO_MainFrame::~CKISO_MainFrame() {
    if (keep_awake_ && parts_.refusal) parts_.refusal->Allow();
}

void CKISO_MainFrame::OnCreate() {
    AddTrayIcon();
    BuildTrayMenu();
    if (parts_.network_recorder && parts_.manager) StartNetworkRecorder();
}

void CKISO_MainFrame::SetTimer(uint64_t id, uint32_t ms) {
    if (parts_.set_timer) parts_.set_timer(id, ms);
}

void CKISO_MainFrame::StartNetworkRecorder() {
    if (parts_.guide_manager_start) parts_.guide_manager_start(2);
    if (!parts_.manager->Initialize || !parts_.manager->Initialize()) {
        SetTimer(kTimerRecorderRetry, kRecorderRetryMs);
        SetTrayState(1);
        return;
    }
    // Takes the ordinary clock-change path, quiet times included, to hand over the time before the
    // passes run. It also stamps last_time_change_, so a real clock change in the next 10 s is
    // ignored.
    OnTimeChange();
    const int completed = parts_.completion_pass ? parts_.completion_pass() : 0;
    const int files = parts_.file_pass ? parts_.file_pass() : 0;
    // Both passes have run by now, even if the first failed. A -1 from either leaves the poll and
    // sync timers unset.
    if (completed == -1 || files == -1) return;
    SetTrayState(0);
    SetTimer(kTimerRecorderPoll, kRecorderPollMs);
    SetTimer(kTimerRecorderSync, kRecorderSyncMs);
}

void CKISO_MainFrame::OnDestroy() {
    if (icon_added_) parts_.tray->Remove();
    icon_added_ = false;
}

bool CKISO_MainFrame::AddTrayIcon() {
    if (parts_.window == msg::kNoWindow) return false;
    failure_menu_ = {{kCmdResetStation, FrameText(kMsgMenuResetStation)}};
    // Taken from tray_state_, so an icon added again after the taskbar was recreated still shows a
    // lost station.
    const std::string tip = tray_state_ == 1 ? FrameText(kMsgStationUnreachable) : kTimerTitle;
    bool ok = false;
    for (int i = 0; i < kTrayAddAttempts && !ok; ++i)
        ok = parts_.tray->Add(parts_.window, kTrayCallbackMessage, kTrayIconId, tip);
    icon_added_ = ok;
    return ok;
}

void CKISO_MainFrame::BuildTrayMenu() {
    normal_menu_ = {{kCmdShowList, FrameText(kMsgMenuList)}, {0, ""}, {kCmdCancel, FrameText(kMsgMenuCancel)}};
    if (ExitItemAllowed()) {
        normal_menu_.push_back({0, ""});
        normal_menu_.push_back({kCmdExit, "Exit"});
    }
}

void CKISO_MainFrame::SetTrayState(int state) {
    tray_state_ = state;
    parts_.tray->Modify(state == 1 ? FrameText(kMsgStationUnreachable) : kTimerTitle);
}

intptr_t CKISO_MainFrame::OnTrayCallback(uint32_t icon_id, uint32_t mouse_message, int x, int y) {
    if (busy_) return 1;
    // Any mouse message on the icon, not only a click, brings an open list forward, and no menu
    // opens over it.
    if (parts_.list_visible && parts_.list_visible()) {
        if (parts_.show_list) parts_.show_list();
        return 1;
    }
    if (icon_id == kTrayIconId && mouse_message == msg::WM_LBUTTONDOWN)
        parts_.tray->ShowMenu(tray_state_ == 0 ? normal_menu_ : failure_menu_, x, y);
    return 1;
}

void CKISO_MainFrame::OnCommand(uint32_t id) {
    if (id == kCmdExit) Exit();
    if (id == kCmdResetStation) ResetStationSettings();
    if (id == kCmdShowList && parts_.show_list) parts_.show_list();
    // 621 and 622 only close the menu.
}

void CKISO_MainFrame::ResetStationSettings() {
    if (!parts_.reset_station_settings) return;
    const int answer = qt::MessageBox(nullptr, FrameText(kMsgResetStationQuestion), FrameText(kMsgConfirmCaption),
                                      qt::MB_YESNO | qt::MB_ICONQUESTION | qt::MB_DEFBUTTON2);
    if (answer != qt::IDYES) return;
    parts_.reset_station_settings();
    qt::MessageBox(nullptr, FrameText(kMsgResetStationDone), FrameText(kMsgDoneCaption), qt::MB_ICONASTERISK);
}

void CKISO_MainFrame::Exit() {
    // Set while the exit question is open, so that tray clicks open no menu meanwhile.
    busy_ = true;
    if (recording_running_) {
        busy_ = false;
        qt::MessageBox(nullptr, FrameText(kMsgNoExitWhileRecording), FrameText(kMsgWarningCaption), qt::MB_OK);
        return;
    }
    const int answer = qt::MessageBox(nullptr, FrameText(kMsgExitQuestion), FrameText(kMsgTimerCaption),
                                      qt::MB_YESNO | qt::MB_ICONEXCLAMATION | qt::MB_DEFBUTTON2);
    if (answer == qt::IDYES) {
        if (icon_added_) parts_.tray->Remove();
        // Cleared so that OnDestroy, which follows the close, does not remove the icon a second
        // time.
        icon_added_ = false;
        if (parts_.send_to_viewer) parts_.send_to_viewer(WM_KISO_TIMER_UNLOCK);
        busy_ = false;
        if (parts_.close) parts_.close();
        return;
    }
    busy_ = false;
}

intptr_t CKISO_MainFrame::OnRecordingFinished() {
    // A repeated notice finds the flag down and changes nothing.
    if (recording_running_) {
        if (parts_.kill_end_timer) parts_.kill_end_timer();
        recording_running_ = false;
    }
    return 1;
}

intptr_t CKISO_MainFrame::OnPowerBroadcast(uint32_t event) {
    // A refused query is not stamped as a power event, so it does not hold back later clock
    // changes.
    if (event == PBT_APMQUERYSUSPEND && keep_awake_) return BROADCAST_QUERY_DENY;
    last_power_event_ = parts_.clock->TickMs();
    return 0;
}

void CKISO_MainFrame::OnTimeChange() {
    const uint32_t now = parts_.clock->TickMs();
    // Unsigned subtraction keeps the interval right when the tick wraps: from 0xFFFFFF00 to 0x100
    // it gives 0x200, 512 ms. Zero stands for no change seen yet.
    if (last_time_change_ != 0 && now - last_time_change_ < kTimeChangeQuietMs) return;
    // Stamped before the power check, so a change dropped for a recent resume opens the 10 s quiet
    // time as well.
    last_time_change_ = now;
    if (last_power_event_ && now - *last_power_event_ <= kResumeQuietMs) return;
    // Without the network-recorder manager: let the clock settle, then plan
    // afresh.
    if (!parts_.manager) {
        parts_.clock->Sleep(kTimeChangeSettle);
        if (parts_.replan) parts_.replan();
        return;
    }
    // With it: the recorder takes the new time, then the reservations are
    // brought in line.
    const crn::TimerApi& api = *parts_.manager;
    // A station that does not answer gets neither the time nor the synchronisation.
    if (!api.PingToCairn || !api.PingToCairn(kRecorderPingTries, kRecorderPingWaitMs)) return;
    const std::array<uint8_t, 14> now_local = RecorderLocalTime(*parts_.clock);
    if (api.SetWatch && api.SetWatch(now_local.data()) && !skip_first_sync_ && parts_.sync_to_recorder)
        parts_.sync_to_recorder();
    skip_first_sync_ = false;
}

void CKISO_MainFrame::SetKeepAwake(bool on) {
    // Refuse and Allow are called only on a real change, so they strictly alternate.
    if (on == keep_awake_) return;
    keep_awake_ = on;
    if (!parts_.refusal) return;
    if (on) parts_.refusal->Refuse(kTimerTitle);
    else parts_.refusal->Allow();
}

}  // namespace kiso::timer
