// The records of the recording commands as clients send and receive them
// (video and audio parameters, the recording status) and the tables that
// turn the parameters into the engine's encoding attributes and back.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "vr/vr_record.h"

namespace vr::service {

// Video parameters: TV system, stream kind (2 MPEG-2), peak and average
// video bit rate, resolution code 0..5, aspect (non-zero wide), options
// (0x03 option 1, 0x04 option 2, 0x08 option 3).
struct VideoParamRecord {
    int32_t tvSystem = 0;
    int32_t streamKind = 2;
    int32_t peakRate = 0;
    int32_t averageRate = 0;
    int32_t resolution = 0;
    int32_t aspect = 0;
    uint32_t options = 0;
    bool operator==(const VideoParamRecord&) const = default;
};
inline constexpr size_t kVideoParamSize = 28;
static_assert(kVideoParamSize == 7 * 4, "the video parameters are 28 bytes");

// Audio parameters: channel mode 0..2, bit rate (bit/s), coding 1..8,
// flags (0x01 encoder flag, 0x04 dual channel with coding 2, 0x08 the
// mode value of channel mode 0).
struct AudioParamRecord {
    int32_t channelMode = 0;
    int32_t bitRate = 0;
    int32_t coding = 2;
    uint32_t flags = 0;
    bool operator==(const AudioParamRecord&) const = default;
};
inline constexpr size_t kAudioParamSize = 16;
static_assert(kAudioParamSize == 4 * 4, "the audio parameters are 16 bytes");

inline constexpr size_t kRecStatusSize = 48;

VideoParamRecord ReadVideoParam(std::span<const uint8_t, kVideoParamSize> in);
void WriteVideoParam(const VideoParamRecord& r, std::span<uint8_t, kVideoParamSize> out);
AudioParamRecord ReadAudioParam(std::span<const uint8_t, kAudioParamSize> in);
void WriteAudioParam(const AudioParamRecord& r, std::span<uint8_t, kAudioParamSize> out);

// What a client may send: resolution 0..5; channel mode 0..2 and coding
// 1..8. An audio bit rate outside the table is taken (it leaves the
// encoder's rate as it was).
bool ValidVideoParam(const VideoParamRecord& r);
bool ValidAudioParam(const AudioParamRecord& r);

// The engine's encoding parameters as VRRecGetParams gives them.
struct EngineEncodeParams {
    VrEncAttributes attributes{};
    VrEncVAddParams added{};
    VrEncVobExtraInfo extra{};
};

// The audio bit rate of an engine rate code, 0 for a code not in the
// table; and the code of a rate, 0 for a rate not in it.
int32_t AudioRateOfCode(uint8_t code);
uint8_t AudioCodeOfRate(int32_t rate);

// Puts the parameters into the engine's attributes; the TV system is the
// service's own (0 NTSC, else PAL), whatever the record says.
void PutVideoParam(const VideoParamRecord& r, uint32_t tvStandard, EngineEncodeParams& p);
void PutAudioParam(const AudioParamRecord& r, EngineEncodeParams& p);
// Reads them back from the engine's attributes.
VideoParamRecord VideoParamOf(const EngineEncodeParams& p);
AudioParamRecord AudioParamOf(const EngineEncodeParams& p);

// (average video + audio) x 107 / 100, in 64 bits and kept to 32.
uint32_t TotalBitRateOf(const VideoParamRecord& video, const AudioParamRecord& audio);

// The state of the recording status from the engine's recording state `s`
// and the encoder's extra status word: capture without a disc 1, with a
// mounted disc 2, recording 3, else 0.
int32_t RecordingStateOf(uint32_t s, uint32_t extraWord, bool discMounted);

}  // namespace vr::service
