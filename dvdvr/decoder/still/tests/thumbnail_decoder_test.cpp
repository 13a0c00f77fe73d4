#include "dvdvr/decoder/still/thumbnail_decoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "dvdvr/decoder/still/elementary_stream.h"
#include "dvdvr/decoder/still/tests/ffmpeg_reference.h"
#include "dvdvr/decoder/still/tests/pack_writer.h"

using namespace still_test;
using kiso::still::DecodeFrameBitmap;
using kiso::still::DecodeFrameYuy2;
using kiso::still::DecodeStillBitmap;
using kiso::still::ThumbnailDecoder;

namespace {

struct Fixture {
    const char* file;
    int width;
    int height;
    int pictures = 0;         // libavcodec's count, where it matters
    int b_picture_limit = 1;  // where the references themselves differ by more
};

const Fixture kFixtures[] = {
    {"i720_ipp.mpg", 720, 480},
    {"i704_ilace.mpg", 704, 480},
    {"i352_ibbp.mpg", 352, 480},
    {"i352x240_ilace.mpg", 352, 240},
    {"i352x240_mpeg1.mpg", 352, 240},
    // I/P, P/P and B/B field pairs: three pictures.
    {"F1_b_field_pair_counting.mpg", 352, 288, 3},
    // Skipped macroblocks of B pictures after field-predicted ones, in frame
    // and in field pictures, and an mpeg2enc stream that has them.
    {"F2_bframe_skip_after_field_mc.mpg", 352, 288, 3},
    {"F2b_bfield_skip.mpg", 352, 288, 3},
    {"F2c_mpeg2enc_ibbp.mpg", 720, 480, 15, 3},
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.file; }

YuvPicture DecodeIndex(ThumbnailDecoder& dec, const std::vector<uint8_t>& packs, int index, int w, int h,
                       int mode = 3) {
    std::vector<uint8_t> packed(static_cast<size_t>(w) * h * 2);
    int n = dec.DecodeFrameYuy2(packs.data(), packs.size(), index, 0, 0, w, mode, packed.data(), packed.size());
    if (n != w * h * 2) return {};
    return FromPacked(packed, w, h, w);
}

}  // namespace

class FixtureTest : public ::testing::TestWithParam<Fixture> {};

// Every picture, in display order, I, P and B alike, matches libavcodec's
// decode within one step per sample, with PSNR far above 60 dB: the two
// inverse transforms round differently in a few samples, and those
// differences must not build up through prediction.
TEST_P(FixtureTest, PicturesMatchLibavcodec) {
    const Fixture& f = GetParam();
    std::vector<uint8_t> packs = ReadFile(DataPath(f.file));
    std::vector<YuvPicture> ref = DecodeWithLibav(DataPath(f.file));
    ASSERT_GE(ref.size(), 3u);
    if (f.pictures) {
        ASSERT_EQ(ref.size(), static_cast<size_t>(f.pictures));
    }
    ThumbnailDecoder dec;
    for (size_t i = 0; i < ref.size(); ++i) {
        ASSERT_EQ(ref[i].width, f.width);
        ASSERT_EQ(ref[i].height, f.height);
        YuvPicture ours = DecodeIndex(dec, packs, static_cast<int>(i), f.width, f.height);
        ASSERT_EQ(ours.width, f.width) << "picture " << i << ": " << dec.LastError();
        Difference d = Compare(ours, ref[i]);
        EXPECT_LE(d.max, ref[i].b_picture ? f.b_picture_limit : 1) << f.file << " picture " << i;
        EXPECT_GE(d.psnr, 60.0) << f.file << " picture " << i;
    }
    // One past the last picture: nothing.
    std::vector<uint8_t> packed(static_cast<size_t>(f.width) * f.height * 2);
    EXPECT_EQ(dec.DecodeFrameYuy2(packs.data(), packs.size(), static_cast<int>(ref.size()), 0, 0, f.width, 3,
                                  packed.data(), packed.size()),
              0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureTest, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.'));
                         });

