/*
 * Works out for each axis which source pixels feed a destination pixel and with what weight, then
 * applies the two tables one after the other. The shrink takes whole-number spans from TenthSpans,
 * sums the weighted rows of a span first and divides once by the total weight. The stretch takes
 * fixed-point taps from TriangleTaps and rounds to bytes between its horizontal and vertical
 * passes, so swapping the passes could change the result. Both give null when a bitmap can't be
 * made.
 */
#include "tv/app/picture_resize.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kiso::tvapp {

namespace {

// One destination pixel's span along an axis: source pixels first..last with
// the weights of the first, the ones between, and the last.
struct Span {
    int32_t first = 0;
    int32_t last = 0;  // inclusive; pixels with no weight are left out
    uint32_t firstWeight = 0;
    uint32_t lastWeight = 0;
};

// Cuts the axis at multiples of sourceLength / length, rounded down to tenths. A span starts where
// the one before it ends, so a shared pixel is split between them: 5 pixels to 2 gives 0..25 and
// 25..50 tenths, that is pixels 0, 1, 2 with weights 10, 10, 5 and pixels 2, 3, 4 with 5, 10, 10.
std::vector<Span> TenthSpans(int32_t sourceLength, int32_t length) {
    std::vector<Span> spans(static_cast<size_t>(length));
    for (int32_t i = 0; i < length; ++i) {
        // The product is 64-bit because index times length times ten can pass 32 bits on large
        // pictures.
        const int64_t start = int64_t(i) * sourceLength * 10 / length;
        const int64_t end = int64_t(i + 1) * sourceLength * 10 / length;
        Span& s = spans[size_t(i)];
        s.first = static_cast<int32_t>(start / 10);
        s.firstWeight = static_cast<uint32_t>(10 - start % 10);
        const int32_t last = static_cast<int32_t>(end / 10);
        if (last == s.first) {
            s.last = s.first;
            s.lastWeight = s.firstWeight;
        } else if (end % 10 == 0) {
            // The end pixel carries no weight (and may lie past the picture).
            s.last = last - 1;
            // A span cut down to one pixel keeps firstWeight, which is also what WeightAt returns,
            // since it tests first before last.
            s.lastWeight = s.last == s.first ? s.firstWeight : 10;
        } else {
            s.last = last;
            s.lastWeight = static_cast<uint32_t>(end % 10);
        }
    }
    return spans;
}

uint32_t WeightAt(const Span& s, int32_t i) {
    if (i == s.first) return s.firstWeight;
    if (i == s.last) return s.lastWeight;
    return 10;
}

// Pillow-style contribution table of one axis, weights in fixed point.
constexpr int kPrecisionBits = 22;

struct Taps {
    int32_t first = 0;
    std::vector<int32_t> weights;
};

// Enlarging keeps a triangle that reaches one source pixel each way. For 2 pixels to 4,
// destination 1 has its centre at 0.75 and takes 0.75 of pixel 0 and 0.25 of pixel 1.
std::vector<Taps> TriangleTaps(int32_t sourceLength, int32_t length) {
    const double scale = double(sourceLength) / double(length);
    const double filterScale = std::max(scale, 1.0);
    const double support = filterScale;
    std::vector<Taps> taps(static_cast<size_t>(length));
    std::vector<double> w;
    for (int32_t i = 0; i < length; ++i) {
        const double centre = (i + 0.5) * scale;
        const int32_t first = std::max(static_cast<int32_t>(centre - support + 0.5), 0);
        const int32_t end = std::min(static_cast<int32_t>(centre + support + 0.5), sourceLength);
        w.clear();
        double total = 0;
        for (int32_t j = first; j < end; ++j) {
            const double x = std::abs((j - centre + 0.5) / filterScale);
            const double v = x < 1.0 ? 1.0 - x : 0.0;
            w.push_back(v);
            total += v;
        }
        Taps& t = taps[size_t(i)];
        t.first = first;
        for (double v : w) {
            // Dividing by the total makes up for the part of the triangle cut off at the borders:
            // destination 0 of the same case gets only 0.75 from pixel 0, which becomes 1, so
            // edges don't darken.
            const double k = total > 0 ? v / total : 0;
            t.weights.push_back(static_cast<int32_t>(std::lround(k * (1 << kPrecisionBits))));
        }
    }
    return taps;
}

uint8_t ClipToByte(int64_t sum) {
    // Adding half a unit before the shift rounds to nearest; the clamp covers weights whose
    // rounded sum is slightly off 1.
    const int64_t v = (sum + (int64_t(1) << (kPrecisionBits - 1))) >> kPrecisionBits;
    return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
}

}  // namespace

