#include "dvdvr/decoder/still/idct.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#define KISO_STILL_IDCT_SSE2 1
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// An AVX2 form of the same transform, chosen at run time.
#include <immintrin.h>
#define KISO_STILL_IDCT_AVX2 1
#endif
#endif

namespace kiso::still {
namespace {

// sqrt(2) * cos(k * pi / 16) and 1 / sqrt(2).
constexpr double kC1 = 1.3870398453221475;
constexpr double kC2 = 1.3065629648763766;
constexpr double kC3 = 1.1758756024193588;
constexpr double kC5 = 0.7856949583871023;
constexpr double kC6 = 0.5411961001461971;
constexpr double kC7 = 0.2758993792829431;
constexpr float kHalfSqrt2 = 0.70710678118654752f;

// The constants of one pass. The first pass keeps the scale at which the
// DC and frequency-4 terms enter unmultiplied; the final pass folds the
// transform's overall 1/8 into its constants (a power of two: no change
// in precision) and adds the 1/2 that turns the final floor into rounding.
template <bool Final>
struct PassConstants {
    static constexpr double kScale = Final ? 0.125 : 1.0;
    static constexpr float c1 = static_cast<float>(kC1 * kScale);
    static constexpr float c2 = static_cast<float>(kC2 * kScale);
    static constexpr float c3 = static_cast<float>(kC3 * kScale);
    static constexpr float c5 = static_cast<float>(kC5 * kScale);
    static constexpr float c6 = static_cast<float>(kC6 * kScale);
    static constexpr float c7 = static_cast<float>(kC7 * kScale);
    static constexpr float even = static_cast<float>(kScale);
    static constexpr float bias = Final ? 0.5f : 0.0f;
};

// One 8-point pass: x[k] holds frequency k on entry and sample k on exit.
// V is a single float or a vector of independent lanes; every lane sees
// the same operations in the same order.
template <bool Final, typename V>
[[gnu::always_inline]] inline void Pass(V (&x)[8]) {
    using K = PassConstants<Final>;
    const V i0 = x[0], i1 = x[1], i2 = x[2], i3 = x[3], i4 = x[4], i5 = x[5], i6 = x[6], i7 = x[7];
    // odd part
    const V a4 = i1 * K::c1 + i7 * K::c7;
    const V a5 = i1 * K::c7 - i7 * K::c1;
    const V a6 = i5 * K::c5 + i3 * K::c3;
    const V a7 = i5 * K::c3 - i3 * K::c5;
    const V s1 = a4 + a6;
    const V s4 = a4 - a6;
    const V s6 = a5 + a7;
    const V s5 = a5 - a7;
    const V r2 = (s4 + s5) * kHalfSqrt2;
    const V r4 = (s4 - s5) * kHalfSqrt2;
    // even part
    V x0, x1;
    if constexpr (Final) {
        x0 = i0 * K::even + K::bias;
        x1 = i4 * K::even;
    } else {
        x0 = i0;
        x1 = i4;
    }
    const V e0 = x0 + x1;
    const V e1 = x0 - x1;
    const V b2 = i2 * K::c6 - i6 * K::c2;
    const V b3 = i2 * K::c2 + i6 * K::c6;
    const V t7 = e0 + b3;
    const V t8 = e0 - b3;
    const V t3 = e1 + b2;
    const V t0 = e1 - b2;
    x[0] = t7 + s1;
    x[1] = t3 + r2;
    x[2] = t0 + r4;
    x[3] = t8 + s6;
    x[4] = t8 - s6;
    x[5] = t0 - r4;
    x[6] = t3 - r2;
    x[7] = t7 - s1;
}

// What Pass adds to each sample for a lone term at frequency 7, the
// others being zero: the sample is its even part plus this. Every term
// Pass would add beyond these is a zero, and adding a zero changes
// nothing, so the sums come out exactly as Pass gives them.
template <bool Final, typename V>
[[gnu::always_inline]] inline void LoneLastTerm(V i7, V (&t)[8]) {
    using K = PassConstants<Final>;
    const V zero{};
    const V a4 = i7 * K::c7;
    const V a5 = zero - i7 * K::c1;
    const V r2 = (a4 + a5) * kHalfSqrt2;
    const V r4 = (a4 - a5) * kHalfSqrt2;
    t[0] = a4;
    t[1] = r2;
    t[2] = r4;
    t[3] = a5;
    t[4] = zero - a5;
    t[5] = zero - r4;
    t[6] = zero - r2;
    t[7] = zero - a4;
}

// The even part of the final pass for a term at frequency 0 alone (V
// passed by reference: an eight-lane value would change the calling
// convention in code built without AVX).
template <typename V>
[[gnu::always_inline]] inline void FinalDcPart(const V& i0, V& out) {
    using K = PassConstants<true>;
    out = i0 * K::even + K::bias;
}

inline uint8_t Clip255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// What the transform makes of a lone DC term.
inline int16_t DcValue(int16_t dc) { return static_cast<int16_t>((dc + 4) >> 3); }

// The portable path: one lane at a time.
bool PortableDcOnly(const int16_t* coefficients) {
    for (int i = 1; i < 64; ++i)
        if (coefficients[i]) return false;
    return true;
}

// The transform of transposed coefficients into raster samples.
void PortableTransform(const int16_t* coefficients, int16_t* out) {
    if (PortableDcOnly(coefficients)) {
        std::fill(out, out + 64, DcValue(coefficients[0]));
        return;
    }
    float columns[8][8];  // [x][v]
    for (int v = 0; v < 8; ++v) {
        float x[8];
        for (int u = 0; u < 8; ++u) x[u] = coefficients[8 * u + v];
        Pass<false>(x);
        for (int c = 0; c < 8; ++c) columns[c][v] = x[c];
    }
    for (int c = 0; c < 8; ++c) {
        float x[8];
        std::copy(columns[c], columns[c] + 8, x);
        Pass<true>(x);
        for (int y = 0; y < 8; ++y)
            out[8 * y + c] = static_cast<int16_t>(std::clamp(std::floor(x[y]), -32768.0f, 32767.0f));
    }
}

#if KISO_STILL_IDCT_SSE2

struct F4 {
    __m128 v;
};
inline F4 operator+(F4 a, F4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline F4 operator-(F4 a, F4 b) { return {_mm_sub_ps(a.v, b.v)}; }
inline F4 operator*(F4 a, float k) { return {_mm_mul_ps(a.v, _mm_set1_ps(k))}; }
inline F4 operator+(F4 a, float k) { return {_mm_add_ps(a.v, _mm_set1_ps(k))}; }

inline void Transpose(F4& a, F4& b, F4& c, F4& d) { _MM_TRANSPOSE4_PS(a.v, b.v, c.v, d.v); }

// floor(v) for |v| < 2^31.
inline __m128i Floor(__m128 v) {
    __m128i t = _mm_cvttps_epi32(v);
    __m128 back = _mm_cvtepi32_ps(t);
    return _mm_add_epi32(t, _mm_castps_si128(_mm_cmplt_ps(v, back)));
}

[[gnu::always_inline]] inline void LoadLanes(const float* p, F4& v) { v.v = _mm_loadu_ps(p); }

#if KISO_STILL_IDCT_AVX2
// Eight lanes; plain vector arithmetic, so that Pass inlines into the
// AVX2 functions below and is compiled for them.
typedef float F8 __attribute__((vector_size(32)));

typedef float UnalignedF8 __attribute__((vector_size(32), aligned(4), may_alias));

[[gnu::always_inline]] inline void LoadLanes(const float* p, F8& v) { v = *reinterpret_cast<const UnalignedF8*>(p); }
#endif

inline bool AllZero(__m128i v) { return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF; }

// The blocks the transform takes a shorter way for. At modest rates most
// blocks hold terms of vertical frequency 0 only (the top row in raster
// order), often the DC term alone, apart from the corner term 63 that
// MPEG-2's mismatch control sets in about every other block.
enum class BlockKind { kDcOnly, kDcAndCorner, kTopRowAndCorner, kOther };

inline BlockKind Classify(const __m128i (&in)[8]) {
    // Register k holds horizontal frequency k; lane v vertical frequency v.
    __m128i middle = in[1];  // horizontal frequencies 1..6
    for (int k = 2; k < 7; ++k) middle = _mm_or_si128(middle, in[k]);
    const __m128i below_top = _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0);
    const __m128i between = _mm_set_epi16(0, -1, -1, -1, -1, -1, -1, 0);
    const __m128i outside = _mm_or_si128(_mm_and_si128(_mm_or_si128(in[0], middle), below_top),
                                         _mm_and_si128(in[7], between));
    if (!AllZero(outside)) return BlockKind::kOther;
    if (!AllZero(_mm_or_si128(middle, _mm_andnot_si128(below_top, in[7])))) return BlockKind::kTopRowAndCorner;
    return _mm_extract_epi16(in[7], 7) ? BlockKind::kDcAndCorner : BlockKind::kDcOnly;
}

// What the first pass makes of a block of the top row and the corner:
// lane 0 of each register (the top row) gives top, lane 7 (the corner term
// alone) gives corner, and every other lane, all zeros, stays zero. The
// corner's values are those of LoneLastTerm, which the final pass then
// takes at frequency 7 in every column; a corner term of 1 or -1 leaves
// them to UnitCorner, and one of 0 adds nothing.
struct TopRowAndCorner {
    alignas(32) float top[8];
    alignas(32) float corner[8];
    bool lone_dc;  // the top row holds the DC term alone: the pass gives it for every sample
    int corner_term;
};

inline void FirstPass(const __m128i (&in)[8], BlockKind kind, TopRowAndCorner& f) {
    f.lone_dc = kind == BlockKind::kDcAndCorner;
    if (f.lone_dc) {
        f.top[0] = static_cast<int16_t>(_mm_cvtsi128_si32(in[0]));
    } else {
        for (int k = 0; k < 8; ++k) f.top[k] = static_cast<int16_t>(_mm_cvtsi128_si32(in[k]));
        Pass<false>(f.top);
    }
    f.corner_term = static_cast<int16_t>(_mm_extract_epi16(in[7], 7));
    if (f.corner_term < -1 || f.corner_term > 1) LoneLastTerm<false>(static_cast<float>(f.corner_term), f.corner);
}

// What the final pass adds to each sample of a block for a corner term of
// 1: [row][column]. A term of -1 adds exactly the negated values.
struct UnitCornerTerms {
    alignas(32) float rows[8][8];
    UnitCornerTerms() {
        float first[8], t[8];
        LoneLastTerm<false>(1.0f, first);
        for (int x = 0; x < 8; ++x) {
            LoneLastTerm<true>(first[x], t);
            for (int y = 0; y < 8; ++y) rows[y][x] = t[y];
        }
    }
};

inline const UnitCornerTerms& UnitCorner() {
    static const UnitCornerTerms terms;
    return terms;
}

// The final pass of a top-row-and-corner block for the columns from first
// on, as many as V has lanes: row y of those samples.
template <typename V>
[[gnu::always_inline]] inline void FinalPass(const TopRowAndCorner& f, int first, V (&rows)[8]) {
    V top, dc;
    if (f.lone_dc)
        top = V{} + f.top[0];
    else
        LoadLanes(f.top + first, top);
    FinalDcPart(top, dc);
    if (f.corner_term == 0) {
        for (V& row : rows) row = dc;
        return;
    }
    if (f.corner_term == 1 || f.corner_term == -1) {
        const UnitCornerTerms& unit = UnitCorner();
        const V zero{};
        for (int y = 0; y < 8; ++y) {
            V t;
            LoadLanes(unit.rows[y] + first, t);
            rows[y] = dc + (f.corner_term > 0 ? t : zero - t);
        }
        return;
    }
    V corner, t[8];
    LoadLanes(f.corner + first, corner);
    LoneLastTerm<true>(corner, t);
    for (int y = 0; y < 8; ++y) rows[y] = dc + t[y];
}

// The transform of transposed coefficients into eight rows of eight
// 16-bit samples.
inline void Transform(const __m128i (&in)[8], __m128i (&out)[8]) {
    // Register k holds horizontal frequency k; lanes are vertical
    // frequencies 0..3 (lo) and 4..7 (hi).
    F4 lo[8], hi[8];
    for (int k = 0; k < 8; ++k) {
        lo[k].v = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(in[k], in[k]), 16));
        hi[k].v = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(in[k], in[k]), 16));
    }
    Pass<false>(lo);
    Pass<false>(hi);
    // Now register x holds column x; after the transposition register v
    // holds row v, lanes columns 0..3 (left) and 4..7 (right).
    F4 left[8] = {lo[0], lo[1], lo[2], lo[3], hi[0], hi[1], hi[2], hi[3]};
    F4 right[8] = {lo[4], lo[5], lo[6], lo[7], hi[4], hi[5], hi[6], hi[7]};
    Transpose(left[0], left[1], left[2], left[3]);
    Transpose(left[4], left[5], left[6], left[7]);
    Transpose(right[0], right[1], right[2], right[3]);
    Transpose(right[4], right[5], right[6], right[7]);
    Pass<true>(left);
    Pass<true>(right);
    for (int y = 0; y < 8; ++y) out[y] = _mm_packs_epi32(Floor(left[y].v), Floor(right[y].v));
}

