/*
 * Runs a channel scan on a worker thread and keeps its state under mu_. Start reaps the previous
 * thread, marks the scan as running and launches Body, which calls ScanChannels, stores the
 * result, posts the end message and only then clears running_. The scan takes the manager's lock
 * for each probe and lets it go in between, so other users of the manager get their turn. Wait and
 * Join are the two ways to see the thread out.
 */
#include "tv/api/graph/channel_scan.h"

#include <algorithm>

#include "platform/msg/message_queue.h"

namespace kiso::tvapi {

namespace {

// The pause between two looks at a scan that still runs.
constexpr std::chrono::milliseconds kScanWaitStep{100};

// The manager's lock of the record, when it names one.
std::unique_lock<std::recursive_mutex> HoldScanLock(const ScanRecord& record) {
    // Without a mutex the returned lock owns nothing. Unlocking such a lock throws, which is why
    // the scan tests owns_lock() first.
    return record.lock ? std::unique_lock(*record.lock) : std::unique_lock<std::recursive_mutex>();
}

}  // namespace

CChannelScan::~CChannelScan() { Join(); }

void CChannelScan::Join() {
    if (thread_.joinable()) thread_.join();
}

int32_t CChannelScan::Start(const ScanRecord& record) {
    if (thread_.joinable()) {
        // A finished thread stays joinable until joined, so this path is also taken after a scan
        // that ended long ago. Wait then returns at once. Assigning over a joinable thread would
        // terminate the program.
        if (!Wait(kPreviousScanWait)) return kScanStillRunning;
        thread_.join();
    }
    {
        std::lock_guard lk(mu_);
        running_ = true;
        result_ = kScanOk;
    }
    // The record is copied, but what it points to is not: buffer, count, lock and stop must
    // outlive the scan.
    thread_ = std::thread([this, record] { Body(record); });
    return kScanOk;
}

bool CChannelScan::Running() {
    std::lock_guard lk(mu_);
    return running_;
}

bool CChannelScan::Wait(std::chrono::milliseconds bound) {
    const uint32_t start = clock_.TickMs();
    for (;;) {
        {
            std::unique_lock lk(mu_);
            if (!running_) return true;
            // A real clock waits on the scan's end itself.
            if (&clock_ == &clock::SystemClock()) {
                // The unsigned tick difference stays right when the counter wraps: from 0xFFFFFFF0
                // to 0x10 is 32 ms.
                const auto left = bound - std::chrono::milliseconds(clock_.TickMs() - start);
                if (left <= std::chrono::milliseconds(0)) return false;
                return cv_.wait_for(lk, left, [&] { return !running_; });
            }
        }
        const std::chrono::milliseconds waited(clock_.TickMs() - start);
        if (waited >= bound) return false;
        // The mutex is free here, so Body can finish. A bound of 250 ms is slept as 100, 100 and
        // 50.
        clock_.Sleep(std::min(kScanWaitStep, bound - waited));
    }
}

int32_t CChannelScan::result() {
    std::lock_guard lk(mu_);
    return result_;
}

void CChannelScan::Body(ScanRecord record) {
    const int32_t scanned = ScanChannels(record);
    const int32_t result = scanned == kScanOk ? kScanOk : kScanError;
    {
        std::lock_guard lk(mu_);
        result_ = result;
    }
    // The result is stored before the message goes out, so its receiver can read result(), though
    // Running() may still be true for a moment.
    if (record.end_message != 0 && record.notify != msg::kNoWindow)
        msg::PostMessage(record.notify, record.end_message, 0, static_cast<msg::LParam>(result));
    std::lock_guard lk(mu_);
    running_ = false;
    cv_.notify_all();
}

int32_t CChannelScan::ScanChannels(const ScanRecord& record) {
    CGraphManager* manager = record.manager;
    if (!manager || !manager->capture()) return kScanNoManager;
    if (!record.buffer || !record.count) return kScanMissing;
    const auto stopped = [&] { return record.stop && record.stop->load(); };
    std::unique_lock hold = HoldScanLock(record);
    int32_t was_cable = 0;
    manager->capture()->IsTunerOnCable(&was_cable);
    int32_t first = 0, last = 0, cable = 0;
    if (record.band == kScanBandTerrestrial) {
        first = 1;
        last = 62;
    } else if (record.band == kScanBandCable) {
        first = 13;
        last = 63;
        cable = 1;
    } else {
        return kScanBadBand;
    }
    if (com::Failed(manager->capture()->SetTunerInputType(cable))) return kScanFailed;
    *record.count = 0;
    if (hold.owns_lock()) hold.unlock();
    bool complete = true;
    for (int32_t c = first; c <= last; ++c) {
        if (stopped()) {
            complete = false;
            break;
        }
        // Posted before the probe: terrestrial channel 1 gives 1 * 100 / 62 = 1, and channel 62
        // gives 100 while it is still to be probed.
        if (record.notify != msg::kNoWindow)
            msg::PostMessage(record.notify, WM_KISO_TVAPI_TUNE_PROGRESS,
                             static_cast<msg::WParam>((c - first + 1) * 100 / (last - first + 1)), 0);
        int32_t found = 0;
        hold = HoldScanLock(record);
        if (com::Succeeded(manager->ProbeChannel(c, &found)) && found) record.buffer[(*record.count)++] = c;
        if (hold.owns_lock()) hold.unlock();
    }
    hold = HoldScanLock(record);
    // The tuner input is put back after a stopped scan too. Channels found until then remain in
    // the buffer and are counted.
    manager->capture()->SetTunerInputType(was_cable);
    return complete ? kScanOk : kScanError;
}

}  // namespace kiso::tvapi
