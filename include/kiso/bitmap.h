// A 24-bit picture in memory: what a Windows DIB section handle stood for.
// Rows run top-down; each row holds width pixels of blue, green, red bytes
// and is padded to a multiple of four bytes, as a device-independent bitmap
// row is. Whoever receives a bitmap owns it (std::unique_ptr).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace kiso {

class Bitmap {
public:
    static constexpr int kBitsPerPixel = 24;
    // Largest side accepted, which keeps every size computation in range.
    static constexpr int kMaxSide = 16384;

    // A black bitmap of width x height, or null when a side is not in
    // 1..kMaxSide or the memory cannot be had.
    static std::unique_ptr<Bitmap> Create(int width, int height) {
        if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return nullptr;
        try {
            return std::unique_ptr<Bitmap>(new Bitmap(width, height));
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

    // Bytes in one row of width pixels, padded to four bytes.
    static constexpr size_t RowStride(int width) {
        return (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
    }

    int Width() const { return width_; }
    int Height() const { return height_; }
    size_t Stride() const { return stride_; }
    size_t ImageSize() const { return pixels_.size(); }

    uint8_t* Row(int y) { return pixels_.data() + static_cast<size_t>(y) * stride_; }
    const uint8_t* Row(int y) const { return pixels_.data() + static_cast<size_t>(y) * stride_; }
    uint8_t* Bits() { return pixels_.data(); }
    const uint8_t* Bits() const { return pixels_.data(); }

private:
    Bitmap(int width, int height)
        : width_(width), height_(height), stride_(RowStride(width)),
          pixels_(stride_ * static_cast<size_t>(height)) {}

    int width_;
    int height_;
    size_t stride_;
    std::vector<uint8_t> pixels_;
};

using BitmapPtr = std::unique_ptr<Bitmap>;

}  // namespace kiso
