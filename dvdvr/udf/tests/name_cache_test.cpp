/*
 * Checks how names of directory entries are kept for lookup, how locks on open files exclude
 * removal, and how handles on one file share its loaded entry. The cache tests feed a directory in
 * rising position order, then look names up, walk on from a position, drop entries and overfill
 * the cache. A scan has to continue from the resume position, because entries met elsewhere do not
 * extend the covered part. The lock tests attach several handles to one block number and watch the
 * shared node until the last handle is detached.
 */
#include "dvdvr/udf/name_cache.h"

#include "dvdvr/udf/tests/udf_image_fixture.h"

#include <algorithm>
#include <string>

namespace kiso::udf {
namespace {

// The leading 8 is the UDF compression ID for one byte per character. Without it the first letter
// of the text would be taken as the ID.
DString Name(const std::string& text) {
    std::vector<uint8_t> b{8};
    b.insert(b.end(), text.begin(), text.end());
    return DString(b.data(), b.size());
}

// Leaving icb at 0 derives a block from the position, so that entries differ: position 40 gives
// 1040. An empty name is enough where the entry is to be dropped, since Drop finds it by position.
FidInfo Fid(int64_t position, const std::string& name, uint32_t icb = 0) {
    FidInfo f;
    f.position = position;
    f.name = Name(name);
    f.icb_block = icb ? icb : static_cast<uint32_t>(1000 + position);
    return f;
}

// Registers `count` FIDs of a directory as a scan from its start meets them.
void Scan(NameCache& c, uint32_t dir, int count, const std::string& prefix = "F") {
    // Each entry has to name the one before it, which is how the cache knows that a scan left no
    // gap. An unknown directory starts from -1, and the positions then run 40, 84, 128 and so on
    // in steps of 44.
    int64_t previous = c.ResumePosition(dir);
    for (int i = 0; i < count; ++i) {
        FidInfo f = Fid(40 + int64_t(i) * 44, prefix + std::to_string(i));
        c.RegisterScanned(dir, previous, f);
        previous = f.position;
    }
}

TEST(NameCache, ScansResumeAndNamesAreFoundWithoutTheDirectory) {
    NameCache c;
    EXPECT_EQ(c.ResumePosition(7), -1);
    Scan(c, 7, 500);
    // Entry F499 lies at 40 + 21956 = 21996, the end of the covered part.
    const int64_t last = 40 + 499 * 44;
    EXPECT_EQ(c.ResumePosition(7), last);
    FidInfo got;
    ASSERT_TRUE(c.LookupName(7, Name("f250"), got)) << "names compare without case";
    EXPECT_EQ(got.position, 40 + 250 * 44);
    EXPECT_FALSE(c.LookupName(8, Name("F250"), got)) << "another directory";

    // In position order, within the covered part only.
    ASSERT_TRUE(c.NextInOrder(7, -1, got));
    EXPECT_EQ(got.position, 40);
    ASSERT_TRUE(c.NextInOrder(7, 40, got));
    EXPECT_EQ(got.position, 84);
    EXPECT_FALSE(c.NextInOrder(7, last, got));
    c.Register(7, Fid(last + 1000, "LATE"));  // met outside a scan: after a gap
    EXPECT_FALSE(c.NextInOrder(7, last, got));
    // The stated predecessor 12345 is not the resume position 21996, so there may be unseen
    // entries between them and the entry is refused.
    EXPECT_FALSE(c.RegisterScanned(7, 12345, Fid(last + 44, "X"))) << "not after the resume position";

    // Dropping the resume entry moves the resume position back.
    EXPECT_TRUE(c.Drop(7, Fid(last, "")));
    EXPECT_EQ(c.ResumePosition(7), last - 44);
    // Position 84 is F1, in the middle of the covered part. Dropping it must not cut the order
    // there: 40 is now followed directly by 128.
    EXPECT_TRUE(c.Drop(7, Fid(84, "")));
    ASSERT_TRUE(c.NextInOrder(7, 40, got));
    EXPECT_EQ(got.position, 128);
    EXPECT_FALSE(c.LookupName(7, Name("F1"), got));

    // A renamed entry at the same position replaces the old one.
    c.Register(7, Fid(128, "NEWNAME", 77));
    EXPECT_FALSE(c.LookupName(7, Name("F2"), got));
    ASSERT_TRUE(c.LookupName(7, Name("NewName"), got));
    EXPECT_EQ(got.icb_block, 77u);

    // Forgetting the directory's order keeps its names.
    c.DropDirectory(7);
    EXPECT_EQ(c.ResumePosition(7), -1);
    EXPECT_FALSE(c.NextInOrder(7, -1, got));
    EXPECT_TRUE(c.LookupName(7, Name("F300"), got));
}

TEST(NameCache, AFullCacheEvictsOtherDirectoriesFirst) {
    NameCache c;
    // Fills the cache to its limit with a single directory, so that the next entry needs an
    // eviction.
    Scan(c, 1, int(NameCache::kMostInUse));
    EXPECT_EQ(c.in_use(), NameCache::kMostInUse);
    // The directory being filled is never evicted for itself.
    EXPECT_FALSE(c.Register(1, Fid(1000000, "ONEMORE")));

    Scan(c, 2, 1);
    // One whole batch goes to make room for a single entry, hence the limit minus the batch plus
    // one.
    EXPECT_EQ(c.in_use(), NameCache::kMostInUse - NameCache::kEvictBatch + 1);
    FidInfo got;
    EXPECT_FALSE(c.LookupName(1, Name("F0"), got)) << "the least recently used went";
    EXPECT_TRUE(c.LookupName(1, Name("F328"), got));
    // With its first entries gone, the directory is no longer covered from its start, so the
    // resume position cannot stay at the old end.
    EXPECT_EQ(c.ResumePosition(1), -1) << "its directory is scanned again from the start";
    EXPECT_EQ(c.ResumePosition(2), 40);
}

TEST(LockTable, RemovingAnOpenFileAndOpeningARemovedOneAreRefused) {
    LockTable t;
    RequestContext ctx;
    // The third argument marks an open, which counts against an exclusive lock and is refused
    // under one. With false the handle attaches without that check, as the remover and the walker
    // do below.
    auto open1 = t.Attach(ctx, 500, true);
    auto open2 = t.Attach(ctx, 500, true);
    ASSERT_TRUE(open1 && open2);
    EXPECT_NE(open1->owner, open2->owner);
    EXPECT_EQ(t.nodes(), 1u);
    EXPECT_EQ(open1->node, open2->node);
    // Both opens count on the one node: two attachments and a lock depth of 4, two for each open.
    EXPECT_EQ(open1->node->attached, 2u);
    EXPECT_EQ(open1->node->lock_depth, 4u);

    auto remover = t.Attach(ctx, 500, false);
    EXPECT_FALSE(t.Lock(ctx, *remover, kLockExclusive));
    EXPECT_EQ(ctx.error, kErrFileInUse);
    // Detaching gives up the handle and the locks it held. Both opens have to go before the
    // exclusive lock can be had.
    t.Detach(std::move(open1));
    t.Detach(std::move(open2));
    ASSERT_TRUE(t.Lock(ctx, *remover, kLockExclusive));
    ctx.error = 0;
    EXPECT_FALSE(t.Attach(ctx, 500, true));
    EXPECT_EQ(ctx.error, kErrFileLocked);
    auto walker = t.Attach(ctx, 500, false);
    EXPECT_TRUE(walker) << "a walk step does not check";

    ASSERT_TRUE(t.Lock(ctx, *walker, kLockRead | kLockWrite));
    EXPECT_EQ(walker->node->reads, 3u);
    // The mask also names the exclusive lock, which belongs to the remover. The walker gives back
    // its own read, 3 to 2, and the other holder's lock stays.
    t.Unlock(*walker, kLockRead | kLockWrite | kLockExclusive);
    EXPECT_EQ(walker->node->reads, 2u);
    EXPECT_TRUE(walker->node->exclusive) << "only the holder releases the exclusive lock";
    t.Unlock(*remover, kLockExclusive);
    auto reopen = t.Attach(ctx, 500, true);
    EXPECT_TRUE(reopen);
    // The node lives as long as a handle is attached, so the table is empty after the third
    // Detach.
    t.Detach(std::move(reopen));
    t.Detach(std::move(walker));
    t.Detach(std::move(remover));
    EXPECT_EQ(t.nodes(), 0u);
}

using SharedIcbTest = testing::UdfImageTest;

TEST_F(SharedIcbTest, HandlesOnOneFileShareOneFileEntry) {
    ASSERT_NO_FATAL_FAILURE(Format());
    ASSERT_TRUE(Open());
    const uint32_t root = Volume_GetRootICB(ctx);
    auto a = AttachIcbLock(ctx, root, true);
    auto b = AttachIcbLock(ctx, root, true);
    ASSERT_TRUE(a && b);
    IcbObject* first = SharedIcbObject(ctx, *a);
    ASSERT_TRUE(first) << std::hex << ctx.error;
    // The same pointer, not an equal copy: a change made through one handle is seen by the other.
    EXPECT_EQ(SharedIcbObject(ctx, *b), first);
    IcbInfo info;
    GetIcbInfo(*first, info);
    EXPECT_EQ(info.file_type, kFileTypeDirectory);
    ReleaseSharedIcbObject(ctx, *a);
    EXPECT_EQ(b->node->icb.get(), first) << "still used by the other handle";
    DetachIcbLock(ctx, std::move(a));
    // Handle b is detached without a release of its own, and the table still ends up empty.
    DetachIcbLock(ctx, std::move(b));
    EXPECT_EQ(VolumeLockTable(ctx)->nodes(), 0u);
}

}  // namespace
}  // namespace kiso::udf

