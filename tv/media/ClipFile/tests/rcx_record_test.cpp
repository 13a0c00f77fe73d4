// The side file: its stored bytes, loading, saving, deletion and the
// damaged or crafted files they must refuse.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "tv/media/ClipFile/tests/fixture.h"

namespace kiso::clipfile::testing {
namespace {

// Stores the lowest byte first, so 0x70000 becomes 00 00 07 00. The vector must already reach to
// at + 4.
void Le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// The side file for `media` built from the stored layout, field by field.
std::vector<uint8_t> ExpectedImage(const std::string& media, const std::string& name_cp932, uint64_t size) {
    std::vector<uint8_t> b(568, 0);
    Le32(b, 0, 0xF0F0F0F0);
    // Each chunk is an id, a length and then its data. The header's data starts at 8 and its 504
    // bytes end at 512, where the video chunk begins.
    Le32(b, 4, 504);
    Le32(b, 8, 0x10000);
    Le32(b, 12, 568);
    std::memcpy(&b[16], "Evening news", 12);
    // The name field runs from 48 to 303, 256 bytes, and what the name does not fill stays zero.
    std::memcpy(&b[48], name_cp932.data(), name_cp932.size());
    for (int i = 0; i < 8; ++i) b[304 + i] = uint8_t(size >> (8 * i));
    struct statx stx {};
    EXPECT_EQ(::statx(AT_FDCWD, media.c_str(), 0, STATX_BTIME | STATX_MTIME, &stx), 0);
    // Not every file system reports a creation time, so the mask says whether it is valid; the
    // modification time stands in for it otherwise.
    time_t t = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime.tv_sec : stx.stx_mtime.tv_sec;
    std::tm tm {};
    localtime_r(&t, &tm);
    b[312] = uint8_t((tm.tm_year + 1900) & 0xFF);
    b[313] = uint8_t((tm.tm_year + 1900) >> 8);
    b[314] = uint8_t(tm.tm_mon + 1);
    b[315] = uint8_t(tm.tm_mday);
    b[316] = uint8_t(tm.tm_hour);
    b[317] = uint8_t(tm.tm_min);
    b[318] = uint8_t(tm.tm_sec);
    // One bit for each chunk that follows the header: 0x10000, 0x20000 and 0x40000, the same
    // values as the chunk ids below.
    Le32(b, 320, 0x70000);
    Le32(b, 512, 0x10000);
    Le32(b, 516, 12);
    b[520] = 1;     // video coding
    b[526] = 2;     // picture size 352x480
    Le32(b, 528, 4000000);
    Le32(b, 532, 0x20000);
    Le32(b, 536, 12);
    b[540] = 2;     // audio coding
    b[543] = 1;     // channels
    b[544] = 8;     // bit-rate code
    b[549] = 1;     // audio flag
    Le32(b, 552, 0x40000);
    // The last chunk has 8 bytes of data, all zero, from 560 to 567, which completes the 568
    // bytes.
    Le32(b, 556, 8);
    return b;
}

using SideFile = ClipFolder;

TEST_F(SideFile, StoredBytesLoadAndTheLibrarySavesThemExactly) {
    // A Japanese media name is stored as CP932.
    const std::string media = Path("録画.mpg");
    WriteBytes(media, MediaBytes(3000));
    const std::vector<uint8_t> expected = ExpectedImage(media, "\x98\x5e\x89\xe6.mpg", 3000);
    WriteBytes(Path("built.rcx"), expected);

    std::vector<uint8_t> loaded(568);
    int32_t size = 568;
    EXPECT_EQ(RCX_LoadFile(Path("built.rcx").c_str(), loaded.data(), &size, 0), 0);
    EXPECT_EQ(loaded, expected);

    int32_t error = -1;
    auto* record = static_cast<uint8_t*>(RCX_AllocRcx(0x10000, nullptr, "Evening news", media.c_str(), &error, 0));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(error, -1);  // written only on failure
    // These three fields differ from what the library fills in, so they are set by hand to match
    // the expected image.
    record[526] = 2;
    std::memcpy(record + 528, &expected[528], 4);
    record[549] = 1;
    size = 568;
    ASSERT_EQ(RCX_SaveFile(Path("saved.rcx").c_str(), record, &size, 0), 0);
    EXPECT_EQ(size, 568);
    EXPECT_EQ(ReadBytes(Path("saved.rcx")), expected);
    EXPECT_EQ(RCX_FreeRcx(record, 0), 0);
}

TEST_F(SideFile, LoadRefusesFilesOfTheWrongShape) {
    WriteBytes(Path("a.mpg"), MediaBytes(100));
    MakeRecording("a.rcx", "a.mpg", 100);
    const std::vector<uint8_t> good = ReadBytes(Path("a.rcx"));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t result;
    };
    // The file must be exactly 568 bytes long, so one byte less and one byte more are both tried.
    std::vector<uint8_t> short_file(good.begin(), good.end() - 1), long_file = good, bad_tag = good;
    long_file.push_back(0);
    bad_tag[0] = 0xF1;
    std::vector<uint8_t> huge_header = good, negative_video = good, short_video = good, bad_name = good;
    // Still positive as a signed 32-bit number, but far beyond the end of the file.
    Le32(huge_header, 4, 0x7FFFFFF0);
    // Reads as -1 when taken as a signed number, so a check for too large a length alone would let
    // it through.
    Le32(negative_video, 516, 0xFFFFFFFF);
    Le32(short_video, 516, 0);  // too short to hold its attributes
    bad_name[48] = 0x80;        // not a CP932 character
    const Case cases[] = {
        {"567 bytes", short_file, 1006}, {"569 bytes", long_file, 1006},
        {"wrong tag", bad_tag, 1006},    {"header beyond the file", huge_header, 11},
        {"negative video length", negative_video, 11}, {"video chunk too short", short_video, 11},
        {"media name not CP932", bad_name, 87},
    };
    for (const Case& c : cases) {
        WriteBytes(Path("x.rcx"), c.bytes);
        std::vector<uint8_t> buffer(568);
        int32_t size = 568;
        // A wrong size or tag gives 1006, a chunk length that does not fit gives 11, and an
        // unreadable media name gives 87.
        EXPECT_EQ(RCX_LoadFile(Path("x.rcx").c_str(), buffer.data(), &size, 0), c.result) << c.what;
    }
    std::vector<uint8_t> buffer(568);
    int32_t size = 568;
    EXPECT_EQ(RCX_LoadFile(Path("missing.rcx").c_str(), buffer.data(), &size, 0), 2);
    EXPECT_EQ(RCX_LoadFile(nullptr, buffer.data(), &size, 0), 87);
}

TEST_F(SideFile, MediaThatNoLongerMatchesFailsAndDeleteRemovesNothing) {
    const char* changes[] = {"renamed", "deleted", "grown"};
    for (const char* change : changes) {
        MakeRecording("a.rcx", "a.mpg", 500);
        if (std::string(change) == "renamed") std::filesystem::rename(Path("a.mpg"), Path("b.mpg"));
        if (std::string(change) == "deleted") std::filesystem::remove(Path("a.mpg"));
        // One byte more than the 500 in the record is enough to count as different media.
        if (std::string(change) == "grown") WriteBytes(Path("a.mpg"), MediaBytes(501));
        std::vector<uint8_t> buffer(568);
        int32_t size = 568;
        EXPECT_EQ(RCX_LoadFile(Path("a.rcx").c_str(), buffer.data(), &size, 0), 2) << change;
        // Deletion checks the media first and gives the same result as loading, so a side file
        // that does not match is left in place.
        EXPECT_EQ(RCX_DeleteFile(Path("a.rcx").c_str(), 0), 2) << change;
        EXPECT_TRUE(Exists(Path("a.rcx"))) << change;
        // Clears what the renamed round leaves behind; in the other rounds there is no such file,
        // and remove then simply returns false.
        std::filesystem::remove(Path("b.mpg"));
    }
}

TEST_F(SideFile, CraftedMediaNamesCannotReachOutsideTheFolder) {
    std::filesystem::create_directories(Path("rec"));
    // It has the 500 bytes that the record states, so the size check alone would accept it and
    // only the check of the name can refuse it.
    WriteBytes(Path("x"), MediaBytes(500));  // what "../x" would name
    MakeRecording("rec/a.rcx", "rec/a.mpg", 500);
    const std::vector<uint8_t> good = ReadBytes(Path("rec/a.rcx"));
    for (const char* name : {"../x", "..", ".", "", "sub/a.mpg"}) {
        std::vector<uint8_t> crafted = good;
        // Clears the whole field, so a shorter name is not followed by the rest of the old one.
        std::memset(&crafted[48], 0, 256);
        std::memcpy(&crafted[48], name, std::strlen(name));
        WriteBytes(Path("rec/c.rcx"), crafted);
        std::vector<uint8_t> buffer(568);
        int32_t size = 568;
        EXPECT_EQ(RCX_LoadFile(Path("rec/c.rcx").c_str(), buffer.data(), &size, 0), 87) << name;
        EXPECT_EQ(RCX_DeleteFile(Path("rec/c.rcx").c_str(), 0), 87) << name;
        int32_t error = 0;
        EXPECT_EQ(RCX_CopyFile(Path("rec/c.rcx").c_str(), Path("rec/d.rcx").c_str(), &error, 0), nullptr);
        EXPECT_EQ(error, 87) << name;
    }
    EXPECT_TRUE(Exists(Path("x")));
    EXPECT_TRUE(Exists(Path("rec/c.rcx")));
}

TEST_F(SideFile, SaveRefusesBadAttributesAndKeepsTheEarlierFile) {
    MakeRecording("a.rcx", "a.mpg", 700);
    const std::vector<uint8_t> earlier = ReadBytes(Path("a.rcx"));
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
    } const cases[] = {
        {"picture size code 6", 526, 6}, {"audio coding 1", 540, 1}, {"channel code 8", 543, 8},
        {"video attribute 3 of 3", 522, 3}, {"bit-rate code 0", 544, 0}, {"signed byte", 520, 0x80},
    };
    for (const Case& c : cases) {
        // Each case starts from the valid record and changes one byte, so the refusal can only
        // come from that byte.
        std::vector<uint8_t> record = earlier;
        record[c.offset] = c.value;
        int32_t size = 568;
        EXPECT_EQ(RCX_SaveFile(Path("a.rcx").c_str(), record.data(), &size, 0), 87) << c.what;
        EXPECT_EQ(ReadBytes(Path("a.rcx")), earlier) << c.what;
    }
    int32_t size = 568;
    EXPECT_EQ(RCX_SaveFile(Path("no/such/folder/a.rcx").c_str(), const_cast<uint8_t*>(earlier.data()), &size, 0),
              110);
    EXPECT_EQ(RCX_SaveFile(Path("a.rcx").c_str(), nullptr, &size, 0), 87);
    std::filesystem::directory_iterator it(dir_), end;
    // The two entries are a.rcx and a.mpg.
    EXPECT_EQ(std::distance(it, end), 2);  // no temporary file left behind
}

