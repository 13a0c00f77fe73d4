/*
 * Gives a window a Unix socket that processes of the same user reach by class and title, and
 * carries window messages over it. The owner's acceptor thread admits connections and starts a
 * thread for each, which sends a Hello frame and then turns incoming frames into posts and sends
 * to the window. Connect checks the owner and the Hello before it hands out a RemoteWindow, whose
 * calls write frames and, for Send, wait for a Reply. The socket name holds only hashes, so
 * finders compare the Hello's class and title. stop_fd_ wakes the owner's threads for shutdown.
 */
#include "platform/endpoint/endpoint.h"

#include "platform/dbglog/log_wrapper.h"
#include "platform/home/home.h"
#include "platform/ipc/named_lock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kiso::endpoint {

namespace {

constexpr size_t kMaxConnections = 32;
// One process needs a connection and, for a send from inside a handler, a
// side connection or two.
constexpr size_t kConnectionsPerPeer = 4;
// When every place is taken, a connection idle this long gives its place up.
constexpr int64_t kIdleEvictMs = 1000;
// A frame once begun must arrive (and an answer be taken) within this.
constexpr int kFrameWaitMs = 2000;
constexpr int kHelloWaitMs = 2000;

// Taken from the steady clock, so setting the system time does not disturb the idle times.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
    static dbg::LogWrapper log("kiso endpoint", dbg::Flags(0, dbg::kLevelPlain));
    va_list ap;
    va_start(ap, format);
    log.VPrintf(dbg::Flags(0, dbg::kLevelFailure), format, ap);
    va_end(ap);
}