namespace {

struct Rgb {
    double r, g, b;
};

Rgb Bt601(int y, int cb, int cr) {
    double yy = 1.164 * (y - 16);
    return {yy + 1.596 * (cr - 128), yy - 0.392 * (cb - 128) - 0.813 * (cr - 128), yy + 2.017 * (cb - 128)};
}

double Clamp255(double v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Area-average of one plane with the decoder's footprints (truncated mean),
// summed directly per output sample in floating point.
std::vector<uint8_t> ReferenceScale(const std::vector<uint8_t>& src, int sw, int sh, int src_stride, int first_row,
                                    int row_step, int dw, int dh) {
    const auto f = kiso::still::AreaScaler::FootprintFor(sw, sh, dw, dh);
    const uint64_t p = f.precision, sx = f.sx, sy = f.sy;
    std::vector<uint8_t> out(static_cast<size_t>(dw) * dh);
    for (int k = 0; k < dh; ++k)
        for (int j = 0; j < dw; ++j) {
            double sum = 0;
            uint64_t x0 = j * sx, x1 = x0 + sx, y0 = k * sy, y1 = y0 + sy;
            for (uint64_t r = y0 / p; r < static_cast<uint64_t>(sh) && r * p < y1; ++r)
                for (uint64_t i = x0 / p; i < static_cast<uint64_t>(sw) && i * p < x1; ++i) {
                    double wx = static_cast<double>(std::min(x1, (i + 1) * p) - std::max(x0, i * p));
                    double wy = static_cast<double>(std::min(y1, (r + 1) * p) - std::max(y0, r * p));
                    sum += src[(first_row + r * row_step) * src_stride + i] * wx * wy;
                }
            out[static_cast<size_t>(k) * dw + j] = static_cast<uint8_t>(sum / static_cast<double>(sx * sy));
        }
    return out;
}

YuvPicture Decode(const std::vector<uint8_t>& packs, int index, int w, int h, int mode, int pitch = 0) {
    if (!pitch) pitch = w;
    std::vector<uint8_t> packed(static_cast<size_t>(pitch) * h * 2);
    int n = DecodeFrameYuy2(packs.data(), packs.size(), index, w, h, pitch, mode, packed.data(), packed.size());
    if (n != pitch * h * 2) return {};
    return FromPacked(packed, w, h, pitch);
}

}  // namespace

// The 24-bit bitmap of the first I-picture is the BT.601 studio-range
// conversion of libavcodec's picture: within 5 per component (the fixed-point
// conversion rounds within 1; a one-step YUV difference moves a component by
// at most 1.164 + 2.017), and within 0.5 on average.
TEST(ThumbnailDecoderTest, StillBitmapMatchesBt601OfLibavcodec) {
    std::vector<uint8_t> packs = ReadFile(DataPath("i720_ipp.mpg"));
    YuvPicture ref = DecodeWithLibav(DataPath("i720_ipp.mpg")).at(0);
    int count = -1;
    kiso::BitmapPtr bmp = DecodeStillBitmap(packs.data(), packs.size(), 0, 0, 3, &count);
    ASSERT_TRUE(bmp);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(bmp->Width(), 720);
    ASSERT_EQ(bmp->Height(), 480);
    int worst = 0;
    double total = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 720; ++x) {
            Rgb e = Bt601(ref.Y(x, y), ref.Cb(x / 2, y / 2), ref.Cr(x / 2, y / 2));
            const uint8_t* px = bmp->Row(y) + 3 * x;
            double expect[3] = {Clamp255(e.b), Clamp255(e.g), Clamp255(e.r)};
            for (int c = 0; c < 3; ++c) {
                double d = std::abs(px[c] - expect[c]);
                worst = std::max(worst, static_cast<int>(std::lround(d)));
                total += d;
            }
        }
    EXPECT_LE(worst, 5);
    EXPECT_LE(total / (720.0 * 480 * 3), 0.5);
}

