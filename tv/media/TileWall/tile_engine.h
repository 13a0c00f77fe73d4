// The tiled preview engine: a worker tunes the TV engine to one channel
// after another, grabs a still of each as a tile, lays the tiles out on the
// canvas and presents it in the view window; a press on a tile is posted
// to the owner.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QImage>
#include <QSize>

#include "platform/clock/clock.h"
#include "tv/media/TileWall/tile_canvas.h"
#include "tv/tilewall.h"

namespace kiso::tilewall {

inline constexpr int32_t kTileOk = 0;
inline constexpr int32_t kTileFailed = static_cast<int32_t>(0x80004005u);
inline constexpr int32_t kTileInvalidArg = static_cast<int32_t>(0x80070057u);
// The worker did not end within the stop time-out; it is left to end.
inline constexpr int32_t kTileWorkerStillRunning = static_cast<int32_t>(0x80070102u);

// The three TV engine services the worker uses.
class TileTuner {
public:
    virtual ~TileTuner() = default;
    virtual int32_t SetInputMode(TVAPI_CONTEXT handle, int32_t mode) = 0;
    virtual int32_t SetChannel(TVAPI_CONTEXT handle, int32_t displayChannel, int32_t channel) = 0;
    virtual int32_t GetStillPicture(TVAPI_CONTEXT handle, uint8_t* buffer, int32_t size) = 0;
};

// The view window as the engine sees it.
using TileWindowProc = std::function<int32_t(uint32_t message, uint64_t wparam, int64_t lparam)>;
class TileViewHost {
public:
    virtual ~TileViewHost() = default;
    virtual QSize ClientSize(TVAPI_HWND window) = 0;
    // Hands the presented picture to the window and asks for a repaint.
    virtual void Show(TVAPI_HWND window, const QImage& picture) = 0;
    virtual void Post(TVAPI_HWND window, uint32_t message, uint64_t wparam, int64_t lparam) = 0;
    // Frameless and full screen, keeping flags and geometry; and back.
    virtual void EnterFullScreen(TVAPI_HWND window) = 0;
    virtual void LeaveFullScreen(TVAPI_HWND window) = 0;
    virtual void Subclass(TVAPI_HWND window, TileWindowProc proc) = 0;
    virtual void Unsubclass(TVAPI_HWND window) = 0;
};

struct TileEngineDeps {
    clock::Clock* clock = nullptr;
    TileTuner* tuner = nullptr;
    TileViewHost* view = nullptr;
    RandomSource random;
};

struct TileSession;

class TileEngine {
public:
    explicit TileEngine(TileEngineDeps deps);
    ~TileEngine();
    TileEngine(const TileEngine&) = delete;
    TileEngine& operator=(const TileEngine&) = delete;

    int32_t Start(const MCSTART_BLOCK* block);
    int32_t Stop();
    // Stops the preview and waits for every worker, one left running after
    // a stop time-out included, however long it takes (the engine and the
    // code it runs are about to go).
    void Shutdown();
    int32_t ChangeDisplayType(uint32_t type);
    int32_t SetChannelList(int32_t count, const MC_CHANNEL_PAIR* pairs);
    int32_t SetNextInterval(int32_t milliseconds);
    int32_t SetBackgroundColor(uint32_t colorref);
    int32_t AdjustView();
    int32_t RelayMessage(TVAPI_HWND window, uint32_t message, uint64_t wparam, int64_t lparam);

    // How long Stop waits for the worker (10 s).
    void SetStopTimeout(std::chrono::milliseconds t) { stopTimeout_ = t; }
    // The settle time, read from the registry when the engine is made.
    void SetSettleMs(uint32_t ms) { settleMs_ = ms; }

private:
    int32_t WindowProc(uint32_t message, uint64_t wparam, int64_t lparam);
    void Click(TileSession& s, int code, int64_t lparam);
    bool WorkerAlive() const;

    TileEngineDeps deps_;
    std::chrono::milliseconds stopTimeout_{10000};
    uint32_t settleMs_ = 0;
    std::mutex apiMu_;  // one export at a time on the caller's side
    std::shared_ptr<TileSession> session_;
    std::shared_ptr<TileSession> lingering_;  // a worker left to end after a stop time-out
    ViewMargins margins_;
};

}  // namespace kiso::tilewall
