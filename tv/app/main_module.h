// The viewer's main window: an invisible modal dialog that owns every part
// of the viewer as a member, starts them in a fixed order when it is
// initialised, answers the power, close, system-command and disc-arrival
// messages, and tears everything down in a fixed order when it ends.
#pragma once

#include "platform/msg/message.h"
#include "tv/app/app_state.h"
#include "tv/app/cairn_adapter.h"
#include "tv/app/channel_list.h"
#include "tv/app/ctrl_panel_slots.h"
#include "tv/app/display_slots.h"
#include "tv/app/input_selector.h"
#include "tv/app/key_map.h"
#include "tv/app/main_members.h"
#include "tv/app/named_mutex.h"
#include "tv/app/outside_window.h"
#include "tv/app/rec_stop_timer.h"
#include "tv/app/screen_source.h"
#include "tv/app/settings_store.h"
#include "tv/app/start_option_block.h"
#include "tv/app/status_info_wnd.h"
#include "tv/app/tv_controller.h"
#include "tv/app/voice_mode_selector.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QDialog;
class QWidget;

namespace kiso::power {
class PowerEvents;
class SuspendRefusal;
}  // namespace kiso::power
namespace kiso::qt {
class DialogCloser;
class FdWatch;
}  // namespace kiso::qt
namespace kiso::endpoint {
class Endpoint;
}

