// A vector of trivially copyable values that keeps its first N values
// inside the object and goes to the heap only beyond them. The tree's nodes
// hold their member lists and their bytes in it, so that building a node
// seldom allocates.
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
    ~SmallVector() = default;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return heap_ ? heap_.get() : inline_; }
    const T* data() const { return heap_ ? heap_.get() : inline_; }
    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }
    T& operator[](size_t i) { return data()[i]; }
    const T& operator[](size_t i) const { return data()[i]; }

    void push_back(T value) {
        if (size_ == capacity_) Reserve(capacity_ * 2);
        data()[size_++] = value;
    }
    // Grows with copies of `value` or cuts back.
    void resize(size_t n, T value = T{}) {
        Reserve(n);
        if (n > size_) std::fill(data() + size_, data() + n, value);
        size_ = static_cast<uint32_t>(n);
    }
    // Gives back heap room that is not used.
    void shrink_to_fit() {
        if (!heap_ || capacity_ == size_) return;
        if (size_ <= N) {
            std::memcpy(inline_, heap_.get(), size_ * sizeof(T));
            heap_.reset();
            capacity_ = N;
            return;
        }
        auto fresh = std::make_unique_for_overwrite<T[]>(size_);
        std::memcpy(fresh.get(), heap_.get(), size_ * sizeof(T));
        heap_ = std::move(fresh);
        capacity_ = size_;
    }

private:
    void Reserve(size_t n) {
        if (n <= capacity_) return;
        if (n > UINT32_MAX) throw std::bad_alloc();
        auto fresh = std::make_unique_for_overwrite<T[]>(n);
        if (size_) std::memcpy(fresh.get(), data(), size_ * sizeof(T));
        heap_ = std::move(fresh);
        capacity_ = static_cast<uint32_t>(n);
    }

    uint32_t size_ = 0;
    uint32_t capacity_ = N;
    std::unique_ptr<T[]> heap_;
    T inline_[N];
};

}  // namespace vr::ifo
