// Records of a recording onto a DVD-VR disc that cross the engine's
// boundary: the host's client and overlay blocks, the encoding parameters
// the host sets through the engine and the encoder plug-in answers, and the
// stop information the encoder plug-in hands back when it has closed the
// object it wrote.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vr/plugin_interface.h"

namespace vr {

// Video attributes of an encoding: each field one byte.
struct VrEncVideoAttributes {
    uint8_t compressionMode;   // 0..1
    uint8_t tvSystem;          // 0 525/60, 1 625/50
    uint8_t aspectRatio;       // 0..1
    uint8_t appFlag;           // 0..1
    uint8_t line21Switch1;     // 0..1
    uint8_t line21Switch2;     // 0..1
    uint8_t resolution;        // 0..5
    uint8_t reserved;
};
static_assert(sizeof(VrEncVideoAttributes) == 8);

struct VrEncAudioAttributes {
    uint8_t codingMode;        // 0, 2, 3 or 4
    uint8_t appFlag;           // 0..1
    uint8_t quantDrc;          // 0, 1 or 3
    uint8_t numChannels;       // 0..7 or 9
    uint8_t bitrate;           // 1..14 (0 is taken as 9)
    uint8_t reserved[3];
};
static_assert(sizeof(VrEncAudioAttributes) == 8);

struct VrEncAttributes {
    VrEncVideoAttributes video;
    VrEncAudioAttributes audio;
};
static_assert(sizeof(VrEncAttributes) == 16);

struct VrEncVAddParams {
    int32_t pf;                // 0..1
    int32_t enc;               // 0..1
    int32_t averageBitrate;    // bit/s, 0..10080000
    int32_t maximumBitrate;    // bit/s, 0..10080000
};
static_assert(sizeof(VrEncVAddParams) == 16);

struct VrEncVobExtraInfo {
    uint32_t flags;
    uint32_t rdi;
    uint32_t numSubPictures;
    uint32_t subPictureInfo;
};
static_assert(sizeof(VrEncVobExtraInfo) == 16);

// Stream types of VRRecStart and VOB types of the stop information.
inline constexpr int32_t kRecMovie = 1;
inline constexpr int32_t kRecStill = 2;
inline constexpr int32_t kRecStillWithAudio = 3;
inline constexpr int32_t kRecAdditionalAudio = 4;

// What the encoder plug-in reports when it has closed the object it wrote
// (48 bytes, copied by the engine before the stop callback returns).
struct VrRecStopInfo {
    int32_t vobType;           // kRecMovie, kRecStill, kRecStillWithAudio
    int32_t vobId;             // number of the object written
    int32_t cutCount;          // frames (movie) or pictures (still) to cut from the tail
    int32_t writtenSize;       // sectors written; the engine replaces it by the sectors it keeps
    VrEncVideoAttributes video;
    VrEncAudioAttributes audio;
    uint32_t startPtm[2];      // 90 kHz ticks, low word first
    uint32_t endPtm[2];        // recomputed by the engine from what it keeps
};
static_assert(sizeof(VrRecStopInfo) == 48);
static_assert(offsetof(VrRecStopInfo, video) == 16 && offsetof(VrRecStopInfo, startPtm) == 32);

// The host's recording stop callback: the port, the final stop cause (the
// encoder's, or an engine code when the recording could not be kept) and
// the updated stop information. Its result is ignored.
using HostRecStopCallbackFn = int32_t(const PortInfo* port, int32_t stopCause, const VrRecStopInfo* stopInfo,
                                      intptr_t value);

// The host's 16-byte client block of VRRecAllocResources; the engine calls
// the first word and keeps the rest unread.
struct VrRecClientBlock {
    HostRecStopCallbackFn* stopCallback;
    uint32_t kept[3];
};

// The host's overlay block: owner window, a word the engine writes back,
// the window rectangle and a last value handed to the overlay slots.
struct VrOverlayBlock {
    PiWindow owner;
    int32_t word;
    int32_t x, y, width, height;
    int32_t value;
};

}  // namespace vr
