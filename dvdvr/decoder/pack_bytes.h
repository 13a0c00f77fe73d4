// Bounded reading of one program-stream pack: every read names its offset
// and width and answers nothing past the end of the bytes it was given,
// which are never more than one 2048-byte pack.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiso::playback {

inline constexpr size_t kPackSize = 2048;

class PackBytes {
public:
    PackBytes() = default;
    // Views at most one pack of `size` bytes.
    PackBytes(const uint8_t* data, size_t size) : data_(data), size_(data ? (size < kPackSize ? size : kPackSize) : 0) {}

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool Has(size_t offset, size_t length) const { return offset <= size_ && length <= size_ - offset; }
    // The byte, or 0 past the end.
    uint8_t U8(size_t offset) const { return Has(offset, 1) ? data_[offset] : 0; }
    // Big-endian 16 bits, or 0 past the end.
    uint16_t BE16(size_t offset) const {
        return Has(offset, 2) ? static_cast<uint16_t>(data_[offset] << 8 | data_[offset + 1]) : 0;
    }
    // A start code prefix 00 00 01 followed by `id`.
    bool StartCode(size_t offset, uint8_t id) const {
        return Has(offset, 4) && data_[offset] == 0 && data_[offset + 1] == 0 && data_[offset + 2] == 1 &&
               data_[offset + 3] == id;
    }
    // The view from `offset` on (empty past the end).
    PackBytes From(size_t offset) const { return offset <= size_ ? PackBytes(data_ + offset, size_ - offset) : PackBytes(); }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace kiso::playback
