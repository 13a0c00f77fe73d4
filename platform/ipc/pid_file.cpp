/*
 * Holds an exclusive lock on a pid file through one open descriptor, and tells other processes
 * whether such a lock exists and which pid is written there. Acquire locks before it writes, so a
 * process that loses the race leaves the winner's text alone. IsHeld goes by the lock and reads
 * the number only when the lock is held, so text left by an earlier run is never reported.
 * SignalOwnProgram uses no lock and judges a pid by its owner and executable.
 */
#include "platform/ipc/pid_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/io/unique_fd.h"

namespace kiso::ipc {

namespace {

// Start 0 with length 0 reaches to the end of the file however long it grows, so truncating and
// rewriting the pid stays under the lock. Open-file-description locks require l_pid to be 0.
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
    // At most 31 bytes are read, so the zeroed last byte still ends the string for strtol.
    // "4711\n" gives 4711; an empty file gives 0.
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

namespace {

// The target of a /proc link, or empty.
std::string LinkTarget(const std::string& path) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    return n > 0 && size_t(n) < sizeof buf ? std::string(buf, size_t(n)) : std::string();
}

}  // namespace

bool SignalOwnProgram(pid_t pid, int sig) {
    if (pid <= 0) return false;
    // Taken first: whatever the checks below see is this process, or it
    // has ended and the signal goes nowhere.
    io::UniqueFd pidfd(int(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd) return false;
    const std::string proc = "/proc/" + std::to_string(pid);
    struct stat st {};
    if (::stat(proc.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
    const std::string mine = LinkTarget("/proc/self/exe");
    // Without the test for empty, two unreadable links would compare equal and pass.
    if (mine.empty() || LinkTarget(proc + "/exe") != mine) return false;
    return ::syscall(SYS_pidfd_send_signal, pidfd.get(), sig, nullptr, 0) == 0;
}

bool PidFile::IsHeld(const std::string& path, pid_t* holder) {
    int fd = OpenPidFile(path, O_RDONLY);
    if (fd < 0) return false;
    struct flock lk = WholePidFileLock(F_WRLCK);
    // The kernel sets l_type to F_UNLCK when nothing would block the lock, and otherwise describes
    // the blocking one. For this kind of lock it reports no owner pid, hence the read from the
    // file; *holder becomes 0 if the pid is not written yet.
    bool held = ::fcntl(fd, F_OFD_GETLK, &lk) == 0 && lk.l_type != F_UNLCK;
    if (held && holder) *holder = ReadPid(fd);
    ::close(fd);
    return held;
}

}  // namespace kiso::ipc
