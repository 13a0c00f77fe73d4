/*
 * Turns a name and a scope into a lock file and puts whole-file locks on it. Opening goes through
 * OpenNoFollow and then CheckedLockFile, and locking through SetLock, whose errno tells the
 * callers a busy lock from a real failure. HeldNamedLock keeps the descriptor open for as long as
 * it holds the lock, while ProbeNamedLock opens the file read-only and just asks the kernel. Lock
 * files are left in place after release.
 */
#include "platform/ipc/lock_scope.h"

#include "platform/home/home.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kiso::ipc {

namespace {

std::string SafeName(std::string_view name) {
    std::string safe;
    safe.reserve(name.size() + 1);
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-' || c == '{' || c == '}';
        safe.push_back(ok ? c : '_');
    }
    // An empty name becomes "_" and ".." becomes "_..", so the result is neither empty nor a
    // hidden file.
    if (safe.empty() || safe[0] == '.') safe.insert(safe.begin(), '_');
    return safe;
}

int OpenNoFollow(const std::string& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        // O_NONBLOCK keeps the open from hanging on a FIFO before CheckedLockFile can refuse it.
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Keeps the descriptor only when it is a plain file with a single link, so
// that a FIFO, a device or a hard link planted under a lock name is refused.
int CheckedLockFile(int fd) {
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        ::close(fd);
        // Set after close, which may change errno. A failed open passed in as -1 keeps its own
        // errno instead.
        errno = EPERM;
        return -1;
    }
    return fd;
}

// A length of 0 reaches to the end of the file however large it grows, so an empty file can be
// locked too. l_pid stays 0, as the F_OFD commands require.
struct flock WholeFile(short type) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = 0;
    l.l_len = 0;
    return l;
}

bool SetLock(int fd, int cmd, short type) {
    struct flock l = WholeFile(type);
    for (;;) {
        if (::fcntl(fd, cmd, &l) == 0) return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace

std::string MachineLockDir() {
    const char* dir = std::getenv("KISO_MACHINE_LOCKS");
    return (dir && *dir) ? std::string(dir) : std::string("/run/lock");
}

std::string LockFilePath(std::string_view name, Scope scope) {
    if (scope == Scope::Machine) return MachineLockDir() + "/kiso-" + SafeName(name) + ".lock";
    return home::RunDir() + "/" + SafeName(name) + ".lock";
}

int OpenNamedLockFile(std::string_view name, Scope scope, bool create) {
    if (create && scope == Scope::User && !home::MakeDirs(home::RunDir())) return -1;
    const std::string path = LockFilePath(name, scope);
    // Taking a write lock needs a descriptor open for writing, hence 0666 for other users. A umask
    // of 022 would cut it to 0644, so fchmod puts the bits back.
    const mode_t mode = scope == Scope::Machine ? 0666 : 0600;
    for (;;) {
        // Open an existing file without O_CREAT: in a shared sticky folder the
        // kernel refuses O_CREAT on another user's file.
        int fd = OpenNoFollow(path, O_RDWR);
        if (fd >= 0 || errno != ENOENT || !create) return CheckedLockFile(fd);
        fd = OpenNoFollow(path, O_RDWR | O_CREAT | O_EXCL, mode);
        if (fd >= 0) {
            if (scope == Scope::Machine) (void)::fchmod(fd, mode);  // past the umask
            return CheckedLockFile(fd);
        }
        if (errno != EEXIST) return -1;
        // Another process made it in between: open that one.
    }
}

bool TryLockFile(int fd) { return SetLock(fd, F_OFD_SETLK, F_WRLCK); }

bool LockFile(int fd, uint32_t timeout_ms) {
    if (timeout_ms == kInfinite) return SetLock(fd, F_OFD_SETLKW, F_WRLCK);
    // The kernel's wait has no time-out: poll with a short, growing pause.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The pause doubles while it is below 5 ms: 200, 400, 800, 1600, 3200 and then 6400
    // microseconds, where it stays. The lock is tried before the deadline is checked, so a
    // time-out of 0 still gets one try.
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        if (TryLockFile(fd)) return true;
        if (errno != EAGAIN && errno != EACCES) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(5)) pause *= 2;
    }
}

void UnlockFile(int fd) { (void)SetLock(fd, F_OFD_SETLK, F_UNLCK); }

TakeResult HeldNamedLock::Take(std::string_view name, Scope scope) {
    // The old lock is gone even when the new one cannot be taken.
    Release();
    int fd = OpenNamedLockFile(name, scope, true);
    if (fd < 0) return TakeResult::Failed;
    if (!TryLockFile(fd)) {
        // Read errno before close can change it.
        bool busy = errno == EAGAIN || errno == EACCES;
        ::close(fd);
        return busy ? TakeResult::HeldElsewhere : TakeResult::Failed;
    }
    fd_ = fd;
    return TakeResult::Taken;
}

void HeldNamedLock::Release() {
    if (fd_ < 0) return;
    ::close(fd_);  // closing the description drops its lock
    fd_ = -1;
}

ProbeResult ProbeNamedLock(std::string_view name, Scope scope) {
    int fd = OpenNoFollow(LockFilePath(name, scope), O_RDONLY);
    if (fd < 0) return errno == ENOENT ? ProbeResult::Free : ProbeResult::Failed;
    fd = CheckedLockFile(fd);
    if (fd < 0) return ProbeResult::Failed;
    // F_OFD_GETLK asks whether this write lock could be placed: the kernel sets l_type to F_UNLCK
    // if so, else describes the lock in the way. The fresh open has its own description, so a lock
    // held by this same process shows as Held too. The answer can be out of date as soon as it is
    // returned.
    struct flock l = WholeFile(F_WRLCK);
    int r;
    do {
        r = ::fcntl(fd, F_OFD_GETLK, &l);
    } while (r != 0 && errno == EINTR);
    ::close(fd);
    if (r != 0) return ProbeResult::Failed;
    return l.l_type == F_UNLCK ? ProbeResult::Free : ProbeResult::Held;
}

}  // namespace kiso::ipc
