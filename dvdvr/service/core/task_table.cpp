/*
 * Keeps the tasks clients have opened and passes answers and events to them through shared memory
 * and eventfds. The table hands out shared pointers, so a task that one thread removes stays
 * mapped until its last holder lets go. The table's lock covers the list alone; each task has its
 * own lock for the mapping, which Range may move. A signal that cannot be delivered marks the task
 * lost.
 */
#include "dvdvr/service/core/task_table.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "dvdvr/service/common/channel.h"

namespace vr::service {

Task::Task(pid_t pid, uint32_t id, UniqueFd segment, uint8_t* map, size_t mapSize, UniqueFd reply,
           std::array<UniqueFd, 5> events, UniqueFd pidfd)
    : pid_(pid), id_(id), segment_(std::move(segment)), map_(map), mapSize_(mapSize), reply_(std::move(reply)),
      events_(std::move(events)), pidfd_(std::move(pidfd)) {}

Task::~Task() {
    if (map_) ::munmap(map_, mapSize_);
}

// An empty range passes even inside the record, since it touches no byte. The mapping grows when a
// range ends past it, and then to the segment's whole current size.
bool Task::Range(uint64_t offset, uint64_t size, std::span<uint8_t>& out) {
    // The record itself is never a buffer of a command.
    if (offset < kTaskRecordSize && size != 0) return false;
    const uint64_t end = offset + size;  // both below 2^32: cannot wrap
    if (end > mapSize_) {
        struct stat st {};
        if (::fstat(segment_.get(), &st) != 0 || uint64_t(st.st_size) < end ||
            uint64_t(st.st_size) > kLargestSegment)
            return false;
        void* p = ::mremap(map_, mapSize_, size_t(st.st_size), MREMAP_MAYMOVE);
        // On failure the old mapping stays in place, so map_ and mapSize_ still belong together.
        if (p == MAP_FAILED) return false;
        map_ = static_cast<uint8_t*>(p);
        mapSize_ = size_t(st.st_size);
    }
    out = std::span<uint8_t>(map_ + offset, size_t(size));
    return true;
}

void Task::Answer(const uint8_t* answer) {
    std::memcpy(map_ + kAnswerOffset, answer, kAnswerSize);
    if (!RaiseEventNoWait(reply_.get())) lost_ = true;
}

void Task::Raise(int bitIndex, std::span<const std::pair<size_t, int32_t>> data) {
    {
        // Range may be moving the mapping on another thread. The mutex is not recursive, so the
        // caller must not hold segmentLock here.
        std::lock_guard g(segmentLock_);
        for (const auto& [offset, value] : data) Put32(map_, offset, uint32_t(value));
    }
    // Signalled after the words are written, so a client that wakes finds them there.
    if (!RaiseEventNoWait(events_[size_t(bitIndex)].get())) lost_ = true;
}

void Task::ResetEvent(int bitIndex) {
    const int fd = events_[size_t(bitIndex)].get();
    const int flags = ::fcntl(fd, F_GETFL);
    // Taking an event that is not set could wait without O_NONBLOCK, so if the flag cannot be set
    // the event is left alone.
    if (flags < 0 || (!(flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)) return;
    (void)TakeEvent(fd);
}

bool Task::ClientAlive() const {
    pollfd p{pidfd_.get(), POLLIN, 0};
    const int r = ::poll(&p, 1, 0);
    // With a timeout of 0, nothing ready means the process still runs, while a failed poll counts
    // as ended.
    return r == 0 || (r > 0 && !(p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)));
}

void RaiseOnTasks(std::span<const TaskPtr> tasks, int bitIndex, std::span<const std::pair<size_t, int32_t>> data,
                  bool liveOnly) {
    for (const TaskPtr& t : tasks) {
        const bool alive = t->ClientAlive();
        if (!alive && liveOnly) continue;
        // The record of an ended client is left untouched; the empty list still lets the event be
        // raised.
        t->Raise(bitIndex, alive ? data : std::span<const std::pair<size_t, int32_t>>{});
    }
}

void TaskTable::Add(TaskPtr task) {
    std::lock_guard g(lock_);
    tasks_.push_back(std::move(task));
}

TaskPtr TaskTable::Find(pid_t pid, uint32_t id) const {
    std::lock_guard g(lock_);
    for (const auto& t : tasks_)
        if (t->pid() == pid && t->id() == id) return t;
    return nullptr;
}

TaskPtr TaskTable::Remove(pid_t pid, uint32_t id) {
    std::lock_guard g(lock_);
    auto it = std::find_if(tasks_.begin(), tasks_.end(), [&](const TaskPtr& t) { return t->pid() == pid && t->id() == id; });
    if (it == tasks_.end()) return nullptr;
    TaskPtr t = std::move(*it);
    tasks_.erase(it);
    return t;
}

TaskPtr TaskTable::FindByPidfd(int pidfd) const {
    std::lock_guard g(lock_);
    for (const auto& t : tasks_)
        if (t->pidfd() == pidfd) return t;
    return nullptr;
}

size_t TaskTable::CountOf(pid_t pid) const {
    std::lock_guard g(lock_);
    return size_t(std::count_if(tasks_.begin(), tasks_.end(), [&](const TaskPtr& t) { return t->pid() == pid; }));
}

std::vector<TaskPtr> TaskTable::All() const {
    std::lock_guard g(lock_);
    return tasks_;
}

size_t TaskTable::size() const {
    std::lock_guard g(lock_);
    return tasks_.size();
}

}  // namespace vr::service
