// Field pictures and dual-prime prediction, which ffmpeg's encoder does not
// make, in small streams written bit by bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dvdvr/decoder/still/tests/pack_writer.h"
#include "dvdvr/decoder/still/thumbnail_decoder.h"

namespace {

class BitWriter {
public:
    void Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) Bit((value >> i) & 1);
    }
    void Put(const char* bits) {
        for (; *bits; ++bits)
            if (*bits != ' ') Bit(*bits == '1');
    }
    void StartCode(uint8_t code) {
        while (used_) Bit(0);
        for (uint8_t b : {uint8_t{0}, uint8_t{0}, uint8_t{1}, code}) bytes_.push_back(b);
    }
    const std::vector<uint8_t>& Bytes() {
        while (used_) Bit(0);
        return bytes_;
    }

private:
    void Bit(bool one) {
        if (used_ == 0) bytes_.push_back(0);
        if (one) bytes_.back() |= static_cast<uint8_t>(0x80 >> used_);
        used_ = (used_ + 1) % 8;
    }
    std::vector<uint8_t> bytes_;
    int used_ = 0;
};

constexpr int kSize = 32;  // 2 x 2 macroblocks; one macroblock row per field

void SequenceHeader(BitWriter& w, int height = kSize) {
    w.StartCode(0xB3);
    w.Put(kSize, 12);
    w.Put(static_cast<uint32_t>(height), 12);
    w.Put(2, 4);       // aspect ratio
    w.Put(4, 4);       // frame rate
    w.Put(1000, 18);   // bit rate
    w.Put(1, 1);       // marker
    w.Put(10, 10);     // buffer size
    w.Put("0 0 0");    // constrained, default matrices
    w.StartCode(0xB5);
    w.Put(1, 4);       // sequence extension
    w.Put(0x48, 8);    // main profile, main level
    w.Put(0, 1);       // interlaced sequence
    w.Put(1, 2);       // 4:2:0
    w.Put(0, 4);       // size extensions
    w.Put(0, 12);      // bit rate extension
    w.Put(1, 1);       // marker
    w.Put(0, 8 + 1 + 2 + 5);
}

void PictureHeader(BitWriter& w, int coding_type, int structure) {
    w.StartCode(0x00);
    w.Put(0, 10);
    w.Put(coding_type, 3);
    w.Put(0xFFFF, 16);
    if (coding_type == 2) w.Put("0 111");  // forward full-pel flag, f-code (unused in MPEG-2)
    w.Put(0, 1);
    w.StartCode(0xB5);
    w.Put(8, 4);  // picture coding extension
    w.Put(coding_type == 2 ? 1 : 15, 4);
    w.Put(coding_type == 2 ? 1 : 15, 4);
    w.Put("1111 1111");
    w.Put(0, 2);          // intra DC precision 8 bits
    w.Put(structure, 2);  // 1 top field, 2 bottom field
    w.Put("1 0 0 0 0 0 0 0 0 0");  // top first, field DCT possible, ..., not progressive, no composite
}

// One slice of intra macroblocks whose samples are all values[i] (luma) and
// 128 (chroma): each macroblock's first block carries the DC change.
void PutLumaDc(BitWriter& w, int diff) {
    static const char* kLumaSize[] = {"100", "00", "01", "101", "110", "1110", "11110", "111110", "1111110"};
    int mag = diff < 0 ? -diff : diff, size = 0;
    while ((1 << size) <= mag) ++size;
    w.Put(kLumaSize[size]);
    if (size) w.Put(static_cast<uint32_t>(diff > 0 ? diff : diff + (1 << size) - 1), size);
}

void IntraSlice(BitWriter& w, const std::vector<int>& values) {
    w.StartCode(0x01);
    w.Put(8, 5);  // quantiser scale code
    w.Put(0, 1);
    int pred = 128;
    for (int v : values) {
        w.Put("1");  // address increment 1
        w.Put("1");  // intra
        for (int b = 0; b < 4; ++b) {
            PutLumaDc(w, b == 0 ? v - pred : 0);
            w.Put("10");  // end of block
        }
        pred = v;
        for (int c = 0; c < 2; ++c) w.Put("00 10");  // chroma size 0, end of block
    }
}

// One slice of P macroblocks predicted, uncoded, from the top field with a
// zero vector.
void CopyFromTopSlice(BitWriter& w, int macroblocks) {
    w.StartCode(0x01);
    w.Put(8, 5);
    w.Put(0, 1);
    for (int i = 0; i < macroblocks; ++i) w.Put("1 001 01 0 1 1");  // increment, MC not coded, field motion, top, (0, 0)
}

}  // namespace

