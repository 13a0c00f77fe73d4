/*
 * Carries fixed records and file descriptors over Unix datagram sockets, and signals through
 * eventfds. A client connects once, then sends with SendRecord and picks up datagrams with
 * ReceiveNow, which does not block. The socket calls start again when a signal interrupts them, so
 * callers see only real outcomes. No state is kept here; descriptors belong to the caller.
 */
#include "dvdvr/service/common/channel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/home/home.h"

namespace vr::service {

std::string RunPath(const char* name) { return kiso::home::RunDir() + "/" + name; }

int ConnectChannel(const std::string& path) {
    sockaddr_un addr{};
    // A path as long as sun_path is refused too, because the copy below includes the terminating
    // null.
    if (path.size() >= sizeof(addr.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sa_family_t family = AF_UNIX;
    // Binding only the family gives the socket an abstract address of its own.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&family), sizeof(family)) != 0) {
        // close may change errno, so the cause of the failure is kept across it.
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

bool SendRecord(int fd, const uint8_t* record, size_t size, std::span<const int> fds) {
    iovec iov{const_cast<uint8_t*>(record), size};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)]{};
    if (!fds.empty()) {
        // The control buffer has room for 16 descriptors; more would overrun it.
        if (fds.size() > 16) return false;
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    ssize_t n;
    do {
        n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == ssize_t(size);
}

ssize_t ReceiveNow(int fd, uint8_t* buffer, size_t size) {
    ssize_t n;
    do {
        n = ::recv(fd, buffer, size, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n;
}

int WaitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    return r > 0 ? 1 : 0;
}

bool TakeEvent(int fd) {
    // Reading resets the counter, so several signals raised before this call count as one. On a
    // non-blocking eventfd with nothing raised the read fails and the result is false.
    eventfd_t value = 0;
    return ::eventfd_read(fd, &value) == 0 && value != 0;
}

void RaiseEvent(int fd) { (void)::eventfd_write(fd, 1); }

bool RaiseEventNoWait(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    // The flags are read on each call and changed only when O_NONBLOCK is missing.
    if (flags < 0 || (!(flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)) return false;
    return ::eventfd_write(fd, 1) == 0;
}

}  // namespace vr::service
