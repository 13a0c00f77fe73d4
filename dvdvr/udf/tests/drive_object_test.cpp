/*
 * Drives the sector layer over three emulated drives and checks where data is at each moment: in
 * the block cache, in the partial AV block, or on the disc. Writes and reads go through a
 * DriveObject, while OnDisc looks into the image file behind its back and Commands counts what
 * reached the drive. Comparing the two shows whether a request was served from memory. Plain
 * transfers pass flag 0 and use the cache when small; AV transfers pass kTransferAv and go out in
 * 16-sector blocks.
 */
#include "dvdvr/udf/drive_object.h"

#include "dvdvr/udf/drive_discovery.h"
#include "dvdvr/udf/udf_errors.h"
#include "platform/scsi/emulated_drive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/testing/temp_home.h"

namespace kiso::udf {
namespace {

class DriveObjectTest : public ::testing::Test {
protected:
    // Drives: 0 the maker's DVD-RAM drive with injected faults, 1 another
    // maker's DVD-RAM drive (no vendor commands), 2 one without stream writing.
    void SetUp() override {
        // In these fault lines the first number is the sector and the second the count:
        // "unwritable 1032 1" spoils sector 1032 alone, "unreadable 1536 2" spoils 1536 and 1537.
        const char* sides[] = {
            "unwritable 1032 1\nunreadable 1536 2\n",
            "vendor OTHERCO\nunreadable 1536 2\n",
            "stream-writing 0\n",
        };
        std::string env;
        for (int i = 0; i < 3; ++i) {
            images[i] = home.path() + "/d" + std::to_string(i) + ".img";
            std::ofstream(images[i]).flush();
            std::ofstream(images[i] + ".drive") << sides[i];
            env += (i ? ":" : "") + images[i];
        }
        ::setenv(kEmulatedDrivesEnv, env.c_str(), 1);
        DriveList::Get().Clear();
        DriveList::Get().Discover(ctx);
        // Drives of the host can shift the indexes, so each image is matched by its path rather
        // than by its place in the list.
        DriveList::Get().ForEach([&](DriveDevice& d) {
            for (int i = 0; i < 3; ++i)
                if (d.path == images[i]) index[i] = d.drive_index;
        });
    }
    void TearDown() override {
        // The open objects refer to the device records of the list, so they are closed before the
        // list is cleared.
        for (DriveObject* d : opened) CloseDrive(ctx, d);
        DriveList::Get().Clear();
        ::unsetenv(kEmulatedDrivesEnv);
    }
    // Remembers what it opened so that TearDown closes it. A test that closes a drive itself must
    // also empty opened, or the drive would be closed twice.
    DriveObject* Open(int i) {
        DriveObject* d = OpenDrive(ctx, index[i], 0);
        if (d) opened.push_back(d);
        return d;
    }
    static uint32_t Commands(DriveObject& d) {
        // The cast is to a reference, so a device that is not emulated raises std::bad_cast
        // instead of giving a wrong count.
        return dynamic_cast<scsi::EmulatedDrive&>(*d.device->device).commands_seen();
    }
    // Sector contents straight from the image file.
    std::vector<uint8_t> OnDisc(int i, uint32_t sector, uint32_t count) {
        // Zero-filled first, because a blank image is shorter than the disc: sectors past the end
        // of the file then read as zeros.
        std::vector<uint8_t> out(size_t(count) * 2048, 0);
        std::ifstream in(images[i], std::ios::binary);
        in.seekg(std::streamoff(sector) * 2048);
        in.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size()));
        return out;
    }
    // Every byte of a sector holds seed plus the sector's number within the buffer, modulo 256.
    // Pattern(3, 0x40) gives sectors of 0x40, 0x41 and 0x42, so a sector put in the wrong place
    // shows.
    static std::vector<uint8_t> Pattern(uint32_t sectors, uint8_t seed) {
        std::vector<uint8_t> v(size_t(sectors) * 2048);
        for (size_t k = 0; k < v.size(); ++k) v[k] = static_cast<uint8_t>(seed + k / 2048);
        return v;
    }

    kiso::testing::TempHome home;
    RequestContext ctx;
    std::string images[3];
    uint8_t index[3] = {};
    std::vector<DriveObject*> opened;
};

