// Well-known identifiers of the media framework: major types, subtypes,
// format types, classes, device categories, pin categories and property
// sets.
#pragma once

#include "platform/com/guid.h"

namespace kiso::media {

using com::MakeGuid;

// Inline constants, so including this header in many sources still gives one object each.
// Identifiers are compared whole; a wrong digit gives no error, only types that never match.
inline constexpr com::Guid MEDIATYPE_Video = MakeGuid("73646976-0000-0010-8000-00AA00389B71");
inline constexpr com::Guid MEDIATYPE_Audio = MakeGuid("73647561-0000-0010-8000-00AA00389B71");
// A plain byte stream, whose container is told by the subtype, for example
// MEDIASUBTYPE_MPEG2_PROGRAM.
inline constexpr com::Guid MEDIATYPE_Stream = MakeGuid("E436EB83-524F-11CE-9F53-0020AF0BA770");
// One stream that carries audio and video together, so neither the video nor the audio major type
// matches it.
inline constexpr com::Guid MEDIATYPE_Interleaved = MakeGuid("73766169-0000-0010-8000-00AA00389B71");
inline constexpr com::Guid MEDIATYPE_VBI = MakeGuid("F72A76E1-EB0A-11D0-ACE4-0000C0CC16BA");

// The MPEG-2 subtypes differ from one another only in the last digits of the first group, so
// compare those when adding or copying one.
inline constexpr com::Guid MEDIASUBTYPE_MPEG2_VIDEO = MakeGuid("E06D8026-DB46-11CF-B4D1-00805F6CBBEA");
inline constexpr com::Guid MEDIASUBTYPE_MPEG2_AUDIO = MakeGuid("E06D802B-DB46-11CF-B4D1-00805F6CBBEA");
inline constexpr com::Guid MEDIASUBTYPE_MPEG2_PROGRAM = MakeGuid("E06D8022-DB46-11CF-B4D1-00805F6CBBEA");
inline constexpr com::Guid MEDIASUBTYPE_MPEG1Payload = MakeGuid("E436EB81-524F-11CE-9F53-0020AF0BA770");
// The first group is the wave format tag: 00000050 here is WAVE_FORMAT_MPEG (0x50) from formats.h,
// and 00000001 in the PCM subtype is WAVE_FORMAT_PCM.
inline constexpr com::Guid MEDIASUBTYPE_MPEG1AudioPayload = MakeGuid("00000050-0000-0010-8000-00AA00389B71");
inline constexpr com::Guid MEDIASUBTYPE_PCM = MakeGuid("00000001-0000-0010-8000-00AA00389B71");
// The two RGB subtypes don't follow the four-character pattern of the YUV ones below; they differ
// from each other in a single digit.
inline constexpr com::Guid MEDIASUBTYPE_RGB24 = MakeGuid("E436EB7D-524F-11CE-9F53-0020AF0BA770");
inline constexpr com::Guid MEDIASUBTYPE_RGB32 = MakeGuid("E436EB7E-524F-11CE-9F53-0020AF0BA770");
// The first group is the four-character code stored little-endian: 32595559 is the bytes 59 55 59
// 32, the letters YUY2. UYVY, YV12 and I420 are built the same way on the same tail.
inline constexpr com::Guid MEDIASUBTYPE_YUY2 = MakeGuid("32595559-0000-0010-8000-00AA00389B71");
// The same 4:2:2 sampling as YUY2, with luma and chroma bytes in swapped places, so the two can't
// share a copy routine unchanged.
inline constexpr com::Guid MEDIASUBTYPE_UYVY = MakeGuid("59565955-0000-0010-8000-00AA00389B71");
inline constexpr com::Guid MEDIASUBTYPE_YV12 = MakeGuid("32315659-0000-0010-8000-00AA00389B71");

// DVD streams: major types and subtypes, and further output formats.
inline constexpr com::Guid MEDIATYPE_MPEG2_PES = MakeGuid("E06D8020-DB46-11CF-B4D1-00805F6CBBEA");
inline constexpr com::Guid MEDIATYPE_DVD_ENCRYPTED_PACK = MakeGuid("ED0B916A-044D-11D1-AA78-00C04FC31D60");
inline constexpr com::Guid MEDIATYPE_AUXLine21Data = MakeGuid("670AEA80-3A82-11D0-B79B-00AA003767A7");
// A subtype of the MEDIATYPE_AUXLine21Data major type above.
inline constexpr com::Guid MEDIASUBTYPE_Line21_GOPPacket = MakeGuid("6E8D4A23-310C-11D0-B79A-00AA003767A7");
inline constexpr com::Guid MEDIASUBTYPE_DOLBY_AC3 = MakeGuid("E06D802C-DB46-11CF-B4D1-00805F6CBBEA");
inline constexpr com::Guid MEDIASUBTYPE_DVD_LPCM_AUDIO = MakeGuid("E06D8032-DB46-11CF-B4D1-00805F6CBBEA");
inline constexpr com::Guid MEDIASUBTYPE_DVD_SUBPICTURE = MakeGuid("E06D802D-DB46-11CF-B4D1-00805F6CBBEA");
// Differs from MEDIASUBTYPE_MPEG1Payload by one digit: this one is for whole packets, that one for
// the data inside them.
inline constexpr com::Guid MEDIASUBTYPE_MPEG1Packet = MakeGuid("E436EB80-524F-11CE-9F53-0020AF0BA770");
// Planes of the same sizes as YV12, but with U before V; taking one for the other swaps the colour
// channels.
inline constexpr com::Guid MEDIASUBTYPE_I420 = MakeGuid("30323449-0000-0010-8000-00AA00389B71");
inline constexpr com::Guid MEDIASUBTYPE_MPEG1Audio = MakeGuid("E436EB87-524F-11CE-9F53-0020AF0BA770");

// The format type tells which structure a format block holds, and has to be checked before Read in
// formats.h, which tests only the size: a 112-byte VIDEOINFOHEADER2 block would also pass as a
// VIDEOINFOHEADER.
inline constexpr com::Guid FORMAT_None = MakeGuid("0F6417D6-C318-11D0-A43F-00A0C9223196");
inline constexpr com::Guid FORMAT_VideoInfo = MakeGuid("05589F80-C356-11CE-BF01-00AA0055595A");
inline constexpr com::Guid FORMAT_VideoInfo2 = MakeGuid("F72A76A0-EB0A-11D0-ACE4-0000C0CC16BA");
inline constexpr com::Guid FORMAT_WaveFormatEx = MakeGuid("05589F81-C356-11CE-BF01-00AA0055595A");
inline constexpr com::Guid FORMAT_MPEGVideo = MakeGuid("05589F82-C356-11CE-BF01-00AA0055595A");
// Goes with MPEG2VIDEOINFO, whose block varies in length with its sequence header.
inline constexpr com::Guid FORMAT_MPEG2Video = MakeGuid("E06D80E3-DB46-11CF-B4D1-00805F6CBBEA");

// Class identifiers, for creating objects rather than for describing types.
inline constexpr com::Guid CLSID_FilterGraph = MakeGuid("E436EBB3-524F-11CE-9F53-0020AF0BA770");
inline constexpr com::Guid CLSID_SystemClock = MakeGuid("E436EBB1-524F-11CE-9F53-0020AF0BA770");

// Device and filter categories.
inline constexpr com::Guid CLSID_LegacyAmFilterCategory = MakeGuid("083863F1-70DE-11D0-BD40-00A0C911CE86");
// KisoMedia_FindFilters looks only in the legacy category above; entries registered under this or
// a later category are listed with KisoMedia_EnumCategory.
inline constexpr com::Guid CLSID_VideoInputDeviceCategory = MakeGuid("860BB310-5D01-11D0-BD3B-00A0C911CE86");
inline constexpr com::Guid CLSID_AudioInputDeviceCategory = MakeGuid("33D9A762-90C8-11D0-BD43-00A0C911CE86");
inline constexpr com::Guid CLSID_VideoCompressorCategory = MakeGuid("33D9A760-90C8-11D0-BD43-00A0C911CE86");
inline constexpr com::Guid AM_KSCATEGORY_CAPTURE = MakeGuid("65E8773D-8F56-11D0-A3B9-00A0C9223196");
// The tuner, crossbar and TV audio categories differ only in the last digit of the first group.
inline constexpr com::Guid AM_KSCATEGORY_TVTUNER = MakeGuid("A799A800-A46D-11D0-A18C-00A02401DCD4");
inline constexpr com::Guid AM_KSCATEGORY_CROSSBAR = MakeGuid("A799A801-A46D-11D0-A18C-00A02401DCD4");
inline constexpr com::Guid AM_KSCATEGORY_TVAUDIO = MakeGuid("A799A802-A46D-11D0-A18C-00A02401DCD4");
inline constexpr com::Guid CLSID_AudioRendererCategory = MakeGuid("E0F158E1-CB04-11D0-BD4E-00A0C911CE86");

// Pin categories, answered through the pin property set.
inline constexpr com::Guid AMPROPSETID_Pin = MakeGuid("9B00F101-1567-11D1-B3F1-00AA003761C5");
// A property number within AMPROPSETID_Pin, meaningless without that set. Zero is a real property
// here, so it can't serve as a mark for none.
inline constexpr uint32_t AMPROPERTY_PIN_CATEGORY = 0;
// The pin categories are values of that property, not filter categories. They tell apart pins that
// agree in direction and media type, such as a capture and a preview output.
inline constexpr com::Guid PIN_CATEGORY_CAPTURE = MakeGuid("FB6C4281-0353-11D1-905F-0000C0CC16BA");
inline constexpr com::Guid PIN_CATEGORY_PREVIEW = MakeGuid("FB6C4282-0353-11D1-905F-0000C0CC16BA");
inline constexpr com::Guid PIN_CATEGORY_ANALOGVIDEOIN = MakeGuid("FB6C4283-0353-11D1-905F-0000C0CC16BA");
inline constexpr com::Guid PIN_CATEGORY_VBI = MakeGuid("FB6C4284-0353-11D1-905F-0000C0CC16BA");
inline constexpr com::Guid PIN_CATEGORY_VIDEOPORT = MakeGuid("FB6C4285-0353-11D1-905F-0000C0CC16BA");

}  // namespace kiso::media
