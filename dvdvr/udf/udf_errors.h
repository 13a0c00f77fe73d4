// Error numbers of the UDF library's frame and drive layer (the Win32
// numbers its callers test).
#pragma once

#include <cstdint>

namespace kiso::udf {

inline constexpr uint32_t kErrGeneric = 1;          // generic failure or busy
inline constexpr uint32_t kErrAccessDenied = 5;     // write to a read-only drive
inline constexpr uint32_t kErrInvalidHandle = 6;
inline constexpr uint32_t kErrNoMemory = 8;
inline constexpr uint32_t kErrDriveNotFound = 15;
inline constexpr uint32_t kErrNotReady = 21;
inline constexpr uint32_t kErrWriteFault = 29;
inline constexpr uint32_t kErrReadFault = 30;
inline constexpr uint32_t kErrWrongDisc = 34;
inline constexpr uint32_t kErrInvalidParameter = 87;
inline constexpr uint32_t kErrDriveLocked = 108;
inline constexpr uint32_t kErrBufferOverflow = 111;
inline constexpr uint32_t kErrDiscFull = 112;
inline constexpr uint32_t kErrMediaLockRefused = 1108;
inline constexpr uint32_t kErrDeviceIo = 1117;

}  // namespace kiso::udf
