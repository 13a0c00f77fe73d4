// The recording commands (group 0x05): loading an encoder module, a class
// or a capture-graph module into the encoder plug-in, the recording modes
// and the encoder's video and audio parameters, the preview, the start and
// stop of a recording, its status, channels, TV sound and the settings the
// encoder interface takes directly.
#pragma once

#include <array>
#include <cstdint>

#include "dvdvr/service/core/command_table.h"
#include "dvdvr/service/core/rec_records.h"
#include "platform/com/unknown.h"
#include "vr/port_info.h"
#include "vr/vr_encoder.h"
#include "vr/vr_handles.h"

namespace vr::service {

class VrHost;

inline constexpr uint32_t VRCMD_REC_LOAD_ENCODER_MODULE = 0x10501;
inline constexpr uint32_t VRCMD_REC_SET_MODE = 0x10502;
inline constexpr uint32_t VRCMD_REC_INPUT_PORT = 0x10503;
inline constexpr uint32_t VRCMD_REC_VIDEO_PARAM = 0x10504;
inline constexpr uint32_t VRCMD_REC_AUDIO_PARAM = 0x10505;
inline constexpr uint32_t VRCMD_REC_ENCODER_RESERVED = 0x10506;
inline constexpr uint32_t VRCMD_REC_START = 0x10507;
inline constexpr uint32_t VRCMD_REC_STOP = 0x10508;
inline constexpr uint32_t VRCMD_REC_PREVIEW_START = 0x10509;
inline constexpr uint32_t VRCMD_REC_PREVIEW_STOP = 0x1050A;
inline constexpr uint32_t VRCMD_REC_SET_BOARD_PARAM = 0x1050C;
inline constexpr uint32_t VRCMD_REC_GET_BOARD_PARAM = 0x1050D;
inline constexpr uint32_t VRCMD_REC_SET_CHANNEL = 0x1050E;
inline constexpr uint32_t VRCMD_REC_AUDIO_MODE = 0x1050F;
inline constexpr uint32_t VRCMD_REC_TUNER_CONTROL = 0x10511;
inline constexpr uint32_t VRCMD_REC_LOAD_ENCODER_CLSID = 0x10512;
inline constexpr uint32_t VRCMD_REC_COLOR_PARAM = 0x10513;
inline constexpr uint32_t VRCMD_REC_VIDEO_OPTION = 0x10514;
inline constexpr uint32_t VRCMD_REC_AUDIO_VOLUME = 0x10515;
inline constexpr uint32_t VRCMD_REC_LOAD_CAPTURE_MODULE = 0x80010510;

// Results of this group.
inline constexpr int32_t kEncoderAlreadyLoaded = 1074;
inline constexpr int32_t kEncoderInterfacePresent = 1056;
inline constexpr int32_t kTimeShiftLockHeld = int32_t(0x8778002D);
inline constexpr int32_t kResolutionRefused = int32_t(0x87780023);
inline constexpr int32_t kCaptureModuleLoaded = 1;

// The name of the lock held while an encoder module is loaded.
inline constexpr const char* kTimeShiftLockName = "{20F31AE2-D433-11D3-889E-00500465496D}";

// What the recording status is made of, as the main loop last left it; the
// status channel's thread reads only this.
struct RecStatusView {
    VrRecResource* recording = nullptr;
    kiso::com::ComPtr<kiso::vr::IVREncoder> encoder;
    PortInfo encoderPort{};
    VrDiscHandle* disc = nullptr;
    bool readOnly = false;
    bool recordingActive = false;
    int32_t programs = 0;
    uint32_t recordingMode = 0;
    uint32_t totalBitRate = 0;
    std::array<int32_t, 5> remainingSeconds{-1, -1, -1, -1, -1};
};

// The view of the host's state now; main thread.
RecStatusView MakeRecStatusView(VrHost& host);

// The 48-byte recording status from a view; nothing of the host's state
// changes. All zero with 0 without the encoder interface.
int32_t FillRecStatus(const RecStatusView& view, uint8_t (&out)[kRecStatusSize]);

// 1 while the encoder reports itself encoding; main thread.
bool EncodingActive(VrHost& host);

// Lets go of the encoder interface and the timeshift lock, as when the
// recording resources are freed.
void DropEncoder(VrHost& host);
// Binds the playback and recording resources held anew (to the mounted disc
// or to none), with the encoder that was loaded and its preview.
void RebindResources(VrHost& host);

int32_t RecLoadEncoderModule(VrHost& host, CommandContext& ctx);
int32_t RecLoadEncoderClsid(VrHost& host, CommandContext& ctx);
int32_t RecLoadCaptureModule(VrHost& host, CommandContext& ctx);
int32_t RecSetMode(VrHost& host, CommandContext& ctx);
int32_t RecInputPort(VrHost& host, CommandContext& ctx);
int32_t RecVideoParam(VrHost& host, CommandContext& ctx);
int32_t RecAudioParam(VrHost& host, CommandContext& ctx);
int32_t RecEncoderReserved(VrHost& host, CommandContext& ctx);
int32_t RecStart(VrHost& host, CommandContext& ctx);
int32_t RecStop(VrHost& host, CommandContext& ctx);
int32_t RecPreviewStart(VrHost& host, CommandContext& ctx);
int32_t RecPreviewStop(VrHost& host, CommandContext& ctx);
int32_t RecGetStatus(VrHost& host, CommandContext& ctx);  // status channel
int32_t RecSetBoardParam(VrHost& host, CommandContext& ctx);
int32_t RecGetBoardParam(VrHost& host, CommandContext& ctx);
int32_t RecSetChannel(VrHost& host, CommandContext& ctx);
int32_t RecAudioMode(VrHost& host, CommandContext& ctx);
int32_t RecTunerControl(VrHost& host, CommandContext& ctx);
int32_t RecColorParam(VrHost& host, CommandContext& ctx);
int32_t RecVideoOption(VrHost& host, CommandContext& ctx);
int32_t RecAudioVolume(VrHost& host, CommandContext& ctx);

}  // namespace vr::service