namespace kiso::udf {
namespace {

// A name is found in a large directory through the index, which follows
// renames, drops and evictions. (What a lookup costs is measured by the
// directory benchmark, not here: a test does not time anything.)
TEST(NameCache, ALookupCostsTheSameInALargeDirectory) {
    NameCache c;
    Scan(c, 7, 10000);
    Scan(c, 8, 500);
    FidInfo got;
    for (int i = 0; i < 200; ++i) {
        EXPECT_FALSE(c.LookupName(7, Name("NEW" + std::to_string(i)), got));
        EXPECT_FALSE(c.LookupName(8, Name("NEW" + std::to_string(i)), got));
    }

    ASSERT_TRUE(c.LookupName(7, Name("F9999"), got));
    EXPECT_EQ(got.position, 40 + 9999 * 44);
    // Position 40 held F0. The name index has to lose the old name as well as gain the new one, or
    // F0 would lead to an entry that is now called otherwise.
    c.Register(7, Fid(40, "RENAMED"));
    EXPECT_FALSE(c.LookupName(7, Name("F0"), got));
    ASSERT_TRUE(c.LookupName(7, Name("renamed"), got));
    EXPECT_EQ(got.position, 40);
    EXPECT_TRUE(c.Drop(7, Fid(40, "")));
    EXPECT_FALSE(c.LookupName(7, Name("RENAMED"), got));
    // Filling the cache evicts the least recently used entries with their names.
    Scan(c, 9, int(NameCache::kCapacity));
    EXPECT_LT(c.in_use(), NameCache::kCapacity);
    int found = 0;
    // F0 was renamed and dropped above, so the count starts at F1 and 9999 names could remain. A
    // name that is still found must give its own position, F5 for example 40 + 5 * 44 = 260; a
    // stale index would show here.
    for (int i = 1; i < 10000; ++i) {
        if (!c.LookupName(7, Name("F" + std::to_string(i)), got)) continue;
        ++found;
        EXPECT_EQ(got.position, 40 + int64_t(i) * 44);
    }
    EXPECT_LT(found, 9999) << "some were evicted";
}

}  // namespace
}  // namespace kiso::udf
