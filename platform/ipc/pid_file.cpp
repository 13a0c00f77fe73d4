#include "platform/ipc/pid_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace kiso::ipc {

namespace {

struct flock WholePidFileLock(short type) {
    struct flock lk{};
    lk.l_type = type;
    lk.l_whence = SEEK_SET;
    lk.l_start = 0;
    lk.l_len = 0;
    lk.l_pid = 0;
    return lk;
}

int OpenPidFile(const std::string& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

pid_t ReadPid(int fd) {
    char buf[32] = {};
    ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return 0;
    char* end = nullptr;
    long v = std::strtol(buf, &end, 10);
    return (end != buf && v > 0) ? static_cast<pid_t>(v) : 0;
}

}  // namespace

PidFile::~PidFile() { Release(); }

bool PidFile::Acquire(const std::string& path) {
    if (fd_ >= 0) return true;
    int fd = OpenPidFile(path, O_RDWR | O_CREAT);
    if (fd < 0) return false;
    struct flock lk = WholePidFileLock(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &lk) != 0) {
        ::close(fd);
        return false;
    }
    std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void PidFile::Release() {
    if (fd_ < 0) return;
    ::close(fd_);  // drops the lock
    fd_ = -1;
}

bool PidFile::IsHeld(const std::string& path, pid_t* holder) {
    int fd = OpenPidFile(path, O_RDONLY);
    if (fd < 0) return false;
    struct flock lk = WholePidFileLock(F_WRLCK);
    bool held = ::fcntl(fd, F_OFD_GETLK, &lk) == 0 && lk.l_type != F_UNLCK;
    if (held && holder) *holder = ReadPid(fd);
    ::close(fd);
    return held;
}

}  // namespace kiso::ipc
