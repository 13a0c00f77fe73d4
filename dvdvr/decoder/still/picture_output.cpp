/*
 * Resamples the shown part of a decoded 4:2:0 picture and hands it out as a 24-bit bitmap or
 * packed 4:2:2 bytes. PictureOutput::Scale has to succeed first: it leaves three plane views in
 * planes_, which MakeBitmap and CopyPacked then read. The views point either into the caller's
 * picture or into image_, which AreaScaler fills one plane at a time. AreaScaler keeps its working
 * tables as members, so one scaler cannot serve two calls at once.
 */
#include "dvdvr/decoder/still/picture_output.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kiso::still {

// Halves the precision until sx * sy is below 2^23, so samples up to 255 sum to less than 2^31. A
// 2:1 reduction both ways stops at precision 1024 with sx = sy = 2048, an area of 4194304. It also
// stops at precision 1 whatever the area, so Scale tests the area again.
AreaScaler::Footprint AreaScaler::FootprintFor(int src_width, int src_height, int dst_width, int dst_height) {
    const uint64_t sw = static_cast<uint64_t>(src_width), sh = static_cast<uint64_t>(src_height);
    const uint64_t dw = static_cast<uint64_t>(dst_width), dh = static_cast<uint64_t>(dst_height);
    Footprint f{65536, 0, 0};
    for (;;) {
        f.sx = sw * f.precision / dw;
        f.sy = sh * f.precision / dh;
        if ((f.sx * f.sy + (1u << 23)) >> 24 == 0 || f.precision == 1) return f;
        f.precision /= 2;
    }
}

bool AreaScaler::Scale(const PlaneView& src, const PlaneView& dst) {
    const uint64_t sw = static_cast<uint64_t>(src.width), sh = static_cast<uint64_t>(src.height);
    const uint64_t dw = static_cast<uint64_t>(dst.width), dh = static_cast<uint64_t>(dst.height);
    if (src.width <= 0 || src.height <= 0 || dst.width <= 0 || dst.height <= 0) return false;
    if (src.width == dst.width && src.height == dst.height) {
        // Every footprint is exactly one source sample.
        for (int y = 0; y < src.height; ++y) std::memcpy(dst.At(0, y), src.At(0, y), static_cast<size_t>(src.width));
        return true;
    }

    const Footprint f = FootprintFor(src.width, src.height, dst.width, dst.height);
    const uint64_t p = f.precision, sx = f.sx, sy = f.sy;
    // An enlargement so strong that a footprint rounds down to zero units would end in a division
    // by zero.
    if (sx == 0 || sy == 0) return false;

    // Horizontal footprints: the first source column and the weight of each
    // column covered.
    span_ = static_cast<int>(sx / p + 2);
    first_column_.assign(dw, 0);
    weights_.assign(dw * static_cast<size_t>(span_), 0);
    // At those sizes output column 1 covers units 3072 to 6144: it starts at source column 1 with
    // weights 1024 and 2048. Covered columns have nonzero weights, so a zero ends the list for
    // ReduceRow. As sx was rounded down, the last footprint stays inside the source.
    for (uint64_t j = 0; j < dw; ++j) {
        uint64_t start = j * sx, end = start + sx;
        uint64_t i0 = start / p;
        first_column_[j] = static_cast<int>(i0);
        for (uint64_t i = i0, k = 0; i < sw && i * p < end && k < static_cast<uint64_t>(span_); ++i, ++k)
            weights_[j * span_ + k] = static_cast<uint32_t>(std::min(end, (i + 1) * p) - std::max(start, i * p));
    }
    row_sums_.assign(dw, 0);
    acc_.assign(dw, 0);

    const uint64_t area = sx * sy;
    if (area >= (1u << 23)) return false;
    // Neighbouring output rows can share a source row, so the last reduced one is kept. Rows are
    // visited in rising order, so one is enough.
    int cached_row = -1;
    for (uint64_t k = 0; k < dh; ++k) {
        std::fill(acc_.begin(), acc_.end(), 0);
        uint64_t start = k * sy, end = start + sy;
        for (uint64_t r = start / p; r < sh && r * p < end; ++r) {
            uint64_t wy = std::min(end, (r + 1) * p) - std::max(start, r * p);
            if (static_cast<int>(r) != cached_row) {
                ReduceRow(src.At(0, static_cast<int>(r)));
                cached_row = static_cast<int>(r);
            }
            const uint32_t wy32 = static_cast<uint32_t>(wy);
            for (uint64_t j = 0; j < dw; ++j) acc_[j] += row_sums_[j] * wy32;
        }
        uint8_t* out = dst.At(0, static_cast<int>(k));
        const uint32_t area32 = static_cast<uint32_t>(area);
        // The weights of a sample add up to area exactly, so a flat plane keeps its value; other
        // means round down.
        for (uint64_t j = 0; j < dw; ++j) out[j] = static_cast<uint8_t>(std::min<uint32_t>(acc_[j] / area32, 255));
    }
    return true;
}

// Relies on the tables Scale has just set up. The sums stay undivided, so rounding happens once,
// after the vertical weighting.
void AreaScaler::ReduceRow(const uint8_t* row) {
    const size_t dw = row_sums_.size();
    for (size_t j = 0; j < dw; ++j) {
        const uint8_t* s = row + first_column_[j];
        const uint32_t* w = &weights_[j * span_];
        uint32_t sum = 0;
        for (int k = 0; k < span_ && w[k]; ++k) sum += s[k] * w[k];
        row_sums_[j] = sum;
    }
}

