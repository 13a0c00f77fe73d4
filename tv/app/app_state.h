// CAppState: what the viewer is doing (engine mode, recording, playing,
// input, timer reservation, locks, application mode, display facts) and the
// 64-bit mask of the commands and panel controls allowed at this moment.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock/clock.h"

namespace kiso::tvapp {

// Display states.
inline constexpr int kDisplayMinimised = 2;
inline constexpr int kDisplayFullScreen = 3;
inline constexpr int kDisplayNormal = 5;

// The control mask: low word L in bits 0-31, high word H in bits 32-63.
struct ControlMask {
    uint32_t low = 0, high = 0;
    uint64_t Whole() const { return uint64_t(high) << 32 | low; }
    bool operator==(const ControlMask&) const = default;
};

class CAppState {
public:
    explicit CAppState(clock::Clock& clock = clock::SystemClock()) : clock_(&clock) {}
    virtual ~CAppState() = default;

    void SetMode(int mode);
    int ResetPlayState();
    void SetPlaying(int on);
    void SetFastForward(int on);
    void SetRewind(int on);
    void SetApplicationMode(int mode);
    bool IsMediaLibraryMode() const { return application_mode != 1; }
    void SetStartupDone() { startup_done = 1; }
    void SetToolsInstalled(int media_library, int camcorder_editing) {
        media_library_installed = media_library;
        camcorder_tool_installed = camcorder_editing;
    }
    void AddDisabledBits(uint32_t low, uint32_t high);
    int AllowsResize(int kind) const;
    bool IsMinimisedOrFullScreen() const {
        return display_state == kDisplayMinimised || display_state == kDisplayFullScreen;
    }
    void RecordStartTick() { start_tick_ = clock_->TickMs(); }
    uint32_t GetMsSinceStart() const { return clock_->TickMs() - start_tick_; }

    // Facts the mask reads that other parts own: the forced mute and the
    // partly-space display.
    ControlMask GetControlMask(bool forced_mute, bool partly_space_active) const;

    // ---- the fields, with their starting values
    int startup_done = 0;
    uint32_t dvd_drive_mask = 0;
    int rec_destination = 1;  // 1 hard disk, 2 DVD-RAM
    int seek_step = -1;
    int fast_forward = 0;
    int rewind = 0;
    int partly_space_deferred = 0;
    int media_library_view = 0;
    int report_timer_failures = 1;
    int panels_topmost = 0;
    int seek_bar_frozen = 0;
    int display_state = kDisplayNormal;
    int exiting = 0;
    int engine_mode = 0;
    int input_kind = 0;
    int main_panel_shown = 1;
    int control_panel_visible = 1;
    int recording = 0;
    int playing = 0;
    int paused = 0;
    int play_file_open = 0;
    int thumb_view_on = 0;
    int application_mode = 1;
    int media_library_busy = 0;
    uint32_t extra_low_disable = 0;
    uint32_t extra_high_disable = 0;
    int ejecting = 0;
    int busy = 0;
    int reserved = 0;
    int timer_recording = 0;
    int ignore_resizes = 0;
    int video_outside = 0;
    int channel_display_repeat = 0;
    int hidden_for_library = 0;
    int network_recorder_busy = 0;
    std::string programme_title;
    int media_library_installed = 0;
    int camcorder_tool_installed = 0;

private:
    clock::Clock* clock_;
    uint32_t start_tick_ = 0;
};

}  // namespace kiso::tvapp
