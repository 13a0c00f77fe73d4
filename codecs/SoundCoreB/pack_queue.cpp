/*
 * Keeps one stream's packs in a ring laid over two areas that create sizes once, so later pushes
 * allocate nothing. push fills the slot behind the newest pack, release frees from the oldest end
 * and dropNewest from the other, and each keeps the pack count and byte total in step.
 */
#include "codecs/SoundCoreB/pack_queue.h"

#include <cstring>
#include <new>

namespace kiso::mux {

bool PackQueue::create(int64_t slots, int32_t units_per_slot, int32_t bytes_per_slot) {
    if (slots <= 0 || units_per_slot <= 0 || bytes_per_slot <= 0) return false;
    try {
        unit_area_.assign(static_cast<size_t>(slots * units_per_slot), StreamCoreUnit{});
        byte_area_.assign(static_cast<size_t>(slots * bytes_per_slot), 0);
        slots_.assign(static_cast<size_t>(slots), PackSlot{});
    } catch (const std::bad_alloc&) {
        unit_area_ = {};
        byte_area_ = {};
        slots_ = {};
        return false;
    }
    for (int64_t i = 0; i < slots; ++i) {
        slots_[static_cast<size_t>(i)].units = unit_area_.data() + i * units_per_slot;
        slots_[static_cast<size_t>(i)].data = byte_area_.data() + i * bytes_per_slot;
    }
    units_per_slot_ = units_per_slot;
    bytes_per_slot_ = bytes_per_slot;
    head_ = count_ = waiting_bytes_ = sent = 0;
    tag = -1;
    blocked = false;
    return true;
}

PackQueue::Push PackQueue::push(const StreamCoreUnit* units, int32_t count) {
    // Every check comes before the first write, so a refused pack leaves the queue unchanged. An
    // oversized pack reports TooLarge even when the ring is full.
    if (count > units_per_slot_) return Push::TooLarge;
    int64_t bytes = 0;
    for (int32_t i = 0; i < count; ++i) bytes += units[i].length;
    if (bytes > bytes_per_slot_) return Push::TooLarge;
    if (count_ == capacity()) return Push::Full;
    PackSlot& slot = slots_[static_cast<size_t>((head_ + count_) % capacity())];
    int32_t at = 0;
    for (int32_t i = 0; i < count; ++i) {
        slot.units[i] = units[i];
        if (units[i].length) std::memcpy(slot.data + at, units[i].data, static_cast<size_t>(units[i].length));
        // The copied record still points at the caller's bytes, so it is redirected to the slot's
        // own copy.
        slot.units[i].data = slot.data + at;
        at += units[i].length;
    }
    slot.count = count;
    slot.bytes = at;
    ++count_;
    waiting_bytes_ += at;
    return Push::Ok;
}

void PackQueue::dropNewest(int64_t n) {
    for (; n > 0 && count_ > 0; --n) {
        --count_;
        // With the count already lowered, head_ + count_ is the newest slot: head 3 and 3 packs in
        // 4 slots give (3 + 2) % 4 = 1.
        waiting_bytes_ -= slots_[static_cast<size_t>((head_ + count_) % capacity())].bytes;
    }
}

void PackQueue::release(int64_t n) {
    for (; n > 0 && count_ > 0; --n) {
        waiting_bytes_ -= slots_[static_cast<size_t>(head_)].bytes;
        head_ = (head_ + 1) % capacity();
        --count_;
    }
}

}  // namespace kiso::mux
