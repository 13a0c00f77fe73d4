#include "platform/ipc/named_lock.h"

#include "platform/home/home.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace kiso::ipc {

namespace {

int OpenLockFile(std::string_view name) {
    if (!home::MakeDirs(home::RunDir())) return -1;
    std::string path = LockFilePath(name);
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// flock, tried again when a signal interrupts it.
bool Flock(int fd, int operation) {
    for (;;) {
        if (::flock(fd, operation) == 0) return true;
        if (errno != EINTR) return false;
    }
}

bool FlockNoWait(int fd) { return Flock(fd, LOCK_EX | LOCK_NB); }

bool FlockWait(int fd, uint32_t timeout_ms) {
    if (timeout_ms == kInfinite) return Flock(fd, LOCK_EX);
    // flock has no time-out: poll with a short, growing pause.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        if (FlockNoWait(fd)) return true;
        if (errno != EWOULDBLOCK) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(5)) pause *= 2;
    }
}

}  // namespace

std::string LockFilePath(std::string_view name) {
    std::string safe;
    safe.reserve(name.size());
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-' || c == '{' || c == '}';
        safe.push_back(ok ? c : '_');
    }
    if (safe.empty() || safe[0] == '.') safe.insert(safe.begin(), '_');
    return home::RunDir() + "/" + safe + ".lock";
}

NamedMutex::~NamedMutex() {
    if (fd_ >= 0) ::close(fd_);
}

bool NamedMutex::Open(std::string_view name) {
    if (fd_ >= 0) return true;
    fd_ = OpenLockFile(name);
    return fd_ >= 0;
}

bool NamedMutex::Lock(uint32_t timeout_ms) {
    if (fd_ < 0) return false;
    auto start = std::chrono::steady_clock::now();
    {
        std::unique_lock lock(local_mu_);
        auto free = [this] { return !local_held_; };
        if (timeout_ms == kInfinite) {
            local_free_.wait(lock, free);
        } else if (!local_free_.wait_for(lock, std::chrono::milliseconds(timeout_ms), free)) {
            return false;
        }
        local_held_ = true;
    }
    uint32_t rest = timeout_ms;
    if (timeout_ms != kInfinite) {
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - start).count();
        rest = spent >= timeout_ms ? 0 : timeout_ms - static_cast<uint32_t>(spent);
    }
    if (!FlockWait(fd_, rest)) {
        ReleaseLocal();
        return false;
    }
    return true;
}

void NamedMutex::Unlock() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ReleaseLocal();
}

void NamedMutex::ReleaseLocal() {
    {
        std::lock_guard lock(local_mu_);
        local_held_ = false;
    }
    local_free_.notify_one();
}

NamedToken::~NamedToken() {
    if (fd_ >= 0) ::close(fd_);
}

bool NamedToken::Open(std::string_view name) {
    std::lock_guard lock(mu_);
    if (fd_ >= 0) return true;
    fd_ = OpenLockFile(name);
    return fd_ >= 0;
}

bool NamedToken::TryTake() {
    std::lock_guard lock(mu_);
    if (fd_ < 0 || held_.load()) return false;
    if (!FlockNoWait(fd_)) return false;
    held_.store(true);
    return true;
}

void NamedToken::Give() {
    std::lock_guard lock(mu_);
    if (fd_ < 0 || !held_.load()) return;
    ::flock(fd_, LOCK_UN);
    held_.store(false);
}

}  // namespace kiso::ipc
