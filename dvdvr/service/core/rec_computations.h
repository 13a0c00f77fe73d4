// Computations for the recording commands: the time still recordable on
// the mounted disc at the current bit rate, the encoder settings for a
// requested total bit rate, and whether the encoder reports itself encoding.
#pragma once

#include <array>
#include <cstdint>

#include "dvdvr/service/core/service_state.h"
#include "vr/plugin_interface.h"

namespace vr::service {

// Sectors kept free on every disc; only what lies above counts.
inline constexpr int64_t kReservedSectors = 56320;
// The requested total bit rates the encoder settings serve.
inline constexpr uint32_t kLowestTotalRate = 2000000;
inline constexpr uint32_t kHighestTotalRate = 9500000;

// The engine's disc information query (VRFsGetDiscInfo) and recording
// status query (VRRecGetStatus); tests give their own.
using DiscInfoQuery = int32_t (*)(VrDiscHandle* disc, int32_t type, int32_t maxRate, int32_t aveRate, void* info,
                                  void* contents);
using RecStatusQuery = int32_t (*)(VrRecResource* rec, PiStatusRecord* status, void* extra);

// The seconds still recordable on `disc` at the state's total bit rate: 0 with 4317
// without a disc, 0 with 19 on a write-protected disc, 0 with 87 when the
// bit rate is 0, the cached value with the mapped error when the engine
// fails. A computed value is kept per recording mode and answered again
// until a recording runs.
int32_t RemainingRecordableTime(ServiceState& state, VrDiscHandle* disc, bool readOnly, bool recording,
                                int32_t& seconds, DiscInfoQuery query);

// Encoder settings for a total bit rate.
struct EncoderSettings {
    uint32_t resolution = 0;  // 1 or 2
    uint32_t peakVideo = 0;
    uint32_t averageVideo = 0;
    uint32_t audio = 0;
};
// The bitrate rows LP, SP, XP, XP2, each {total, peak video, average video,
// audio}.
using BitrateRows = std::array<std::array<uint32_t, 4>, 4>;
// 0, or 87 when the rate lies outside 2000000..9500000.
int32_t ChooseEncoderSettings(const BitrateRows& rows, uint32_t totalRate, EncoderSettings& out);

// 1 while the encoder reports itself encoding (bit 16 of its extra status
// in the states that can encode), else 0; 0 without the recording resource
// or the encoder interface.
uint32_t EncoderStatusBit(VrRecResource* rec, bool encoderInterface, RecStatusQuery query);

}  // namespace vr::service
