// Test support for the still-picture helpers: pictures of known or random
// content and file helpers.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tv/app/dib_section.h"

namespace kiso::tvapp::testing {

// The same size, depth and seed give the same picture each time, because the number sequence of
// mt19937 is fixed by the C++ standard. Only the pixel bytes of each row are filled.
inline DibPtr RandomPicture(int32_t width, int32_t height, int bits, uint32_t seed) {
    DibPtr p = DibSection::Make(width, height, bits);
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < height; ++y)
        for (size_t i = 0; i < size_t(width) * size_t(p->BytesPerPixel()); ++i)
            p->Row(y)[i] = static_cast<uint8_t>(rng());
    return p;
}

// Smooth content with noise: neighbouring lines stay close, which is what
// the deinterlace filter looks for.
inline DibPtr NoisyGradient(int32_t width, int32_t height, int bits, uint32_t seed, int noise) {
    DibPtr p = DibSection::Make(width, height, bits);
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int k = 0; k < p->BytesPerPixel(); ++k) {
                // For x = 10, y = 20, k = 1 the base is 30 + 40 + 50 = 120, and noise 3 adds -3 to
                // 3, giving 117 to 123. The result is clamped so that noise near 0 or 255 cannot
                // wrap round. The noise must not be negative.
                const int v = (x * 3 + y * 2 + k * 50) % 256 + int(rng() % unsigned(2 * noise + 1)) - noise;
                p->Row(y)[size_t(x) * size_t(p->BytesPerPixel()) + size_t(k)] =
                    static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    return p;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 std::streamsize(bytes.size()));
}

// The sizes and depths are compared first, so std::equal reads a.ImageSize() bytes from b only
// when both pictures have the same shape.
inline bool SamePixels(const DibSection& a, const DibSection& b) {
    return a.Width() == b.Width() && a.Height() == b.Height() && a.BitsPerPixel() == b.BitsPerPixel() &&
           std::equal(a.Bits(), a.Bits() + a.ImageSize(), b.Bits());
}

}  // namespace kiso::tvapp::testing
