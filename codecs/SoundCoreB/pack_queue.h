// The queue of one stream in the system multiplexer stage: a ring of slots,
// each holding one pack's unit records and its own copy of the pack's bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codecs/stream_core.h"

namespace kiso::mux {

struct PackSlot {
    StreamCoreUnit* units = nullptr;
    int32_t count = 0;
    uint8_t* data = nullptr;  // the slot's bytes; the records point into them
    int32_t bytes = 0;
};

class PackQueue {
public:
    // False when the memory cannot be had.
    bool create(int64_t slots, int32_t units_per_slot, int32_t bytes_per_slot);

    enum class Push { Ok, Full, TooLarge };
    // Copies one pack (records and bytes) into the next free slot.
    Push push(const StreamCoreUnit* units, int32_t count);
    // Gives back the newest n slots (those taken by a refused call).
    void dropNewest(int64_t n);
    // Frees the oldest n slots.
    void release(int64_t n);

    int64_t waiting() const { return count_; }
    int64_t waitingBytes() const { return waiting_bytes_; }
    // The i-th waiting pack, oldest first.
    PackSlot& at(int64_t i) { return slots_[static_cast<size_t>((head_ + i) % capacity())]; }
    int64_t capacity() const { return static_cast<int64_t>(slots_.size()); }

    int32_t tag = -1;
    int32_t stream_class = 0;
    bool blocked = false;
    bool ended = false;  // the stream will deliver no more packs
    int64_t unblock_threshold = 0;
    int64_t sent = 0;  // waiting packs emitted in the current round

private:
    int32_t units_per_slot_ = 0;
    int32_t bytes_per_slot_ = 0;
    std::vector<StreamCoreUnit> unit_area_;
    std::vector<uint8_t> byte_area_;
    std::vector<PackSlot> slots_;
    int64_t head_ = 0;
    int64_t count_ = 0;
    int64_t waiting_bytes_ = 0;
};

}  // namespace kiso::mux
