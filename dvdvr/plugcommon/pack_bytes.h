// Bounded reading of program-stream bytes: a view over a buffer of known
// length whose every read is checked against that length first. Packs come
// from the capture device, time-shift files and disc sectors, so no offset
// found inside them is trusted.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace kiso::vr {

inline constexpr size_t kPackSize = 2048;

// Byte is uint8_t for a view that may be written, const uint8_t otherwise.
template <typename Byte>
class BasicPackBytes {
public:
    BasicPackBytes() = default;
    BasicPackBytes(Byte* data, size_t size) : data_(data), size_(data ? size : 0) {}
    // At most the first pack of the bytes given.
    static BasicPackBytes OnePack(Byte* data, size_t size) { return {data, std::min(size, kPackSize)}; }

    Byte* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return data_ == nullptr; }
    // True when [offset, offset + count) lies inside the view.
    bool Has(size_t offset, size_t count) const { return data_ && offset <= size_ && count <= size_ - offset; }
    // The byte, or 0 past the end.
    uint8_t U8(size_t offset) const { return Has(offset, 1) ? data_[offset] : 0; }
    // Big-endian 16 bits, or 0 past the end.
    uint16_t BE16(size_t offset) const {
        return Has(offset, 2) ? static_cast<uint16_t>(data_[offset] << 8 | data_[offset + 1]) : 0;
    }
    // 00 00 01 id at offset.
    bool StartCode(size_t offset, uint8_t id) const { return IsStartCodePrefix(offset) && U8(offset + 3) == id; }
    bool IsStartCodePrefix(size_t offset) const {
        return Has(offset, 3) && data_[offset] == 0 && data_[offset + 1] == 0 && data_[offset + 2] == 1;
    }
    // The view from offset on (empty past the end).
    BasicPackBytes From(size_t offset) const {
        return offset <= size_ ? BasicPackBytes(data_ + offset, size_ - offset) : BasicPackBytes();
    }

private:
    Byte* data_ = nullptr;
    size_t size_ = 0;
};

using PackBytes = BasicPackBytes<uint8_t>;
using ConstPackBytes = BasicPackBytes<const uint8_t>;

}  // namespace kiso::vr
