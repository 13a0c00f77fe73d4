// A bounded big-endian writer into a caller's image buffer. Writing past
// the buffer writes nothing and marks the writer failed; places written
// earlier can be filled in later (addresses known only afterwards).
#pragma once

#include <cstdint>
#include <cstring>

namespace vr::ifo {

class ImageWriter {
public:
    ImageWriter(uint8_t* out, int32_t capacity) : out_(out), capacity_(out ? capacity : 0) {}

    bool ok() const { return ok_; }
    int32_t pos() const { return pos_; }

    // Writes n bytes (zeros when bytes is null).
    int32_t Bytes(const uint8_t* bytes, int32_t n) {
        const int32_t at = pos_;
        if (!ok_ || n < 0 || n > capacity_ - pos_) {
            ok_ = false;
            return at;
        }
        if (bytes) std::memcpy(out_ + pos_, bytes, size_t(n));
        else std::memset(out_ + pos_, 0, size_t(n));
        pos_ += n;
        return at;
    }
    int32_t Zero(int32_t n) { return Bytes(nullptr, n); }
    // A number of n bytes; answers where it was written.
    int32_t Put(uint64_t v, int32_t n) {
        uint8_t b[8];
        for (int32_t i = 0; i < n; ++i) b[i] = uint8_t(v >> (8 * (n - 1 - i)));
        return Bytes(b, n);
    }
    void Patch(int32_t at, uint64_t v, int32_t n) {
        if (!ok_ || at < 0 || n > capacity_ - at) {
            ok_ = false;
            return;
        }
        for (int32_t i = 0; i < n; ++i) out_[at + i] = uint8_t(v >> (8 * (n - 1 - i)));
    }

private:
    uint8_t* out_;
    int32_t capacity_;
    int32_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace vr::ifo
