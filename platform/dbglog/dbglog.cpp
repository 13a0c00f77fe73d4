// The optional debug-log library that the system's modules load by name on
// first use. Each call appends one line, with a time stamp and the flags,
// to the file named by KISO_DBGLOG; without that variable nothing is written.

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/time.h>
#include <unistd.h>

#include "kiso/export.h"

KISO_CAPI void DBGFlagPrintf(uint32_t flags, const char* format, ...) {
    const char* file = std::getenv("KISO_DBGLOG");
    if (!file || !*file || !format) return;

    char body[4096];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(body, sizeof body, format, ap);
    va_end(ap);
    if (n < 0) return;

    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    tm lt{};
    ::localtime_r(&tv.tv_sec, &lt);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d [%08X] ",
                  lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec,
                  int(tv.tv_usec / 1000), unsigned(flags));

    std::string line = stamp;
    line += body;
    if (line.empty() || line.back() != '\n') line += '\n';

    // One write per line with O_APPEND keeps lines of several processes whole.
    int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t w = ::write(fd, line.data(), line.size());
    (void)w;
    ::close(fd);
}
