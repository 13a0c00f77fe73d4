// The viewer's device-independent bitmap: a 24- or 32-bit picture in our own
// buffer, rows stored bottom-up and padded to four bytes, as a Windows DIB
// section holds them. CDibBitmap owns one of these as its "handle".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <QImage>

namespace kiso::tvapp {

// The information header of a device-independent bitmap (the 40-byte record
// of a .bmp file). In memory only; files are read and written field by field.
struct DibHeader {
    uint32_t size = 40;
    int32_t width = 0;
    int32_t height = 0;  // positive: rows bottom-up; negative: top-down
    uint16_t planes = 1;
    uint16_t bitCount = 24;
    uint32_t compression = 0;  // uncompressed
    uint32_t sizeImage = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t clrUsed = 0;
    uint32_t clrImportant = 0;
};

// Bytes in one stored row: ((width x bits + 31) / 32) x 4; 0 for width <= 0.
constexpr size_t DibRowStride(int32_t width, int bitsPerPixel) {
    if (width <= 0 || bitsPerPixel <= 0) return 0;
    return (static_cast<size_t>(width) * static_cast<size_t>(bitsPerPixel) + 31) / 32 * 4;
}

// Pixel-data size: |height| x stride, 0 when width <= 0 or height = 0.
constexpr size_t DibImageSize(int32_t width, int32_t height, int bitsPerPixel) {
    if (width <= 0 || height == 0) return 0;
    const int64_t rows = height < 0 ? -int64_t(height) : int64_t(height);
    return static_cast<size_t>(rows) * DibRowStride(width, bitsPerPixel);
}

class DibSection;
using DibPtr = std::unique_ptr<DibSection>;

class DibSection {
public:
    // Largest side accepted, which keeps every size computation in range.
    static constexpr int32_t kMaxSide = 16384;

    // A black picture of width x height (height positive, rows bottom-up) at
    // 24 or 32 bits, or null for other depths, sides outside 1..kMaxSide or
    // when the memory cannot be had.
    static DibPtr Make(int32_t width, int32_t height, int bitsPerPixel);

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int BitsPerPixel() const { return bits_; }
    int BytesPerPixel() const { return bits_ / 8; }
    size_t Stride() const { return stride_; }
    size_t ImageSize() const { return pixels_.size(); }

    // Stored row y, counted from the bottom of the picture.
    uint8_t* Row(int32_t y) { return pixels_.data() + static_cast<size_t>(y) * stride_; }
    const uint8_t* Row(int32_t y) const { return pixels_.data() + static_cast<size_t>(y) * stride_; }
    uint8_t* Bits() { return pixels_.data(); }
    const uint8_t* Bits() const { return pixels_.data(); }

    // The header that describes these pixels (positive height).
    DibHeader Header() const;

    // A copy at another depth (24 or 32): the fourth byte of a 32-bit pixel
    // is dropped going to 24 and is 0 coming from 24. Null on failure.
    DibPtr ConvertedTo(int bitsPerPixel) const;

    // The picture top-down, for drawing; it shares nothing with this buffer.
    QImage ToImage() const;

private:
    DibSection(int32_t width, int32_t height, int bits);

    int32_t width_;
    int32_t height_;
    int bits_;
    size_t stride_;
    std::vector<uint8_t> pixels_;
};

}  // namespace kiso::tvapp
