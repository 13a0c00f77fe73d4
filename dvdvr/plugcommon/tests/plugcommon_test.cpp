/*
 * Checks two helpers against worked values: conversions between frames and time in NTSC and PAL,
 * and the registry path walk with its value access. A new CVideoTiming counts in NTSC until told
 * otherwise, and the timing tests switch the same object over midway. The registry tests write
 * through one key object and read through another, so the values compared have come back from the
 * registry.
 */
#include <gtest/gtest.h>

#include "dvdvr/plugcommon/reg_key_path.h"
#include "dvdvr/plugcommon/video_timing.h"
#include "platform/testing/temp_home.h"

namespace kiso::vr {
namespace {

TEST(VideoTiming, ConvertsFramesInBothSystems) {
    CVideoTiming t;
    struct Case {
        int64_t frames;
        int32_t ms;
        int64_t units;
    };
    // An NTSC frame lasts 1001/30000 s and results are cut, not rounded: two frames are 66.73 ms,
    // giving 66, and 667333.3 units, giving 667333.
    for (const Case& c : {Case{0, 0, 0}, Case{1, 33, 333666}, Case{2, 66, 667333}, Case{3, 100, 1001000},
                          Case{30, 1001, 10010000}}) {
        EXPECT_EQ(c.ms, t.Ms(c.frames)) << c.frames;
        EXPECT_EQ(c.units, t.HundredNs(c.frames)) << c.frames;
        EXPECT_EQ(c.frames * 3003, t.Ticks(c.frames));
    }
    EXPECT_EQ(333666, t.FrameDuration());
    EXPECT_EQ(3, t.FramesFromTicks(9009));
    t.SetPal();
    EXPECT_EQ(40, t.Ms(1));
    EXPECT_EQ(400000, t.FrameDuration());
    EXPECT_EQ(2, t.FramesFromHundredNs(800000));
    EXPECT_EQ(576, t.Height());
    t.SetNtsc();
    EXPECT_EQ(480, t.Height());
}

TEST(VideoTiming, PictureSizes) {
    CVideoTiming t;
    const int32_t widths[] = {720, 704, 352, 352, 544, 480};
    // Only index 3 has the halved height, 240 lines here and 288 in PAL, although index 2 has the
    // same width.
    for (int i = 0; i < 6; ++i) {
        int32_t w = 0, h = 0;
        ASSERT_EQ(com::S_OK, t.PictureSize(i, &w, &h));
        EXPECT_EQ(widths[i], w);
        EXPECT_EQ(i == 3 ? 240 : 480, h);
    }
    int32_t w = -1, h = -1;
    EXPECT_EQ(com::E_FAIL, t.PictureSize(6, &w, &h));
    EXPECT_EQ(com::E_FAIL, t.PictureSize(-1, &w, &h));
    // A refused index leaves the caller's values untouched.
    EXPECT_EQ(-1, w);
    t.SetPal();
    ASSERT_EQ(com::S_OK, t.PictureSize(3, &w, &h));
    EXPECT_EQ(288, h);
}

TEST(RegKeyPath, WalksComponentsSkippingEmptyOnes) {
    kiso::testing::TempHome home;
    reg::Key made;
    ASSERT_EQ(reg::kOk, reg::Key::Create(reg::Root::CurrentUser, "Software\\Kiso\\Encoder", made));
    ASSERT_EQ(reg::kOk, made.SetDword("CaptureDevice", 7));

    for (const char* path : {"\\Software\\Kiso\\Encoder\\", "Software\\\\Kiso\\Encoder", "\\\\Software\\Kiso\\Encoder\\\\"}) {
        CRegKeyPath p;
        ASSERT_EQ(reg::kOk, p.Open(reg::Root::CurrentUser, path)) << path;
        EXPECT_EQ((std::vector<std::string>{"Software", "Kiso", "Encoder"}), p.Components());
        EXPECT_EQ("Software\\Kiso\\Encoder", p.key().path());
        uint32_t type = 0, value = 0, size = 4;
        ASSERT_EQ(reg::kOk, p.Query("CaptureDevice", &type, reinterpret_cast<uint8_t*>(&value), &size));
        // 4 is the Windows type number of a DWORD, as 1 is that of a string in the next test.
        EXPECT_EQ(4u, type);
        EXPECT_EQ(7u, value);
    }

    CRegKeyPath p;
    ASSERT_EQ(reg::kOk, p.Open(reg::Root::CurrentUser, "Software\\Kiso\\Encoder"));
    // The object still holds the key opened above; the failed Open must drop it, not keep it.
    EXPECT_EQ(reg::kFileNotFound, p.Open(reg::Root::CurrentUser, "\\Software\\Missing\\Encoder\\"));
    EXPECT_FALSE(p.IsOpen());
    EXPECT_TRUE(p.Components().empty());
    EXPECT_EQ(reg::kInvalidHandle, p.WriteDword("x", 1));
}

TEST(RegKeyPath, CreatesWritesAndQueriesValues) {
    kiso::testing::TempHome home;
    CRegKeyPath p;
    ASSERT_EQ(reg::kOk, p.Create(reg::Root::LocalMachine, "\\A\\B\\"));
    ASSERT_EQ(reg::kOk, p.WriteDword("TvTunerChannel", 12));
    ASSERT_EQ(reg::kOk, p.key().SetString("Name", "abc"));

    CRegKeyPath q;
    ASSERT_EQ(reg::kOk, q.Open(reg::Root::LocalMachine, "A\\B"));
    uint32_t type = 0, size = 2;
    uint8_t small[2];
    EXPECT_EQ(reg::kMoreData, q.Query("Name", &type, small, &size));
    EXPECT_EQ(4u, size);  // with its terminator
    uint8_t text[8] = {};
    // The failed query overwrote size with 4, so the buffer's real capacity has to be set again.
    size = sizeof text;
    ASSERT_EQ(reg::kOk, q.Query("Name", &type, text, &size));
    EXPECT_EQ(1u, type);
    EXPECT_STREQ("abc", reinterpret_cast<char*>(text));
    EXPECT_EQ(reg::kFileNotFound, q.Query("None", &type, text, &size));
}

}  // namespace
}  // namespace kiso::vr