TEST_F(DriveObjectTest, OpenBuildsTheMapAndLocksTheDrive) {
    DriveObject* d = Open(0);
    ASSERT_TRUE(d) << ctx.error;
    // Calls OpenDrive directly, since the helper would record the same object a second time.
    EXPECT_EQ(OpenDrive(ctx, index[0], 0), d) << "an open drive is reused";
    EXPECT_EQ(d->last_sector, scsi::kDvdRamLastSector);
    EXPECT_GT(d->map.count(), 30u);
    EXPECT_TRUE(d->device->state & kStateRemovalPrevented);

    RequestContext e;
    EXPECT_FALSE(EjectByIndex(e, index[0]));
    EXPECT_EQ(e.error, kErrInvalidParameter);
    CloseDrive(ctx, d);
    opened.clear();
    EXPECT_TRUE(EjectByIndex(e, index[0]));
    EXPECT_TRUE(LoadByIndex(e, index[0]));
}

TEST_F(DriveObjectTest, CacheServesRepeatedReadsAndHoldsSmallWrites) {
    DriveObject* d = Open(0);
    ASSERT_TRUE(d);
    auto data = Pattern(3, 0x40);
    uint32_t before = Commands(*d);
    // Sectors 1000 to 1002 lie in one cache block, 992 to 1007, and are held there unwritten.
    ASSERT_EQ(WriteDriveSectors(ctx, *d, 1000, 3, 0, data.data()), 3u);
    std::vector<uint8_t> back(3 * 2048);
    ASSERT_EQ(ReadDriveSectors(ctx, *d, 1000, 3, 0, back.data()), 3u);
    EXPECT_EQ(back, data);
    EXPECT_EQ(Commands(*d), before) << "a small write and its read-back need no drive command";

    std::vector<uint8_t> one(2048);
    // 4000 is a multiple of 16, so this read brings in 4000 to 4015 and the five reads after it
    // stay inside that block.
    ASSERT_EQ(ReadDriveSectors(ctx, *d, 4000, 1, 0, one.data()), 1u);
    uint32_t after_first = Commands(*d);
    EXPECT_GT(after_first, before);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(ReadDriveSectors(ctx, *d, 4001 + i, 1, 0, one.data()), 1u);
    EXPECT_EQ(Commands(*d), after_first) << "the rest of a cached block comes from the cache";

    // The disc keeps its old contents until the flush, which is what makes the write a held one.
    EXPECT_NE(OnDisc(0, 1000, 3), data);
    ASSERT_TRUE(FlushDriveCache(ctx, *d));
    EXPECT_EQ(OnDisc(0, 1000, 3), data);
    EXPECT_TRUE(d->dirty.empty());
}

TEST_F(DriveObjectTest, APartlyHeldBlockIsCompletedInRunsOfSectors) {
    DriveObject* d = Open(0);
    ASSERT_TRUE(d);
    auto held = Pattern(1, 0x5A);
    ASSERT_EQ(WriteDriveSectors(ctx, *d, 3013, 1, 0, held.data()), 1u);  // block 3008 holds sector 3013 only
    std::vector<uint8_t> back(16 * 2048);
    uint32_t before = Commands(*d);
    ASSERT_EQ(ReadDriveSectors(ctx, *d, 3008, 16, 0, back.data()), 16u);
    // Sector 3013 is number 5 of its block. The gaps are 3008 to 3012 and 3014 to 3023, so two
    // reads fill them and the held sector is not overwritten by the older disc contents.
    EXPECT_EQ(Commands(*d) - before, 2u) << "the sectors before and after the held one, one command each";
    auto expected = OnDisc(0, 3008, 16);
    std::copy(held.begin(), held.end(), expected.begin() + 5 * 2048);
    EXPECT_EQ(back, expected);
}