bool PictureOutput::Scale(FrameStore& pic, int width, int height, int mode) {
    if (mode != kOddLines && mode != kEvenLines && mode != kWholeFrame) return false;
    const int shown_w = pic.DisplayWidth(), shown_h = pic.DisplayHeight();
    if (width == 0) width = shown_w;
    if (height == 0) height = shown_h;
    // Chroma is halved both ways and the output methods step two pixels at a time, so odd sizes
    // are refused. planes_ is still untouched here and keeps the earlier output.
    if (width <= 0 || height <= 0 || (width | height) & 1) return false;

    PlaneView luma = pic.Luma();
    luma.width = shown_w;
    luma.height = shown_h;
    PlaneView cb = pic.Cb(), cr = pic.Cr();
    cb.width = cr.width = shown_w / 2;
    cb.height = cr.height = shown_h / 2;
    if (mode == kWholeFrame && width == shown_w && height == shown_h) {
        // Every output sample is one sample of the picture.
        planes_[0] = luma;
        planes_[1] = cb;
        planes_[2] = cr;
        return true;
    }
    // Dropped before Resize, so that a failure there leaves no earlier picture to hand out.
    planes_[0] = planes_[1] = planes_[2] = PlaneView{};
    if (!image_.Resize(width, height)) return false;
    if (mode != kWholeFrame) luma = luma.Field(mode == kOddLines ? 1 : 0);
    planes_[0] = image_.Luma();
    planes_[1] = image_.Cb();
    planes_[2] = image_.Cr();
    try {
        return scaler_.Scale(luma, image_.Luma()) && scaler_.Scale(cb, image_.Cb()) &&
               scaler_.Scale(cr, image_.Cr());
    } catch (const std::bad_alloc&) {
        return false;
    }
}

BitmapPtr PictureOutput::MakeBitmap() {
    const PlaneView& luma = planes_[0];
    const PlaneView& cb = planes_[1];
    const PlaneView& cr = planes_[2];
    const int w = luma.width, h = luma.height;
    if (!luma.data || w <= 0 || h <= 0) return nullptr;
    BitmapPtr bmp = Bitmap::Create(w, h);
    if (!bmp || bmp->Width() != w || bmp->Height() != h) return nullptr;
    auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int y = 0; y < h; ++y) {
        const uint8_t* ly = luma.At(0, y);
        const uint8_t* u = cb.At(0, y / 2);
        const uint8_t* v = cr.At(0, y / 2);
        uint8_t* out = bmp->Row(y);
        for (int x = 0; x < w; x += 2) {
            // Fixed point with 16 fraction bits; adding 32768 rounds to nearest. For Y = 81, Cb =
            // 90 and Cr = 240, red comes to 254, while blue comes to -1 and is clamped to 0.
            const int cu = u[x / 2] - 128, cv = v[x / 2] - 128;
            const int blue = 132201 * cu + 32768;
            const int green = -25675 * cu - 53279 * cv + 32768;
            const int red = 104597 * cv + 32768;
            for (int k = 0; k < 2; ++k) {
                const int yy = 76309 * (ly[x + k] - 16);
                out[0] = clamp((yy + blue) >> 16);
                out[1] = clamp((yy + green) >> 16);
                out[2] = clamp((yy + red) >> 16);
                out += 3;
            }
        }
    }
    return bmp;
}

int PictureOutput::CopyPacked(uint8_t* dst, size_t dst_size, int pitch) {
    const PlaneView& luma = planes_[0];
    const PlaneView& cb = planes_[1];
    const PlaneView& cr = planes_[2];
    const int w = luma.width, h = luma.height;
    if (!dst || !luma.data || w <= 0 || h <= 0 || pitch < w) return 0;
    const size_t row_bytes = static_cast<size_t>(pitch) * 2;
    // The last row needs no padding. A 720 x 480 picture at pitch 768 needs 1536 * 479 + 1440 =
    // 737184 bytes, though the answer is 737280. The INT_MAX test keeps that answer within int.
    const size_t needed = row_bytes * static_cast<size_t>(h - 1) + static_cast<size_t>(w) * 2;
    if (needed > dst_size || row_bytes * static_cast<size_t>(h) > INT_MAX) return 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* ly = luma.At(0, y);
        const uint8_t* u = cb.At(0, y / 2);
        const uint8_t* v = cr.At(0, y / 2);
        uint8_t* out = dst + row_bytes * static_cast<size_t>(y);
        int x = 0;
#if defined(__SSE2__)
        // Runs only while 16 pixels remain, so no load passes the row's width. At width 360 it
        // handles 352 pixels and the loop below the last 8.
        for (; x + 16 <= w; x += 16, out += 32) {
            const __m128i luma16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ly + x));
            const __m128i chroma = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2)),
                                                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(luma16, chroma));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(luma16, chroma));
        }
#endif
        for (; x < w; x += 2) {
            out[0] = ly[x];
            out[1] = u[x / 2];
            out[2] = ly[x + 1];
            out[3] = v[x / 2];
            out += 4;
        }
    }
    return h * pitch * 2;
}

}  // namespace kiso::still
