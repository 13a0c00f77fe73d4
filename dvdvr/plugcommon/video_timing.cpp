/*
 * Every duration here follows from the TV system last set. The setters store the flag and both
 * frame lengths under one lock, so a reader never sees a mix of the two systems. HundredNs and Ms
 * build on Ticks, which takes the lock for them, and the reverse conversions divide by the stored
 * length, dropping part frames.
 */
#include "dvdvr/plugcommon/video_timing.h"

namespace kiso::vr {

void CVideoTiming::SetNtsc() {
    std::lock_guard lk(mu_);
    pal_ = false;
    frame_100ns_ = kNtsc100ns;
    frame_ticks_ = kNtscTicks;
}

void CVideoTiming::SetPal() {
    std::lock_guard lk(mu_);
    pal_ = true;
    frame_100ns_ = kPal100ns;
    frame_ticks_ = kPalTicks;
}

bool CVideoTiming::IsPal() const {
    std::lock_guard lk(mu_);
    return pal_;
}

int64_t CVideoTiming::Ticks(int64_t frames) const {
    std::lock_guard lk(mu_);
    return frames * frame_ticks_;
}

// Multiplies before the one division, so rounding does not add up per frame: 3 NTSC frames are
// 9009 ticks and give 1001000, where 3 x 333666 would be 1000998.
int64_t CVideoTiming::HundredNs(int64_t frames) const { return Ticks(frames) * 1000 / 9; }

int32_t CVideoTiming::Ms(int64_t frames) const { return static_cast<int32_t>(HundredNs(frames) / 10000); }

int32_t CVideoTiming::FramesFromHundredNs(int64_t units) const {
    std::lock_guard lk(mu_);
    return static_cast<int32_t>(units / frame_100ns_);
}

int32_t CVideoTiming::FramesFromTicks(int64_t ticks) const {
    std::lock_guard lk(mu_);
    return static_cast<int32_t>(ticks / frame_ticks_);
}

int64_t CVideoTiming::FrameDuration() const {
    std::lock_guard lk(mu_);
    return frame_100ns_;
}

int32_t CVideoTiming::Height() const { return IsPal() ? 576 : 480; }

com::HRESULT CVideoTiming::PictureSize(int index, int32_t* width, int32_t* height) const {
    static constexpr int32_t kWidths[] = {720, 704, 352, 352, 544, 480};
    if (index < 0 || index > 5) return com::E_FAIL;
    const int32_t full = Height();
    if (width) *width = kWidths[index];
    if (height) *height = index == 3 ? full / 2 : full;
    return com::S_OK;
}

CVideoTiming& ProcessVideoTiming() {
    static CVideoTiming timing;
    return timing;
}

}  // namespace kiso::vr