TEST_F(DriveObjectTest, LargeWritesGoStraightOutAndRefreshCachedCopies) {
    DriveObject* d = Open(0);
    ASSERT_TRUE(d);
    std::vector<uint8_t> one(2048);
    ASSERT_EQ(ReadDriveSectors(ctx, *d, 2000, 1, 0, one.data()), 1u);  // caches block 2000
    auto data = Pattern(40, 7);
    ASSERT_EQ(WriteDriveSectors(ctx, *d, 1990, 40, 0, data.data()), 40u);
    // No flush comes before this check: 40 sectors bypass the cache.
    EXPECT_EQ(OnDisc(0, 1990, 40), data);
    uint32_t c = Commands(*d);
    ASSERT_EQ(ReadDriveSectors(ctx, *d, 2000, 1, 0, one.data()), 1u);
    EXPECT_EQ(Commands(*d), c);
    // Sector 2000 is 10 sectors into the write at 1990, so the cached copy must now hold 7 + 10 =
    // 17 in every byte, without another command.
    EXPECT_EQ(one, std::vector<uint8_t>(data.begin() + 10 * 2048, data.begin() + 11 * 2048));

    // A large read falls back to plain reads when part of it is damaged,
    // and still returns what the cache holds unwritten.
    auto small = Pattern(1, 0x99);
    ASSERT_EQ(WriteDriveSectors(ctx, *d, 1530, 1, 0, small.data()), 1u);
    std::vector<uint8_t> big(40 * 2048);
    // Sectors 1500 to 1531 arrive. The next command would include damaged sector 1536, so the good
    // sectors 1532 to 1535 are not counted either.
    EXPECT_EQ(ReadDriveSectors(ctx, *d, 1500, 40, 0, big.data()), 32u) << "stops at the damaged sector's command";
    // Sector 1530 was never flushed, so its bytes can come only from the cache, laid over what the
    // disc returned.
    EXPECT_EQ(std::vector<uint8_t>(big.begin() + 30 * 2048, big.begin() + 31 * 2048), small);
}

TEST_F(DriveObjectTest, AFullCacheEvictsOnlyBlocksWithNothingUnwritten) {
    DriveObject* d = Open(0);
    ASSERT_TRUE(d);
    auto s = Pattern(1, 1);
    for (uint32_t i = 0; i < kMaxCacheBlocks + 1; ++i) {
        // 100000 is a multiple of 16 and the step is 16, so each write makes a new block dirty.
        ASSERT_EQ(WriteDriveSectors(ctx, *d, 100000 + i * 16, 1, 0, s.data()), 1u);
    }
    EXPECT_EQ(d->blocks.size(), kMaxCacheBlocks + 1) << "dirty blocks are never evicted";
    ASSERT_TRUE(FlushDriveCache(ctx, *d));
    std::vector<uint8_t> one(2048);
    ASSERT_EQ(ReadDriveSectors(ctx, *d, 500000, 1, 0, one.data()), 1u);
    // After the flush the blocks are clean, so the read can drop one and add its own, and the
    // count stays the same.
    EXPECT_EQ(d->blocks.size(), kMaxCacheBlocks + 1) << "one clean block made room";
    EXPECT_EQ(OnDisc(0, 100000 + 1024 * 16, 1), s);
}

TEST_F(DriveObjectTest, AvWritesGoOutInWholeBlocks) {
    DriveObject* d = Open(0);
    ASSERT_TRUE(d);
    auto first = Pattern(20, 0x10);
    // Sectors 0x104 to 0x117 cross a block boundary: the first 12 finish block 0x100 and go out,
    // the other 8 start block 0x110 and wait.
    ASSERT_EQ(WriteDriveSectors(ctx, *d, 0x104, 20, kTransferAv, first.data()), 20u);
    auto disc = OnDisc(0, 0x100, 32);
    EXPECT_EQ(std::vector<uint8_t>(disc.begin(), disc.begin() + 4 * 2048), std::vector<uint8_t>(4 * 2048, 0));
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + 12 * 2048, disc.begin() + 4 * 2048));
    // The first waiting sector would show 0x10 + 12 = 0x1C here if it had been written.
    EXPECT_EQ(disc[16 * 2048], 0) << "the last 8 sectors wait in the partial block";
    EXPECT_EQ(d->partial_first, 0x110u);
    EXPECT_EQ(d->partial_fill, 8u);

    // Reading them on the AV path finds them in the partial block.
    std::vector<uint8_t> back(8 * 2048);
    ASSERT_EQ(ReadDriveSectors(ctx, *d, 0x110, 8, kTransferAv, back.data()), 8u);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), first.begin() + 12 * 2048));

    auto second = Pattern(8, 0x60);
    // These 8 sectors fill 0x118 to 0x11F. The partial block is now complete, so it goes out and
    // its fill returns to 0.
    ASSERT_EQ(WriteDriveSectors(ctx, *d, 0x118, 8, kTransferAv, second.data()), 8u);
    disc = OnDisc(0, 0x110, 16);
    EXPECT_TRUE(std::equal(first.begin() + 12 * 2048, first.end(), disc.begin()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), disc.begin() + 8 * 2048));
    EXPECT_EQ(d->partial_fill, 0u);

    // A pending block of another 16-sector block is written before the
    // partial block takes new sectors.
    auto a = Pattern(4, 0xA0), b = Pattern(4, 0xB0);
    ASSERT_EQ(WriteDriveSectors(ctx, *d, 0x204, 4, kTransferAv, a.data()), 4u);
    ASSERT_EQ(WriteDriveSectors(ctx, *d, 0x304, 4, kTransferAv, b.data()), 4u);
    EXPECT_EQ(OnDisc(0, 0x204, 4), a);
    ASSERT_TRUE(WritePartialAvBlock(ctx, *d));
    EXPECT_EQ(OnDisc(0, 0x304, 4), b);
}

