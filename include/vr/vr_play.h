// Records of a playback from a DVD-VR disc that cross the engine's
// boundary: the host's client block with its stop callback, the speed
// record, the flags of starts, seeks and thumbnails, and the program list
// the engine hands the decoder plug-in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vr/plugin_interface.h"
#include "vr/vr_record.h"

namespace vr {

// The host's playback stop callback: the port, the frame the playback
// stopped at (in the host's timeline), the decoder's stop cause and its
// value. Its result is ignored. It runs on the engine's stop worker.
using HostPlyStopCallbackFn = int32_t(const PortInfo* port, int32_t frame, int32_t stopCause, int32_t value);

// The host's 16-byte client block of VRPlyAllocResources; the engine calls
// the first word and keeps the rest unread.
struct VrPlyClientBlock {
    HostPlyStopCallbackFn* stopCallback;
    uint32_t kept[2];
};
static_assert(sizeof(VrPlyClientBlock) == 16);

// Playback speed as a fraction.
struct VrPlySpeed {
    int32_t numerator;
    int32_t denominator;
};
static_assert(sizeof(VrPlySpeed) == 8);

// Flags of VRPlyStart*, VRPlySeek* and the thumbnail calls, passed on to
// the decoder unchanged.
inline constexpr int32_t kPlyFlagCmSkip = 0x10000;       // skip commercials
inline constexpr int32_t kPlyFlagProgramSet = 0x20000;   // play the program already set in the decoder

// One cell of the program list handed to DEC SetProgram.
inline constexpr uint32_t kTagProgramList = 0x80002020;
struct VrPlyProgramEntry {
    int32_t cellType;   // 0 movie, 1 still
    int32_t vobId;
    uint32_t startPos;
    uint32_t endPos;
};
static_assert(sizeof(VrPlyProgramEntry) == 16);

}  // namespace vr
