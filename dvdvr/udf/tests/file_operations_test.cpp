/*
 * Drives the exported FS_ calls against a disc image and checks the outcome from both sides,
 * through the same calls and through independent readers of the image. The fixture supplies the
 * image, the drive letter and the path helper, and most tests follow one course: mount, work
 * through handles, close them, then look at the result. Handles must be closed before a file can
 * be removed, and the volume is unmounted before another program reads the image. Two tests go the
 * other way, with a volume filled by another writer and with a descriptor edited by hand. A few
 * checks cast a handle to its internal type to see state that the exports do not show.
 */
#include "dvdvr/udf/file_operations.h"

#include "dvdvr/udf/qelavudf.h"
#include "dvdvr/udf/tests/udf_image_fixture.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>

#include <udfread/udfread.h>

namespace kiso::udf {
namespace {

using kiso::testing::CommandOutput;
using testing::UdfInfo;

using FileOperationsTest = testing::LibraryImageTest;

// Fills n bytes so that misplaced data shows. The step of 31 is odd, so 256 bytes in a row are all
// different, and the i >> 9 term moves the pattern on by one every 512 bytes. With seed 7, byte 0
// is 7, byte 1 is 38, byte 512 is 8 and byte 2048 is 11, so neighbouring 2048-byte blocks cannot
// be swapped unnoticed.
std::vector<uint8_t> FileDataPattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 9));
    return b;
}

