/*
 * Loads the log library once, on the first line or availability check, and publishes its print
 * function through an atomic that later calls read. After a failed load or a Release the pointer
 * stays null and lines are dropped.
 */
#include "platform/dbglog/log_wrapper.h"

#include <cstdio>
#include <string>

namespace kiso::dbg {

LogWrapper::PrintFn* LogWrapper::Load() {
    std::call_once(once_, [this] {
        if (lib_.Open("dbglog.dll") != dynlib::Result::Ok) return;
        PrintFn* fn = nullptr;
        if (lib_.Function("DBGFlagPrintf", fn) != dynlib::Result::Ok || !fn) {
            lib_.Close();
            return;
        }
        fn(start_flags_, "DbgLogWrapper in %s start.\n", name_);
        print_.store(fn);
    });
    return print_.load();
}

bool LogWrapper::Available() { return Load() != nullptr; }

void LogWrapper::Release() {
    // Using up the once-flag with an empty call keeps a later first line from loading the library
    // again; if a load is under way, this waits for it to end.
    std::call_once(once_, [] {});
    print_.store(nullptr);
    lib_.Close();
}

void LogWrapper::VPrintf(uint32_t flags, const char* format, va_list ap) {
    PrintFn* fn = Load();
    if (!fn || !format) return;
    char line[1024];
    int n = std::vsnprintf(line, sizeof line, format, ap);
    if (n < 0) return;
    // The library formats again: double every percent sign so the line
    // comes out as it stands.
    std::string escaped;
    escaped.reserve(sizeof line + 16);
    for (const char* p = line; *p; ++p) {
        escaped += *p;
        if (*p == '%') escaped += '%';
    }
    fn(flags, escaped.c_str());
}

void LogWrapper::Printf(uint32_t flags, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    VPrintf(flags, format, ap);
    va_end(ap);
}

}  // namespace kiso::dbg
