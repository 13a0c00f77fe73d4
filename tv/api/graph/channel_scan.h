// The background channel scan of the DirectShow engine: one thread per
// engine tunes every channel of a band at its built-in frequency through
// the graph manager, lists those with a signal in the caller's buffer and
// posts its progress and its end to a window.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/msg/message.h"
#include "tv/api/graph/graph_manager.h"

namespace kiso::tvapi {

// wParam the percentage of the band done, lParam 0.
inline constexpr uint32_t WM_KISO_TVAPI_TUNE_PROGRESS = msg::WM_USER + 4100;

// Bands and results.
inline constexpr int32_t kScanBandTerrestrial = 0, kScanBandCable = 3;
inline constexpr int32_t kScanOk = 0, kScanMissing = 17, kScanBadBand = 19, kScanFailed = 48, kScanError = 49,
                         kScanNoManager = 130, kScanStillRunning = 255;

struct ScanRecord {
    CGraphManager* manager = nullptr;
    int32_t* buffer = nullptr;  // room for every channel of the band
    int32_t* count = nullptr;
    int32_t band = 0;
    msg::WindowId notify = msg::kNoWindow;
    uint32_t end_message = 0;
    // Held around every use of the manager (each probe), when given.
    std::recursive_mutex* lock = nullptr;
    // Set: the scan ends after the channel it probes (incomplete).
    const std::atomic<bool>* stop = nullptr;
};

class CChannelScan {
public:
    // How long a new start waits for a scan that still runs.
    static constexpr std::chrono::seconds kPreviousScanWait{10};

    // The waits for a previous scan go through `clock`.
    explicit CChannelScan(clock::Clock& clock = clock::SystemClock()) : clock_(clock) {}
    ~CChannelScan();
    CChannelScan(const CChannelScan&) = delete;
    CChannelScan& operator=(const CChannelScan&) = delete;

    // Starts the scan on its thread: 0, or kScanStillRunning when the
    // previous scan does not end within kPreviousScanWait.
    int32_t Start(const ScanRecord& record);
    bool Running();
    // Waits (bounded, on the clock) for the scan to end; false when it
    // still runs.
    bool Wait(std::chrono::milliseconds bound);
    // Waits for the scan thread to end, however long it takes.
    void Join();
    // 0 after a complete scan, kScanError after one that could not work.
    int32_t result();

    // The scan itself: 0, or the reason it could not work.
    static int32_t ScanChannels(const ScanRecord& record);

private:
    void Body(ScanRecord record);

    clock::Clock& clock_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::thread thread_;
    bool running_ = false;
    int32_t result_ = 0;
};

}  // namespace kiso::tvapi