TEST_F(FileOperationsTest, FilesWrittenThroughTheExportsReadBackHereAndElsewhere) {
    ASSERT_EQ(FS_Mount(drive.c_str(), 0), 1) << std::hex << LastError();
    EXPECT_EQ(FS_Mount(drive.c_str(), 0), 0) << "a mounted letter is not mounted over";
    EXPECT_EQ(LastError(), kErrAlreadyMounted);

    // Mode 1 does not create the file, whereas mode 2 does a few lines below. The failed open
    // leaves 0xFFFFFFFF as the drive's own code, unlike a refused mount, which sets a specific
    // one.
    EXPECT_FALSE(FS_Open(P("\\DVD_RTAV\\VR_MANGR.IFO").c_str(), 1));
    EXPECT_EQ(FS_GetLastError(drive.c_str()), 0xFFFFFFFFu);
    ASSERT_EQ(FS_CreateDirectory(P("\\DVD_RTAV").c_str()), 1) << std::hex << LastError();
    FsFile* ifo = FS_Open(P("\\DVD_RTAV\\VR_MANGR.IFO").c_str(), 2);
    ASSERT_TRUE(ifo) << std::hex << LastError();
    auto data = FileDataPattern(70000, 7);
    // Three writes of 30000, 30000 and 10000 bytes, none a multiple of 2048, so later writes must
    // continue inside a partly filled block.
    for (size_t off = 0; off < data.size(); off += 30000) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(30000, data.size() - off));
        ASSERT_EQ(FS_FileWrite(ifo, data.data() + off, n), int(n));
    }
    uint64_t pos = 0;
    ASSERT_EQ(FS_FileTell(ifo, &pos), 1);
    EXPECT_EQ(pos, data.size());
    // Origin 0 counts from the start, so the next read must match the pattern from byte 100 on.
    ASSERT_EQ(FS_FileSeek(ifo, 100, 0, 0), 1);
    std::vector<uint8_t> back(5000);
    ASSERT_EQ(FS_FileRead(ifo, back.data(), 1000), 1000);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 1000, data.begin() + 100));
    ASSERT_EQ(FS_FileSeek(ifo, 0, 0, 2), 1);
    ASSERT_EQ(FS_FileTell(ifo, &pos), 1);
    EXPECT_EQ(pos, data.size()) << "origin 2, offset 0: the end";
    // With origin 2 the offset counts backwards from the end. 70000 - 100000 would be negative,
    // and the position stops at 0 while the call still succeeds.
    ASSERT_EQ(FS_FileSeek(ifo, 100000, 0, 2), 1);
    ASSERT_EQ(FS_FileTell(ifo, &pos), 1);
    EXPECT_EQ(pos, 0u) << "further back than the start";
    // Origins end at 2, and a larger one is refused.
    EXPECT_EQ(FS_FileSeek(ifo, 0, 0, 3), 0);
    uint8_t stat[48] = {};
    ASSERT_EQ(FS_FileStat(ifo, stat), 1);
    // The stat buffer is read by byte offset: a 64-bit little-endian size at 40 and a 16-bit year
    // at 14.
    EXPECT_EQ(LE64(stat + 40), data.size());
    EXPECT_NE(LE16(stat + 14), 0) << "a modification year";

    // An open file cannot be removed.
    EXPECT_EQ(FS_FileRemove(P("\\DVD_RTAV\\VR_MANGR.IFO").c_str()), 0);
    EXPECT_EQ(LastError(), kErrFileInUse);
    ASSERT_EQ(FS_Close(ifo), 1);

    // A second file, renamed; a read-only open cannot write.
    FsFile* tmp = FS_Open(P("\\DVD_RTAV\\TMP.BIN").c_str(), 2);
    ASSERT_TRUE(tmp);
    ASSERT_EQ(FS_FileWrite(tmp, data.data(), 5000), 5000);
    // Cuts the file from 5000 to 3000 bytes. The reads after the rename depend on this: 1000
    // bytes, then only 2000 of the 5000 asked for.
    ASSERT_EQ(FS_FileSetSize(tmp, 3000, 0), 1);
    ASSERT_EQ(FS_Close(tmp), 1);
    ASSERT_EQ(FS_FileRename(P("\\DVD_RTAV\\TMP.BIN").c_str(), P("\\DVD_RTAV\\VR_MANGR.BUP").c_str()), 1);
    FsFile* bup = FS_Open(P("\\DVD_RTAV\\VR_MANGR.BUP").c_str(), 1);
    ASSERT_TRUE(bup);
    EXPECT_EQ(FS_FileWrite(bup, data.data(), 10), -1);
    EXPECT_EQ(FS_FileRead(bup, back.data(), 1000), 1000);
    EXPECT_EQ(FS_FileRead(bup, back.data(), 5000), 2000);
    ASSERT_EQ(FS_Close(bup), 1);
    EXPECT_EQ(FS_Close(bup), 0) << "a closed handle is not used";

    // The rest of the tree: folders two and three levels down, an empty
    // file, a small one, one just over a block, and a log that grows in
    // turn with the movie file, so that the movie's space comes in pieces.
    std::map<std::string, std::vector<uint8_t>> tree = {
        {"DVD_RTAV/VR_MANGR.IFO", data},
        {"DVD_RTAV/VR_MANGR.BUP", std::vector<uint8_t>(data.begin(), data.begin() + 3000)},
        {"A/EMPTY.DAT", {}},
        {"A/B/NOTE.TXT", FileDataPattern(100, 3)},
        {"A/B/C/DEEP.BIN", FileDataPattern(2049, 5)},
    };
    for (const char* dir : {"\\A", "\\A\\B", "\\A\\B\\C"}) ASSERT_EQ(FS_CreateDirectory(P(dir).c_str()), 1) << dir;
    for (const auto& [name, bytes] : tree) {
        // These two were written above, and are in the map only for the comparisons at the end.
        if (name.starts_with("DVD_RTAV")) continue;
        std::string path = "\\" + name;
        std::replace(path.begin(), path.end(), '/', '\\');
        FsFile* file = FS_Open(P(path).c_str(), 2);
        ASSERT_TRUE(file) << name;
        // The empty file is never written to, so it exists through the mode 2 open alone.
        if (!bytes.empty()) ASSERT_EQ(FS_FileWrite(file, bytes.data(), uint32_t(bytes.size())), int(bytes.size()));
        ASSERT_EQ(FS_Close(file), 1);
    }

    // Added after the loop above so that it does not write them. Both references stay valid,
    // because inserting into a std::map does not move its other elements.
    auto& movie = tree["DVD_RTAV/VR_MOVIE.VRO"] = FileDataPattern(16 * 1024 * 1024 + 123, 11);
    auto& log = tree["A/B/LOG.BIN"] = FileDataPattern(8 * 4096, 13);
    FsFile* vro = FS_Open(P("\\DVD_RTAV\\VR_MOVIE.VRO").c_str(), 2);
    FsFile* lg = FS_Open(P("\\A\\B\\LOG.BIN").c_str(), 2);
    ASSERT_TRUE(vro && lg);
    // Seventeen rounds: sixteen of 1 MiB and a last one of 123 bytes. The log gets 4096 bytes
    // after rounds k = 1, 3, ... 15, with k / 2 running from 0 to 7, which uses up its eight
    // pieces exactly.
    for (size_t off = 0, k = 0; off < movie.size(); off += 1 << 20, ++k) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(1 << 20, movie.size() - off));
        ASSERT_EQ(FS_FileWrite(vro, movie.data() + off, n), int(n));
        if (k % 2 == 1) ASSERT_EQ(FS_FileWrite(lg, log.data() + k / 2 * 4096, 4096), 4096);
    }
    // Read before the close, while the handle still leads to the file's state.
    const size_t movie_ads = reinterpret_cast<FileHandle*>(vro)->state->icb->extents.size();
    EXPECT_GE(movie_ads, 8u) << "the movie's data lies in several extents";
    ASSERT_EQ(FS_Close(vro), 1);
    ASSERT_EQ(FS_Close(lg), 1);
    // Taken while the volume is mounted, to be compared below with the free space that the closed
    // image records.
    FsDiscInfo disc{};
    ASSERT_EQ(FS_GetDiscInfo(drive.c_str(), &disc), 1);

    ASSERT_EQ(FS_Umount(drive.c_str()), 1);
    auto info = UdfInfo(image);
    EXPECT_EQ(info["integrity"], "closed");
    EXPECT_EQ(info["numfiles"], std::to_string(tree.size()));
    EXPECT_EQ(info["numdirs"], "5") << "the root, DVD_RTAV, A, A/B and A/B/C";
    EXPECT_EQ(info["freeblocks"], std::to_string(disc.free_blocks));

    // Another reader finds the same bytes in every file.
    {
        udfread* reader = udfread_init();
        ASSERT_TRUE(reader);
        ASSERT_EQ(udfread_open(reader, image.c_str()), 0);
        EXPECT_STREQ(udfread_get_volume_id(reader), "KISOTEST");
        for (const auto& [name, bytes] : tree) {
            UDFFILE* file = udfread_file_open(reader, ("/" + name).c_str());
            EXPECT_TRUE(file) << name;
            if (!file) continue;
            EXPECT_EQ(udfread_file_size(file), int64_t(bytes.size())) << name;
            // One byte more than expected, so that a file that is too long returns a larger count.
            // It also gives the empty file a real buffer to read into.
            std::vector<uint8_t> read(bytes.size() + 1);
            EXPECT_EQ(udfread_file_read(file, read.data(), read.size()), ssize_t(bytes.size())) << name;
            read.resize(bytes.size());
            EXPECT_TRUE(read == bytes) << name;
            udfread_file_close(file);
        }
        udfread_close(reader);
    }

    // And 7z extracts the same tree: these files and folders, nothing else.
    if (CommandOutput("command -v 7z").empty()) GTEST_SKIP() << "7z missing: the extraction is not checked";
    const std::string out = home.path() + "/x";
    const std::string log7z = CommandOutput("7z x -y -o'" + out + "' '" + image + "' 2>&1");
    std::map<std::string, std::vector<uint8_t>> extracted;
    std::set<std::string> folders;
    for (const auto& e : std::filesystem::recursive_directory_iterator(out)) {
        std::string name = std::filesystem::relative(e.path(), out).generic_string();
        if (e.is_directory()) {
            folders.insert(name);
            continue;
        }
        std::ifstream in(e.path(), std::ios::binary);
        extracted[name] = std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
    }
    EXPECT_EQ(folders, (std::set<std::string>{"A", "A/B", "A/B/C", "DVD_RTAV"})) << log7z;
    // The count is asserted before the loop, because extracted[name] would itself add an empty
    // entry for a missing file.
    ASSERT_EQ(extracted.size(), tree.size()) << log7z;
    for (const auto& [name, bytes] : tree) EXPECT_TRUE(extracted[name] == bytes) << name;
}

