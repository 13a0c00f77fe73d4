// The plug-in's diagnostics: every line goes to the optional debug-log
// library through the shared wrapper, announced once as "AVFS". A line's
// flags are module 0x11 << 16 | level; failed allocations go out with the
// bare flags value 3.
#pragma once

#include <cstdint>

namespace kiso::avfs {

inline constexpr uint32_t kLogModule = 0x11;

inline constexpr uint32_t kLogEntry = 0x01;
inline constexpr uint32_t kLogSuccess = 0x02;
inline constexpr uint32_t kLogWarning = 0x04;
inline constexpr uint32_t kLogError = 0x10;
inline constexpr uint32_t kLogInfo = 0x20;
inline constexpr uint32_t kLogThumbnail = 0x21;
inline constexpr uint32_t kLogVobTables = 0x30;
inline constexpr uint32_t kLogData = 0x100;

inline constexpr uint32_t kLogAllocFlags = 3;

constexpr uint32_t LogFlags(uint32_t level) { return kLogModule << 16 | level; }

// Formats into a line of at most 1024 bytes (longer lines are cut) and
// hands it on; nothing is formatted when the library is absent.
void AvfsLogPrintf(uint32_t flags, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A line at a level of this module.
#define AVFS_LOG(level, ...) ::kiso::avfs::AvfsLogPrintf(::kiso::avfs::LogFlags(level), __VA_ARGS__)

// Lets the library go at the plug-in's unload; later lines are dropped.
void AvfsLogRelease();

}  // namespace kiso::avfs
