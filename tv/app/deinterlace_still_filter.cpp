/*
 * Copies the whole picture, then walks the odd stored rows and blends the pixels that stand out
 * from their neighbour rows. The test and the outer rows are read from the source, while the
 * blended pixel is read from and written to the destination, so a repair never influences a later
 * test. Missing buffers and other depths than 24 and 32 bits give 0.
 */
#include "tv/app/deinterlace_still_filter.h"

#include <cstdlib>
#include <cstring>

namespace kiso::tvapp {

namespace {

// A single byte that differs by 128 or more between the outer rows rules the pixel out, even when
// an earlier byte already stood out.
bool NeedsRepair(const uint8_t* above, const uint8_t* line, const uint8_t* below) {
    bool standsOut = false;
    for (int k = 0; k < 3; ++k) {
        if (std::abs(int(above[k]) - int(below[k])) >= 128) return false;
        if (std::abs(int(line[k]) - int(above[k])) > 8) standsOut = true;
    }
    return standsOut;
}

// With above 100, below 110, pixel 200 and weight 2 the result is (210 + 400) / 4 = 152. The
// 64-bit arithmetic keeps a large weight from overflowing.
void Blend(const uint8_t* above, const uint8_t* below, uint8_t* pixel, int64_t weight) {
    for (int k = 0; k < 3; ++k)
        pixel[k] = static_cast<uint8_t>((int64_t(above[k]) + below[k] + weight * pixel[k]) / (weight + 2));
}

}  // namespace

int DeinterlaceStillFilter(const DibHeader& header, const uint8_t* source, uint8_t* destination,
                           int weight) {
    if (!source || !destination) return 0;
    if (header.bitCount != 24 && header.bitCount != 32) return 0;
    const int32_t width = header.width;
    const int64_t height = header.height < 0 ? -int64_t(header.height) : int64_t(header.height);
    const size_t stride = DibRowStride(width, header.bitCount);
    const size_t bpp = header.bitCount / 8;
    std::memcpy(destination, source, size_t(height) * stride);
    // Too few rows for a row between two others: the plain copy is the result and counts as
    // success.
    if (height < 3 || width <= 0) return 1;

    const int64_t w = weight < 0 ? 0 : weight;
    // Five rows repair rows 1 and 3; four rows repair only row 1, as row 3 has none after it.
    for (int64_t i = 0; i < height - 2; i += 2) {
        const uint8_t* above = source + size_t(i) * stride;
        const uint8_t* line = above + stride;
        const uint8_t* below = line + stride;
        uint8_t* out = destination + size_t(i + 1) * stride;
        for (int32_t x = 0; x < width; ++x) {
            const size_t p = size_t(x) * bpp;
            if (!NeedsRepair(above + p, line + p, below + p)) continue;
            Blend(above + p, below + p, out + p, w);
            // A hit at x = 1 leaves column 0 alone. A pixel beside two hits is blended once for
            // each, from its value at that moment.
            if (x >= 2) Blend(above + p - bpp, below + p - bpp, out + p - bpp, w);
            if (x + 1 < width) Blend(above + p + bpp, below + p + bpp, out + p + bpp, w);
        }
    }
    return 1;
}

}  // namespace kiso::tvapp