// Scaled outputs have the requested size and are the area averages of the
// decoded picture; the even and odd lines of the frame serve modes 2 and 1.
TEST(ThumbnailDecoderTest, ScaledOutputsAreAreaAverages) {
    std::vector<uint8_t> packs = ReadFile(DataPath("i720_ipp.mpg"));
    YuvPicture full = Decode(packs, 1, 720, 480, 3);
    ASSERT_EQ(full.width, 720);
    struct Case {
        int w, h, mode;
    };
    const Case cases[] = {{80, 60, 3},   {160, 120, 3}, {176, 120, 3}, {352, 240, 3}, {640, 480, 3},
                          {720, 480, 3}, {1024, 768, 3}, {2, 2, 3},    {720, 240, 2}, {720, 240, 1},
                          {360, 120, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " mode " << c.mode);
        YuvPicture out = Decode(packs, 1, c.w, c.h, c.mode);
        ASSERT_EQ(out.width, c.w);
        int first = c.mode == 1 ? 1 : 0, step = c.mode == 3 ? 1 : 2;
        EXPECT_EQ(out.y, ReferenceScale(full.y, 720, c.mode == 3 ? 480 : 240, 720, first, step, c.w, c.h));
        EXPECT_EQ(out.cb, ReferenceScale(full.cb, 360, 240, 360, 0, 1, c.w / 2, c.h / 2));
        EXPECT_EQ(out.cr, ReferenceScale(full.cr, 360, 240, 360, 0, 1, c.w / 2, c.h / 2));
    }
    // The same size copies the samples; a field at full height is its lines.
    EXPECT_EQ(Decode(packs, 1, 720, 480, 3).y, full.y);
    YuvPicture top = Decode(packs, 1, 720, 240, 2);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 720; x += 37) ASSERT_EQ(top.Y(x, y), full.Y(x, 2 * y));
    // 720 x 480 to 80 x 60 averages blocks of exactly 9 x 8, here checked
    // against libavcodec's own picture.
    YuvPicture ref = DecodeWithLibav(DataPath("i720_ipp.mpg")).at(1);
    YuvPicture small = Decode(packs, 1, 80, 60, 3);
    for (int by = 0; by < 60; ++by)
        for (int bx = 0; bx < 80; ++bx) {
            int sum = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 9; ++x) sum += ref.Y(bx * 9 + x, by * 8 + y);
            ASSERT_NEAR(small.Y(bx, by), sum / 72.0, 1.0) << bx << "," << by;
        }
}

// A 352 x 240 interlaced stream is coded 256 lines high: the picture shown
// (and given for size 0 x 0) is its 240 lines.
TEST(ThumbnailDecoderTest, ShownSizeOfInterlaced352x240) {
    std::vector<uint8_t> packs = ReadFile(DataPath("i352x240_ilace.mpg"));
    kiso::BitmapPtr bmp = DecodeFrameBitmap(packs.data(), packs.size(), 0, 0, 0, 3);
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->Width(), 352);
    EXPECT_EQ(bmp->Height(), 240);
    EXPECT_EQ(bmp->Stride(), 352u * 3);
    // Scaling takes the shown lines only: half size is 2 x 2 averages.
    YuvPicture full = Decode(packs, 0, 352, 240, 3);
    YuvPicture half = Decode(packs, 0, 176, 120, 3);
    ASSERT_EQ(half.width, 176);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 176; ++x) {
            int sum = full.Y(2 * x, 2 * y) + full.Y(2 * x + 1, 2 * y) + full.Y(2 * x, 2 * y + 1) +
                      full.Y(2 * x + 1, 2 * y + 1);
            ASSERT_EQ(half.Y(x, y), sum / 4);
        }
}

