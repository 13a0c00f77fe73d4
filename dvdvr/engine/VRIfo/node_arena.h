// Memory for the elements of one navigation tree. A tree is built with
// thousands of array elements at every load and thrown away whole at the
// next one, so its elements are carved out of large chunks instead of
// being allocated one by one; the chunks go when the arena goes. An element
// released before then leaves its block to the next element of the same
// size.
//
// The chunks can come from, and go back to, a stock that outlives the
// arena, so that the tree built at the next load reuses memory that is
// already mapped instead of having the heap trimmed and grown again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace vr::ifo {

// Spare chunks handed from one arena to the next (trees may end on any
// thread).
class NodeArenaStock {
public:
    // A spare chunk of at least `size` bytes, or null.
    std::unique_ptr<std::byte[]> Take(size_t size, size_t& actual);
    void Give(std::unique_ptr<std::byte[]> chunk, size_t size);

private:
    struct Spare {
        std::unique_ptr<std::byte[]> memory;
        size_t size;
    };
    std::mutex mutex_;
    std::vector<Spare> spares_;
};

class NodeArena {
public:
    NodeArena() = default;
    explicit NodeArena(std::shared_ptr<NodeArenaStock> stock) : stock_(std::move(stock)) {}
    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;
    ~NodeArena();

    // Takes chunks from, and at the end gives them back to, `stock`.
    void SetStock(std::shared_ptr<NodeArenaStock> stock) { stock_ = std::move(stock); }

    // Room for `size` bytes aligned for any node; throws std::bad_alloc.
    void* Allocate(size_t size);
    // Gives back a block answered by Allocate; its object is destroyed.
    void Release(void* block) noexcept;

    // Set when the tree that owns the arena ends: its elements that hold
    // nothing outside the arena are then left to go with the chunks instead
    // of being destroyed one by one.
    void BeginDiscard() { discarding_ = true; }
    bool Discarding() const { return discarding_; }

    // A T built in the arena.
    template <class T, class... Args>
    T* New(Args&&... args) {
        void* block = Allocate(sizeof(T));
        try {
            return ::new (block) T(std::forward<Args>(args)...);
        } catch (...) {
            Release(block);
            throw;
        }
    }

private:
    static constexpr size_t kAlign = 16;
    static constexpr size_t kChunkBytes = 256 * 1024;

    struct FreeList {
        size_t size;
        void* head;
    };

    void NewChunk(size_t atLeast);

    std::shared_ptr<NodeArenaStock> stock_;
    std::vector<std::pair<std::unique_ptr<std::byte[]>, size_t>> chunks_;
    std::byte* next_ = nullptr;
    std::byte* end_ = nullptr;
    std::vector<FreeList> free_;
    bool discarding_ = false;
};

// A base for the top of a tree: its arena is built before the nodes and
// goes after them.
class NodeArenaOwner {
public:
    NodeArenaOwner() = default;
    explicit NodeArenaOwner(std::shared_ptr<NodeArenaStock> stock) : nodeArena_(std::move(stock)) {}
    NodeArena& GetNodeArena() { return nodeArena_; }

private:
    NodeArena nodeArena_;
};

}  // namespace vr::ifo
