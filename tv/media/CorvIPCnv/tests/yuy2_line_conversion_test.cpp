/*
 * Checks the conversion from single hand-computed groups up to whole pictures. The group cases fix
 * the blending rule for both forms, a comparison over many sizes ties the fast form to the plain
 * one, and a separate Python model judges full frames. The random generators have fixed seeds, so
 * each run sees the same bytes and a failure can be repeated.
 */
#include "tv/media/CorvIPCnv/yuy2_line_conversion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace kiso::ipcnv {
namespace {

constexpr uint32_t kWidth = 720;
constexpr uint32_t kHeight = 480;
constexpr size_t kLine = kWidth * 2;

// The generator is passed by reference and moves on, so successive calls give different frames.
std::vector<uint8_t> RandomFrame(std::mt19937& rng, uint32_t width, uint32_t height) {
    std::vector<uint8_t> f(size_t(width) * 2 * height);
    for (auto& b : f) b = static_cast<uint8_t>(rng());
    return f;
}

// Both pitches are the packed row length. The 0xEE fill makes a byte that was never written stand
// out in comparisons.
std::vector<uint8_t> Convert(const std::vector<uint8_t>& in, uint32_t width, uint32_t height) {
    std::vector<uint8_t> out(in.size(), 0xEE);
    ConvertYuy2Lines(in.data(), width * 2, out.data(), width * 2, width, height);
    return out;
}

TEST(Yuy2LineConversion, StillPictureWithEqualFieldsPassesUnchanged) {
    std::mt19937 rng(7);
    std::vector<uint8_t> in = RandomFrame(rng, kWidth, kHeight);
    // Each odd line becomes a copy of the even line above it, so all first-luma differences are 0
    // and no group moves, although the lines below are random.
    for (uint32_t k = 1; k < kHeight; k += 2)
        std::copy_n(in.begin() + (k - 1) * kLine, kLine, in.begin() + k * kLine);
    EXPECT_EQ(Convert(in, kWidth, kHeight), in);
}

// One 4-byte group on line 1 of a three-line picture, 8 pixels wide.
struct GroupCase {
    uint8_t above0, own0, below0;
    uint8_t above1, own1, below1;
    uint8_t want0, want1;
};

class Yuy2GroupCases : public ::testing::TestWithParam<GroupCase> {};

TEST_P(Yuy2GroupCases, BlendsOnlyMovingGroups) {
    const GroupCase c = GetParam();
    const uint32_t width = 8, height = 3;
    std::vector<uint8_t> in(size_t(width) * 2 * height, 0);
    uint8_t* above = &in[4];
    uint8_t* own = &in[16 + 4];
    uint8_t* below = &in[32 + 4];
    above[0] = c.above0, own[0] = c.own0, below[0] = c.below0;
    above[2] = c.above1, own[2] = c.own1, below[2] = c.below1;
    // The chroma differs from line to line, so blending it by mistake would show: U would become
    // (2 x 11 + 22 + 33) >> 2 = 19 and not stay 22.
    above[1] = 11, own[1] = 22, below[1] = 33;  // chroma U
    above[3] = 44, own[3] = 55, below[3] = 66;  // chroma V
    for (auto convert : {&ConvertYuy2Lines, &ConvertYuy2LinesPlain}) {
        std::vector<uint8_t> out(in.size());
        convert(in.data(), width * 2, out.data(), width * 2, width, height);
        EXPECT_EQ(out[16 + 4], c.want0);
        EXPECT_EQ(out[16 + 6], c.want1);
        EXPECT_EQ(out[16 + 5], 22);
        EXPECT_EQ(out[16 + 7], 55);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + 16, in.begin()));
        EXPECT_TRUE(std::equal(out.begin() + 32, out.end(), in.begin() + 32));
    }
}

