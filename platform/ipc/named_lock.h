// Stands in for the machine-wide named objects of the original platform
// that guard one thing across processes: a named mutex and a single token
// (an auto-reset event created signalled and used as "one holder on the
// machine"). Both are lock files of a scope (lock_scope.h) held with
// open-file-description locks, so the kernel releases them when the holding
// process dies.
#pragma once

#include "platform/ipc/lock_scope.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace kiso::ipc {

// The lock file of a user-scope name: LockFilePath(name, Scope::User).
std::string LockFilePath(std::string_view name);

// A mutex shared by every process that opens the same name. Lock() serialises
// the threads of this process too. Not recursive.
class NamedMutex {
public:
    NamedMutex() = default;
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Creates (or opens) the lock file; false when it cannot be made.
    bool Open(std::string_view name, Scope scope = Scope::User);
    bool is_open() const { return fd_ >= 0; }

    // Waits at most timeout_ms (kInfinite: for ever); true when held.
    bool Lock(uint32_t timeout_ms = kInfinite);
    void Unlock();

private:
    void ReleaseLocal();

    int fd_ = -1;
    // This process's holder: threads of one process wait here, not on the
    // file lock (an OFD lock belongs to the open file, not to a thread).
    std::mutex local_mu_;
    std::condition_variable local_free_;
    bool local_held_ = false;
};

// One token on the machine: TryTake succeeds for one holder at a time,
// across all processes; Give hands it back. A holder that dies gives it
// back implicitly. Any thread of the holding process may give it back.
class NamedToken {
public:
    NamedToken() = default;
    ~NamedToken();
    NamedToken(const NamedToken&) = delete;
    NamedToken& operator=(const NamedToken&) = delete;

    bool Open(std::string_view name, Scope scope = Scope::User);
    bool is_open() const { return fd_ >= 0; }

    // Takes the token when it is free; never waits.
    bool TryTake();
    // Gives the token back when this process holds it; else does nothing.
    void Give();
    bool held() const { return held_.load(); }

private:
    int fd_ = -1;
    std::mutex mu_;
    std::atomic<bool> held_{false};
};

}  // namespace kiso::ipc
