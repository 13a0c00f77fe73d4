// The plug-ins' video timing: the TV system's frame duration, conversions
// between frame counts, 90 kHz ticks, 100 ns units and milliseconds, and the
// picture sizes of the encoder's size indexes. NTSC unless switched to PAL.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/com/result.h"

namespace kiso::vr {

class CVideoTiming {
public:
    static constexpr int64_t kNtscTicks = 3003;
    static constexpr int64_t kPalTicks = 3600;
    static constexpr int64_t kNtsc100ns = 333666;
    static constexpr int64_t kPal100ns = 400000;

    void SetNtsc();
    void SetPal();
    bool IsPal() const;

    // frames x ticks per frame.
    int64_t Ticks(int64_t frames) const;
    // frames x ticks x 1000 / 9 (truncating).
    int64_t HundredNs(int64_t frames) const;
    // HundredNs / 10000 (truncating).
    int32_t Ms(int64_t frames) const;
    int32_t FramesFromHundredNs(int64_t units) const;
    int32_t FramesFromTicks(int64_t ticks) const;
    // Frame duration in 100 ns units.
    int64_t FrameDuration() const;
    int32_t Height() const;
    // E_FAIL for an unknown index (nothing written).
    com::HRESULT PictureSize(int index, int32_t* width, int32_t* height) const;

private:
    mutable std::mutex mu_;
    bool pal_ = false;
    int64_t frame_100ns_ = kNtsc100ns;
    int64_t frame_ticks_ = kNtscTicks;
};

// The plug-in's one timing object (each plug-in library has its own).
CVideoTiming& ProcessVideoTiming();

}  // namespace kiso::vr