namespace kiso::tvapp {

class DiscArrivals;

// Names shared with the other programs of the suite.
inline constexpr const char* kViewerMutex = "Lumora Main Application Mutex";              // machine
inline constexpr const char* kMessageOnceMutex = "Lumora Main SinglePermissionMsg Mutex";  // user
inline constexpr const char* kTimerLockMutex = "Lumora Main TimerLock Mutex";              // machine
inline constexpr const char* kTimerWindowClass = "Lumora Timer Application 1.0";
inline constexpr const char* kMainWindowClass = "Lumora MainApp WndClass";
inline constexpr const char* kMainWindowTitle = "Lumora";

// Messages and commands of the main window.
inline constexpr uint32_t WM_POWERBROADCAST = 0x0218;
inline constexpr uint32_t WM_SYSCOMMAND = 0x0112;
inline constexpr uint32_t WM_DEVICECHANGE = 0x0219;
inline constexpr msg::WParam PBT_APMQUERYSUSPEND = 0;
inline constexpr msg::WParam PBT_APMBATTERYLOW = 10;
inline constexpr msg::LResult kRefuseSuspend = 0x424D5144;
inline constexpr msg::WParam SC_CLOSE = 0xF060;
inline constexpr msg::WParam DBT_DEVICEARRIVAL = 0x8000;  // lParam: the unit mask
inline constexpr uint32_t WM_KISO_TIMER_MAIN_CLOSED = 0x819;
inline constexpr uint32_t kExitMenuItem = 724;
inline constexpr const char* kExitMenuText = "終了する(&C)";
inline constexpr uint32_t kCmdExit = 3821;
inline constexpr uint32_t kCmdStopRecording = 4028;
inline constexpr uint32_t kCmdTimerList = 4045;
inline constexpr uint32_t kCmdPartlySpace = 2192;
inline constexpr uint32_t kCmdFullScreen = 4120;
inline constexpr uint32_t kMsgTimeshiftStart = 2087;
inline constexpr uint32_t kMsgForeground = 2114;
inline constexpr uint32_t kTimerStateCheck = 230;
inline constexpr uint32_t kTimerNetworkModel = 220;
inline constexpr uint32_t kTimerAudioLabel = 211;
inline constexpr uint64_t kTimerOsd = 204;
inline constexpr uint64_t kTimerAudioQuery = 212;
inline constexpr uint64_t kTimerForcedMute = 240;
inline constexpr uint32_t kCmdHideDisplays = 4077;
inline constexpr uint32_t kCmdLiveTV = 3830;
inline constexpr int kSkinProgrammeSlot = 113;
// TV-mode, channel and input commands.
inline constexpr uint32_t kCmdTimeshift = 3831;
inline constexpr uint32_t kCmdFilePlay = 3832;
inline constexpr uint32_t kCmdChannelDown = 4020;
inline constexpr uint32_t kCmdChannelUp = 4021;
inline constexpr uint32_t kCmdVolumeDown = 4022;
inline constexpr uint32_t kCmdVolumeUp = 4023;
inline constexpr uint32_t kCmdNextAudioMode = 4025;
inline constexpr uint32_t kCmdNextInput = 4027;
inline constexpr uint32_t kCmdPause = 4029;
inline constexpr uint32_t kCmdPlay = 4030;
inline constexpr uint32_t kCmdSkipBack = 4031;
inline constexpr uint32_t kCmdSkipForward = 4032;
inline constexpr uint32_t kCmdRecord = 4033;
inline constexpr uint32_t kCmdBackToLive = 4034;
inline constexpr uint32_t kCmdTilesOn = 4072;
inline constexpr uint32_t kCmdTilesOff = 4073;
inline constexpr uint32_t kCmdFastForward = 4046;
inline constexpr uint32_t kCmdRewind = 4047;
inline constexpr uint32_t kCmdStopTimer = 4048;
inline constexpr uint32_t kCmdStopTimerAlt = 4049;
inline constexpr uint32_t kCmdEject = 4085;
inline constexpr uint32_t kCmdDestinationHdd = 4083;
inline constexpr uint32_t kCmdDestinationDvdRam = 4084;
inline constexpr uint32_t WM_WTSSESSION_CHANGE = 0x02B1;
inline constexpr uint32_t WM_KISO_SESSION_BACK = msg::WM_USER + 4112;
inline constexpr uint32_t WM_KISO_SESSION_AWAY = msg::WM_USER + 4113;
// The media-library tool's exit request, answered as the exit command.
inline constexpr uint32_t kMsgLibraryExit = 1628;
// The programme-guide program's picture request that skips the checks.
inline constexpr msg::WParam kLendUnconditional = 0x7FFF;

// What runs on a channel now, by the guide's data.
struct ProgrammeNow {
    std::string title;
    std::string genre;
};

// Messages of the main window's display operations.
inline constexpr uint32_t kMsgCursorShow = 5200;
inline constexpr uint32_t kMsgCursorHide = 5201;
inline constexpr uint32_t MM_MIXM_CONTROL_CHANGE = 0x3D1;
inline constexpr uint32_t WM_KEYUP = 0x0101;
inline constexpr uint32_t WM_SYSKEYUP = 0x0105;
inline constexpr uint32_t WM_WINDOWPOSCHANGED = 0x0047;
// The programme query's text for the caption display.
inline constexpr uint32_t kMsgProgrammeCaption = msg::WM_APP + 0x108;
inline constexpr uint64_t kTimerOsdHold = 206;
inline constexpr uint64_t kTimerSideFile = 205;

// What the main window runs on; each empty or null entry takes the
// desktop's own.
struct MainEnvironment {
    Journal* journal = nullptr;
    power::SuspendRefusal* suspend_refusal = nullptr;
    power::PowerEvents* power_events = nullptr;
    DiscArrivals* disc_arrivals = nullptr;
    const ScreenSource* screen = nullptr;
    clock::Clock* clock = nullptr;
    std::function<bool()> is_admin;
    // Another program's window by id; empty: the X display's.
    std::function<std::optional<OutsideWindow>(uint64_t)> outside_window;
    // Bytes free on the file system of a folder; nothing when unreadable.
    std::function<std::optional<uint64_t>(const std::string&)> free_bytes;
    // Readable when the viewer is asked to close (a termination signal).
    int close_request_fd = -1;
    // The window in front; empty: the application's active window.
    std::function<const QWidget*()> foreground;
    // The title and genre of what a display channel broadcasts now (run on
    // the programme query's thread); empty: the guide's data library.
    std::function<std::optional<ProgrammeNow>(int display)> programme_now;
};

class CKISO_MainModule {
public:
    explicit CKISO_MainModule(MainEnvironment env = {});
    ~CKISO_MainModule();
    CKISO_MainModule(const CKISO_MainModule&) = delete;
    CKISO_MainModule& operator=(const CKISO_MainModule&) = delete;

