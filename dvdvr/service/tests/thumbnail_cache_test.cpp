// The thumbnail cache on disk: its files byte for byte, their reuse in a
// later run, damaged files, and the pruning of disc folders.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "dvdvr/service/core/thumbnail_cache.h"
#include "platform/home/home.h"
#include "platform/testing/temp_home.h"
#include "vr/vr_service.h"

namespace vr::service {
namespace {

using Bytes = std::vector<uint8_t>;

// A file that can't be opened gives an empty result, the same as an empty file; where the
// difference matters the tests ask Exists.
Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
// Replaces the whole file; the stream closes at the end of the statement, so the bytes are written
// before the next call reads them.
void WriteAll(const std::string& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
bool Exists(const std::string& path) {
    // lstat looks at the name itself, so a symbolic link counts as existing whatever it points to.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}
// Appends the value low byte first, whatever the host's byte order: 28 becomes 1C 00 00 00.
void Word(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A 2 x 2 picture whose bytes count up from `seed` (the padding stays 0).
kiso::BitmapPtr Picture(uint8_t seed) {
    kiso::BitmapPtr b = kiso::Bitmap::Create(2, 2);
    // Six bytes are two pixels of three bytes each. Seed 1 gives 1 to 6 in row 0 and 7 to 12 in
    // row 1.
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 6; ++i) b->Row(y)[i] = uint8_t(seed + y * 6 + i);
    return b;
}
// The record of such a picture as stored: bottom row first, padded to 8.
Bytes Record(uint8_t seed, uint32_t countAfter) {
    Bytes r;
    // The layout is a flags word, the picture size of 16 (two rows of 8), the pixels, and the
    // entry count once this record was added: 4 + 4 + 16 + 4 = 28 bytes.
    Word(r, 0);
    Word(r, 16);
    for (int y = 1; y >= 0; --y) {
        for (int i = 0; i < 6; ++i) r.push_back(uint8_t(seed + y * 6 + i));
        r.push_back(0);
        r.push_back(0);
    }
    Word(r, countAfter);
    return r;
}
bool Same(const kiso::Bitmap& a, const kiso::Bitmap& b) {
    // Dimensions are compared first, so memcmp runs only on pictures of equal shape.
    return a.Width() == b.Width() && a.Height() == b.Height() && std::memcmp(a.Bits(), b.Bits(), a.ImageSize()) == 0;
}

// Every test gets its own temporary home and builds its caches below it. Run stands for one mount
// of a disc, and calling it again with the same navigation data and id plays a later run that
// finds the earlier files.
class ThumbnailCacheTest : public ::testing::Test {
protected:
    std::string Folder() const { return kiso::home::HomeDir() + "/thumbs/"; }
    // A disc's folder is named by its id in eight hexadecimal digits, so this default matches the
    // 0x1234ABCD that Run opens.
    std::string Disc(const char* id = "1234ABCD") const { return Folder() + id + "/"; }
    ThumbnailCache Make() { return ThumbnailCache(Folder(), 2, 2); }
    // A run: mount, the body, release.
    void Run(const Bytes& nav, const std::function<void(ThumbnailCache&)>& body, uint32_t id = 0x1234ABCD) {
        ThumbnailCache cache = Make();
        cache.PrepareMount(nav);
        ASSERT_EQ(cache.Open(id), kOk);
        // A failed ASSERT inside the body returns from the body alone, so Close below still runs.
        body(cache);
        ASSERT_EQ(cache.Close(&nav), kOk);
    }
    // The two files of a first run that stored A (used twice) and B.
    void FirstRun() {
        Run(nav, [](ThumbnailCache& c) {
            // A miss on a key not yet stored leaves no trace: the use count of 2 expected later
            // comes from the two hits below.
            EXPECT_EQ(c.Lookup(1, 10), nullptr);
            ASSERT_EQ(c.Store(1, 10, *Picture(1)), kOk);
            ASSERT_EQ(c.Store(2, 20, *Picture(100)), kOk);
            for (int i = 0; i < 2; ++i) {
                kiso::BitmapPtr hit = c.Lookup(1, 10);
                ASSERT_TRUE(hit);
                EXPECT_TRUE(Same(*hit, *Picture(1)));
            }
        });
    }

    kiso::testing::TempHome home;
    // Long enough that a test can change a byte beyond the first block.
    const Bytes nav = Bytes(3000, 0x5A);
};

TEST_F(ThumbnailCacheTest, FilesMatchTheHandBuiltFixtureAndServeTheNextRun) {
    FirstRun();
    Bytes index;
    // The entry count, then vob, frame, offset and uses for each entry. A starts at 0 and was used
    // twice; B starts at 28, right after A's 28-byte record, and was never looked up.
    for (uint32_t v : {2u, 1u, 10u, 0u, 2u, 2u, 20u, 28u, 0u}) Word(index, v);
    Bytes data = Record(1, 1);
    const Bytes second = Record(100, 2);
    data.insert(data.end(), second.begin(), second.end());
    EXPECT_EQ(ReadAll(Disc() + kCacheIndexFile), index);
    EXPECT_EQ(ReadAll(Disc() + kCacheDataFile), data);
    EXPECT_EQ(ReadAll(Disc() + kCacheNavigationFile), nav);
    EXPECT_FALSE(Exists(Folder() + kCacheNavigationFile));  // the mount's copy goes at release

    Run(nav, [](ThumbnailCache& c) {
        ASSERT_EQ(c.entries().size(), 2u);
        EXPECT_EQ(c.entries()[0].uses, 2u);
        kiso::BitmapPtr hit = c.Lookup(2, 20);
        ASSERT_TRUE(hit);
        EXPECT_TRUE(Same(*hit, *Picture(100)));
        ASSERT_EQ(c.Store(3, 30, *Picture(50)), kOk);  // appended after the last count
        // Two records of 28 bytes come before it; with the third the file grows to the 84 bytes
        // checked below.
        EXPECT_EQ(c.entries()[2].offset, 56u);
    });
    EXPECT_EQ(ReadAll(Disc() + kCacheDataFile).size(), 84u);
}

TEST_F(ThumbnailCacheTest, ChangedNavigationDataGivesAFreshCache) {
    FirstRun();
    Bytes changed = nav;
    changed[2500] ^= 1;  // in the second block
    ThumbnailCache cache = Make();
    cache.PrepareMount(changed);
    // A mismatch is no error to the caller: Open succeeds with an empty cache, drops the old index
    // and keeps the new navigation data for the next comparison.
    ASSERT_EQ(cache.Open(0x1234ABCD), kOk);
    EXPECT_TRUE(cache.entries().empty());
    EXPECT_EQ(cache.Lookup(1, 10), nullptr);
    EXPECT_FALSE(Exists(Disc() + kCacheIndexFile));
    EXPECT_TRUE(ReadAll(Disc() + kCacheDataFile).empty());
    EXPECT_EQ(ReadAll(Disc() + kCacheNavigationFile), changed);
}

// Each damage is found at load; the cache starts afresh and keeps working.
TEST_F(ThumbnailCacheTest, DamagedFilesResetTheCache) {
    struct Damage {
        const char* what;
        std::function<void(Bytes& index, Bytes& data)> apply;
    };
    // The good index has 36 bytes, and byte 28 is the low byte of B's offset (4 for the count, 16
    // for A's entry, 8 for B's vob and frame). So 0xF0 points to 240 in a file of 56 bytes, and 4
    // lands inside A. The second case leaves a well-formed index of one entry, 4 + 16 = 20 bytes,
    // which disagrees only with the count of 2 that ends the data.
    const Damage damages[] = {
        {"count beyond the index file", [](Bytes& i, Bytes&) { i[0] = 0xFF; i[3] = 0x7F; }},
        {"entry count below the data's", [](Bytes& i, Bytes&) { i[0] = 1; i.resize(20); }},
        {"offset past the data", [](Bytes& i, Bytes&) { i[28] = 0xF0; }},
        {"offset into the middle of a record", [](Bytes& i, Bytes&) { i[28] = 4; }},
        {"record size not the picture's", [](Bytes&, Bytes& d) { d[4] = 17; }},
        {"record flags not 0", [](Bytes&, Bytes& d) { d[0] = 1; }},
        {"data cut short", [](Bytes&, Bytes& d) { d.resize(40); }},
        {"index of three bytes", [](Bytes& i, Bytes&) { i.resize(3); }},
        {"data empty", [](Bytes&, Bytes& d) { d.clear(); }},
    };
    FirstRun();
    const Bytes goodIndex = ReadAll(Disc() + kCacheIndexFile), goodData = ReadAll(Disc() + kCacheDataFile);
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        // Fresh copies keep one damage from carrying over into the next.
        Bytes index = goodIndex, data = goodData;
        d.apply(index, data);
        WriteAll(Disc() + kCacheIndexFile, index);
        WriteAll(Disc() + kCacheDataFile, data);
        // The navigation data is unchanged, so only the damage can account for the empty cache.
        Run(nav, [](ThumbnailCache& c) {
            EXPECT_TRUE(c.entries().empty());
            EXPECT_EQ(c.Lookup(2, 20), nullptr);
            ASSERT_EQ(c.Store(4, 40, *Picture(7)), kOk);
            ASSERT_TRUE(c.Lookup(4, 40));
        });
        // The new record is the whole file, with its count starting again at 1; nothing of the old
        // data remains.
        EXPECT_EQ(ReadAll(Disc() + kCacheDataFile), Record(7, 1));
    }
}

TEST_F(ThumbnailCacheTest, ARecordUnreadableAtLookupIsAMissAndResets) {
    FirstRun();
    Run(nav, [&](ThumbnailCache& c) {
        ASSERT_EQ(c.entries().size(), 2u);
        // Done after a good load: 30 bytes keep A whole but leave only 2 bytes of B.
        ASSERT_EQ(::truncate((Disc() + kCacheDataFile).c_str(), 30), 0);
        EXPECT_EQ(c.Lookup(2, 20), nullptr);
        EXPECT_TRUE(c.entries().empty());
        EXPECT_FALSE(Exists(Disc() + kCacheIndexFile));
        // A's record was still intact, but the reset forgets all entries, not just the unreadable
        // one.
        EXPECT_EQ(c.Lookup(1, 10), nullptr);
    });
}

TEST_F(ThumbnailCacheTest, ProgramDeletionForgetsItsObjectAndLaterOnes) {
    Run(nav, [](ThumbnailCache& c) {
        // The frames are 7, 14, 21 and 14, so the last store repeats the key of the second and
        // must be accepted too.
        for (uint32_t vob : {1u, 2u, 3u, 2u}) ASSERT_EQ(c.Store(vob, vob * 7, *Picture(uint8_t(vob))), kOk);
        c.RemoveFromVob(2);
        ASSERT_EQ(c.entries().size(), 1u);
        EXPECT_EQ(c.entries()[0].vob, 1u);
        EXPECT_EQ(c.Lookup(3, 21), nullptr);
    });
}

TEST_F(ThumbnailCacheTest, PruningDropsTheLeastRecentlyWrittenOfElevenAndFollowsNoLink) {
    // Ten older disc folders with an index, the eldest by its write time.
    for (int i = 0; i < 10; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "0000000%d", i);
        ASSERT_TRUE(kiso::home::MakeDirs(Disc(id)));
        WriteAll(Disc(id) + kCacheIndexFile, {0, 0, 0, 0});
        WriteAll(Disc(id) + kCacheDataFile, {});
        // The write times run from 2000 to 2009, except that folder 3 gets 1500 and becomes the
        // eldest.
        const timespec times[2] = {{1000, 0}, {2000 + (i == 3 ? -500 : i), 0}};  // access, modification
        // Set after the files are written, since writing would move the time to now.
        ASSERT_EQ(::utimensat(AT_FDCWD, (Disc(id) + kCacheIndexFile).c_str(), times, 0), 0);
    }
    // The eldest was read last: reading does not keep a folder.
    const timespec readNow[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
    // UTIME_OMIT leaves the write time at 1500 while the access time becomes the newest of all.
    ASSERT_EQ(::utimensat(AT_FDCWD, (Disc("00000003") + kCacheIndexFile).c_str(), readNow, 0), 0);
    // A folder without an index goes; so does a link, but not what it names.
    ASSERT_TRUE(kiso::home::MakeDirs(Disc("DEADBEEF")));
    WriteAll(Disc("DEADBEEF") + kCacheDataFile, {1});
    const std::string outside = kiso::home::HomeDir() + "/outside/";
    ASSERT_TRUE(kiso::home::MakeDirs(outside));
    WriteAll(outside + kCacheDataFile, {1});
    // The link's name has eight hexadecimal digits like a disc folder's, so its name alone would
    // not spare it.
    ASSERT_EQ(::symlink(outside.c_str(), (Folder() + "0BADBAD0").c_str()), 0);
    ASSERT_TRUE(kiso::home::MakeDirs(Folder() + ".keep"));

    // Its index is written now, which makes this disc the newest and folder 3 the one to go.
    Run(nav, [](ThumbnailCache& c) { ASSERT_EQ(c.Store(1, 1, *Picture(1)), kOk); });  // the eleventh
    EXPECT_FALSE(Exists(Disc("00000003")));
    for (const char* kept : {"00000000", "00000009", "1234ABCD"}) EXPECT_TRUE(Exists(Disc(kept) + kCacheIndexFile)) << kept;
    EXPECT_FALSE(Exists(Disc("DEADBEEF")));
    EXPECT_TRUE(Exists(Folder() + "0BADBAD0"));  // a link is no disc folder
    EXPECT_EQ(ReadAll(outside + kCacheDataFile), Bytes{1});
    EXPECT_TRUE(Exists(Folder() + ".keep"));
    // With ten left nothing more goes.
    ThumbnailCache again = Make();
    // Prune can be called without a mount. Folder 0, now the eldest at 2000, must survive it.
    again.Prune();
    EXPECT_TRUE(Exists(Disc("00000000")));
}

TEST_F(ThumbnailCacheTest, WithoutAFolderNothingIsKept) {
    ThumbnailCache cache("", 2, 2);
    cache.PrepareMount(nav);
    EXPECT_EQ(cache.Open(1), kOk);
    // Store reports success although nothing is retained, so the lookup that follows is a plain
    // miss and a caller sees no error.
    EXPECT_EQ(cache.Store(1, 1, *Picture(1)), kOk);
    EXPECT_EQ(cache.Lookup(1, 1), nullptr);
    EXPECT_EQ(cache.Close(&nav), kOk);
    EXPECT_FALSE(Exists(Folder()));
}

}  // namespace
}  // namespace vr::service
