// A vector of trivially copyable values that keeps its first N values
// inside the object and goes to the heap only beyond them. The tree's nodes
// hold their member lists and their bytes in it, so that building a node
// seldom allocates. Beyond N it can also use room it does not own (Adopt):
// a node of a tree with an arena takes that room from the arena, which
// gives it back when the tree ends.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace vr::ifo {

template <class T, size_t N>
class SmallVector {
    static_assert(std::is_trivially_copyable_v<T> && N > 0);

public:
    SmallVector() = default;
    SmallVector(size_t n, T value) { resize(n, value); }
    SmallVector(const SmallVector& other) { *this = other; }
    SmallVector& operator=(const SmallVector& other) {
        if (this != &other) {
            Reserve(other.size_);  // throws std::bad_alloc, leaving this as it was
            if (other.size_) std::memcpy(data(), other.data(), other.size_ * sizeof(T));
            size_ = other.size_;
        }
        return *this;
    }
    ~SmallVector() {
        if (owned_) delete[] heap_;
    }

    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    // True when the values are on the heap (room this vector frees).
    bool OwnsHeap() const { return owned_; }
    // The room taken with Adopt, while in use; null otherwise.
    T* Adopted() const { return outside_ && !owned_ ? heap_ : nullptr; }
    // Moves the values into `room` of `capacity` values (at least size()),
    // which the vector uses without owning it; heap room it owned is freed.
    void Adopt(T* room, size_t capacity) { MoveTo(room, capacity, false); }
    bool empty() const { return size_ == 0; }
    T* data() { return outside_ ? heap_ : inline_; }
    const T* data() const { return outside_ ? heap_ : inline_; }
    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }
    T& operator[](size_t i) { return data()[i]; }
    const T& operator[](size_t i) const { return data()[i]; }

    void push_back(T value) {
        if (size_ == capacity_) Reserve(size_t{capacity_} * 2);
        data()[size_++] = value;
    }
    // Appends the value when there is room for it without growing.
    [[gnu::always_inline]] bool TryPushBack(T value) {
        if (size_ == capacity_) return false;
        data()[size_++] = value;
        return true;
    }
    // Zero values up to n when they fit the room there is; false (nothing
    // changed) when they do not.
    [[gnu::always_inline]] bool TryZeroResize(size_t n) {
        if (n > capacity_) return false;
        if (n > size_) std::memset(static_cast<void*>(data() + size_), 0, (n - size_) * sizeof(T));
        size_ = static_cast<uint32_t>(n);
        return true;
    }
    // Grows with copies of `value` or cuts back.
    void resize(size_t n, T value = T{}) {
        Reserve(n);
        if (n > size_) std::fill(data() + size_, data() + n, value);
        size_ = static_cast<uint32_t>(n);
    }
    // Gives back heap room that is not used (adopted room is left to its
    // owner once the values fit inside).
    void shrink_to_fit() {
        if (!outside_ || capacity_ == size_) return;
        if (size_ <= N) {
            T* room = heap_;  // the inline values overlay the pointer
            std::memcpy(inline_, room, size_ * sizeof(T));
            if (owned_) delete[] room;
            outside_ = false;
            owned_ = false;
            capacity_ = N;
            return;
        }
        if (!owned_) return;
        T* fresh = new T[size_];
        std::memcpy(fresh, heap_, size_ * sizeof(T));
        delete[] heap_;
        heap_ = fresh;
        capacity_ = size_;
    }

private:
    void Reserve(size_t n) {
        if (n <= capacity_) return;
        if (n > (UINT32_MAX >> 2)) throw std::bad_alloc();
        MoveTo(new T[n], n, true);
    }
    // Moves the values into `room` (which the inline values may overlay
    // only once they are copied out) and frees heap room it owned.
    void MoveTo(T* room, size_t capacity, bool own) {
        if (size_) std::memcpy(room, data(), size_ * sizeof(T));
        if (owned_) delete[] heap_;
        heap_ = room;
        outside_ = true;
        owned_ = own;
        capacity_ = static_cast<uint32_t>(capacity);
    }

    uint32_t size_ = 0;
    uint32_t capacity_ : 30 = N;
    uint32_t outside_ : 1 = 0;  // the values are at heap_, not inline
    uint32_t owned_ : 1 = 0;    // heap_ is this vector's to free
    union {
        T* heap_;
        T inline_[N];
    };
};

}  // namespace vr::ifo
