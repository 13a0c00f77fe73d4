// The DVD-VR service's command channel: the 168-byte task record that every
// command travels as, the command codes, the event bits, the names of the
// channel sockets, and the four C functions of VrClient.so.
//
// Transport: each channel is a Unix datagram socket `run/<channel id>.sock`
// of the runtime home. A task's record lies at the start of a shared-memory
// segment (a memfd sealed against shrinking) that also holds the command's
// input and output; the segment and the task's six eventfds reach the
// service with the open command (SCM_RIGHTS). In that form the record's
// input and output address fields (60, 72) are offsets into the segment,
// its first word is a task id chosen by the client, and the handle fields
// stay 0. The service learns each sender's uid and pid from the kernel
// (SO_PASSCRED) and answers a record it refuses with a record on the
// sender's own socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kiso/export.h"

namespace vr::service {

inline constexpr size_t kTaskRecordSize = 168;
// The answer block: result, input size, bytes read, input offset, output
// size, bytes written, output offset, reserved.
inline constexpr size_t kAnswerOffset = 48;
inline constexpr size_t kAnswerSize = 32;

// Field offsets of the task record (little-endian 32-bit words).
namespace field {
inline constexpr size_t kTaskId = 0;
inline constexpr size_t kClientPid = 28;
inline constexpr size_t kServicePid = 36;
inline constexpr size_t kCommand = 44;
inline constexpr size_t kResult = 48;
inline constexpr size_t kInSize = 52;
inline constexpr size_t kInRead = 56;
inline constexpr size_t kInOffset = 60;
inline constexpr size_t kOutSize = 64;
inline constexpr size_t kOutWritten = 68;
inline constexpr size_t kOutOffset = 72;
inline constexpr size_t kPlayEndStatus = 84;
inline constexpr size_t kPlayEndValue = 88;
inline constexpr size_t kRecEndStatus = 92;
inline constexpr size_t kRecEndFrames = 96;
inline constexpr size_t kDecoderValue1 = 100;
inline constexpr size_t kDecoderValue2 = 104;
inline constexpr size_t kEncoderStatus = 108;
inline constexpr size_t kHandlesBegin = 112;  // 112..167: handle fields, 0 here
}  // namespace field
static_assert(field::kHandlesBegin + 14 * 4 == kTaskRecordSize, "the task record is 168 bytes");
static_assert(kAnswerOffset + kAnswerSize == 80, "the answer block ends at 80");

// Command codes: the task and service group, then each command group.
inline constexpr uint32_t VRCMD_TASK_OPEN = 0x10F01;
inline constexpr uint32_t VRCMD_TASK_CLOSE = 0x10F02;
inline constexpr uint32_t VRCMD_SERVICE_TERMINATE = 0x20F03;
// Disc and drive (group 0x01).
inline constexpr uint32_t VRCMD_DISC_MOUNT = 0x10101;
inline constexpr uint32_t VRCMD_DISC_UNMOUNT = 0x10102;
inline constexpr uint32_t VRCMD_DISC_GET_DRIVES = 0x10103;
inline constexpr uint32_t VRCMD_DISC_GET_INFO = 0x10104;
inline constexpr uint32_t VRCMD_DISC_EJECT = 0x10105;
inline constexpr uint32_t VRCMD_DISC_LOAD = 0x10106;
inline constexpr uint32_t VRCMD_DISC_GET_MEDIA_STATE = 0x10107;
// Resources, information and thumbnails (group 0x02).
inline constexpr uint32_t VRCMD_ALLOC_RESOURCES = 0x80010201;
inline constexpr uint32_t VRCMD_FREE_RESOURCES = 0x10202;
inline constexpr uint32_t VRCMD_GET_VERSION = 0x10203;
inline constexpr uint32_t VRCMD_DISC_INITIALIZE = 0x10204;
inline constexpr uint32_t VRCMD_GET_VOBU_BOUNDARY = 0x10205;
inline constexpr uint32_t VRCMD_GET_THUMBNAIL = 0x10206;
inline constexpr uint32_t VRCMD_TV_SYSTEM = 0x10207;
inline constexpr uint32_t VRCMD_HOLD_DECODER = 0x10208;
inline constexpr uint32_t VRCMD_DISC_REP_PICTURE = 0x10209;
inline constexpr uint32_t VRCMD_DISC_NAME = 0x1020A;
inline constexpr uint32_t VRCMD_TEXT_CHAR_CODE = 0x1020B;
inline constexpr uint32_t VRCMD_RELEASE_ALL = 0x1020C;
// Programs, playlists and entry points (group 0x03).
inline constexpr uint32_t VRCMD_EDIT_GET_COUNT = 0x10301;
inline constexpr uint32_t VRCMD_EDIT_ITEM_INFO = 0x10302;
inline constexpr uint32_t VRCMD_EDIT_DELETE = 0x10303;
inline constexpr uint32_t VRCMD_EDIT_MERGE = 0x10304;
inline constexpr uint32_t VRCMD_EDIT_MOVE = 0x10305;
inline constexpr uint32_t VRCMD_EDIT_ITEM_INFO_EX = 0x10306;
inline constexpr uint32_t VRCMD_EDIT_SPLIT = 0x10307;
inline constexpr uint32_t VRCMD_EP_SET = 0x10310;
inline constexpr uint32_t VRCMD_EP_DELETE = 0x10311;
inline constexpr uint32_t VRCMD_EP_SET_TEXT = 0x10312;
inline constexpr uint32_t VRCMD_EP_GET = 0x10313;
inline constexpr uint32_t VRCMD_EP_GET_COUNT = 0x10314;
// Status queries of the playback and recording groups.
inline constexpr uint32_t VRCMD_PLAY_GET_STATUS = 0x40010401;
inline constexpr uint32_t VRCMD_REC_GET_STATUS = 0x4001050B;
// Cell tables (group 0x06).
inline constexpr uint32_t VRCMD_CT_CREATE = 0x10601;
inline constexpr uint32_t VRCMD_CT_FREE = 0x10602;
inline constexpr uint32_t VRCMD_CT_SAVE = 0x10603;
inline constexpr uint32_t VRCMD_CT_GET_CELL = 0x10604;
inline constexpr uint32_t VRCMD_CT_COPY_PART = 0x10606;
inline constexpr uint32_t VRCMD_CT_COPY_CELL = 0x10608;
inline constexpr uint32_t VRCMD_CT_CUT_CELL = 0x10609;
inline constexpr uint32_t VRCMD_CT_SET_CELL = 0x1060A;
inline constexpr uint32_t VRCMD_CT_GET_CELL_COUNT = 0x1060B;

// Bit 30: the command travels on the status channel.
inline constexpr uint32_t kStatusChannelBit = 0x40000000;
inline constexpr uint32_t CommandClass(uint32_t code) { return (code >> 16) & 0xFFF; }
inline constexpr uint32_t CommandGroup(uint32_t code) { return (code >> 8) & 0xFF; }
inline constexpr bool OnStatusChannel(uint32_t code) { return (code & kStatusChannelBit) != 0; }
// Class 2: a request without an answer.
inline constexpr bool HasAnswer(uint32_t code) { return CommandClass(code) != 2; }

// Event bits, in the order the record's data and the eventfds follow.
inline constexpr uint32_t VREVT_PLAY_END = 1;
inline constexpr uint32_t VREVT_REC_END = 2;
inline constexpr uint32_t VREVT_DECODER_NOTIFY = 4;
inline constexpr uint32_t VREVT_DECODER_SIGNAL = 8;
inline constexpr uint32_t VREVT_ENCODER_NOTIFY = 16;
inline constexpr uint32_t kEventBits[5] = {VREVT_PLAY_END, VREVT_REC_END, VREVT_DECODER_NOTIFY,
                                           VREVT_DECODER_SIGNAL, VREVT_ENCODER_NOTIFY};

// Descriptors passed with VRCMD_TASK_OPEN, in this order.
enum OpenDescriptor : int {
    kFdSegment = 0,
    kFdReply = 1,
    kFdPlayEnd = 2,  // then one per event bit, in bit order
    kOpenDescriptorCount = 7,
};
inline constexpr int EventDescriptor(int bitIndex) { return kFdPlayEnd + bitIndex; }

// Results.
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kAccessDenied = 5;
inline constexpr int32_t kInvalidHandle = 6;
inline constexpr int32_t kInvalidParameter = 87;
inline constexpr int32_t kWaitTimeout = 258;
inline constexpr int32_t kServiceNotActive = 1062;
inline constexpr int32_t kServiceAlreadyRunning = 1056;
inline constexpr int32_t kChannelFailure = int32_t(0x87780001);
inline constexpr int32_t kConfigMissing = int32_t(0x87780021);
inline constexpr int32_t kTaskAlreadyClosed = int32_t(0x87780024);
inline constexpr int32_t kWaitFailed = int32_t(0xFFFFFFFF);

// Names under the runtime home's run/ folder.
inline constexpr const char* kCommandSocket = "FF66F83C-FA2C-4a70-B808-AB494F4616D6.sock";
inline constexpr const char* kStatusSocket = "80D69E8C-3253-4adb-9946-5F07A9650BCD.sock";
inline constexpr const char* kPidFile = "VRHost.pid";
inline constexpr const char* kServiceName = "VRHost";

inline uint32_t Get32(const uint8_t* p, size_t offset) {
    const uint8_t* b = p + offset;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
inline void Put32(uint8_t* p, size_t offset, uint32_t v) {
    uint8_t* b = p + offset;
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
    b[2] = uint8_t(v >> 16);
    b[3] = uint8_t(v >> 24);
}

}  // namespace vr::service

// --- VrClient.so ------------------------------------------------------------------
// A task handle is opaque. Failures of CreateVRTask leave their code in errno
// (1062: the service is not running).
typedef struct VrTask* VrTaskHandle;

KISO_CAPI VrTaskHandle CreateVRTask(void);
// Sends one command and waits for its answer; *written (optional) receives
// 168 when the record was sent, else 0. For VRCMD_GET_THUMBNAIL `out` points
// to a kiso::Bitmap* slot that receives a bitmap the caller owns.
KISO_CAPI int32_t SendDVDVR(VrTaskHandle task, uint32_t command, void* in, uint32_t inSize, void* out,
                            uint32_t outSize, uint32_t* written);
KISO_CAPI int32_t WaitForDVDVREvent(VrTaskHandle task, uint32_t milliseconds, uint32_t mask, uint32_t* kind,
                                    int32_t* value1, int32_t* value2);
KISO_CAPI int32_t CloseVRTask(VrTaskHandle task);
