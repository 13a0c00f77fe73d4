// The simulated board's own programme: moving colour bars with a caption
// (the channel and the time of day) and a tone.
#pragma once

#include <cstdint>
#include <string>

#include "platform/board/carriers.h"
#include "platform/board/live_encoder.h"

namespace kiso::board {

// Colour bars moved `frame` steps to the left, the caption in white on
// black below them. `black` draws a black picture instead.
void DrawPattern(const YuvPlanes& p, int64_t frame, const std::string& caption, bool black);

// `frames` stereo samples at 48 kHz from sample `start` on: a tone per
// channel as the station's sound and the chosen TV sound mode give it
// (bilingual: main 1 kHz, sub 700 Hz), or silence.
void MakeTone(int16_t* out, int frames, int64_t start, StationSound sound, int tv_sound_mode, bool silent);

}  // namespace kiso::board