// The transform of a top-row-and-corner block: after the first pass each
// column holds only frequencies 0 and 7.
inline void TopRowAndCornerTransform(const __m128i (&in)[8], BlockKind kind, __m128i (&out)[8]) {
    TopRowAndCorner f;
    FirstPass(in, kind, f);
    F4 left[8], right[8];  // columns 0..3 and 4..7 of each row
    FinalPass(f, 0, left);
    FinalPass(f, 4, right);
    for (int y = 0; y < 8; ++y) out[y] = _mm_packs_epi32(Floor(left[y].v), Floor(right[y].v));
}

#if KISO_STILL_IDCT_AVX2

// Rows of samples as floats to rows of 16-bit samples, rounded down.
[[gnu::target("avx2"), gnu::always_inline]] inline void PackRows(const F8 (&x)[8], __m128i (&out)[8]) {
    for (int y = 0; y < 8; ++y) {
        const __m256i v = _mm256_cvttps_epi32(_mm256_floor_ps(reinterpret_cast<__m256>(x[y])));
        out[y] = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    }
}

[[gnu::target("avx2")]] void TransformAvx2(const __m128i (&in)[8], __m128i (&out)[8]) {
    // Register k holds horizontal frequency k; lanes are vertical frequencies.
    F8 x[8];
    for (int k = 0; k < 8; ++k) x[k] = reinterpret_cast<F8>(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(in[k])));
    Pass<false>(x);
    // Transposition: register v then holds row v, lanes columns.
    __m256 r[8], t[8];
    for (int k = 0; k < 8; ++k) r[k] = reinterpret_cast<__m256>(x[k]);
    for (int k = 0; k < 8; k += 2) {
        t[k] = _mm256_unpacklo_ps(r[k], r[k + 1]);
        t[k + 1] = _mm256_unpackhi_ps(r[k], r[k + 1]);
    }
    for (int k = 0; k < 8; k += 4) {
        r[k] = _mm256_shuffle_ps(t[k], t[k + 2], 0x44);
        r[k + 1] = _mm256_shuffle_ps(t[k], t[k + 2], 0xEE);
        r[k + 2] = _mm256_shuffle_ps(t[k + 1], t[k + 3], 0x44);
        r[k + 3] = _mm256_shuffle_ps(t[k + 1], t[k + 3], 0xEE);
    }
    for (int k = 0; k < 4; ++k) {
        x[k] = reinterpret_cast<F8>(_mm256_permute2f128_ps(r[k], r[k + 4], 0x20));
        x[k + 4] = reinterpret_cast<F8>(_mm256_permute2f128_ps(r[k], r[k + 4], 0x31));
    }
    Pass<true>(x);
    PackRows(x, out);
}

