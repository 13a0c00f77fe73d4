/*
 * Reads, writes and measures whole host files, accepting only regular files for reading and
 * sizing.
 */
#include "dvdvr/avfs/host_files.h"

#include "platform/io/full_io.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace kiso::avfs {

Status ReadHostFile(const std::string& path, std::vector<uint8_t>& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return kHostOpenFailed;
    struct stat st {};
    Status r = kOk;
    // Checked on the open descriptor, so the file judged is the one that is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        r = kHostOpenFailed;
    } else {
        try {
            out.resize(static_cast<size_t>(st.st_size));
            if (!kiso::io::ReadFull(fd, out.data(), out.size())) r = kHostShortRead;
        } catch (const std::bad_alloc&) {
            // Caught here so that the descriptor is still closed below.
            r = kNoMemory;
        }
    }
    ::close(fd);
    return r;
}

Status WriteHostFile(const std::string& path, std::span<const uint8_t> data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return kHostOpenFailed;
    const bool ok = kiso::io::WriteFull(fd, data.data(), data.size());
    // close comes first in the test so that it runs even after a failed write, and its own failure
    // counts as a short write.
    return ::close(fd) == 0 && ok ? kOk : kHostShortWrite;
}

int64_t HostFileSize(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

}  // namespace kiso::avfs
