// Bounded reading of program-stream bytes: a view over a buffer of known
// length whose every read is checked against that length first. Packs come
// from the capture device, time-shift files and repaired disc sectors, so
// no offset found inside them is trusted.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiso::vr {

inline constexpr size_t kPackSize = 2048;

class PackBytes {
public:
    PackBytes() = default;
    PackBytes(uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return data_ == nullptr; }
    // True when [offset, offset + count) lies inside the view.
    bool Has(size_t offset, size_t count) const { return data_ && offset <= size_ && count <= size_ - offset; }
    // 0 past the end.
    uint8_t U8(size_t offset) const { return Has(offset, 1) ? data_[offset] : 0; }
    uint16_t U16(size_t offset) const {
        return Has(offset, 2) ? static_cast<uint16_t>(data_[offset] << 8 | data_[offset + 1]) : 0;
    }
    // 00 00 01 id at offset.
    bool StartCode(size_t offset, uint8_t id) const {
        return Has(offset, 4) && data_[offset] == 0 && data_[offset + 1] == 0 && data_[offset + 2] == 1 &&
               data_[offset + 3] == id;
    }
    bool IsStartCodePrefix(size_t offset) const {
        return Has(offset, 3) && data_[offset] == 0 && data_[offset + 1] == 0 && data_[offset + 2] == 1;
    }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace kiso::vr
