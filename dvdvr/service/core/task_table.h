// The open tasks: each holds the client's segment mapped, its eventfds and
// a pidfd of the client process, found by (client pid, task id).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <sys/types.h>
#include <vector>

#include "dvdvr/service/core/unique_fd.h"
#include "vr/vr_service.h"

namespace vr::service {

// A segment larger than this is not mapped: its task's commands are refused.
inline constexpr uint64_t kLargestSegment = uint64_t(1) << 30;
// The most tasks one client process may hold open.
inline constexpr size_t kTasksPerClient = 32;

class Task {
public:
    Task(pid_t pid, uint32_t id, UniqueFd segment, uint8_t* map, size_t mapSize, UniqueFd reply,
         std::array<UniqueFd, 5> events, UniqueFd pidfd);
    ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    pid_t pid() const { return pid_; }
    uint32_t id() const { return id_; }
    int pidfd() const { return pidfd_.get(); }

    // The segment is used by one thread at a time.
    std::mutex& segmentLock() { return segmentLock_; }
    // The segment's bytes [offset, offset + size), mapping more of the
    // segment when the client grew it (which may move the mapping and so
    // invalidate earlier ranges); false when out of bounds or over the
    // record. segmentLock held.
    bool Range(uint64_t offset, uint64_t size, std::span<uint8_t>& out);
    uint8_t* record() { return map_; }
    // Writes the answer block into the client's record and signals it.
    void Answer(const uint8_t* answer);
    // Writes data words into the record and raises the event of the bit.
    void Raise(int bitIndex, std::span<const std::pair<size_t, int32_t>> data);
    // Clears the event without waiting.
    void ResetEvent(int bitIndex);
    int eventFd(int bitIndex) const { return events_[size_t(bitIndex)].get(); }
    // The client process has not ended (its pidfd is not readable yet).
    bool ClientAlive() const;
    // The client could not take a signal (its event counter full): the
    // task is closed by the main loop.
    bool lost() const { return lost_.load(); }

private:
    pid_t pid_;
    uint32_t id_;
    UniqueFd segment_;
    uint8_t* map_;
    size_t mapSize_;
    UniqueFd reply_;
    std::array<UniqueFd, 5> events_;
    UniqueFd pidfd_;
    std::mutex segmentLock_;
    std::atomic<bool> lost_{false};
};

using TaskPtr = std::shared_ptr<Task>;

// Raises an event (bit index 0..4) on tasks: the data reaches only the
// records of clients that still run; the event is set on every task, or,
// with `liveOnly`, on those of running clients only.
void RaiseOnTasks(std::span<const TaskPtr> tasks, int bitIndex, std::span<const std::pair<size_t, int32_t>> data,
                  bool liveOnly);

class TaskTable {
public:
    void Add(TaskPtr task);
    TaskPtr Find(pid_t pid, uint32_t id) const;
    TaskPtr Remove(pid_t pid, uint32_t id);
    // The task whose pidfd this is.
    TaskPtr FindByPidfd(int pidfd) const;
    // The tasks of the client process.
    size_t CountOf(pid_t pid) const;
    std::vector<TaskPtr> All() const;
    size_t size() const;

private:
    mutable std::mutex lock_;
    std::vector<TaskPtr> tasks_;
};

}  // namespace vr::service
