/*
 * Creates, fills, looks up, removes and renames entries on a freshly formatted image, then checks
 * the result both through the library and with outside tools. The helpers turn backslash paths
 * into component lists and find the entry's ICB by lookup before they read or write it. Tests that
 * call udfinfo or 7z, or that patch sectors by hand, close the volume first and reopen it if they
 * go on using it. Link counts, directory sizes and free block counts serve as evidence that
 * nothing was leaked or left behind.
 */
#include "dvdvr/udf/directory.h"

#include "dvdvr/udf/extended_attributes.h"

#include "dvdvr/udf/tests/udf_image_fixture.h"

#include <filesystem>

namespace kiso::udf {
namespace {

using kiso::testing::CommandOutput;
using testing::UdfInfo;

// The helpers report trouble by value (false, 0 or "<error>") and leave the reason in `ctx.error`,
// which the tests read right after a call that is meant to fail. An empty path names the root.
class DirectoryTest : public testing::FormattedImageTest {
protected:
    bool Create(const std::string& path, uint8_t type = kFileTypeFile) {
        return CreateEntry(ctx, SplitPath(path), 4, type, false);
    }
    bool Mkdir(const std::string& path) { return Create(path, kFileTypeDirectory); }
    // Writes the whole of `data` into an existing file.
    bool Put(const std::string& path, const std::vector<uint8_t>& data) {
        FidInfo f;
        if (!LookupPath(ctx, SplitPath(path), f)) return false;
        auto icb = ReadIcb(ctx, f.icb_block);
        // Only a full count is success, so a short write fails the test here and not later as a
        // content mismatch.
        return icb && WriteFileData(ctx, *icb, 0, int64_t(data.size()), kTransferFileData, data.data()) ==
                          int64_t(data.size());
    }
    uint16_t Links(const std::string& path) {
        FidInfo f;
        if (!LookupPath(ctx, SplitPath(path), f)) return 0;
        auto icb = ReadIcb(ctx, f.icb_block);
        IcbInfo info;
        GetIcbInfo(*icb, info);
        return info.links;
    }
    // A failed lookup or listing gives one "<error>" name, so it can't pass for an empty
    // directory. The parent entry and deleted identifiers do not appear in the lists the tests
    // expect.
    std::vector<std::string> Names(const std::string& path) {
        FidInfo dir;
        std::vector<FidInfo> list;
        std::vector<std::string> out;
        if (!LookupPath(ctx, SplitPath(path), dir) || !ListDirectory(ctx, dir.icb_block, list)) return {"<error>"};
        for (const auto& f : list) out.push_back(DStringToText(f.name.data(), f.name.length(), 256));
        return out;
    }
};

std::vector<uint8_t> DirectoryPattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> b(n);
    // `i * 13` alone repeats after 256 bytes, which would make all 2048-byte blocks alike. The
    // shifted term adds one per block, so block 1 starts with seed + 1 and swapped neighbours are
    // noticed.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 11));
    return b;
}

// A file that can't be opened gives an empty vector, so a file 7z did not extract shows up as a
// content mismatch.
std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST_F(DirectoryTest, ATreeWrittenHereIsReadByOtherTools) {
    if (CommandOutput("command -v 7z").empty()) GTEST_SKIP() << "7z missing";
    const uint32_t root = Volume_GetRootICB(ctx);
    const uint16_t root_links = Links("");
    ASSERT_TRUE(Mkdir("\\DVD_RTAV")) << std::hex << ctx.error;
    // The new directory's parent entry points at the root and counts as a link to it.
    EXPECT_EQ(Links(""), root_links + 1);
    ASSERT_TRUE(Create("\\DVD_RTAV\\VR_MANGR.IFO"));
    ASSERT_TRUE(Create("\\DVD_RTAV\\VR_MOVIE.VRO"));
    ASSERT_TRUE(Mkdir("\\A"));
    ASSERT_TRUE(Mkdir("\\A\\B"));
    ASSERT_TRUE(Create("\\A\\B\\note.txt"));
    // None of the sizes is a multiple of 2048, so each file ends in a partly used block; 12345 is
    // six blocks and 57 bytes.
    auto ifo = DirectoryPattern(12345, 1), vro = DirectoryPattern(3 * 1024 * 1024 + 77, 2), note = DirectoryPattern(10, 3);
    ASSERT_TRUE(Put("\\DVD_RTAV\\VR_MANGR.IFO", ifo));
    ASSERT_TRUE(Put("\\DVD_RTAV\\VR_MOVIE.VRO", vro));
    ASSERT_TRUE(Put("\\A\\B\\note.txt", note));

    // The new directory holds its parent entry; names are found again.
    FidInfo f;
    // The path is in lower case while the entries were made in upper case, so this also shows that
    // lookup ignores case.
    ASSERT_TRUE(LookupPath(ctx, SplitPath("\\dvd_rtav\\vr_mangr.ifo"), f));
    EXPECT_EQ(f.characteristics, 0);
    EXPECT_EQ(Names("\\DVD_RTAV"), (std::vector<std::string>{"VR_MANGR.IFO", "VR_MOVIE.VRO"}));
    // The error tells where the walk stopped: a missing last component is kErrNotFound, a missing
    // one in the middle is kErrEndOfDirectory, and a file used as a directory is kErrNotDirectory.
    EXPECT_FALSE(LookupPath(ctx, SplitPath("\\DVD_RTAV\\NONE"), f));
    EXPECT_EQ(ctx.error, kErrNotFound);
    EXPECT_FALSE(LookupPath(ctx, SplitPath("\\NONE\\X"), f));
    EXPECT_EQ(ctx.error, kErrEndOfDirectory);
    EXPECT_FALSE(LookupPath(ctx, SplitPath("\\A\\B\\note.txt\\X"), f));
    EXPECT_EQ(ctx.error, kErrNotDirectory);
    EXPECT_FALSE(Create("\\DVD_RTAV\\vr_movie.vro"));
    EXPECT_EQ(ctx.error, kErrAlreadyExists);
    EXPECT_NE(root, 0u);

    Close();
    auto info = UdfInfo(image);
    EXPECT_EQ(info["integrity"], "closed");
    EXPECT_EQ(info["numfiles"], "3");
    // The root counts too: root, DVD_RTAV, A and A\B.
    EXPECT_EQ(info["numdirs"], "4");
    ASSERT_TRUE(Open());
    EXPECT_EQ(std::to_string(VolumeFreeBlocks(ctx)), info["freeblocks"]);
    Close();

    const std::string out = home.path() + "/x";
    std::string log = CommandOutput("7z x -y -o'" + out + "' '" + image + "' 2>&1");
    EXPECT_EQ(FileBytes(out + "/DVD_RTAV/VR_MANGR.IFO"), ifo) << log;
    EXPECT_EQ(FileBytes(out + "/DVD_RTAV/VR_MOVIE.VRO"), vro);
    EXPECT_EQ(FileBytes(out + "/A/B/note.txt"), note);
}

// Deleted identifiers are taken again by new entries of their size, so a
// folder where files come and go does not grow; other tools read it whole.
TEST_F(DirectoryTest, NewEntriesTakeTheDeletedIdentifiersPlaces) {
    // This is the directory's data length, which includes deleted identifiers, so it shows growth
    // and cutting that a list of names would hide.
    auto size_of = [&](const std::string& path) {
        FidInfo d;
        EXPECT_TRUE(LookupPath(ctx, SplitPath(path), d));
        auto icb = ReadIcb(ctx, d.icb_block);
        return icb ? icb->info_length() : 0;
    };
    // Three digits throughout, as in 7 giving "\D\F007", keep the names equally long and their
    // identifiers the same size, which the reuse of places depends on. `substr(4)` later takes
    // just the digits, so the G and H names have that length too.
    auto name = [](int i) {
        std::string n = std::to_string(1000 + i);
        return "\\D\\F" + n.substr(1);
    };
    ASSERT_TRUE(Mkdir("\\D"));
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(Create(name(i))) << i;
    const uint64_t full = size_of("\\D");
    for (int i = 0; i < 300; i += 2) ASSERT_TRUE(RemoveEntry(ctx, SplitPath(name(i)))) << i;
    EXPECT_EQ(size_of("\\D"), full) << "deleted identifiers stay in place";
    // The 150 removals left more places than these 100 entries need, so any growth would mean a
    // place was passed over.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(Create("\\D\\G" + name(i).substr(4))) << i;
    EXPECT_EQ(size_of("\\D"), full) << "new entries take the deleted places";
    // The last entries go: the directory is cut before the next one is added.
    for (int i = 1; i < 300; i += 2) ASSERT_TRUE(RemoveEntry(ctx, SplitPath(name(i)))) << i;
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(RemoveEntry(ctx, SplitPath("\\D\\G" + name(i).substr(4)))) << i;
    ASSERT_TRUE(Create("\\D\\LAST"));
    // Hundreds of identifiers were in the directory before; a length under 200 is possible only if
    // the deleted ones at the end were cut away.
    EXPECT_LT(size_of("\\D"), 200u);
    EXPECT_EQ(Names("\\D"), std::vector<std::string>{"LAST"});

    // Entries made here and in the deleted places are all found again, here
    // and after a remount.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(Create(name(i)));
    for (int i = 0; i < 20; i += 3) ASSERT_TRUE(RemoveEntry(ctx, SplitPath(name(i))));
    for (int i = 0; i < 20; i += 3) ASSERT_TRUE(Create("\\D\\H" + name(i).substr(4)));
    const std::vector<std::string> listed = Names("\\D");
    // Twenty names, less seven removed (0, 3, ... 18), plus seven new ones and LAST.
    EXPECT_EQ(listed.size(), 21u);
    ASSERT_TRUE(Open());
    EXPECT_EQ(Names("\\D"), listed);
}

// An identifier whose implementation use runs past its block is damage,
// not a name.
TEST_F(DirectoryTest, AnIdentifierRunningPastItsBlockIsNamedBad) {
    ASSERT_TRUE(Mkdir("\\D"));
    ASSERT_TRUE(Create("\\D\\F"));
    FidInfo d, f;
    ASSERT_TRUE(LookupPath(ctx, SplitPath("\\D"), d));
    ASSERT_TRUE(LookupPath(ctx, SplitPath("\\D\\F"), f));
    // Read before the volume is closed, because the identifier's place on disc is worked out from
    // this entry afterwards.
    auto dir = ReadIcb(ctx, d.icb_block);
    ASSERT_TRUE(dir);
    FlushDriveCache(ctx, *mount.volume->drive);
    const uint32_t partition_start = mount.volume->partition_start;
    Close();
    // Where the identifier lies: in the entry's embedded data or its block.
    uint32_t sector;
    size_t at;
    if (dir->ad_form() == kEmbedded) {
        sector = partition_start + d.icb_block;
        // Embedded directory data follows the entry's fixed part and its extended attributes, so
        // both are added to the position within the directory.
        at = (dir->extended ? kExtFileEntrySize : kFileEntrySize) + dir->ea_length() + size_t(f.position);
    } else {
        sector = partition_start + dir->extents.at(0).position;
        at = size_t(f.position);
    }
    auto b = Sector(sector);
    uint8_t* fid = b.data() + at;
    // Bytes 36 and 37 hold the length of the implementation use. With 2040 there, the fixed part
    // alone pushes the end past a 2048-byte block, wherever the identifier starts.
    PutLE16(fid + 36, 2040);
    // The tag's CRC covers the fixed part only, so the tag holds.
    PutLE16(fid + 8, CrcCcitt(kFidFixedSize - 16, fid + 16));
    PutLE16(fid + 10, kFidFixedSize - 16);
    // The checksum is the sum of the tag's 16 bytes without byte 4, modulo 256. It has to come
    // after the CRC and its length, since those bytes are part of the sum.
    uint32_t sum = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 4) sum += fid[i];
    fid[4] = static_cast<uint8_t>(sum);
    // An embedded identifier lies inside the file entry's own CRC range. Without a new tag the
    // entry itself would be refused and the identifier never reached.
    if (dir->ad_form() == kEmbedded) Retag(b);
    PutSector(sector, b);

