// The timer's hidden frame: the notification-area icon with its two menus,
// exit, the suspend refusal while the computer is kept awake, the reaction
// to clock changes and the end-of-recording notice from the viewer. The
// window around it hands its messages to these handlers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/msg/message.h"
#include "platform/power/inhibit.h"
#include "platform/qt/tray.h"
#include "tv/kiso_crnman.h"

namespace kiso::timer {

inline constexpr const char* kTimerWindowClass = "Lumora Timer Application 1.0";
inline constexpr const char* kTimerMutexName = "Lumora Timer Application 1.0 Mutex";

inline constexpr uint32_t kTrayCallbackMessage = 0x2780;
inline constexpr uint32_t kTrayIconId = 352;
inline constexpr uint32_t kCmdExit = 620;
inline constexpr uint32_t kCmdCancel = 621;
inline constexpr uint32_t kCmdShowList = 623;
inline constexpr uint32_t kCmdResetStation = 624;
// The network recorder's timers: the periodic passes and the retry of its
// initialisation.
inline constexpr uint64_t kTimerRecorderPoll = 10;
inline constexpr uint64_t kTimerRecorderSync = 12;
inline constexpr uint64_t kTimerRecorderRetry = 13;
inline constexpr uint32_t kRecorderPollMs = 3000;
inline constexpr uint32_t kRecorderSyncMs = 20000;
inline constexpr uint32_t kRecorderRetryMs = 10000;
// The ping that tells whether the station answers.
inline constexpr int32_t kRecorderPingTries = 100;
inline constexpr int32_t kRecorderPingWaitMs = 5;
inline constexpr uint32_t WM_KISO_TIMER_REC_FINISHED = 0x805;
inline constexpr uint32_t WM_KISO_TIMER_UNLOCK = 0x817;
inline constexpr uint32_t PBT_APMQUERYSUSPEND = 0;
inline constexpr intptr_t BROADCAST_QUERY_DENY = 0x424D5144;

// What the frame needs around it.
struct TimerFrameParts {
    clock::Clock* clock = nullptr;
    qt::Tray* tray = nullptr;
    power::SuspendRefusal* refusal = nullptr;
    msg::WindowId window = msg::kNoWindow;
    // Closes the frame: the timer ends.
    std::function<void()> close;
    // Sends a message to the viewer's window when it exists.
    std::function<void(uint32_t)> send_to_viewer;
    // The release-and-replan step.
    std::function<void()> replan;
    // Kills the end timer of a running timer recording.
    std::function<void()> kill_end_timer;
    // Puts the network station's settings back to the factory's; empty
    // when the network-recorder manager cannot.
    std::function<void()> reset_station_settings;
    // The network-recorder manager's names when its library is loaded (all
    // of them), else null; and whether the timer runs for the network
    // recorder.
    const crn::TimerApi* manager = nullptr;
    bool network_recorder = false;
    // The reservation manager's start-up call for the network recorder.
    std::function<void(int)> guide_manager_start;
    // The network recorder's completion and file passes at start-up (-1:
    // failed) and the synchronisation after a clock change.
    std::function<int()> completion_pass;
    std::function<int()> file_pass;
    std::function<void()> sync_to_recorder;
    // Starts one of the frame's timers.
    std::function<void(uint64_t id, uint32_t ms)> set_timer;
    // The reservation list: whether it is shown, and showing it (refreshed
    // when it was hidden) in front.
    std::function<bool()> list_visible;
    std::function<void()> show_list;
};

class CKISO_MainFrame {
public:
    explicit CKISO_MainFrame(TimerFrameParts parts);
    ~CKISO_MainFrame();
    CKISO_MainFrame(const CKISO_MainFrame&) = delete;
    CKISO_MainFrame& operator=(const CKISO_MainFrame&) = delete;

    // The icon and the normal menu; for the network recorder its
    // initialisation and start-up passes.
    void OnCreate();
    void OnDestroy();

    // Tray state: 0 normal, 1 no contact with the network station.
    void SetTrayState(int state);
    bool AddTrayIcon();
    void OnTaskbarCreated() { AddTrayIcon(); }
    intptr_t OnTrayCallback(uint32_t icon_id, uint32_t mouse_message, int x = 0, int y = 0);
    void OnCommand(uint32_t id);
    intptr_t OnRecordingFinished();

    // A power broadcast; a refusal when it is a suspend query while the
    // computer is kept awake, else nothing (0).
    intptr_t OnPowerBroadcast(uint32_t event);
    void OnTimeChange();
    // The keep-awake flag, and the suspend refusal held exactly while it is set.
    void SetKeepAwake(bool on);
    bool keep_awake() const { return keep_awake_; }

    const std::vector<qt::TrayMenuItem>& normal_menu() const { return normal_menu_; }
    int tray_state() const { return tray_state_; }
    bool busy() const { return busy_; }
    // Set around the steps that must not be interrupted by the change poll
    // or the tray menu (a start message, a notice).
    void set_busy(bool on) { busy_ = on; }
    // The tick of the last power event; none yet: nothing.
    std::optional<uint32_t> last_power_event() const { return last_power_event_; }
    void set_recording_running(bool on) { recording_running_ = on; }
    bool recording_running() const { return recording_running_; }

private:
    void BuildTrayMenu();
    void Exit();
    void ResetStationSettings();
    void StartNetworkRecorder();
    void SetTimer(uint64_t id, uint32_t ms);

    TimerFrameParts parts_;
    std::vector<qt::TrayMenuItem> normal_menu_, failure_menu_;
    int tray_state_ = 0;
    bool busy_ = false;
    bool recording_running_ = false;
    bool keep_awake_ = false;
    bool icon_added_ = false;
    std::optional<uint32_t> last_power_event_;
    uint32_t last_time_change_ = 0;
    bool skip_first_sync_ = false;
};

}  // namespace kiso::timer
