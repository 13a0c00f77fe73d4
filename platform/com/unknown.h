// The object model's root interface, reference counting and a smart
// pointer. Interfaces are abstract classes queried by 16-byte identifier;
// every object counts its references and deletes itself at zero.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/com/guid.h"
#include "platform/com/result.h"

namespace kiso::com {

inline constexpr Guid IID_IUnknown = MakeGuid("00000000-0000-0000-C000-000000000046");

class IUnknown {
public:
    static constexpr Guid kIid = IID_IUnknown;
    virtual HRESULT QueryInterface(const Guid& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

// Each interface names its own identifier as `kIid`.
// Holds one reference.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    ComPtr(T* p) : p_(p) {  // takes a new reference
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <typename U>
    ComPtr(const ComPtr<U>& o) : ComPtr(static_cast<T*>(o.get())) {}
    ~ComPtr() { reset(); }
    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    // Adopts a reference already counted for the caller.
    static ComPtr Adopt(T* p) {
        ComPtr c;
        c.p_ = p;
        return c;
    }
    void reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-parameters: releases what is held and hands the slot.
    T** put() {
        reset();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    T* detach() { return std::exchange(p_, nullptr); }
    friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.p_ == b.p_; }
    friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.p_ == nullptr; }

    template <typename I>
    ComPtr<I> As() const {
        ComPtr<I> out;
        if (p_) p_->QueryInterface(I::kIid, out.put_void());
        return out;
    }

private:
    T* p_ = nullptr;
};

template <typename I, typename T>
ComPtr<I> QueryAs(T* p) {
    ComPtr<I> out;
    if (p) p->QueryInterface(I::kIid, out.put_void());
    return out;
}

// A thread-safe reference count that deletes its owner at zero.
class RefCount {
public:
    uint32_t Add() { return n_.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Adds a reference only while one is still held (for weak look-ups).
    bool TryAdd() {
        uint32_t n = n_.load(std::memory_order_relaxed);
        while (n != 0)
            if (n_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
        return false;
    }
    // The references left; 0 when this was the last.
    uint32_t Drop() { return n_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    uint32_t value() const { return n_.load(std::memory_order_relaxed); }

private:
    std::atomic<uint32_t> n_{0};
};

// Makes an object with its first reference counted for the caller.
template <typename T, typename... Args>
ComPtr<T> MakeObject(Args&&... args) {
    return ComPtr<T>(new T(std::forward<Args>(args)...));
}

// For QueryInterface: hands `self` as interface I when `iid` names it.
template <typename I, typename Self>
bool Offer(const Guid& iid, Self* self, void** out) {
    if (iid != I::kIid) return false;
    I* p = static_cast<I*>(self);
    p->AddRef();
    *out = p;
    return true;
}

}  // namespace kiso::com