TEST(FieldPictureTest, SecondFieldPredictsFromTheFirstFieldOfItsFrame) {
    BitWriter w;
    SequenceHeader(w);
    PictureHeader(w, 1, 1);
    IntraSlice(w, {50, 200});
    PictureHeader(w, 2, 2);
    CopyFromTopSlice(w, 2);
    std::vector<uint8_t> packs;
    still_test::WrapInPacks(w.Bytes().data(), w.Bytes().size(), packs);

    std::vector<uint8_t> out(kSize * kSize * 2);
    ASSERT_EQ(kiso::still::DecodeFrameYuy2(packs.data(), packs.size(), 0, 0, 0, kSize, 3, out.data(), out.size()),
              kSize * kSize * 2);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            ASSERT_EQ(out[(y * kSize + x) * 2], x < 16 ? 50 : 200) << x << "," << y;
            ASSERT_EQ(out[(y * kSize + x) * 2 + 1], 128) << x << "," << y;
        }
    // Mode 1 takes the bottom field, which came from the top one.
    ASSERT_EQ(kiso::still::DecodeFrameYuy2(packs.data(), packs.size(), 0, kSize, kSize / 2, kSize, 1, out.data(),
                                           out.size()),
              kSize * kSize);
    EXPECT_EQ(out[2 * 20], 200);
    EXPECT_TRUE(kiso::still::DecodeStillBitmap(packs.data(), packs.size(), 0, 0, 3, nullptr));
}

TEST(FieldPictureTest, BottomFieldAloneFillsOnlyOddLines) {
    // An I bottom field followed by no second field: the odd lines carry it,
    // the even lines keep the store's initial black.
    BitWriter w;
    SequenceHeader(w);
    PictureHeader(w, 1, 2);
    IntraSlice(w, {90, 90});
    std::vector<uint8_t> packs;
    still_test::WrapInPacks(w.Bytes().data(), w.Bytes().size(), packs);
    std::vector<uint8_t> out(kSize * kSize * 2);
    ASSERT_EQ(kiso::still::DecodeFrameYuy2(packs.data(), packs.size(), 0, 0, 0, kSize, 3, out.data(), out.size()),
              kSize * kSize * 2);
    for (int y = 0; y < kSize; ++y) EXPECT_EQ(out[(y * kSize + 5) * 2], y % 2 ? 90 : 0) << y;
}

// Dual prime in a frame picture: each field is the mean of the same-parity
// reference field and the opposite-parity one, half a line up for the top
// field and half a line down for the bottom field.
TEST(FieldPictureTest, DualPrimeInAFramePicture) {
    constexpr int kHeight = 64;  // four macroblock rows
    auto top = [](int row) { return 40 + 50 * row; };     // per macroblock row
    auto bottom = [](int row) { return 60 + 50 * row; };
    BitWriter w;
    SequenceHeader(w, kHeight);
    // I frame with field DCT: blocks 0 and 1 on the even lines, 2 and 3 on
    // the odd ones, so each field is flat within a macroblock row.
    PictureHeader(w, 1, 3);
    for (int row = 0; row < 4; ++row) {
        w.StartCode(static_cast<uint8_t>(row + 1));
        w.Put(8, 5);
        w.Put(0, 1);
        int pred = 128;
        for (int mb = 0; mb < 2; ++mb) {
            w.Put("1 1 1");  // increment, intra, field DCT
            const int values[4] = {top(row), top(row), bottom(row), bottom(row)};
            for (int v : values) {
                PutLumaDc(w, v - pred);
                pred = v;
                w.Put("10");
            }
            for (int c = 0; c < 2; ++c) w.Put("00 10");
        }
    }
    // P frame: every macroblock dual prime, vector (0, 0), differential (0, 0).
    PictureHeader(w, 2, 3);
    for (int row = 0; row < 4; ++row) {
        w.StartCode(static_cast<uint8_t>(row + 1));
        w.Put(8, 5);
        w.Put(0, 1);
        for (int mb = 0; mb < 2; ++mb) w.Put("1 001 11 1 0 1 0");
    }
    std::vector<uint8_t> packs;
    still_test::WrapInPacks(w.Bytes().data(), w.Bytes().size(), packs);

    std::vector<uint8_t> out(kSize * kHeight * 2);
    ASSERT_EQ(kiso::still::DecodeFrameYuy2(packs.data(), packs.size(), 1, 0, 0, kSize, 3, out.data(), out.size()),
              kSize * kHeight * 2);
    auto mean = [](int a, int b) { return (a + b + 1) >> 1; };
    // Rows 0 and 3 would reach outside the reference and end their slices;
    // rows 1 and 2 are checked line by line.
    for (int row = 1; row < 3; ++row)
        for (int j = 0; j < 8; ++j) {
            int field_line = 8 * row + j;
            int opposite_top = j == 0 ? mean(bottom(row - 1), bottom(row)) : bottom(row);
            int opposite_bottom = j == 7 ? mean(top(row), top(row + 1)) : top(row);
            EXPECT_EQ(out[(2 * field_line) * kSize * 2], mean(top(row), opposite_top)) << row << " " << j;
            EXPECT_EQ(out[(2 * field_line + 1) * kSize * 2], mean(bottom(row), opposite_bottom)) << row << " " << j;
        }
}

