// Records shared by the stream-encoding filter modules and the host filters
// that load them: class identifiers as 16 bytes, the flattened media type,
// the sample properties record, the result codes and the host callbacks that
// a module resolves by name in its host library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/guid.h"

namespace kiso::dst {

using com::Guid;
using com::MakeGuid;

// Results answered to the host.
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kFalse = 1;
inline constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);
inline constexpr int32_t kOutOfMemory = static_cast<int32_t>(0x8007000Eu);
inline constexpr int32_t kWrongState = static_cast<int32_t>(0x80040227u);
inline constexpr int32_t kPropIdUnsupported = static_cast<int32_t>(0x80070490u);
inline constexpr int32_t kPropSetUnsupported = static_cast<int32_t>(0x80070492u);

// Flattened media type: a 64-byte head and the format block after it.
inline constexpr size_t kMtMajor = 0;
inline constexpr size_t kMtSubtype = 16;
inline constexpr size_t kMtFixedSize = 32;
inline constexpr size_t kMtTemporal = 36;
inline constexpr size_t kMtSampleSize = 40;
inline constexpr size_t kMtFormatType = 44;
inline constexpr size_t kMtFormatLength = 60;
inline constexpr size_t kMtHead = 64;
// Buffers a host hands to Dst_GetMediaType hold at least this many bytes.
inline constexpr size_t kMtMaxFlattened = kMtHead + 256;

// Passed with every delivered sample.
struct SampleProperties {
    int64_t start;
    int64_t stop;
    int32_t first_flag;
    int32_t second_flag;
    int32_t zero;
} __attribute__((packed, aligned(4)));
static_assert(sizeof(SampleProperties) == 28);

// Status block words (byte offsets into the 256-byte block).
inline constexpr size_t kStatusBlockSize = 256;
inline constexpr size_t kStatusWrongState = 0;
inline constexpr size_t kStatusNoMemory = 4;
inline constexpr size_t kStatusMediaType = 12;
inline constexpr size_t kStatusCoreParameter = 16;
inline constexpr size_t kStatusEncode = 20;
inline constexpr size_t kStatusMultiplex = 24;

inline constexpr size_t kSettingsBlockSize = 256;
inline constexpr size_t kUserDataSize = 64;

// Property sets.
inline constexpr Guid kFilterPropertySet = MakeGuid("394FD0A0-D966-11D3-9DCB-00105A5DCB12");
inline constexpr Guid kMuxOutputPropertySet = MakeGuid("394FD0A5-D966-11D3-9DCB-00105A5DCB12");
inline constexpr Guid kEncoderOutputPropertySet = MakeGuid("394FD0A2-D966-11D3-9DCB-00105A5DCB12");
inline constexpr uint32_t kPropUserData = 2;
inline constexpr uint32_t kPropVersion = 3;
inline constexpr uint32_t kPropStatus = 1;
inline constexpr uint32_t kPropSettings = 2;

// Media type identifiers.
inline constexpr Guid kMajorVideo = MakeGuid("73646976-0000-0010-8000-00AA00389B71");
inline constexpr Guid kMajorAudio = MakeGuid("73647561-0000-0010-8000-00AA00389B71");
inline constexpr Guid kMajorStream = MakeGuid("E436EB83-524F-11CE-9F53-0020AF0BA770");
inline constexpr Guid kSubMpeg1Payload = MakeGuid("E436EB81-524F-11CE-9F53-0020AF0BA770");
inline constexpr Guid kSubMpeg1AudioPayload = MakeGuid("00000050-0000-0010-8000-00AA00389B71");
inline constexpr Guid kSubMpeg2Video = MakeGuid("E06D8026-DB46-11CF-B4D1-00805F6CBBEA");
inline constexpr Guid kSubMpeg2Audio = MakeGuid("E06D802B-DB46-11CF-B4D1-00805F6CBBEA");
inline constexpr Guid kSubMpeg2Program = MakeGuid("E06D8022-DB46-11CF-B4D1-00805F6CBBEA");
inline constexpr Guid kSubPcm = MakeGuid("00000001-0000-0010-8000-00AA00389B71");
inline constexpr Guid kFormatWave = MakeGuid("05589F81-C356-11CE-BF01-00AA0055595A");
inline constexpr Guid kFormatMpeg1Video = MakeGuid("05589F82-C356-11CE-BF01-00AA0055595A");
inline constexpr Guid kFormatMpeg2Video = MakeGuid("E06D80E3-DB46-11CF-B4D1-00805F6CBBEA");
inline constexpr Guid kFormatNone = MakeGuid("0F6417D6-C318-11D0-A43F-00A0C9223196");

// Host callbacks (names as exported by the host library).
using AddPinFn = int32_t (*)(const char16_t* name);
using CurrentMediaTypeFn = int32_t (*)(int32_t pin, uint8_t* buffer, int32_t size);
using ChangeMediaTypeFn = int32_t (*)(int32_t pin, const uint8_t* type, int32_t size);
using DisconnectFn = void (*)(int32_t pin);
using GetDeliveryBufferFn = int32_t (*)(int32_t pin, uint8_t** buffer, int32_t* size);
using DeliverFn = int32_t (*)(int32_t pin, uint8_t* buffer, int32_t count, const SampleProperties* props);
using ReleaseDeliveryBufferFn = int32_t (*)(int32_t pin, uint8_t* buffer);
using RefFn = int32_t (*)();
using DeletePinFn = int32_t (*)(int32_t pin);
using RetryEnableFn = int32_t (*)(int32_t enable);
using NotifyEventFn = int32_t (*)(int32_t code, intptr_t param1, intptr_t param2);

struct HostCallbacks {
    AddPinFn add_input_pin = nullptr;
    AddPinFn add_output_pin = nullptr;
    CurrentMediaTypeFn current_media_type = nullptr;
    ChangeMediaTypeFn change_media_type = nullptr;
    DisconnectFn disconnect = nullptr;
    GetDeliveryBufferFn get_delivery_buffer = nullptr;
    DeliverFn deliver = nullptr;
    ReleaseDeliveryBufferFn release_delivery_buffer = nullptr;
    RefFn add_ref = nullptr;
    RefFn release = nullptr;
    DeletePinFn delete_input_pin = nullptr;
    DeletePinFn delete_output_pin = nullptr;
    RetryEnableFn retry_buffer_enable = nullptr;
    NotifyEventFn notify_event = nullptr;
};

}  // namespace kiso::dst
