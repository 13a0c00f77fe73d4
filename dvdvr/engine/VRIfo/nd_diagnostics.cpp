/*
 * Formats framework messages for a replaceable hook, and hands debug lines to a module log that is
 * built on first use.
 */
#include "dvdvr/engine/VRIfo/nd_diagnostics.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/dbglog/log_wrapper.h"

namespace vr::ifo {
namespace {

std::atomic<NaviMessageHook> g_hook{nullptr};

kiso::dbg::LogWrapper& Log() {
    static kiso::dbg::LogWrapper log("VRIfo", kiso::dbg::Flags(0x20, kiso::dbg::kLevelPlain));
    return log;
}

}  // namespace

NaviMessageHook SetNaviMessageHook(NaviMessageHook hook) { return g_hook.exchange(hook); }

void NaviMessage(int level, const char* format, ...) {
    // One load serves both the test and the call, so a hook removed meanwhile by another thread
    // cannot become null in between.
    NaviMessageHook hook = g_hook.load();
    if (!hook) return;
    char text[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    hook(text, level);
}

void NaviLog(uint32_t flags, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    Log().VPrintf(flags, format, ap);
    va_end(ap);
}

}  // namespace vr::ifo
