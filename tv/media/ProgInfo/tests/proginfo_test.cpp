// The library's three calls on real files: a write record goes to a file and
// comes back in the reader's record, each field at its offset.
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tv/media/ProgInfo/epg_file.h"
#include "tv/media/ProgInfo/epg_records.h"
#include "tv/proginfo.h"

namespace {

using namespace kiso::proginfo;
namespace fs = std::filesystem;

// Gives each test a folder named after the process, so test processes running side by side do not
// share files.
class ProgInfo : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("proginfo_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        // Owner rights are restored first, as removal needs write access to the folder. The
        // error_code forms keep a failed clean-up from throwing.
        fs::permissions(dir_, fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }
    std::string Path(const char* name) const { return (dir_ / name).string(); }

    static int Create(const std::string& path, const EpgInfo& info) {
        std::array<uint8_t, kWriteRecordSize> rec;
        // The filler shows up in the file or the read-back if EncodeWriteRecord leaves a byte of a
        // field unset.
        rec.fill(0xEE);
        EncodeWriteRecord(info, rec);
        return EPGINFO_CreateEPGInfo(path.c_str(), KISO_PROGINFO_CALLER, 1, rec.data());
    }
    // The reader's record, with guard bytes after it that must stay.
    static int Get(const std::string& path, std::array<uint8_t, kReadRecordSize + 16>& rec) {
        rec.fill(0xEE);
        // Only the record part is zeroed; the 16 bytes behind it keep 0xEE as the guard.
        std::memset(rec.data(), 0, kReadRecordSize);
        return EPGINFO_GetEPGInfo(path.c_str(), KISO_PROGINFO_CALLER, 1, rec.data());
    }
    static std::string TextAt(const std::array<uint8_t, kReadRecordSize + 16>& rec, size_t at) {
        return reinterpret_cast<const char*>(rec.data() + at);
    }
    static int32_t Int32At(const std::array<uint8_t, kReadRecordSize + 16>& rec, size_t at) {
        // The top byte is made unsigned before the shift, since 0x80 or more shifted by 24 does
        // not fit a signed int.
        return int32_t(rec[at] | rec[at + 1] << 8 | rec[at + 2] << 16 | uint32_t(rec[at + 3]) << 24);
    }

    fs::path dir_;
};

// n counts copies, not bytes: a three-byte character repeated 85 times gives 255 bytes.
std::string Repeat(std::string_view s, size_t n) {
    std::string out;
    while (n--) out += s;
    return out;
}

// Three records cover the limits: texts that fill their fields, the network texts with genre 0,
// and one with no texts at all.
TEST_F(ProgInfo, RecordsRoundTripThroughTheFile) {
    EpgInfo full;
    full.title = Repeat("録", 341);         // 1023 bytes: the limit
    full.cast = Repeat("a", 1022) + "é";    // 1024 bytes: the é does not fit
    full.start_time = "2026:12:17:05:00";
    full.end_time = "2026:12:17:06:30";
    full.rcx_name = Repeat("x", 259);
    full.quality = "高画質";
    full.channel_name = Repeat("チ", 85);   // 255 bytes
    full.duration = 5400;
    full.channel = 125;
    // The highest genre the encoder accepts; 255 would get no line and come back as 99.
    full.genre = 254;
    full.known = 1;
    EpgInfo network;
    network.title = "net";
    network.net_info = "CAIRN,1,Tessari";
    network.net_file_id = Repeat("9", 999);
    network.genre = 0;
    EpgInfo empty;  // nothing but the genre
    empty.genre = 99;

    // All three use the same path, so each Create replaces the file before it, and texts left over
    // from the full record would show in the later ones.
    for (const EpgInfo* in : {&full, &network, &empty}) {
        const std::string path = Path("rec.epg");
        ASSERT_EQ(Create(path, *in), KISO_PROGINFO_OK);
        std::array<uint8_t, kReadRecordSize + 16> rec;
        ASSERT_EQ(Get(path, rec), KISO_PROGINFO_OK);
        EXPECT_EQ(TextAt(rec, 0), in->title);
        // The cast is the one text over its limit: 1022 bytes plus a two-byte character make 1024,
        // so the last character is dropped whole.
        EXPECT_EQ(TextAt(rec, 3072), in == &full ? Repeat("a", 1022) : in->cast);
        EXPECT_EQ(TextAt(rec, 4096), in->start_time);
        EXPECT_EQ(TextAt(rec, 4126), in->end_time);
        EXPECT_EQ(TextAt(rec, 4156), in->rcx_name);
        EXPECT_EQ(TextAt(rec, 4416), in->quality);
        EXPECT_EQ(TextAt(rec, 4446), in->channel_name);
        EXPECT_EQ(TextAt(rec, 4702), in->net_info);
        EXPECT_EQ(TextAt(rec, 5702), in->net_file_id);
        // Offsets are written as numbers rather than taken from read_record, so that a change of
        // the layout constants fails here.
        EXPECT_EQ(Int32At(rec, 6702), in->duration);
        EXPECT_EQ(Int32At(rec, 6706), in->channel);
        EXPECT_EQ(rec[6710], in->genre);
        EXPECT_EQ(Int32At(rec, 6711), in->known);
        for (size_t i = kReadRecordSize; i < rec.size(); ++i) ASSERT_EQ(rec[i], 0xEE) << "written past the record";
    }
}

// The lines end in a bare LF and there is no version line, so title and genre must be taken as
// they stand.
TEST_F(ProgInfo, TimerFilesReadPlain) {
    const std::string path = Path("12.epg");
    // The temporary stream closes at the end of the statement, so the file is complete before Get
    // opens it.
    std::ofstream(path) << "<TITLE>番組情報なし\n<GENRE>14\n<STARTTIME>2004:03:05:07:09\n"
                           "<ENDTIME>2004:03:05:08:09\n<DURATION>3600\n<CHANNEL>25\n<CHANNELNAME>\n"
                           "<CONTENTS>\n<QUALITY>標準\n<NETINFO>CAIRN,1,Tessari\n<NETFILEID>12\n<CAST>某\n";
    std::array<uint8_t, kReadRecordSize + 16> rec;
    ASSERT_EQ(Get(path, rec), KISO_PROGINFO_OK);
    EXPECT_EQ(TextAt(rec, 0), "番組情報なし");
    EXPECT_EQ(rec[6710], 14);
    EXPECT_EQ(TextAt(rec, 4096), "2004:03:05:07:09");
    EXPECT_EQ(Int32At(rec, 6702), 3600);
    EXPECT_EQ(Int32At(rec, 6706), 25);
    EXPECT_EQ(TextAt(rec, 4416), "標準");
    EXPECT_EQ(TextAt(rec, 4702), "CAIRN,1,Tessari");
    EXPECT_EQ(TextAt(rec, 5702), "12");
    EXPECT_EQ(TextAt(rec, 3072), "某");
}

// One bad value must not spoil the rest: the call still succeeds, and each damaged field falls
// back on its own.
TEST_F(ProgInfo, DamagedValuesReadAsDefaults) {
    const std::string path = Path("bad.epg");
    // A scrambled title of odd length, a genre that is no number, a line of
    // 2 MB cut to its field, a file without line ends at its end.
    std::ofstream(path) << "<VERSION>2\n<TITLE>\x91\x92\x93\n<GENRE>12x\n<DURATION>abc\n<QUALITY>"
                        << Repeat("質", 700000) << "\n<CHANNEL>7";
    std::array<uint8_t, kReadRecordSize + 16> rec;
    ASSERT_EQ(Get(path, rec), KISO_PROGINFO_OK);
    // The odd length makes DecodeTitle return nothing, which ReadTitle turns into an empty title.
    EXPECT_EQ(TextAt(rec, 0), "");
    // Digits followed by a letter are no number, so the 12 is not used.
    EXPECT_EQ(rec[6710], 99);
    EXPECT_EQ(Int32At(rec, 6702), 0);
    // The text is cut twice: the reader keeps 4096 bytes of the line, then the record keeps 27, as
    // a tenth three-byte character would need 30.
    EXPECT_EQ(TextAt(rec, 4416), Repeat("質", 9));  // 29 bytes of room: 9 whole characters
    // Shows that reading resumes at the line after the overlong one, and that a last line without
    // LF counts.
    EXPECT_EQ(Int32At(rec, 6706), 7);
    for (size_t i = kReadRecordSize; i < rec.size(); ++i) ASSERT_EQ(rec[i], 0xEE);
}

TEST_F(ProgInfo, EditTitleKeepsTheFormAndClearsKnownOnChange) {
    const std::string path = Path("rec.epg");
    EpgInfo info;
    info.title = "old";
    info.known = 1;
    info.cast = "c";
    ASSERT_EQ(Create(path, info), KISO_PROGINFO_OK);
    std::array<uint8_t, kReadRecordSize + 16> rec;

    // The title is scrambled anew even when it is the same, so this passes only because decoded
    // titles are compared.
    ASSERT_EQ(EPGINFO_EditTitle(path.c_str(), "old", KISO_PROGINFO_CALLER), KISO_PROGINFO_OK);
    ASSERT_EQ(Get(path, rec), KISO_PROGINFO_OK);
    EXPECT_EQ(Int32At(rec, 6711), 1) << "same title: still known";

    ASSERT_EQ(EPGINFO_EditTitle(path.c_str(), "新しい題", KISO_PROGINFO_CALLER), KISO_PROGINFO_OK);
    ASSERT_EQ(Get(path, rec), KISO_PROGINFO_OK);
    EXPECT_EQ(TextAt(rec, 0), "新しい題");
    EXPECT_EQ(Int32At(rec, 6711), 0);
    // Lines other than the title and the known mark must survive the edit.
    EXPECT_EQ(TextAt(rec, 3072), "c");
    std::string text;
    ASSERT_TRUE(ReadEpgFile(path, text));
    // The new title takes the old one's place behind the version line.
    EXPECT_TRUE(text.starts_with("<VERSION>2\r\n<TITLE>"));
    EXPECT_EQ(text.find("新しい"), std::string::npos) << "the title stays scrambled";

    // A plain (timer) file stays plain; a file without a title gets one.
    const std::string plain = Path("5.epg");
    // With neither a version nor a title line, the edit has to put the title at the top.
    std::ofstream(plain) << "<GENRE>99\n<CAST>x\n";
    ASSERT_EQ(EPGINFO_EditTitle(plain.c_str(), "題", KISO_PROGINFO_CALLER), KISO_PROGINFO_OK);
    ASSERT_TRUE(ReadEpgFile(plain, text));
    // The exact text also shows that the copied lines changed from LF to CR LF.
    EXPECT_EQ(text, "<TITLE>題\r\n<GENRE>99\r\n<CAST>x\r\n");

    // A protected file keeps its title, and nothing is left behind.
    ::chmod(path.c_str(), 0444);
    // Holds for root as well, because the mode bit itself is tested rather than the caller's
    // access.
    EXPECT_EQ(EPGINFO_EditTitle(path.c_str(), "x", KISO_PROGINFO_CALLER), KISO_PROGINFO_FILE_ERROR);
    ASSERT_EQ(Get(path, rec), KISO_PROGINFO_OK);
    EXPECT_EQ(TextAt(rec, 0), "新しい題");
    // The two entries are rec.epg and 5.epg; a temporary file left by ReplaceFile would make a
    // third.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

// Each refused call has a single wrong argument, so each check is tested by itself.
TEST_F(ProgInfo, CallersAndArgumentsAreChecked) {
    const std::string path = Path("a.epg");
    std::array<uint8_t, kWriteRecordSize> w{};
    std::array<uint8_t, kReadRecordSize + 16> r;
    EXPECT_EQ(EPGINFO_CreateEPGInfo(path.c_str(), KISO_PROGINFO_CALLER + 1, 1, w.data()), KISO_PROGINFO_BAD_ARGUMENT);
    EXPECT_EQ(EPGINFO_CreateEPGInfo(path.c_str(), KISO_PROGINFO_CALLER, 2, w.data()), KISO_PROGINFO_BAD_ARGUMENT);
    EXPECT_EQ(EPGINFO_CreateEPGInfo(nullptr, KISO_PROGINFO_CALLER, 1, w.data()), KISO_PROGINFO_BAD_ARGUMENT);
    EXPECT_EQ(EPGINFO_CreateEPGInfo(path.c_str(), KISO_PROGINFO_CALLER, 1, nullptr), KISO_PROGINFO_BAD_ARGUMENT);
    EXPECT_EQ(EPGINFO_GetEPGInfo(path.c_str(), 0, 1, r.data()), KISO_PROGINFO_BAD_ARGUMENT);
    EXPECT_EQ(EPGINFO_EditTitle(path.c_str(), "t", 7), KISO_PROGINFO_BAD_ARGUMENT);
    // Arguments are checked before any file is touched, so the refused calls must not have created
    // one.
    EXPECT_FALSE(fs::exists(path));
    // The arguments are right from here on, so a missing file gives the file error instead.
    EXPECT_EQ(Get(path, r), KISO_PROGINFO_FILE_ERROR);
    EXPECT_EQ(EPGINFO_EditTitle(path.c_str(), "t", KISO_PROGINFO_CALLER), KISO_PROGINFO_FILE_ERROR);
    // The folder does not exist, so the temporary file beside the target cannot be created.
    EXPECT_EQ(EPGINFO_CreateEPGInfo(Path("no/such/dir.epg").c_str(), KISO_PROGINFO_CALLER, 1, w.data()),
              KISO_PROGINFO_FILE_ERROR);
}

}  // namespace
