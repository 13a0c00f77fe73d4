/*
 * Tests the core without the filter framework, by building MediaSample values over plain vectors
 * and calling Transform directly. Expected pictures come from ConvertYuy2Lines itself, so these
 * tests check which path a sample takes, its bounds and its line pitch, not the conversion's
 * arithmetic. The fixture gives each test a fresh core, and Start connects a format and begins a
 * stream, possibly several times in one test. The last test runs Transform on a second thread
 * while the switches and the snapshot are used from the first.
 */
#include "tv/media/CorvIPCnv/ipcnv_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "tv/media/CorvIPCnv/yuy2_line_conversion.h"

namespace kiso::ipcnv {
namespace {

constexpr int32_t kFrameWidth = 720;
constexpr int32_t kFrameHeight = 480;
constexpr size_t kFrameLine = kFrameWidth * 2;
// 1440 bytes a line times 480 lines is 691200 bytes.
constexpr size_t kImage = kFrameLine * kFrameHeight;

// A picture whose odd lines move against the even ones, so that converting
// changes it.
std::vector<uint8_t> MovingPicture(size_t line, int32_t height, uint32_t seed = 1) {
    // The fixed seed makes each run use the same picture. Even lines hold values below 64 and odd
    // lines hold 200, so neighbouring lines differ strongly.
    std::mt19937 rng(seed);
    std::vector<uint8_t> p(line * size_t(height));
    for (int32_t y = 0; y < height; ++y)
        for (size_t x = 0; x < line; ++x) p[size_t(y) * line + x] = static_cast<uint8_t>(y % 2 ? 200 : rng() % 64);
    return p;
}

std::vector<uint8_t> Converted(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out(in.size());
    ConvertYuy2Lines(in.data(), kFrameLine, out.data(), kFrameLine, kFrameWidth, kFrameHeight);
    return out;
}

// Owns the bytes that its sample points to. A copied Buffer would still point into the original's
// vector, so the tests build each one in place.
struct Buffer {
    std::vector<uint8_t> bytes;
    MediaSample sample;
    explicit Buffer(std::vector<uint8_t> b, size_t length = SIZE_MAX) : bytes(std::move(b)) {
        sample.data = bytes.data();
        sample.size = bytes.size();
        // SIZE_MAX stands for a completely filled buffer; outputs pass 0, as they hold no data
        // yet.
        sample.length = length == SIZE_MAX ? bytes.size() : length;
    }
};

class IPCnvCoreTest : public ::testing::Test {
protected:
    // Connects anew each time, so one test can restart the same core with another size. Settings
    // such as the enable switch and buffering survive the restart.
    HRESULT Start(int32_t width = kFrameWidth, int32_t height = kFrameHeight, uint16_t bits = 16) {
        core.Connect(VideoFormat{width, height, bits});
        return core.StartStreaming();
    }
    CIPCnvCore core;
};

TEST_F(IPCnvCoreTest, StartChecksTheFormat) {
    // Each failing case meets a different limit: 360 is not a multiple of 16, 12 bits still give a
    // non-zero size but are not YUY2, and 2^20 x 2^20 at two bytes is 2^41, far over INT32_MAX. A
    // height of -480 passes because the magnitude counts.
    struct Case {
        int32_t width, height;
        uint16_t bits;
        HRESULT want;
    } cases[] = {
        {720, 480, 16, S_OK},      {720, -480, 16, S_OK},   {720, 576, 16, S_OK},
        {360, 480, 16, E_FAIL},    {0, 480, 16, E_FAIL},    {720, 0, 16, E_FAIL},
        {720, 480, 0, E_FAIL},     {720, 480, 12, E_FAIL},  {INT32_MIN, INT32_MIN, 16, E_FAIL},
        {1 << 20, 1 << 20, 16, E_FAIL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Start(c.width, c.height, c.bits), c.want) << c.width << " x " << c.height << " x " << c.bits;
    core.Connect(std::nullopt);
    EXPECT_EQ(core.StartStreaming(), E_FAIL);
    EXPECT_TRUE(CIPCnvCore::IsConvertible(720, 480));
    EXPECT_TRUE(CIPCnvCore::IsConvertible(320, 480));
    EXPECT_FALSE(CIPCnvCore::IsConvertible(720, 576));
    EXPECT_FALSE(CIPCnvCore::IsConvertible(336, 480));
}

TEST_F(IPCnvCoreTest, ConvertsPackedAndStridedOutputAndCopiesSampleTimes) {
    const std::vector<uint8_t> picture = MovingPicture(kFrameLine, kFrameHeight);
    const std::vector<uint8_t> want = Converted(picture);
    // If converting left the picture unchanged, the comparisons below could not tell a conversion
    // from a copy.
    ASSERT_NE(want, picture);
    // The first pitch is packed, the second has 64 bytes of padding after each line, 1504 in all.
    for (size_t pitch : {kFrameLine, kFrameLine + 64}) {
        ASSERT_EQ(Start(), S_OK);
        Buffer in(picture), out(std::vector<uint8_t>(pitch * kFrameHeight, 0xEE), 0);
        in.sample.timeValid = true, in.sample.timeStart = 100, in.sample.timeEnd = 200;
        in.sample.mediaTimeValid = true, in.sample.mediaTimeStart = 7, in.sample.mediaTimeEnd = 8;
        in.sample.syncPoint = true;
        ASSERT_EQ(core.Transform(&in.sample, &out.sample), S_OK);
        // The reported length covers the padding too, not just the picture's bytes.
        EXPECT_EQ(out.sample.length, pitch * kFrameHeight);
        // Lines are compared one by one because the expected picture is packed while the output
        // may have padding between lines.
        for (int32_t y = 0; y < kFrameHeight; ++y)
            ASSERT_TRUE(std::equal(want.begin() + y * kFrameLine, want.begin() + (y + 1) * kFrameLine,
                                   out.bytes.begin() + y * pitch)) << "pitch " << pitch << " line " << y;
        EXPECT_TRUE(out.sample.timeValid);
        EXPECT_EQ(out.sample.timeStart, 100);
        EXPECT_EQ(out.sample.timeEnd, 200);
        EXPECT_EQ(out.sample.mediaTimeStart, 7);
        EXPECT_EQ(out.sample.mediaTimeEnd, 8);
        EXPECT_TRUE(out.sample.syncPoint);
    }
}

TEST_F(IPCnvCoreTest, UnconvertedPicturesAreCopied) {
    // A size that is not converted, and the switch turned off.
    const std::vector<uint8_t> tall = MovingPicture(kFrameLine, 576);
    ASSERT_EQ(Start(kFrameWidth, 576), S_OK);
    Buffer in(tall), out(std::vector<uint8_t>(tall.size()), 0);
    ASSERT_EQ(core.Transform(&in.sample, &out.sample), S_OK);
    EXPECT_EQ(out.bytes, tall);

    const std::vector<uint8_t> picture = MovingPicture(kFrameLine, kFrameHeight);
    ASSERT_EQ(Start(), S_OK);
    Buffer in2(picture), out2(std::vector<uint8_t>(kImage), 0);
    ASSERT_EQ(core.Transform(&in2.sample, &out2.sample), S_OK);
    EXPECT_EQ(out2.bytes, Converted(picture));
    // The switch is read per sample, so it works in the middle of a stream without a restart. It
    // also stays off for the strided part below.
    EXPECT_EQ(core.SetEnable(0), S_OK);
    ASSERT_EQ(core.Transform(&in2.sample, &out2.sample), S_OK);
    EXPECT_EQ(out2.bytes, picture);

    // Strided copies keep the output's padding.
    ASSERT_EQ(Start(), S_OK);
    Buffer out3(std::vector<uint8_t>((kFrameLine + 32) * kFrameHeight, 0xEE), 0);
    ASSERT_EQ(core.Transform(&in2.sample, &out3.sample), S_OK);
    for (int32_t y = 0; y < kFrameHeight; ++y) {
        ASSERT_TRUE(std::equal(picture.begin() + y * kFrameLine, picture.begin() + (y + 1) * kFrameLine,
                               out3.bytes.begin() + y * (kFrameLine + 32)));
        // The first padding byte after each line must keep its 0xEE fill, which shows that a copy
        // writes 1440 bytes a line and no more.
        ASSERT_EQ(out3.bytes[y * (kFrameLine + 32) + kFrameLine], 0xEE);
    }
}

TEST_F(IPCnvCoreTest, PlainCopyIsBoundedByTheOutputAndKeepsShortTails) {
    // 16 pixels make 32 bytes a line, and four lines make 128.
    ASSERT_EQ(Start(16, 4), S_OK);  // 128 bytes, not converted
    // Data longer than the picture, not a multiple of 16.
    std::vector<uint8_t> bytes(160);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i + 1);
    Buffer in(bytes, 133);
    Buffer packed(std::vector<uint8_t>(128), 0);
    // The copy takes the smallest of 133 bytes of data, 160 of input buffer and 128 of output, so
    // 128. This first output also marks the stream as packed.
    ASSERT_EQ(core.Transform(&in.sample, &packed.sample), S_OK);
    EXPECT_TRUE(std::equal(packed.bytes.begin(), packed.bytes.end(), bytes.begin()));
    // A later, larger output takes the whole data, its odd tail included.
    Buffer larger(std::vector<uint8_t>(160, 0), 0);
    // Now the smallest of 133, 160 and 160 is 133, so byte 133 is the first one left at 0.
    ASSERT_EQ(core.Transform(&in.sample, &larger.sample), S_OK);
    EXPECT_TRUE(std::equal(larger.bytes.begin(), larger.bytes.begin() + 133, bytes.begin()));
    EXPECT_EQ(larger.bytes[133], 0);
}

TEST_F(IPCnvCoreTest, UnfittingSamplesAreSkipped) {
    const std::vector<uint8_t> picture = MovingPicture(kFrameLine, kFrameHeight);
    ASSERT_EQ(Start(), S_OK);
    Buffer in(picture);
    // Output size not a multiple of the height, then a pitch below a line.
    Buffer ragged(std::vector<uint8_t>(kImage + 1, 0xEE), 0);
    // 691201 bytes leave a remainder of 1 over 480 lines, so no whole pitch exists.
    EXPECT_EQ(core.Transform(&in.sample, &ragged.sample), S_FALSE);
    Buffer narrow(std::vector<uint8_t>((kFrameLine - 2) * kFrameHeight, 0xEE), 0);
    // A pitch of 1438 is two bytes short of a line. Neither refusal fixes the pitch, so the
    // fitting buffer below is still measured as a first one.
    EXPECT_EQ(core.Transform(&in.sample, &narrow.sample), S_FALSE);
    // The first fitting one fixes the pitch; a smaller one later is skipped.
    Buffer fits(std::vector<uint8_t>(kImage), 0);
    EXPECT_EQ(core.Transform(&in.sample, &fits.sample), S_OK);
    Buffer smaller(std::vector<uint8_t>(kImage - kFrameLine, 0xEE), 0);
    // 689760 bytes is an exact multiple of 480, but the size is now compared with the fixed 691200
    // instead of being measured again.
    EXPECT_EQ(core.Transform(&in.sample, &smaller.sample), S_FALSE);
    // A short input is neither converted nor read past its end.
    std::vector<uint8_t> shortPicture(picture.begin(), picture.end() - 1);
    Buffer shortIn(shortPicture);
    Buffer out(std::vector<uint8_t>(kImage, 0xEE), 0);
    EXPECT_EQ(core.Transform(&shortIn.sample, &out.sample), S_FALSE);
    // The size check comes before the conversion, so a skipped sample leaves the output bytes
    // untouched.
    EXPECT_EQ(out.bytes, std::vector<uint8_t>(kImage, 0xEE));
    EXPECT_EQ(core.Transform(nullptr, &out.sample), E_POINTER);
    EXPECT_EQ(core.Transform(&in.sample, nullptr), E_POINTER);
}

TEST_F(IPCnvCoreTest, BlackStartFramesAfterEveryStart) {
    EXPECT_EQ(core.SetBlackFrameCount(-1), E_INVALIDARG);
    ASSERT_EQ(core.SetBlackFrameCount(3), S_OK);
    const std::vector<uint8_t> picture = MovingPicture(kFrameLine, kFrameHeight);
    std::vector<uint8_t> black(kImage);
    for (size_t i = 0; i < black.size(); ++i) black[i] = (i & 1) ? 128 : 0;
    // The second run shows that each start loads the count again, although the first run used it
    // up.
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(Start(), S_OK);
        for (int n = 0; n < 4; ++n) {
            // The input has to be rebuilt for each frame, because Transform blackens it in place.
            Buffer in(picture), out(std::vector<uint8_t>(kImage), 0);
            ASSERT_EQ(core.Transform(&in.sample, &out.sample), S_OK);
            if (n < 3) {
                // The input is checked as well, since the black is written there first and reaches
                // the output through the normal conversion.
                EXPECT_EQ(in.bytes, black) << "run " << run << " frame " << n;
                EXPECT_EQ(out.bytes, black) << "run " << run << " frame " << n;
            } else {
                EXPECT_EQ(out.bytes, Converted(picture));
            }
        }
    }
}

// Walks through the answers in the order the core checks them: null size, no connection, no
// format, the size query, and then a read without a snapshot.
TEST_F(IPCnvCoreTest, SnapshotAnswers) {
    int32_t size = 0;
    uint8_t byte = 0;
    EXPECT_EQ(core.GetCurrentBuffer(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(core.GetCurrentBuffer(&size, nullptr), VFW_E_NOT_CONNECTED);
    core.Connect(std::nullopt);
    EXPECT_EQ(core.GetCurrentBuffer(&size, nullptr), E_UNEXPECTED);
    ASSERT_EQ(Start(), S_OK);
    EXPECT_EQ(core.GetCurrentBuffer(&size, nullptr), S_OK);
    EXPECT_EQ(size, 691200);
    size = 0;
    // A real buffer with a size of 0 is refused before any state is looked at.
    EXPECT_EQ(core.GetCurrentBuffer(&size, &byte), E_INVALIDARG);
    size = 1;
    EXPECT_EQ(core.GetCurrentBuffer(&size, &byte), E_INVALIDARG);  // none taken yet
    EXPECT_EQ(core.SetBufferSamples(1), S_OK);
    // Buffering is on, but no sample has gone through Transform, so there is still nothing to
    // read.
    EXPECT_EQ(core.GetCurrentBuffer(&size, &byte), E_INVALIDARG);
}

TEST_F(IPCnvCoreTest, SnapshotIsAsReceivedForPackedAndConvertedForStridedOutput) {
    const std::vector<uint8_t> picture = MovingPicture(kFrameLine, kFrameHeight);
    // Set once before the loop; a restart drops the old snapshot but leaves buffering on.
    ASSERT_EQ(core.SetBufferSamples(1), S_OK);
    for (size_t pitch : {kFrameLine, kFrameLine + 32}) {
        ASSERT_EQ(Start(), S_OK);
        Buffer in(picture), out(std::vector<uint8_t>(pitch * kFrameHeight), 0);
        ASSERT_EQ(core.Transform(&in.sample, &out.sample), S_OK);
        std::vector<uint8_t> still(kImage + 100, 0xEE);
        int32_t size = int32_t(still.size());
        ASSERT_EQ(core.GetCurrentBuffer(&size, still.data()), S_OK);
        // The caller offered 691300 bytes, and the size comes back as the 691200 that were
        // written.
        EXPECT_EQ(size, int32_t(kImage));
        still.resize(kImage);
        EXPECT_EQ(still, pitch == kFrameLine ? picture : Converted(picture)) << "pitch " << pitch;
        // A smaller buffer takes what fits and keeps its size.
        std::vector<uint8_t> part(100);
        size = 100;
        ASSERT_EQ(core.GetCurrentBuffer(&size, part.data()), S_OK);
        EXPECT_EQ(size, 100);
        EXPECT_TRUE(std::equal(part.begin(), part.end(), still.begin()));
    }
    // Turning buffering off invalidates the snapshot.
    ASSERT_EQ(core.SetBufferSamples(0), S_OK);
    uint8_t byte = 0;
    int32_t size = 1;
    EXPECT_EQ(core.GetCurrentBuffer(&size, &byte), E_INVALIDARG);
}

// The streaming thread transforms while the application switches and reads.
TEST(IPCnvCoreThreads, SwitchesAndSnapshotsWhileStreaming) {
    CIPCnvCore core;
    core.Connect(VideoFormat{kFrameWidth, kFrameHeight, 16});
    ASSERT_EQ(core.StartStreaming(), S_OK);
    const std::vector<uint8_t> picture = MovingPicture(kFrameLine, kFrameHeight);
    const std::vector<uint8_t> converted = Converted(picture);
    std::atomic<bool> stop{false};
    // The streaming thread only counts its mismatches; the total is checked after the join.
    std::atomic<int> wrong{0};
    std::thread streaming([&] {
        Buffer out(std::vector<uint8_t>(kImage), 0);
        while (!stop.load()) {
            Buffer in(picture);
            if (core.Transform(&in.sample, &out.sample) != S_OK) ++wrong;
            // Transform reads the switch once per sample, so a frame is wholly copied or wholly
            // converted, never a mix, even when the switch changes meanwhile.
            if (out.bytes != picture && out.bytes != converted) ++wrong;
        }
    });
    std::vector<uint8_t> still(kImage);
    int taken = 0;
    // The rounds alternate the switch, starting with off. Each SetBufferSamples call drops the old
    // snapshot and waits 50 ms, and each failed read waits another 20 ms before the next try.
    for (int i = 0; i < 6; ++i) {
        core.SetEnable(i % 2);
        core.SetBufferSamples(1);
        int32_t size = int32_t(still.size());
        for (int tries = 0; tries < 5; ++tries)
            if (core.GetCurrentBuffer(&size, still.data()) == S_OK) {
                ++taken;
                // The output is packed, so the snapshot is the picture as received whether the
                // switch is on or off.
                EXPECT_EQ(still, picture);
                break;
            }
    }
    stop = true;
    streaming.join();
    EXPECT_EQ(wrong.load(), 0);
    // Without this, a run in which no snapshot was ever ready would pass without comparing one.
    EXPECT_GT(taken, 0);
}

}  // namespace
}  // namespace kiso::ipcnv