TEST_F(FileOperationsTest, FilesWrittenByAnotherWriterReadBackHere) {
    if (CommandOutput("command -v udfclient").empty()) GTEST_SKIP() << "udfclient missing";
    auto data = FileDataPattern(300000, 9);
    const std::string dir = home.path() + "/src";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // udfclient reads it.
    std::ofstream(dir + "/movie.bin", std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    // The first session only lists the root. There udfclient shows the volume as a folder, and awk
    // takes the name from the fifth field of the first directory line. The second session needs
    // that name to change into the volume before it writes.
    std::string volume = CommandOutput("cd '" + dir + "' && printf 'ls\\nquit\\n' | udfclient -b 2048 '" + image +
                               "' 2>/dev/null | awk '/^drwx/ {print $5; exit}'");
    while (!volume.empty() && volume.back() == '\n') volume.pop_back();
    ASSERT_FALSE(volume.empty());
    std::string log = CommandOutput("cd '" + dir + "' && printf 'cd " + volume +
                            "\\nmkdir SUB\\ncd SUB\\nput movie.bin\\nquit\\n' | udfclient -W -b 2048 '" + image +
                            "' 2>&1");
    // Confirms that the other writer did store the file, so that a later failure points to the
    // reading side.
    ASSERT_EQ(UdfInfo(image)["numfiles"], "1") << log;

    ASSERT_GT(FS_Initialize(), 0);
    ASSERT_EQ(FS_Mount(drive.c_str(), 0), 1) << std::hex << LastError();
    FsFile* f = FS_Open(P("\\SUB\\movie.bin").c_str(), 1);
    ASSERT_TRUE(f) << std::hex << LastError();
    // Ten bytes too large on purpose: a read past the end must return the 300000 bytes there are.
    std::vector<uint8_t> back(data.size() + 10);
    EXPECT_EQ(FS_FileRead(f, back.data(), uint32_t(back.size())), int(data.size()));
    back.resize(data.size());
    EXPECT_EQ(back, data);
    ASSERT_EQ(FS_Close(f), 1);
    VolumeSummary s;
    // The summary reads through ctx.mount, so it is pointed at the frame's mount for this letter,
    // with 'A' as index 0. It is borrowed, and cleared again once the check is done.
    ctx.mount = Frame::Get()->FindMount(static_cast<uint8_t>(drive[0] - 'A'));
    ASSERT_TRUE(ReadVolumeSummary(ctx, s));
    EXPECT_EQ(s.first_error, 0u) << "the other writer's structures hold together";
    ctx.mount = nullptr;
}

TEST_F(FileOperationsTest, DiscInformationComesFromTheDriveAndTheVolume) {
    // Taken before the mount, so it describes the image as it was closed.
    auto udf = UdfInfo(image);
    ASSERT_EQ(FS_Mount(drive.c_str(), 0), 1);
    // Filled beforehand, so that the volume name found later must have been written by the call.
    char name[64] = "junk";
    FsDiscInfo info{};
    // The rate is an input: contiguous_blocks is worked out for it, and the call hands it back
    // unchanged.
    info.rate_kbps = 10080;
    info.name = name;
    ASSERT_EQ(FS_GetDiscInfo(drive.c_str(), &info), 1) << std::hex << LastError();
    EXPECT_EQ(info.media_kind, 1u);
    EXPECT_EQ(info.flags, 0u);
    EXPECT_EQ(info.block_size, 2048u);
    EXPECT_EQ(std::to_string(info.partition_blocks), udf["PSPACE.blocks"]);
    EXPECT_EQ(std::to_string(info.free_blocks), udf["freeblocks"]);
    EXPECT_EQ(info.rate_kbps, 10080u);
    EXPECT_GT(info.contiguous_blocks, 1024u) << "contiguous space at the rate";
    EXPECT_LE(info.contiguous_blocks, info.free_blocks);
    // A second query with no rate and no name buffer. Both are optional, and equal free space
    // shows that the first measurement kept no blocks.
    FsDiscInfo again{};
    ASSERT_EQ(FS_GetDiscInfo(drive.c_str(), &again), 1);
    EXPECT_EQ(again.free_blocks, info.free_blocks) << "the space measured is given back";
    EXPECT_EQ(again.contiguous_blocks, 0u) << "no rate, no sum";
    EXPECT_EQ(info.fs_type, 3);
    EXPECT_EQ(info.min_read_revision, 0x0200);
    EXPECT_EQ(info.max_write_revision, 0x0200);
    // The volume set identifier begins with the serial as eight hexadecimal digits.
    EXPECT_EQ(info.volume_set_serial, std::stoul(udf["fullvsid"].substr(0, 8), nullptr, 16));
    EXPECT_EQ(info.name, name);
    EXPECT_STREQ(name, "KISOTEST");
    EXPECT_EQ(FS_GetDiscInfo(drive.c_str(), nullptr), 0);
    EXPECT_EQ(LastError(), uint32_t(kErrInvalidParameter));
    EXPECT_EQ(FS_ControlDisc(drive.c_str(), 1), 0) << "a mounted disc is not ejected";
    EXPECT_EQ(LastError(), uint32_t(kErrInvalidParameter));
}

TEST_F(FileOperationsTest, MountRefusesRevisionsItCannotWrite) {
    UdfVolume* v = Open();
    ASSERT_TRUE(v);
    // The offset of the implementation use area is taken from a real open, and the volume is
    // closed before its sector is changed underneath it.
    const size_t impl = v->lvid_impl_offset();
    Close();
    auto b = Sector(128);
    PutLE16(b.data() + impl + 44, 0x0150);
    // A UDF descriptor tag carries a checksum over its descriptor. It is renewed after the edit,
    // so that the mount is refused for the revision and not for a damaged sector.
    Retag(b);
    PutSector(128, b);
    ASSERT_GT(FS_Initialize(), 0);
    EXPECT_EQ(FS_Mount(drive.c_str(), 0), 0);
    EXPECT_EQ(FS_GetLastError(drive.c_str()), 0xF0000040u);
    EXPECT_FALSE(FS_Open(P("\\X").c_str(), 2)) << "nothing is mounted";
}

TEST_F(FileOperationsTest, AvStreamFilesAreRealTimeFilesWithExtentLists) {
    ASSERT_EQ(FS_Mount(drive.c_str(), 0), 1);
    ASSERT_EQ(FS_CreateDirectory(P("\\DVD_RTAV").c_str()), 1);
    // Mode 2 with 0x100 added opens the file for AV data: it creates the file and gives its state
    // the av part checked below.
    FsFile* vro = FS_Open(P("\\DVD_RTAV\\VR_MOVIE.VRO").c_str(), 0x102);
    ASSERT_TRUE(vro) << std::hex << LastError();
    auto* h = reinterpret_cast<FileHandle*>(vro);
    ASSERT_TRUE(h->state && h->state->av);
    EXPECT_EQ(h->state->info.file_type, kFileTypeRealTime);
    // Of the three bits in the mask, 0x0400, 0x0020 and 0x0010, only the last may be set.
    EXPECT_EQ(h->state->info.flags & 0x0430, 0x0010) << "not relocatable";
    EXPECT_EQ(h->state->info.permissions, 0x7FFFu);
    EXPECT_TRUE(h->state->av->lists.recorded.empty());
    ASSERT_EQ(FS_Close(vro), 1);
    // A folder cannot be opened as a file, and the error is the one for a file not found.
    EXPECT_EQ(FS_Open(P("\\DVD_RTAV").c_str(), 1), nullptr);
    EXPECT_EQ(LastError(), kErrFileNotFound);
}

}  // namespace
}  // namespace kiso::udf
