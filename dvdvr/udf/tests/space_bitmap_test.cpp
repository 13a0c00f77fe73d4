/*
 * Checks how free blocks are found, handed out and given back, first on bitmaps built in memory
 * and then on formatted images. An allocation marks its blocks as taken at once and returns a list
 * of extents; the caller takes extents from it, and finishing the list frees those not taken and
 * writes the bitmap back. On an image this happens between opening and closing the integrity
 * state. The results are compared with udfinfo and with a fresh open, so that they are known to be
 * on the disc.
 */
#include "dvdvr/udf/space_bitmap.h"

#include "dvdvr/udf/tests/udf_image_fixture.h"

#include <set>
#include <thread>

namespace kiso::udf {
namespace {

using testing::UdfInfo;
using SpaceBitmapImageTest = testing::UdfImageTest;
using UdfThreads = testing::UdfImageTest;

// A run covers first up to, but not including, first + count.
struct FreeRun {
    uint32_t first, count;
};

// A bitmap of `bits` blocks, free only in the given runs.
std::unique_ptr<SpaceBitmap> MakeBitmap(uint32_t bits, const std::vector<FreeRun>& free) {
    auto bm = std::make_unique<SpaceBitmap>();
    bm->bits = bits;
    // The size is rounded up twice, to whole bytes and to whole blocks, with the 24 header bytes
    // counted in: 1000 bits need 24 + 125 = 149 bytes, one block, and 2100000 bits need 262524
    // bytes, 129 blocks. The 64-bit sum keeps a large bit count from wrapping.
    bm->blocks = static_cast<uint32_t>((24 + (uint64_t(bits) + 7) / 8 + 2047) / 2048);
    bm->buffer.assign(size_t(bm->blocks) * 2048, 0);
    bm->dirty.assign(bm->blocks, 0);
    for (const FreeRun& r : free) {
        for (uint32_t b = r.first; b < r.first + r.count; ++b) bm->bitmap()[b / 8] |= uint8_t(1u << (b % 8));
    }
    // Has to come after the bits are set: it derives the free count and the start of both searches
    // from them.
    ScanFreeRuns(*bm);
    return bm;
}

TEST(SpaceBitmap, FreeRunsPlaceTheDataAndStructureSearches) {
    // The data start is rounded up to a multiple of 16: 350003 becomes 350016, and 1000 becomes
    // 1008. A run of exactly 400000 blocks does not yet count as large, so in the last case
    // structures are searched from 0.
    struct Case {
        const char* name;
        uint32_t bits;
        std::vector<FreeRun> runs;
        uint32_t free, ctrl, data;
        bool rescan;
    } cases[] = {
        {"one large area keeps its head for structures", 2100000, {{1000, 2000000}}, 2000000, 1000, 21008, true},
        {"structures in the smaller large area", 1000000, {{10, 300000}, {350003, 600000}}, 900000, 10, 350016, true},
        {"no area above 400000 blocks", 1000000, {{5, 100}, {1000, 400000}}, 400100, 0, 1008, false},
    };
    for (const auto& c : cases) {
        auto bm = MakeBitmap(c.bits, c.runs);
        EXPECT_EQ(bm->free_count, c.free) << c.name;
        EXPECT_EQ(bm->ctrl_start, c.ctrl) << c.name;
        EXPECT_EQ(bm->data_start, c.data) << c.name;
        EXPECT_EQ(bm->rescan, c.rescan) << c.name;
    }
}

// A volume that holds only a bitmap and refuses every write, so that
// allocation is seen in memory.
struct MemoryVolume {
    // The mount and the request point at members of this same object, so it must stay where it was
    // built; a copy would still refer to the original.
    explicit MemoryVolume(std::unique_ptr<SpaceBitmap> bm) {
        volume.bitmap = std::move(bm);
        volume.partition_length = volume.bitmap->bits;
        volume.flags = kVolDamaged;
        mount.volume = &volume;
        ctx.mount = &mount;
    }
    SpaceBitmap& bm() { return *volume.bitmap; }
    UdfVolume volume;
    DriveMount mount;
    RequestContext ctx;
};

TEST(SpaceBitmap, AllocationsSpanRunsAndFailWholly) {
    // 110 blocks are free, 100 to 129 and 200 to 279. A request for 100 uses up the first run and
    // takes 70 from the second, up to block 269.
    MemoryVolume m(MakeBitmap(1000, {{100, 30}, {200, 80}}));
    auto list = AllocateBlocks(m.ctx, 100, kTransferFileEntry);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->entries.size(), 2u);
    EXPECT_EQ(list->entries[0].first, 100u);
    EXPECT_EQ(list->entries[0].count, 30u);
    EXPECT_EQ(list->entries[1].first, 200u);
    EXPECT_EQ(list->entries[1].count, 70u);
    EXPECT_EQ(m.bm().free_count, 10u);
    EXPECT_FALSE(m.bm().IsFree(269));
    EXPECT_TRUE(m.bm().IsFree(270));

