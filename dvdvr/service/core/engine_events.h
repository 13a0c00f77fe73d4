// What the service does when the engine reports the end of a playback or of
// a recording: the resume point, the continuation of a continuous
// playback, the pause, and the events of every open task.
#pragma once

#include <chrono>
#include <cstdint>

namespace vr::service {

class VrHost;

// Results of the end events.
inline constexpr int32_t kEndStoppedOnRequest = int32_t(0x87780027);

// How long an end handler waits for the engine to leave its running state.
inline constexpr auto kEndSettleBound = std::chrono::seconds(5);

// Main loop: a playback ended with a cause (1 played to the end, 2
// stopped on request, else an engine result) at a frame.
void HandlePlaybackEnd(VrHost& host, int32_t cause, int32_t value);

}  // namespace vr::service