// 64-bit FNV-1a. Owner and finder each compute it to arrive at the same socket name, so both must
// use the same function.
uint64_t Fnv1a(const std::string& s) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string Hex16(uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// The class comes first in the file name so that FindWindow can list the windows of a class
// without knowing their titles.
std::string ClassPrefix(const std::string& window_class) { return "win-" + Hex16(Fnv1a(window_class)) + "-"; }

bool FillAddress(const std::string& path, sockaddr_un* a) {
    *a = sockaddr_un{};
    a->sun_family = AF_UNIX;
    // The terminating zero must fit as well: with Linux's 108-byte sun_path, 107 characters pass
    // and 108 are refused.
    if (path.size() >= sizeof a->sun_path) return false;
    std::memcpy(a->sun_path, path.c_str(), path.size() + 1);
    return true;
}

int ConnectTo(const std::string& path) {
    sockaddr_un a;
    if (!FillAddress(path, &a)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool WaitReadable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    int r;
    while ((r = ::poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    return r > 0;
}

// run/ must be a real folder of ours; it is kept to its owner alone.
bool PrepareRunDir(const std::string& dir) {
    if (!home::MakeDirs(dir)) return false;
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link to a folder is refused too.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    // Mode 0755 has 055 left under the mask and is narrowed to 0700; a folder already at 0700 is
    // not touched.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
    return true;
}

bool SameUid(int fd, pid_t* peer = nullptr) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    if (peer) *peer = cred.pid;
    return cred.uid == ::geteuid();
}

// A peer that stops in the middle of a frame, or takes no answer, is not
// waited for longer than kFrameWaitMs.
void BoundTransfers(int fd) {
    // Splits milliseconds into seconds and microseconds: 2000 gives 2 and 0, 2500 would give 2 and
    // 500000.
    timeval tv{kFrameWaitMs / 1000, (kFrameWaitMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool NameListed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string SocketPath(const std::string& window_class, const std::string& title) {
    return home::RunDir() + "/" + ClassPrefix(window_class) + Hex16(Fnv1a(title)) + ".sock";
}

PublishResult Endpoint::Publish(msg::WindowId window, const std::string& window_class, const std::string& title,
                                AcceptList accept, std::unique_ptr<Endpoint>* out) {
    // Destroys an endpoint that *out still holds, so publishing the same name again through it
    // does not run into its own socket.
    out->reset();
    if (!msg::IsWindow(window)) return PublishResult::NoWindow;
    // Both texts travel in the Hello frame, so they must fit a frame's text limit.
    if (window_class.size() > kMaxFrameText || title.size() > kMaxFrameText) return PublishResult::NameTooLong;
    std::string path = SocketPath(window_class, title);
    sockaddr_un addr;
    if (!FillAddress(path, &addr)) return PublishResult::NameTooLong;
    if (!PrepareRunDir(home::RunDir())) return PublishResult::BadFolder;

    // Two owners that both find a dead socket must not both replace it.
    ipc::NamedMutex guard;
    // The lock is named after the hashed path, so owners of different windows do not wait for each
    // other. It stays held until listen has run: a socket that is bound but not yet listening
    // refuses connections and would look dead to a second owner.
    if (!guard.Open("endpoint-" + Hex16(Fnv1a(path))) || !guard.Lock(5000)) return PublishResult::SocketError;
    struct Unlock {
        ipc::NamedMutex& m;
        ~Unlock() { m.Unlock(); }
    } unlock{guard};

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return PublishResult::SocketError;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EADDRINUSE) {
            ::close(fd);
            return PublishResult::SocketError;
        }
        // A connection that succeeds proves that a process still listens there; it is closed at
        // once because only the answer matters.
        if (int live = ConnectTo(path); live >= 0) {
            ::close(live);
            ::close(fd);
            return PublishResult::InUse;
        }
        struct stat st {};
        // Only a socket is removed; an ordinary file or a link at this path makes the publish fail
        // and stays where it is.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || ::unlink(path.c_str()) != 0 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return PublishResult::SocketError;
        }
        Log("endpoint: replaced the dead socket %s\n", path.c_str());
    }
    struct stat st {};
    // The inode is noted so that the destructor can tell this socket from a later one at the same
    // path.
    if (::chmod(path.c_str(), 0600) != 0 || ::stat(path.c_str(), &st) != 0 || ::listen(fd, 16) != 0) {
        ::unlink(path.c_str());
        ::close(fd);
        return PublishResult::SocketError;
    }
    // From here on the endpoint owns the descriptor and the path, and an early return leaves the
    // clean-up to its destructor.
    std::unique_ptr<Endpoint> ep(new Endpoint());
    ep->window_ = window;
    ep->class_ = window_class;
    ep->title_ = title;
    ep->path_ = path;
    ep->accept_ = std::move(accept);
    ep->listen_fd_ = fd;
    ep->inode_ = st.st_ino;
    ep->stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (ep->stop_fd_ < 0) return PublishResult::SocketError;  // the destructor cleans up
    // Started last, when every field the thread reads is set. The raw pointer stays valid because
    // the destructor joins the thread.
    ep->acceptor_ = std::thread([e = ep.get()] { e->AcceptLoop(); });
    *out = std::move(ep);
    return PublishResult::Ok;
}

// Stops the acceptor before touching the connections, so that no new one can appear. Shutting the
// sockets down then wakes threads blocked on a transfer, and each descriptor is closed only after
// its thread has ended.
Endpoint::~Endpoint() {
    if (stop_fd_ >= 0) {
        // Nothing in this code reads the counter back, so one write keeps stop_fd_ readable for
        // every thread that polls it.
        uint64_t one = 1;
        (void)!::write(stop_fd_, &one, sizeof one);
    }
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard lock(mu_);
        for (auto& c : connections_) ::shutdown(c.fd, SHUT_RDWR);
    }
    for (auto& c : connections_) {
        c.thread.join();
        ::close(c.fd);
    }
    struct stat st {};
    // Another inode means the path now belongs to someone else's socket, which must stay. The path
    // goes before the listening descriptor closes, so a finder does not meet a name with nobody
    // behind it.
    if (!path_.empty() && ::lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_) ::unlink(path_.c_str());
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
}

void Endpoint::AcceptLoop() {
    for (;;) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
        // Tested before the listening socket, so a stop wins when both are ready.
        if (p[1].revents) return;
        if (!(p[0].revents & POLLIN)) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        pid_t peer = 0;
        if (!SameUid(fd, &peer)) {
            Log("endpoint %s: refused a peer of another user\n", class_.c_str());
            ::close(fd);
            continue;
        }
        std::lock_guard lock(mu_);
        // Reap the connections that ended.
        for (auto it = connections_.begin(); it != connections_.end();) {
            // finished is the last thing a connection's thread sets, so the join hardly waits.
            // Ended connections keep their entry and descriptor until the next accepted peer or
            // the destructor.
            if (it->finished.load()) {
                it->thread.join();
                ::close(it->fd);
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
        if (!Admit(peer)) {
            ::close(fd);
            continue;
        }
        BoundTransfers(fd);
        // The thread holds a reference to this element, so connections_ must be a container whose
        // elements stay in place while others are added or erased.
        Connection& c = connections_.emplace_back();
        c.fd = fd;
        c.peer = peer;
        c.last_active_ms.store(NowMs());
        c.thread = std::thread([this, &c] {
            Serve(c);
            ::shutdown(c.fd, SHUT_RDWR);  // the peer sees the end at once
            c.finished.store(true);
        });
    }
}

// Decides whether one more connection of this process fits, and may shut down the idlest one to
// make room. The caller must hold mu_ and should have reaped ended connections first, since those
// would still be counted.
bool Endpoint::Admit(pid_t peer) {
    size_t live = 0, of_peer = 0;
    Connection* idlest = nullptr;
    for (auto& c : connections_) {
        // An evicted connection stays in the list until its thread ends, but its place is already
        // given away.
        if (c.evicted) continue;
        ++live;
        if (c.peer == peer) ++of_peer;
        if (!idlest || c.last_active_ms.load() < idlest->last_active_ms.load()) idlest = &c;
    }
    // Checked before any eviction, so a process at its own limit cannot push out another's
    // connection: with four live ones, its fifth is refused.
    if (of_peer >= kConnectionsPerPeer) {
        Log("endpoint %s: too many connections of process %d\n", class_.c_str(), static_cast<int>(peer));
        return false;
    }
    if (live < kMaxConnections) return true;
    // With 32 live connections, an idlest one last active 1500 ms ago gives way; at 400 ms the
    // newcomer is refused instead.
    if (!idlest || NowMs() - idlest->last_active_ms.load() < kIdleEvictMs) {
        Log("endpoint %s: too many connections\n", class_.c_str());
        return false;
    }
    ::shutdown(idlest->fd, SHUT_RDWR);
    idlest->evicted = true;
    return true;
}

// Turns a frame's message into this process's number for it, or nothing when the accept list does
// not name it.
std::optional<uint32_t> Endpoint::Admit(const Frame& f) const {
    if (!f.name.empty()) {
        if (!NameListed(accept_.names, f.name)) return std::nullopt;
        // Registered only after the name was found in the list, so refused names use up no message
        // numbers here. Zero means the registration failed and counts as a refusal.
        uint32_t n = msg::RegisterWindowMessage(f.name);
        return n ? std::optional<uint32_t>(n) : std::nullopt;
    }
    // A bare number in the registered range means nothing across processes.
    if (f.message >= msg::kFirstRegisteredMessage) return std::nullopt;
    if (std::find(accept_.numbers.begin(), accept_.numbers.end(), f.message) == accept_.numbers.end())
        return std::nullopt;
    return f.message;
}

// Handles one connection's frames strictly in order, so a Send holds back the frames behind it
// until the window has answered. Returning ends the connection; the thread that called it then
// shuts the socket down.
void Endpoint::Serve(Connection& c) {
    const int fd = c.fd;
    Frame hello;
    hello.kind = FrameKind::Hello;
    hello.name = class_;
    hello.title = title_;
    hello.wparam = ::getpid();
    // Must be the first frame, because Connect gives up on a peer that opens with anything else.
    if (!WriteFrame(fd, hello)) return;
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
        if (p[1].revents) return;
        c.last_active_ms.store(NowMs());
        Frame f;
        if (!ReadFrame(fd, &f)) return;
        switch (f.kind) {
            case FrameKind::Post:
            case FrameKind::Send: {
                std::optional<uint32_t> number = Admit(f);
                msg::LResult result = 0;
                if (!number) {
                    Log("endpoint %s: refused message %u \"%s\"\n", class_.c_str(), f.message, f.name.c_str());
                } else if (f.kind == FrameKind::Post) {
                    msg::PostMessage(window_, *number, static_cast<msg::WParam>(f.wparam), f.lparam);
                } else {
                    msg::SendMessageEx(window_, *number, static_cast<msg::WParam>(f.wparam), f.lparam, &result,
                                       msg::kInfinite, stop_fd_);
                }
                // A refused Send is answered too, with result 0; without a reply the sender would
                // wait out its whole timeout.
                if (f.kind == FrameKind::Send) {
                    Frame reply;
                    reply.kind = FrameKind::Reply;
                    reply.lparam = result;
                    if (!WriteFrame(fd, reply)) return;
                }
                break;
            }
            case FrameKind::Activate:
                // Activation is not checked against the accept list.
                msg::PostMessage(window_, msg::WM_ACTIVATE, msg::WA_ACTIVE, 0);
                break;
            default:
                Log("endpoint %s: unexpected frame kind %u\n", class_.c_str(), static_cast<unsigned>(f.kind));
                return;
        }
        // Noted again after the handling, so that the time a handler took does not count as idle
        // once it is done.
        c.last_active_ms.store(NowMs());
    }
}

std::unique_ptr<RemoteWindow> Connect(const std::string& path) {
    int fd = ConnectTo(path);
    if (fd < 0) return nullptr;
    // The owner must be of our user as well.
    if (!SameUid(fd)) {
        Log("endpoint: %s is owned by another user\n", path.c_str());
        ::close(fd);
        return nullptr;
    }
    Frame hello;
    // An owner that accepts but sends nothing costs at most kHelloWaitMs.
    if (!WaitReadable(fd, kHelloWaitMs) || !ReadFrame(fd, &hello) || hello.kind != FrameKind::Hello) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<RemoteWindow> w(new RemoteWindow());
    w->fd_ = fd;
    w->path_ = path;
    w->class_ = hello.name;
    w->title_ = hello.title;
    w->pid_ = static_cast<pid_t>(hello.wparam);
    return w;
}

std::unique_ptr<RemoteWindow> FindWindow(const std::string& window_class, const std::optional<std::string>& title) {
    if (title) {
        auto w = Connect(SocketPath(window_class, *title));
        // Two titles could share a hash, so the names in the Hello decide.
        if (w && w->window_class() == window_class && w->title() == *title) return w;
        return nullptr;
    }
    std::string dir = home::RunDir();
    std::string prefix = ClassPrefix(window_class);
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n.starts_with(prefix) && n.ends_with(".sock")) names.push_back(n);
        }
        ::closedir(d);
    }
    // Makes the choice independent of the folder's order: the lowest title hash with a live owner
    // wins. Dead sockets drop out because Connect returns null for them.
    std::sort(names.begin(), names.end());
    for (auto& n : names) {
        auto w = Connect(dir + "/" + n);
        if (w && w->window_class() == window_class) return w;
    }
    return nullptr;
}

