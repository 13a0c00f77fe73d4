/*
 * Turns pack time stamps into start and stop times on the graph's stream clock and derives the
 * play position from the same anchor. Stamp takes the given pts or the one parsed from the pack,
 * scales it to 100 ns units, subtracts the base and measures its distance from an anchor pair: a
 * pack time and the clock time it was tied to. That pair is set on the first pack after an
 * unanchoring and moved when stamps jump or keep missing the play window. Setters and Stamp meet
 * only in the fields under mu_, so a setting takes effect with the next pack stamped.
 */
#include "dvdvr/decoder/pack_timeline.h"

#include <limits>

#include "dvdvr/decoder/pack_parser.h"

namespace kiso::playback {

namespace {
constexpr REFERENCE_TIME kMax = std::numeric_limits<REFERENCE_TIME>::max();
constexpr REFERENCE_TIME kMin = std::numeric_limits<REFERENCE_TIME>::min();
constexpr REFERENCE_TIME kSecond = media::kUnitsPerSecond;
constexpr REFERENCE_TIME kMaxAhead = 6 * kSecond;
constexpr REFERENCE_TIME kJump = 2 * kSecond;
constexpr REFERENCE_TIME kSampleLength = kSecond / 2;
constexpr REFERENCE_TIME kEarlyMargin = 2 * kSecond;
constexpr REFERENCE_TIME kLateMargin = 15'000'000;
}  // namespace

REFERENCE_TIME SaturatingAdd(REFERENCE_TIME a, REFERENCE_TIME b) {
    REFERENCE_TIME r;
    // A sum can only overflow when both operands have the same sign, so the sign of b alone tells
    // which end was passed.
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax : kMin;
    return r;
}

REFERENCE_TIME SaturatingSub(REFERENCE_TIME a, REFERENCE_TIME b) {
    REFERENCE_TIME r;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kMax : kMin;
    return r;
}

REFERENCE_TIME SaturatingScale(REFERENCE_TIME a, int64_t mul, int64_t div) {
    if (div == 0) return a;
    REFERENCE_TIME r;
    // The product is clamped before the division, so an overflowing product gives an end of the
    // range even where the quotient would have fitted.
    if (__builtin_mul_overflow(a, mul, &r)) return ((a < 0) != (mul < 0)) != (div < 0) ? kMin : kMax;
    // The smallest value divided by -1 has no 64-bit result and would be undefined behaviour.
    if (r == kMin && div == -1) return kMax;
    return r / div;
}

com::HRESULT PackTimeline::Stamp(media::IMediaSample* sample, int64_t pts, REFERENCE_TIME now) {
    if (!sample) return com::E_POINTER;
    // Zero means that the caller has no pts, so the pack's own header is consulted.
    if (pts == 0) {
        uint8_t* bytes = nullptr;
        if (com::Succeeded(sample->GetPointer(&bytes)) && bytes) {
            PackParser parser;
            parser.AttachPack(bytes, static_cast<size_t>(std::max(sample->GetActualDataLength(), 0)));
            if (parser.IsPack() && parser.HasPts()) pts = parser.Pts();
        }
    }
    if (pts == 0) {
        sample->SetMediaTime(nullptr, nullptr);
        sample->SetSyncPoint(false);
        return sample->SetTime(nullptr, nullptr);
    }
    REFERENCE_TIME start = 0, stop = 0;
    {
        // The lock covers the mapping only; the calls into the sample are made outside it.
        std::lock_guard lock(mu_);
        // From 90 kHz ticks to 100 ns units: 90000 * 1000 / 9 = 10,000,000, one second.
        const REFERENCE_TIME t = SaturatingScale(pts, 1000, 9);
        REFERENCE_TIME r = SaturatingSub(t, pts_base_);
        REFERENCE_TIME d = 0;
        if (free_running_) {
            // Where this pack would start, latency aside, if the old anchor still held. More than
            // two seconds from the last start, or over six ahead of now, counts as a jump and
            // anchors anew.
            const REFERENCE_TIME planned = SaturatingAdd(anchor_clock_, SaturatingSub(r, anchor_time_));
            if (planned < SaturatingSub(last_start_, kJump) || planned > SaturatingAdd(last_start_, kJump) ||
                SaturatingSub(planned, now) > kMaxAhead)
                anchored_ = false;
            if (!anchored_) AnchorLocked(r, now);
            d = SaturatingSub(r, anchor_time_);
        } else {
            if (!anchored_) {
                AnchorLocked(r, now);
                last_start_ = now;
                window_offset_ = 0;
            }
            const bool outside =
                t < SaturatingSub(SaturatingAdd(window_start_, window_offset_), kEarlyMargin) ||
                t > SaturatingAdd(SaturatingAdd(window_end_, window_offset_), kLateMargin);
            if (!outside) {
                // One pack inside the window clears the count, so only an unbroken run of ten
                // misses lets the next one move the window.
                misses_ = 0;
            } else if (misses_ < kWindowMisses) {
                // Plays about two latencies after now.
                const REFERENCE_TIME ahead = SaturatingAdd(SaturatingSub(now, anchor_clock_), latency_);
                r = SaturatingAdd(anchor_time_, Spreads() ? SaturatingScale(ahead, speed_, 1000) : ahead);
                ++misses_;
            } else {
                // The window moves to this pack, which plays one latency after now.
                window_offset_ = SaturatingSub(r, window_start_);
                anchor_time_ = SaturatingAdd(SaturatingSub(anchor_clock_, now), r);
                misses_ = 0;
            }
            d = SaturatingSub(r, anchor_time_);
            // At speed 4000, packs 4 s apart start 1 s apart; in reverse, falling stamps and the
            // negative speed give rising starts.
            if (Spreads()) d = SaturatingScale(d, 1000, speed_);
        }
        start = SaturatingAdd(SaturatingAdd(anchor_clock_, latency_), d);
        if (SaturatingSub(start, now) > kMaxAhead) start = SaturatingAdd(now, kMaxAhead);
        last_start_ = start;
        stop = SaturatingAdd(start, kSampleLength);
    }
    sample->SetMediaTime(&start, &stop);
    sample->SetSyncPoint(true);
    return sample->SetTime(&start, &stop);
}

// The caller holds mu_. The position clock's origin lies one latency after now, when the anchoring
// pack starts.
void PackTimeline::AnchorLocked(REFERENCE_TIME r, REFERENCE_TIME now) {
    anchor_time_ = r;
    anchor_clock_ = now;
    origin_ = SaturatingAdd(now, latency_);
    anchored_ = true;
}

void PackTimeline::SetPtsBase(REFERENCE_TIME base) {
    std::lock_guard lock(mu_);
    pts_base_ = base;
}

void PackTimeline::SetSpeed(int32_t speed) {
    std::lock_guard lock(mu_);
    speed_ = speed;
}

int32_t PackTimeline::Speed() const {
    std::lock_guard lock(mu_);
    return speed_;
}

void PackTimeline::SetLatency(int32_t ms) {
    std::lock_guard lock(mu_);
    latency_ = REFERENCE_TIME{ms} * media::kUnitsPerMs;
}

void PackTimeline::SetFreeRunning(bool on) {
    std::lock_guard lock(mu_);
    free_running_ = on;
}

bool PackTimeline::FreeRunning() const {
    std::lock_guard lock(mu_);
    return free_running_;
}

void PackTimeline::SetPlayWindow(REFERENCE_TIME start, REFERENCE_TIME end) {
    std::lock_guard lock(mu_);
    window_start_ = start;
    window_end_ = end;
}

void PackTimeline::SetPosition(const REFERENCE_TIME* current, const REFERENCE_TIME* base, bool restart,
                               REFERENCE_TIME now) {
    std::lock_guard lock(mu_);
    origin_ = SaturatingAdd(now, latency_);
    if (restart) anchored_ = false;
    if (current) elapsed_ = *current;
    if (base) {
        base_position_ = *base;
        // Stored relative to the base, because GetPosition adds the base back: current 90 and base
        // 60 keep 30 and report 90.
        if (current) elapsed_ = SaturatingSub(*current, *base);
    }
}

void PackTimeline::RestartPositionClock(REFERENCE_TIME now) {
    std::lock_guard lock(mu_);
    origin_ = now;
}

REFERENCE_TIME PackTimeline::GetPosition(REFERENCE_TIME now) {
    std::lock_guard lock(mu_);
    if (anchored_) {
        // Before the origin the run is negative and counts as zero, so the position waits at the
        // base. At speed 2000, a 3 s run adds 6 s. While unanchored, the last elapsed value
        // stands.
        const REFERENCE_TIME run = std::max<REFERENCE_TIME>(SaturatingSub(now, origin_), 0);
        elapsed_ = std::max<REFERENCE_TIME>(SaturatingScale(run, speed_, 1000), 0);
    }
    return SaturatingAdd(base_position_, elapsed_);
}

REFERENCE_TIME PackTimeline::GetTimelineAnchor() const {
    std::lock_guard lock(mu_);
    return anchor_time_;
}

void PackTimeline::Unanchor() {
    std::lock_guard lock(mu_);
    anchored_ = false;
}

bool PackTimeline::Anchored() const {
    std::lock_guard lock(mu_);
    return anchored_;
}

}  // namespace kiso::playback
