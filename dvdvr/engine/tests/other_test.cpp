// Thumbnails through the fake decoder and the disc services through the
// fake file-system plug-in, on the small sample disc.
#include "dvdvr/engine/tests/playback_fixture.h"

namespace vr::testing {
namespace {

using ThumbnailTest = PlaybackFixture;
using DiscServiceTest = CellTableFixture;

// The fake decoder leaves the frame number in the first three bytes of the picture. They are
// copied into the low bytes of a zeroed integer, which relies on little-endian order: 20000 is
// 0x4E20, stored as 20 4E 00. Only 0 to 0xFFFFFF can be told apart this way.
int32_t FrameIn(const kiso::Bitmap& b) {
    int32_t frame = 0;
    std::memcpy(&frame, b.Bits(), 3);
    return frame;
}

TEST_F(ThumbnailTest, FramesAreClampedToTheTable) {
    VrPlyResource* ply = Alloc(1);
    ASSERT_TRUE(ply);
    VrCellTable* t = Cells({VrCellInfo{0, 1, 0, 9000, 0, 9000, 9000, 0}});
    struct Row {
        int32_t asked, decoded;
    };
    // The table holds 9000 frames, numbered 0 to 8999. So 9000 is already one too far and becomes
    // 8999, -5 becomes 0, and 4500 passes unchanged.
    for (const Row& r : std::vector<Row>{{10000, 8999}, {9000, 8999}, {-5, 0}, {4500, 4500}}) {
        int32_t err = 0;
        kiso::BitmapPtr b(VROtGetThumbnailHBMPCellTable(ply, t, r.asked, 64, 48, 0, &err, 0));
        ASSERT_TRUE(b) << r.asked << " " << std::hex << err;
        EXPECT_EQ(b->Width(), 64);
        EXPECT_EQ(b->Height(), 48);
        EXPECT_EQ(FrameIn(*b), r.decoded) << r.asked;
    }
    // The program already set in the decoder: no table, the frame as given.
    int32_t err = 0;
    kiso::BitmapPtr set(VROtGetThumbnailHBMPCellTable(ply, nullptr, 20000, 8, 8, kPlyFlagProgramSet, &err, 0));
    ASSERT_TRUE(set);
    EXPECT_EQ(FrameIn(*set), 20000);

    // A program's picture; the table it loads is freed.
    const int32_t listed = CtGetCellTableNum();
    // Frame 10000 is clamped to the last frame of program 1, which is 149. The count of listed
    // tables was taken just before, so a table left behind by this call would raise it.
    kiso::BitmapPtr pg(VROtGetThumbnailHBMP(ply, 0, 1, 10000, 8, 8, 0, &err, 0));
    ASSERT_TRUE(pg);
    EXPECT_EQ(FrameIn(*pg), 149);
    EXPECT_EQ(CtGetCellTableNum(), listed);
}

TEST_F(ThumbnailTest, FailuresComeBackThroughTheError) {
    VrPlyResource* ply = Alloc(1);
    ASSERT_TRUE(ply);
    VrCellTable* t = Cells({VrCellInfo{0, 1, 0, 100, 0, 100, 100, 0}});
    const int32_t listed = CtGetCellTableNum();
    int32_t err = 0;
    // The sample disc has no program 42. The call must fail with no picture and must not leave a
    // cell table listed.
    EXPECT_EQ(VROtGetThumbnailHBMP(ply, 0, 42, 0, 8, 8, 0, &err, 0), nullptr);
    EXPECT_EQ(err, kErrParam);
    EXPECT_EQ(CtGetCellTableNum(), listed);
    err = 0;
    // A null table is accepted only together with kPlyFlagProgramSet, as in the test above; with
    // flags 0 it is a parameter error.
    EXPECT_EQ(VROtGetThumbnailHBMPCellTable(ply, nullptr, 0, 8, 8, 0, &err, 0), nullptr);
    EXPECT_EQ(err, kErrParam);
    // The decoder's own error code reaches the caller unchanged.
    FailNext("PiDecDecodeOneFrame", -31);
    EXPECT_EQ(VROtGetThumbnailHBMPCellTable(ply, t, 0, 8, 8, 0, &err, 0), nullptr);
    EXPECT_EQ(err, -31);
    // Once freed, the resource must be refused with kErrParam, although the cell table is still
    // valid.
    ASSERT_EQ(VRPlyFreeResources(ply, 0), kOk);
    err = 0;
    EXPECT_EQ(VROtGetThumbnailHBMPCellTable(ply, t, 0, 8, 8, 0, &err, 0), nullptr);
    EXPECT_EQ(err, kErrParam);
}

TEST_F(ThumbnailTest, WithoutADiscStillAudioZeroAndStillTimeThree) {
    // Gives the fixture's disc a still audio setting of 2, so a value wrongly taken from that disc
    // would differ from the 0 expected below.
    int32_t type = 2;
    ASSERT_EQ(VRSelectStillAudio(disc, 0, &type, 0), kOk);
    const PortInfo port = DecPort(1);
    const VrPlyClientBlock client{};
    int32_t err = 0;
    // Called directly because Alloc replaces a null disc with the fixture's own, and this test
    // needs a resource with no disc at all.
    VrPlyResource* ply = VRPlyAllocResources(nullptr, &port, &client, nullptr, &err, 0);
    ASSERT_TRUE(ply);
    VrCellTable* t = Cells({VrCellInfo{0, 1, 0, 100, 0, 100, 100, 0}});
    kiso::BitmapPtr b(VROtGetThumbnailHBMPCellTable(ply, t, 10, 8, 8, 0, &err, 0));
    ASSERT_TRUE(b);
    const std::vector<int32_t> s = Streams(1);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[4], 3);
}

TEST_F(DiscServiceTest, DiscInformationComesFromTheFileSystem) {
    int32_t info[82] = {};
    ASSERT_EQ(VRFsGetDiscInfo(disc, 1, 2, 3, info, nullptr), kOk);
    // The fake writes the three arguments and the drive into the first four words, which shows
    // that they arrived in order and for the right drive.
    EXPECT_EQ(std::vector<int32_t>(info, info + 4), (std::vector<int32_t>{1, 2, 3, int32_t(kDrive)}));
    // Starting at the number of calls made so far, for one call, makes exactly the next query
    // fail.
    fs.Inject("PiFsioGetDiscInfo", -12, fs.Calls("PiFsioGetDiscInfo"), 1);
    EXPECT_EQ(VRFsGetDiscInfo(disc, 0, 0, 0, info, nullptr), -12);
    // A handle that the engine did not hand out is refused as a parameter error.
    VrDiscHandle stranger{};
    EXPECT_EQ(VRFsGetDiscInfo(&stranger, 0, 0, 0, info, nullptr), kErrParam);
}

TEST_F(DiscServiceTest, InitializeDiscOptionsAndErase) {
    ifo::CIfoManager& m = ifo::IfoManager();
    auto programs = [&] { return int32_t(m.root->ORG_PGCI.PGC_GI.PG_Ns.GetValue()); };
    const int32_t tz[2] = {2, 60};
    const int32_t zero = 0, one = 1;

    // Option 0 changes nothing.
    EXPECT_EQ(VRFsInitializeDisc(disc, 7, tz, 0x11, &zero), kOk);
    EXPECT_EQ(m.defaultTzType, 1);
    EXPECT_EQ(m.defaultTzOffset, 540);
    EXPECT_EQ(programs(), 2);
    // Option 1 without a time zone goes only to the character set: a disc
    // without one takes it, and every text's second half copies its first.
    uint8_t text[128] = "Program";
    // The second half of the text is all zero at this point, so finding "Program" at offset 64
    // later proves that the engine copied it there.
    ASSERT_EQ(m.SetPrimaryText(0, 1, text), kOk);
    EXPECT_EQ(VRFsInitializeDisc(disc, 7, nullptr, 0x11, &one), kOk);
    EXPECT_EQ(m.root->RTR_VMGI.VMGI_MAT.CHRS.GetValue(), 0x11u);
    ASSERT_EQ(m.GetPrimaryText(0, 1, text), kOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 64)), "Program");
    EXPECT_EQ(m.defaultTzType, 1);
    EXPECT_EQ(m.defaultTzOffset, 540);
    // A disc that has one keeps it, whatever is asked.
    EXPECT_EQ(VRFsInitializeDisc(disc, 7, tz, 0x12, &one), kOk);
    EXPECT_EQ(m.root->RTR_VMGI.VMGI_MAT.CHRS.GetValue(), 0x11u);
    EXPECT_EQ(m.defaultTzType, 2);
    EXPECT_EQ(m.defaultTzOffset, 60);
    m.defaultTzType = 1;
    m.defaultTzOffset = 540;
    // None of the calls with an option may reach the erase. The zero count also makes index 0
    // below mean the very next call.
    EXPECT_EQ(fs.Calls("PiFsedInitialize"), 0);

    // A failed erase leaves the navigation data as it was.
    fs.Inject("PiFsedInitialize", -33, 0, 1);
    EXPECT_EQ(VRFsInitializeDisc(disc, 7, tz, 0x11, nullptr), -33);
    EXPECT_EQ(programs(), 2);
    // The still time stays 2 instead of the requested 7, so the new settings must not be applied
    // before the erase has succeeded.
    EXPECT_EQ(TreeStill(), 2);

    // A null option pointer asks for the real erase: the programs go, the still time becomes 7,
    // and the new navigation data is marked dirty, still to be written.
    ASSERT_EQ(VRFsInitializeDisc(disc, 7, tz, 0x11, nullptr), kOk);
    EXPECT_EQ(programs(), 0);
    EXPECT_EQ(TreeStill(), 7);
    EXPECT_EQ(m.dirty, 1);
    VrDiscHandle stranger{};
    EXPECT_EQ(VRFsInitializeDisc(&stranger, 7, tz, 0x11, nullptr), kErrParam);
}

}  // namespace
}  // namespace vr::testing