TEST_F(SideFile, SizeQueryAndClearOfALargerBuffer) {
    MakeRecording("a.rcx", "a.mpg", 10);
    std::vector<uint8_t> buffer(1000, 0xAA);
    // A size too small for the record turns the call into a query: it succeeds, stores 568 in size
    // and does not touch the buffer.
    int32_t size = 100;
    EXPECT_EQ(RCX_LoadFile(Path("a.rcx").c_str(), buffer.data(), &size, 0), 0);
    EXPECT_EQ(size, 568);
    EXPECT_EQ(buffer, std::vector<uint8_t>(1000, 0xAA));
    size = 1000;
    EXPECT_EQ(RCX_LoadFile(Path("a.rcx").c_str(), buffer.data(), &size, 0), 0);
    EXPECT_EQ(size, 568);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 568), ReadBytes(Path("a.rcx")));
    // The 1000 - 568 = 432 bytes after the image are cleared, so none of the 0xAA filling remains.
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 568, buffer.end()), std::vector<uint8_t>(432, 0));
}

TEST_F(SideFile, AllocFillsAndRefuses) {
    WriteBytes(Path("a.mpg"), MediaBytes(64));
    WriteBytes(Path("empty.mpg"), {});
    int32_t size = 1000, error = 0;
    auto* record = static_cast<uint8_t*>(
        RCX_AllocRcx(7, &size, "0123456789012345678901234567890123456789", Path("a.mpg").c_str(), &error, 0));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(size, 1000);
    // 32 bytes and no terminating zero: the media name follows at once.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 16), 32), "01234567890123456789012345678901");
    EXPECT_EQ(record[48], 'a');
    // The record notes the size it was allocated with, 1000, not the 568 of the image.
    EXPECT_EQ(record[12] | record[13] << 8, 1000);
    size = 1000;  // only the image is written
    EXPECT_EQ(RCX_SaveFile(Path("a.rcx").c_str(), record, &size, 0), 0);
    EXPECT_EQ(size, 568);

    // Clearing the audio chunk's flag writes header, video and extra only,
    // which a load then refuses.
    record[322] &= uint8_t(~0x02);
    size = 568;
    EXPECT_EQ(RCX_SaveFile(Path("b.rcx").c_str(), record, &size, 0), 0);
    // The audio chunk takes 8 bytes for id and length and 12 for its data: 568 - 20 = 548.
    EXPECT_EQ(size, 548);
    std::vector<uint8_t> buffer(568);
    size = 568;
    EXPECT_EQ(RCX_LoadFile(Path("b.rcx").c_str(), buffer.data(), &size, 0), 1006);

    // A media file in the current folder, named without a folder.
    const std::string bare = "clipfile-bare-" + std::to_string(::getpid()) + ".mpg";
    WriteBytes(bare, MediaBytes(64));
    struct Case {
        const char* what;
        int32_t* size;
        int32_t size_in;
        const char* title;
        std::string media;
        int32_t error;
    } const cases[] = {
        {"no folder part", nullptr, 0, "t", bare, 87},
        {"missing media", nullptr, 0, "t", Path("none.mpg"), 2},
        {"empty media", nullptr, 0, "t", Path("empty.mpg"), 2},
        {"size below a record", &size, 500, "t", Path("a.mpg"), 87},
        {"no title", nullptr, 0, nullptr, Path("a.mpg"), 87},
        {"title CP932 cannot hold", nullptr, 0, "\xF0\x9F\x93\xBA", Path("a.mpg"), 87},
    };
    for (const Case& c : cases) {
        // One case passes a pointer to this variable, so it is set again for each round; the
        // others pass null and ignore it.
        size = c.size_in;
        error = 0;
        EXPECT_EQ(RCX_AllocRcx(0, c.size, c.title, c.media.c_str(), &error, 0), nullptr) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
    std::filesystem::remove(bare);

    int unrelated = 0;
    // A pointer that the library did not hand out still gives 0. This one is on the stack, so it
    // must not reach the heap's free.
    EXPECT_EQ(RCX_FreeRcx(&unrelated, 0), 0);
    EXPECT_EQ(RCX_FreeRcx(nullptr, 0), 87);
    EXPECT_EQ(RCX_FreeRcx(record, 0), 0);
}

TEST_F(SideFile, DeleteRemovesBothFiles) {
    MakeRecording("a.rcx", "a.mpg", 300);
    EXPECT_EQ(RCX_DeleteFile(Path("a.rcx").c_str(), 0), 0);
    EXPECT_FALSE(Exists(Path("a.rcx")));
    EXPECT_FALSE(Exists(Path("a.mpg")));
    // With the side file gone, a second deletion reports 2, as loading a missing file does.
    EXPECT_EQ(RCX_DeleteFile(Path("a.rcx").c_str(), 0), 2);
    EXPECT_EQ(RCX_DeleteFile(nullptr, 0), 87);
}

}  // namespace
}  // namespace kiso::clipfile::testing
