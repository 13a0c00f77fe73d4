// A scratch folder with media files and side files for the tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tv/clipfile.h"
#include "tv/media/ClipFile/clip_library.h"

namespace kiso::clipfile::testing {

// A file that cannot be opened reads as an empty vector, so comparing it with expected bytes fails
// without a separate check.
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Media bytes that differ from block to block, so a misplaced block shows.
inline std::vector<uint8_t> MediaBytes(size_t n) {
    std::vector<uint8_t> bytes(n);
    // The low byte of i * 7 repeats every 256 bytes; i / 4096 shifts it by one per 4096 bytes.
    // Offset 0 holds 0 and offset 4096 holds 1. The whole pattern repeats after 1 MiB.
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t((i * 7 + i / 4096) & 0xFF);
    return bytes;
}

inline bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

class ClipFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/clipfile.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // The order matters: workers are ended first, while the services and the folder they use
        // are still there.
        ResetLibrary();
        SetServices(nullptr, {});
        std::filesystem::remove_all(dir_);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // A media file and a side file for it made by the library.
    void MakeRecording(const std::string& side, const std::string& media, size_t bytes) {
        // The media is written before the record is made, because the record stores the media's
        // size.
        std::filesystem::create_directories(std::filesystem::path(Path(media)).parent_path());
        WriteBytes(Path(media), MediaBytes(bytes));
        int32_t error = 0;
        void* record = RCX_AllocRcx(0x10000, nullptr, "title", Path(media).c_str(), &error, 0);
        ASSERT_NE(record, nullptr) << error;
        int32_t size = RCX_RECORD_SIZE;
        // Saving checks the record, so a side file made here starts out valid and tests damage a
        // copy of its bytes.
        ASSERT_EQ(RCX_SaveFile(Path(side).c_str(), record, &size, 0), 0);
        RCX_FreeRcx(record, 0);
    }

    std::string dir_;
};

}  // namespace kiso::clipfile::testing
