// The client side of the optional debug-log library: each module keeps one
// LogWrapper that loads "dbglog.dll" (dbglog.so here) by name on its first
// line, announces the module once, and hands every finished line to
// DBGFlagPrintf. Without the library nothing is formatted or written, and
// it is never tried again in the process.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <mutex>

#include "platform/dynlib/dynlib.h"

namespace kiso::dbg {

// Flags are module number << 16 | level.
inline constexpr uint32_t kLevelPlain = 0x00;
inline constexpr uint32_t kLevelFailure = 0x02;
inline constexpr uint32_t kLevelError = 0x04;
inline constexpr uint32_t kLevelTrace = 0x10;
constexpr uint32_t Flags(uint32_t module, uint32_t level) { return module << 16 | level; }

class LogWrapper {
public:
    // module_name is announced in the start line "DbgLogWrapper in %s start.\n"
    // with start_flags.
    LogWrapper(const char* module_name, uint32_t start_flags)
        : name_(module_name), start_flags_(start_flags) {}
    LogWrapper(const LogWrapper&) = delete;
    LogWrapper& operator=(const LogWrapper&) = delete;

    // Formats into a 1024-byte line (longer output is cut at 1023
    // characters) and sends it unchanged.
    void Printf(uint32_t flags, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void VPrintf(uint32_t flags, const char* format, va_list ap);

    // True once the library was found (loads it on first call).
    bool Available();

    // Unloads the library; later lines are dropped and it is not loaded
    // again. For the owner's unload, when no other thread logs.
    void Release();

private:
    using PrintFn = void(uint32_t, const char*, ...);
    PrintFn* Load();

    const char* name_;
    uint32_t start_flags_;
    std::once_flag once_;
    dynlib::Library lib_;
    std::atomic<PrintFn*> print_{nullptr};
};

}  // namespace kiso::dbg