    ASSERT_TRUE(Open());
    FidInfo found;
    EXPECT_FALSE(LookupPath(ctx, SplitPath("\\D\\F"), found));
    EXPECT_EQ(mount.volume->first_error, kErrBadFid) << std::hex << mount.volume->first_error;
}

TEST_F(DirectoryTest, RemovingFreesTheSpaceAndRefusesWhatMustStay) {
    // The baseline for the whole test: once everything made below is removed, the count must be
    // back at this number, which covers entries, file data and the attribute file.
    const uint32_t free0 = VolumeFreeBlocks(ctx);
    ASSERT_TRUE(Mkdir("\\D"));
    ASSERT_TRUE(Create("\\D\\F"));
    ASSERT_TRUE(Put("\\D\\F", DirectoryPattern(100000, 5)));

    // A file that is open cannot go; a directory with entries cannot go.
    FidInfo f;
    ASSERT_TRUE(LookupPath(ctx, SplitPath("\\D\\F"), f));
    // The lock stands for an open file. It has to be handed back before the removal further down
    // can succeed.
    auto open = AttachIcbLock(ctx, f.icb_block, true);
    ASSERT_TRUE(open);
    EXPECT_FALSE(RemoveEntry(ctx, SplitPath("\\D\\F")));
    EXPECT_EQ(ctx.error, kErrFileInUse);
    DetachIcbLock(ctx, std::move(open));
    EXPECT_FALSE(RemoveEntry(ctx, SplitPath("\\D")));
    EXPECT_EQ(ctx.error, kErrDirectoryNotEmpty);

    ASSERT_TRUE(RemoveEntry(ctx, SplitPath("\\D\\F"))) << std::hex << ctx.error;
    FidInfo gone, d;
    EXPECT_FALSE(LookupPath(ctx, SplitPath("\\D\\F"), gone));
    ASSERT_TRUE(LookupPath(ctx, SplitPath("\\D"), d));
    {
        auto dir = ReadIcb(ctx, d.icb_block);
        DirCursor c;
        c.dir = dir.get();
        // Lookup passes over deleted identifiers, so the raw one is read at the position noted
        // before the removal. That it is still there shows that removal marks it in place and
        // clears its ICB address.
        ASSERT_EQ(FID_Seek(ctx, c, f.position), f.position);
        ASSERT_TRUE(ReadFidInfo(ctx, c, gone));
        EXPECT_EQ(gone.characteristics, kFidDeleted);
        EXPECT_EQ(gone.icb_block, 0u);
        EXPECT_EQ(gone.name.data()[0], 254) << "marked deleted in its compression byte";
    }
    ASSERT_TRUE(RemoveEntry(ctx, SplitPath("\\D")));
    EXPECT_EQ(Names(""), std::vector<std::string>{});

    // The deleted identifiers at the end are reused and cut away.
    ASSERT_TRUE(Create("\\NEW"));
    ASSERT_TRUE(LookupPath(ctx, SplitPath("\\NEW"), f));
    FidInfo root = {};
    ASSERT_TRUE(LookupPath(ctx, {}, root));
    auto dir = ReadIcb(ctx, root.icb_block);
    ASSERT_TRUE(dir);
    // The directory ends right behind NEW's identifier, which takes 76 bytes; any deleted one
    // still lying after it would make the length larger.
    EXPECT_EQ(dir->info_length(), uint64_t(f.position) + 40 + 32 + 4);
    ASSERT_TRUE(RemoveEntry(ctx, SplitPath("\\NEW")));
    EXPECT_EQ(VolumeFreeBlocks(ctx), free0);

    // An entry whose attributes live in an attribute file takes it along.
    ASSERT_TRUE(Create("\\EA"));
    ASSERT_TRUE(LookupPath(ctx, SplitPath("\\EA"), f));
    {
        auto icb = ReadIcb(ctx, f.icb_block);
        auto space = OpenEaSpace(ctx, *icb);
        ASSERT_TRUE(space);
        auto app = MakeImplementationAttribute("*KISO Test", 1700, nullptr, 0x0200);
        // The attribute is built as an implementation attribute, and its first four bytes, the
        // type, are then overwritten to make it an application attribute.
        PutLE32(app.data(), kEaTypeApplication);
        ASSERT_TRUE(PutExtendedAttribute(ctx, *space, app));
        // Makes sure the attribute really went to a separate file; if it had stayed inside the
        // entry, the free count below would prove nothing about that file.
        ASSERT_NE(LE32(icb->work.data() + efe::kEaIcb), 0u);
    }
    ASSERT_TRUE(RemoveEntry(ctx, SplitPath("\\EA")));
    EXPECT_EQ(VolumeFreeBlocks(ctx), free0);
    Close();
    auto info = UdfInfo(image);
    EXPECT_EQ(info["numfiles"], "0");
    EXPECT_EQ(info["numdirs"], "1");
    EXPECT_EQ(info["freeblocks"], std::to_string(free0));
}