// Requests that cannot be met give no picture and leave the decoder ready.
TEST(ThumbnailDecoderTest, RefusedRequests) {
    std::vector<uint8_t> packs = ReadFile(DataPath("i352x240_mpeg1.mpg"));
    const uint8_t* p = packs.data();
    const size_t n = packs.size();
    EXPECT_FALSE(DecodeStillBitmap(p, n, 81, 60, 3, nullptr));   // odd width
    EXPECT_FALSE(DecodeStillBitmap(p, n, 80, 61, 3, nullptr));   // odd height
    EXPECT_FALSE(DecodeStillBitmap(p, n, 80, 60, 0, nullptr));   // unknown mode
    EXPECT_FALSE(DecodeStillBitmap(p, n, 80, 60, 4, nullptr));
    EXPECT_FALSE(DecodeFrameBitmap(p, n, -1, 80, 60, 3));
    EXPECT_FALSE(DecodeFrameBitmap(p, n, 3, 80, 60, 3));         // past the last picture
    EXPECT_FALSE(DecodeStillBitmap(p, 2047, 80, 60, 3, nullptr));  // no whole pack
    EXPECT_FALSE(DecodeStillBitmap(nullptr, 0, 80, 60, 3, nullptr));
    std::vector<uint8_t> buf(80 * 60 * 2);
    // A pitch below the width would overlap the rows: refused.
    EXPECT_EQ(DecodeFrameYuy2(p, n, 0, 80, 60, 78, 3, buf.data(), buf.size()), 0);
    // The last row must fit; a wider pitch counts in the result.
    EXPECT_EQ(DecodeFrameYuy2(p, n, 0, 80, 60, 80, 3, buf.data(), buf.size() - 2), 0);
    EXPECT_EQ(DecodeFrameYuy2(p, n, 0, 80, 60, 80, 3, nullptr, buf.size()), 0);
    std::vector<uint8_t> wide(96 * 60 * 2, 0xEE);
    EXPECT_EQ(DecodeFrameYuy2(p, n, 0, 80, 60, 96, 3, wide.data(), wide.size()), 96 * 60 * 2);
    EXPECT_EQ(wide[160], 0xEE);  // padding of the first row untouched
    EXPECT_TRUE(DecodeStillBitmap(p, n, 80, 60, 3, nullptr));
}

// A damaged slice ends where the damage is found; the next slice goes on,
// so the rest of the picture is right.
TEST(ThumbnailDecoderTest, DamagedSliceLeavesTheRestOfThePicture) {
    std::vector<uint8_t> packs = ReadFile(DataPath("i720_ipp.mpg"));
    YuvPicture ref = DecodeWithLibav(DataPath("i720_ipp.mpg")).at(0);
    // Find the start code of slice 10 and scramble the bytes after it.
    size_t at = 0;
    for (size_t i = 0; i + 4 < packs.size(); ++i)
        if (packs[i] == 0 && packs[i + 1] == 0 && packs[i + 2] == 1 && packs[i + 3] == 10) {
            at = i;
            break;
        }
    ASSERT_NE(at, 0u);
    for (size_t i = at + 6; i < at + 40; ++i) packs[i] = static_cast<uint8_t>(packs[i] * 37 + 11);
    YuvPicture ours = Decode(packs, 0, 720, 480, 3);
    ASSERT_EQ(ours.width, 720);
    int damaged = 0;
    for (int y = 9 * 16; y < 10 * 16; ++y)
        for (int x = 0; x < 720; ++x) damaged += std::abs(ours.Y(x, y) - ref.Y(x, y)) > 1;
    EXPECT_GT(damaged, 0);
    for (int y = 0; y < 480; ++y) {
        if (y >= 9 * 16 && y < 10 * 16) continue;  // the damaged slice's row
        for (int x = 0; x < 720; ++x) ASSERT_NEAR(ours.Y(x, y), ref.Y(x, y), 1) << x << "," << y;
    }
}

