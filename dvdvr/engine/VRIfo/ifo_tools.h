// Time arithmetic of the navigation data: presentation time (PTM, 90 kHz
// base), video fields and frames for 525/60 (TV system 0) and 625/50 (1),
// and the time map of a VOB built from its VOBU entries.
#pragma once

#include <cstdint>

#include "dvdvr/engine/VRIfo/tagged_list.h"
#include "vr/vr_result.h"

namespace vr::ifo {

// The first eight bytes of a stream-information entry; only TvSystem is
// read by the arithmetic.
using VrVideoAttributes = VrVideoAttr8;

// Answered by the lookups that fail: 525/60.
inline constexpr VrVideoAttributes kDefaultVideoAttributes{1, 0, 0, 0, 0, 0, 0, 0};

inline constexpr uint8_t kTv525 = 0;
inline constexpr uint8_t kTv625 = 1;

// PTM ticks per frame, 0 for an unknown TV system.
constexpr uint32_t PtmPerFrame(uint8_t tvSystem) {
    return tvSystem == kTv525 ? 3003 : tvSystem == kTv625 ? 3600 : 0;
}
// Frames per second, 0 for an unknown TV system.
constexpr uint32_t FramesPerSecond(uint8_t tvSystem) {
    return tvSystem == kTv525 ? 30 : tvSystem == kTv625 ? 25 : 0;
}
// Fields of one time-map unit (ten seconds), 0 for an unknown TV system.
constexpr uint32_t TmapUnit(uint8_t tvSystem) {
    return tvSystem == kTv525 ? 600 : tvSystem == kTv625 ? 500 : 0;
}

struct VrDateTime {
    uint16_t year;
    uint8_t month, day, hour, minute, second;
    uint8_t subSecond;  // fields within the second
};
static_assert(sizeof(VrDateTime) == 8);

// Frames of a PTM base (its low 32 bits, truncated); kErrParam for an
// unknown TV system.
int32_t IfoToolsPtmToFrames(VrVideoAttributes attr, uint64_t ptmBase);

// The PTM base of a frame count, computed in 32 bits; 0 for an unknown TV
// system.
uint64_t IfoToolsFramesToPtm(VrVideoAttributes attr, int32_t frames);

// Frames between two PTMs; a non-zero extension counts one frame less.
int32_t PtmRangeToFrames(VrVideoAttributes attr, uint32_t startBase, uint32_t startExt, uint32_t endBase,
                         uint32_t endExt);

// Builds the time map of a VOBU-entry list at `unit` fields per entry into
// `out` (a tagged list of VrTmapEntry) when out is given and `size` holds
// it. Answers the bytes the map needs; 0 when the VOBU list is missing or
// not a VOBU-entry list.
uint32_t IfoToolsMakeTmap(VrTaggedList* out, uint32_t size, const VrTaggedList* vobus, uint32_t unit);

// A recording date and time plus frames: the time moves in UTC calendar
// arithmetic (summer time cannot shift it); at most 127 hours are added.
// An unknown TV system answers the date unchanged.
VrDateTime AddFramesToDateTime(VrDateTime d, uint32_t frames, VrVideoAttributes attr);

}  // namespace vr::ifo
