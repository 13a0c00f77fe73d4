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

// Results of the recording end.
inline constexpr int32_t kRecEndUsedTheDisc = int32_t(0x87780029);
inline constexpr int32_t kRecEndCause3 = int32_t(0x87780026);
inline constexpr int32_t kRecEndCause4 = int32_t(0x8778001F);
inline constexpr int32_t kRecEndCause5 = int32_t(0x8778001E);
inline constexpr int32_t kRecEndDiscFull = int32_t(0x87780015);

// Main loop: a recording ended with a cause after a number of frames. The
// recording flags are cleared, the engine is given the bound to leave its
// recording state, and the answer is the status the tasks receive.
int32_t FinishRecordingEnd(VrHost& host, int32_t cause, int32_t frames);

// Main loop, after a recording ended: when the disc gained a program, the
// held decoder shows its first picture, which also becomes its
// representative picture, and the entry points set during the recording
// are written onto it; otherwise they are dropped.
void AdoptRecordedProgram(VrHost& host);
// Main loop: the whole recording end, up to the event of every task.
void HandleRecordingEnd(VrHost& host, int32_t cause, int32_t frames);

// Main loop: a playback ended with a cause (1 played to the end, 2
// stopped on request, else an engine result) at a frame.
void HandlePlaybackEnd(VrHost& host, int32_t cause, int32_t value);

}  // namespace vr::service