    void SetStart(const StartOptionBlock* options, uint32_t flags, CNamedMutex* single_instance) {
        options_ = options;
        flags_ = flags;
        app_mutex_ = single_instance;
    }
    uint32_t flags() const { return flags_; }

    // Runs the dialog until it ends; its result (2: cancel).
    int DoModal();
    // The dialog's window while it runs.
    msg::WindowId window() const { return window_; }

    int OnInitDialog();
    msg::LResult WindowProc(uint32_t message, msg::WParam wparam, msg::LParam lparam);
    msg::LResult FitPictureToFrame(bool covers_screen);
    void Shutdown();
    void OnDestroy();
    void EndDialog(int result);

    // The command line's options, once the engine, the skin windows and
    // the channel list are ready: 1, or 0 without an option block.
    int ApplyStartOptions();

    void RefreshControls(int show_status);
    void EnableInterface(int enable, int keep);
    void BeginBusy(int with_timer_lock);
    void EndBusy();

    // ---- recording to the hard disk or DVD-RAM
    // Mode 1 records live TV into `file`, mode 17 the timeshift into `file`
    // (keep_buffer: the running timeshift goes on). 1 started, 0 not.
    int StartRecording(const std::string& file, int quality, int mode, int keep_buffer);
    int HasRecordingSpace(const std::string& path, uint64_t minimum, int force);
    // Names the side file and writes the programme information of the
    // recording that ends; 1 done.
    int FinishRecording(const char* title, std::string* side_file);
    void OnRecordingEnded();
    int FinishTimeshiftBuffer();
    // 1 when the engine's last result is a DVD-RAM error (shown when
    // messages are allowed).
    int ReportDvdRamError();
    void ShowRecordableTime();
    // A warning box (caption "警告") with the text of an identifier.
    static void WarningBox(uint32_t text_id);
    // The bytes a second of recording takes at a video bitrate.
    static uint64_t RecordingByteRate(int32_t video_kbps);
    // "<folder>/YYMMDDhhmmss.mpg" for a recording that starts at `start`.
    static std::string RecordingFileName(const std::string& folder, std::time_t start);

    // A key press from a panel or the TV frame (virtual key, key flags): 1 used.
    int TranslateKeyToCommand(int virtual_key, uint32_t key_flags) {
        return key_map_.TranslateKeyToCommand(window_, virtual_key, key_flags);
    }

    // ---- internal commands
    static bool IsInternalCommand(uint32_t message);
    msg::LResult OnInternalCommand(uint32_t message, msg::WParam wparam, msg::LParam lparam);
    // 1 when the command may run now (it may be forwarded instead).
    int CommandGate(uint32_t message, msg::WParam wparam, msg::LParam lparam);
    // DVD-RAM recording installed (checked once).
    int IsDvdRamRecordingAvailable();
    // The window that holds the picture while it is lent, else 0.
    uint64_t lent_window() const { return lent_window_; }

    // 1 and the program's path when the tool's program file exists.
    static int GetToolProgram(int tool, std::string& path);

    // ---- the reservation timer's messages (timer_protocol.cpp)
    static bool IsTimerMessage(uint32_t message);
    msg::LResult OnTimerMessage(uint32_t message, msg::WParam wparam, msg::LParam lparam);
    // After a scheduled event the viewer ends, unless another reservation
    // is 2 minutes or less away; `ask`: the user may keep it.
    void CloseAfterTimer(bool ask);
    // The timer's reservation list in front (command 4045).
    int ShowTimerList();
    // The timer learns that the recording it started has ended.
    void TellTimerRecordingFinished();

