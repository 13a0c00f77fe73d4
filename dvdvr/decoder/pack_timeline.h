// The time line of the pack source: it maps the time stamps of the packs
// to the graph's stream time, either inside a play window (packs far outside
// it are pulled to "now" and, after ten in a row, move the window) or free
// running (re-anchored whenever the stamps jump), and it keeps the position
// clock the playback graph polls. Every field is guarded by one lock, taken
// by the router's stamping and by the callers' setters alike. "Now" is the
// filter's stream time, given by the caller. Times are in 100 ns units;
// speeds in thousandths of normal speed.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/media/interfaces.h"

namespace kiso::playback {

using media::REFERENCE_TIME;

class PackTimeline {
public:
    static constexpr REFERENCE_TIME kDefaultLatency = 2'000'000;
    // Misses of the window in a row after which the window moves.
    static constexpr int32_t kWindowMisses = 10;

    // Stamps the sample from the 90 kHz pts, or from its pack's own PTS when
    // pts is 0. A pack without a PTS loses its times and is no sync point.
    // The result of setting the times.
    com::HRESULT Stamp(media::IMediaSample* sample, int64_t pts, REFERENCE_TIME now);

    void SetPtsBase(REFERENCE_TIME base);
    void SetSpeed(int32_t speed);
    int32_t Speed() const;
    void SetLatency(int32_t ms);
    void SetFreeRunning(bool on);
    bool FreeRunning() const;
    void SetPlayWindow(REFERENCE_TIME start, REFERENCE_TIME end);
    // Null arguments are not given.
    void SetPosition(const REFERENCE_TIME* current, const REFERENCE_TIME* base, bool restart, REFERENCE_TIME now);
    void RestartPositionClock(REFERENCE_TIME now);
    REFERENCE_TIME GetPosition(REFERENCE_TIME now);
    REFERENCE_TIME GetTimelineAnchor() const;
    void Unanchor();
    bool Anchored() const;

private:
    void AnchorLocked(REFERENCE_TIME r, REFERENCE_TIME now);
    // Speeds that spread the packs: reverse, and faster than three times.
    bool Spreads() const { return speed_ < 0 || speed_ > 3000; }

    mutable std::mutex mu_;
    REFERENCE_TIME pts_base_ = 0;
    REFERENCE_TIME latency_ = kDefaultLatency;
    int32_t speed_ = 1000;
    bool free_running_ = false;
    bool anchored_ = false;
    REFERENCE_TIME anchor_time_ = 0;
    REFERENCE_TIME anchor_clock_ = 0;
    REFERENCE_TIME last_start_ = 0;
    REFERENCE_TIME window_start_ = 0, window_end_ = 0, window_offset_ = 0;
    int32_t misses_ = 0;
    REFERENCE_TIME origin_ = 0;
    REFERENCE_TIME base_position_ = 0;
    REFERENCE_TIME elapsed_ = 0;
};

// Sums, differences and scalings of times that stop at the ends of the
// 64-bit range instead of wrapping: windows and positions come from callers
// and may lie at its ends.
REFERENCE_TIME SaturatingAdd(REFERENCE_TIME a, REFERENCE_TIME b);
REFERENCE_TIME SaturatingSub(REFERENCE_TIME a, REFERENCE_TIME b);
// a * mul / div, truncated.
REFERENCE_TIME SaturatingScale(REFERENCE_TIME a, int64_t mul, int64_t div);

}  // namespace kiso::playback
