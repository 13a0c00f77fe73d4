// The engine's diagnostics channel: every line goes through DbgLogPrintf to
// the optional debug-log library, announced once as "VREngine". Each engine
// module has its number and line prefix; LogTrace, LogError and LogFailure
// put both on a line so callers write only the text after the prefix.
#pragma once

#include <cstdint>

#include "platform/dbglog/log_wrapper.h"

namespace vr {

// Flags are module number << 16 | level.
void DbgLogPrintf(uint32_t flags, const char* format, ...) __attribute__((format(printf, 2, 3)));

struct LogModule {
    uint32_t number;
    const char* prefix;
};

inline constexpr LogModule kLogNamePool{0x01, ""};
inline constexpr LogModule kLogWrapper{0x20, ""};
inline constexpr LogModule kLogRecord{0x24, "VRRecord: "};
inline constexpr LogModule kLogPlay{0x25, "VRPlay: "};
inline constexpr LogModule kLogLib{0x27, "VRLib: "};
inline constexpr LogModule kLogManage{0x28, "VRManage: "};
inline constexpr LogModule kLogCellTable{0x29, "VRCellTable: "};
inline constexpr LogModule kLogOther{0x2A, "VROther: "};
inline constexpr LogModule kLogFolder{0x2B, "VRFolder: "};
inline constexpr LogModule kLogIfo{0x2C, "VRIfo: "};

using kiso::dbg::kLevelError;
using kiso::dbg::kLevelFailure;
using kiso::dbg::kLevelPlain;
using kiso::dbg::kLevelTrace;

// Unloads the debug-log library; the engine logs nothing afterwards.
void DbgLogRelease();

// One line "<prefix><text>" with the module's flags at the named level.
void LogTrace(const LogModule& module, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogError(const LogModule& module, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogFailure(const LogModule& module, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace vr
