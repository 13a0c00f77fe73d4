/*
 * Fills a frame store by hand, passes it through Scale at size 0 x 0 (the store's own size), and
 * checks what comes out. One test compares bitmap colours with known BT.601 values, the other the
 * byte order and row padding of both outputs.
 */
#include "dvdvr/decoder/still/picture_output.h"

#include <gtest/gtest.h>

#include <cstring>

using kiso::still::FrameStore;
using kiso::still::PictureOutput;

namespace {

FrameStore Flat(int w, int h, uint8_t y, uint8_t cb, uint8_t cr) {
    FrameStore s;
    // EXPECT, as gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(s.Resize(w, h));
    std::memset(s.Luma().data, y, static_cast<size_t>(w) * h);
    // Each chroma plane is halved both ways, so w and h must be even for a quarter of w * h to
    // cover it.
    std::memset(s.Cb().data, cb, static_cast<size_t>(w) * h / 4);
    std::memset(s.Cr().data, cr, static_cast<size_t>(w) * h / 4);
    return s;
}

}  // namespace

TEST(PictureOutputTest, Bt601Colours) {
    struct Case {
        uint8_t y, cb, cr;
        uint8_t b, g, r;
    };
    const Case cases[] = {
        {16, 128, 128, 0, 0, 0},        // black
        {235, 128, 128, 255, 255, 255},  // white
        {81, 90, 240, 0, 0, 255},        // red
        {145, 54, 34, 0, 255, 0},        // green
        {41, 240, 110, 255, 0, 0},       // blue
        {126, 128, 128, 128, 128, 128},  // grey
    };
    for (const Case& c : cases) {
        FrameStore s = Flat(16, 16, c.y, c.cb, c.cr);
        PictureOutput out;
        ASSERT_TRUE(out.Scale(s, 0, 0, 3));
        kiso::BitmapPtr bmp = out.MakeBitmap();
        ASSERT_TRUE(bmp);
        // Pixel (5, 7), three bytes each in blue, green, red order; the picture is flat.
        const uint8_t* px = bmp->Row(7) + 3 * 5;
        EXPECT_NEAR(px[0], c.b, 1) << int(c.y);
        EXPECT_NEAR(px[1], c.g, 1) << int(c.y);
        EXPECT_NEAR(px[2], c.r, 1) << int(c.y);
    }
}

TEST(PictureOutputTest, PackedRowsAndBitmapRowsHaveTheirLayout) {
    FrameStore s;
    ASSERT_TRUE(s.Resize(6, 4));
    for (int i = 0; i < 24; ++i) s.Luma().data[i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 6; ++i) {
        s.Cb().data[i] = static_cast<uint8_t>(100 + i);
        s.Cr().data[i] = static_cast<uint8_t>(200 + i);
    }
    PictureOutput out;
    ASSERT_TRUE(out.Scale(s, 0, 0, 3));
    std::vector<uint8_t> buf(8 * 4 * 2, 0);
    EXPECT_EQ(out.CopyPacked(buf.data(), buf.size(), 8), 8 * 4 * 2);
    // Luma row 3 starts at 3 * 6 = 18; it shares chroma row 3 / 2 = 1, which starts at index 3,
    // hence 103 and 203.
    const uint8_t row3[] = {18, 103, 19, 203, 20, 104, 21, 204, 22, 105, 23, 205};
    EXPECT_EQ(0, std::memcmp(buf.data() + 3 * 16, row3, sizeof row3));
    EXPECT_EQ(out.CopyPacked(buf.data(), buf.size(), 5), 0);  // pitch below the width
    kiso::BitmapPtr bmp = out.MakeBitmap();
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->Stride(), 20u);  // 18 bytes padded to four
}
