// A stand-in daemon for tests of starting a service on demand.
//   kiso_standin_daemon <pid file> <socket> [serve|nosocket]
// Appends one line to "<pid file>.starts" when it starts, holds the pid
// file (exits with 3 when another process holds it), binds a datagram
// socket unless told not to, and runs until SIGTERM or for at most a
// minute.
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/ipc/pid_file.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string pid_path = argv[1];
    std::string socket_path = argv[2];
    bool serve = argc < 4 || std::strcmp(argv[3], "nosocket") != 0;

    std::string starts = pid_path + ".starts";
    int log = ::open(starts.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (log >= 0) {
        std::string line = std::to_string(::getpid()) + "\n";
        (void)!::write(log, line.data(), line.size());
        ::close(log);
    }

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    ::sigprocmask(SIG_BLOCK, &stop, nullptr);

    kiso::ipc::PidFile pid_file;
    if (!pid_file.Acquire(pid_path)) return 3;

    int fd = -1;
    if (serve) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (socket_path.size() >= sizeof addr.sun_path) return 4;
        std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
        ::unlink(socket_path.c_str());
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 5;
    }

    timespec limit{60, 0};
    ::sigtimedwait(&stop, nullptr, &limit);
    if (fd >= 0) {
        ::close(fd);
        ::unlink(socket_path.c_str());
    }
    return 0;
}
