// Stands in for the machine-wide named objects of the original platform
// that guard one thing across processes: a named mutex and a single token
// (an auto-reset event created signalled and used as "one holder on the
// machine"). Both are lock files under the runtime folder held with flock,
// so the kernel releases them when the holding process dies.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace kiso::ipc {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// The lock file that stands for a named object: RunDir()/<name>.lock, with
// every character outside [A-Za-z0-9._{}-] replaced by '_' so a name can
// never leave the runtime folder.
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
    bool Open(std::string_view name);
    bool is_open() const { return fd_ >= 0; }

    // Waits at most timeout_ms (kInfinite: for ever); true when held.
    bool Lock(uint32_t timeout_ms = kInfinite);
    void Unlock();

private:
    void ReleaseLocal();

    int fd_ = -1;
    // This process's holder: threads of one process wait here, not on the
    // file lock (flock is held per open file, not per thread).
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

    bool Open(std::string_view name);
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
