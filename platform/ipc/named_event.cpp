/*
 * Keeps an event as one 32-bit flag in a shared mapping of a file, so setting and taking it are
 * single atomic operations with no file lock.
 */
#include "platform/ipc/named_event.h"

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "platform/ipc/lock_scope.h"

namespace kiso::ipc {

static_assert(std::atomic<uint32_t>::is_always_lock_free, "the shared flag must be address-free");

bool NamedEvent::Open(std::string_view name) {
    Close();
    const std::string file = std::string(name) + ".event";
    const int fd = OpenNamedLockFile(file, Scope::User, true);
    if (fd < 0) return false;
    void* map = MAP_FAILED;
    // A new file grows with zero bytes, so the event starts clear; one already this size keeps its
    // value. The mapping outlives the descriptor closed below.
    if (::ftruncate(fd, sizeof(uint32_t)) == 0)
        map = ::mmap(nullptr, sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return false;
    flag_ = static_cast<std::atomic<uint32_t>*>(map);
    return true;
}

void NamedEvent::Close() {
    if (flag_) ::munmap(static_cast<void*>(flag_), sizeof(uint32_t));
    flag_ = nullptr;
}

void NamedEvent::Set() {
    if (flag_) flag_->store(1, std::memory_order_release);
}

void NamedEvent::Reset() {
    if (flag_) flag_->store(0, std::memory_order_release);
}

bool NamedEvent::TryTake() {
    // The exchange reads and clears in one step, so of two takers at once just one sees the 1.
    // Several sets before a take count as one.
    return flag_ && flag_->exchange(0, std::memory_order_acq_rel) == 1;
}

}  // namespace kiso::ipc
