/*
 * Works the extent lists of a real-time file by hand, with no stream running, and checks what
 * reaches the file entry and the bitmap. A test makes an entry, points an AvFile at it, fills or
 * loads the lists and then pads, tidies or commits them. The outcome is read back as allocation
 * descriptors or as a change in the volume's free block count, so blocks that a test gives back
 * are allocated first.
 */
#include "dvdvr/udf/av_extent_lists.h"

#include "dvdvr/udf/tests/udf_image_fixture.h"

namespace kiso::udf {
namespace {

class AvExtentListsTest : public testing::FormattedImageTest {
protected:
    // Asks for at most 64 descriptors. A result of zero or below gives an empty list, so a failed
    // call looks like an entry without descriptors.
    std::vector<AdTriple> Ads(IcbObject& icb) {
        std::vector<AdTriple> out(64);
        int n = GetAdList(ctx, icb, 64, out.data());
        out.resize(n > 0 ? size_t(n) : 0);
        return out;
    }
    // Takes the first extent alone; finishing the list frees the others and leaves the returned
    // blocks marked used. On a fragmented disc the result can be shorter than asked.
    BlockExtent Take(uint32_t blocks) {
        auto list = AllocateBlocks(ctx, blocks, kTransferFileData);
        BlockExtent e{};
        if (list) TakeNextExtent(ctx, *list, e);
        FinishAllocList(ctx, std::move(list));
        return e;
    }
};

TEST_F(AvExtentListsTest, ListsComeFromTheEntryAndTheLastBlockIsPadded) {
    auto icb = testing::NewIcb(ctx, kFileTypeRealTime);
    ASSERT_TRUE(icb);
    ASSERT_EQ(mount.volume->partition_start, 257u);
    AdTriple ads[] = {{0, 10 * 2048, 770}, {1, 2 * 2048, 9000}};
    ASSERT_EQ(ReplaceAdList(ctx, *icb, 2, ads), 2);
    AvFile f;
    f.icb = icb.get();
    ASSERT_TRUE(File_GetExtentList(ctx, f));
    ASSERT_EQ(f.lists.recorded.size(), 1u);
    EXPECT_EQ(f.lists.recorded[0].count, 10u);
    ASSERT_EQ(f.lists.unrecorded.size(), 1u);
    EXPECT_EQ(f.lists.unrecorded[0].first, 9000u);
    EXPECT_EQ(f.lists.recorded_committed, 1u);

    // The recorded data ends before sector 1037 (13 into its block).
    ASSERT_TRUE(PadToEccBlock(ctx, f));
    // Sixteen less 13 leaves three sectors, so blocks 780 to 782 are added after the extent
    // already listed.
    ASSERT_EQ(f.lists.unrecorded.size(), 2u);
    EXPECT_EQ(f.lists.unrecorded[1].first, 780u);
    EXPECT_EQ(f.lists.unrecorded[1].count, 3u);
}

TEST_F(AvExtentListsTest, CommitsSplitRunsAtAreaEndsAndTheDescriptorLimit) {
    auto icb = testing::NewIcb(ctx, kFileTypeRealTime);
    ASSERT_TRUE(icb);
    UnusableAreaMap areas;
    areas.Reset(testing::kBlocks - 1);
    areas.Merge(kAreaReplaced, {{5000, 16}});
    AvFile f;
    f.icb = icb.get();
    f.areas = &areas;
    // 0x3FFFFFFF / 2048 is 524287, rounded down to a multiple of 16 as 524272. The last recorded
    // run is 10 blocks longer, so it must split.
    const uint32_t most = (0x3FFFFFFFu / 2048) & ~15u;
    f.lists.recorded = {{1000, 100}, {1100, 50}, {4733, 10}, {4743, 10}, {100000, most + 10}};
    f.lists.unrecorded = {{1150, 6}};

    // Nothing changed: nothing written.
    ASSERT_TRUE(CommitExtentLists(ctx, f));
    EXPECT_TRUE(Ads(*icb).empty());
    f.lists.changed = kListsTakenAsCommitted;
    ASSERT_TRUE(CommitExtentLists(ctx, f));
    EXPECT_TRUE(Ads(*icb).empty());
    EXPECT_EQ(f.lists.recorded_committed, 5u);

    f.lists.changed = kListsChanged;
    ASSERT_TRUE(CommitExtentLists(ctx, f)) << std::hex << ctx.error;
    // Sector 5000 is block 5000 - 257 = 4743, where the two short runs meet. Block 1150 directly
    // follows the first run but is unrecorded, so it keeps its own descriptor and adds nothing to
    // the information length.
    std::vector<AdTriple> want = {
        {0, 150 * 2048, 1000},                    // one run inside an area
        {0, 10 * 2048, 4733}, {0, 10 * 2048, 4743},  // sector 5000 starts another area
        {0, most * 2048, 100000}, {0, 10 * 2048, 100000 + most},
        {1, 6 * 2048, 1150},
    };
    EXPECT_EQ(Ads(*icb), want);
    EXPECT_EQ(icb->info_length(), uint64_t(170 + most + 10) * 2048);
    EXPECT_EQ(f.lists.changed, 0u);
}

TEST_F(AvExtentListsTest, TidyingKeepsOnlyBlockTailsBesideRecordedData) {
    auto icb = testing::NewIcb(ctx, kFileTypeRealTime);
    ASSERT_TRUE(icb);
    BlockExtent data = Take(44);
    ASSERT_EQ(data.count, 44u);
    ASSERT_EQ((257 + data.first) % 16, 1u);
    AvFile f;
    f.icb = icb.get();
    // 40 unrecorded blocks from 5 sectors into an error-correction block,
    // right after 4 recorded ones.
    f.lists.recorded = {{data.first, 4}};
    // Out of order on purpose: joined, they are 40 blocks, which divide into a head of 11, one
    // whole block of 16 and a tail of 13.
    f.lists.unrecorded = {{data.first + 14, 30}, {data.first + 4, 10}};
    const uint32_t free0 = VolumeFreeBlocks(ctx);
    ASSERT_TRUE(TidyUnrecordedExtents(ctx, f));
    ASSERT_EQ(f.lists.unrecorded.size(), 1u);
    EXPECT_EQ(f.lists.unrecorded[0].first, data.first + 4);
    EXPECT_EQ(f.lists.unrecorded[0].count, 11u) << "the head shares a block with recorded data";
    EXPECT_EQ(VolumeFreeBlocks(ctx), free0 + 16 + 13) << "the middle and the lone tail go back";

    // A reservation is used from its front and the rest given back.
    BlockExtent res = Take(32);
    f.lists.reserved = {{res.first, 32}};
    EXPECT_FALSE(ConsumeReservation(f, res.first + 40, 1));
    ASSERT_TRUE(ConsumeReservation(f, res.first, 10));
    ASSERT_EQ(f.lists.reserved.size(), 1u);
    EXPECT_EQ(f.lists.reserved[0].count, 22u);
    const uint32_t free1 = VolumeFreeBlocks(ctx);
    ASSERT_TRUE(ReleaseReservation(ctx, f));
    EXPECT_EQ(VolumeFreeBlocks(ctx), free1 + 22);

    // Discarded extents go back at the commit.
    f.lists.recorded.push_back({res.first | kDiscardExtent, 10});
    f.lists.changed = kListsChanged;
    ASSERT_TRUE(CommitExtentLists(ctx, f));
    EXPECT_EQ(VolumeFreeBlocks(ctx), free1 + 32);
    EXPECT_EQ(f.lists.recorded.size(), 1u);
    EXPECT_EQ(Ads(*icb).size(), 2u);
    EXPECT_FALSE(mount.volume->flags & kVolDamaged);
}

}  // namespace
}  // namespace kiso::udf