DibPtr AreaAverageShrink(const DibSection& source, int32_t width, int32_t height) {
    if (width < 1 || height < 1 || width > source.Width() || height > source.Height()) return nullptr;
    DibPtr out = DibSection::Make(width, height, source.BitsPerPixel());
    if (!out) return nullptr;
    const int bpp = source.BytesPerPixel();
    const auto rows = TenthSpans(source.Height(), height);
    const auto cols = TenthSpans(source.Width(), width);
    std::vector<uint32_t> rowSums(static_cast<size_t>(source.Width()) * size_t(bpp));
    for (int32_t y = 0; y < height; ++y) {
        const Span& r = rows[size_t(y)];
        std::fill(rowSums.begin(), rowSums.end(), 0u);
        uint64_t rowWeights = 0;
        for (int32_t sy = r.first; sy <= r.last; ++sy) {
            const uint32_t w = WeightAt(r, sy);
            rowWeights += w;
            const uint8_t* s = source.Row(sy);
            for (size_t i = 0; i < rowSums.size(); ++i) rowSums[i] += s[i] * w;
        }
        uint8_t* d = out->Row(y);
        for (int32_t x = 0; x < width; ++x, d += bpp) {
            const Span& c = cols[size_t(x)];
            // Room for four bytes per pixel, which bpp must not exceed.
            uint64_t sums[4] = {0, 0, 0, 0};
            uint64_t colWeights = 0;
            for (int32_t sx = c.first; sx <= c.last; ++sx) {
                const uint32_t w = WeightAt(c, sx);
                colWeights += w;
                const uint32_t* s = &rowSums[size_t(sx) * size_t(bpp)];
                for (int k = 0; k < bpp; ++k) sums[k] += uint64_t(s[k]) * w;
            }
            const uint64_t total = rowWeights * colWeights;
            if (total == 0) continue;
            // The division rounds down: bytes 100, 200, 40 with weights 10, 10, 5 give 3200 / 25 =
            // 128.
            for (int k = 0; k < bpp; ++k) d[k] = static_cast<uint8_t>(sums[k] / total);
        }
    }
    return out;
}

DibPtr BilinearStretch(const DibSection& source, int32_t width, int32_t height) {
    const int bpp = source.BytesPerPixel();
    // The intermediate picture has the new width but still the source's height.
    DibPtr across = DibSection::Make(width, source.Height(), source.BitsPerPixel());
    DibPtr out = DibSection::Make(width, height, source.BitsPerPixel());
    if (!across || !out) return nullptr;

    const auto colTaps = TriangleTaps(source.Width(), width);
    for (int32_t y = 0; y < source.Height(); ++y) {
        const uint8_t* s = source.Row(y);
        uint8_t* d = across->Row(y);
        for (int32_t x = 0; x < width; ++x) {
            const Taps& t = colTaps[size_t(x)];
            for (int k = 0; k < bpp; ++k) {
                int64_t sum = 0;
                for (size_t j = 0; j < t.weights.size(); ++j)
                    sum += int64_t(s[(size_t(t.first) + j) * size_t(bpp) + size_t(k)]) * t.weights[j];
                d[size_t(x) * size_t(bpp) + size_t(k)] = ClipToByte(sum);
            }
        }
    }

    // Rows are stored bottom-up; the filter is taken top-down, as a picture
    // is viewed, so that the result does not depend on the storage order.
    const int32_t sourceHeight = source.Height();
    const auto rowTaps = TriangleTaps(sourceHeight, height);
    const size_t rowBytes = static_cast<size_t>(width) * size_t(bpp);
    std::vector<int64_t> sums(rowBytes);
    for (int32_t y = 0; y < height; ++y) {
        const Taps& t = rowTaps[size_t(y)];
        std::fill(sums.begin(), sums.end(), 0);
        for (size_t j = 0; j < t.weights.size(); ++j) {
            // Tap positions count from the top, so position 0 is the last stored row.
            const uint8_t* s = across->Row(sourceHeight - 1 - (t.first + int32_t(j)));
            for (size_t i = 0; i < rowBytes; ++i) sums[i] += int64_t(s[i]) * t.weights[j];
        }
        uint8_t* d = out->Row(height - 1 - y);
        for (size_t i = 0; i < rowBytes; ++i) d[i] = ClipToByte(sums[i]);
    }
    return out;
}

}  // namespace kiso::tvapp
