#include "dvdvr/engine/VRIfo/node_arena.h"

#include <algorithm>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define VR_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VR_ARENA_ASAN 1
#endif
#endif

#ifdef VR_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace vr::ifo {
namespace {

// Memory of the arena that holds no live object is marked unreadable for
// the address checker, so that a node used after its release is caught as
// with the plain heap.
void Poison([[maybe_unused]] const void* p, [[maybe_unused]] size_t n) {
#ifdef VR_ARENA_ASAN
    ASAN_POISON_MEMORY_REGION(p, n);
#endif
}

void Unpoison([[maybe_unused]] const void* p, [[maybe_unused]] size_t n) {
#ifdef VR_ARENA_ASAN
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
}

// Spare memory kept for the next tree at most: a few times the largest tree.
constexpr size_t kStockLimit = size_t{64} << 20;

}  // namespace

std::unique_ptr<std::byte[]> NodeArenaStock::Take(size_t size, size_t& actual) {
    std::lock_guard lock(mutex_);
    for (auto it = spares_.begin(); it != spares_.end(); ++it) {
        if (it->size < size) continue;
        std::unique_ptr<std::byte[]> chunk = std::move(it->memory);
        actual = it->size;
        spares_.erase(it);
        return chunk;
    }
    return nullptr;
}

void NodeArenaStock::Give(std::unique_ptr<std::byte[]> chunk, size_t size) {
    std::lock_guard lock(mutex_);
    size_t held = 0;
    for (const Spare& s : spares_) held += s.size;
    if (held + size > kStockLimit) return;  // freed here
    try {
        spares_.push_back({std::move(chunk), size});
    } catch (const std::bad_alloc&) {
    }
}

NodeArena::~NodeArena() {
    for (auto& [chunk, size] : chunks_) {
        Unpoison(chunk.get(), size);
        if (stock_) stock_->Give(std::move(chunk), size);
    }
}

void NodeArena::NewChunk(size_t atLeast) {
    const size_t want = std::max(atLeast, kChunkBytes);
    size_t size = want;
    std::unique_ptr<std::byte[]> chunk;
    if (stock_) chunk = stock_->Take(want, size);
    if (!chunk) {
        chunk = std::make_unique_for_overwrite<std::byte[]>(want);
        size = want;
    }
    chunks_.reserve(chunks_.size() + 1);
    next_ = chunk.get();
    end_ = next_ + size;
    Poison(next_, size);
    chunks_.emplace_back(std::move(chunk), size);
}

void* NodeArena::Allocate(size_t size) {
    // A block is a header holding its size, then the object.
    const size_t block = kAlign + (size + kAlign - 1) / kAlign * kAlign;
    std::byte* p = nullptr;
    for (FreeList& list : free_) {
        if (list.size != block || !list.head) continue;
        p = static_cast<std::byte*>(list.head);
        Unpoison(p, block);
        std::byte* following = nullptr;
        std::memcpy(&following, p + kAlign, sizeof following);
        list.head = following;
        break;
    }
    if (!p) {
        if (size_t(end_ - next_) < block) NewChunk(block);
        p = next_;
        next_ += block;
        Unpoison(p, block);
    }
    std::memcpy(p, &block, sizeof block);
    return p + kAlign;
}

void NodeArena::Release(void* object) noexcept {
    if (!object) return;
    std::byte* p = static_cast<std::byte*>(object) - kAlign;
    size_t block = 0;
    std::memcpy(&block, p, sizeof block);
    auto it = std::find_if(free_.begin(), free_.end(), [block](const FreeList& l) { return l.size == block; });
    if (it == free_.end()) {
        try {
            free_.push_back({block, nullptr});
        } catch (const std::bad_alloc&) {
            Poison(p, block);  // not reused; goes with the arena
            return;
        }
        it = free_.end() - 1;
    }
    std::memcpy(p + kAlign, &it->head, sizeof it->head);
    it->head = p;
    Poison(p, block);
}

}  // namespace vr::ifo