std::unique_ptr<RemoteWindow> WaitForWindow(const std::string& window_class, const std::optional<std::string>& title,
                                            uint32_t timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (auto w = FindWindow(window_class, title)) return w;
        // Tested after the search, so a timeout of 0 still looks once. With 120 ms and quick
        // searches it looks at about 0, 50, 100 and 150 ms, then gives up.
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

RemoteWindow::~RemoteWindow() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// Frames a message: a registered number travels as its name.
bool MessageFrame(FrameKind kind, uint32_t message, msg::WParam wparam, msg::LParam lparam, Frame* f) {
    f->kind = kind;
    f->wparam = static_cast<int64_t>(wparam);
    f->lparam = lparam;
    // Registered numbers differ between processes, so the name is sent and the receiver's Admit
    // finds its own number for it. A number without a known name cannot be sent.
    if (message >= msg::kFirstRegisteredMessage) {
        auto name = msg::RegisteredMessageName(message);
        if (!name || name->size() > kMaxFrameText) return false;
        f->name = *name;
        f->message = 0;
    } else {
        f->message = message;
    }
    return true;
}

}  // namespace

// True means only that the frame was written; a message the owner refuses shows up in the owner's
// log, not here.
bool RemoteWindow::Post(uint32_t message, msg::WParam wparam, msg::LParam lparam) {
    Frame f;
    if (fd_ < 0 || !MessageFrame(FrameKind::Post, message, wparam, lparam, &f)) return false;
    return WriteFrame(fd_, f);
}

