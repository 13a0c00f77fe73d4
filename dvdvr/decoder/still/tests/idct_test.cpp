#include "dvdvr/decoder/still/idct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>

namespace {

using Block = std::array<double, 64>;

// Orthonormal 8-point DCT basis: kBasis[x][u].
const auto kBasis = [] {
    std::array<std::array<double, 8>, 8> c{};
    for (int x = 0; x < 8; ++x)
        for (int u = 0; u < 8; ++u)
            c[x][u] = (u ? 0.5 : std::sqrt(0.125)) * std::cos((2 * x + 1) * u * std::numbers::pi / 16);
    return c;
}();

// Separable transform in double precision; forward maps samples to
// coefficients, otherwise coefficients to samples.
Block Transform(const Block& in, bool forward) {
    auto m = [forward](int a, int b) { return forward ? kBasis[b][a] : kBasis[a][b]; };
    Block rows{}, out{};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            for (int k = 0; k < 8; ++k) rows[8 * y + x] += m(x, k) * in[8 * y + k];
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y)
            for (int k = 0; k < 8; ++k) out[8 * y + x] += m(y, k) * rows[8 * k + x];
    return out;
}

double Clip(double v, double lo, double hi) { return std::clamp(v, lo, hi); }

}  // namespace

// Against an exact transform of the same coefficients, on random blocks of
// small and large samples of both signs, the transform stays within the
// usual accuracy limits for MPEG decoders: no sample off by more than 1,
// mean square error at most 0.06 per position and 0.02 overall, mean error
// at most 0.015 per position and 0.0015 overall. (It does much better; the
// limits are what a decoder must meet.)
TEST(InverseDctTest, AccuracyAgainstExactTransform) {
    struct Range {
        int low, high, sign;
    };
    const Range ranges[] = {{-256, 255, 1}, {-5, 5, 1}, {-300, 300, 1}, {-256, 255, -1}, {-5, 5, -1}, {-300, 300, -1}};
    constexpr int kBlocks = 2000;
    for (const Range& r : ranges) {
        SCOPED_TRACE(testing::Message() << "samples " << r.low << ".." << r.high << " sign " << r.sign);
        std::mt19937 rng(12345);
        std::uniform_int_distribution<int> sample(r.low, r.high);
        std::array<double, 64> error_sum{}, square_sum{};
        int peak = 0;
        for (int n = 0; n < kBlocks; ++n) {
            Block samples;
            for (double& s : samples) s = r.sign * sample(rng);
            Block coefficients = Transform(samples, true);
            int16_t block[64];
            Block rounded;
            for (int i = 0; i < 64; ++i) {
                rounded[i] = Clip(std::floor(coefficients[i] + 0.5), -2048, 2047);
                block[i] = static_cast<int16_t>(rounded[i]);
            }
            Block exact = Transform(rounded, false);
            kiso::still::InverseDct(block);
            for (int i = 0; i < 64; ++i) {
                const double e = Clip(block[i], -256, 255) - Clip(std::floor(exact[i] + 0.5), -256, 255);
                error_sum[i] += e;
                square_sum[i] += e * e;
                peak = std::max(peak, static_cast<int>(std::abs(e)));
            }
        }
        double total_error = 0, total_square = 0;
        for (int i = 0; i < 64; ++i) {
            EXPECT_LE(square_sum[i] / kBlocks, 0.06) << "position " << i;
            EXPECT_LE(std::abs(error_sum[i]) / kBlocks, 0.015) << "position " << i;
            total_error += error_sum[i];
            total_square += square_sum[i];
        }
        EXPECT_LE(peak, 1);
        EXPECT_LE(total_square / (64.0 * kBlocks), 0.02);
        EXPECT_LE(std::abs(total_error) / (64.0 * kBlocks), 0.0015);
    }
}

// A lone DC term and an all-zero block come out as the exact transform does.
TEST(InverseDctTest, DcOnlyBlocks) {
    for (int dc : {0, 1, 3, 4, -4, -5, 1023, -1024, 2047, -2048}) {
        int16_t block[64] = {};
        block[0] = static_cast<int16_t>(dc);
        kiso::still::InverseDct(block);
        const int16_t expect = static_cast<int16_t>(std::floor(dc / 8.0 + 0.5));
        for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], expect) << "dc " << dc << " position " << i;
    }
}

// Terms at frequencies 0 and 4 only give samples that are exact multiples
// of 1/8, half of them ties: they round up, as an exact transform rounded
// half up does, with no drift from the transform's own rounding.
TEST(InverseDctTest, FrequenciesZeroAndFourRoundExactly) {
    const int sign4[8] = {1, -1, -1, 1, 1, -1, -1, 1};  // of cos((2x + 1) * 4 * pi / 16)
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coefficient(-2048, 2047);
    for (int n = 0; n < 2000; ++n) {
        int16_t block[64] = {};
        const int f00 = coefficient(rng), f04 = coefficient(rng), f40 = coefficient(rng), f44 = coefficient(rng);
        block[0] = static_cast<int16_t>(f00);
        block[4] = static_cast<int16_t>(f04);
        block[32] = static_cast<int16_t>(f40);
        block[36] = static_cast<int16_t>(f44);
        kiso::still::InverseDct(block);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const int eighths = f00 + sign4[x] * f04 + sign4[y] * f40 + sign4[x] * sign4[y] * f44;
                ASSERT_EQ(block[8 * y + x], (eighths + 4) >> 3) << "block " << n << " at " << x << "," << y;
            }
    }
}

