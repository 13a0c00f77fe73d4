/*
 * Converts recording parameters between the packed 32-bit words of the clients, plain structs and
 * the engine's encoding attributes, and works out the total bit rate and the recording state. A
 * client's bytes go through a Read function and a Valid check before a Put function, which relies
 * on the checked ranges; the Of functions and the Write functions lead back. The way back is not
 * exact: the TV system comes from the service, flags are reduced to their known bits, and an
 * unknown audio rate does not survive. Nothing here keeps state.
 */
#include "dvdvr/service/core/rec_records.h"

#include <algorithm>
#include <iterator>

#include "vr/vr_service.h"

namespace vr::service {
namespace {

struct AudioRateCode {
    int32_t rate;
    uint8_t code;
};
// The codes do not follow the rates (153600 has 14), so both lookups scan the whole table. Rates
// and codes must each stay unique, and code 0 must stay unused because it means not found.
constexpr AudioRateCode kAudioRates[] = {
    {64000, 1},   {80000, 2},   {96000, 3},   {112000, 4},  {128000, 5},  {153600, 14}, {160000, 6},
    {192000, 7},  {224000, 8},  {256000, 9},  {320000, 10}, {384000, 11}, {448000, 12}, {768000, 13},
};

// The encoder's audio coding kinds by channel mode 0, 1, 2, and the mode
// value each fixes (channel mode 0 takes it from flag 0x08).
constexpr uint8_t kCodingOfChannelMode[] = {2, 0, 4};
constexpr uint8_t kModeValueAc3 = 3;
constexpr uint8_t kDualChannel = 9;

// Either bit turns option 1 on, but only the low bit is read back: a client that sent 0x02 or 0x03
// gets 0x01.
constexpr uint32_t kOption1 = 0x03;
constexpr uint32_t kOption1ReadBack = 0x01;
constexpr uint32_t kOption2 = 0x04;
constexpr uint32_t kOption3 = 0x08;
constexpr uint32_t kAudioEncoderFlag = 0x01;
constexpr uint32_t kAudioDualFlag = 0x04;
constexpr uint32_t kAudioModeFlag = 0x08;

int32_t RecordI32(const uint8_t* b, size_t at) { return int32_t(Get32(b, at)); }

}  // namespace

VideoParamRecord ReadVideoParam(std::span<const uint8_t, kVideoParamSize> in) {
    const uint8_t* b = in.data();
    return {RecordI32(b, 0), RecordI32(b, 4), RecordI32(b, 8), RecordI32(b, 12), RecordI32(b, 16), RecordI32(b, 20), Get32(b, 24)};
}

void WriteVideoParam(const VideoParamRecord& r, std::span<uint8_t, kVideoParamSize> out) {
    uint8_t* b = out.data();
    Put32(b, 0, uint32_t(r.tvSystem));
    Put32(b, 4, uint32_t(r.streamKind));
    Put32(b, 8, uint32_t(r.peakRate));
    Put32(b, 12, uint32_t(r.averageRate));
    Put32(b, 16, uint32_t(r.resolution));
    Put32(b, 20, uint32_t(r.aspect));
    Put32(b, 24, r.options);
}

AudioParamRecord ReadAudioParam(std::span<const uint8_t, kAudioParamSize> in) {
    const uint8_t* b = in.data();
    return {RecordI32(b, 0), RecordI32(b, 4), RecordI32(b, 8), Get32(b, 12)};
}

void WriteAudioParam(const AudioParamRecord& r, std::span<uint8_t, kAudioParamSize> out) {
    uint8_t* b = out.data();
    Put32(b, 0, uint32_t(r.channelMode));
    Put32(b, 4, uint32_t(r.bitRate));
    Put32(b, 8, uint32_t(r.coding));
    Put32(b, 12, r.flags);
}

// The resolution is narrowed to a byte in PutVideoParam, so its range is checked here; the rates
// pass through unchecked.
bool ValidVideoParam(const VideoParamRecord& r) { return r.resolution >= 0 && r.resolution <= 5; }

// The channel mode later indexes a table of three entries, and coding - 1 must fit a byte, so
// PutAudioParam must not be called before this check has passed.
bool ValidAudioParam(const AudioParamRecord& r) {
    return r.channelMode >= 0 && r.channelMode <= 2 && r.coding >= 1 && r.coding <= 8;
}

int32_t AudioRateOfCode(uint8_t code) {
    for (const AudioRateCode& e : kAudioRates)
        if (e.code == code) return e.rate;
    return 0;
}

uint8_t AudioCodeOfRate(int32_t rate) {
    for (const AudioRateCode& e : kAudioRates)
        if (e.rate == rate) return e.code;
    return 0;
}

void PutVideoParam(const VideoParamRecord& r, uint32_t tvStandard, EngineEncodeParams& p) {
    VrEncVideoAttributes& v = p.attributes.video;
    v.tvSystem = tvStandard != 0 ? 1 : 0;
    // Any kind other than 2 becomes 0, which VideoParamOf reads back as kind 1.
    v.compressionMode = r.streamKind == 2 ? 1 : 0;
    v.resolution = uint8_t(r.resolution);
    v.aspectRatio = r.aspect != 0 ? 1 : 0;
    v.appFlag = (r.options & kOption1) ? 1 : 0;
    v.line21Switch1 = (r.options & kOption2) ? 1 : 0;
    v.line21Switch2 = (r.options & kOption3) ? 1 : 0;
    p.added.maximumBitrate = r.peakRate;
    p.added.averageBitrate = r.averageRate;
}

void PutAudioParam(const AudioParamRecord& r, EngineEncodeParams& p) {
    VrEncAudioAttributes& a = p.attributes.audio;
    a.codingMode = kCodingOfChannelMode[r.channelMode];
    // Channel mode 1 fixes the value at 3 and mode 2 at 0; flag 0x08 counts only in mode 0.
    a.quantDrc = r.channelMode == 1 ? kModeValueAc3 : r.channelMode == 2 ? 0 : (r.flags & kAudioModeFlag) ? 1 : 0;
    // An unknown rate leaves the old code in place, so `p` must already hold the encoder's current
    // parameters.
    if (const uint8_t code = AudioCodeOfRate(r.bitRate)) a.bitrate = code;
    // Coding 2 gives 9 with flag 0x04 and 1 without it. Codings up to 8 give at most 7, so 9 stays
    // unambiguous when read back.
    a.numChannels = r.coding == 2 && (r.flags & kAudioDualFlag) ? kDualChannel : uint8_t(r.coding - 1);
    a.appFlag = (r.flags & kAudioEncoderFlag) ? 1 : 0;
}

VideoParamRecord VideoParamOf(const EngineEncodeParams& p) {
    const VrEncVideoAttributes& v = p.attributes.video;
    VideoParamRecord r;
    r.tvSystem = v.tvSystem;
    r.streamKind = v.compressionMode == 1 ? 2 : 1;
    r.peakRate = p.added.maximumBitrate;
    r.averageRate = p.added.averageBitrate;
    r.resolution = v.resolution;
    r.aspect = v.aspectRatio;
    r.options = (v.appFlag ? kOption1ReadBack : 0) | (v.line21Switch1 ? kOption2 : 0) | (v.line21Switch2 ? kOption3 : 0);
    return r;
}

AudioParamRecord AudioParamOf(const EngineEncodeParams& p) {
    const VrEncAudioAttributes& a = p.attributes.audio;
    AudioParamRecord r;
    const auto* mode = std::find(std::begin(kCodingOfChannelMode), std::end(kCodingOfChannelMode), a.codingMode);
    // A coding mode outside the table reads as channel mode 0.
    r.channelMode = mode != std::end(kCodingOfChannelMode) ? int32_t(mode - std::begin(kCodingOfChannelMode)) : 0;
    r.bitRate = AudioRateOfCode(a.bitrate);
    r.coding = a.numChannels == kDualChannel ? 2 : a.numChannels + 1;
    r.flags = (a.appFlag ? kAudioEncoderFlag : 0) | (a.numChannels == kDualChannel ? kAudioDualFlag : 0) |
              (r.channelMode == 0 && a.quantDrc == 1 ? kAudioModeFlag : 0);
    return r;
}

uint32_t TotalBitRateOf(const VideoParamRecord& video, const AudioParamRecord& audio) {
    const int64_t sum = int64_t(video.averageRate) + int64_t(audio.bitRate);
    // The factor adds 7 percent: 4600000 video and 384000 audio give 4984000, and so 5332880. The
    // 64-bit product cannot overflow, and a negative sum ends as 0.
    const int64_t total = sum * 107 / 100;
    return total <= 0 ? 0 : total > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(total);
}

int32_t RecordingStateOf(uint32_t s, uint32_t extraWord, bool discMounted) {
    // In state 5 an extra word of 0x10000 gives 2 with a disc and 1 without; with bit 16 clear the
    // answer is 0.
    if (s == 2 || (s >= 4 && s <= 7)) return (extraWord >> 16) & 1 ? (discMounted ? 2 : 1) : 0;
    if ((s >= 8 && s <= 11) || s == 16 || s == 17) return 3;
    return 0;
}

}  // namespace vr::service
