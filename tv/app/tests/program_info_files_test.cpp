/*
 * Checks the small files written beside recordings and for sibling tools: the info files, the
 * media library list and the DVD script. Each test gets a temporary home with a rec folder from
 * the fixture, calls one writer and mostly compares the whole file byte for byte, line ends
 * included. Registry values set through PutString decide where the media library list goes and
 * whether it is kept. The title encoder is given a constant in place of random numbers, since the
 * encoded title would otherwise differ from run to run.
 */
#include "platform/testing/command_output.h"
#include "tv/app/program_info_files.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

#include "platform/registry/registry.h"
#include "platform/testing/temp_home.h"
#include "tv/app/settings_store.h"
#include "tv/proginfo.h"

namespace {

using namespace kiso::tvapp;
using kiso::proginfo::CProgramTitleEncoder;
namespace fs = std::filesystem;
namespace reg = kiso::reg;

// Read in binary, so that the \r\n line ends stay visible to the comparison; a missing file gives
// an empty string.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Turns each pair of digits into one byte, so "1614" becomes the bytes 0x16 and 0x14; a single
// digit left at the end is ignored.
std::string Hex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// od -c of a file, to see its line ends as a reader does.
std::string OdC(const std::string& path) {
    // -An drops the offsets and the very large width puts the whole file on one output line, so a
    // search can run across a line end.
    return kiso::testing::CommandOutput("od -An -c -w100000 '" + path + "'");
}

void PutString(int root, const char* key, const char* name, const std::string& v) {
    reg::Key k;
    ASSERT_EQ(reg::Key::Create(*CRegistryKey::RootOf(root, 3), key, k), reg::kOk);
    ASSERT_EQ(k.SetString(name, v), reg::kOk);
}

std::string GetString(int root, const char* key, const char* name) {
    return CSettingsStore::GetString(root, key, name, 1023);
}

class ProgramInfoFiles : public ::testing::Test {
protected:
    ProgramInfoFiles() : dir(home.path() + "/rec") { fs::create_directories(dir); }
    // Must stay declared before dir: members are initialised in this order, and dir is built from
    // the home's path.
    kiso::testing::TempHome home;
    std::string dir;
    // Every mask 1 and every genre factor 1.
    CProgramTitleEncoder fixed{[] { return 0; }};
};

TEST_F(ProgramInfoFiles, TimeshiftFileIsExactAndReplacesAReadOnlyOne) {
    const std::string path = dir + "/savebuffer.epg";
    std::ofstream(path) << "old";
    ::chmod(path.c_str(), 0444);
    // The old file has mode 0444, so the writer has to replace it rather than write into it.
    ASSERT_EQ(WriteTimeshiftInfoFile(dir, false, fixed), 1);
    const std::string title = Hex(
        "16141015131816141015121316141014121716141015131016141014111216141014101f16101312111716111119111b");
    EXPECT_EQ(Slurp(path), "<VERSION>2\r\n<TITLE>" + title + "\r\n<GENRE>412253\r\n<RCX>savebuffer.rcx\r\n");
    EXPECT_NE(OdC(path).find("2  \\r  \\n   <   T   I   T   L   E   >"), std::string::npos) << OdC(path);
    EXPECT_EQ(kiso::proginfo::DecodeTitle(title), kTimeshiftTitle);

    ASSERT_EQ(WriteTimeshiftInfoFile(dir, true, fixed), 1);
    // The network form goes to 1000.epg instead, and its NETINFO and NETFILEID lines take the
    // place of the RCX line.
    EXPECT_EQ(Slurp(dir + "/1000.epg"),
              "<VERSION>2\r\n<TITLE>" + title + "\r\n<GENRE>412253\r\n<NETINFO>CAIRN,1,Tessari\r\n<NETFILEID>1000\r\n");
    // A missing folder is reported with 0 and not created.
    EXPECT_EQ(WriteTimeshiftInfoFile(dir + "/missing", false, fixed), 0);
}

TEST_F(ProgramInfoFiles, RecordingInfoGoesThroughTheLibraryWhenThereIsOne) {
    kiso::proginfo::EpgInfo info;
    info.title = "ニュース";
    info.genre = 66;
    info.rcx_name = "a.rcx";

    // When the named library cannot be loaded the call fails and leaves no file behind.
    EXPECT_EQ(CreateRecordingInfoFile(dir + "/a.mpg", info, "KISO_PROGINFO_absent.dll"), 0);
    EXPECT_FALSE(fs::exists(dir + "/a.epg"));

    ASSERT_EQ(CreateRecordingInfoFile(dir + "/a.mpg", info), 1);
    std::array<uint8_t, KISO_PROGINFO_READ_RECORD_SIZE> rec{};
    // The file is read back through the library's own reader, which puts the title at the start of
    // the record and the genre at byte 6710.
    ASSERT_EQ(EPGINFO_GetEPGInfo((dir + "/a.epg").c_str(), KISO_PROGINFO_CALLER, 1, rec.data()), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(rec.data()), "ニュース");
    EXPECT_EQ(rec[6710], 66);
}

TEST_F(ProgramInfoFiles, MediaLibraryList) {
    EXPECT_EQ(AppendToMediaLibraryList(dir + "/a.mpg", false), 0) << "no data folder set";
    // The test does not create this folder itself; the first append has to cope with that.
    const std::string data = home.path() + "/tool/data";
    PutString(2, "Software\\Corvane\\KQ-Kiso\\Settings", "KQC_DataPath", data);

    // Only the extension at the end is changed to .mpg, so the ".mpg" inside the folder name
    // /v/rec.mpg.d stays as it is. With as_given set the path is written untouched.
    struct Case {
        std::string given;
        bool as_given;
        std::string line;
    } cases[] = {
        {"/v/rec.mpg", false, "/v/rec.mpg"},
        {"/v/rec.epg", false, "/v/rec.mpg"},
        {"/v/rec.mpg.d/x.epg", false, "/v/rec.mpg.d/x.mpg"},
        {"/v/still.bmp", true, "/v/still.bmp"},
    };
    std::string expected;
    for (const auto& c : cases) {
        ASSERT_EQ(AppendToMediaLibraryList(c.given, c.as_given), 1) << c.given;
        expected += c.line + "\r\n";
        EXPECT_EQ(Slurp(data + "/stage_list.txt"), expected);
    }
    // The list's own path is also stored for the sibling tool, under the current user's or
    // machine's root that the number selects.
    EXPECT_EQ(GetString(1, "Software\\Corvane\\KQ-Castlane\\AddData", "KQ-Kiso"), data + "/stage_list.txt");

    // The network station model keeps no list.
    PutString(2, "Software\\Corvane\\KQ-Kiso\\Common", "Model", "Cairn");
    // The call still reports success, but the list keeps its earlier four lines.
    EXPECT_EQ(AppendToMediaLibraryList("/v/other.mpg", false), 1);
    EXPECT_EQ(Slurp(data + "/stage_list.txt"), expected);
}

TEST_F(ProgramInfoFiles, DvdScript) {
    const std::string path = dir + "/df_list.spt";
    // The blank second field is kept, while the empty third one is left out together with its
    // comma.
    ASSERT_EQ(WriteDvdScript(path, {{"/v/rec.rcx", " ", ""}}), 1);
    EXPECT_EQ(Slurp(path), "[DVDSCRIPT]\r\n[BEGIN]\r\nNumOfFilePaths=1\r\nFilePath001=/v/rec.rcx, \r\n[END]\r\n");

    // Each field is cut at its first line break, "/v/a\nb" to "/v/a" and "two\rx" to "two", so a
    // name cannot add lines of its own to the script.
    ASSERT_EQ(WriteDvdScript(path, {{"/v/a\nb", "two\rx", "3"}, {"/v/c", "d", "e"}}), 1);
    EXPECT_EQ(Slurp(path), "[DVDSCRIPT]\r\n[BEGIN]\r\nNumOfFilePaths=2\r\n"
                           "FilePath001=/v/a,two,3\r\nFilePath002=/v/c,d,e\r\n[END]\r\n");
    EXPECT_EQ(WriteDvdScript(dir + "/none/df_list.spt", {}), 0);
}

}  // namespace