// Unsupported chroma formats stop decoding with their text; the next call
// decodes normally.
TEST(ThumbnailDecoderTest, ChromaFormat422IsRefused) {
    std::vector<uint8_t> packs = ReadFile(DataPath("i352x240_mpeg1.mpg"));
    std::vector<uint8_t> mpeg2 = ReadFile(DataPath("i352x240_ilace.mpg"));
    std::vector<uint8_t> patched = mpeg2;
    bool found = false;
    for (size_t i = 0; i + 5 < patched.size(); ++i)
        if (patched[i] == 0 && patched[i + 1] == 0 && patched[i + 2] == 1 && patched[i + 3] == 0xB5 &&
            (patched[i + 4] >> 4) == 1) {
            patched[i + 5] = static_cast<uint8_t>((patched[i + 5] & ~0x06) | 2 << 1);  // chroma format 4:2:2
            found = true;
        }
    ASSERT_TRUE(found);
    ThumbnailDecoder dec;
    EXPECT_FALSE(dec.DecodeStillBitmap(patched.data(), patched.size(), 0, 0, 3, nullptr));
    EXPECT_EQ(dec.LastError(), "Only support format 4:2:0!");
    EXPECT_TRUE(dec.DecodeStillBitmap(mpeg2.data(), mpeg2.size(), 0, 0, 3, nullptr));
    EXPECT_EQ(dec.LastError(), "");
}

