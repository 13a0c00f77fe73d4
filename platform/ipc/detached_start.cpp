/*
 * Starts a program as a daemon and finds out whether it is ready by connecting to its Unix socket.
 * StartDetachedAndWait joins the two halves: it spawns, then has WaitUntil repeat SocketAnswers
 * until a connection succeeds or the looks run out. A time-out does not stop the daemon.
 */
#include "platform/ipc/detached_start.h"

#include "platform/process/spawn.h"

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

bool StartDetached(const std::string& program, const std::vector<std::string>& args, pid_t* started) {
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    process::Process daemon;  // not our child: letting it go leaves it running
    if (process::Spawn(argv, process::SpawnOptions{.detached = true, .working_dir = {}}, &daemon) !=
        process::SpawnResult::Ok)
        return false;
    if (started) *started = daemon.pid();
    return true;
}

bool SocketAnswers(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for its final zero byte, which the copy below includes.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
        int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        int err = errno;
        ::close(fd);
        if (r == 0) return true;
        // EPROTOTYPE means that the socket there has the other type, so the datagram try follows;
        // another error, such as ECONNREFUSED from a stale file, ends the search.
        if (err != EPROTOTYPE) return false;
    }
    return false;
}

// Pauses after the last failed look too: 3 looks at 100 ms give up after at least 300 ms. With
// looks at 0, ready is not called.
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
