// Internal statuses of the file-system plug-in: 0 success, 0xC00000xx and
// 0xC0001000.. for failures; the exported tables turn them into the
// plug-in's result codes.
#pragma once

#include <cstdint>

namespace kiso::avfs {

using Status = uint32_t;

inline constexpr Status kOk = 0;
inline constexpr Status kBadArgument = 0xC0000001;
inline constexpr Status kNoMemory = 0xC0000002;
inline constexpr Status kBusy = 0xC0000003;       // no free slot, drive in use, VOB open
inline constexpr Status kNoSuchVob = 0xC0000004;
inline constexpr Status kNoDrive = 0xC0000010;
inline constexpr Status kDriveError = 0xC0000012;
inline constexpr Status kUnmountFailed = 0xC0000013;
inline constexpr Status kTableFull = 0xC0000014;  // also: directory not created
inline constexpr Status kOpenFailed = 0xC0000015;
inline constexpr Status kCloseFailed = 0xC0000016;
inline constexpr Status kShortRead = 0xC0000017;
inline constexpr Status kShortWrite = 0xC0000018;
inline constexpr Status kSeekFailed = 0xC0000019;
inline constexpr Status kRemoveFailed = 0xC000001A;
inline constexpr Status kDamagedAudio = 0xC0000020;  // also: offline copy read failed
inline constexpr Status kStreamNotEnded = 0xC0000030;
inline constexpr Status kReadOnly = 0xC0000031;
inline constexpr Status kWriteNotBegun = 0xC0000050;
inline constexpr Status kHostOpenFailed = 0xC0000100;
inline constexpr Status kHostCloseFailed = 0xC0000101;
inline constexpr Status kHostShortRead = 0xC0000102;
inline constexpr Status kHostShortWrite = 0xC0000103;
inline constexpr Status kEditFailed = 0xC0000106;  // also: not a DVD-VR file set
inline constexpr Status kEraseFailed = 0xC0000120;
inline constexpr Status kNoExtent = 0xC0000200;
inline constexpr Status kMoveFailed = 0xC0000201;
inline constexpr Status kNotFound = 0xC000FFFF;
inline constexpr Status kBadNavData = 0xC0001000;
inline constexpr Status kBadMAvfit = 0xC0001001;
inline constexpr Status kBadSAvfit = 0xC0001002;
inline constexpr Status kVroWithoutNavData = 0xC0001007;  // a warning
inline constexpr Status kOfflineMismatch = 0xC0002000;

}  // namespace kiso::avfs