namespace {

// The first macroblock row of an I frame picture as one slice: the left
// macroblock flat 100, the right one flat 200. With `run` given, the first
// block of the left macroblock carries, after its DC, one escaped
// coefficient `run` places on.
void IntraFrameRow(BitWriter& w, int run = -1) {
    PictureHeader(w, 1, 3);
    w.StartCode(0x01);
    w.Put(8, 5);
    w.Put(0, 1);
    int pred = 128;
    for (int v : {100, 200}) {
        w.Put("1 1 0");  // address increment 1, intra, frame DCT
        for (int b = 0; b < 4; ++b) {
            PutLumaDc(w, b == 0 ? v - pred : 0);
            if (run >= 0 && v == 100 && b == 0) {
                w.Put("000001");  // escape
                w.Put(static_cast<uint32_t>(run), 6);
                w.Put(1, 12);  // level 1
            }
            w.Put("10");  // end of block
        }
        pred = v;
        for (int c = 0; c < 2; ++c) w.Put("00 10");
    }
}

// An I frame of 2 x 2 macroblocks whose first row carries one escaped
// coefficient `run` places on.
std::vector<uint8_t> FrameWithOneRun(int run) {
    BitWriter w;
    SequenceHeader(w);
    IntraFrameRow(w, run);
    std::vector<uint8_t> packs;
    still_test::WrapInPacks(w.Bytes().data(), w.Bytes().size(), packs);
    return packs;
}

// An I frame (left macroblocks 100, right ones 200 in the first row), then a
// P frame whose first row copies it: the left macroblock with no motion, the
// right one moved half a sample by `half_samples_x`.
std::vector<uint8_t> FrameThenHalfSampleCopy(int half_samples_x) {
    BitWriter w;
    SequenceHeader(w);
    IntraFrameRow(w);
    PictureHeader(w, 2, 3);
    w.StartCode(0x01);
    w.Put(8, 5);
    w.Put(0, 1);
    w.Put("1 001 10 1 1");  // increment, MC not coded, frame motion, (0, 0)
    w.Put("1 001 10");
    w.Put(half_samples_x > 0 ? "010" : "011");  // +1 or -1 half sample
    w.Put("1");
    std::vector<uint8_t> packs;
    still_test::WrapInPacks(w.Bytes().data(), w.Bytes().size(), packs);
    return packs;
}

}  // namespace

// A half-sample vector may reach the plane's last sample, never one past it.
TEST(FieldPictureTest, HalfSampleVectorsStayInsideThePlane) {
    std::vector<uint8_t> out(kSize * kSize * 2);
    for (int x : {-1, 1}) {
        SCOPED_TRACE(x);
        std::vector<uint8_t> packs = FrameThenHalfSampleCopy(x);
        ASSERT_EQ(kiso::still::DecodeFrameYuy2(packs.data(), packs.size(), 1, 0, 0, kSize, 3, out.data(),
                                               out.size()),
                  kSize * kSize * 2);
        EXPECT_EQ(out[(5 * kSize + 3) * 2], 100);                 // copied without motion
        EXPECT_EQ(out[(5 * kSize + 24) * 2], x < 0 ? 200 : 0);    // refused past the edge
        if (x < 0) EXPECT_EQ(out[(5 * kSize + 16) * 2], 150);     // half way between 100 and 200
    }
}

// A run that ends on the last coefficient is decoded; one that lands past
// it (index 64) is refused with the rest of its slice.
TEST(FieldPictureTest, ARunEndsOnTheLastCoefficientAndNeverPastIt) {
    std::vector<uint8_t> out(kSize * kSize * 2);
    for (int run : {62, 63}) {
        SCOPED_TRACE(run);
        std::vector<uint8_t> packs = FrameWithOneRun(run);
        ASSERT_EQ(kiso::still::DecodeFrameYuy2(packs.data(), packs.size(), 0, 0, 0, kSize, 3, out.data(),
                                               out.size()),
                  kSize * kSize * 2);
        const int second_macroblock = out[(5 * kSize + 20) * 2];
        EXPECT_EQ(second_macroblock, run == 62 ? 200 : 0);
        // Around 100, give or take the highest-frequency coefficient.
        const int first_macroblock = out[(3 * kSize + 3) * 2];
        if (run == 62) {
            EXPECT_NEAR(first_macroblock, 100, 30);
        } else {
            EXPECT_EQ(first_macroblock, 0);
        }
    }
}