    // More than is left: nothing stays taken.
    auto before = m.bm().buffer;
    EXPECT_FALSE(AllocateBlocks(m.ctx, 11, kTransferFileData));
    EXPECT_EQ(m.ctx.error, kErrNoFreeBlock);
    EXPECT_EQ(m.bm().buffer, before);
    EXPECT_EQ(m.bm().free_count, 10u);
}

TEST(SpaceBitmap, UntakenExtentsGoBackAndFailedWritesStayMarked) {
    // With runs of two blocks, ten blocks can only be had as five extents.
    MemoryVolume m(MakeBitmap(1000, {{10, 2}, {20, 2}, {30, 2}, {40, 2}, {50, 2}}));
    auto list = AllocateBlocks(m.ctx, 10, kTransferDirectory);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->entries.size(), 5u);
    EXPECT_EQ(m.bm().outstanding, 1u);
    BlockExtent e;
    // Two of the five extents are taken, blocks 10, 11, 20 and 21. The other three go back when
    // the list is finished, which makes six free blocks.
    ASSERT_TRUE(TakeNextExtent(m.ctx, *list, e));
    ASSERT_TRUE(TakeNextExtent(m.ctx, *list, e));
    EXPECT_EQ(e.first, 20u);
    // The allocation has marked the block dirty already. Cleared here, the mark seen below must
    // come from finishing the list.
    std::fill(m.bm().dirty.begin(), m.bm().dirty.end(), 0);
    EXPECT_FALSE(FinishAllocList(m.ctx, std::move(list))) << "the volume refuses the write-back";
    EXPECT_EQ(m.bm().outstanding, 0u);
    EXPECT_EQ(m.bm().free_count, 6u);
    EXPECT_FALSE(m.bm().IsFree(21));
    EXPECT_TRUE(m.bm().IsFree(30));
    EXPECT_TRUE(m.bm().IsFree(51));
    EXPECT_EQ(m.bm().dirty[0], 1) << "kept for the next write-back";

    // Giving back: outside the bitmap is refused; a block that is free
    // already is reported and not counted twice.
    auto back = AllocateBlocks(m.ctx, 0, kTransferFileData);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->entries.empty());
    // The extent would end at 1010, beyond the 1000 blocks of the bitmap.
    EXPECT_FALSE(AddExtent(m.ctx, *back, {990, 20}));
    EXPECT_EQ(m.ctx.error, kErrBitmapInconsistent);
    ASSERT_TRUE(AddExtent(m.ctx, *back, {20, 2}));
    // Accepted here because it lies within the bitmap; that the blocks are free already comes out
    // when the list is finished.
    ASSERT_TRUE(AddExtent(m.ctx, *back, {30, 2}));
    // The refused extent left the same error code, which would otherwise satisfy the check below.
    m.ctx.error = 0;
    FinishAllocList(m.ctx, std::move(back));
    EXPECT_EQ(m.ctx.error, kErrBitmapInconsistent);
    EXPECT_EQ(m.bm().free_count, 8u) << "30 and 31 were free already";
    EXPECT_TRUE(m.bm().IsFree(20) && m.bm().IsFree(21) && m.bm().IsFree(31));
}

