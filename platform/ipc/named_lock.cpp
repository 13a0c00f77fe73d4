/*
 * Builds a mutex and a token on lock files, each adding a flag for its own process. The flag is
 * needed because the kernel grants a lock again to the open file that already holds it, so threads
 * sharing fd_ would not exclude each other. Lock takes the flag first and the file second.
 */
#include "platform/ipc/named_lock.h"

#include <chrono>
#include <unistd.h>

namespace kiso::ipc {

std::string LockFilePath(std::string_view name) { return LockFilePath(name, Scope::User); }

NamedMutex::~NamedMutex() {
    if (fd_ >= 0) ::close(fd_);
}

bool NamedMutex::Open(std::string_view name, Scope scope) {
    if (fd_ >= 0) return true;
    fd_ = OpenNamedLockFile(name, scope, true);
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
        // The file wait gets what the local wait left over: 500 ms with 120 spent leaves 380. At 0
        // the file is still tried once.
        rest = spent >= timeout_ms ? 0 : timeout_ms - static_cast<uint32_t>(spent);
    }
    if (!LockFile(fd_, rest)) {
        ReleaseLocal();
        return false;
    }
    return true;
}

void NamedMutex::Unlock() {
    if (fd_ < 0) return;
    // The file lock goes first. In the other order a waiting thread could take the flag and relock
    // the same file, and this call would then drop its lock.
    UnlockFile(fd_);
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

bool NamedToken::Open(std::string_view name, Scope scope) {
    std::lock_guard lock(mu_);
    if (fd_ >= 0) return true;
    fd_ = OpenNamedLockFile(name, scope, true);
    return fd_ >= 0;
}

bool NamedToken::TryTake() {
    std::lock_guard lock(mu_);
    // Without the held_ test a second take through this object would succeed.
    if (fd_ < 0 || held_.load()) return false;
    if (!TryLockFile(fd_)) return false;
    held_.store(true);
    return true;
}

void NamedToken::Give() {
    std::lock_guard lock(mu_);
    if (fd_ < 0 || !held_.load()) return;
    UnlockFile(fd_);
    held_.store(false);
}

}  // namespace kiso::ipc
