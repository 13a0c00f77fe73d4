#include "dvdvr/udf/av_extent_ops.h"

#include "dvdvr/udf/av_streams.h"
#include "dvdvr/udf/qelavudf.h"
#include "dvdvr/udf/tests/udf_image_fixture.h"

#include <cstring>
#include <fstream>
#include <optional>

#include <udfread/udfread.h>

namespace kiso::udf {
namespace {

constexpr uint32_t kBlockSize = 2048;

// Failed extents hold none of the file: positions and sectors are counted
// over the others only.
TEST(AvExtentLookups, FailedExtentsArePassedOver) {
    const std::vector<BlockExtent> list = {
        {500 | kFailedExtent, 4}, {100, 10}, {200 | kFailedExtent, 5}, {210 | kFailedExtent, 3}, {300, 10},
    };
    struct AtPosition {
        uint64_t position;
        std::optional<ExtentHit> hit;
    };
    const AtPosition positions[] = {
        {0, ExtentHit{1, 0}},  {9, ExtentHit{1, 9}},  {10, ExtentHit{4, 0}},
        {19, ExtentHit{4, 9}}, {20, std::nullopt},   {(uint64_t(1) << 32) + 1, std::nullopt},
    };
    for (const auto& c : positions) {
        auto hit = FindExtentAtPosition(list, c.position);
        ASSERT_EQ(hit.has_value(), c.hit.has_value()) << c.position;
        if (!hit) continue;
        EXPECT_EQ(hit->index, c.hit->index) << c.position;
        EXPECT_EQ(hit->offset, c.hit->offset) << c.position;
    }
    const std::pair<uint32_t, int64_t> blocks[] = {
        {100, 0}, {109, 9}, {110, -1}, {202, -1}, {211, -1}, {500, -1}, {300, 10}, {309, 19}, {310, -1},
    };
    for (const auto& [block, position] : blocks) EXPECT_EQ(FilePositionOfBlock(list, block), position) << block;
}

using AvExtentOpsTest = testing::AvLibraryTest;
using testing::StreamPattern;

// A write that failed leaves a failed extent in the list until the lists
// are committed: the extent queries, the damaged-sector report and the
// reads of the file all go round it, and the commit leaves the file
// without it.
TEST_F(AvExtentOpsTest, AFailedExtentIsNoPartOfTheFile) {
    FsFile* f = FS_Open(P("\\DVD_RTAV\\VR_MOVIE.VRO").c_str(), kOpenWrite | kOpenAvStream);
    ASSERT_TRUE(f);
    int total = 0;
    ASSERT_EQ(AV_InitWrite(f, 10080, &total, 0), 1) << LastError();
    const auto recorded = StreamPattern(0, 512);
    ASSERT_EQ(AV_Write(f, recorded.data(), 512), 512);
    ASSERT_EQ(AV_Flush(f, 2), 1);
    AvFile& av = Av(f);
    ASSERT_EQ(av.lists.recorded.size(), 1u);
    ASSERT_EQ(av.lists.recorded[0].count, 512u);
    const uint32_t s = av.lists.recorded[0].first;
    ASSERT_TRUE(MarkFailedRange(av, s + 96, 32));  // file sectors 96..127

    struct Case {
        uint32_t position;
        int ok;
        AvExtent extent;
        int offset;
    };
    const Case cases[] = {
        {0, 1, {96, s}, 0},          {95, 1, {96, s}, 95},          {96, 1, {384, s + 128}, 0},
        {479, 1, {384, s + 128}, 383}, {480, 0, {}, 0},
    };
    for (const auto& c : cases) {
        AvExtent e{};
        int offset = -1;
        const int r = AV_GetExtent(f, c.position, &e, &offset);
        EXPECT_EQ(r, c.ok) << c.position;
        if (!r || !c.ok) continue;
        EXPECT_EQ(e.position, c.extent.position) << c.position;
        EXPECT_EQ(e.length, c.extent.length) << c.position;
        EXPECT_EQ(offset, c.offset) << c.position;
    }

    // Damaged sectors inside the failed extent are none of the file's;
    // those after it are reported at their place in the file.
    const uint32_t ps = PartitionStart();
    av.errors.extents = {{ps + s + 100, 4}, {ps + s + 140, 4}};
    av.errors.Changed();
    int kind = 2;
    AvExtent err[2] = {};
    EXPECT_EQ(AV_GetError(f, &kind, err), 1);
    EXPECT_EQ(err[0].position, 108u);
    EXPECT_EQ(err[0].length, 4u);
    av.errors.extents.clear();
    av.errors.Changed();

    ASSERT_EQ(AV_InitRead(f, 90), 1);
    std::vector<uint8_t> got(size_t(20) * kBlockSize);
    for (uint32_t have = 0; have < 20;) {
        int r = AV_Read(f, got.data() + size_t(have) * kBlockSize, 20 - have);
        ASSERT_GT(r, 0) << have;
        have += static_cast<uint32_t>(r);
    }
    auto want = StreamPattern(90, 6);
    auto after = StreamPattern(128, 14);
    want.insert(want.end(), after.begin(), after.end());
    EXPECT_TRUE(got == want) << "sectors 90..95, then 128..141";
    ASSERT_EQ(FS_Close(f), 1);
    ASSERT_EQ(FS_Umount(drive.c_str()), 1);

    udfread* reader = udfread_init();
    ASSERT_TRUE(reader);
    ASSERT_EQ(udfread_open(reader, image.c_str()), 0);
    UDFFILE* file = udfread_file_open(reader, "/DVD_RTAV/VR_MOVIE.VRO");
    ASSERT_TRUE(file);
    std::vector<uint8_t> back(size_t(480) * kBlockSize);
    EXPECT_EQ(udfread_file_size(file), int64_t(back.size()));
    EXPECT_EQ(udfread_file_read(file, back.data(), back.size()), ssize_t(back.size()));
    udfread_file_close(file);
    udfread_close(reader);
    want = StreamPattern(0, 96);
    after = StreamPattern(128, 384);
    want.insert(want.end(), after.begin(), after.end());
    EXPECT_TRUE(back == want);
}

// A disc reported as one zone: the contiguous-area test sums runs of
// millions of sectors, weighted by the rate, far past 32 bits.
class OneZoneDiscTest : public AvExtentOpsTest {
protected:
    void SetUp() override {
        std::ofstream(home.path() + "/disc.img.drive") << "zone " << testing::kBlocks - 1 << " 0\n";
        AvExtentOpsTest::SetUp();
    }
};

TEST_F(OneZoneDiscTest, TheWholeFreeSpaceTakesAStreamAtAnyRate) {
    FsDiscInfo plain{};
    ASSERT_EQ(FS_GetDiscInfo(drive.c_str(), &plain), 1);
    ASSERT_GT(plain.free_blocks, 2000000u);
    for (uint32_t rate : {1000u, 10080u}) {
        FsDiscInfo info{};
        info.rate_kbps = rate;
        ASSERT_EQ(FS_GetDiscInfo(drive.c_str(), &info), 1) << rate;
        EXPECT_LE(info.contiguous_blocks, info.free_blocks) << rate;
        EXPECT_GE(info.contiguous_blocks + 64, info.free_blocks) << rate << ": all but unaligned ends";
        EXPECT_EQ(info.free_blocks, plain.free_blocks) << rate << ": what was measured is given back";
    }
    // A stream set up at falling rates: the same space, with a margin (the
    // sectors the area has to spare) that grows as the rate falls.
    FsFile* f = FS_Open(P("\\DVD_RTAV\\VR_MOVIE.VRO").c_str(), kOpenWrite | kOpenAvStream);
    ASSERT_TRUE(f);
    uint32_t margin = 0;
    for (uint32_t rate : {11000u, 10080u, 5000u, 1000u, 500u}) {
        int total = 0;
        ASSERT_EQ(AV_InitWrite(f, rate, &total, 0), 1) << rate << " error " << LastError();
        EXPECT_GE(uint32_t(total) + 64, plain.free_blocks) << rate;
        const auto& r = Av(f).reservation;
        ASSERT_FALSE(r.empty());
        EXPECT_TRUE(r[0].flags & kCdaBegins) << rate;
        EXPECT_GT(r[0].surplus, margin) << rate;
        EXPECT_LT(r[0].surplus, uint32_t(total)) << rate;
        margin = r[0].surplus;
    }
    ASSERT_EQ(AV_Flush(f, 2), 1);
    ASSERT_EQ(FS_Close(f), 1);
}

}  // namespace
}  // namespace kiso::udf
