#include "dvdvr/udf/file_operations.h"

#include "dvdvr/udf/qelavudf.h"
#include "dvdvr/udf/tests/udf_image_fixture.h"

#include <cstring>

namespace kiso::udf {
namespace {

using testing::Shell;
using testing::UdfInfo;

class FileOperationsTest : public testing::UdfImageTest {
protected:
    void SetUp() override {
        UdfImageTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_NO_FATAL_FAILURE(Format());
        ASSERT_TRUE(Frame::Attach());
        ASSERT_GT(FS_Initialize(), 0);
        int index = -1;
        DriveList::Get().ForEach([&](DriveDevice& d) {
            if (d.path == image) index = d.drive_index;
        });
        ASSERT_GE(index, 0);
        drive = std::string(1, char('A' + index)) + ":";
    }
    void TearDown() override {
        Frame::Detach();
        UdfImageTest::TearDown();
    }
    std::string P(const std::string& path) { return drive + path; }
    uint32_t LastError() {
        Frame* f = Frame::Get();
        DriveMount* m = f ? f->FindMount(static_cast<uint8_t>(drive[0] - 'A')) : nullptr;
        return m ? m->last_error : f ? f->kept_last_error : 0;
    }
    std::string drive;
};

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 9));
    return b;
}

TEST_F(FileOperationsTest, FilesWrittenThroughTheExportsReadBackHereAndElsewhere) {
    ASSERT_EQ(FS_Mount(drive.c_str(), 0), 1) << std::hex << LastError();
    EXPECT_EQ(FS_Mount(drive.c_str(), 0), 0) << "a mounted letter is not mounted over";
    EXPECT_EQ(LastError(), kErrAlreadyMounted);

    EXPECT_FALSE(FS_Open(P("\\DVD_RTAV\\VR_MANGR.IFO").c_str(), 1));
    EXPECT_EQ(FS_GetLastError(drive.c_str()), 0xFFFFFFFFu);
    ASSERT_EQ(FS_CreateDirectory(P("\\DVD_RTAV").c_str()), 1) << std::hex << LastError();
    FsFile* ifo = FS_Open(P("\\DVD_RTAV\\VR_MANGR.IFO").c_str(), 2);
    ASSERT_TRUE(ifo) << std::hex << LastError();
    auto data = Pattern(70000, 7);
    for (size_t off = 0; off < data.size(); off += 30000) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(30000, data.size() - off));
        ASSERT_EQ(FS_FileWrite(ifo, data.data() + off, n), int(n));
    }
    uint64_t pos = 0;
    ASSERT_EQ(FS_FileTell(ifo, &pos), 1);
    EXPECT_EQ(pos, data.size());
    ASSERT_EQ(FS_FileSeek(ifo, 100, 0, 0), 1);
    std::vector<uint8_t> back(5000);
    ASSERT_EQ(FS_FileRead(ifo, back.data(), 1000), 1000);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 1000, data.begin() + 100));
    ASSERT_EQ(FS_FileSeek(ifo, 0, 0, 2), 1);
    ASSERT_EQ(FS_FileTell(ifo, &pos), 1);
    EXPECT_EQ(pos, data.size()) << "origin 2, offset 0: the end";
    ASSERT_EQ(FS_FileSeek(ifo, 100000, 0, 2), 1);
    ASSERT_EQ(FS_FileTell(ifo, &pos), 1);
    EXPECT_EQ(pos, 0u) << "further back than the start";
    EXPECT_EQ(FS_FileSeek(ifo, 0, 0, 3), 0);
    uint8_t stat[48] = {};
    ASSERT_EQ(FS_FileStat(ifo, stat), 1);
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

    ASSERT_EQ(FS_Umount(drive.c_str()), 1);
    auto info = UdfInfo(image);
    EXPECT_EQ(info["integrity"], "closed");
    EXPECT_EQ(info["numfiles"], "2");
    EXPECT_EQ(info["numdirs"], "2");

    if (!Shell("command -v 7z").empty()) {
        const std::string out = home.path() + "/x";
        Shell("7z x -y -o'" + out + "' '" + image + "' >/dev/null 2>&1");
        std::ifstream in(out + "/DVD_RTAV/VR_MANGR.IFO", std::ios::binary);
        std::vector<uint8_t> extracted((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(extracted, data);
        std::ifstream in2(out + "/DVD_RTAV/VR_MANGR.BUP", std::ios::binary);
        std::vector<uint8_t> bup_bytes((std::istreambuf_iterator<char>(in2)), {});
        EXPECT_EQ(bup_bytes, std::vector<uint8_t>(data.begin(), data.begin() + 3000));
    }
}

TEST_F(FileOperationsTest, AvStreamFilesAreRealTimeFilesWithExtentLists) {
    ASSERT_EQ(FS_Mount(drive.c_str(), 0), 1);
    ASSERT_EQ(FS_CreateDirectory(P("\\DVD_RTAV").c_str()), 1);
    FsFile* vro = FS_Open(P("\\DVD_RTAV\\VR_MOVIE.VRO").c_str(), 0x102);
    ASSERT_TRUE(vro) << std::hex << LastError();
    auto* h = reinterpret_cast<FileHandle*>(vro);
    ASSERT_TRUE(h->state && h->state->av);
    EXPECT_EQ(h->state->info.file_type, kFileTypeRealTime);
    EXPECT_EQ(h->state->info.flags & 0x0430, 0x0010) << "not relocatable";
    EXPECT_EQ(h->state->info.permissions, 0x7FFFu);
    EXPECT_TRUE(h->state->av->lists.recorded.empty());
    ASSERT_EQ(FS_Close(vro), 1);
    EXPECT_EQ(FS_Open(P("\\DVD_RTAV").c_str(), 1), nullptr);
    EXPECT_EQ(LastError(), kErrFileNotFound);
}

}  // namespace
}  // namespace kiso::udf
