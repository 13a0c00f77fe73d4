#include "dvdvr/decoder/still/idct.h"

#include <algorithm>

namespace kiso::still {
namespace {

// 2^14 * sqrt(2) * cos(k * pi / 16), and 2^16 / sqrt(2)
constexpr int32_t W1 = 22725;
constexpr int32_t W2 = 21407;
constexpr int32_t W3 = 19266;
constexpr int32_t W5 = 12873;
constexpr int32_t W6 = 8867;
constexpr int32_t W7 = 4520;
constexpr int64_t kHalfSqrt2 = 46341;

// Row results are kept scaled by 2^9 for the column pass, which then drops
// its own 2^14, the transform's overall 1/8 and those 9 bits.
constexpr int kRowFractionBits = 9;
constexpr int kRowShift = 14 - kRowFractionBits;
constexpr int kColumnShift = 14 + 3 + kRowFractionBits;
constexpr int32_t kRowRound = int32_t{1} << (kRowShift - 1);
constexpr int64_t kColumnRound = int64_t{1} << (kColumnShift - 1);

// One 8-point pass over in[0], in[stride], ... with its inputs scaled by
// 2^14, a rounding constant and a final shift. With row inputs within the
// saturated coefficient range (12 bits) every row sum stays below 2^28 and
// every row result below 2^23, so the row pass fits in 32 bits but for the
// products with 1 / sqrt(2), which are formed in 64 bits; the column pass
// runs in 64 bits throughout (below 2^56).
template <typename T, typename In, typename Out>
inline void Pass(const In* in, int stride, T round, int shift, Out* out, int out_stride) {
    T x0 = (static_cast<T>(in[0]) << 14) + round;
    T x1 = static_cast<T>(in[4 * stride]) << 14;
    T x2 = in[6 * stride];
    T x3 = in[2 * stride];
    T x4 = in[1 * stride];
    T x5 = in[7 * stride];
    T x6 = in[5 * stride];
    T x7 = in[3 * stride];
    T x8;

    // first stage
    x8 = W7 * (x4 + x5);
    x4 = x8 + (W1 - W7) * x4;
    x5 = x8 - (W1 + W7) * x5;
    x8 = W3 * (x6 + x7);
    x6 = x8 - (W3 - W5) * x6;
    x7 = x8 - (W3 + W5) * x7;
    // second stage
    x8 = x0 + x1;
    x0 -= x1;
    x1 = W6 * (x3 + x2);
    x2 = x1 - (W2 + W6) * x2;
    x3 = x1 + (W2 - W6) * x3;
    x1 = x4 + x6;
    x4 -= x6;
    x6 = x5 + x7;
    x5 -= x7;
    // third stage: the products with 1 / sqrt(2)
    x7 = x8 + x3;
    x8 -= x3;
    x3 = x0 + x2;
    x0 -= x2;
    x2 = static_cast<T>((kHalfSqrt2 * (x4 + x5) + 32768) >> 16);
    x4 = static_cast<T>((kHalfSqrt2 * (x4 - x5) + 32768) >> 16);
    // fourth stage
    auto put = [shift](T v) {
        if constexpr (sizeof(Out) == 2)
            return static_cast<Out>(std::clamp<T>(v >> shift, -32768, 32767));
        else
            return static_cast<Out>(v >> shift);
    };
    out[0] = put(x7 + x1);
    out[1 * out_stride] = put(x3 + x2);
    out[2 * out_stride] = put(x0 + x4);
    out[3 * out_stride] = put(x8 + x6);
    out[4 * out_stride] = put(x8 - x6);
    out[5 * out_stride] = put(x0 - x4);
    out[6 * out_stride] = put(x3 - x2);
    out[7 * out_stride] = put(x7 - x1);
}

}  // namespace

void InverseDct(int16_t block[64]) {
    bool dc_only = true;
    for (int i = 1; i < 64 && dc_only; ++i) dc_only = block[i] == 0;
    if (dc_only) {
        // What both passes make of a lone DC term.
        std::fill(block, block + 64, static_cast<int16_t>((block[0] + 4) >> 3));
        return;
    }
    // Rows keep their fraction bits for the column pass.
    int32_t rows[64];
    for (int row = 0; row < 8; ++row) {
        const int16_t* r = block + 8 * row;
        int32_t* o = rows + 8 * row;
        if (!(r[1] | r[2] | r[3] | r[4] | r[5] | r[6] | r[7])) {
            std::fill(o, o + 8, r[0] * (1 << kRowFractionBits));  // only the DC term
            continue;
        }
        Pass<int32_t>(r, 1, kRowRound, kRowShift, o, 1);
    }
    for (int col = 0; col < 8; ++col) {
        const int32_t* c = rows + col;
        if (!(c[8] | c[16] | c[24] | c[32] | c[40] | c[48] | c[56])) {
            const int64_t sum = (static_cast<int64_t>(c[0]) << 14) + kColumnRound;
            const int16_t v = static_cast<int16_t>(std::clamp<int64_t>(sum >> kColumnShift, -32768, 32767));
            for (int j = 0; j < 8; ++j) block[col + 8 * j] = v;
            continue;
        }
        Pass<int64_t>(c, 8, kColumnRound, kColumnShift, block + col, 8);
    }
}

}  // namespace kiso::still
