// Volumes written by another writer, damaged volumes and a full disc,
// through the exports: the integrity descriptor in force, a tree that does
// not hold together, and the errors a caller sees.
#include "dvdvr/udf/file_operations.h"
#include "dvdvr/udf/qelavudf.h"
#include "dvdvr/udf/tests/udf_image_fixture.h"

#include <atomic>
#include <functional>
#include <thread>
#include <map>
#include <optional>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace kiso::udf {
namespace {

using kiso::testing::CommandOutput;
using testing::UdfInfo;

std::vector<uint8_t> ConsistencyPattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

class VolumeConsistencyTest : public testing::LibraryImageTest {
public:  // the damage table's steps use these
    bool WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
        FsFile* f = FS_Open(P(path).c_str(), kOpenWrite);
        if (!f) return false;
        int n = FS_FileWrite(f, data.data(), uint32_t(data.size()));
        return FS_Close(f) == 1 && n == int(data.size());
    }
    // The file's bytes, or nothing when it cannot be opened or read whole.
    std::optional<std::vector<uint8_t>> ReadBack(const std::string& path, size_t size) {
        FsFile* f = FS_Open(P(path).c_str(), kOpenRead);
        if (!f) return std::nullopt;
        std::vector<uint8_t> b(size + 16);
        int n = FS_FileRead(f, b.data(), uint32_t(b.size()));
        FS_Close(f);
        if (n != int(size)) return std::nullopt;
        b.resize(size);
        return b;
    }

    std::string ImageBytes() {
        std::ifstream in(image, std::ios::binary | std::ios::ate);
        std::string bytes(static_cast<size_t>(in.tellg()), '\0');
        in.seekg(0);
        in.read(bytes.data(), std::streamsize(bytes.size()));
        return bytes;
    }

    // Where an entry lies, found by opening the volume directly (nothing
    // may be mounted through the library meanwhile).
    struct Where {
        uint32_t partition_start = 0, partition_length = 0, bitmap_block = 0;
        FidInfo fid;
        uint32_t icb_sector = 0;
        bool extended = false;
        uint8_t ad_form = 0;
        uint32_t ea_length = 0;
        std::vector<Extent> extents;
        // The sector and offset of the entry's identifier in its parent.
        uint32_t fid_sector = 0;
        size_t fid_offset = 0;
    };
    Where Locate(const std::string& path) {
        Where w;
        UdfVolume* v = Open();
        if (!v) {
            ADD_FAILURE() << "volume does not open";
            return w;
        }
        w.partition_start = v->partition_start;
        w.partition_length = v->partition_length;
        w.bitmap_block = v->bitmap_block;
        PathComponents components = SplitPath(path);
        EXPECT_TRUE(LookupPath(ctx, components, w.fid)) << path;
        auto icb = ReadIcb(ctx, w.fid.icb_block);
        EXPECT_TRUE(icb) << path;
        if (icb) {
            w.icb_sector = v->partition_start + w.fid.icb_block;
            w.extended = icb->extended;
            w.ad_form = icb->ad_form();
            w.ea_length = icb->ea_length();
            w.extents = icb->extents;
        }
        components.pop_back();
        FidInfo parent;
        EXPECT_TRUE(LookupPath(ctx, components, parent));
        if (auto dir = ReadIcb(ctx, parent.icb_block)) {
            uint64_t at = uint64_t(w.fid.position);
            if (dir->ad_form() == kEmbedded) {
                w.fid_sector = v->partition_start + parent.icb_block;
                w.fid_offset = (dir->extended ? kExtFileEntrySize : kFileEntrySize) + dir->ea_length() + at;
            } else {
                uint64_t start = 0;
                for (const Extent& e : dir->extents) {
                    if (at < start + e.length) {
                        w.fid_sector = v->partition_start + e.position + uint32_t((at - start) / 2048);
                        w.fid_offset = (at - start) % 2048;
                        break;
                    }
                    start += e.length;
                }
            }
        }
        Close();
        return w;
    }
    // The sector of a file entry after `edit`, with its tag made good.
    template <typename Edit>
    void EditEntry(uint32_t sector, Edit edit) {
        std::vector<uint8_t> b = Sector(sector);
        edit(b);
        Retag(b);
        PutSector(sector, b);
    }
    // An identifier in its sector after `edit`, its own tag made good.
    template <typename Edit>
    void EditFid(const Where& w, Edit edit) {
        std::vector<uint8_t> b = Sector(w.fid_sector);
        uint8_t* fid = b.data() + w.fid_offset;
        edit(fid);
        size_t length = (kFidFixedSize + LE16(fid + 36) + fid[19] + 3) & ~size_t(3);
        PutLE16(fid + 8, CrcCcitt(length - 16, fid + 16));
        uint32_t sum = 0;
        for (int i = 0; i < 16; ++i)
            if (i != 4) sum += fid[i];
        fid[4] = static_cast<uint8_t>(sum);
        // An identifier in a file entry's embedded data is covered by the
        // entry's tag too.
        if (w.fid_offset >= kFileEntrySize && LE16(b.data()) >= 261) Retag(b);
        PutSector(w.fid_sector, b);
    }
};