    // ---- display operations (display_operations.cpp)
    // The channel in the status window, the mini panel, the channel
    // selection window and the channel display.
    void ShowChannel(int display_channel, const std::string& name);
    int ShowCurrentChannel();
    // The channel display for a tuning channel (and the programme query
    // for channels 1 to 99).
    void ShowChannelDisplay(int tuning, bool with_timeout);
    // The caption display shows `text`, or hides without one.
    void ShowCaption(const std::string* text, bool with_timeout);
    void HideOnScreenDisplays();
    void SaveOnScreenDisplays(bool restore, bool reset);
    void SyncChannelWindow();
    // The mute state and volume level in the status window and the panels.
    void RefreshMuteDisplay();
    void ShowPanel(int on);
    int IsPanelVisible() const;
    // The frame one pixel wider and back: the picture area lays itself out.
    void NudgeFrame();
    void EnableExitItem(bool on) { exit_item_enabled_ = on; }
    void QueueSideFileAfterStop(const std::string& side_file, const std::string& media_file, int keep);
    void RefreshChannelTips();
    // The window-mode manager's modes as disable bits of the second mask word.
    void ApplyWindowModeOffer();
    void ReportWindowModeError(int last_error);
    // 1 when `name` may be a file name; otherwise 0, after the message
    // `message_id` when asked.
    int IsValidFileName(const std::string& name, bool with_message, uint32_t message_id);
    void RefreshScreenMode();
    void RefreshAudioModeText();
    // Messages 5200 and 5201: the cursor shown or hidden, the display count
    // made exact; 1 when done.
    msg::LResult OnCursorMessage(uint32_t message, msg::WParam wparam);
    int cursor_count() const { return cursor_count_; }
    // Waits for the programme queries that run (tests, shutdown).
    void JoinProgrammeQueries();
    int programme_queries_started() const { return queries_started_; }

    // ---- TV-mode, channel and input commands (mode_commands.cpp)
    // Runs a command of the main window: the mode, channel and input
    // commands here, the others by the parts.
    msg::LResult DoCommand(uint32_t id, msg::WParam wparam, msg::LParam lparam);
    // Leaves engine mode `mode` completely (displays, timers, recording).
    void LeaveMode(int mode);
    // Opens a recording for file play (kind 1: a file, 2: the network
    // recorder's) and plays it; 1 playing, 0 refused or failed.
    int OpenRecording(const std::string& path, const std::string& title, int kind);

