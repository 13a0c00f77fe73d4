// The two scopes of named locks: one user's names live in the runtime
// folder under the home (run/), machine-wide names ("Global\" names of the
// original platform) in a folder every user shares: /run/lock, or the folder
// named by KISO_MACHINE_LOCKS. A lock is an open-file-description lock on the
// whole lock file, so the kernel frees it when its holder dies, and it can be
// probed without being taken.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kiso::ipc {

// A time-out that never ends.
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

enum class Scope {
    User,     // $KISO_HOME/run, private to one user
    Machine,  // shared by every user of the machine
};

// $KISO_MACHINE_LOCKS when set, else /run/lock.
std::string MachineLockDir();

// The lock file of a name in a scope: <run>/<name>.lock for the user,
// <machine dir>/kiso-<name>.lock for the machine. Characters outside
// [A-Za-z0-9._{}-] become '_', so a name never leaves its folder.
std::string LockFilePath(std::string_view name, Scope scope);

// Opens (and when create is set, creates) the lock file of a name for
// locking. Links are never followed; anything but a plain file with one link
// is refused. Machine-wide files are made readable and writable by all, so
// that every user can lock them. -1 on failure.
int OpenNamedLockFile(std::string_view name, Scope scope, bool create);

// Whole-file open-file-description locks on a descriptor. TryLock answers at
// once; Lock waits at most timeout_ms (kInfinite: for ever).
bool TryLockFile(int fd);
bool LockFile(int fd, uint32_t timeout_ms);
void UnlockFile(int fd);

enum class TakeResult {
    Taken,          // this object holds the lock now
    HeldElsewhere,  // another holder (process or object) has it
    Failed,         // the lock file could not be made or opened
};

enum class ProbeResult {
    Free,    // nobody holds the lock (or its file does not exist)
    Held,    // somebody holds it
    Failed,  // the lock file exists but could not be read
};

// A named lock taken in one step: either it is free and held from then on,
// or the answer is that somebody else holds it. Released on destruction.
class HeldNamedLock {
public:
    HeldNamedLock() = default;
    ~HeldNamedLock() { Release(); }
    HeldNamedLock(const HeldNamedLock&) = delete;
    HeldNamedLock& operator=(const HeldNamedLock&) = delete;

    // Never waits. Taking again while held releases the old lock first.
    TakeResult Take(std::string_view name, Scope scope);
    void Release();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Asks whether a named lock is held, without taking it and without
// creating its file.
ProbeResult ProbeNamedLock(std::string_view name, Scope scope);

}  // namespace kiso::ipc