// udfclient closes the volume with integrity descriptors of its own after
// the formatter's; the last one is in force, and the library must update
// that one and take its next unique id.
TEST_F(VolumeConsistencyTest, WritesAfterAnotherWriterUpdateTheIntegrityDescriptorInForce) {
    if (CommandOutput("command -v udfclient").empty()) GTEST_SKIP() << "udfclient missing";
    std::string volume = CommandOutput("cd '" + home.path() + "' && printf 'ls\\nquit\\n' | udfclient -b 2048 '" + image +
                               "' 2>/dev/null | awk '/^drwx/ {print $5; exit}'");
    while (!volume.empty() && volume.back() == '\n') volume.pop_back();
    ASSERT_FALSE(volume.empty());
    std::string log = CommandOutput("cd '" + home.path() + "' && printf 'cd " + volume +
                            "\\nmkdir FROMUC\\nquit\\n' | udfclient -W -b 2048 '" + image + "' 2>&1");
    ASSERT_EQ(UdfInfo(image)["numdirs"], "2") << log;

    ASSERT_GT(FS_Initialize(), 0);
    ASSERT_EQ(FS_Mount(drive.c_str(), 0), 1) << std::hex << LastError();
    ASSERT_EQ(FS_CreateDirectory(P("\\FROMLIB").c_str()), 1) << std::hex << LastError();
    ASSERT_TRUE(WriteFile("\\FROMLIB\\F.BIN", ConsistencyPattern(5000, 1)));
    ASSERT_EQ(FS_Umount(drive.c_str()), 1);

    auto info = UdfInfo(image);
    EXPECT_EQ(info["numdirs"], "3");
    EXPECT_EQ(info["numfiles"], "1");
    EXPECT_EQ(info["integrity"], "closed");

    UdfVolume* v = Open();
    ASSERT_TRUE(v);
    EXPECT_GT(v->lvid_sector, 128u) << "udfclient's descriptor follows the formatter's";
    EXPECT_EQ(VolumeFreeBlocks(ctx), std::stoul(info["freeblocks"]));
    std::vector<FidInfo> root;
    ASSERT_TRUE(ListDirectory(ctx, Volume_GetRootICB(ctx), root));
    std::set<uint32_t> ids;
    for (const FidInfo& f : root) ids.insert(f.unique_id);
    FidInfo file;
    ASSERT_TRUE(LookupPath(ctx, SplitPath("\\FROMLIB\\F.BIN"), file));
    ids.insert(file.unique_id);
    EXPECT_EQ(root.size(), 2u);
    EXPECT_EQ(ids.size(), 3u) << "every new entry has a unique id of its own";
    Close();
}

