// Still pictures: the colour conversion against known values and against
// ffmpeg, the sizes, the bitmap copy and the channel number overlay.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/process/spawn.h"
#include "platform/testing/temp_home.h"
#include "tv/api/graph/still_picture.h"

namespace kiso::tvapi {
namespace {

// The first three rows are video black, white and full red. The last two lie outside the video
// range and check the clamping: with all inputs 0, red and blue fall below 0 and are cut, while
// the negative chroma offsets push green up to 135. The result is stored as blue, green, red.
TEST(StillConversion, KnownColours) {
    struct Case {
        int y, cb, cr;
        uint8_t b, g, r;
    };
    for (const Case& c : {Case{16, 128, 128, 0, 0, 0}, Case{235, 128, 128, 255, 255, 255},
                          Case{81, 90, 240, 0, 0, 254}, Case{0, 0, 0, 0, 135, 0}, Case{255, 255, 255, 255, 125, 255}}) {
        // Three different fillers, so a channel that is not written shows up.
        uint8_t bgr[3] = {1, 2, 3};
        YuvToBgr(c.y, c.cb, c.cr, bgr);
        EXPECT_EQ(bgr[0], c.b) << c.y << " " << c.cb << " " << c.cr;
        EXPECT_EQ(bgr[1], c.g) << c.y << " " << c.cb << " " << c.cr;
        EXPECT_EQ(bgr[2], c.r) << c.y << " " << c.cb << " " << c.cr;
    }
}

// Each YUY2 pair is stored as luma, Cb, luma, Cr, so the source holds the chroma pairs 128/128,
// 200/100 and 60/220 at a constant luma. What differs between the pixels is therefore the chroma
// alone.
TEST(StillConversion, RowAveragesChromaOfNeighbouringPairs) {
    // Three pairs: grey, then a blue-ish and a red-ish pair. The even pixel
    // of a later pair takes the mean of its chroma and the previous pair's.
    const uint8_t src[] = {128, 128, 128, 128, 128, 200, 128, 100, 128, 60, 128, 220};
    // Six pixels of three bytes each.
    uint8_t row[18], want[3];
    ConvertYuy2Row(row, src, 6);
    auto expect_pixel = [&](int px, int y, int cb, int cr) {
        YuvToBgr(y, cb, cr, want);
        EXPECT_EQ(0, std::memcmp(row + px * 3, want, 3)) << "pixel " << px;
    };
    // The first pair has no neighbour on its left, so its even pixel uses the pair's own chroma.
    expect_pixel(0, 128, 128, 128);
    expect_pixel(1, 128, 128, 128);
    // The mean is 164 for Cb and 114 for Cr. The odd pixel after it takes 200 and 100 unmixed.
    expect_pixel(2, 128, (128 + 200) >> 1, (128 + 100) >> 1);
    expect_pixel(3, 128, 200, 100);
    expect_pixel(4, 128, (200 + 60) >> 1, (100 + 220) >> 1);
    expect_pixel(5, 128, 60, 220);
}

// The two lookups have to give back the table's own entry, which also means that no two sizes may
// share a byte count in the same format; a new size that did would make one of them unreachable.
TEST(StillConversion, SizesAndTheirBytes) {
    ASSERT_EQ(std::size(kStillSizes), 7u);
    for (const StillSize& s : kStillSizes) {
        EXPECT_EQ(s.yuy2_bytes, static_cast<size_t>(s.width * s.height * 2));
        EXPECT_EQ(s.rgb24_bytes, static_cast<size_t>(s.width * s.height * 3));
        EXPECT_EQ(StillSizeBySnapshotBytes(s.yuy2_bytes), &s);
        EXPECT_EQ(StillSizeByPictureBytes(s.rgb24_bytes), &s);
    }
    // 230400 is 320 × 240 in 24 bits and 153600 the same picture in YUY2. Each is given to the
    // lookup for the other format, which must not accept it.
    EXPECT_EQ(StillSizeBySnapshotBytes(230400), nullptr);
    EXPECT_EQ(StillSizeByPictureBytes(153600), nullptr);
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The iterators cannot turn into bytes, so the braces choose the vector's range constructor. A
    // file that cannot be opened gives an empty vector, which the callers' size checks catch.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// True only for a run that started, ended within 60 s and returned 0. A missing program and a
// failed conversion look alike, so the caller has to decide which of them a false means.
bool RunFfmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    process::Process p;
    int code = -1;
    return process::Spawn(argv, {}, &p) == process::SpawnResult::Ok &&
           p.Wait(60000, &code) == process::WaitResult::Exited && code == 0;
}

TEST(StillConversion, BottomUpPictureAgreesWithFfmpeg) {
    kiso::testing::TempHome dir;
    const std::string yuy2 = dir.path() + "/picture.yuy2", bgr = dir.path() + "/picture.bgr";
    // A test picture softened as a camera's would be: the two ways of
    // interpolating 4:2:2 chroma part on hard synthetic colour edges.
    if (!RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=720x480,boxblur=2", "-frames:v", "1", "-pix_fmt", "yuyv422",
                    "-f", "rawvideo", yuy2}))
        GTEST_SKIP() << "no ffmpeg";
    // The first run has shown that ffmpeg is there, so a failure now fails the test instead of
    // skipping it.
    ASSERT_TRUE(RunFfmpeg({"-f", "rawvideo", "-pix_fmt", "yuyv422", "-s", "720x480", "-i", yuy2, "-sws_flags",
                           "bicubic+accurate_rnd+full_chroma_int", "-pix_fmt", "bgr24", "-f", "rawvideo", bgr}));
    const std::vector<uint8_t> src = ReadWholeFile(yuy2), want = ReadWholeFile(bgr);
    ASSERT_EQ(src.size(), 691200u);
    ASSERT_EQ(want.size(), 1036800u);
    std::vector<uint8_t> got(1036800);
    // The negative height asks for the bottom-up order of a bitmap: the source's first row ends up
    // last in memory.
    EXPECT_EQ(1, ConvertYuy2ToRgb24(720, -480, src.data(), got.data()));
    double squares = 0;
    for (int row = 0; row < 480; ++row)
        for (int i = 0; i < 720 * 3; ++i) {
            // A row is 720 × 3 = 2160 bytes. The picture from ffmpeg is top-down, so its row 0 is
            // compared with row 479 of the conversion.
            const double d = double(got[static_cast<size_t>((479 - row) * 2160 + i)]) - want[static_cast<size_t>(row * 2160 + i)];
            squares += d * d;
        }
    const double psnr = 10 * std::log10(255.0 * 255.0 / (squares / 1036800.0));
    // 35 dB allows a mean square error of about 20, or roughly 4.5 levels per byte. That leaves
    // room for different chroma interpolation but not for swapped channels or rows.
    EXPECT_GT(psnr, 35.0);
    // Read top-down, the same rows come out in the source's order.
    std::vector<uint8_t> top_down(1036800);
    ConvertYuy2ToRgb24(720, 480, src.data(), top_down.data());
    // The first top-down row must equal the last bottom-up row byte for byte, as the direction
    // changes the placing and not the colours.
    EXPECT_EQ(0, std::memcmp(top_down.data(), got.data() + 479 * 2160, 2160));
}

