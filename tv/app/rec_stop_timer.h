// The recording stop timer: each press within 7 s steps the duration on
// (15 min, 30 min, ... 5 h) as long as it fits the recording space; a later
// press, or a step past the space or past 5 h, turns it off. Warnings are
// given at 5 minutes and at 1 minute before the end.
#pragma once

#include <cstdint>

#include "platform/clock/clock.h"

namespace kiso::tvapp {

class CRecStopTimer {
public:
    explicit CRecStopTimer(clock::Clock& clock) : clock_(clock) {}
    virtual ~CRecStopTimer() = default;

    // Turns the timer off; returns 1.
    int Reset();
    // A press, with the seconds of recording space left; the new duration
    // in seconds (0 = off).
    int64_t StepDuration(int64_t space_seconds);
    // 1 and the seconds left (0 once passed) while on; 0 when off.
    int GetRemaining(int64_t& seconds) const;
    // 300 or 60 the first time the remaining time falls to that threshold;
    // 0 otherwise.
    int NextWarning();

    int64_t Duration() const { return duration_; }

private:
    int64_t NowSeconds() const;

    clock::Clock& clock_;
    int64_t start_ = 0;
    int64_t duration_ = 0;
    int last_warning_ = 0;
};

}  // namespace kiso::tvapp