// The entry points may be called from several threads at once.
TEST(ThumbnailDecoderTest, CallsFromSeveralThreads) {
    std::vector<std::vector<uint8_t>> streams;
    std::vector<YuvPicture> expected;
    for (const Fixture& f : kFixtures) {
        streams.push_back(ReadFile(DataPath(f.file)));
        expected.push_back(Decode(streams.back(), 1, 160, 120, 3));
    }
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                size_t k = static_cast<size_t>(t + round) % streams.size();
                if (Decode(streams[k], 1, 160, 120, 3).y != expected[k].y) ++wrong;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Pictures ahead of the first I-picture: the first-I entry passes over
// them; the indexed entry never counts a P picture it cannot decode, and
// counts a B picture it cannot decode only while its counter is above 0.
TEST(ThumbnailDecoderTest, PicturesBeforeTheFirstIntraPicture) {
    std::vector<uint8_t> packs = ReadFile(DataPath("i352_ibbp.mpg"));
    std::vector<YuvPicture> ref = DecodeWithLibav(DataPath("i352_ibbp.mpg"));  // I B B P P
    std::vector<uint8_t> es;
    ASSERT_TRUE(kiso::still::ExtractVideoStream(packs.data(), packs.size(), es));
    es.resize(es.size() - 4);  // the appended sequence end code
    // Coded order: sequence header, GOP, I0 P3 B1 B2 P4. Lead with a copy of
    // P3 B1 B2 P4 behind the sequence header.
    std::vector<size_t> pictures;
    for (size_t i = 0; i + 3 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0) pictures.push_back(i);
    ASSERT_EQ(pictures.size(), 5u);
    size_t gop = 0;
    for (size_t i = 0; i + 3 < es.size() && !gop; ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB8) gop = i;
    std::vector<uint8_t> led(es.begin(), es.begin() + static_cast<ptrdiff_t>(gop));  // sequence header
    led.insert(led.end(), es.begin() + static_cast<ptrdiff_t>(pictures[1]), es.end());  // P3 B1 B2 P4
    led.insert(led.end(), es.begin(), es.end());  // the whole stream again
    std::vector<uint8_t> led_packs;
    WrapInPacks(led.data(), led.size(), led_packs);

    kiso::BitmapPtr first = DecodeStillBitmap(led_packs.data(), led_packs.size(), 0, 0, 3, nullptr);
    kiso::BitmapPtr clean = DecodeStillBitmap(packs.data(), packs.size(), 0, 0, 3, nullptr);
    ASSERT_TRUE(first && clean);
    EXPECT_EQ(0, std::memcmp(first->Bits(), clean->Bits(), clean->ImageSize()));

    // The leading B pictures count while the counter is above 0, so indexes
    // 0, 1 and 2 all come to I0; from 2 on the stream's own pictures follow.
    for (int index : {0, 1, 2}) EXPECT_LE(Compare(Decode(led_packs, index, 352, 480, 3), ref[0]).max, 1);
    for (int index = 3; index < 7; ++index)
        EXPECT_LE(Compare(Decode(led_packs, index, 352, 480, 3), ref[index - 2]).max, 1) << index;
    EXPECT_EQ(Decode(led_packs, 7, 352, 480, 3).width, 0);
}

namespace {

// Every picture our decoder gives for the packs, in display order, and the
// text of the fault that ended the last call.
struct OurPictures {
    std::vector<YuvPicture> pictures;
    std::string error;
};

OurPictures DecodeAll(const std::vector<uint8_t>& packs, int w, int h) {
    ThumbnailDecoder dec;
    OurPictures out;
    for (int i = 0; i < 64; ++i) {
        YuvPicture p = DecodeIndex(dec, packs, i, w, h);
        out.error = dec.LastError();
        if (p.width == 0) break;
        out.pictures.push_back(std::move(p));
    }
    return out;
}

// Our decoder gives every picture of `ref` from the packs, each within one
// step per sample, and reports no fault.
void ExpectAllPictures(const std::vector<uint8_t>& packs, const std::vector<YuvPicture>& ref) {
    ASSERT_FALSE(ref.empty());
    const OurPictures ours = DecodeAll(packs, ref[0].width, ref[0].height);
    EXPECT_EQ(ours.error, "");
    ASSERT_EQ(ours.pictures.size(), ref.size());
    for (size_t i = 0; i < ref.size(); ++i) EXPECT_LE(Compare(ours.pictures[i], ref[i]).max, 1) << "picture " << i;
}

// Offset of the n-th (from 0) start code `code` in the stream.
size_t NthStartCode(const std::vector<uint8_t>& es, uint8_t code, int n) {
    for (size_t i = 0; i + 3 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == code && n-- == 0) return i;
    return std::string::npos;
}

}  // namespace

// Damaged headers between the pictures are passed over to the next start
// code, keeping the last sound sequence header: every picture of the
// stream is decoded as libavcodec decodes the undamaged stream, and no
// fault is reported. (libavcodec itself takes a sequence header of size 0
// and then refuses the pictures after it.)
TEST(ThumbnailDecoderTest, DamagedHeadersArePassedOver) {
    const std::vector<uint8_t> packs = ReadFile(DataPath("i720_ipp.mpg"));  // I P P P
    const std::vector<YuvPicture> ref = DecodeWithLibav(DataPath("i720_ipp.mpg"));
    std::vector<uint8_t> es;
    ASSERT_TRUE(kiso::still::ExtractVideoStream(packs.data(), packs.size(), es));
    es.resize(es.size() - 4);  // the appended sequence end code
    const size_t second_picture = NthStartCode(es, 0x00, 1);
    const size_t second_slice = NthStartCode(es, 0x01, 1);  // of the second picture
    ASSERT_NE(second_picture, std::string::npos);
    ASSERT_NE(second_slice, std::string::npos);
    std::vector<uint8_t> repeated;
    for (int i = 0; i < 200; ++i) repeated.insert(repeated.end(), {0x00, 0x00, 0x01, 0xB3});
    struct DamageCase {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
    };
    const DamageCase cases[] = {
        {"repeated sequence start codes", second_picture, repeated},
        {"a sequence header cut after its sizes", second_picture, {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x01, 0xE0}},
        {"a sequence header of size 0", second_picture, {0x00, 0x00, 0x01, 0xB3, 0, 0, 0, 0x13, 0xFF, 0xFF, 0xE0, 0x18}},
        {"a picture header cut after its first byte", second_picture, {0x00, 0x00, 0x01, 0x00, 0x01}},
        {"an extension cut at once", second_slice, {0x00, 0x00, 0x01, 0xB5}},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> damaged = es;
        damaged.insert(damaged.begin() + static_cast<ptrdiff_t>(c.at), c.bytes.begin(), c.bytes.end());
        std::vector<uint8_t> damaged_packs;
        WrapInPacks(damaged.data(), damaged.size(), damaged_packs);
        ExpectAllPictures(damaged_packs, ref);
    }
}

// A video packet whose length runs past its pack keeps the pack's bytes:
// no picture is lost.
TEST(ThumbnailDecoderTest, OversizedPacketLengthsLoseNoPicture) {
    std::vector<uint8_t> packs = ReadFile(DataPath("i720_ipp.mpg"));
    const std::vector<YuvPicture> clean = DecodeWithLibav(DataPath("i720_ipp.mpg"));
    int changed = 0;
    for (size_t off = 0; off + kiso::still::kPackSize <= packs.size(); off += kiso::still::kPackSize) {
        uint8_t* p = packs.data() + off;
        for (size_t i = 14; i + 6 < kiso::still::kPackSize; ++i)
            if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xE0) {
                const size_t length = static_cast<size_t>(p[i + 4]) << 8 | p[i + 5];
                if (i + 6 + length == kiso::still::kPackSize) {  // a packet that fills its pack
                    p[i + 4] = p[i + 5] = 0xFF;
                    ++changed;
                }
                break;
            }
    }
    ASSERT_GT(changed, 4);
    ExpectAllPictures(packs, clean);
}

