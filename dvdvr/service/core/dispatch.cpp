/*
 * Takes one message from a channel socket, decides whether its sender may be served, and turns it
 * into a task opening, a task closing or a table command. The caller fills a Datagram with
 * ReceiveDatagram and passes it to Handle; a refusal goes back to the sender's socket address,
 * while an accepted task is answered through its shared segment. The task table is keyed by client
 * pid and task id, and the segment lock is held whenever a task's segment is written here.
 */
#include "dvdvr/service/core/dispatch.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vr::service {
namespace {

// An eventfd has no path, so its /proc link reads as a fixed label. readlink adds no terminator,
// hence the byte kept free for it.
bool IsEventFd(int fd) {
    char link[64];
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
    if (n <= 0) return false;
    link[n] = 0;
    return std::strcmp(link, "anon_inode:[eventfd]") == 0;
}

// Calls the kernel directly; -1 on failure. Unlike a pid, the descriptor never comes to mean a
// later process with the same number.
int OpenPidfd(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

bool ReceiveDatagram(int socket, Datagram& out) {
    out = Datagram{};
    iovec iov{out.bytes.data(), out.bytes.size()};
    // Room for one set of credentials and eight descriptors; with more, the kernel sets
    // MSG_CTRUNC, which becomes descriptorsLost.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * 8)];
    msghdr msg{};
    msg.msg_name = &out.from;
    msg.msg_namelen = sizeof out.from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        // MSG_TRUNC makes the call return the full length even when the buffer was shorter, so
        // size can exceed bytes.size().
        n = ::recvmsg(socket, &msg, MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    out.size = size_t(n);
    out.fromLength = msg.msg_namelen;
    out.cut = (msg.msg_flags & MSG_TRUNC) != 0;
    out.descriptorsLost = (msg.msg_flags & MSG_CTRUNC) != 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET) continue;
        if (c->cmsg_type == SCM_RIGHTS) {
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                // Owned from here on, so that a refused datagram closes its descriptors when it is
                // dropped.
                out.fds.emplace_back(fd);
            }
        } else if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
            std::memcpy(&out.sender, CMSG_DATA(c), sizeof(ucred));
            out.hasSender = true;
        }
    }
    return true;
}

// Echoes the received record with only the result replaced. The send does not wait and its outcome
// is ignored, so a client with a full queue cannot hold up the service.
void Dispatcher::Refuse(int socket, const Datagram& d, int32_t result) {
    if (d.fromLength <= sizeof(sa_family_t)) return;  // nobody to answer
    std::array<uint8_t, kTaskRecordSize> answer{};
    std::memcpy(answer.data(), d.bytes.data(), kTaskRecordSize);
    Put32(answer.data(), field::kResult, uint32_t(result));
    (void)::sendto(socket, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&d.from), d.fromLength);
}

void Dispatcher::Handle(int socket, Datagram& d) {
    // Anything but one whole record with its sender is dropped unread.
    if (d.cut || d.size != kTaskRecordSize || !d.hasSender) return;
    const uint8_t* rec = d.bytes.data();
    if (d.sender.uid != ::geteuid()) return Refuse(socket, d, kAccessDenied);
    // The pid written in the record must match the one delivered with the credentials, since tasks
    // are looked up by it below.
    if (Get32(rec, field::kClientPid) != uint32_t(d.sender.pid)) return Refuse(socket, d, kAccessDenied);
    // Its descriptors were lost on the way: the sender hears so rather
    // than waiting for an answer that cannot come.
    if (d.descriptorsLost) return Refuse(socket, d, kChannelFailure);
    const uint32_t code = Get32(rec, field::kCommand);
    // The status channel serves only the status queries.
    if (statusChannel_ && !OnStatusChannel(code)) return Refuse(socket, d, kChannelFailure);
    if (code == VRCMD_TASK_OPEN) return Open(socket, d);
    // Opening is the one command that carries descriptors, so this test has to follow it.
    if (!d.fds.empty()) return Refuse(socket, d, kInvalidParameter);
    // Needs no task and sends no answer.
    if (code == VRCMD_SERVICE_TERMINATE) return host_.Terminate();
    TaskPtr task = tasks_.Find(d.sender.pid, Get32(rec, field::kTaskId));
    if (!task) return Refuse(socket, d, kInvalidHandle);

    CommandContext ctx;
    ctx.task = task;
    std::memcpy(ctx.record.data(), rec, kTaskRecordSize);
    if (code == VRCMD_TASK_CLOSE) return Close(task, ctx);
    Command(task, ctx);
}

