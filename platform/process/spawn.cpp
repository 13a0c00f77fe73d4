#include "platform/process/spawn.h"

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kiso::process {

namespace {

constexpr uint32_t kForever = 0xFFFFFFFFu;

int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file to execute: a name with "/" as it is, a bare name from PATH.
std::string FindProgram(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return name;
    const char* env = std::getenv("PATH");
    std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t pos = 0;
    for (;;) {
        size_t colon = path.find(':', pos);
        std::string dir = path.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (IsExecutableFile(candidate)) return candidate;
        if (colon == std::string::npos) return {};
        pos = colon + 1;
    }
}

// A pipe whose both ends close on exec; closed when it goes out of scope.
struct Pipe {
    int fd[2] = {-1, -1};
    bool Open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
    void CloseRead() { CloseEnd(0); }
    void CloseWrite() { CloseEnd(1); }
    void CloseEnd(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
    ~Pipe() {
        CloseEnd(0);
        CloseEnd(1);
    }
};

// Reads exactly n bytes unless the other end closes first; the bytes read.
size_t ReadFull(int fd, void* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, static_cast<char*>(buf) + got, n - got);
        if (r > 0) {
            got += static_cast<size_t>(r);
        } else if (r == 0 || errno != EINTR) {
            break;
        }
    }
    return got;
}

// What runs between fork and exec: only async-signal-safe calls. Reports
// the exec error on report_fd and ends.
[[noreturn]] void ExecChild(const char* file, char* const* argv, const char* dir, int report_fd) {
    // The program starts with no signal blocked, and SIGPIPE and SIGCHLD
    // at their defaults even when we ignore them (ignoring survives exec).
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    ::sigaction(SIGCHLD, &dfl, nullptr);
    int err = 0;
    if (dir && ::chdir(dir) != 0) {
        err = errno;
    } else {
        ::execve(file, argv, environ);
        err = errno;
    }
    (void)!::write(report_fd, &err, sizeof err);
    ::_exit(127);
}

// Puts the standard streams on /dev/null.
void NullStreams(int null_fd) {
    for (int i = 0; i < 3; ++i) ::dup2(null_fd, i);
}

}  // namespace

Process::~Process() { Reset(); }

Process::Process(Process&& other) noexcept { *this = std::move(other); }

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        Reset();
        pid_ = other.pid_;
        pidfd_ = other.pidfd_;
        child_ = other.child_;
        reaped_ = other.reaped_;
        exit_code_ = other.exit_code_;
        other.pid_ = -1;
        other.pidfd_ = -1;
    }
    return *this;
}

void Process::Reset() {
    if (pidfd_ >= 0) {
        // A child that has already ended is reaped here; one still running is
        // left to run.
        if (child_ && !reaped_) {
            siginfo_t info{};
            (void)::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG);
        }
        ::close(pidfd_);
    }
    pidfd_ = -1;
    pid_ = -1;
}

WaitResult Process::Wait(uint32_t timeout_ms, int* exit_code) {
    if (exit_code) *exit_code = -1;
    if (pidfd_ < 0) return WaitResult::Failed;
    if (!reaped_) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            int wait_ms = -1;
            if (timeout_ms != kForever) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
            }
            pollfd p{pidfd_, POLLIN, 0};
            int r = ::poll(&p, 1, wait_ms);
            if (r > 0) break;
            if (r == 0) return WaitResult::TimedOut;
            if (errno != EINTR) return WaitResult::Failed;
        }
        if (child_) {
            siginfo_t info{};
            int r;
            do {
                r = ::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED);
            } while (r != 0 && errno == EINTR);
            if (r != 0) return WaitResult::Failed;
            exit_code_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
        }
        reaped_ = true;
    }
    if (exit_code) *exit_code = exit_code_;
    return WaitResult::Exited;
}

SpawnResult Spawn(const std::vector<std::string>& argv, const SpawnOptions& options, Process* out) {
    *out = Process();
    if (argv.empty()) return SpawnResult::Failed;
    const std::string file = FindProgram(argv[0]);
    if (file.empty()) return SpawnResult::NotFound;

    // Everything the child needs is made before fork.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const char* dir = options.working_dir.empty() ? nullptr : options.working_dir.c_str();

    Pipe report;  // the exec error, or EOF when exec succeeded
    if (!report.Open()) return SpawnResult::Failed;
    pid_t pid = -1;
    if (!options.detached) {
        pid = ::fork();
        if (pid < 0) return SpawnResult::Failed;
        if (pid == 0) ExecChild(file.c_str(), args.data(), dir, report.fd[1]);
    } else {
        // Detached: an intermediate child starts the program in a new session
        // and ends at once, so the program is re-parented and never becomes
        // our zombie. The program waits for "go" until we hold its pidfd, so
        // its pid cannot be reused before we have it.
        int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null_fd < 0) return SpawnResult::Failed;
        Pipe pid_pipe, go;
        if (!pid_pipe.Open() || !go.Open()) {
            ::close(null_fd);
            return SpawnResult::Failed;
        }
        pid_t middle = ::fork();
        if (middle < 0) {
            ::close(null_fd);
            return SpawnResult::Failed;
        }
        if (middle == 0) {
            pid_t program = ::fork();
            if (program == 0) {
                ::close(go.fd[1]);
                ::setsid();
                NullStreams(null_fd);
                char c;
                if (ReadFull(go.fd[0], &c, 1) != 1) ::_exit(127);
                ExecChild(file.c_str(), args.data(), dir, report.fd[1]);
            }
            (void)!::write(pid_pipe.fd[1], &program, sizeof program);
            ::_exit(program > 0 ? 0 : 1);
        }
        ::close(null_fd);
        pid_pipe.CloseWrite();
        go.CloseRead();
        int status = 0;
        while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
        }
        if (ReadFull(pid_pipe.fd[0], &pid, sizeof pid) != sizeof pid || pid <= 0) return SpawnResult::Failed;
        out->pidfd_ = PidfdOpen(pid);
        if (out->pidfd_ < 0) return SpawnResult::Failed;  // closing "go" ends the program unstarted
        char c = 'g';
        (void)!::write(go.fd[1], &c, 1);
    }
    report.CloseWrite();

    int err = 0;
    if (ReadFull(report.fd[0], &err, sizeof err) == sizeof err) {
        // exec failed: the child has ended (or is ending) with 127.
        if (!options.detached) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        *out = Process();
        return err == ENOENT ? SpawnResult::NotFound : SpawnResult::Failed;
    }
    if (!options.detached) {
        out->pidfd_ = PidfdOpen(pid);
        if (out->pidfd_ < 0) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            return SpawnResult::Failed;
        }
        out->child_ = true;
    }
    out->pid_ = pid;
    return SpawnResult::Ok;
}

SpawnResult OpenWithDesktop(const std::string& target) {
    if (target.empty()) return SpawnResult::Failed;
    // A relative name that starts with "-" would read as an option.
    std::string arg = target[0] == '-' ? "./" + target : target;
    Process p;
    return Spawn({"xdg-open", arg}, SpawnOptions{.detached = true, .working_dir = {}}, &p);
}

}  // namespace kiso::process