TEST(StillBitmapCopy, RowsGoBottomUpIntoATargetThatHoldsThem) {
    BitmapPtr bmp = Bitmap::Create(320, 240);
    ASSERT_TRUE(bmp);
    // Each row is filled with its own number, and 239 still fits a byte, so any byte of the copy
    // tells which row it came from.
    for (int y = 0; y < 240; ++y) std::memset(bmp->Row(y), y, bmp->Stride());
    std::vector<uint8_t> out(230400, 0xEE);
    // The result is the number of rows copied. A target one byte short, a missing bitmap and a
    // missing target each give 0 below.
    EXPECT_EQ(240, CopyBitmapBits({out.data(), out.size()}, bmp.get()));
    EXPECT_EQ(out[0], 239);              // first row in memory: the bottom row
    EXPECT_EQ(out[230400 - 1], 0);       // last: the top row
    EXPECT_EQ(0, CopyBitmapBits({out.data(), out.size() - 1}, bmp.get()));
    EXPECT_EQ(0, CopyBitmapBits({out.data(), out.size()}, nullptr));
    EXPECT_EQ(0, CopyBitmapBits({nullptr, out.size()}, bmp.get()));
}

// Glyphs of a test font: a solid block per character of the given width.
class BlockFont final : public GlyphSource {
public:
    // A character without an entry here makes RenderGlyph fail.
    std::map<char32_t, int> widths;
    int height = 20;
    bool RenderGlyph(char32_t c, Glyph* g) override {
        auto it = widths.find(c);
        if (it == widths.end()) return false;
        g->width = it->second;
        g->height = height;
        // One bit a pixel, rounded up to whole bytes: a width of 9 takes 2 bytes a row and a width
        // of 40 takes 5. The leftmost pixel is the highest bit, and the bits past the width stay
        // 0.
        g->pitch = (it->second + 7) / 8;
        g->bits.assign(static_cast<size_t>(g->pitch * g->height), 0);
        for (int i = 0; i < g->height; ++i)
            for (int j = 0; j < g->width; ++j)
                g->bits[static_cast<size_t>(i * g->pitch + j / 8)] |= static_cast<uint8_t>(0x80 >> (j % 8));
        return true;
    }
};

