// A bounded big-endian reader over a navigation image. A read past the end
// of the bytes yields 0 and marks the cursor failed; nothing outside the
// bytes is ever touched.
#pragma once

#include <cstdint>

namespace vr::ifo {

class ImageCursor {
public:
    ImageCursor(const uint8_t* data, int32_t size, int32_t pos) : data_(data), size_(data ? size : 0) { Seek(pos); }

    bool ok() const { return ok_; }
    int32_t pos() const { return pos_; }

    bool Seek(int64_t pos) {
        if (pos < 0 || pos > size_) ok_ = false;
        else pos_ = int32_t(pos);
        return ok_;
    }
    // The next n bytes, or null (and failed) when they are not all there.
    const uint8_t* Bytes(int32_t n) {
        if (!ok_ || n < 0 || n > size_ - pos_) {
            ok_ = false;
            return nullptr;
        }
        const uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }
    void Skip(int64_t n) { Seek(int64_t(pos_) + n); }
    uint64_t Number(int32_t n) {
        const uint8_t* p = Bytes(n);
        uint64_t v = 0;
        for (int32_t i = 0; p && i < n; ++i) v = v << 8 | p[i];
        return v;
    }
    uint8_t U8() { return uint8_t(Number(1)); }
    uint16_t U16() { return uint16_t(Number(2)); }
    uint32_t U32() { return uint32_t(Number(4)); }

private:
    const uint8_t* data_;
    int32_t size_;
    int32_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace vr::ifo