TEST_F(SpaceBitmapImageTest, AllocationsReachTheDiscAndAgreeWithUdfinfo) {
    ASSERT_NO_FATAL_FAILURE(Format());
    UdfVolume* v = Open();
    ASSERT_TRUE(v);
    const uint32_t free0 = VolumeFreeBlocks(ctx);
    ASSERT_EQ(std::to_string(free0), UdfInfo(image)["freeblocks"]);
    // Copied now, since the values are needed after Close, when this volume pointer is no longer
    // used.
    const uint32_t data_start = v->bitmap->data_start, ctrl_start = v->bitmap->ctrl_start;
    EXPECT_EQ(data_start % 16, 0u);

    ASSERT_TRUE(UpdateIntegrity(ctx, kIntegrityOpen));
    auto data = AllocateBlocks(ctx, 100, kTransferFileData);
    auto ctrl = AllocateBlocks(ctx, 3, kTransferFileEntry);
    ASSERT_TRUE(data && ctrl);
    BlockExtent d, c;
    ASSERT_TRUE(TakeNextExtent(ctx, *data, d));
    ASSERT_TRUE(TakeNextExtent(ctx, *ctrl, c));
    EXPECT_EQ(d.first, data_start);
    EXPECT_EQ(d.count, 100u);
    EXPECT_EQ(c.first, ctrl_start);
    EXPECT_EQ(c.count, 3u);
    // The first entry counts as taken already, so shortening it keeps one block. The entry added
    // behind it has not been taken, and finishing the list therefore frees its two blocks.
    // Together with the data, 100 + 1 blocks stay used.
    c.count = 1;  // one structure block used, two given back
    ctrl->entries[0] = c;
    ctrl->entries.push_back({ctrl_start + 1, 2});
    ASSERT_TRUE(FinishAllocList(ctx, std::move(data)));
    ASSERT_TRUE(FinishAllocList(ctx, std::move(ctrl)));
    ASSERT_TRUE(UpdateIntegrity(ctx, kIntegrityClose));
    EXPECT_EQ(VolumeFreeBlocks(ctx), free0 - 101);
    Close();
    auto info = UdfInfo(image);
    EXPECT_EQ(info["freeblocks"], std::to_string(free0 - 101));
    EXPECT_EQ(info["integrity"], "closed");

    // Opened again, so the bitmap is the one read from the disc and not the one changed in memory.
    v = Open();
    ASSERT_TRUE(v);
    EXPECT_EQ(VolumeFreeBlocks(ctx), free0 - 101);
    EXPECT_FALSE(v->bitmap->IsFree(data_start + 99));
    EXPECT_FALSE(v->bitmap->IsFree(ctrl_start));
    EXPECT_TRUE(v->bitmap->IsFree(ctrl_start + 1));
}

// The descriptor's 24 header bytes shift the bits: the bits of blocks
// 16192 .. 16383 lie in the bitmap's second block. Allocations there reach
// the disc.
TEST_F(SpaceBitmapImageTest, BitsPastTheFirstBlockBoundaryAreWrittenBack) {
    ASSERT_NO_FATAL_FAILURE(Format());
    UdfVolume* v = Open();
    ASSERT_TRUE(v);
    const uint32_t free0 = VolumeFreeBlocks(ctx);
    // A block of 2048 bytes less the header holds 2024 * 8 = 16192 bits. The three blocks are thus
    // the first bit of the second bitmap block, 16383, and 32581, the sixth bit of the third.
    const uint32_t blocks[] = {(2048 - 24) * 8, (2048 - 24) * 8 + 191, (2 * 2048 - 24) * 8 + 5};
    ASSERT_TRUE(UpdateIntegrity(ctx, kIntegrityOpen));
    for (uint32_t want : blocks) {
        ASSERT_TRUE(v->bitmap->IsFree(want)) << want;
        // Structure searches begin here, so a single free block at this place is what the
        // allocation returns.
        v->bitmap->ctrl_start = want;
        auto list = AllocateBlocks(ctx, 1, kTransferFileEntry);
        ASSERT_TRUE(list);
        EXPECT_EQ(list->entries.at(0).first, want);
        // Counts the one entry as taken without fetching it. With next left at 0 the block would
        // be freed again.
        list->next = 1;
        ASSERT_TRUE(FinishAllocList(ctx, std::move(list)));
    }
    ASSERT_TRUE(UpdateIntegrity(ctx, kIntegrityClose));
    Close();
    EXPECT_EQ(UdfInfo(image)["freeblocks"], std::to_string(free0 - 3));
    v = Open();
    ASSERT_TRUE(v);
    for (uint32_t want : blocks) EXPECT_FALSE(v->bitmap->IsFree(want)) << want;
}

