/*
 * Derives the time left from start_, duration_ and the clock at each call, so nothing runs between
 * calls and NextWarning has to be polled. Passing the end does not turn the timer off: duration_
 * stays set until Reset or a press clears it.
 */
#include "tv/app/rec_stop_timer.h"

#include <array>
#include <chrono>

namespace kiso::tvapp {
namespace {
constexpr std::array<int64_t, 9> kSteps{900, 1800, 2700, 3600, 5400, 7200, 10800, 14400, 18000};
constexpr int64_t kPressWindow = 7;
}  // namespace

int64_t CRecStopTimer::NowSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.Now().time_since_epoch()).count();
}

int CRecStopTimer::Reset() {
    duration_ = 0;
    last_warning_ = 0;
    return 1;
}

int64_t CRecStopTimer::StepDuration(int64_t space_seconds) {
    const int64_t now = NowSeconds();
    if (duration_ == 0) {
        // Exactly 900 s of space is not enough for the first step, and the timer then stays off.
        if (space_seconds > kSteps.front()) duration_ = kSteps.front();
    } else if (now - start_ > kPressWindow) {
        Reset();
    } else {
        size_t k = 0;
        while (k < kSteps.size() && kSteps[k] != duration_) ++k;
        // With 900 s set and 2000 s of space, a press gives 1800; the next would need 2700 and
        // turns the timer off.
        if (k + 1 >= kSteps.size() || kSteps[k + 1] > space_seconds)
            Reset();
        else
            duration_ = kSteps[k + 1];
    }
    // Each press restarts both the countdown and the 7 s window.
    start_ = now;
    return duration_;
}

int CRecStopTimer::GetRemaining(int64_t& seconds) const {
    if (duration_ == 0) return 0;
    int64_t left = duration_ - (NowSeconds() - start_);
    seconds = left > 0 ? left : 0;
    return 1;
}

int CRecStopTimer::NextWarning() {
    int64_t left = 0;
    if (!GetRemaining(left)) return 0;
    if (left > 60 && left <= 300 && last_warning_ != 300 && last_warning_ != 60) return last_warning_ = 300;
    // If the first poll comes at 45 s left, 60 is given directly and 300 is skipped.
    if (left > 0 && left <= 60 && last_warning_ != 60) return last_warning_ = 60;
    return 0;
}

}  // namespace kiso::tvapp
