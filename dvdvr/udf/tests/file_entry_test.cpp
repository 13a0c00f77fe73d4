/*
 * Exercises file entries on a freshly formatted image: their defaults and setters, writing and
 * resizing data, the growth of extent lists into further descriptor blocks, and the handling of
 * damaged entries. Most tests change an entry through one IcbObject and then call ReadIcb for a
 * second one, which shows that memory and disc agree. Block counts are compared with
 * VolumeFreeBlocks before and after to catch lost or doubly freed blocks. The damage tests close
 * the volume, patch sectors of the image, renew the descriptor tag and mount again.
 */
#include "dvdvr/udf/file_entry.h"

#include "dvdvr/udf/directory.h"

#include "dvdvr/udf/tests/udf_image_fixture.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>

namespace kiso::udf {
namespace {

using testing::UdfInfo;

class FileEntryTest : public testing::FormattedImageTest {
protected:
    // A new empty file entry in a block of its own.
    std::unique_ptr<IcbObject> NewFile() { return testing::NewIcb(ctx, kFileTypeFile); }
    // The buffer takes its size from the entry's information length. A short read is recorded as a
    // failure but the buffer is still returned, with zeros where nothing arrived.
    std::vector<uint8_t> ReadAll(IcbObject& icb) {
        std::vector<uint8_t> out(icb.info_length());
        EXPECT_EQ(ReadFileData(ctx, icb, 0, int64_t(out.size()), kTransferFileData, out.data()), int64_t(out.size()));
        return out;
    }
    UdfVolume& vol() { return *mount.volume; }
};

// Ends the test program with a failure when its scope has not been left
// within the bound: a walk that never ends fails in seconds by itself.
class EndlessWalkGuard {
public:
    // Starts a thread that waits for the destructor's signal. The thread holds this, which is why
    // the guard can be neither copied nor assigned.
    EndlessWalkGuard(std::chrono::seconds bound, const char* what)
        : thread_([this, bound, what] {
              std::unique_lock l(mu_);
              // The predicate is checked before sleeping and after each wakeup, so an early notice
              // is not missed and a spurious wakeup does not count. False means the time ran out
              // with the scope still active.
              if (!cv_.wait_for(l, bound, [this] { return left_; })) {
                  std::fprintf(stderr, "FAILED: %s did not end within %lld s\n", what,
                               static_cast<long long>(bound.count()));
                  // _Exit does not flush the standard streams, so the message has to be pushed out
                  // first.
                  std::fflush(nullptr);
                  // The thread under test is stuck and cannot be unwound or joined, so the process
                  // ends without running destructors.
                  std::_Exit(1);
              }
          }) {}
    ~EndlessWalkGuard() {
        {
            std::lock_guard l(mu_);
            // Set under the mutex, so the change cannot fall between the waiter's check and its
            // sleep.
            left_ = true;
        }
        cv_.notify_one();
        // The thread uses the members of this object and must have ended before they are
        // destroyed.
        thread_.join();
    }
    EndlessWalkGuard(const EndlessWalkGuard&) = delete;
    EndlessWalkGuard& operator=(const EndlessWalkGuard&) = delete;

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool left_ = false;
    std::thread thread_;  // last: starts once the members it waits on exist
};

// Bytes rise by 7 modulo 256 and so repeat after 256 bytes. All 2048-byte blocks of one pattern
// are therefore alike; tests that must tell blocks apart give each its own seed.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

TEST_F(FileEntryTest, ANewFileEntryCarriesItsDefaults) {
    auto icb = NewFile();
    ASSERT_TRUE(icb) << std::hex << ctx.error;
    IcbInfo info;
    GetIcbInfo(*icb, info);
    EXPECT_EQ(info.extended, 0);
    EXPECT_EQ(info.file_type, kFileTypeFile);
    EXPECT_EQ(info.strategy, 4);
    // The archive flag alone. The low three bits, which hold the descriptor form, are 0 for short
    // descriptors.
    EXPECT_EQ(info.flags, 0x0020);
    EXPECT_EQ(info.uid, 0xFFFFFFFFu);
    EXPECT_EQ(info.permissions, 0x7FFFu);
    EXPECT_EQ(info.links, 1);
    EXPECT_GE(info.unique_id, 16u);
    EXPECT_EQ(info.info_length, 0u);
    EXPECT_TRUE(RegidMatches(kImplementationId, icb->fe.data() + 128));

    // Refused arguments.
    EXPECT_FALSE(ICB_Create(ctx, icb->icb_block, 5, kFileTypeFile, 1));
    EXPECT_EQ(ctx.error, kErrBadArgument);
    EXPECT_FALSE(ICB_Create(ctx, icb->icb_block, 4, 7, 1));
    uint8_t stamp[12] = {1};
    EXPECT_FALSE(SetFileTime(ctx, *icb, stamp, 3)) << "a plain file entry has no creation time";
    EXPECT_EQ(ctx.error, kErrBadArgument);
    EXPECT_FALSE(SetIcbFlags(ctx, *icb, 0x0008, 0x0008));
    EXPECT_EQ(ctx.error, kErrBadArgument);
    EXPECT_FALSE(SetIcbFlags(ctx, *icb, 0x0200, 0x0200));
    EXPECT_EQ(ctx.error, kErrForbiddenIcbFlags);

    // Setters reach the disc; the descriptor type bits never change.
    ASSERT_TRUE(SetFileTime(ctx, *icb, stamp, 1));
    // The first number selects the bits to change, the second gives their values: 0x7FFF without
    // 0x0FFF is 0x7000, and with 0x0421 it becomes 0x7421.
    ASSERT_TRUE(SetFilePermissions(ctx, *icb, 0x0FFF, 0x0421));
    // The low three bits of 0x0407 are ignored because they would change the descriptor form. The
    // archive flag is selected but not given, so it is cleared and 0x0400 remains.
    ASSERT_TRUE(SetIcbFlags(ctx, *icb, 0xFFF7, 0x0407));
    // A change that would take the count below zero leaves it at 1, so the next call counts up
    // from there to 3.
    EXPECT_EQ(AdjustLinkCount(ctx, *icb, -5), 1);
    EXPECT_EQ(AdjustLinkCount(ctx, *icb, 2), 3);
    auto again = ReadIcb(ctx, icb->icb_block);
    ASSERT_TRUE(again);
    GetIcbInfo(*again, info);
    EXPECT_EQ(std::memcmp(info.modification_time, stamp, 12), 0);
    EXPECT_EQ(info.permissions, 0x7421u);
    EXPECT_EQ(info.flags, 0x0400);
    EXPECT_EQ(info.links, 3);
    EXPECT_EQ(ReleaseLink(ctx, icb->icb_block), 2);
}

TEST_F(FileEntryTest, WritingPastTheEndNeverShowsOldDiscContents) {
    // The data area holds somebody's old bytes.
    const uint32_t data = vol().bitmap->data_start;
    std::vector<uint8_t> junk(2048, 0xEE);
    for (uint32_t b = 0; b < 8; ++b) PutSector(vol().partition_start + data + b, junk);
    // Mounting again makes the volume start from the altered image, not from sectors it already
    // held.
    Close();
    ASSERT_TRUE(Open());

    auto icb = NewFile();
    ASSERT_TRUE(icb);
    // Taken after the entry exists, so that just the data blocks of the file show in the
    // difference.
    const uint32_t free0 = VolumeFreeBlocks(ctx);
    auto ten = Pattern(10, 1);
    ASSERT_EQ(WriteFileData(ctx, *icb, 5000, 10, kTransferFileData, ten.data()), 10);
    EXPECT_EQ(icb->info_length(), 5010u);
    // Byte 5009 lies in the third block, so three blocks are taken: two are allocated without
    // being recorded and the third receives the data.
    EXPECT_EQ(VolumeFreeBlocks(ctx), free0 - 3);
    EXPECT_EQ(icb->blocks_recorded(), 1u) << "only the block that holds data is recorded";
    auto all = ReadAll(*icb);
    // Bytes 4096 to 4999 share the recorded block with the new data, so the write itself has to
    // clear them; the two blocks before it read as zeros because they are not recorded.
    EXPECT_TRUE(std::all_of(all.begin(), all.begin() + 5000, [](uint8_t c) { return c == 0; }));
    EXPECT_TRUE(std::equal(ten.begin(), ten.end(), all.begin() + 5000));

    // Growing by size alone, and cutting into a block and growing again,
    // both read as zeros.
    ASSERT_TRUE(SetFileSize(ctx, *icb, 9000, kTransferFileData));
    // Cuts off the last five of the ten bytes. They are still in the block on the disc, and
    // growing to 6000 must not bring them back.
    ASSERT_TRUE(SetFileSize(ctx, *icb, 5005, kTransferFileData));
    ASSERT_TRUE(SetFileSize(ctx, *icb, 6000, kTransferFileData));
    all = ReadAll(*icb);
    EXPECT_TRUE(std::equal(ten.begin(), ten.begin() + 5, all.begin() + 5000));
    EXPECT_TRUE(std::all_of(all.begin() + 5005, all.end(), [](uint8_t c) { return c == 0; }));

    // Everything is read again the same from the disc.
    auto reread = ReadIcb(ctx, icb->icb_block);
    ASSERT_TRUE(reread);
    EXPECT_FALSE(vol().flags & kVolDamaged) << std::hex << vol().first_error;
    EXPECT_EQ(ReadAll(*reread), all);

    // The end of the file.
    uint8_t byte;
    // Reading exactly at the end gives 0 bytes without an error; one byte further is an error.
    EXPECT_EQ(ReadFileData(ctx, *reread, 6000, 1, kTransferFileData, &byte), 0);
    EXPECT_EQ(ReadFileData(ctx, *reread, 6001, 1, kTransferFileData, &byte), -1);
    EXPECT_EQ(ctx.error, kErrEndOfFile);
}

TEST_F(FileEntryTest, AppendedDataStaysOneExtentWhileTheBlocksFollow) {
    auto icb = NewFile();
    ASSERT_TRUE(icb);
    auto a = Pattern(3000, 3), b = Pattern(2000, 9);
    ASSERT_EQ(WriteFileData(ctx, *icb, 0, 3000, kTransferFileData, a.data()), 3000);
    // The first write ends 952 bytes into the second block. The second one fills that block and
    // takes the next, which follows directly, so one extent of 5000 bytes over three blocks is
    // enough.
    ASSERT_EQ(WriteFileData(ctx, *icb, 3000, 2000, kTransferFileData, b.data()), 2000);
    ASSERT_EQ(icb->extents.size(), 1u);
    EXPECT_EQ(icb->extents[0].type, kRecorded);
    EXPECT_EQ(icb->extents[0].length, 5000u);
    EXPECT_EQ(icb->blocks_recorded(), 3u);
    a.insert(a.end(), b.begin(), b.end());
    EXPECT_EQ(ReadAll(*icb), a);
}

TEST_F(FileEntryTest, ManyExtentsContinueInAllocationExtentDescriptors) {
    auto icb = NewFile();
    auto other = NewFile();
    ASSERT_TRUE(icb && other);
    const uint32_t free0 = VolumeFreeBlocks(ctx);
    // Interleaved writes give each block of the file an extent of its own.
    const int kBlocksWritten = 300;
    std::vector<uint8_t> expect;
    for (int i = 0; i < kBlocksWritten; ++i) {
        auto blk = Pattern(2048, uint8_t(i));
        ASSERT_EQ(WriteFileData(ctx, *icb, uint64_t(i) * 2048, 2048, kTransferFileData, blk.data()), 2048) << i;
        // One byte is enough to take the next free block, so the following block of the first file
        // cannot adjoin its previous one.
        ASSERT_EQ(WriteFileData(ctx, *other, uint64_t(i) * 2048, 1, kTransferFileData, blk.data()), 1);
        expect.insert(expect.end(), blk.begin(), blk.end());
    }
    ASSERT_EQ(icb->extents.size(), size_t(kBlocksWritten));
    // The entry has room for 1872 / 8 = 234 descriptors. With 300 extents the last slot holds the
    // continuation, so 233 extents stay in the entry and 67 move out.
    const size_t in_fe = (2048 - 176) / 8;
    ASSERT_EQ(icb->aed_blocks.size(), 1u);
    EXPECT_EQ(icb->ad_length(), in_fe * 8);

    // On the disc: the entry's last descriptor continues in the allocation
    // extent descriptor, which starts with the next extent.
    FlushDriveCache(ctx, *vol().drive);
    // Sector reads the image itself, so the cache had to be flushed first.
    auto fe = Sector(vol().partition_start + icb->icb_block);
    const uint8_t* last = fe.data() + 176 + (in_fe - 1) * 8;
    // The top two bits of a descriptor's length field are its type; the other 30 are the length.
    EXPECT_EQ(LE32(last) >> 30, uint32_t(kContinuation));
    EXPECT_EQ(LE32(last + 4), icb->aed_blocks[0]);
    auto aed = Sector(vol().partition_start + icb->aed_blocks[0]);
    RequestContext check;
    EXPECT_EQ(VerifyDescriptorTag(check, kTagAllocationExtent, icb->aed_blocks[0], aed.size(), aed.data()),
              kTagAllocationExtent);
    // 67 descriptors of 8 bytes make 536. They start at offset 24, and the first is extent 233
    // counted from zero.
    EXPECT_EQ(LE32(aed.data() + 20), (kBlocksWritten - (in_fe - 1)) * 8);
    EXPECT_EQ(LE32(aed.data() + 24 + 4), icb->extents[in_fe - 1].position);

    auto reread = ReadIcb(ctx, icb->icb_block);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->extents.size(), size_t(kBlocksWritten));
    EXPECT_EQ(ReadAll(*reread), expect);
    AdTriple first[2];
    // The return value is the full number of extents even though the array takes two, so a caller
    // can find out how much room it needs.
    EXPECT_EQ(GetAdList(ctx, *reread, 2, first), kBlocksWritten);
    EXPECT_EQ(first[1].position, reread->extents[1].position);

