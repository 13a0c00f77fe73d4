// Test support: a DVD-RAM image made by mkudffs in an emulated drive,
// opened as the mount's volume, with byte access to its sectors and
// udfinfo's view of it.
#pragma once

#include "dvdvr/udf/drive_discovery.h"
#include "dvdvr/udf/file_entry.h"
#include "dvdvr/udf/file_operations.h"
#include "dvdvr/udf/library_frame.h"
#include "dvdvr/udf/qelavudf.h"
#include "dvdvr/udf/space_bitmap.h"
#include "dvdvr/udf/udf_errors.h"
#include "dvdvr/udf/udf_volume.h"
#include "dvdvr/udf/volume_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/testing/command_output.h"
#include "platform/testing/temp_home.h"

namespace kiso::udf::testing {


inline constexpr uint32_t kBlocks = 2295104;  // a 4.7 GB DVD-RAM

// udfinfo's "key=value" lines.
inline std::map<std::string, std::string> UdfInfo(const std::string& image) {
    std::map<std::string, std::string> m;
    std::istringstream in(kiso::testing::CommandOutput("udfinfo '" + image + "' 2>/dev/null"));
    std::string line;
    while (std::getline(in, line)) {
        unsigned long start = 0, blocks = 0;
        char type[32] = {};
        if (std::sscanf(line.c_str(), "start=%lu, blocks=%lu, type=%31s", &start, &blocks, type) == 3) {
            m[std::string(type) + ".start"] = std::to_string(start);
            m[std::string(type) + ".blocks"] = std::to_string(blocks);
            continue;
        }
        size_t eq = line.find('=');
        if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
}

class UdfImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (kiso::testing::CommandOutput("command -v mkudffs").empty() || kiso::testing::CommandOutput("command -v udfinfo").empty()) GTEST_SKIP() << "udftools missing";
        image = home.path() + "/disc.img";
        ::setenv(kEmulatedDrivesEnv, image.c_str(), 1);
    }
    void TearDown() override {
        Close();
        DriveList::Get().Clear();
        ::unsetenv(kEmulatedDrivesEnv);
    }
    void Format(const std::string& media = "dvdram", uint32_t blocks = kBlocks) {
        std::ofstream(image).flush();
        ASSERT_EQ(::truncate(image.c_str(), off_t(blocks) * 2048), 0);
        std::string out = kiso::testing::CommandOutput("mkudffs --media-type=" + media + " --udfrev=2.00 --label=KISOTEST '" + image +
                              "' 2>&1 >/dev/null; echo rc=$?");
        ASSERT_NE(out.find("rc=0"), std::string::npos) << out;
    }
    UdfVolume* Open() {
        Close();
        DriveList::Get().Clear();
        DriveList::Get().Discover(ctx);
        index = 0;
        DriveList::Get().ForEach([&](DriveDevice& d) {
            if (d.path == image) index = d.drive_index;
        });
        ctx = {};
        std::destroy_at(&mount);  // a fresh mount at the same address
        std::construct_at(&mount);
        mount.drive_index = index;
        ctx.mount = &mount;
        DriveObject* drive = OpenDrive(ctx, index, 0);
        if (!drive) return nullptr;
        UdfVolume* v = Volume_Open(ctx, drive, 0);
        if (!v) Close();
        return v;
    }
    void Close() {
        if (mount.volume) Volume_Close(ctx);
        if (mount.drive) CloseDrive(ctx, mount.drive);
    }
    // One of the damaged images kept as fixtures (16 MiB, xz) as the disc,
    // with its drive side file.
    void FromCase(const std::string& name) {
        std::string out = kiso::testing::CommandOutput("xz -dc '" UDF_TEST_DATA "/" + name + ".img.xz' > '" + image +
                                                       "' 2>&1; echo rc=$?");
        ASSERT_NE(out.find("rc=0"), std::string::npos) << out;
        std::ofstream(image + ".drive") << "last-sector 8191\n";
    }
    // The volume as a walker of its tree sees it, with nothing mounted
    // through the library: it opens writable and undamaged, every block the
    // bitmap marks used has exactly one user, and udfinfo's free count is
    // the bitmap's.
    void ExpectSoundVolume() {
        UdfVolume* v = Open();
        ASSERT_TRUE(v);
        TreeUse use;
        EXPECT_TRUE(CheckVolumeTree(ctx, &use));
        EXPECT_EQ(v->first_error, 0u) << std::hex << v->first_error;
        EXPECT_EQ(v->flags & (kVolDamaged | kVolReadOnlyPartition), 0u);
        ASSERT_TRUE(v->bitmap);
        const uint32_t free = v->bitmap->free_count;
        EXPECT_EQ(use.blocks, v->bitmap->bits - free) << "blocks marked used with no user";
        Close();
        EXPECT_EQ(UdfInfo(image)["freeblocks"], std::to_string(free)) << "the integrity descriptor's free count";
    }
    std::vector<uint8_t> Sector(uint32_t s) {
        std::vector<uint8_t> b(2048);
        std::ifstream in(image, std::ios::binary);
        in.seekg(std::streamoff(s) * 2048);
        in.read(reinterpret_cast<char*>(b.data()), 2048);
        return b;
    }
    void PutSector(uint32_t s, const std::vector<uint8_t>& b) {
        std::fstream io(image, std::ios::binary | std::ios::in | std::ios::out);
        io.seekp(std::streamoff(s) * 2048);
        io.write(reinterpret_cast<const char*>(b.data()), 2048);
    }
    // Rewrites a sector's tag after an edit so that only the edit counts.
    void Retag(std::vector<uint8_t>& b, size_t crc_length = 0) {
        if (!crc_length) crc_length = std::min<size_t>(LE16(b.data() + 10), 2048 - 16);
        PutLE16(b.data() + 10, static_cast<uint32_t>(crc_length));
        PutLE16(b.data() + 8, CrcCcitt(crc_length, b.data() + 16));
        uint32_t sum = 0;
        for (int i = 0; i < 16; ++i)
            if (i != 4) sum += b[i];
        b[4] = static_cast<uint8_t>(sum);
    }
    std::string Label(int kind) {
        DString s;
        if (!ReadVolumeLabel(ctx, kind, s)) return "<none>";
        return DStringToText(s.data(), s.length(), 256);
    }