[[gnu::target("avx2")]] void TopRowAndCornerTransformAvx2(const __m128i (&in)[8], BlockKind kind,
                                                          __m128i (&out)[8]) {
    TopRowAndCorner f;
    FirstPass(in, kind, f);
    F8 x[8];
    FinalPass(f, 0, x);
    PackRows(x, out);
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

#endif

inline void Load(const int16_t* coefficients, __m128i (&in)[8]) {
    for (int k = 0; k < 8; ++k) in[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * k));
}

// Loads the coefficients and leaves zeros in their place. The stores are
// written out one by one: as a loop the compiler would make a call to
// memset of them, which costs more than the transform of a simple block.
inline void Take(int16_t* coefficients, __m128i (&in)[8]) {
    Load(coefficients, in);
    __m128i* p = reinterpret_cast<__m128i*>(coefficients);
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(p, zero);
    _mm_storeu_si128(p + 1, zero);
    _mm_storeu_si128(p + 2, zero);
    _mm_storeu_si128(p + 3, zero);
    _mm_storeu_si128(p + 4, zero);
    _mm_storeu_si128(p + 5, zero);
    _mm_storeu_si128(p + 6, zero);
    _mm_storeu_si128(p + 7, zero);
}

inline void StoreRow(uint8_t* dst, __m128i row) { _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), row); }
inline __m128i LoadRow(const uint8_t* src) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)), _mm_setzero_si128());
}