// In the second case the first luma gives (2 x 125 + 100 + 60) >> 2 = 410 >> 2 = 102, the half
// being cut off. In the last, the second luma reaches the largest sum, 1020 >> 2 = 255, and still
// fits a byte.
INSTANTIATE_TEST_SUITE_P(Cases, Yuy2GroupCases, ::testing::Values(
    // A difference of 24 keeps the group; 25 blends both lumas.
    GroupCase{124, 100, 60, 200, 0, 10, 100, 0},
    GroupCase{125, 100, 60, 200, 0, 10, 102, (400 + 0 + 10) >> 2},
    // Only the first luma decides: a still first luma keeps a moving second.
    GroupCase{100, 100, 100, 0, 255, 0, 100, 255},
    // Downward moves count the same; the extremes stay in range.
    GroupCase{0, 255, 255, 255, 255, 255, (0 + 255 + 255) >> 2, 255}));

TEST(Yuy2LineConversion, LastLineOfEvenHeightIsCopiedAndStridesAreKept) {
    std::mt19937 rng(3);
    const uint32_t width = 32, height = 6;
    const std::vector<uint8_t> in = RandomFrame(rng, width, height);
    // Destination rows are 104 bytes apart for 64 bytes of picture, while the source is packed, so
    // mixing up the two pitches shows.
    const size_t pitch = width * 2 + 40;
    std::vector<uint8_t> out(pitch * height, 0xEE);
    ConvertYuy2Lines(in.data(), width * 2, out.data(), pitch, width, height);
    const std::vector<uint8_t> packed = Convert(in, width, height);
    for (uint32_t y = 0; y < height; ++y) {
        EXPECT_TRUE(std::equal(packed.begin() + y * width * 2, packed.begin() + (y + 1) * width * 2,
                               out.begin() + y * pitch))
            << "line " << y;
        EXPECT_EQ(out[y * pitch + width * 2], 0xEE) << "padding of line " << y;
    }
    EXPECT_TRUE(std::equal(in.end() - width * 2, in.end(), packed.end() - width * 2));
}

TEST(Yuy2LineConversion, FastFormEqualsPlainFormForAnyWidth) {
    std::mt19937 rng(11);
    // Widths 2 and 6 give 4 and 12 bytes, too short for a 16-byte step; 16 and 720 divide evenly;
    // 18 gives two steps and one group left over. Heights 1 and 2 have no line to blend.
    for (uint32_t width : {2u, 6u, 16u, 18u, 720u}) {
        for (uint32_t height : {1u, 2u, 5u, 8u}) {
            std::vector<uint8_t> in = RandomFrame(rng, width, height);
            std::vector<uint8_t> fast(in.size()), plain(in.size());
            ConvertYuy2Lines(in.data(), width * 2, fast.data(), width * 2, width, height);
            ConvertYuy2LinesPlain(in.data(), width * 2, plain.data(), width * 2, width, height);
            EXPECT_EQ(fast, plain) << width << " x " << height;
        }
    }
}

TEST(Yuy2LineConversion, EqualsNumPyModelOnRandomFrames) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // files.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("kiso-yuy2-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream in(dir / "in.raw", std::ios::binary), out(dir / "out.raw", std::ios::binary);
    std::mt19937 rng(20);
    for (int n = 0; n < 3; ++n) {
        // Smooth frames with noise make both still and moving groups common.
        std::vector<uint8_t> frame = RandomFrame(rng, kWidth, kHeight);
        // Each byte is the one above plus a step of -20 to 20 for n = 1, or -40 to 40 for n = 2.
        // Steps up to 24 stay still, except where the byte wraps: 250 + 20 becomes 14, a
        // difference of 236. Frame 0 stays pure noise.
        if (n > 0)
            for (size_t i = kLine; i < frame.size(); ++i)
                frame[i] = static_cast<uint8_t>(frame[i - kLine] + int(rng() % (n == 1 ? 41 : 81)) - (n == 1 ? 20 : 40));
        const std::vector<uint8_t> converted = Convert(frame, kWidth, kHeight);
        in.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
        out.write(reinterpret_cast<const char*>(converted.data()), std::streamsize(converted.size()));
    }
    // Both files are closed first, so that all buffered bytes are written before the model reads
    // them.
    in.close();
    out.close();
    const std::string command = std::string(IPCNV_PYTHON) + " " + IPCNV_TEST_MODELS +
                                "/yuy2_progressive.py 720 480 " + (dir / "in.raw").string() + " " +
                                (dir / "out.raw").string();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kiso::ipcnv