    kiso::testing::TempHome home;
    std::string image;
    RequestContext ctx;
    DriveMount mount;
    uint8_t index = 0;
};

// A freshly formatted image, opened.
class FormattedImageTest : public UdfImageTest {
protected:
    void SetUp() override {
        UdfImageTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_NO_FATAL_FAILURE(Format());
        ASSERT_TRUE(Open());
    }
};

// A freshly formatted image in an attached library, reached through the
// exports by its drive letter.
class LibraryImageTest : public UdfImageTest {
protected:
    void SetUp() override {
        UdfImageTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_NO_FATAL_FAILURE(Format());
        ASSERT_TRUE(Frame::Attach());
        ASSERT_GT(FS_Initialize(), 0);
        DriveList::Get().ForEach([&](DriveDevice& d) {
            if (d.path == image) drive_index = d.drive_index;
        });
        ASSERT_GE(drive_index, 0);
        drive = std::string(1, char('A' + drive_index)) + ":";
    }
    void TearDown() override {
        Close();  // a volume a failed test left open directly, before the library forgets its drives
        Frame::Detach();
        UdfImageTest::TearDown();
    }
    std::string P(const std::string& path) { return drive + path; }
    uint32_t LastError() {
        Frame* f = Frame::Get();
        DriveMount* m = f ? f->FindMount(static_cast<uint8_t>(drive_index)) : nullptr;
        return m ? m->last_error : f ? f->kept_last_error : 0;
    }
    int drive_index = -1;
    std::string drive;
};

// A mounted library image with the recording folder \\DVD_RTAV made, for
// the AV file tests.
class AvLibraryTest : public LibraryImageTest {
protected:
    void SetUp() override {
        LibraryImageTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(FS_Mount(drive.c_str(), 0), 1);
        ASSERT_EQ(FS_CreateDirectory(P("\\DVD_RTAV").c_str()), 1);
    }
    AvFile& Av(FsFile* f) { return *reinterpret_cast<FileHandle*>(f)->state->av; }
    uint32_t PartitionStart() { return Frame::Get()->FindMount(static_cast<uint8_t>(drive_index))->volume->partition_start; }
};

// Sectors `first` .. `first + count - 1` of a recording: every sector
// carries its index in the stream, so a sector out of place or lost shows
// up.
inline std::vector<uint8_t> StreamPattern(uint32_t first, uint32_t count) {
    constexpr uint32_t kSectorBytes = 2048;
    std::vector<uint8_t> b(size_t(count) * kSectorBytes);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* p = b.data() + size_t(i) * kSectorBytes;
        const uint32_t n = first + i;
        for (uint32_t k = 0; k < kSectorBytes; k += 4) {
            uint32_t v = n * 2654435761u + k;
            std::memcpy(p + k, &v, 4);
        }
        std::memcpy(p, &n, 4);
    }
    return b;
}

// A new, empty file entry of `type` in a structure block of its own.
inline std::unique_ptr<IcbObject> NewIcb(RequestContext& ctx, uint8_t type) {
    auto list = AllocateBlocks(ctx, 1, kTransferFileEntry);
    if (!list) return nullptr;
    BlockExtent e;
    TakeNextExtent(ctx, *list, e);
    FinishAllocList(ctx, std::move(list));
    IntegrityBracket bracket(ctx);
    if (!ICB_Create(ctx, e.first, 4, type, NextUniqueId(ctx))) return nullptr;
    return ReadIcb(ctx, e.first);
}

}  // namespace kiso::udf::testing