// The transform of a block that is not DC only, through the shortcut for
// its kind where it has one, with AVX2 or with SSE2.
template <bool Avx2>
[[gnu::always_inline]] inline void TransformOf(BlockKind kind, const __m128i (&in)[8], __m128i (&out)[8]) {
#if KISO_STILL_IDCT_AVX2
    if constexpr (Avx2) {
        if (kind == BlockKind::kOther)
            TransformAvx2(in, out);
        else
            TopRowAndCornerTransformAvx2(in, kind, out);
        return;
    }
#endif
    if (kind == BlockKind::kOther)
        Transform(in, out);
    else
        TopRowAndCornerTransform(in, kind, out);
}

template <bool Avx2>
[[gnu::always_inline]] inline void Put(int16_t* coefficients, uint8_t* dst, ptrdiff_t stride) {
    __m128i in[8];
    Take(coefficients, in);
    const BlockKind kind = Classify(in);
    if (kind == BlockKind::kDcOnly) {
        const int16_t dc = static_cast<int16_t>(_mm_cvtsi128_si32(in[0]));
        const __m128i v = _mm_set1_epi8(static_cast<char>(Clip255(DcValue(dc))));
        for (int y = 0; y < 8; ++y, dst += stride) StoreRow(dst, v);
        return;
    }
    __m128i out[8];
    TransformOf<Avx2>(kind, in, out);
    for (int y = 0; y < 8; ++y, dst += stride) StoreRow(dst, _mm_packus_epi16(out[y], out[y]));
}