// Threads of one process allocate from one bitmap: no block is handed out
// twice and every block given back is counted once.
TEST_F(UdfThreads, AllocationsFromTwoThreadsNeverOverlap) {
    ASSERT_NO_FATAL_FAILURE(Format());
    UdfVolume* v = Open();
    ASSERT_TRUE(v);
    const uint32_t free0 = VolumeFreeBlocks(ctx);
    ASSERT_TRUE(UpdateIntegrity(ctx, kIntegrityOpen));
    // One vector for each thread, so that noting the extents needs no lock.
    std::vector<BlockExtent> taken[2];
    DriveMount mounts[2];  // each thread its own last error, on the one volume
    for (DriveMount& m : mounts) {
        m.volume = mount.volume;
        m.drive = mount.drive;
    }
    auto work = [&](int k) {
        RequestContext mine;
        mine.mount = &mounts[k];
        for (int i = 0; i < 200; ++i) {
            auto list = AllocateBlocks(mine, 3, k ? kTransferFileData : kTransferFileEntry);
            // An early end is not reported here but shows below, where the count falls short of
            // 600.
            if (!list) return;
            BlockExtent e;
            while (TakeNextExtent(mine, *list, e)) taken[k].push_back(e);
            // Finishing frees the entries from next onward: 0 gives all of them back, the full
            // size keeps them. In the rounds that give back, the extents just noted are removed
            // from the end of the vector again. Each thread keeps 100 rounds of 3 blocks, 600 in
            // all.
            list->next = 0;  // every other round gives its blocks back
            if (i % 2 == 0) list->next = list->entries.size();
            else taken[k].resize(taken[k].size() - list->entries.size());
            FinishAllocList(mine, std::move(list));
        }
    };
    std::thread a(work, 0), b(work, 1);
    // Both threads must have ended before their vectors are read.
    a.join();
    b.join();
    // The set drops duplicates while the counter does not, so the two differ as soon as one block
    // was handed out twice.
    std::set<uint32_t> blocks;
    size_t count = 0;
    for (const auto& list : taken)
        for (const BlockExtent& e : list)
            for (uint32_t x = e.first; x < e.first + e.count; ++x, ++count) blocks.insert(x);
    EXPECT_EQ(count, 600u);
    EXPECT_EQ(blocks.size(), count) << "a block was handed out twice";
    EXPECT_EQ(VolumeFreeBlocks(ctx), free0 - 600);
    ASSERT_TRUE(UpdateIntegrity(ctx, kIntegrityClose));
}

TEST_F(SpaceBitmapImageTest, TheDescriptorCrcFollowsWhatItCovers) {
    ASSERT_NO_FATAL_FAILURE(Format());
    UdfVolume* v = Open();
    ASSERT_TRUE(v);
    // Bitmap_block counts from the start of the partition, while sectors are read by their place
    // on the disc.
    const uint32_t sector = v->partition_start + v->bitmap_block;
    Close();
    // A writer whose CRC covers the whole first block of the bitmap.
    auto b = Sector(sector);
    // The CRC starts behind the 16-byte tag, so this length takes it to the end of the block, bits
    // included. A changed bit then makes the old CRC wrong.
    Retag(b, 2048 - 16);
    PutSector(sector, b);

    v = Open();
    ASSERT_TRUE(v);
    ASSERT_TRUE(UpdateIntegrity(ctx, kIntegrityOpen));
    auto list = AllocateBlocks(ctx, 1, kTransferFileEntry);
    ASSERT_TRUE(list);
    list->next = 1;
    ASSERT_LT(list->entries[0].first, (2048u - 24) * 8) << "a bit the CRC covers";
    ASSERT_TRUE(FinishAllocList(ctx, std::move(list)));
    ASSERT_TRUE(UpdateIntegrity(ctx, kIntegrityClose));
    // The sector is read back from the image below, so written data must not remain in the drive's
    // cache.
    FlushDriveCache(ctx, *v->drive);
    b = Sector(sector);
    // A request of its own, so the error printed on failure belongs to this check.
    RequestContext check;
    EXPECT_EQ(VerifyDescriptorTag(check, kTagSpaceBitmap, v->bitmap_block, b.size(), b.data()), kTagSpaceBitmap)
        << std::hex << check.error;
}

}  // namespace
}  // namespace kiso::udf
