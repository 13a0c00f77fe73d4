/*
 * Sends all lines through one log object that Log() builds on first use, so logging works whatever
 * the order of static construction; AvfsLogRelease acts on that same object.
 */
#include "dvdvr/avfs/avfs_log.h"

#include <cstdarg>

#include "platform/dbglog/log_wrapper.h"

namespace kiso::avfs {
namespace {

kiso::dbg::LogWrapper& Log() {
    static kiso::dbg::LogWrapper log("AVFS", kiso::dbg::Flags(kLogModule, kiso::dbg::kLevelPlain));
    return log;
}

}  // namespace

void AvfsLogPrintf(uint32_t flags, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    Log().VPrintf(flags, format, ap);
    va_end(ap);
}

void AvfsLogRelease() { Log().Release(); }

}  // namespace kiso::avfs
