/*
 * Allocates bottom-up pixel buffers and copies them to another depth or into a QImage. Make checks
 * depth and sides before the private constructor works out the stride and the buffer size, so an
 * existing object has sizes within range. ConvertedTo gets its result from Make and inherits the
 * same checks.
 */
#include "tv/app/dib_section.h"

#include <cstring>
#include <new>

namespace kiso::tvapp {

// The vector starts out zeroed, which is what makes a new picture black. A row of 5 pixels at 24
// bits has 15 bytes and is padded to a stride of 16.
DibSection::DibSection(int32_t width, int32_t height, int bits)
    : width_(width), height_(height), bits_(bits), stride_(DibRowStride(width, bits)),
      pixels_(DibImageSize(width, height, bits)) {}

DibPtr DibSection::Make(int32_t width, int32_t height, int bitsPerPixel) {
    if (bitsPerPixel != 24 && bitsPerPixel != 32) return nullptr;
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return nullptr;
    try {
        // Plain new, because std::make_unique cannot reach the private constructor.
        return DibPtr(new DibSection(width, height, bitsPerPixel));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

DibHeader DibSection::Header() const {
    DibHeader h;
    h.width = width_;
    h.height = height_;
    h.bitCount = static_cast<uint16_t>(bits_);
    h.sizeImage = static_cast<uint32_t>(ImageSize());
    return h;
}

DibPtr DibSection::ConvertedTo(int bitsPerPixel) const {
    DibPtr out = Make(width_, height_, bitsPerPixel);
    if (!out) return nullptr;
    // Equal depth means equal stride, so one block copy takes everything, the fourth bytes
    // included.
    if (bitsPerPixel == bits_) {
        std::memcpy(out->Bits(), Bits(), ImageSize());
        return out;
    }
    const int from = BytesPerPixel();
    const int to = out->BytesPerPixel();
    // The strides differ between the depths, so both pointers start afresh on each row. A fourth
    // byte in the target is not written and keeps the 0 from Make.
    for (int32_t y = 0; y < height_; ++y) {
        const uint8_t* s = Row(y);
        uint8_t* d = out->Row(y);
        for (int32_t x = 0; x < width_; ++x, s += from, d += to) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
    }
    return out;
}

QImage DibSection::ToImage() const {
    // On a little-endian machine both formats hold blue first in memory, as the stored rows do, so
    // no bytes need swapping.
    const QImage::Format format = bits_ == 32 ? QImage::Format_RGB32 : QImage::Format_BGR888;
    QImage image(width_, height_, format);
    if (image.isNull()) return image;
    const size_t rowBytes = static_cast<size_t>(width_) * static_cast<size_t>(BytesPerPixel());
    for (int32_t y = 0; y < height_; ++y) {
        // Stored row 0 is the bottom line and goes to the last scan line.
        uint8_t* line = image.scanLine(height_ - 1 - y);
        std::memcpy(line, Row(y), rowBytes);
        // Qt's 32-bit RGB wants an opaque fourth byte.
        if (bits_ == 32)
            for (size_t i = 3; i < rowBytes; i += 4) line[i] = 0xFF;
    }
    return image;
}

}  // namespace kiso::tvapp
