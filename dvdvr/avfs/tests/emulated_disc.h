// Test support: emulated DVD-RAM drives over images formatted by mkudffs,
// and the helpers the plug-in's disc tests share.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dvdvr/avfs/disc_slots.h"
#include "kiso/byte_order.h"
#include "platform/testing/command_output.h"
#include "platform/testing/temp_home.h"

namespace kiso::avfs::testing {

inline constexpr uint64_t kImageBlocks = 2295104;  // a 4.7 GB DVD-RAM, sparse

// A movie VOB object on an open file of the disc.
inline AvFileObject MovieObject(uint32_t disc, uint32_t file) {
    AvFileObject obj{};
    obj.disc_id = disc;
    obj.file_id = file;
    obj.vob_id = 1;
    obj.file_type = kTypeMovie;
    obj.rate_kbps = 10080;
    return obj;
}

// Emulated DVD-RAM drives over images formatted by mkudffs, found by the
// UDF library's drive discovery.
class EmulatedDrives : public ::testing::Test {
protected:
    void SetUp() override {
        if (kiso::testing::CommandOutput("command -v mkudffs").empty()) GTEST_SKIP() << "udftools missing";
    }
    // n images formatted by `format` (a command that gets the image's
    // path; by default a UDF 2.00 DVD-RAM), listed as emulated drives.
    void Drives(int n, const std::string& format = {}) {
        std::string list;
        for (int i = 0; i < n; ++i) {
            const std::string image = home.path() + "/disc" + std::to_string(images.size()) + ".img";
            { std::ofstream(image).flush(); }
            ASSERT_EQ(::truncate(image.c_str(), off_t(kImageBlocks) * 2048), 0);
            const std::string command = format.empty() ? "mkudffs --media-type=dvdram --udfrev=2.00 --label=KISO" +
                                                             std::to_string(i)
                                                       : format;
            const std::string out = kiso::testing::CommandOutput(command + " '" + image + "' 2>&1 >/dev/null; echo rc=$?");
            ASSERT_NE(out.find("rc=0"), std::string::npos) << out;
            images.push_back(image);
        }
        for (const std::string& image : images) list += (list.empty() ? "" : ":") + image;
        ::setenv("KISO_EMULATED_DRIVES", list.c_str(), 1);
        ForgetDrives();
        FS_Initialize();
        const int count = FS_GetDriveInfo(nullptr, 0);
        ASSERT_GE(count, n);
        std::vector<FsDriveInfo> info(static_cast<size_t>(count));
        FS_GetDriveInfo(info.data(), static_cast<uint32_t>(count));
        // Emulated drives take the letters after the real ones.
        letters.clear();
        const int all = static_cast<int>(images.size());
        for (int i = count - all; i < count; ++i) letters.push_back(std::string(1, char('A' + info[i].drive_index)));
    }
    void TearDown() override {
        UnmountAll();
        ::unsetenv("KISO_EMULATED_DRIVES");
    }
    // What the code under test keeps of the drives and its mounts.
    virtual void ForgetDrives() = 0;
    virtual void UnmountAll() = 0;

    kiso::testing::TempHome home;
    std::vector<std::string> images;
    std::vector<std::string> letters;
};

// The drives as the plug-in's disc slots use them.
class EmulatedDiscTest : public EmulatedDrives {
protected:
    void ForgetDrives() override { AVFS_ForgetDrives(); }
    void UnmountAll() override { AVFS_TerminateAll(); }
    uint32_t Mount(int drive, uint32_t mode = kMountReadWrite) {
        uint32_t id = 0;
        EXPECT_EQ(AVFS_Initalize(letters[drive].c_str(), mode, &id, nullptr), kOk);
        return id;
    }
    // A file of the disc written through the slot.
    void PutFile(uint32_t disc, const char* path, const std::vector<uint8_t>& data) {
        uint32_t id = 0;
        ASSERT_EQ(AVFS_OpenFile(disc, path, kFileWrite, &id), kOk);
        ASSERT_EQ(AVFS_WriteFile(disc, id, data.data(), static_cast<uint32_t>(data.size())), int(data.size()));
        ASSERT_EQ(AVFS_CloseFile(disc, id), kOk);
    }
    std::vector<uint8_t> GetFile(uint32_t disc, const char* path) {
        uint8_t stat[kFileStatSize] = {};
        if (AVFS_StatFile(disc, path, stat) != kOk) return {};
        std::vector<uint8_t> data(kiso::bytes::LoadLE64(stat + kFileStatSizeOffset));
        uint32_t id = 0;
        if (AVFS_OpenFile(disc, path, kFileRead, &id) != kOk) return {};
        AVFS_ReadFile(disc, id, data.data(), static_cast<uint32_t>(data.size()));
        AVFS_CloseFile(disc, id);
        return data;
    }
};

// The image sector that holds each sector of a file's contents.
inline std::vector<uint64_t> LocateSectors(const std::string& image, const std::vector<uint8_t>& file) {
    const size_t n = file.size() / 2048;
    std::vector<uint64_t> at(n, UINT64_MAX);
    const int fd = ::open(image.c_str(), O_RDONLY);
    if (fd < 0) return at;
    std::vector<uint8_t> sector(2048);
    off_t pos = 0;
    while ((pos = ::lseek(fd, pos, SEEK_DATA)) >= 0) {
        const off_t end = ::lseek(fd, pos, SEEK_HOLE);
        for (off_t p = pos / 2048 * 2048; p < end; p += 2048) {
            if (::pread(fd, sector.data(), 2048, p) != 2048) break;
            for (size_t k = 0; k < n; ++k)
                if (at[k] == UINT64_MAX && std::memcmp(sector.data(), &file[k * 2048], 2048) == 0) at[k] = p / 2048;
        }
        pos = end;
    }
    ::close(fd);
    return at;
}

// Sectors that each carry their number.
inline std::vector<uint8_t> Numbered(uint32_t count, uint32_t first = 1) {
    std::vector<uint8_t> b(size_t(count) * 2048);
    for (uint32_t i = 0; i < count; ++i) std::memset(&b[size_t(i) * 2048], static_cast<int>((i + first) & 0xFF), 2048);
    return b;
}

}  // namespace kiso::avfs::testing
