// The still-picture helpers against outside references: Pillow and
// ImageMagick read what SaveBmp writes, and NumPy and Pillow models give
// what the resize paths and the deinterlace filter must produce.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/testing/command_output.h"
#include "platform/testing/temp_home.h"
#include "tv/app/deinterlace_still_filter.h"
#include "tv/app/dib_bitmap.h"
#include "tv/app/tests/picture_test_support.h"

namespace kiso::tvapp {
namespace {

using testing::NoisyGradient;
using testing::RandomPicture;

// Each test writes its pictures as files under the temporary home and passes their paths to a
// Python script in a separate process, so the expected result is computed apart from the C++ code.
class ReferenceModels : public ::testing::Test {
protected:
    // Runs a check of bitmap_models.py; true when it holds.
    bool Check(const std::string& arguments) {
        // The arguments reach a shell unquoted, so paths and names passed here must hold no spaces
        // or shell characters.
        const std::string command =
            std::string(BITMAPS_PYTHON) + " " + BITMAPS_TEST_MODELS + "/bitmap_models.py " + arguments;
        const int rc = std::system(command.c_str());
        // A non-fatal failure lets the remaining cases run, and the message holds the exact
        // command that failed.
        if (rc != 0) ADD_FAILURE() << command;
        return rc == 0;
    }
    std::string Path(const std::string& name) const { return home.path() + "/" + name; }
    // Saves at the picture's own depth. The assertions return from this helper alone: the calling
    // test carries on after a failure here.
    void Save(const DibSection& picture, const std::string& name) {
        CDibBitmap bmp;
        ASSERT_EQ(bmp.CopyFrom(&picture), 1);
        ASSERT_EQ(bmp.SaveBmp(Path(name), picture.BitsPerPixel()), 1);
    }
    kiso::testing::TempHome home;
};

TEST_F(ReferenceModels, PillowAndImageMagickReadSavedFiles) {
    // A width of 641 at 24 bits needs 1923 bytes a row, which BMP pads to 1924. The 32-bit cases
    // and 640 at 24 bits (1920) need no padding, so both row layouts are covered.
    struct Case {
        int32_t width, height;
        int bits;
    } cases[] = {{641, 5, 24}, {641, 5, 32}, {640, 480, 24}, {3, 1, 32}};
    for (const Case& c : cases) {
        DibPtr picture = RandomPicture(c.width, c.height, c.bits, uint32_t(c.width + c.bits));
        Save(*picture, "saved.bmp");
        // The raw bytes come straight from the picture's memory and not through SaveBmp, giving
        // the script something independent to compare the BMP with.
        testing::WriteFile(Path("saved.raw"), std::vector<uint8_t>(picture->Bits(), picture->Bits() + picture->ImageSize()));
        Check("pillow " + Path("saved.bmp") + " " + Path("saved.raw") + " " + std::to_string(c.width) + " " +
              std::to_string(c.height) + " " + std::to_string(c.bits));
        // %z is the depth per channel, hence 8 for both 24 and 32 bits. With stderr merged in, a
        // warning from identify also breaks the exact comparison.
        const std::string identified = kiso::testing::CommandOutput("identify -format '%w %h %z' " + Path("saved.bmp") + " 2>&1");
        EXPECT_EQ(identified, std::to_string(c.width) + " " + std::to_string(c.height) + " 8") << c.bits;
    }
}

TEST_F(ReferenceModels, ShrinkEqualsTheTenthsModel) {
    // No target is larger than its source. The cases shrink the width alone (90 to 80), the height
    // alone (37 to 13), both, down to a single pixel, and by just one pixel each way.
    struct Case {
        int32_t fromW, fromH, toW, toH;
        int bits;
    } cases[] = {{90, 60, 80, 60, 24}, {73, 41, 20, 17, 32}, {50, 37, 50, 13, 24}, {33, 7, 1, 1, 24},
                 {64, 48, 63, 47, 32}};
    for (const Case& c : cases) {
        CDibBitmap bmp;
        bmp.Attach(RandomPicture(c.fromW, c.fromH, c.bits, uint32_t(c.fromW * c.toW)));
        // The source must be saved before ResizeSmooth, which replaces the picture held by bmp.
        Save(*bmp.GetHandle(), "src.bmp");
        ASSERT_EQ(bmp.ResizeSmooth(c.toW, c.toH), 1);
        ASSERT_EQ(bmp.GetHandle()->BitsPerPixel(), c.bits);
        ASSERT_EQ(bmp.SaveBmp(Path("dst.bmp"), c.bits), 1);
        Check("shrink " + Path("src.bmp") + " " + Path("dst.bmp"));
    }
}

TEST_F(ReferenceModels, StretchIsWithinOneOfPillowBilinear) {
    // Both dimensions grow in these cases, from a single extra column (40 to 41) to a threefold
    // height (30 to 90).
    struct Case {
        int32_t fromW, fromH, toW, toH;
    } cases[] = {{352, 240, 640, 480}, {5, 3, 17, 11}, {40, 30, 41, 90}};
    for (const Case& c : cases) {
        CDibBitmap bmp;
        bmp.Attach(RandomPicture(c.fromW, c.fromH, 24, uint32_t(c.toW)));
        Save(*bmp.GetHandle(), "src.bmp");
        ASSERT_EQ(bmp.ResizeSmooth(c.toW, c.toH), 1);
        ASSERT_EQ(bmp.SaveBmp(Path("dst.bmp"), 24), 1);
        Check("stretch " + Path("src.bmp") + " " + Path("dst.bmp"));
    }
}

TEST_F(ReferenceModels, DeinterlaceEqualsTheSequentialBlendModel) {
    // Eight runs: two weights, two depths and two noise levels. The odd 61 by 41 size gives rows
    // of 183 bytes at 24 bits, padded to 184, and an unpaired last line.
    for (int weight : {0, 3}) {
        for (int bits : {24, 32}) {
            for (int noise : {6, 40}) {
                CDibBitmap bmp;
                bmp.Attach(NoisyGradient(61, 41, bits, uint32_t(weight + noise), noise));
                Save(*bmp.GetHandle(), "src.bmp");
                // ApplyFilter passes just the header, source and destination, so the lambda
                // captures the weight to supply the fourth argument.
                ASSERT_EQ(bmp.ApplyFilter([weight](const DibHeader& h, const uint8_t* s, uint8_t* d) {
                    return DeinterlaceStillFilter(h, s, d, weight);
                }), 1);
                ASSERT_EQ(bmp.SaveBmp(Path("dst.bmp"), bits), 1);
                Check("deinterlace " + Path("src.bmp") + " " + Path("dst.bmp") + " " + std::to_string(weight));
            }
        }
    }
}

}  // namespace
}  // namespace kiso::tvapp