template <bool Avx2>
[[gnu::always_inline]] inline void Add(int16_t* coefficients, uint8_t* dst, ptrdiff_t stride) {
    __m128i in[8];
    Take(coefficients, in);
    __m128i out[8];
    const BlockKind kind = Classify(in);
    if (kind == BlockKind::kDcOnly) {
        const int16_t dc = static_cast<int16_t>(_mm_cvtsi128_si32(in[0]));
        std::fill(out, out + 8, _mm_set1_epi16(DcValue(dc)));
    } else {
        TransformOf<Avx2>(kind, in, out);
    }
    for (int y = 0; y < 8; ++y, dst += stride) {
        const __m128i sum = _mm_adds_epi16(LoadRow(dst), out[y]);
        StoreRow(dst, _mm_packus_epi16(sum, sum));
    }
}

#if KISO_STILL_IDCT_AVX2
// The whole of Put and Add compiled for AVX2, the transforms inlined, so
// that nothing goes through memory between them.
[[gnu::target("avx2"), gnu::flatten]] void PutAvx2(int16_t* coefficients, uint8_t* dst, ptrdiff_t stride) {
    Put<true>(coefficients, dst, stride);
}
[[gnu::target("avx2"), gnu::flatten]] void AddAvx2(int16_t* coefficients, uint8_t* dst, ptrdiff_t stride) {
    Add<true>(coefficients, dst, stride);
}
#endif

}  // namespace

