// Stands in for "the service is running" of the original platform's service
// manager: a daemon holds a lock on its pid file for as long as it runs, and
// the kernel drops the lock when the daemon dies. The lock is an
// open-file-description lock over the whole file, which, unlike flock, can be
// tested without being taken, so a probe never gets in the way of a daemon
// that is just starting.
#pragma once

#include <string>
#include <sys/types.h>

namespace kiso::ipc {

class PidFile {
public:
    PidFile() = default;
    ~PidFile();
    PidFile(const PidFile&) = delete;
    PidFile& operator=(const PidFile&) = delete;

    // Creates the file when missing, takes its lock without waiting and
    // writes this process's pid into it; false when another process holds
    // it or the file cannot be made.
    bool Acquire(const std::string& path);
    // Lets the lock go (the file stays; a stale file is harmless).
    void Release();
    bool held() const { return fd_ >= 0; }

    // True when some process holds the lock on the file; never takes it.
    // The holder's pid goes to *holder when asked for and known.
    static bool IsHeld(const std::string& path, pid_t* holder = nullptr);

private:
    int fd_ = -1;
};

// Sends the signal to pid only when it is a process of this user that runs
// this very program (a pid read from a file may name anything): checked
// through a pidfd, so that a pid used again meanwhile gets nothing. False,
// with nothing sent, otherwise.
bool SignalOwnProgram(pid_t pid, int sig);

}  // namespace kiso::ipc