TEST_F(DirectoryTest, RenamesKeepLinksAndRefuseLoops) {
    ASSERT_TRUE(Mkdir("\\P"));
    ASSERT_TRUE(Mkdir("\\Q"));
    ASSERT_TRUE(Mkdir("\\P\\S"));
    ASSERT_TRUE(Create("\\P\\S\\file"));
    ASSERT_TRUE(Create("\\Q\\other"));
    // P counts its own entry and the parent entry in S. Q holds only a file, and files have no
    // parent entry, so it stays at 1.
    EXPECT_EQ(Links("\\P"), 2);
    EXPECT_EQ(Links("\\Q"), 1);

    // The new name equals the old one when case is ignored, so the duplicate check must not take
    // the entry itself for a clash.
    ASSERT_TRUE(RenameEntry(ctx, SplitPath("\\Q\\other"), SplitPath("\\Q\\OTHER"))) << "a new case of the same name";
    EXPECT_EQ(Names("\\Q"), std::vector<std::string>{"OTHER"});
    EXPECT_FALSE(RenameEntry(ctx, SplitPath("\\P"), SplitPath("\\Q")));
    EXPECT_EQ(ctx.error, kErrAlreadyExists);
    // Such a move would make P a descendant of itself and cut the whole subtree off from the root.
    EXPECT_FALSE(RenameEntry(ctx, SplitPath("\\P"), SplitPath("\\P\\S\\P2")));
    EXPECT_EQ(ctx.error, kErrBadArgument) << "into its own subtree";

    // The directory changes both parent and name. Its parent entry now points at Q, so one link
    // moves from P to Q.
    ASSERT_TRUE(RenameEntry(ctx, SplitPath("\\P\\S"), SplitPath("\\Q\\T")));
    EXPECT_EQ(Links("\\P"), 1);
    EXPECT_EQ(Links("\\Q"), 2);
    FidInfo f;
    EXPECT_TRUE(LookupPath(ctx, SplitPath("\\Q\\T\\file"), f));
    EXPECT_FALSE(LookupPath(ctx, SplitPath("\\P\\S"), f));
    ASSERT_TRUE(LookupPath(ctx, SplitPath("\\Q\\T"), f));
    FidInfo up;
    auto moved = ReadIcb(ctx, f.icb_block);
    DirCursor c;
    c.dir = moved.get();
    // A new cursor starts at the beginning of the directory, where the parent entry is the first
    // identifier.
    ASSERT_TRUE(ReadFidInfo(ctx, c, up));
    ASSERT_TRUE(up.characteristics & kFidParent);
    FidInfo q;
    ASSERT_TRUE(LookupPath(ctx, SplitPath("\\Q"), q));
    EXPECT_EQ(up.icb_block, q.icb_block) << "the parent entry follows the move";

    Close();
    auto info = UdfInfo(image);
    EXPECT_EQ(info["numfiles"], "2");
    // Root, P, Q and T; the move neither lost nor doubled a directory.
    EXPECT_EQ(info["numdirs"], "4");
}

}  // namespace
}  // namespace kiso::udf