    // The members, for the parts built elsewhere and for tests.
    CTVController& controller() { return *tv_; }
    CAppState& app_state() { return *state_; }
    CVoiceModeSelector& voice() { return *voice_; }
    CChannelList& channels() { return channels_; }
    CInputSelector& inputs() { return inputs_; }
    CKeyMap& key_map() { return key_map_; }
    CTileSettings& tiles() { return tiles_; }
    CCairnAdapter& cairn() { return *cairn_; }
    CPartlySpace& partly_space() { return partly_space_; }
    CKISO_ExtCmdTargetWnd& ext_cmd_window() { return ext_cmd_; }
    COSDTelopSlot& telop() { return telop_; }
    CTVFrameSlot& frame() { return frame_; }
    COSDChannelSlot& osd_channel() { return osd_channel_; }
    COSDInfoSlot& osd_info() { return osd_info_; }
    CMainPanelSlot& main_panel() { return main_panel_; }
    CMiniPanelSlot& mini_panel() { return mini_panel_; }
    CMainParts& parts() { return parts_; }
    CSettingsStore& settings() { return *settings_; }
    CRecStopTimer& stop_timer() { return *stop_timer_; }
    const CStatusInfoWnd& status() const { return status_; }
    bool settings_sheet_open = false;
    bool file_window_open = false;
    // A modal window of the viewer is open (the window-layout commands wait).
    bool modal_window_open = false;
    bool exit_item_enabled() const { return exit_item_enabled_; }
    bool has_exit_item() const { return has_exit_item_; }

private:
    int Fail();
    void CreateChildWindows();
    void DestroyChildWindows();
    int ReportEngineFailure();
    void OnPowerEvents();
    void OnDiscArrivals();
    void OnBatteryLow();
    void OnDeviceArrival(uint32_t unit_mask);
    void BringToFront();
    bool Recording() const;
    clock::Clock& Clock() const;
    bool NetworkModel() const { return (flags_ & kStartNetworkModel) != 0; }
    std::optional<uint64_t> FreeBytes(const std::string& path) const;
    int FailRecordingStart(bool skin_acquired, bool busy);
    int StartLiveRecording(const std::string& file, int quality, bool skin_acquired);
    int StartTimeshiftRecording(const std::string& file, int quality, int keep_buffer, bool skin_acquired);
    int FinishRecordingStart();
    void SetStatusSlot(int skin_slot, int skin_colour, uint32_t text_id);
    int QueryNetworkRemainSeconds(int quality, int32_t* seconds);
    bool PanelGate(uint64_t bit) const;
    msg::LResult RunCommand(uint32_t command, msg::WParam wparam, msg::LParam lparam);
    void ShowNoChannelTelop();
    int SelectChannelPosition(msg::WParam position);
    int ChangeEngineModeCommand(msg::WParam mode);
    int StopFromOutside();
    int ExitCommand();
    int PauseOrPlay();
    msg::LResult Query(uint32_t message, msg::WParam wparam);
    msg::LResult OnGuideMessage(uint32_t message, msg::WParam wparam, msg::LParam lparam);
    int GuideSetChannel(int display);
    int LendPicture(msg::WParam wparam, msg::LParam lparam);
    int StartTimerRecording(bool dvdram, msg::WParam wparam, msg::LParam lparam);
    int EndTimerRecording();
    int ViewReservation(int channel);
    int PrepareForTimer();
    int ReleaseFromTimer();
    int ShowStartNotice(msg::WParam minutes);
    int TimerBox(const std::string& text, uint32_t caption, uint32_t style);
    // Mode commands' own.
    std::optional<msg::LResult> ModeCommand(uint32_t id, msg::WParam wparam, msg::LParam lparam);
    void ClearStatusTexts();
    void ShowInputOrChannel();
    void SettleForcedMute();
    int LiveTVCommand();
    int TimeshiftCommand();
    int FilePlayCommand();
    int TilesOnCommand();
    int DestinationHddCommand();
    int DestinationDvdRamCommand();
    void PrepareTimeshiftSwitch();
    void EndTimeshiftSwitch();
    int ChannelStepCommand(bool next);
    int NextAudioModeCommand();
    void SwitchInput(int kind);
    int NextInputCommand();
    int SelectInputMessage(int kind);
    int SessionAway();
    // Playback commands' own (playback_commands.cpp).
    std::optional<msg::LResult> PlaybackCommand(uint32_t id, msg::WParam wparam, msg::LParam lparam);
    int SpeedStepCommand(bool rewind);
    int StopTimerCommand();
    msg::LResult SeekCommand(msg::WParam wparam, msg::LParam lparam);
    // The seconds a recording may still run (hard disk: free space above
    // 1 GiB at the recording's rate, at most to the six-hour limit).
    int64_t RecordableSeconds(bool* known);
    // Engine notices (engine_notifications.cpp).
    std::optional<msg::LResult> EngineNotification(uint32_t id, msg::WParam wparam, msg::LParam lparam);
    msg::LResult OnEngineNotify(msg::WParam code, msg::LParam detail);
    void OnTileClicked(int display);
    void OnThumbnailChosen(int item);
    void ShowNoticeTelop(uint32_t text_id);
    // The main window's timers (main_timers.cpp): 1 when the tick was one.
    bool OnMainTimer(uint64_t id);
    void PlayCounterTick();
    void RecordableTimeTick();
    void RecordingLengthTick();
    void StopTimerTick(int64_t* left);
    void AudioModeTick();
    void NetworkWatchTick();
    void OnDiskFull();
    bool StopForLimit(bool dvd_size_ok, bool dvd_vr_size_ok, bool past_six_hours);
    std::optional<int> PollReservationRecording(int tries);
    void TakeOverRecorderChannel();
    void StopSpeedSteps();
    void AfterRecordingStopped();
    int StopCommand();
    int PlayCommand();
    int RecordCommand();
    void ShowRecordingQuality();
    int BackToLiveCommand();
    // Display operations' own.
    TVAPI_HWND PictureWindow() const;
    void PrepareDisplays();
    void WatchMixer();
    bool DisplayMessage(uint32_t message, msg::WParam wparam, msg::LParam lparam, msg::LResult* result);
    void StartProgrammeQuery(int tuning, int display);
    void OnProgrammeCaption();
    int ShowCursorStep(bool show);
    bool IsViewerWindow(const QWidget* w, bool with_channel_window) const;
    QWidget* CurrentPanel() const;
    // Start options (start_options_apply.cpp).
    bool SelectStartChannel(int channel);
    void ShowStartWindows(int mode, bool panel_visible, bool main_style);
    void StartLiveFromOptions();
    void RecordFromOptions();