// Returns the window's result, or 0 when the message could not be delivered or answered in time; a
// caller cannot tell that from a result of 0.
msg::LResult RemoteWindow::Send(uint32_t message, msg::WParam wparam, msg::LParam lparam, uint32_t timeout_ms) {
    Frame f;
    if (fd_ < 0 || !MessageFrame(FrameKind::Send, message, wparam, lparam, &f)) return 0;
    int fd = fd_;
    std::unique_ptr<RemoteWindow> side;
    if (busy_) {
        // A send from inside a handler while another waits on this
        // connection: its reply would queue behind the first, so it goes
        // over a connection of its own.
        side = Connect(path_);
        if (!side) return 0;
        fd = side->fd_;
    }
    if (!WriteFrame(fd, f)) return 0;
    // Saved and put back rather than cleared: an inner Send finds true and restores true, so the
    // outer one still counts as waiting until it restores false itself.
    bool was_busy = busy_;
    busy_ = true;
    bool ready;
    // A thread with a message queue keeps handling messages while it waits, so the other side can
    // send to it before replying. This is also how a nested Send comes about.
    if (msg::MessageQueue* q = msg::MessageQueue::Current()) ready = q->PumpUntilReadable(fd, timeout_ms);
    else ready = WaitReadable(fd, timeout_ms == msg::kInfinite ? -1 : static_cast<int>(timeout_ms));
    busy_ = was_busy;
    Frame reply;
    if (ready && ReadFrame(fd, &reply) && reply.kind == FrameKind::Reply) return static_cast<msg::LResult>(reply.lparam);
    // Timed out, gone or out of step: this connection is done.
    if (!side) {
        ::close(fd_);
        // A late reply left on this connection would be taken for the answer to the next Send.
        // Later calls fail at once; a side connection simply closes when it goes out of scope.
        fd_ = -1;
    }
    return 0;
}

bool RemoteWindow::Activate() {
    Frame f;
    f.kind = FrameKind::Activate;
    return fd_ >= 0 && WriteFrame(fd_, f);
}

// Asks without blocking. No event means alive; otherwise one byte is peeked at, not consumed, and
// only a read of length 0, the peer's orderly end, counts as dead.
bool RemoteWindow::IsAlive() const {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return true;
    if (p.revents & (POLLHUP | POLLERR)) return false;
    char c;
    return ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) != 0;
}

}  // namespace kiso::endpoint
