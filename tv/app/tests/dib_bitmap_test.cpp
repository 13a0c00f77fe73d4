/*
 * Exercises CDibBitmap and the pixel functions beneath it on small pictures whose results can be
 * worked out by hand or compared byte by byte. A CDibBitmap owns at most one DibSection, whose
 * rows are stored bottom first and padded to a multiple of four bytes. Calls return 1 for success
 * and 0 for refusal, and the tests check that a refused create, load or filter leaves the held
 * picture in place. Resizing is checked against direct calls to the stretch and shrink functions,
 * and saving by reading the file's bytes and then loading it back.
 */
#include "tv/app/dib_bitmap.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "kiso/byte_order.h"
#include "platform/testing/temp_home.h"
#include "tv/app/deinterlace_still_filter.h"
#include "tv/app/picture_resize.h"
#include "tv/app/tests/picture_test_support.h"

namespace kiso::tvapp {
namespace {

using testing::RandomPicture;
using testing::ReadFile;
using testing::SamePixels;

TEST(DibSectionLayout, StrideAndImageSize) {
    // 641 pixels of 3 bytes make 1923, rounded up to 1924. The sign of the height does not count
    // for the size, so 641 x -2 gives 2 * 1924 = 3848, and a side of 0 gives 0.
    EXPECT_EQ(DibRowStride(641, 24), 1924u);
    EXPECT_EQ(DibRowStride(640, 24), 1920u);
    EXPECT_EQ(DibRowStride(1, 24), 4u);
    EXPECT_EQ(DibRowStride(3, 32), 12u);
    EXPECT_EQ(DibImageSize(640, 480, 24), 921600u);
    EXPECT_EQ(DibImageSize(641, -2, 24), 3848u);
    EXPECT_EQ(DibImageSize(0, 10, 24), 0u);
    EXPECT_EQ(DibImageSize(10, 0, 24), 0u);
}

TEST(DibBitmap, CreateKeepsTheOldPictureUntilANewOneExists) {
    CDibBitmap bmp;
    EXPECT_FALSE(bmp.IsValid());
    EXPECT_EQ(bmp.GetSize().width, 0);
    // The fourth byte of each row is padding: one pixel of 24 bits takes 3 bytes in a row of 4.
    const uint8_t pixels[8] = {1, 2, 3, 0, 4, 5, 6, 0};  // 1 x 2, bottom row first
    ASSERT_EQ(bmp.CreateFromBits(1, 2, 24, pixels), 1);
    EXPECT_EQ(bmp.GetHandle()->Row(0)[0], 1);
    EXPECT_EQ(bmp.GetHandle()->Row(1)[0], 4);
    // The address is kept to show that the refused calls below leave the very same section in
    // place, not an equal copy.
    const DibSection* kept = bmp.GetHandle();
    EXPECT_EQ(bmp.CreateFromBits(-1, 2, 24, pixels), 0);
    // A negative height is refused here, although Create accepts one in a header as the mark of a
    // top-down picture.
    EXPECT_EQ(bmp.CreateFromBits(1, -2, 24, pixels), 0);
    EXPECT_EQ(bmp.CreateFromBits(0, 2, 24, pixels), 0);
    EXPECT_EQ(bmp.CreateFromBits(DibSection::kMaxSide + 1, 1, 24, nullptr), 0);
    EXPECT_EQ(bmp.Attach(nullptr), 0);
    EXPECT_EQ(bmp.GetHandle(), kept);

    // Depths other than 24 and 32 become 24; a top-down header is stored
    // bottom-up.
    ASSERT_EQ(bmp.CreateFromBits(2, 1, 16, nullptr), 1);
    EXPECT_EQ(bmp.GetHandle()->BitsPerPixel(), 24);
    ASSERT_EQ(bmp.CreateFromBits(2, 1, 32, nullptr), 1);
    EXPECT_EQ(bmp.GetHandle()->BitsPerPixel(), 32);
    DibHeader topDown;
    topDown.width = 1;
    topDown.height = -2;
    // In a top-down source the first row is the top one, so 1, 2, 3 goes to Row(1) and the second
    // row, starting with 4, becomes Row(0). The size is then reported with a positive height.
    ASSERT_EQ(bmp.Create(topDown, pixels), 1);
    EXPECT_EQ(bmp.GetHandle()->Row(0)[0], 4);
    EXPECT_EQ(bmp.GetHandle()->Row(1)[0], 1);
    EXPECT_EQ(bmp.GetSize().height, 2);

    // Detach hands over ownership and leaves the bitmap empty; Attach takes it back by move.
    DibPtr taken = bmp.Detach();
    ASSERT_TRUE(taken);
    EXPECT_FALSE(bmp.IsValid());
    EXPECT_EQ(bmp.Attach(std::move(taken)), 1);
    bmp.Delete();
    EXPECT_FALSE(bmp.IsValid());
    EXPECT_EQ(bmp.Resize(2, 2), 0);
    EXPECT_EQ(bmp.ResizeSmooth(2, 2), 0);
}

TEST(DibBitmap, CopyFromKeepsTheDepth) {
    // At 24 bits, 5 pixels take 15 bytes in a row of 16, so a padded row is copied as well as the
    // unpadded one at 32 bits.
    for (int bits : {24, 32}) {
        DibPtr source = RandomPicture(5, 3, bits, 1);
        CDibBitmap bmp;
        ASSERT_EQ(bmp.CopyFrom(source.get()), 1);
        EXPECT_TRUE(SamePixels(*bmp.GetHandle(), *source));
        // The copy must have its own section, since the source keeps ownership of the one passed
        // in.
        EXPECT_NE(bmp.GetHandle(), source.get());
    }
    CDibBitmap bmp;
    EXPECT_EQ(bmp.CopyFrom(nullptr), 0);
}

TEST(DibBitmap, SaveBmpWritesTheHeadersAndRowsInOnePiece) {
    kiso::testing::TempHome home;
    CDibBitmap bmp;
    EXPECT_EQ(bmp.SaveBmp(home.path() + "/none.bmp", 24), 0);
    ASSERT_EQ(bmp.Attach(RandomPicture(640, 480, 32, 2)), 1);
    // The depth argument may carry higher bits: 0x118 has 0x18 = 24 in its low byte and 0x120 has
    // 0x20 = 32. Values that give neither depth, such as 16 and 0, are saved as 24. The 54 bytes
    // are the file header of 14 and the info header of 40.
    struct Case {
        int argument;
        int bits;
        size_t size;
    } cases[] = {{24, 24, 54 + 921600}, {32, 32, 54 + 1228800}, {0x118, 24, 54 + 921600},
                 {0x120, 32, 54 + 1228800}, {16, 24, 54 + 921600}, {0, 24, 54 + 921600}};
    for (const Case& c : cases) {
        const std::string path = home.path() + "/still.bmp";
        // Each turn writes to the same path. The third file (921654 bytes) follows a larger one
        // (1228854), so the size check also shows that no old tail remains.
        ASSERT_EQ(bmp.SaveBmp(path, c.argument), 1);
        const auto file = ReadFile(path);
        ASSERT_EQ(file.size(), c.size) << c.argument;
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        EXPECT_EQ(bytes::LoadLE32(&file[2]), c.size);
        EXPECT_EQ(bytes::LoadLE32(&file[6]), 0u);
        EXPECT_EQ(bytes::LoadLE32(&file[10]), 54u);
        EXPECT_EQ(bytes::LoadLE32(&file[14]), 40u);
        EXPECT_EQ(bytes::LoadLE32(&file[18]), 640u);
        // A positive height marks the rows as bottom-up, which matches the order in memory.
        EXPECT_EQ(bytes::LoadLE32(&file[22]), 480u);
        EXPECT_EQ(bytes::LoadLE16(&file[26]), 1u);
        EXPECT_EQ(bytes::LoadLE16(&file[28]), unsigned(c.bits));
        EXPECT_EQ(bytes::LoadLE32(&file[30]), 0u);
        // The bottom row's first pixel comes first; 24 bits drop the fourth byte.
        const uint8_t* first = bmp.GetHandle()->Row(0);
        EXPECT_TRUE(std::equal(first, first + 3, &file[54]));
        if (c.bits == 24) {
            // The held picture has 4 bytes a pixel, so its second pixel starts at byte 4; in the
            // file it follows 3 bytes after the first, at 54 + 3 = 57.
            EXPECT_TRUE(std::equal(first + 4, first + 7, &file[57]));
        }
    }
    // Missing folders are not created, so the save fails.
    EXPECT_EQ(bmp.SaveBmp(home.path() + "/no-such-folder/still.bmp", 24), 0);
}

TEST(DibBitmap, LoadBmpFileReadsBackWhatSaveBmpWrote) {
    kiso::testing::TempHome home;
    const std::string path = home.path() + "/still.bmp";
    for (int bits : {24, 32}) {
        CDibBitmap bmp;
        // An odd width gives 24-bit rows of 1923 bytes and one of padding, so a slip in the row
        // length would shift the pixels read back.
        ASSERT_EQ(bmp.Attach(RandomPicture(641, 7, bits, 3)), 1);
        ASSERT_EQ(bmp.SaveBmp(path, bits), 1);
        CDibBitmap back;
        ASSERT_EQ(back.LoadBmpFile(path), 1);
        EXPECT_TRUE(SamePixels(*back.GetHandle(), *bmp.GetHandle()));
        // A failed load keeps the picture.
        EXPECT_EQ(back.LoadBmpFile(home.path() + "/missing.bmp"), 0);
        EXPECT_TRUE(back.IsValid());
    }
}

TEST(DibBitmap, ResizeSmoothTakesThePathTheSizesCallFor) {
    struct Case {
        int32_t fromW, fromH, toW, toH;
    } cases[] = {{720, 480, 640, 480}, {352, 240, 640, 480}, {720, 240, 640, 480}, {64, 64, 64, 64}};
    for (const Case& c : cases) {
        DibPtr source = RandomPicture(c.fromW, c.fromH, 24, 4);
        DibPtr want;
        // Equal sizes also meet this first condition and give a plain copy. 720 x 240 to 640 x 480
        // meets neither: it is first stretched to 720 x 480, the larger of each side, and then
        // shrunk to 640 x 480. The expected picture is made before the source is moved into the
        // bitmap.
        if (c.toW <= c.fromW && c.toH <= c.fromH)
            want = c.toW == c.fromW && c.toH == c.fromH ? source->ConvertedTo(24)
                                                        : AreaAverageShrink(*source, c.toW, c.toH);
        else if (c.toW >= c.fromW && c.toH >= c.fromH)
            want = BilinearStretch(*source, c.toW, c.toH);
        else
            want = AreaAverageShrink(*BilinearStretch(*source, std::max(c.fromW, c.toW), std::max(c.fromH, c.toH)),
                                     c.toW, c.toH);
        CDibBitmap bmp;
        bmp.Attach(std::move(source));
        ASSERT_EQ(bmp.ResizeSmooth(c.toW, c.toH), 1);
        EXPECT_TRUE(SamePixels(*bmp.GetHandle(), *want)) << c.fromW << " x " << c.fromH;
    }
}

TEST(DibBitmap, ShrinkWeightsSpansInTenths) {
    // Three pixels to two: the middle one counts 5 tenths in each.
    DibPtr row = DibSection::Make(3, 1, 24);
    const uint8_t values[3] = {10, 20, 40};
    // All three colour bytes of a pixel get the same value, so reading one of them is enough.
    for (int x = 0; x < 3; ++x) std::fill_n(row->Row(0) + x * 3, 3, values[x]);
    // Each new pixel covers 1.5 old ones, or 15 tenths: (100 + 100) / 15 = 13 and (100 + 400) / 15
    // = 33, rounded down.
    DibPtr two = AreaAverageShrink(*row, 2, 1);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->Row(0)[0], (10 * 10 + 20 * 5) / 15);
    EXPECT_EQ(two->Row(0)[3], (20 * 5 + 40 * 10) / 15);
    // The last span ends on the picture's edge: nothing past it is read.
    DibPtr one = AreaAverageShrink(*row, 1, 1);
    EXPECT_EQ(one->Row(0)[0], (10 + 20 + 40) / 3);
    // The function only shrinks: a wider target or a side of 0 gives an empty pointer.
    EXPECT_FALSE(AreaAverageShrink(*row, 4, 1));
    EXPECT_FALSE(AreaAverageShrink(*row, 0, 1));
}

TEST(DibBitmap, ResizeStretchesAndDrawsTopDown) {
    CDibBitmap bmp;
    ASSERT_EQ(bmp.CreateFromBits(1, 2, 24, nullptr), 1);
    const DibSection* before = bmp.GetHandle();
    EXPECT_EQ(bmp.Resize(1, 2), 1);
    // Asking for the present size succeeds without making a new section.
    EXPECT_EQ(bmp.GetHandle(), before);
    // Bottom row red, top row blue.
    DibPtr p = DibSection::Make(1, 2, 24);
    // Pixels are stored blue, green, red, so byte 2 is red and byte 0 is blue.
    p->Row(0)[2] = 255;
    p->Row(1)[0] = 255;
    bmp.Attach(std::move(p));
    ASSERT_EQ(bmp.Resize(4, 4), 1);
    EXPECT_EQ(bmp.GetSize().width, 4);
    QImage canvas(6, 6, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        // The inner block ends the painting before the canvas pixels are read.
        QPainter painter(&canvas);
        bmp.Draw(painter, 1, 1);
    }
    EXPECT_EQ(canvas.pixel(0, 0), qRgb(255, 255, 255));
    // Row(1) is the top row, so blue comes out uppermost. The 4 x 4 picture drawn at 1, 1 covers 1
    // to 4 both ways, and the pixels at 0 and 5 stay white.
    EXPECT_EQ(canvas.pixel(1, 1), qRgb(0, 0, 255));
    EXPECT_EQ(canvas.pixel(4, 4), qRgb(255, 0, 0));
    EXPECT_EQ(canvas.pixel(5, 5), qRgb(255, 255, 255));
}

TEST(DibBitmap, ApplyFilterTakesTheResultOnlyWhenTheFilterAgrees) {
    CDibBitmap bmp;
    EXPECT_EQ(bmp.ApplyFilter([](const DibHeader&, const uint8_t*, uint8_t*) { return 1; }), 0);
    bmp.Attach(RandomPicture(3, 2, 32, 5));
    // A separate copy, because the accepted filter below replaces the section the bitmap holds.
    const DibPtr original = bmp.GetHandle()->ConvertedTo(32);
    EXPECT_EQ(bmp.ApplyFilter([](const DibHeader& h, const uint8_t*, uint8_t* d) {
        EXPECT_EQ(h.bitCount, 32);
        EXPECT_EQ(h.width, 3);
        EXPECT_EQ(h.height, 2);
        // The filter gets a zeroed output buffer. What it writes there is dropped when it returns
        // 0.
        EXPECT_EQ(d[0], 0);
        d[0] = 1;
        return 0;
    }), 0);
    EXPECT_TRUE(SamePixels(*bmp.GetHandle(), *original));
    EXPECT_EQ(bmp.ApplyFilter([](const DibHeader& h, const uint8_t* s, uint8_t* d) {
        for (size_t i = 0; i < DibImageSize(h.width, h.height, h.bitCount); ++i) d[i] = uint8_t(255 - s[i]);
        return 1;
    }), 1);
    EXPECT_EQ(bmp.GetHandle()->Row(1)[5], 255 - original->Row(1)[5]);
}

TEST(DeinterlaceStillFilter, BlendsStandingOutPixelsAndKeepsTheRest) {
    // Width 4, three lines: line 1 differs from line 0 at pixel 2 only.
    for (int bits : {24, 32}) {
        DibPtr p = DibSection::Make(4, 3, bits);
        const int bpp = bits / 8;
        for (int x = 0; x < 4; ++x)
            for (int k = 0; k < bpp; ++k) {
                p->Row(0)[x * bpp + k] = 100;
                p->Row(1)[x * bpp + k] = 100;
                p->Row(2)[x * bpp + k] = 120;
            }
        // One colour byte is enough to mark the pixel: 109 - 100 = 9. Its neighbours left and
        // right are blended with it, and in their other colour bytes too, which is why byte 0 of
        // pixels 1 to 3 becomes (100 + 120) / 2 = 110.
        p->Row(1)[2 * bpp + 1] = 109;  // more than 8 above its neighbour
        if (bits == 32) p->Row(1)[2 * bpp + 3] = 77;
        std::vector<uint8_t> out(p->ImageSize());
        ASSERT_EQ(DeinterlaceStillFilter(p->Header(), p->Bits(), out.data(), 0), 1);
        const uint8_t* line = out.data() + p->Stride();
        EXPECT_EQ(line[0], 100) << "first pixel is not a left neighbour";
        for (int x = 1; x < 4; ++x) EXPECT_EQ(line[x * bpp], 110) << x;
        if (bits == 32) {
            EXPECT_EQ(line[2 * bpp + 3], 77) << "fourth byte is kept";
        }
        // Weight 3 and a negative weight (taken as 0).
        ASSERT_EQ(DeinterlaceStillFilter(p->Header(), p->Bits(), out.data(), 3), 1);
        // The weight counts the pixel's own value against the lines above and below: (220 + 300) /
        // 5 = 104. With weight 0 only those two lines count.
        EXPECT_EQ(line[2 * bpp], (100 + 120 + 3 * 100) / 5);
        ASSERT_EQ(DeinterlaceStillFilter(p->Header(), p->Bits(), out.data(), -2), 1);
        EXPECT_EQ(line[2 * bpp], 110);
    }
    // Above and below 128 apart: left alone. Two lines: only copied.
    DibPtr p = DibSection::Make(1, 3, 24);
    p->Row(1)[0] = 50;
    p->Row(2)[0] = 128;
    // The output starts as zeros, so equality shows that unchanged lines are copied too and not
    // skipped.
    std::vector<uint8_t> out(p->ImageSize());
    DeinterlaceStillFilter(p->Header(), p->Bits(), out.data(), 0);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), p->Bits()));
    // With two lines, neither has a neighbour both above and below, so even a difference of 200 is
    // not blended.
    DibPtr two = DibSection::Make(1, 2, 24);
    two->Row(1)[0] = 200;
    std::vector<uint8_t> out2(two->ImageSize());
    DeinterlaceStillFilter(two->Header(), two->Bits(), out2.data(), 0);
    EXPECT_TRUE(std::equal(out2.begin(), out2.end(), two->Bits()));
}

}  // namespace
}  // namespace kiso::tvapp
