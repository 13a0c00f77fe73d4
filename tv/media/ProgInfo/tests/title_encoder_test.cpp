#include "tv/media/ProgInfo/title_encoder.h"

#include <gtest/gtest.h>

namespace {

using namespace kiso::proginfo;

// A random source that answers the given numbers in turn, then repeats.
RandomSource Fixed(std::vector<int> values) {
    return [values, i = size_t(0)]() mutable { return values[i++ % values.size()]; };
}

TEST(TitleEncoder, TwoEncodingsDifferButDecodeEqual) {
    const CProgramTitleEncoder a(Fixed({3, 11, 7})), b(Fixed({5, 2}));
    const std::string title = "タイムシフト結果";
    const std::string x = a.EncodeText(title), y = b.EncodeText(title);
    EXPECT_NE(x, y);
    EXPECT_EQ(DecodeTitle(x), title);
    EXPECT_EQ(DecodeTitle(y), title);
}

TEST(TitleEncoder, ScrambledTextHasNoZeroCrOrLf) {
    const std::string title("0123456789\r\n\0\xff\x0d\x0a", 16);
    ASSERT_EQ(title.size(), 16u);
    // Every mask from 1 to 15 in turn.
    std::vector<int> all;
    for (int i = 0; i < 15; ++i) all.push_back(i);
    const CProgramTitleEncoder enc(Fixed(all));
    char out[33];
    std::fill(std::begin(out), std::end(out), 'x');
    ASSERT_EQ(enc.EncodeText(title, out), 32u);
    EXPECT_EQ(out[32], '\0');
    for (int i = 0; i < 32; ++i) {
        EXPECT_NE(out[i], '\0') << i;
        EXPECT_NE(out[i], '\r') << i;
        EXPECT_NE(out[i], '\n') << i;
    }
    EXPECT_EQ(DecodeTitle(std::string_view(out, 32)), title);
    // Too little room or nothing to encode.
    EXPECT_EQ(enc.EncodeText(title, std::span<char>(out, 32)), 0u);
    EXPECT_EQ(enc.EncodeText("", out), 0u);
}

TEST(TitleEncoder, DamagedTitlesDoNotDecode) {
    const CProgramTitleEncoder enc(Fixed({4}));
    std::string x = enc.EncodeText("abc");
    EXPECT_FALSE(DecodeTitle(x.substr(1)));  // odd length
    x[2] = char(x[2] & 0x0F);                // zero high nibble
    EXPECT_FALSE(DecodeTitle(x));
}

TEST(TitleEncoder, GenresRoundTripThroughTheirDecimalText) {
    // The largest factor (4095) with the largest code is the overflow case.
    for (int r : {0, 1, 2651, 4093, 4094}) {
        const CProgramTitleEncoder enc(Fixed({r}));
        for (int g = 0; g <= 254; ++g) {
            uint32_t v = 0;
            ASSERT_EQ(enc.EncodeGenre(g, v), 1);
            // Written with "%d", read back as a signed 32-bit number.
            const int32_t written = int32_t(v);
            EXPECT_EQ(DecodeGenre(uint32_t(written)), g) << "r=" << r << " g=" << g;
        }
        uint32_t v = 0;
        EXPECT_EQ(enc.EncodeGenre(99, v), 1);
        EXPECT_GT(int32_t(v), 0) << "genre 99 is written positive";
        EXPECT_EQ(enc.EncodeGenre(255, v), 0);
    }
}

TEST(TitleEncoder, DamagedGenresDoNotDecode) {
    uint32_t v = 0;
    CProgramTitleEncoder(Fixed({9})).EncodeGenre(20, v);  // factor 10
    EXPECT_EQ(DecodeGenre(v), 20);
    EXPECT_FALSE(DecodeGenre(v + (1u << 12)));             // not divisible by the factor
    EXPECT_FALSE(DecodeGenre(v & 0xFFF));                  // code -1
    EXPECT_FALSE(DecodeGenre((v & 0xFFF) | (10u * 256u << 12)));  // code 255
    // Every factor, 0 among them (low bits equal to the mask), with one
    // product: only the factors that divide it decode, and none crashes.
    const uint32_t product = 2 * 3 * 5 * 7;
    int decoded = 0;
    for (uint32_t low = 0; low < 4096; ++low) decoded += DecodeGenre((product << 12) | low).has_value();
    EXPECT_EQ(decoded, 16);  // the 16 divisors of 210
}

}  // namespace