void InverseDctPut(int16_t coefficients[64], uint8_t* dst, ptrdiff_t stride) {
#if KISO_STILL_IDCT_AVX2
    if (HasAvx2()) return PutAvx2(coefficients, dst, stride);
#endif
    Put<false>(coefficients, dst, stride);
}

void InverseDctAdd(int16_t coefficients[64], uint8_t* dst, ptrdiff_t stride) {
#if KISO_STILL_IDCT_AVX2
    if (HasAvx2()) return AddAvx2(coefficients, dst, stride);
#endif
    Add<false>(coefficients, dst, stride);
}

namespace {

// The raster form, with AVX2 or with SSE2.
template <bool Avx2>
void RasterInverseDct(int16_t block[64]) {
    alignas(16) int16_t transposed[64];
    for (int i = 0; i < 64; ++i) transposed[TransposedPosition(i)] = block[i];
    __m128i in[8];
    Load(transposed, in);
    const BlockKind kind = Classify(in);
    if (kind == BlockKind::kDcOnly) {
        std::fill(block, block + 64, DcValue(block[0]));
        return;
    }
    __m128i out[8];
    TransformOf<Avx2>(kind, in, out);
    for (int y = 0; y < 8; ++y) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * y), out[y]);
}

}  // namespace

void InverseDct(int16_t block[64]) {
#if KISO_STILL_IDCT_AVX2
    if (HasAvx2()) return RasterInverseDct<true>(block);
#endif
    RasterInverseDct<false>(block);
}

#else

}  // namespace

void InverseDctPut(int16_t coefficients[64], uint8_t* dst, ptrdiff_t stride) {
    int16_t out[64];
    PortableTransform(coefficients, out);
    std::fill(coefficients, coefficients + 64, int16_t{0});
    for (int y = 0; y < 8; ++y, dst += stride)
        for (int x = 0; x < 8; ++x) dst[x] = Clip255(out[8 * y + x]);
}

void InverseDctAdd(int16_t coefficients[64], uint8_t* dst, ptrdiff_t stride) {
    int16_t out[64];
    PortableTransform(coefficients, out);
    std::fill(coefficients, coefficients + 64, int16_t{0});
    for (int y = 0; y < 8; ++y, dst += stride)
        for (int x = 0; x < 8; ++x) dst[x] = Clip255(dst[x] + out[8 * y + x]);
}

void InverseDct(int16_t block[64]) { InverseDctVia(IdctPath::kPortable, block); }

#endif

bool InverseDctVia(IdctPath path, int16_t block[64]) {
    switch (path) {
        case IdctPath::kPortable: {
            int16_t transposed[64];
            for (int i = 0; i < 64; ++i) transposed[TransposedPosition(i)] = block[i];
            PortableTransform(transposed, block);
            return true;
        }
        case IdctPath::kSse2:
#if KISO_STILL_IDCT_SSE2
            RasterInverseDct<false>(block);
            return true;
#else
            return false;
#endif
        case IdctPath::kAvx2:
#if KISO_STILL_IDCT_AVX2
            if (!HasAvx2()) return false;
            RasterInverseDct<true>(block);
            return true;
#else
            return false;
#endif
    }
    return false;
}

}  // namespace kiso::still
