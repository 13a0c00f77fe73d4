// Stands in for starting programs (CreateProcess, ShellExecute with the
// "open" verb on a program): an argument vector is started without a shell,
// so no argument is ever read as shell syntax, and the start can be waited
// for through a pidfd with a time-out.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kiso::process {

enum class SpawnResult {
    Ok,
    NotFound,  // no such program (on PATH, for a bare name)
    Failed,    // it could not be started
};

enum class WaitResult {
    Exited,    // the program has ended
    TimedOut,  // still running when the time-out passed
    Failed,    // nothing to wait for
};

struct SpawnOptions {
    // A detached program runs in its own session with its standard streams
    // on /dev/null and is not our child: it is never left as a zombie, and
    // its exit code is not known to us.
    bool detached = false;
    // Folder to start in; empty: ours.
    std::string working_dir;
};

// A started program. A child that is still running when its Process is
// destroyed is left to run (and, when it ends, stays a zombie until this
// program ends): Wait for children; start what should outlive us detached.
class Process {
public:
    Process() = default;
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Waits at most timeout_ms (0xFFFFFFFF: for ever) for the program to end.
    // For a program that is our child, *exit_code receives its exit status,
    // or 128 + the signal that ended it; for a detached one, -1.
    WaitResult Wait(uint32_t timeout_ms, int* exit_code = nullptr);

    pid_t pid() const { return pid_; }
    // Readable once the program has ended; for the caller's own poll loop.
    int pidfd() const { return pidfd_; }
    bool valid() const { return pidfd_ >= 0; }

private:
    friend SpawnResult Spawn(const std::vector<std::string>&, const SpawnOptions&, Process*);
    void Reset();

    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool child_ = false;   // ours to reap
    bool reaped_ = false;
    int exit_code_ = -1;
};

// Starts argv[0] with the arguments argv[1..]. A bare program name is looked
// for on PATH. A program that cannot be executed gives NotFound or Failed,
// never a process.
SpawnResult Spawn(const std::vector<std::string>& argv, const SpawnOptions& options, Process* out);

// Opens a file, folder or URL with the user's preferred program (xdg-open),
// detached. Ok means xdg-open was started.
SpawnResult OpenWithDesktop(const std::string& target);

}  // namespace kiso::process
