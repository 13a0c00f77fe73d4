// The byte records the DVD-VR engine sends to the service, each written
// field by field (little-endian 32-bit words unless said otherwise), and the
// engine's 32-bit error values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "tv/kisoapi.h"

namespace kiso::tvapi::vrwrap {

// ---- error values ----
// Bits 16-31: the failing step (0x6000 + its number); bits 8-15: a detail;
// bits 0-7: the reason class. Every failure is made at the step that
// fails, so no inner value ever needs the caller's step added.
enum VrReason : uint8_t {
    kReasonNoOutput = 17,
    kReasonNoWindow = 18,
    kReasonRange = 19,
    kReasonStart = 34,
    kReasonStop = 36,
    kReasonCommand = 48,
    kReasonQuery = 49,
    kReasonNoTask = 130,
    kReasonDrive = 160,
    kReasonDisc = 161,
    kReasonClient = 162,
    kReasonNoService = 163,
    kReasonRecordRefused = 249,
};

// Where a failure happened; unique within the engine.
enum VrStep : uint16_t {
    kStepWindowArg = 1,
    kStepClientLibrary = 2,
    kStepTask = 3,
    kStepMessageWindow = 4,
    kStepEventFunctions = 5,
    kStepPollTimer = 6,
    kStepInitialCommands = 7,
    kStepSetInputMode = 10,
    kStepGetInputMode,
    kStepSetChannel,
    kStepSetVoiceMode,
    kStepAvailableVoice,
    kStepWindowPos,
    kStepVisible,
    kStepOwnerWindow,
    kStepInitCapture,
    kStepBeginPreview,
    kStepEndPreview,
    kStepStartRecording,
    kStepStopRecording,
    kStepDuration,
    kStepStillPicture,
    kStepVideoProperty,
    kStepPropertyRange,
    kStepRecQuality,
    kStepRecInfo,
    kStepMediaRemain,
    kStepEject,
    kStepFrequencyTable,
    kStepMute,
    kStepMountDisc,
    kStepRecordingInfo,
    kStepOverlay,
    kStepVideoProperties,
    kStepEffects,
    kStepDriveQuery,
};

constexpr int32_t VrError(VrStep step, uint8_t reason, uint8_t detail = 0) {
    return static_cast<int32_t>((uint32_t(0x6000u + step) << 16) | uint32_t(detail) << 8 | reason);
}

// ---- service answers the engine tells apart ----
inline constexpr int32_t kVrBusyRetry = int32_t(0x87780024);
inline constexpr int32_t kVrRecEndUserStop = int32_t(0x87780029);
inline constexpr int32_t kVrRecEndDiscFull = int32_t(0x87780028);
inline constexpr int32_t kVrRecEndSignalLost = int32_t(0x8778001F);
inline constexpr int32_t kVrRecEndTimeUp = int32_t(0x87780006);
inline constexpr int32_t kVrRecEndNormal = int32_t(0x87780026);
inline constexpr int32_t kVrRecEndIgnored = int32_t(0x87780027);
inline constexpr int32_t kWin32WriteProtect = 19;
inline constexpr int32_t kWin32NoMedium = 1112;
inline constexpr int32_t kWin32UnrecognisedMedium = 1785;
inline constexpr int32_t kWin32MountAnswer167 = 167;

// The notification value an end-of-recording event's value maps to; -1
// for the value that posts nothing.
int32_t MapRecordingEnd(int32_t value);
// The error of a refused VRCMD_REC_START (after the retries).
int32_t MapRecordingStartFailure(int32_t result);
// The error of a refused VRCMD_DISC_MOUNT.
int32_t MapMountFailure(int32_t result);

// ---- records ----
inline constexpr size_t kOverlayWindowSize = 56;
inline constexpr size_t kColorParamSize = 20;
inline constexpr size_t kVideoOptionSize = 12;
inline constexpr size_t kRecModeSize = 12;
inline constexpr size_t kPreviewBlockSize = 24;
inline constexpr size_t kItemInfoExSize = 676;
inline constexpr size_t kBoardParamSize = 88;
inline constexpr size_t kColorKeySize = 16;
inline constexpr size_t kSelectStreamsSize = 20;
inline constexpr size_t kThumbnailRequestSize = 92;
inline constexpr size_t kRecStatusBytes = 48;

using OverlayWindowRecord = std::array<uint8_t, kOverlayWindowSize>;
using ColorParamRecord = std::array<uint8_t, kColorParamSize>;
using VideoOptionRecord = std::array<uint8_t, kVideoOptionSize>;
using RecModeRecord = std::array<uint8_t, kRecModeSize>;
using PreviewBlockRecord = std::array<uint8_t, kPreviewBlockSize>;
using ItemInfoExRecord = std::array<uint8_t, kItemInfoExSize>;
using BoardParamRecord = std::array<uint8_t, kBoardParamSize>;
using ColorKeyRecord = std::array<uint8_t, kColorKeySize>;
using SelectStreamsRecord = std::array<uint8_t, kSelectStreamsSize>;
using ThumbnailRequestRecord = std::array<uint8_t, kThumbnailRequestSize>;

static_assert(sizeof(OverlayWindowRecord) == 56, "the overlay window record is 56 bytes");
static_assert(sizeof(ColorParamRecord) == 20, "the colour record is 20 bytes");
static_assert(sizeof(VideoOptionRecord) == 12, "the video option record is 12 bytes");
static_assert(sizeof(RecModeRecord) == 12, "the recording mode record is 12 bytes");
static_assert(sizeof(PreviewBlockRecord) == 24, "the preview block is 24 bytes");
static_assert(sizeof(ItemInfoExRecord) == 676, "the program information record is 676 bytes");
static_assert(sizeof(BoardParamRecord) == 88, "the board record is 88 bytes");
static_assert(sizeof(ThumbnailRequestRecord) == 92, "the thumbnail request is 92 bytes");
static_assert(sizeof(TVAPI_REC_INFO) == 172, "the recording information is 172 bytes");

// Flags 0x43, the owner window, 5, and the source rectangle at offset 40.
OverlayWindowRecord OverlayWindow(uint32_t owner, int32_t left, int32_t top, int32_t right, int32_t bottom);
// {0, brightness, contrast, saturation, hue - 128}.
ColorParamRecord ColorParam(const int32_t (&property)[4]);
// The option word from the second and third effect, the byte at 4 from
// the first.
VideoOptionRecord VideoOption(int32_t effect1, int32_t effect2, int32_t effect3);
// {mode, minutes, resolution} for quality 1, 4 or 7; false for others.
bool RecMode(int32_t quality, RecModeRecord* out);
PreviewBlockRecord PreviewBlock();
ColorKeyRecord ColorKey();
SelectStreamsRecord SelectStreams(uint32_t selection);
// The current picture at 720 x 480.
ThumbnailRequestRecord ThumbnailRequest();
// One channel's board parameters: channel, band (1 cable), frequency in Hz.
BoardParamRecord BoardParam(int32_t channel, bool cable, int32_t frequencyKhz);
// The newest program's title and text from the recording information.
ItemInfoExRecord RecordingItemInfo(uint32_t programCount, const TVAPI_REC_INFO& info);

}  // namespace kiso::tvapi::vrwrap
