/*
 * Feeds the .bmp readers files built in memory: damaged ones that must be refused, unusual ones
 * that must give the same pixels, and one that is drawn onto a canvas. The files start as a
 * picture encoded by EncodeBmp, whose bytes are then changed at fixed header offsets. The damaged
 * files go through the parser, the picture maker and both classes that load from disk, so that all
 * of them agree on what is refused.
 */
#include "tv/app/bmp_file_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include <QImage>
#include <QPainter>

#include "kiso/byte_order.h"
#include "platform/testing/temp_home.h"
#include "tv/app/dib_bitmap.h"
#include "tv/app/dib_file.h"
#include "tv/app/tests/picture_test_support.h"

namespace kiso::tvapp {
namespace {

using testing::RandomPicture;
using testing::WriteFile;

// By default 3 x 2 at 24 bits: rows of 9 bytes padded to 12, so 54 bytes of headers and 24 of
// pixels, 78 in all. The small size lets a single missing byte or one extra row matter.
std::vector<uint8_t> GoodFile(int32_t width = 3, int32_t height = 2, int bits = 24) {
    return EncodeBmp(*RandomPicture(width, height, bits, 9));
}

struct Damage {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> apply;
};

TEST(BmpReader, RefusesDamagedFilesWithoutReadingPastThem) {
    // Offsets into the file: 10 pixel start, 14 header size, 18 width, 22 height, 26 planes, 28
    // bits per pixel, 30 compression.
    const Damage cases[] = {
        {"57 bytes", [](auto& f) { f.resize(57); }},
        {"not BM", [](auto& f) { f[1] = 'A'; }},
        {"core header", [](auto& f) { bytes::StoreLE32(&f[14], 12); }},
        {"header past the end", [](auto& f) { bytes::StoreLE32(&f[14], uint32_t(f.size())); }},
        {"huge header", [](auto& f) { bytes::StoreLE32(&f[14], 0xFFFFFFF0u); }},
        {"width 0", [](auto& f) { bytes::StoreLE32(&f[18], 0); }},
        {"negative width", [](auto& f) { bytes::StoreLE32(&f[18], uint32_t(-3)); }},
        {"width over the limit", [](auto& f) { bytes::StoreLE32(&f[18], DibSection::kMaxSide + 1); }},
        {"height 0", [](auto& f) { bytes::StoreLE32(&f[22], 0); }},
        {"height INT_MIN", [](auto& f) { bytes::StoreLE32(&f[22], uint32_t(INT32_MIN)); }},
        {"height over the file", [](auto& f) { bytes::StoreLE32(&f[22], 3); }},
        {"two planes", [](auto& f) { bytes::StoreLE16(&f[26], 2); }},
        {"8 bits", [](auto& f) { bytes::StoreLE16(&f[28], 8); }},
        {"compressed", [](auto& f) { bytes::StoreLE32(&f[30], 1); }},
        {"pixels inside the headers", [](auto& f) { bytes::StoreLE32(&f[10], 50); }},
        {"pixels past the end", [](auto& f) { bytes::StoreLE32(&f[10], uint32_t(f.size()) + 1); }},
        {"pixel offset wraps", [](auto& f) { bytes::StoreLE32(&f[10], 0xFFFFFFFFu); }},
        {"last row cut", [](auto& f) { f.pop_back(); }},
        {"rows overflow", [](auto& f) {
             // Each side passes its own limit here, so the refusal has to come from the size of
             // all rows together.
             bytes::StoreLE32(&f[18], DibSection::kMaxSide);
             bytes::StoreLE32(&f[22], DibSection::kMaxSide);
         }},
    };
    kiso::testing::TempHome home;
    const std::string path = home.path() + "/damaged.bmp";
    for (const Damage& d : cases) {
        std::vector<uint8_t> file = GoodFile();
        // Shows that the file was good before the damage, so each refusal below is due to that one
        // change.
        ASSERT_TRUE(ParseBmp(file.data(), file.size()));
        d.apply(file);
        EXPECT_FALSE(ParseBmp(file.data(), file.size())) << d.name;
        EXPECT_FALSE(DibFromBmp(file.data(), file.size())) << d.name;
        WriteFile(path, file);
        CDibFile dib;
        EXPECT_EQ(dib.Load(path), 0) << d.name;
        EXPECT_FALSE(dib.IsLoaded());
        CDibBitmap bmp;
        EXPECT_EQ(bmp.LoadBmpFile(path), 0) << d.name;
    }
    CDibFile dib;
    // A path that opens no file must also give 0, not an exception.
    EXPECT_EQ(dib.Load(home.path()), 0) << "a folder";
    EXPECT_EQ(dib.Load(home.path() + "/missing.bmp"), 0);
}

TEST(BmpReader, TakesTopDownRowsLongerHeadersAndTrailingBytes) {
    const DibPtr picture = RandomPicture(5, 3, 32, 10);
    const std::vector<uint8_t> plain = EncodeBmp(*picture);

    // Top-down: the same rows in the other order under a negative height.
    std::vector<uint8_t> topDown(plain.begin(), plain.begin() + 54);
    // Two's complement of the height; the sign is what marks the row order.
    bytes::StoreLE32(&topDown[22], uint32_t(-3));
    // Row(0) is the bottom row, so counting down writes the top row first.
    for (int y = 2; y >= 0; --y) topDown.insert(topDown.end(), picture->Row(y), picture->Row(y) + picture->Stride());

    // A 124-byte information header with the pixels behind it, and padding.
    std::vector<uint8_t> v5(plain.begin(), plain.begin() + 54);
    // File header, long header and gap put the pixels at 144. The resize fills everything behind
    // the 54 copied bytes with zeros.
    v5.resize(14 + 124 + 6, 0);
    bytes::StoreLE32(&v5[14], 124);
    bytes::StoreLE32(&v5[10], uint32_t(v5.size()));
    v5.insert(v5.end(), plain.begin() + 54, plain.end());
    // Seven bytes behind the last row must be ignored.
    v5.resize(v5.size() + 7, 0xAB);

    for (const std::vector<uint8_t>* file : std::initializer_list<const std::vector<uint8_t>*>{&plain, &topDown, &v5}) {
        DibPtr back = DibFromBmp(file->data(), file->size());
        ASSERT_TRUE(back);
        EXPECT_TRUE(testing::SamePixels(*back, *picture));
    }
}

TEST(DibFile, KeepsTheFileAndDrawsItStretched) {
    kiso::testing::TempHome home;
    const std::string path = home.path() + "/logo.bmp";
    // 2 x 2: bottom row red, red; top row blue, green.
    DibPtr p = DibSection::Make(2, 2, 24);
    // Bytes are in blue, green, red order, three per pixel: 2 and 5 are the reds of both bottom
    // pixels, 0 the blue of the first top pixel and 4 the green of the second.
    p->Row(0)[2] = p->Row(0)[5] = 255;
    p->Row(1)[0] = 255;
    p->Row(1)[4] = 255;
    WriteFile(path, EncodeBmp(*p));
    CDibFile file;
    ASSERT_EQ(file.Load(path), 1);
    EXPECT_EQ(file.Size().width, 2);
    EXPECT_EQ(file.Size().height, 2);
    EXPECT_EQ(bytes::LoadLE32(file.InfoHeader()), 40u);
    // The file's pixels are kept bottom row first, so byte 2 is the red of the bottom left pixel.
    EXPECT_EQ(file.Pixels()[2], 255);

    QImage canvas(8, 8, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        // With nothing given it draws the whole picture at (0, 0) in its own size, which is why
        // (2, 2) stays white.
        file.Draw(painter, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    }
    EXPECT_EQ(canvas.pixel(0, 0), qRgb(0, 0, 255));
    EXPECT_EQ(canvas.pixel(1, 0), qRgb(0, 255, 0));
    EXPECT_EQ(canvas.pixel(0, 1), qRgb(255, 0, 0));
    EXPECT_EQ(canvas.pixel(2, 2), qRgb(255, 255, 255));
    {
        QPainter painter(&canvas);
        // Stretched to 8 x 8, each source pixel covers a 4 x 4 block.
        file.Draw(painter, std::nullopt, std::nullopt, QPoint(0, 0), QSize(8, 8));
    }
    EXPECT_EQ(canvas.pixel(0, 0), qRgb(0, 0, 255));
    EXPECT_EQ(canvas.pixel(7, 0), qRgb(0, 255, 0));
    EXPECT_EQ(canvas.pixel(7, 7), qRgb(255, 0, 0));
    // Only the top-right source pixel, into one corner.
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        // The source point counts from the top although the rows are stored from the bottom: (1,
        // 0) is the green pixel.
        file.Draw(painter, QPoint(1, 0), QSize(1, 1), QPoint(4, 4), QSize(2, 2));
    }
    EXPECT_EQ(canvas.pixel(4, 4), qRgb(0, 255, 0));
    EXPECT_EQ(canvas.pixel(5, 5), qRgb(0, 255, 0));
    EXPECT_EQ(canvas.pixel(3, 3), qRgb(255, 255, 255));

    // A refused file drops what was kept.
    WriteFile(path, std::vector<uint8_t>(57, 'B'));
    // The object still holds the good picture at this point, so the checks below show that a
    // failed load empties it.
    EXPECT_EQ(file.Load(path), 0);
    EXPECT_FALSE(file.IsLoaded());
    EXPECT_EQ(file.Pixels(), nullptr);
}

}  // namespace
}  // namespace kiso::tvapp