    // Cut to one block: the rest and the descriptor block go back.
    ASSERT_TRUE(SetFileSize(ctx, *reread, 100, kTransferFileData));
    EXPECT_EQ(reread->extents.size(), 1u);
    EXPECT_TRUE(reread->aed_blocks.empty());
    EXPECT_EQ(reread->blocks_recorded(), 1u);
    // The other file keeps its blocks and its own descriptor block.
    EXPECT_EQ(VolumeFreeBlocks(ctx), free0 - 1 - kBlocksWritten - 1);
    {
        IntegrityBracket bracket(ctx);
        EXPECT_EQ(ReleaseLink(ctx, other->icb_block), 0);
    }
    // The 300 data blocks and the descriptor block of the other file have come back, so the one
    // block of the shortened file is all that is missing.
    EXPECT_EQ(VolumeFreeBlocks(ctx), free0 - 1);

    Close();
    auto info = UdfInfo(image);
    EXPECT_EQ(info["integrity"], "closed");
    ASSERT_TRUE(Open());
    // The count kept by the mounted volume must match the one reported for the closed image.
    EXPECT_EQ(std::to_string(VolumeFreeBlocks(ctx)), info["freeblocks"]);
}

TEST_F(FileEntryTest, TruncatingIntoTheMiddleGivesBackTheTail) {
    auto icb = NewFile();
    auto other = NewFile();
    ASSERT_TRUE(icb && other);
    // Three extents of 3 blocks each.
    for (int i = 0; i < 3; ++i) {
        auto d = Pattern(3 * 2048, uint8_t(i));
        ASSERT_EQ(WriteFileData(ctx, *icb, uint64_t(i) * 3 * 2048, 3 * 2048, kTransferFileData, d.data()), 3 * 2048);
        // Takes the block behind each run of three, so the next run starts a new extent instead of
        // lengthening the last.
        ASSERT_EQ(WriteFileData(ctx, *other, uint64_t(i) * 2048, 1, kTransferFileData, d.data()), 1);
    }
    ASSERT_EQ(icb->extents.size(), 3u);
    const uint32_t free0 = VolumeFreeBlocks(ctx);
    // 6244 bytes keep the first extent whole and 100 bytes of the second. Two blocks of the second
    // and all three of the third are freed, which gives the five counted below.
    ASSERT_TRUE(SetFileSize(ctx, *icb, 3 * 2048 + 100, kTransferFileData));
    ASSERT_EQ(icb->extents.size(), 2u);
    EXPECT_EQ(icb->extents[1].length, 100u);
    EXPECT_EQ(icb->blocks_recorded(), 4u);
    EXPECT_EQ(VolumeFreeBlocks(ctx), free0 + 5);
    auto reread = ReadIcb(ctx, icb->icb_block);
    ASSERT_TRUE(reread);
    EXPECT_FALSE(vol().flags & kVolDamaged);
}

TEST_F(FileEntryTest, EmbeddedDataMovesOutWhenItOutgrowsTheEntry) {
    auto icb = NewFile();
    ASSERT_TRUE(icb);
    // New entries use short descriptors, so the embedded form is set by hand while the file is
    // still empty and there is nothing to convert.
    PutLE16(icb->work.data() + efe::kFlags, kIcbFlagArchive | kEmbedded);
    ASSERT_TRUE(WriteFileEntry(ctx, *icb));
    auto small = Pattern(500, 4);
    ASSERT_EQ(WriteFileData(ctx, *icb, 0, 500, kTransferFileData, small.data()), 500);
    EXPECT_EQ(icb->ad_form(), kEmbedded);
    // Embedded data has no descriptors to list, which is reported as -1 rather than as an empty
    // list.
    EXPECT_EQ(GetAdList(ctx, *icb, 0, nullptr), -1);
    auto reread = ReadIcb(ctx, icb->icb_block);
    ASSERT_TRUE(reread);
    EXPECT_EQ(ReadAll(*reread), small);

    auto big = Pattern(3000, 5);
    // The file would reach 3400 bytes, more than the 1872 an entry can hold. The first 400 bytes
    // of the old data have to move along with the new.
    ASSERT_EQ(WriteFileData(ctx, *reread, 400, 3000, kTransferFileData, big.data()), 3000);
    EXPECT_EQ(reread->ad_form(), kShortAd);
    small.resize(400);
    small.insert(small.end(), big.begin(), big.end());
    auto again = ReadIcb(ctx, icb->icb_block);
    ASSERT_TRUE(again);
    EXPECT_EQ(ReadAll(*again), small);
    EXPECT_FALSE(vol().flags & kVolDamaged);
}

TEST_F(FileEntryTest, ReplacingTheListSetsSizeFromRecordedExtents) {
    auto icb = NewFile();
    ASSERT_TRUE(icb);
    // Each item is type, length and position. The unrecorded 2048 bytes count for neither total:
    // the size is 4096 + 1000 = 5096, and the recorded blocks are 2 + 1 = 3.
    AdTriple list[] = {{0, 4096, 9000}, {1, 2048, 9002}, {0, 1000, 9100}};
    ASSERT_EQ(ReplaceAdList(ctx, *icb, 3, list), 3);
    EXPECT_EQ(icb->info_length(), 5096u);
    EXPECT_EQ(icb->blocks_recorded(), 3u);
    AdTriple out[3];
    ASSERT_EQ(GetAdList(ctx, *icb, 3, out), 3);
    EXPECT_EQ(out[2].position, 9100u);
    EXPECT_EQ(out[1].type, 1u);
}

// An allocation extent descriptor that continues into itself: reading the
// entry, and the mount's walk of the tree, end with the entry named damaged.
TEST_F(FileEntryTest, AnExtentChainThatLoopsEndsWithTheEntryDamaged) {
    // This file gets a name in the root directory, unlike those from NewFile, so the walk at mount
    // time reaches it.
    ASSERT_TRUE(CreateEntry(ctx, SplitPath("\\CHAIN.BIN"), 4, kFileTypeFile, false));
    FidInfo fid;
    ASSERT_TRUE(LookupPath(ctx, SplitPath("\\CHAIN.BIN"), fid));
    auto icb = ReadIcb(ctx, fid.icb_block);
    auto other = NewFile();
    ASSERT_TRUE(icb && other);
    for (int i = 0; i < 300; ++i) {
        auto blk = Pattern(2048, uint8_t(i));
        ASSERT_EQ(WriteFileData(ctx, *icb, uint64_t(i) * 2048, 2048, kTransferFileData, blk.data()), 2048) << i;
        ASSERT_EQ(WriteFileData(ctx, *other, uint64_t(i) * 2048, 1, kTransferFileData, blk.data()), 1);
    }
    ASSERT_EQ(icb->aed_blocks.size(), 1u);
    // Kept now because the block is patched after the volume is closed.
    const uint32_t aed_block = icb->aed_blocks[0];
    const uint32_t sector = vol().partition_start + aed_block;
    Close();

    auto b = Sector(sector);
    const uint32_t used = LE32(b.data() + 20);
    // Adds one more descriptor behind those in use: a continuation of one block that points back
    // at this same block.
    PutLE32(b.data() + 24 + used, (uint32_t(kContinuation) << 30) | 2048);
    PutLE32(b.data() + 24 + used + 4, aed_block);
    PutLE32(b.data() + 20, used + 8);
    // The checked length covers what follows the 16-byte tag: 8 bytes of header, the old
    // descriptors and the new one. Without this and the new tag the block would fail its tag check
    // before the loop is followed.
    PutLE16(b.data() + 10, 8 + used + 8);
    Retag(b);
    PutSector(sector, b);

    // Created before the mount, since the walk made there is the first that could run forever.
    EndlessWalkGuard guard(std::chrono::seconds(10), "the walk of a looping extent chain");
    ASSERT_TRUE(Open()) << "the mount ends";
    EXPECT_TRUE(vol().flags & kVolDamaged);
    EXPECT_EQ(vol().first_error, kErrFileEntryInconsistent);
    EXPECT_EQ(ReadIcb(ctx, fid.icb_block), nullptr);
}

TEST_F(FileEntryTest, DamagedEntriesAreBoundedAndNamed) {
    auto icb = NewFile();
    ASSERT_TRUE(icb);
    auto d = Pattern(4096, 1);
    ASSERT_EQ(WriteFileData(ctx, *icb, 0, 4096, kTransferFileData, d.data()), 4096);
    FlushDriveCache(ctx, *vol().drive);
    const uint32_t sector = vol().partition_start + icb->icb_block;
    // Each case patches a copy of this sector, so the damage of one does not carry over to the
    // next.
    const auto pristine = Sector(sector);
    struct Case {
        const char* name;
        size_t offset;
        uint32_t value;
        // Tells whether the entry can still be read. An information length beyond the extents is
        // tolerated, while the other cases make the descriptors themselves unusable.
        bool reads;
    } cases[] = {
        {"descriptors longer than the area", 172, 2000, false},
        {"attributes and descriptors past the area", 168, 1870, false},
        {"extents shorter than the size", 56, 9000, true},
        {"unknown descriptor form", 34, 0x0024, false},
        {"a continuation into the entry itself", 176, (3u << 30) | 2048, false},
    };
    for (const auto& c : cases) {
        Close();
        auto b = pristine;
        PutLE32(b.data() + c.offset, c.value);
        // The descriptor at 176 needs its position as well: pointing it at the entry's own block
        // closes the loop.
        if (c.offset == 176) PutLE32(b.data() + 180, icb->icb_block);
        if (c.offset == 34) PutLE16(b.data() + 34, c.value);
        // With a valid tag the entry passes the first check, so what gets refused is the altered
        // field.
        Retag(b);
        PutSector(sector, b);
        ASSERT_TRUE(Open());
        auto got = ReadIcb(ctx, icb->icb_block);
        EXPECT_EQ(got != nullptr, c.reads) << c.name;
        // The volume is marked damaged even where the entry can still be read.
        EXPECT_TRUE(vol().flags & kVolDamaged) << c.name;
        if (got) {
            std::vector<uint8_t> out(9000);
            // The entry claims 9000 bytes but its extents hold 4096, and the read stops where they
            // end.
            EXPECT_EQ(ReadFileData(ctx, *got, 0, 9000, kTransferFileData, out.data()), 4096) << c.name;
        }
    }
}

}  // namespace
}  // namespace kiso::udf
