#include "platform/ipc/detached_start.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kiso::ipc {

namespace {

bool ReadAll(int fd, void* buf, size_t size) {
    auto* p = static_cast<char*>(buf);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void WriteAll(int fd, const void* buf, size_t size) {
    auto* p = static_cast<const char*>(buf);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        size -= static_cast<size_t>(n);
    }
}

// In the grandchild, between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecDaemon(const char* path, char* const argv[], int report_fd) {
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        if (null_fd > 2) ::close(null_fd);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    ::sigaction(SIGCHLD, &dfl, nullptr);
    ::execv(path, argv);
    int err = errno;
    WriteAll(report_fd, &err, sizeof err);
    ::_exit(127);
}

}  // namespace

bool StartDetached(const std::string& program, const std::vector<std::string>& args, pid_t* started) {
    // Everything the children need is made before forking.
    std::vector<std::string> words;
    words.reserve(args.size() + 1);
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return false;
    pid_t middle = ::fork();
    if (middle < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (middle == 0) {
        // The middle process: a new session, then the daemon, then leave at
        // once so that the daemon belongs to init and never to the caller.
        ::close(report[0]);
        ::setsid();
        pid_t daemon = ::fork();
        if (daemon == 0) ExecDaemon(argv[0], argv.data(), report[1]);
        WriteAll(report[1], &daemon, sizeof daemon);
        ::_exit(daemon < 0 ? 1 : 0);
    }
    ::close(report[1]);
    pid_t daemon = -1;
    int exec_error = 0;
    bool have_pid = ReadAll(report[0], &daemon, sizeof daemon);
    // After the pid: nothing (exec succeeded and closed the pipe) or errno.
    bool exec_failed = have_pid && ReadAll(report[0], &exec_error, sizeof exec_error);
    ::close(report[0]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    if (!have_pid || daemon <= 0 || exec_failed) return false;
    if (started) *started = daemon;
    return true;
}

bool SocketAnswers(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
        int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        int err = errno;
        ::close(fd);
        if (r == 0) return true;
        if (err != EPROTOTYPE) return false;
    }
    return false;
}

bool WaitUntil(const std::function<bool()>& ready, int looks, std::chrono::milliseconds interval) {
    for (int i = 0; i < looks; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(interval);
    }
    return false;
}

bool StartDetachedAndWait(const std::string& program, const std::vector<std::string>& args,
                          const std::string& socket, int looks, std::chrono::milliseconds interval) {
    if (!StartDetached(program, args)) return false;
    return WaitUntil([&] { return SocketAnswers(socket); }, looks, interval);
}

}  // namespace kiso::ipc