// Damage that used to read back as good data. Each is found at mount: the
// mount's last error names it, the volume takes no writes, and reading the
// damaged entry gives an error.
TEST_F(VolumeConsistencyTest, DamagedTreesMountReadOnlyAndDamageIsNoData) {
    struct Case {
        const char* name;
        uint32_t error;
        const char* damaged;  // the entry read afterwards, and its size
        size_t size;
        std::function<void(VolumeConsistencyTest&)> damage;
    };
    const std::vector<Case> cases = {
        {"embedded data shorter than the file", kErrFileEntryInconsistent, "\\SMALL.TXT", 8,
         [](VolumeConsistencyTest& t) {
             // Eight bytes held in the entry itself, for a file of 3 MB.
             Where w = t.Locate("\\SMALL.TXT");
             t.EditEntry(w.icb_sector, [&](std::vector<uint8_t>& b) {
                 const size_t fixed = w.extended ? kExtFileEntrySize : kFileEntrySize;
                 PutLE16(b.data() + 34, (LE16(b.data() + 34) & ~7u) | kEmbedded);
                 PutLE32(b.data() + fixed - 4, 8);
                 std::vector<uint8_t> text = ConsistencyPattern(8, 3);
                 std::copy(text.begin(), text.end(), b.begin() + long(fixed + w.ea_length));
                 PutLE64(b.data() + 56, 3145733);
                 PutLE64(b.data() + (w.extended ? 72 : 64), 0);
             });
         }},
        {"an identifier without the directory bit naming a directory", kErrBadFid, "\\D", 0,
         [](VolumeConsistencyTest& t) {
             Where w = t.Locate("\\D");
             ASSERT_TRUE(w.fid.characteristics & kFidDirectory);
             t.EditFid(w, [](uint8_t* fid) { fid[18] &= ~kFidDirectory; });
         }},
        {"an extent past the partition's end", kErrFileEntryInconsistent, "\\BIG.BIN", 10000,
         [](VolumeConsistencyTest& t) {
             Where w = t.Locate("\\BIG.BIN");
             ASSERT_EQ(w.ad_form, kShortAd);
             size_t area = (w.extended ? kExtFileEntrySize : kFileEntrySize) + w.ea_length;
             t.EditEntry(w.icb_sector, [&](std::vector<uint8_t>& b) {
                 PutLE32(b.data() + area, 0x3FFFFFFF);
                 PutLE32(b.data() + area + 4, w.partition_length - 8);
             });
         }},
        {"a directory that holds itself", kErrBadFid, nullptr, 0,
         [](VolumeConsistencyTest& t) {
             Where a = t.Locate("\\A");
             Where b = t.Locate("\\A\\B");
             t.EditFid(b, [&](uint8_t* fid) { PutLE32(fid + 24, a.fid.icb_block); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Format());
        ASSERT_GT(FS_Initialize(), 0);
        ASSERT_EQ(FS_Mount(drive.c_str(), 0), 1);
        ASSERT_TRUE(WriteFile("\\SMALL.TXT", ConsistencyPattern(8, 3)));
        ASSERT_TRUE(WriteFile("\\BIG.BIN", ConsistencyPattern(10000, 4)));
        ASSERT_EQ(FS_CreateDirectory(P("\\D").c_str()), 1);
        ASSERT_EQ(FS_CreateDirectory(P("\\A").c_str()), 1);
        ASSERT_EQ(FS_CreateDirectory(P("\\A\\B").c_str()), 1);
        ASSERT_EQ(FS_Umount(drive.c_str()), 1);
        ASSERT_NO_FATAL_FAILURE(c.damage(*this));

        ASSERT_GT(FS_Initialize(), 0);
        ASSERT_EQ(FS_Mount(drive.c_str(), 0), 1);
        EXPECT_EQ(LastError(), c.error) << std::hex << LastError();
        EXPECT_EQ(FS_CreateDirectory(P("\\A\\B\\NEW").c_str()), 0) << "a damaged volume takes no writes";
        EXPECT_EQ(FS_Open(P("\\NEW.BIN").c_str(), kOpenWrite), nullptr);
        if (c.damaged) EXPECT_FALSE(ReadBack(c.damaged, c.size)) << c.damaged;
        if (!c.damaged || std::string(c.damaged) != "\\BIG.BIN") EXPECT_EQ(ReadBack("\\BIG.BIN", 10000), ConsistencyPattern(10000, 4));
        ASSERT_EQ(FS_Umount(drive.c_str()), 1);
    }
}

// The bitmap calls a whole 16-sector block of used data free. The volume
// is found inconsistent at mount and taken read-only, and reading a file
// there gives its data and writes nothing.
TEST_F(VolumeConsistencyTest, UsedBlocksTheBitmapCallsFreeAreReadAndNeverWritten) {
    ASSERT_EQ(FS_Mount(drive.c_str(), 0), 1);
    std::map<std::string, std::vector<uint8_t>> files;
    for (int i = 0; i < 6; ++i) {
        std::string name = "\\F" + std::to_string(i) + ".BIN";
        files[name] = ConsistencyPattern(3000, uint8_t(i));
        ASSERT_TRUE(WriteFile(name, files[name]));
    }
    ASSERT_EQ(FS_Umount(drive.c_str()), 1);
    Where w = Locate("\\F0.BIN");
    ASSERT_EQ(w.ad_form, kShortAd);
    const uint32_t data = w.partition_start + w.extents.at(0).position;
    const uint32_t group = data - data % 16;
    std::vector<std::vector<uint8_t>> before;
    for (uint32_t s = group; s < group + 16; ++s) {
        before.push_back(Sector(s));
        const uint32_t block = s - w.partition_start;
        const size_t byte = 24 + block / 8;
        const uint32_t sector = w.partition_start + w.bitmap_block + uint32_t(byte / 2048);
        std::vector<uint8_t> b = Sector(sector);
        b[byte % 2048] |= uint8_t(1u << (block % 8));
        if (sector == w.partition_start + w.bitmap_block) Retag(b);
        PutSector(sector, b);
    }

    ASSERT_GT(FS_Initialize(), 0);
    ASSERT_EQ(FS_Mount(drive.c_str(), 0), 1);
    EXPECT_EQ(LastError(), kErrBitmapInconsistent) << std::hex << LastError();
    EXPECT_EQ(ReadBack("\\F0.BIN", 3000), files["\\F0.BIN"]);
    EXPECT_EQ(FS_Open(P("\\NEW.BIN").c_str(), kOpenWrite), nullptr);
    ASSERT_EQ(FS_Umount(drive.c_str()), 1);
    for (uint32_t s = group; s < group + 16; ++s) EXPECT_TRUE(Sector(s) == before[s - group]) << "sector " << s;
    for (const auto& [name, bytes] : files) {
        ASSERT_EQ(FS_Mount(drive.c_str(), 0), 1);
        EXPECT_EQ(ReadBack(name, bytes.size()), bytes) << name;
        ASSERT_EQ(FS_Umount(drive.c_str()), 1);
    }
}

// Images of another writer whose extents overlap: a file on another
// file's blocks, and a file on the space bitmap. Bitmap and tags hold
// together, yet the volume is damaged: it mounts read-only, and nothing of
// it changes.
TEST_F(VolumeConsistencyTest, ABlockClaimedTwiceMakesTheVolumeReadOnly) {
    const struct {
        const char* image;
        const char* overlapping;
    } cases[] = {{"crosslink", "\\x2"}, {"onbitmap", "\\f2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        ASSERT_NO_FATAL_FAILURE(FromCase(c.image));
        const std::string before = ImageBytes();
        ASSERT_GT(FS_Initialize(), 0);
        ASSERT_EQ(FS_Mount(drive.c_str(), 0), 1);
        EXPECT_EQ(LastError(), kErrBitmapInconsistent) << std::hex << LastError();
        FsFile* f = FS_Open(P(c.overlapping).c_str(), kOpenWrite);
        if (f) {
            const std::vector<uint8_t> data = ConsistencyPattern(30000, 3);
            EXPECT_NE(FS_FileWrite(f, data.data(), uint32_t(data.size())), int(data.size()));
            FS_Close(f);
        }
        EXPECT_FALSE(WriteFile("\\NEW.BIN", ConsistencyPattern(3000, 4)));
        ASSERT_EQ(FS_Umount(drive.c_str()), 1);
        EXPECT_TRUE(ImageBytes() == before) << "the damaged volume was written";
    }
}

// An integrity descriptor whose next unique id lies below ids in use: new
// entries take ids above every id the tree holds.
TEST_F(VolumeConsistencyTest, NewEntriesTakeUniqueIdsAboveEveryIdInUse) {
    ASSERT_NO_FATAL_FAILURE(FromCase("uid_low"));
    ASSERT_TRUE(Open());
    TreeUse use;
    ASSERT_TRUE(CheckVolumeTree(ctx, &use));
    Close();
    ASSERT_GT(use.top_unique_id, 17u);
    ASSERT_GT(FS_Initialize(), 0);
    ASSERT_EQ(FS_Mount(drive.c_str(), 0), 1);
    EXPECT_EQ(LastError(), 0u) << std::hex << LastError();
    ASSERT_TRUE(WriteFile("\\NEW1.BIN", ConsistencyPattern(100, 1)));
    ASSERT_EQ(FS_CreateDirectory(P("\\NEWDIR").c_str()), 1);
    ASSERT_TRUE(WriteFile("\\NEWDIR\\NEW2.BIN", ConsistencyPattern(100, 2)));
    ASSERT_EQ(FS_Umount(drive.c_str()), 1);

    ASSERT_TRUE(Open());
    std::set<uint64_t> ids;
    for (const char* path : {"\\NEW1.BIN", "\\NEWDIR", "\\NEWDIR\\NEW2.BIN"}) {
        FidInfo fid;
        ASSERT_TRUE(LookupPath(ctx, SplitPath(path), fid)) << path;
        auto icb = ReadIcb(ctx, fid.icb_block);
        ASSERT_TRUE(icb);
        const uint64_t id = LE64(icb->work.data() + efe::kUniqueId);
        EXPECT_GT(id, use.top_unique_id) << path;
        EXPECT_EQ(fid.unique_id, uint32_t(id)) << path;
        ids.insert(id);
    }
    Close();
    EXPECT_EQ(ids.size(), 3u);
    ASSERT_NO_FATAL_FAILURE(ExpectSoundVolume());
}

// A small image that mkudffs formatted is a disc of its size: it mounts
// writable without a drive side file.
TEST_F(VolumeConsistencyTest, ASmallFormattedImageMountsWritable) {
    ASSERT_NO_FATAL_FAILURE(Format("dvdram", 8192));
    ASSERT_GT(FS_Initialize(), 0);
    ASSERT_EQ(FS_Mount(drive.c_str(), 0), 1);
    EXPECT_EQ(LastError(), 0u) << std::hex << LastError();
    ASSERT_TRUE(WriteFile("\\SMALL.BIN", ConsistencyPattern(30000, 6)));
    ASSERT_EQ(FS_Umount(drive.c_str()), 1);
    ASSERT_NO_FATAL_FAILURE(ExpectSoundVolume());
}

// A recorder must be able to tell a full disc from other failures.
TEST_F(VolumeConsistencyTest, AWriteOnAFullDiscReportsTheDiscFull) {
    ASSERT_NO_FATAL_FAILURE(Format("dvdram", 4096));
    std::ofstream(image + ".drive") << "last-sector 4095\n";
    ASSERT_GT(FS_Initialize(), 0);
    ASSERT_EQ(FS_Mount(drive.c_str(), 0), 1);
    FsFile* f = FS_Open(P("\\FULL.BIN").c_str(), kOpenWrite);
    ASSERT_TRUE(f) << std::hex << LastError();
    const std::vector<uint8_t> chunk = ConsistencyPattern(1 << 20, 5);
    int n = 0;
    for (int i = 0; i < 16 && (n = FS_FileWrite(f, chunk.data(), uint32_t(chunk.size()))) == int(chunk.size()); ++i) {
    }
    EXPECT_NE(n, int(chunk.size())) << "an 8 MB disc takes no 16 MB";
    EXPECT_EQ(FS_GetLastError(drive.c_str()), 0xF0000080u) << std::hex << LastError();
    FS_Close(f);
    // New files take the blocks left, then the disc is full for them too.
    int made = 0;
    for (; made < 1000; ++made) {
        FsFile* g = FS_Open(P("\\F" + std::to_string(made)).c_str(), kOpenWrite);
        if (!g) break;
        FS_Close(g);
    }
    ASSERT_LT(made, 1000);
    EXPECT_EQ(FS_GetLastError(drive.c_str()), 0xF0000080u) << std::hex << LastError();
    EXPECT_EQ(FS_CreateDirectory(P("\\D").c_str()), 0);
    EXPECT_EQ(FS_GetLastError(drive.c_str()), 0xF0000080u) << std::hex << LastError();
    ASSERT_EQ(FS_Umount(drive.c_str()), 1);
}

// Two threads mount and unmount one drive letter over and over: each call
// finds the letter mounted or not, never half of either.
using UdfThreadsMounting = VolumeConsistencyTest;

TEST_F(UdfThreadsMounting, TwoThreadsMountingOneDriveTakeTurns) {
    std::atomic<int> mounted{0}, refused{0};
    auto work = [&]() {
        for (int i = 0; i < 10; ++i) {
            if (FS_Mount(drive.c_str(), 0) == 1) {
                ++mounted;
                FS_Umount(drive.c_str());
            } else {
                ++refused;
            }
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(mounted + refused, 20);
    EXPECT_GT(mounted.load(), 0);
    ASSERT_EQ(FS_Mount(drive.c_str(), 0), 1);
    ASSERT_TRUE(WriteFile("\\AFTER.BIN", ConsistencyPattern(3000, 2)));
    EXPECT_EQ(ReadBack("\\AFTER.BIN", 3000), ConsistencyPattern(3000, 2));
    ASSERT_EQ(FS_Umount(drive.c_str()), 1);
    EXPECT_EQ(UdfInfo(image)["integrity"], "closed");
}

// A program that exits with a volume mounted and a file open (the helper
// udf_exit_writer, loading the shared library) leaves the file and a
// closed integrity descriptor on the disc.
using UdfProcessExit = VolumeConsistencyTest;

TEST_F(UdfProcessExit, ExitWithAVolumeMountedLeavesItsDataOnTheDisc) {
    const char* bin = std::getenv("KISO_TEST_BIN");
    ASSERT_TRUE(bin);
    const std::string helper = std::string(bin) + "/udf_exit_writer";
    const std::string library = std::string(bin) + "/qelAvudf.so";
    const std::string path = P("\\EXIT.BIN");
    std::fflush(nullptr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl(helper.c_str(), helper.c_str(), library.c_str(), drive.c_str(), path.c_str(), "100000",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 0);

    auto info = UdfInfo(image);
    EXPECT_EQ(info["integrity"], "closed");
    EXPECT_EQ(info["numfiles"], "1");
    ASSERT_GT(FS_Initialize(), 0);
    ASSERT_EQ(FS_Mount(drive.c_str(), 0), 1);
    EXPECT_EQ(LastError(), 0u) << std::hex << LastError();
    EXPECT_EQ(ReadBack("\\EXIT.BIN", 100000), ConsistencyPattern(100000, 9));
    ASSERT_EQ(FS_Umount(drive.c_str()), 1);
}

}  // namespace
}  // namespace kiso::udf