// The vector paths and the portable one give the same samples, bit for bit,
// on dense, sparse and extreme blocks; the writing forms saturate to 8 bits
// what the transform gives (alone, or added to a prediction) and leave the
// coefficients zero.
TEST(InverseDctTest, PathsAndWritingFormsAgree) {
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> any(-32768, 32767), small(-300, 300), position(0, 63), sample(0, 255);
    for (int n = 0; n < 3000; ++n) {
        int16_t raster[64] = {};
        const int kind = n % 3;
        if (kind == 0)
            for (int16_t& c : raster) c = static_cast<int16_t>(small(rng));
        else if (kind == 1)
            for (int k = 0; k < 3; ++k) raster[position(rng)] = static_cast<int16_t>(small(rng));
        else
            for (int16_t& c : raster) c = static_cast<int16_t>(any(rng));
        int16_t vector[64], portable[64];
        std::copy(raster, raster + 64, vector);
        std::copy(raster, raster + 64, portable);
        kiso::still::InverseDct(vector);
        ASSERT_TRUE(kiso::still::InverseDctVia(kiso::still::IdctPath::kPortable, portable));
        for (int i = 0; i < 64; ++i) ASSERT_EQ(vector[i], portable[i]) << "block " << n << " position " << i;
        for (auto path : {kiso::still::IdctPath::kSse2, kiso::still::IdctPath::kAvx2}) {
            int16_t other[64];
            std::copy(raster, raster + 64, other);
            if (!kiso::still::InverseDctVia(path, other)) continue;  // not on this machine
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(other[i], portable[i]) << "path " << static_cast<int>(path) << " block " << n;
        }

        alignas(16) int16_t for_put[64], for_add[64];
        for (int i = 0; i < 64; ++i) for_put[kiso::still::TransposedPosition(i)] = raster[i];
        std::copy(for_put, for_put + 64, for_add);
        constexpr int kStride = 11;
        uint8_t put[8 * kStride], add[8 * kStride], prediction[8 * kStride];
        for (uint8_t& s : prediction) s = static_cast<uint8_t>(sample(rng));
        std::copy(prediction, prediction + sizeof prediction, add);
        kiso::still::InverseDctPut(for_put, put, kStride);
        kiso::still::InverseDctAdd(for_add, add, kStride);
        ASSERT_TRUE(std::all_of(for_put, for_put + 64, [](int16_t c) { return c == 0; }));
        ASSERT_TRUE(std::all_of(for_add, for_add + 64, [](int16_t c) { return c == 0; }));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const int v = vector[8 * y + x], p = prediction[kStride * y + x];
                ASSERT_EQ(put[kStride * y + x], std::clamp(v, 0, 255)) << "block " << n;
                ASSERT_EQ(add[kStride * y + x], std::clamp(p + v, 0, 255)) << "block " << n;
            }
    }
}

// Blocks whose terms lie in the top row and the corner (coefficient 63, set
// by MPEG-2 mismatch control) take a shorter way on the vector paths; their
// samples are those of the full portable transform, bit for bit: every
// DC term with a corner of 1 and -1, and random top rows with corners of
// 0, 1, -1 and any value.
TEST(InverseDctTest, TopRowAndCornerBlocksMatchTheFullTransform) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> any(-2048, 2047), small(-40, 40), sample(0, 255);
    auto check = [&](const int16_t (&raster)[64]) {
        int16_t portable[64];
        std::copy(raster, raster + 64, portable);
        ASSERT_TRUE(kiso::still::InverseDctVia(kiso::still::IdctPath::kPortable, portable));
        for (auto path : {kiso::still::IdctPath::kSse2, kiso::still::IdctPath::kAvx2}) {
            int16_t other[64];
            std::copy(raster, raster + 64, other);
            if (!kiso::still::InverseDctVia(path, other)) continue;  // not on this machine
            ASSERT_TRUE(std::equal(other, other + 64, portable)) << "path " << static_cast<int>(path);
        }
        alignas(16) int16_t for_put[64], for_add[64];
        for (int i = 0; i < 64; ++i) for_put[kiso::still::TransposedPosition(i)] = raster[i];
        std::copy(for_put, for_put + 64, for_add);
        uint8_t put[64], add[64], prediction[64];
        for (uint8_t& s : prediction) s = static_cast<uint8_t>(sample(rng));
        std::copy(prediction, prediction + 64, add);
        kiso::still::InverseDctPut(for_put, put, 8);
        kiso::still::InverseDctAdd(for_add, add, 8);
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(put[i], std::clamp<int>(portable[i], 0, 255)) << "dc " << raster[0] << " corner " << raster[63];
            ASSERT_EQ(add[i], std::clamp(prediction[i] + portable[i], 0, 255)) << "dc " << raster[0];
        }
    };
    for (int dc = -2048; dc <= 2047; ++dc)
        for (int corner : {1, -1}) {
            int16_t raster[64] = {};
            raster[0] = static_cast<int16_t>(dc);
            raster[63] = static_cast<int16_t>(corner);
            check(raster);
        }
    for (int n = 0; n < 4000; ++n) {
        int16_t raster[64] = {};
        raster[0] = static_cast<int16_t>(any(rng));
        for (int x = 1; x < 8; ++x)
            if (rng() % 2) raster[x] = static_cast<int16_t>(n % 2 ? small(rng) : any(rng));
        const int corners[] = {0, 1, -1, any(rng)};
        raster[63] = static_cast<int16_t>(corners[n % 4]);
        check(raster);
    }
}