    MainEnvironment env_;
    Journal* journal_;
    uint32_t flags_ = 0;
    const StartOptionBlock* options_ = nullptr;
    CNamedMutex* app_mutex_ = nullptr;

    // The members, in the order they are built.
    Traced<CNamedMutex> timer_lock_;
    CXpWatch xp_watch_;
    Traced<CTVController> tv_;
    Traced<CAppState> state_;
    CTileSettings tiles_;
    Traced<CVoiceModeSelector> voice_;
    CInputSelector inputs_;
    CChannelList channels_;
    Traced<CSettingsStore> settings_;
    CKISO_ExternalWndManager external_;
    CScreenSaverControl screen_saver_;
    Traced<CCairnAdapter> cairn_;
    CLCDManager lcd_;
    CCastlaneControl castlane_;
    Traced<CRecStopTimer> stop_timer_;
    CStatusInfoWnd status_;
    CTVFrameSlot frame_;
    CMainPanelSlot main_panel_;
    CMiniPanelSlot mini_panel_;
    CKISO_ExtCmdTargetWnd ext_cmd_;
    COSDTelopSlot telop_;
    COSDChannelSlot osd_channel_;
    COSDInfoSlot osd_info_;
    CSelChannelWnd sel_channel_;
    CPartlySpace partly_space_;
    CKeyMap key_map_;

    CMainParts parts_;
    uint64_t start_tick_ = 0;
    bool splash_loaded_ = false;
    bool shut_down_ = false;
    bool has_exit_item_ = false;
    bool exit_item_enabled_ = true;
    std::optional<uint32_t> cancel_autorun_;  // read once
    std::optional<int> ended_;                // EndDialog before the loop
    bool in_loop_ = false;
    std::optional<bool> dvdram_available_;
    uint64_t lent_window_ = 0;
    int lent_saved_mute_ = 0;
    bool timer_box_on_screen_ = false;  // one box at a time for the timer's requests
    // The network recorder's watch.
    int ping_failures_ = 0;
    bool network_watch_gave_up_ = false;
    std::string play_file_;  // the recording last opened for file play
    int recorder_reserving_ = 0;  // its reservation-recording state at the last tick

    // Display operations.
    std::optional<int> channel_slot_;  // skin value 110, read once
    int cursor_count_ = 0;             // the cursor's display count
    bool cursor_blank_ = false;        // Qt's blank cursor is in place
    bool cursor_shown_ = true;
    struct SavedDisplays {
        bool channel = false, caption = false, info = false;
    };
    std::optional<SavedDisplays> saved_displays_;
    std::unique_ptr<qt::FdWatch> mixer_watch_;
    // The programme queries: one at a time, their answer handed over here.
    std::mutex query_mu_;
    std::condition_variable query_turn_free_;
    bool query_turn_taken_ = false;
    struct ProgrammeAnswer {
        int tuning = 0;
        int display = 0;
        std::optional<std::string> text;
    };
    std::optional<ProgrammeAnswer> query_answer_;
    struct ProgrammeQuery {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<ProgrammeQuery> queries_;
    int queries_started_ = 0;

    msg::WindowId window_ = msg::kNoWindow;
    QDialog* dialog_ = nullptr;
    std::unique_ptr<endpoint::Endpoint> endpoint_;
    std::unique_ptr<power::SuspendRefusal> own_refusal_;
    std::unique_ptr<power::PowerEvents> own_power_;
    std::unique_ptr<DiscArrivals> own_discs_;
    std::unique_ptr<qt::FdWatch> power_watch_, disc_watch_, close_watch_;
    std::unique_ptr<qt::DialogCloser> closer_;
};

}  // namespace kiso::tvapp
