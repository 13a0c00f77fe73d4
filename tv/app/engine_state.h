// What the viewer's engine classes share: the engine mode, the hardware
// model and the engine state the whole process works with (one TV engine
// context per process), the picture rectangle the on-screen displays read,
// and the viewer's neighbours that the classes tell about changes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock/clock.h"
#include "tv/kisoapi.h"

namespace kiso::tvapp {

// Engine modes.
inline constexpr int kEngineNone = 0;
inline constexpr int kEngineLive = 1;
inline constexpr int kEngineTiles = 2;
inline constexpr int kEngineTimeshift = 17;
inline constexpr int kEngineFilePlay = 32;

// Hardware models.
inline constexpr uint8_t kModelLocalBoard = 1;
inline constexpr uint8_t kModelNetworkStation = 2;

// Notification messages the engine classes hand to the engine and libraries.
inline constexpr uint32_t WM_KISO_TILE_NOTIFY = 5120;
inline constexpr uint32_t WM_KISO_THUMB_NOTIFY = 5121;
inline constexpr uint32_t WM_KISO_TVAPI_TUNE_END = 5123;
inline constexpr uint32_t WM_KISO_TVAPI_NOTIFY = 5130;

struct VideoRect {
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const VideoRect&) const = default;
};

struct PictureRange {
    int32_t minimum = 0, maximum = 0, step = 0, def = 0;
    double scale = 0.0;  // (maximum - minimum) x 0.01
};

// The viewer around the engine classes: the notices to other programs, the
// window-mode manager and the partly-space display. Each does nothing here
// until its part is built; tests put a recording one in place.
class EngineSurroundings {
public:
    virtual ~EngineSurroundings() = default;
    virtual void NotifyModeChange(int /*mode*/) {}
    virtual void NotifyInputChange(int /*input_kind*/, int /*display_channel*/) {}
    // The window-mode manager learns the engine's input mode.
    virtual void LcdSetInputMode(int /*input_mode*/) {}
    // The manager's video rectangle for a screen mode, when it has one.
    virtual bool LcdGetTVRectForMode(int /*mode*/, VideoRect* /*rect*/) { return false; }
    // Lays the manager's window out; may replace the rectangle.
    virtual void LcdApplyScreenMode(int /*mode*/, VideoRect* /*rect*/) {}
    // The partly-space display's video rectangle while it is active.
    virtual bool PartlySpaceVideoRect(VideoRect* /*rect*/) { return false; }
};

// The engine state of the process.
struct EngineState {
    TVAPI_CONTEXT handle = nullptr;
    TVAPI_HWND owner_window = 0;
    TVAPI_HWND notify_window = 0;
    int32_t last_result = 0;
    int32_t video_kbps = 0;        // of the running recording or timeshift
    int32_t capture_size_code = 1; // kisoapi numbering
    int32_t tuning_channel = 0;    // 100 and up: cable channel + 100
    int32_t rec_quality = 4;
    std::string network_file_id;
    int32_t screen_mode = 0;
    VideoRect video_rect;
    PictureRange ranges[4];
    int mode = kEngineNone;
    uint8_t model[2] = {kModelLocalBoard, kModelLocalBoard};
    bool thumb_view_running = false;
    clock::Clock* clock = nullptr;
    EngineSurroundings* surroundings = nullptr;
};

// The empty base of the engine classes; the state is the process's.
class CTVApiBase {
public:
    virtual ~CTVApiBase() = default;

protected:
    static EngineState& State();
    // Keeps a call's result as the last result; true for success.
    static bool Ok(int32_t result);
    static clock::Clock& Clock();
    static EngineSurroundings& Surroundings();
    static bool OnLocalBoard() { return State().model[0] == kModelLocalBoard; }
    static void SleepMs(uint32_t ms);
    // The engine's input mode for an input kind (1 tuner, 2 video,
    // 3 S-video) at a tuning channel; -1 for another kind.
    static int InputModeOf(int input_kind, int32_t tuning_channel);
    // The playing position and duration, in units of 100 ns.
    static int SetPlayingPosition100ns(int64_t position);
    static int GetPlayingPosition100ns(int64_t* position);
    static int GetDuration100ns(int64_t* duration);

    friend class EngineStateAccess;
};

// Process-wide access for the parts around the classes and for tests.
class EngineStateAccess {
public:
    static EngineState& Get() { return CTVApiBase::State(); }
    // A fresh state, as at program start.
    static void Reset();
};

// The process-wide rectangle of the video picture (left, top, right,
// bottom), read by the on-screen displays.
struct HoleRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const HoleRect&) const = default;
};
void PlaceVideoHoleRect(const HoleRect& rect);
HoleRect GetVideoHoleRect();

}  // namespace kiso::tvapp
