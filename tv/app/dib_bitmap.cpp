/*
 * Builds, resizes, filters and saves one still picture. An operation that replaces the picture
 * makes the new one in a buffer of its own and passes it to Attach, so a failure on the way
 * returns 0 and leaves the old picture usable. Create brings both row orders into bottom-up
 * storage, which the other operations then rely on.
 */
#include "tv/app/dib_bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include <QPainter>

#include "tv/app/bmp_file_format.h"
#include "tv/app/picture_resize.h"

namespace kiso::tvapp {

// Refusing null here lets callers pass on a maker's result unchecked: a failed stretch or
// conversion becomes a 0.
int CDibBitmap::Attach(DibPtr picture) {
    if (!picture) return 0;
    picture_ = std::move(picture);
    return 1;
}

DibPtr CDibBitmap::Detach() { return std::move(picture_); }

int CDibBitmap::CreateFromBits(int32_t width, int32_t height, int bitsPerPixel, const uint8_t* pixels) {
    // A side of 0 passes this test but is refused by Create.
    if (width < 0 || height < 0) return 0;
    DibHeader h;
    h.width = width;
    h.height = height;
    h.bitCount = static_cast<uint16_t>(bitsPerPixel == 32 ? 32 : 24);
    return Create(h, pixels);
}

int CDibBitmap::Create(const DibHeader& header, const uint8_t* pixels) {
    if (header.width <= 0 || header.height == 0) return 0;
    if (header.bitCount != 24 && header.bitCount != 32) return 0;
    if (header.compression != 0 || header.planes != 1) return 0;
    // Widened to 64 bits because negating the smallest 32-bit height would overflow. The range is
    // checked before the value is narrowed again.
    const int64_t h = header.height;
    if (h < -int64_t(DibSection::kMaxSide) || h > DibSection::kMaxSide) return 0;
    const int32_t rows = static_cast<int32_t>(h < 0 ? -h : h);
    DibPtr dib = DibSection::Make(header.width, rows, header.bitCount);
    if (!dib) return 0;
    if (pixels) {
        const size_t stride = dib->Stride();
        for (int32_t y = 0; y < rows; ++y) {
            // Top-down input is read from its end: with 3 rows, stored row 0 takes input row 2.
            // The input rows must be padded to the same stride.
            const int32_t from = h < 0 ? rows - 1 - y : y;
            std::memcpy(dib->Row(y), pixels + size_t(from) * stride, stride);
        }
    }
    return Attach(std::move(dib));
}

int CDibBitmap::StretchFrom(const DibSection* source, int32_t width, int32_t height) {
    if (!source) return 0;
    // The source may be this object's own picture, as in Resize. The stretch is finished before
    // Attach frees the old one, so it is never read after its release.
    return Attach(BilinearStretch(*source, width, height));
}

int CDibBitmap::CopyFrom(const DibSection* source) {
    if (!source) return 0;
    return Attach(source->ConvertedTo(source->BitsPerPixel() == 32 ? 32 : 24));
}

void CDibBitmap::Delete() { picture_.reset(); }

int CDibBitmap::SaveBmp(const std::string& path, int bitsPerPixel) const {
    if (!picture_) return 0;
    // Only the low byte counts: 0x120 leaves 0x20, which is 32 bits, while 16 falls back to 24.
    const int low = bitsPerPixel & 0xFF;
    const int depth = (low == 24 || low == 32) ? low : 24;
    DibPtr converted;
    const DibSection* picture = picture_.get();
    if (depth != picture->BitsPerPixel()) {
        converted = picture->ConvertedTo(depth);
        if (!converted) return 0;
        picture = converted.get();
    }
    // Encoding needs memory for the whole file; running out of it counts as a failed save and does
    // not reach the caller as an exception.
    try {
        return WriteWholeFile(path, EncodeBmp(*picture)) ? 1 : 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int CDibBitmap::LoadBmpFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!ReadBmpFileBytes(path, bytes)) return 0;
    return Attach(DibFromBmp(bytes.data(), bytes.size()));
}

void CDibBitmap::Draw(QPainter& painter, int x, int y) const {
    if (!picture_) return;
    painter.drawImage(x, y, picture_->ToImage());
}

int CDibBitmap::Resize(int32_t width, int32_t height) {
    if (!picture_) return 0;
    if (picture_->Width() == width && picture_->Height() == height) return 1;
    return StretchFrom(picture_.get(), width, height);
}

int CDibBitmap::ResizeSmooth(int32_t width, int32_t height) {
    if (!picture_) return 0;
    const int32_t w = picture_->Width();
    const int32_t h = picture_->Height();
    if (w == width && h == height) return 1;
    if (width <= w && height <= h) return Attach(AreaAverageShrink(*picture_, width, height));
    // Mixed case: 100 x 400 to 200 x 100 is stretched to 200 x 400 first and then averaged down to
    // 200 x 100. When neither side shrinks, the stretch already has the final size and the second
    // step is skipped.
    const int32_t wideW = std::max(w, width);
    const int32_t wideH = std::max(h, height);
    DibPtr stretched = BilinearStretch(*picture_, wideW, wideH);
    if (!stretched) return 0;
    if (wideW != width || wideH != height) stretched = AreaAverageShrink(*stretched, width, height);
    return Attach(std::move(stretched));
}

int CDibBitmap::ApplyFilter(const PixelFilter& filter) {
    if (!picture_ || !filter) return 0;
    // The filter reads a copy and writes to a fresh target, so one that gives up halfway and
    // returns 0 has not touched the current picture.
    DibPtr source = picture_->ConvertedTo(picture_->BitsPerPixel() == 32 ? 32 : 24);
    // A failed copy gives a null target too, so the one test below covers both allocations.
    DibPtr target = source ? DibSection::Make(source->Width(), source->Height(), source->BitsPerPixel()) : nullptr;
    if (!target) return 0;
    if (!filter(source->Header(), source->Bits(), target->Bits())) return 0;
    Attach(std::move(target));
    return 1;
}

PictureSize CDibBitmap::GetSize() const {
    if (!picture_) return {};
    return {picture_->Width(), picture_->Height()};
}

}  // namespace kiso::tvapp
