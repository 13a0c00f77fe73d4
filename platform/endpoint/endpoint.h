// Stands in for finding another program's window by class and title and
// messaging it. A window published here is a Unix stream socket in
// $KISO_HOME/run (mode 0700, the user's own folder); FindWindow connects to
// it and reads its hello, after which the window can be posted to, sent to,
// asked to come to the front and tested for life.
//
// The owner side takes only peers of its own uid (SO_PEERCRED) and only the
// message numbers and registered names on its accept list; anything else
// is answered 0, logged and never reaches the window. Registered messages
// travel by name, so each process uses its own number for them.
#pragma once

#include "platform/endpoint/frame.h"
#include "platform/msg/message_queue.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace kiso::endpoint {

struct AcceptList {
    std::vector<uint32_t> numbers;   // below 0xC000
    std::vector<std::string> names;  // registered message names
};

enum class PublishResult {
    Ok,
    InUse,        // a live window owns the class and title
    NoWindow,
    NameTooLong,  // the socket path does not fit in 108 bytes
    BadFolder,    // run/ is not a folder of ours
    SocketError,
};

// The socket that stands for a window of the class and title.
std::string SocketPath(const std::string& window_class, const std::string& title);

class Endpoint {
public:
    // Publishes the window. A socket left by a dead owner is replaced; a
    // live owner's never is.
    static PublishResult Publish(msg::WindowId window, const std::string& window_class, const std::string& title,
                                 AcceptList accept, std::unique_ptr<Endpoint>* out);
    // Stops taking messages and removes the socket (when it is still ours).
    ~Endpoint();
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    const std::string& path() const { return path_; }

private:
    Endpoint() = default;
    void AcceptLoop();
    struct Connection;
    void Serve(Connection& c);
    std::optional<uint32_t> Admit(const Frame& f) const;

    msg::WindowId window_ = msg::kNoWindow;
    std::string class_, title_, path_;
    AcceptList accept_;
    int listen_fd_ = -1;
    int stop_fd_ = -1;  // eventfd, readable once stopping
    ino_t inode_ = 0;
    std::thread acceptor_;
    std::mutex mu_;
    struct Connection {
        int fd;
        pid_t peer = 0;
        std::thread thread;
        std::atomic<bool> finished{false};
        std::atomic<int64_t> last_active_ms{0};  // a frame began or ended
        bool evicted = false;  // shut to make room; its thread ends soon
    };
    // Makes room for a new peer, or refuses it; under mu_.
    bool Admit(pid_t peer);
    std::list<Connection> connections_;
};

class RemoteWindow {
public:
    ~RemoteWindow();
    RemoteWindow(const RemoteWindow&) = delete;
    RemoteWindow& operator=(const RemoteWindow&) = delete;

    const std::string& window_class() const { return class_; }
    const std::string& title() const { return title_; }
    pid_t pid() const { return pid_; }

    // False when the owner is gone or the message has no name to travel by.
    bool Post(uint32_t message, msg::WParam wparam, msg::LParam lparam);
    // The handler's result; 0 when it is refused, times out or the owner
    // goes. The calling thread's queue (if any) keeps running meanwhile.
    msg::LResult Send(uint32_t message, msg::WParam wparam, msg::LParam lparam,
                      uint32_t timeout_ms = msg::kInfinite);
    // Asks the owner to bring its window to the front.
    bool Activate();
    bool IsAlive() const;

private:
    friend std::unique_ptr<RemoteWindow> Connect(const std::string& path);
    RemoteWindow() = default;

    int fd_ = -1;
    bool busy_ = false;  // a send waits on fd_
    std::string path_, class_, title_;
    pid_t pid_ = 0;
};

// Connects to the window's socket and reads its hello (a refused peer gets
// none): null when there is no such live window.
std::unique_ptr<RemoteWindow> FindWindow(const std::string& window_class, const std::optional<std::string>& title);
// Looks every 50 ms until the window appears or `timeout_ms` passed.
std::unique_ptr<RemoteWindow> WaitForWindow(const std::string& window_class, const std::optional<std::string>& title,
                                            uint32_t timeout_ms);

}  // namespace kiso::endpoint
