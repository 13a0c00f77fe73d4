/*
 * Formats each engine log line on the stack, puts the module's prefix before it and sends it to
 * one shared log wrapper, with module number and level packed into the flags.
 */
#include "dvdvr/engine/common/dbg_log.h"

#include <cstdarg>
#include <cstdio>

namespace vr {
namespace {

// The wrapper is built on the first call and then shared, so the name and flags given here are set
// once per process.
kiso::dbg::LogWrapper& EngineLog() {
    static kiso::dbg::LogWrapper log("VREngine", kiso::dbg::Flags(kLogWrapper.number, kLevelPlain));
    return log;
}

}  // namespace

void DbgLogPrintf(uint32_t flags, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    EngineLog().VPrintf(flags, format, ap);
    va_end(ap);
}

void DbgLogRelease() { EngineLog().Release(); }

namespace {

void VLogLine(const LogModule& module, uint32_t level, const char* format, va_list ap) {
    // Checked before formatting, so that without the library a log call costs no formatting.
    if (!EngineLog().Available()) return;
    char text[1024];
    // Longer text is cut to 1023 characters plus the terminator; a formatting error drops the
    // line.
    if (std::vsnprintf(text, sizeof text, format, ap) < 0) return;
    DbgLogPrintf(kiso::dbg::Flags(module.number, level), "%s%s", module.prefix, text);
}

}  // namespace

#define VR_DEFINE_LOG_LEVEL(name, level)                          \
    void name(const LogModule& module, const char* format, ...) { \
        va_list ap;                                               \
        va_start(ap, format);                                     \
        VLogLine(module, level, format, ap);                      \
        va_end(ap);                                               \
    }

VR_DEFINE_LOG_LEVEL(LogTrace, kLevelTrace)
VR_DEFINE_LOG_LEVEL(LogError, kLevelError)
VR_DEFINE_LOG_LEVEL(LogFailure, kLevelFailure)

#undef VR_DEFINE_LOG_LEVEL

}  // namespace vr
