// The time stamps inside a 2048-byte program-stream pack: the pack's SCR
// and the PTS and DTS of its PES packets. Used to lay streams from several
// sources (a looped file, the live encoder) end to end on one clock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiso::board {

// A pack that can be passed on: an MPEG-2 pack header and units that fill
// exactly 2048 bytes.
bool IsWholePack(const uint8_t* pack, size_t size);

// The SCR base (90 kHz) of a whole pack.
int64_t PackScr(const uint8_t* pack);

// The first PTS in the pack and whether it belongs to a video stream; false
// when the pack has none.
bool FirstPts(const uint8_t* pack, int64_t* pts, bool* video);

// The latest of the pack's SCR and stamps.
int64_t LastStamp(const uint8_t* pack);

// Adds `delta` (90 kHz, may be negative) to the SCR and to every PTS and DTS
// of a whole pack, on the 33-bit clock.
void ShiftPack(uint8_t* pack, int64_t delta);

}  // namespace kiso::board