void Dispatcher::Command(const TaskPtr& task, CommandContext& ctx) {
    uint8_t* r = ctx.record.data();
    const uint32_t code = Get32(r, field::kCommand);
    // Held until the answer is out, so commands of one task do not overlap in its segment.
    std::lock_guard g(task->segmentLock());
    std::span<uint8_t> in, out;
    int32_t result;
    // The input is copied before the output range is looked at: reaching
    // the output may move the mapping.
    const bool inputOk = task->Range(Get32(r, field::kInOffset), Get32(r, field::kInSize), in);
    if (inputOk) ctx.input.assign(in.begin(), in.end());  // read once: the client may change its copy
    if (!inputOk || !task->Range(Get32(r, field::kOutOffset), Get32(r, field::kOutSize), out)) {
        result = kInvalidParameter;
    } else {
        ctx.output = out;
        const CommandEntry* entry = FindCommand(code);
        // An unknown code and an entry without a handler end alike, in kChannelFailure.
        result = entry && entry->handler ? host_.Run(*entry, ctx) : kChannelFailure;
    }
    Put32(r, field::kResult, uint32_t(result));
    if (HasAnswer(code)) task->Answer(r + kAnswerOffset);
}

void Dispatcher::Open(int socket, Datagram& d) {
    const uint8_t* rec = d.bytes.data();
    const uint32_t id = Get32(rec, field::kTaskId);
    if (d.fds.size() != kOpenDescriptorCount || id == 0) return Refuse(socket, d, kInvalidParameter);
    const int segment = d.fds[kFdSegment].get();
    const int seals = ::fcntl(segment, F_GET_SEALS);
    struct stat st {};
    // Without the shrink seal the client could shorten the segment after this check, and touching
    // the lost pages would kill the service with SIGBUS. F_GET_SEALS fails on files that do not
    // support seals, which refuses them too.
    if (seals < 0 || !(seals & F_SEAL_SHRINK) || ::fstat(segment, &st) != 0 || st.st_size < off_t(kTaskRecordSize) ||
        uint64_t(st.st_size) > kLargestSegment)
        return Refuse(socket, d, kInvalidParameter);
    for (int i = kFdReply; i < kOpenDescriptorCount; ++i)
        if (!IsEventFd(d.fds[size_t(i)].get())) return Refuse(socket, d, kInvalidParameter);
    if (tasks_.Find(d.sender.pid, id)) return Refuse(socket, d, kInvalidParameter);
    // Each task holds eight descriptors here: one client cannot take them all.
    if (tasks_.CountOf(d.sender.pid) >= kTasksPerClient) return Refuse(socket, d, kChannelFailure);
    UniqueFd pidfd(OpenPidfd(d.sender.pid));
    if (!pidfd) return Refuse(socket, d, kChannelFailure);
    // The last step that can refuse: no earlier return has a mapping to undo.
    void* map = ::mmap(nullptr, size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, segment, 0);
    if (map == MAP_FAILED) return Refuse(socket, d, kChannelFailure);

    std::array<UniqueFd, 5> events;
    for (int i = 0; i < 5; ++i) events[size_t(i)] = std::move(d.fds[size_t(EventDescriptor(i))]);
    auto task = std::make_shared<Task>(d.sender.pid, id, std::move(d.fds[kFdSegment]), static_cast<uint8_t*>(map),
                                       size_t(st.st_size), std::move(d.fds[kFdReply]), std::move(events),
                                       std::move(pidfd));
    // Listed and announced before the answer, so the client's next command already finds the task.
    tasks_.Add(task);
    host_.TaskOpened(task);
    std::array<uint8_t, kTaskRecordSize> copy{};
    std::memcpy(copy.data(), rec, kTaskRecordSize);
    Put32(copy.data(), field::kResult, 0);
    std::lock_guard g(task->segmentLock());
    Put32(task->record(), field::kServicePid, uint32_t(::getpid()));
    task->Answer(copy.data() + kAnswerOffset);
}

void Dispatcher::Close(const TaskPtr& task, CommandContext& ctx) {
    // Once removed here, a later CloseGone for the same task finds nothing and does not report the
    // closing twice. The caller's TaskPtr keeps the task alive for the answer.
    tasks_.Remove(task->pid(), task->id());
    host_.TaskClosed(task);
    Put32(ctx.record.data(), field::kResult, 0);
    std::lock_guard g(task->segmentLock());
    task->Answer(ctx.record.data() + kAnswerOffset);
}

void Dispatcher::CloseGone(const TaskPtr& task) {
    // Remove tells whether the task was still listed; only then is the host informed.
    if (tasks_.Remove(task->pid(), task->id())) host_.TaskClosed(task);
}

}  // namespace vr::service