// The outside case: a run of repeated sequence start codes in the second
// pack. The I picture's slices under the run are lost; the pictures are
// still decoded, as many as libavcodec finds in the whole packs (the file's
// short tail holds one more, which the decoder does not take), and no
// fault is reported (it was "out of memory"). The lost slices are
// concealed by libavcodec, so the pictures themselves differ.
TEST(ThumbnailDecoderTest, RepeatedSequenceStartCodesInAForeignStream) {
    std::vector<uint8_t> packs = ReadFile(DataPath("F3_repeated_sequence_start.mpg"));
    packs.resize(packs.size() / kiso::still::kPackSize * kiso::still::kPackSize);
    const std::string whole = ::testing::TempDir() + "still_whole_packs_" + std::to_string(getpid()) + ".mpg";
    std::ofstream(whole, std::ios::binary)
        .write(reinterpret_cast<const char*>(packs.data()), static_cast<std::streamsize>(packs.size()));
    const size_t libav_count = DecodeWithLibav(whole).size();
    std::remove(whole.c_str());
    const OurPictures ours = DecodeAll(packs, 720, 576);
    EXPECT_EQ(ours.error, "");
    EXPECT_EQ(ours.pictures.size(), 3u);  // I P P
    EXPECT_EQ(ours.pictures.size(), libav_count);
}

// A sequence header whose size extension goes past what the decoder holds
// is named as such.
TEST(ThumbnailDecoderTest, OversizedPicturesAreNamed) {
    std::vector<uint8_t> packs = ReadFile(DataPath("i352x240_ilace.mpg"));
    bool found = false;
    for (size_t i = 0; i + 6 < packs.size(); ++i)
        if (packs[i] == 0 && packs[i + 1] == 0 && packs[i + 2] == 1 && packs[i + 3] == 0xB5 && (packs[i + 4] >> 4) == 1) {
            packs[i + 5] |= 0x01;  // horizontal size extension: 8192 more
            found = true;
        }
    ASSERT_TRUE(found);
    ThumbnailDecoder dec;
    EXPECT_FALSE(dec.DecodeStillBitmap(packs.data(), packs.size(), 0, 0, 3, nullptr));
    EXPECT_EQ(dec.LastError(), "Picture size not supported");
}