// The green columns and rows of a bottom-up picture, in top-down terms.
struct Painted {
    std::vector<bool> columns, rows;
    bool only_green = true;
};
Painted Scan(const std::vector<uint8_t>& pic, int w, int h, uint8_t background) {
    Painted p{std::vector<bool>(static_cast<size_t>(w)), std::vector<bool>(static_cast<size_t>(h))};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The rows lie bottom-up in memory, so row y as seen is memory row h - 1 - y.
            const uint8_t* px = pic.data() + (static_cast<size_t>(h - 1 - y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3;
            // A pixel counts as painted as soon as one of its channels differs from the
            // background, so a wrong colour is still placed and then clears only_green.
            if (px[0] == background && px[1] == background && px[2] == background) continue;
            if (px[0] != 0x00 || px[1] != 0xFF || px[2] != 0x00) p.only_green = false;
            p.columns[static_cast<size_t>(x)] = true;
            p.rows[static_cast<size_t>(y)] = true;
        }
    return p;
}

// The x given is the right edge, not included, and the number grows leftwards with 4 pixels
// between glyphs. For 62 the 2 is 11 wide and covers 299 to 309; the next glyph ends before 295,
// so the 6 covers 286 to 294. Cable 1 puts a C in front, 0 and no value leave it out, and with 2
// nothing is drawn.
TEST(ChannelOverlay, PlacesGlyphsRightToLeftOnTheirBaseline) {
    BlockFont font;
    font.widths = {{U'6', 9}, {U'2', 11}, {U'C', 40}, {U'5', 10}};
    struct Case {
        int32_t channel;
        std::optional<int32_t> cable;
        std::vector<std::pair<int, int>> spans;  // painted column ranges, right to left
    };
    for (const Case& c : {Case{62, 0, {{299, 309}, {286, 294}}}, Case{62, std::nullopt, {{299, 309}, {286, 294}}},
                          Case{5, 1, {{300, 309}, {256, 295}}}, Case{5, 2, {}}}) {
        std::vector<uint8_t> pic(230400, 0x11);
        DrawChannelNumber(pic.data(), 320, 240, 310, 10, c.channel, c.cable, font);
        const Painted p = Scan(pic, 320, 240, 0x11);
        EXPECT_TRUE(p.only_green);
        std::vector<bool> want(320);
        for (auto [from, to] : c.spans)
            for (int x = from; x <= to; ++x) want[static_cast<size_t>(x)] = true;
        EXPECT_EQ(p.columns, want) << c.channel;
        if (!c.spans.empty()) {
            // The glyph stands on the bottom of a 32-row line that starts at row 10. Being 20
            // high, it covers rows 22 to 41.
            EXPECT_FALSE(p.rows[21]);
            EXPECT_TRUE(p.rows[22]);  // 10 + 32 - 20
            EXPECT_TRUE(p.rows[41]);
            EXPECT_FALSE(p.rows[42]);
        }
    }
}

TEST(ChannelOverlay, TopRowLandsInTheLastMemoryRowAndNothingOutside) {
    BlockFont font;
    font.widths = {{U'7', 4}};
    font.height = 32;
    // A picture exactly as high as the glyph: drawing row 0 is the last row
    // in memory, and nothing may go past the buffer.
    std::vector<uint8_t> pic(8 * 32 * 3, 0x11);
    // With the right edge at 6 and a width of 4, columns 2 to 5 are painted.
    DrawChannelNumber(pic.data(), 8, 32, 6, 0, 7, 0, font);
    const Painted p = Scan(pic, 8, 32, 0x11);
    EXPECT_EQ(p.columns, (std::vector<bool>{false, false, true, true, true, true, false, false}));
    EXPECT_EQ(p.rows, std::vector<bool>(32, true));
    // Partly outside on the left and below: clipped.
    std::vector<uint8_t> small(4 * 4 * 3, 0x11);
    // The glyph would cover columns -2 to 1 and rows -20 to 11. The 4 × 4 picture keeps columns 0
    // and 1.
    DrawChannelNumber(small.data(), 4, 4, 2, -20, 7, 0, font);
    const Painted q = Scan(small, 4, 4, 0x11);
    EXPECT_EQ(q.columns, (std::vector<bool>{true, true, false, false}));
}

TEST(ChannelOverlay, WideGlyphRowsReadAtTheirOwnPitch) {
    // A 40-pixel glyph (5 bytes a row) with only its last column set.
    class WideFont final : public GlyphSource {
    public:
        bool RenderGlyph(char32_t, Glyph* g) override {
            g->width = 40;
            g->height = 3;
            g->pitch = 5;
            g->bits.assign(15, 0);
            // The lowest bit of the fifth byte is column 39. The glyph starts at 50 - 40 = 10, so
            // the dot lands in column 49; rows read at another pitch would scatter it.
            for (int i = 0; i < 3; ++i) g->bits[static_cast<size_t>(i * 5 + 4)] = 0x01;
            return true;
        }
    } font;
    std::vector<uint8_t> pic(64 * 48 * 3, 0x11);
    DrawChannelNumber(pic.data(), 64, 48, 50, 0, 1, 0, font);
    const Painted p = Scan(pic, 64, 48, 0x11);
    for (int x = 0; x < 64; ++x) EXPECT_EQ(p.columns[static_cast<size_t>(x)], x == 49) << x;
    for (int y = 0; y < 48; ++y) EXPECT_EQ(p.rows[static_cast<size_t>(y)], y >= 29 && y <= 31) << y;
}

TEST(ChannelOverlay, JapaneseGothicFontFromFontconfig) {
    ChannelFont font;
    if (!font.loaded()) GTEST_SKIP() << "no Japanese font (fonts-noto-cjk)";
    // Records the glyphs drawn, right to left.
    struct Recorder final : GlyphSource {
        ChannelFont* font;
        std::vector<Glyph> drawn;
        bool RenderGlyph(char32_t c, Glyph* g) override {
            if (!font->RenderGlyph(c, g)) return false;
            drawn.push_back(*g);
            return true;
        }
    };
    for (auto [channel, cable] : {std::pair{62, 0}, std::pair{5, 1}}) {
        Recorder rec;
        rec.font = &font;
        std::vector<uint8_t> pic(230400, 0x11);
        DrawChannelNumber(pic.data(), 320, 240, 310, 10, channel, cable, rec);
        // Fatal, since the first recorded glyph is used by index below. Both cases give two
        // glyphs: 2 and 6, then 5 and C.
        ASSERT_EQ(rec.drawn.size(), 2u);
        const Painted p = Scan(pic, 320, 240, 0x11);
        EXPECT_TRUE(p.only_green);
        for (const Glyph& g : rec.drawn) {
            EXPECT_LE(g.width, 32);
            EXPECT_LE(g.height, kChannelFontHeight);
        }
        // The last glyph ends at 310; the one before it 4 pixels further left.
        EXPECT_TRUE(p.columns[309]);
        EXPECT_FALSE(p.columns[310]);
        // The column just after the second glyph. The four columns from here to the first glyph
        // must stay background.
        const int first_right = 310 - rec.drawn[0].width - 4;
        EXPECT_TRUE(p.columns[static_cast<size_t>(first_right - 1)]);
        for (int x = first_right; x < 310 - rec.drawn[0].width; ++x) EXPECT_FALSE(p.columns[static_cast<size_t>(x)]) << x;
        EXPECT_TRUE(p.rows[41]);
        for (int y = 42; y < 240; ++y) EXPECT_FALSE(p.rows[static_cast<size_t>(y)]) << y;
    }
}

}  // namespace
}  // namespace kiso::tvapi