TEST_F(DriveObjectTest, FailedStreamWritesAreCollectedFromTheDrive) {
    DriveObject* d = Open(0);
    ASSERT_TRUE(d);
    auto data = Pattern(48, 3);
    // Sector 1032 cannot be written, yet all 48 sectors count as accepted: the failure has to be
    // asked for afterwards.
    ASSERT_EQ(WriteDriveSectors(ctx, *d, 1024, 48, kTransferAv, data.data()), 48u);
    uint32_t sector = 0, length = 0;
    ASSERT_TRUE(TakeFailedWrite(*d, sector, length));
    EXPECT_EQ(sector, 1032u);
    EXPECT_EQ(length, 1u);
    // Taking a failure removes it, so a second call finds none.
    EXPECT_FALSE(TakeFailedWrite(*d, sector, length));
    EXPECT_TRUE(WaitWriteBufferEmpty(ctx, *d));
    // Sector 1033 is 9 sectors into the write. The bad sector before it did not stop the rest of
    // the stream.
    EXPECT_EQ(OnDisc(0, 1033, 1), Pattern(1, 3 + 9));
}

TEST_F(DriveObjectTest, DamagedAvBlocksAreReportedNeverPassedOn) {
    // Both ways of reading are covered: drive 0 has the vendor commands, drive 1 does not.
    for (int drive : {0, 1}) {
        SCOPED_TRACE(drive);
        DriveObject* d = Open(drive);
        ASSERT_TRUE(d);
        ErrorList errors;
        RequestContext rc;
        rc.errors = &errors;
        std::vector<uint8_t> buf(32 * 2048);
        EXPECT_EQ(ReadDriveSectors(rc, *d, 1520, 32, kTransferAv, buf.data()), 32u);
        ASSERT_EQ(ErrorCount(rc), 1u);
        ErrorExtent e;
        ASSERT_TRUE(ErrorEntry(rc, 0, e));
        // Just two sectors are damaged, but the error covers the whole block, 1536 to 1551. The
        // request still counts as complete because the caller can learn from the list what is
        // missing.
        EXPECT_EQ(e.start, 1536u);
        EXPECT_EQ(e.length, 16u);
        RemoveErrorsFront(rc, 1);
        EXPECT_EQ(ErrorCount(rc), 0u);

        // Without an error list to report it in, the read fails.
        RequestContext bare;
        EXPECT_EQ(ReadDriveSectors(bare, *d, 1536, 16, kTransferAv, buf.data()), 0u);
        // A read beyond the disc is an error extent, not stale data.
        EXPECT_EQ(ReadDriveSectors(rc, *d, scsi::kDvdRamLastSector + 1 - 16, 32, kTransferAv, buf.data()), 32u);
        EXPECT_EQ(ErrorCount(rc), 1u);
    }
}

TEST_F(DriveObjectTest, ADriveWithoutStreamWritingRefusesWrites) {
    DriveObject* d = Open(2);
    ASSERT_TRUE(d);
    EXPECT_FALSE(DriveWritable(*d));
    auto s = Pattern(1, 0);
    // Even a single plain sector is refused at once, instead of being held in a cache that could
    // not be written out.
    EXPECT_EQ(WriteDriveSectors(ctx, *d, 10, 1, 0, s.data()), 0u);
    EXPECT_EQ(ctx.error, kErrAccessDenied);
}

}  // namespace
}  // namespace kiso::udf
