// The area database object: finding the file, lookups over a loaded table,
// the broadcaster names, the channel-info table, index checks and copies;
// and the shared library as its callers see it.
#include "tv/area_info_list.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/testing/file_lines.h"
#include "platform/testing/temp_home.h"
#include "tv/channels/tests/area_test_support.h"

namespace kiso::channels {
namespace {

using testing::Dump;
using testing::ToCp932;
using testing::WriteBytes;

// Two areas sharing a station name; Tokyo's stations in file order.
const char* const kTable =
    "地域コード\t地域名\t番号\t\n"
    "13\t東京\t1\t\n"
    "\t\t\tＮＨＫ総合\t1\t27\t1\t\n"
    "\t\t\tＮＨＫ教育\t2\t26\t2\t\n"
    "\t\t\tﾃﾚﾋﾞ東京\t7\t23\t7\t\n"
    "\t\t\t放送大学\t12\t16\t12\t\n"
    "14\t神奈川\t2\t\n"
    "\t\t\tｔｖｋ\t3\t18\t3\t\n"
    "\t\t\tＮＨＫ総合\t1\t27\t1\t\n"
    "\t\t\tＮＨＫ教育\t2\t5\t4\t\n";

// Each test starts with the table above written as a CP932 file and with an empty list_; nothing
// is loaded until the test calls OpenAreaInfoFile. home_ is declared first, so it outlives the
// other members.
class AreaDb : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = home_.path() + "/data";
        std::filesystem::create_directories(dir_);
        file_ = dir_ + "/GemTVCH.dat";
        WriteBytes(file_, ToCp932(kTable));
    }
    // The key path repeats kAppPathKey, which is local to area_info_list.cpp, so the two have to
    // change together. A failed ASSERT here leaves just this function, not the calling test.
    static void SetAppPath(const std::string& folder) {
        reg::Key key;
        ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, "Software\\Corvane\\KQ-Kiso\\AppPath", key), reg::kOk);
        ASSERT_EQ(key.SetString("APP_PATH", folder), reg::kOk);
    }
    kiso::testing::TempHome home_;
    std::string dir_, file_;
    CAreaInfoList list_;
};

TEST_F(AreaDb, FindsTheFile) {
    // APP_PATH has not been set by this test yet, so the names are given as full paths.
    EXPECT_EQ(list_.OpenAreaInfoFile((home_.path() + "/missing.dat").c_str()), -2);
    EXPECT_EQ(list_.OpenAreaInfoFile(nullptr), -2);
    EXPECT_EQ(list_.OpenAreaInfoFile(file_.c_str()), 1);
    EXPECT_EQ(list_.GetAreaNum(), 2);

    // Under APP_PATH first.
    SetAppPath(dir_);
    // A fresh object, so that the count of 2 cannot be left over from the load above.
    CAreaInfoList viaApp;
    EXPECT_EQ(viaApp.OpenAreaInfoFile("GemTVCH.dat"), 1);
    EXPECT_EQ(viaApp.GetAreaNum(), 2);

    // Not under APP_PATH: the name as given, from the current folder.
    SetAppPath(home_.path() + "/elsewhere");
    std::string cwd = std::filesystem::current_path();
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    CAreaInfoList viaCwd;
    // The current folder belongs to the whole process, so both results are kept and checked after
    // it has been restored; a failing check in between could otherwise leave later tests in the
    // wrong folder.
    int r = viaCwd.OpenAreaInfoFile("GemTVCH.dat");
    int missing = viaCwd.OpenAreaInfoFile("nothing.dat");
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(missing, -2);
    EXPECT_EQ(viaCwd.GetAreaNum(), 0);  // a failed open leaves no areas
}

TEST_F(AreaDb, TextLimitIsFiftyThousandBytes) {
    // 49995 bytes and the line feed make 49996, so just the 4 bytes "1\tA\t" of the row are read.
    // That row is short of tabs and ends the parse, which still returns 1.
    std::string header(49995, 'h');
    WriteBytes(file_, header + "\n1\tA\t1\t\n");
    EXPECT_EQ(list_.OpenAreaInfoFile(file_.c_str()), 1);
    EXPECT_EQ(list_.GetAreaNum(), 0);  // the row is cut by the limit
    // Ten bytes less: the header line takes 49986 bytes and the 7-byte row ends at 49993, inside
    // the limit.
    WriteBytes(file_, header.substr(10) + "\n1\tA\t1\t\n");
    EXPECT_EQ(list_.OpenAreaInfoFile(file_.c_str()), 1);
    EXPECT_EQ(list_.GetAreaNum(), 1);
}

TEST_F(AreaDb, AreaLookups) {
    ASSERT_EQ(list_.OpenAreaInfoFile(file_.c_str()), 1);
    EXPECT_EQ(Dump(list_),
              "13 東京 1: ＮＨＫ総合/1/27/1 ＮＨＫ教育/2/26/2 ﾃﾚﾋﾞ東京/7/23/7 放送大学/12/16/12; "
              "14 神奈川 2: ｔｖｋ/3/18/3 ＮＨＫ総合/1/27/1 ＮＨＫ教育/2/5/4; ");
    EXPECT_EQ(list_.IsExistAreaCode(14), 1);
    EXPECT_EQ(list_.IsExistAreaCode(15), 0);
    EXPECT_EQ(list_.IsExistAreaName("神奈川"), 1);
    // A beginning of a stored name is not a match; names are compared whole.
    EXPECT_EQ(list_.IsExistAreaName("神奈"), 0);
    EXPECT_EQ(list_.GetInfoNoFromAreaName("神奈川"), 1);
    EXPECT_EQ(list_.GetInfoNoFromAreaName(nullptr), -1);
    uint32_t code = 0;
    EXPECT_EQ(list_.GetAreaCodeFromAreaName("東京", &code), 1);
    EXPECT_EQ(code, 13u);
    EXPECT_EQ(list_.GetAreaCodeFromAreaName("大阪", &code), 0);
    // Sized as a full name field because GetAreaNameFromAreaCode copies the whole field, not just
    // the text.
    char name[kNameFieldSize] = {};
    EXPECT_EQ(list_.GetAreaNameFromAreaCode(14, name), 1);
    EXPECT_STREQ(name, "神奈川");
    EXPECT_EQ(list_.GetAreaNameFromAreaCode(99, name), 0);

    AREAINFO info{};
    EXPECT_TRUE(list_.GetAreaInfoFromAreaCode(14, &info));
    EXPECT_STREQ(info.ChannelInfo[0].Name, "ｔｖｋ");
    EXPECT_TRUE(list_.GetAreaInfoFromAreaName("東京", &info));
    // Tokyo's fourth station row is 12, 16, 12: display channel, tuning channel, position. The
    // tuning channel is the middle number.
    EXPECT_EQ(info.ChannelInfo[3].TurnCh, 16);
    EXPECT_FALSE(list_.GetAreaInfoFromNo(2, &info));  // beyond the count
    EXPECT_FALSE(list_.GetAreaInfoFromAreaName("大阪", &info));

    // Starts from 9, a value none of the expected results has, so an output that was not written
    // would show.
    uint32_t turn = 9, pos = 9, disp = 9;
    // Area 13 has a station of the same name with tuning channel 26, so 5 proves that the search
    // stayed in area 14.
    EXPECT_EQ(list_.QueryChInfoByName(14, "ＮＨＫ教育", &turn, &pos, &disp), 1);
    EXPECT_EQ(turn, 5u);
    EXPECT_EQ(pos, 4u);
    EXPECT_EQ(disp, 2u);
    EXPECT_EQ(list_.QueryChInfoByName(14, "放送大学", &turn, &pos, &disp), 0);
    EXPECT_EQ(list_.QueryChInfoByName(99, "ｔｖｋ", nullptr, nullptr, nullptr), 0);
    // An empty name finds the first unused entry.
    EXPECT_EQ(list_.QueryChInfoByName(13, "", &turn, nullptr, &disp), 1);
    EXPECT_EQ(turn, 0u);
    EXPECT_EQ(disp, 0u);
}

TEST_F(AreaDb, BroadcasterNames) {
    ASSERT_EQ(list_.OpenAreaInfoFile(file_.c_str()), 1);
    list_.InitializeBCName();
    // The file has seven station rows, but two names occur in both areas, which leaves five. They
    // keep the order in which they first appear, so the second area adds just its first station at
    // the end.
    ASSERT_EQ(list_.GetBCNum(), 5);
    const char* expected[] = {"ＮＨＫ総合", "ＮＨＫ教育", "ﾃﾚﾋﾞ東京", "放送大学", "ｔｖｋ"};
    for (int i = 0; i < 5; ++i) EXPECT_STREQ(list_.GetBCName(i), expected[i]);
    EXPECT_EQ(list_.GetBCNoFromName("ｔｖｋ"), 4);
    EXPECT_EQ(list_.GetBCNoFromName("ＴＢＳ"), -1);
    // Renames a slot inside the count, so the new name is found at once and the count stays at 5.
    list_.SetBCName(4, "ＴＢＳ");
    EXPECT_EQ(list_.GetBCNoFromName("ＴＢＳ"), 4);
    EXPECT_EQ(list_.GetBCNum(), 5);
    // A slot holds 30 CP932 bytes, cut on a character boundary.
    list_.SetBCName(0, "ああああああああああああああああ");  // 32 bytes
    EXPECT_STREQ(list_.GetBCName(0), "あああああああああああああああ");
}

TEST_F(AreaDb, BroadcasterLimitDropsTheRest) {
    std::string text = "h\n";
    // Three areas of 100 stations give 300 different names, S0 to S299, for a table of 200. The
    // first two areas fill it, and S200, the first name of the third, is already refused.
    for (int a = 0; a < 3; ++a) {
        text += std::to_string(a) + "\tA\t1\t\n";
        for (int c = 0; c < 100; ++c) text += "\t\t\tS" + std::to_string(a * 100 + c) + "\t1\t1\t1\t\n";
    }
    WriteBytes(file_, text);
    ASSERT_EQ(list_.OpenAreaInfoFile(file_.c_str()), 1);
    list_.InitializeBCName();
    EXPECT_EQ(list_.GetBCNum(), kBroadcasterMax);
    EXPECT_STREQ(list_.GetBCName(199), "S199");
    EXPECT_EQ(list_.GetBCNoFromName("S200"), -1);
}

TEST_F(AreaDb, ChannelInfoFromArea) {
    // The numbers after a station name are display channel, tuning channel and position. Z
    // therefore has tuning channel 0 and Y position 0, while W has tuning channel 63, one above
    // the range that is copied.
    WriteBytes(file_, ToCp932("h\n"
                              "1\tA\t1\t\n\t\t\tZ\t4\t0\t4\t\n\t\t\tX\t4\t5\t4\t\n"
                              "2\tB\t2\t\n\t\t\tX\t4\t5\t4\t\n\t\t\tY\t3\t6\t0\t\n\t\t\tW\t9\t63\t9\t\n\t\t\tV\t8\t7\t8\t\n"));
    ASSERT_EQ(list_.OpenAreaInfoFile(file_.c_str()), 1);
    // Marks three slots beforehand: 0 for the name that is always emptied, 4 for the tuning
    // channel that must survive a copy, and 6 because V, with tuning channel 7, would land there
    // if the walk reached it.
    list_.SetChannelInfoName(0, "old");
    list_.SetChannelInfoTrunCh(4, 77);
    list_.SetChannelInfoName(6, "keep");

    // Tuning channel 0 first: nothing copied, only slot 0's name emptied.
    list_.SetChannelInfoFromInfoNo(0);
    EXPECT_STREQ(list_.GetChannelInfoName(0), "");
    // X follows Z in area A and would fill slot 4, so an empty name shows that the walk stopped at
    // Z.
    EXPECT_STREQ(list_.GetChannelInfoName(4), "");
    EXPECT_STREQ(list_.GetChannelInfoName(6), "keep");

    // 5/4/4 lands in slot 4 (its tuning channel kept); Y lacks a position;
    // tuning channel 63 ends the walk before V.
    EXPECT_TRUE(list_.SetChannelInfoFromAreaName("B"));
    EXPECT_STREQ(list_.GetChannelInfoName(4), "X");
    EXPECT_EQ(list_.GetChannelInfoDispCh(4), 4);
    EXPECT_EQ(list_.GetChannelInfoPosition(4), 4);
    EXPECT_EQ(list_.GetChannelInfoTrunCh(4), 77);
    // Slot 5 is where Y, with tuning channel 6, would have gone.
    EXPECT_FALSE(list_.IsExistChannelInfoName(5));
    EXPECT_STREQ(list_.GetChannelInfoName(6), "keep");
    EXPECT_FALSE(list_.SetChannelInfoFromAreaName("C"));

    // Clearing resets the whole row, including the tuning channel 77 that the copy from the area
    // left in place.
    list_.ClearChannnelInfo(4);
    EXPECT_FALSE(list_.IsExistChannelInfoName(4));
    EXPECT_FALSE(list_.IsExistChannelInfoTrunCh(4));
    EXPECT_FALSE(list_.IsExistChannelInfoDispCh(4));
    EXPECT_FALSE(list_.IsExistChannelInfoPosition(4));
}

TEST_F(AreaDb, OverlapChecksLookAtRowsUpTo112) {
    // In a fresh table each row holds 0, so 0 is found in row 0; the answer is a row index, not a
    // yes or no.
    EXPECT_EQ(list_.IsOverLapChannelPosition(0), 0);
    EXPECT_EQ(list_.IsOverLapChannelDispCh(0), 0);
    // Fills rows 0 to 112 with the values 1 to 113, so each value is found one row below its own
    // number.
    for (int i = 0; i < kChannelInfoScanRows; ++i) {
        list_.SetChannelInfoPosition(i, i + 1);
        list_.SetChannelInfoDispCh(i, i + 1);
    }
    // Row 113 is the first one the checks do not look at, so the 500 stored there must stay
    // unfound.
    list_.SetChannelInfoPosition(113, 500);
    list_.SetChannelInfoDispCh(113, 500);
    EXPECT_EQ(list_.IsOverLapChannelPosition(500), -1);
    EXPECT_EQ(list_.IsOverLapChannelDispCh(500), -1);
    EXPECT_EQ(list_.IsOverLapChannelPosition(0), -1);
    EXPECT_EQ(list_.IsOverLapChannelPosition(113), 112);
    EXPECT_EQ(list_.IsOverLapChannelDispCh(7), 6);
}

TEST_F(AreaDb, IndexesOutsideTheTablesAnswerEmptyAndWriteNothing) {
    ASSERT_EQ(list_.OpenAreaInfoFile(file_.c_str()), 1);
    list_.InitializeBCName();
    // Gives each row a position of 1, so that a bad index wrongly mapped onto a real row would
    // answer 1 instead of the expected 0.
    for (int i = 0; i < kChannelInfoMax; ++i) list_.SetChannelInfoPosition(i, 1);
    // A snapshot taken after all the preparation; the tables are compared with it byte for byte at
    // the end.
    CAreaInfoList before(list_);
    for (int bad : {-1, kBroadcasterMax, 1 << 30}) {  // outside every table
        EXPECT_EQ(list_.GetAreaCode(bad), 0);
        EXPECT_STREQ(list_.GetAreaName(bad), "");
        EXPECT_EQ(list_.GetAreaNo(bad), 0);
        EXPECT_EQ(list_.GetArea_ChannelTurnCh(bad, 0), 0);
        // Uses a valid area with a bad channel, so that the channel check is tested by itself;
        // kAreaChannelMax is the first index past an area's stations.
        EXPECT_STREQ(list_.GetArea_ChannelName(0, bad < 0 ? bad : kAreaChannelMax), "");
        EXPECT_FALSE(list_.IsExistAreaChannelName(bad, 0));
        EXPECT_FALSE(list_.IsExistAreaChannelTrunCh(0, bad < 0 ? bad : kAreaChannelMax));
        EXPECT_STREQ(list_.GetBCName(bad), "");
        EXPECT_EQ(list_.GetChannelInfoPosition(bad), 0);
        EXPECT_STREQ(list_.GetChannelInfoName(bad), "");
        EXPECT_FALSE(list_.IsExistChannelInfoPosition(bad));
        list_.SetBCName(bad, "x");
        list_.SetChannelInfoName(bad, "x");
        list_.SetChannelInfoTrunCh(bad, 1);
        list_.SetChannelInfoDispCh(bad, 1);
        list_.SetChannelInfoPosition(bad, 1);
        list_.ClearChannnelInfo(bad);
        list_.SetChannelInfoFromInfoNo(bad);
    }
    EXPECT_EQ(std::memcmp(before.m_pAreaInfo.get(), list_.m_pAreaInfo.get(), sizeof(AREAINFO) * kAreaInfoMax), 0);
    EXPECT_EQ(std::memcmp(before.m_pBCName.get(), list_.m_pBCName.get(), sizeof(BCNAME) * kBroadcasterMax), 0);
    // Only slot 0's name, which the area walk always empties, may differ.
    before.InitializeChannelInfo();
    EXPECT_EQ(std::memcmp(before.m_pChannelInfo.get(), list_.m_pChannelInfo.get(), sizeof(CHANNELINFO) * kChannelInfoMax), 0);
}

TEST_F(AreaDb, CopiesOwnTheirTables) {
    ASSERT_EQ(list_.OpenAreaInfoFile(file_.c_str()), 1);
    list_.InitializeBCName();
    // Puts something in the third table too, so that the copies are checked for areas, broadcaster
    // names and channel-info rows alike.
    list_.SetChannelInfoName(3, "three");
    CAreaInfoList copy(list_);
    CAreaInfoList assigned;
    assigned = list_;
    // Assigning an object to itself must keep its tables; the loop below would show a loss.
    assigned = assigned;
    EXPECT_NE(copy.m_pAreaInfo.get(), list_.m_pAreaInfo.get());
    // Changes all three tables of the source after copying. A copy that shared a table with it
    // would now show one area or the name "changed".
    WriteBytes(file_, "h\n9\tZ\t9\t\n");
    ASSERT_EQ(list_.OpenAreaInfoFile(file_.c_str()), 1);
    list_.InitializeBCName();
    list_.SetChannelInfoName(3, "changed");
    for (CAreaInfoList* c : {&copy, &assigned}) {
        EXPECT_EQ(c->GetAreaNum(), 2);
        EXPECT_STREQ(c->GetAreaName(1), "神奈川");
        EXPECT_EQ(c->GetBCNum(), 5);
        EXPECT_STREQ(c->GetChannelInfoName(3), "three");
    }
}

TEST_F(AreaDb, NamesSetAreCutAtTheirLimit) {
    // The 15 characters kept take 30 bytes, and a sixteenth would need 32, which is over the
    // limit.
    list_.SetChannelInfoName(1, "あいうえおかきくけこさしすせそたち");  // 34 CP932 bytes
    EXPECT_STREQ(list_.GetChannelInfoName(1), "あいうえおかきくけこさしすせそ");
    // A null name is stored as an empty one, which is how a name is removed without clearing the
    // row's numbers.
    list_.SetChannelInfoName(1, nullptr);
    EXPECT_FALSE(list_.IsExistChannelInfoName(1));
}

// What a program linking only the library reads from the fixture equals
// what iconv and awk read from it.
TEST_F(AreaDb, SharedLibraryReadsWhatIconvAndAwkRead) {
    const std::string ours = home_.path() + "/ours.txt", theirs = home_.path() + "/theirs.txt";
    std::string run = std::string(AREADB_LINK_CHECK) + " '" + file_ + "' > '" + ours + "'";
    ASSERT_EQ(std::system(run.c_str()), 0);
    // The awk script skips the header, remembers the name of each row with a first field as the
    // current area, and prints that name with fields 4 to 7 of the other rows. The linked program
    // has to write the same columns in the same order.
    std::string peer = "iconv -f CP932 -t UTF-8 '" + file_ +
                       "' | awk -F'\\t' 'NR == 1 { next } $1 != \"\" { a = $2; next } "
                       "{ print a \"\\t\" $4 \"\\t\" $5 \"\\t\" $6 \"\\t\" $7 }' > '" + theirs + "'";
    ASSERT_EQ(std::system(peer.c_str()), 0);
    auto lines = kiso::testing::FileLines(ours);
    // Checking for the seven station rows first keeps two empty outputs from passing as equal.
    EXPECT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines, kiso::testing::FileLines(theirs));
}

TEST(AreaDbLibrary, ExportsTheClassMembers) {
    std::string out = ::testing::TempDir() + "/areadb_nm.txt";
    // Lists the symbols the library defines for dynamic linking, with C++ names made readable so
    // they can be searched as text.
    std::string run = std::string("nm -DC --defined-only '") + AREADB_LIBRARY + "' > '" + out + "'";
    ASSERT_EQ(std::system(run.c_str()), 0);
    std::string all;
    for (const auto& l : kiso::testing::FileLines(out)) all += l + "\n";
    // The spellings here, such as ClearChannnelInfo and TrunCh, are part of the exported names.
    // Correcting one in the class would break programs already linked against it.
    for (const char* member :
         {"CAreaInfoList::CAreaInfoList()", "CAreaInfoList::~CAreaInfoList()",
          "CAreaInfoList::CAreaInfoList(CAreaInfoList const&)", "CAreaInfoList::operator=(CAreaInfoList const&)",
          "CAreaInfoList::OpenAreaInfoFile(char const*)", "CAreaInfoList::ClearChannnelInfo(int)",
          "CAreaInfoList::GetChannelInfoTrunCh(int)", "CAreaInfoList::GetArea_ChannelTurnCh(int, int)",
          "CAreaInfoList::IsExistAreaChannelTrunCh(int, int)", "CAreaInfoList::IsOverLapChannelPosition(int)",
          "vtable for CAreaInfoList"})
        EXPECT_NE(all.find(member), std::string::npos) << member;
    // The text is searched anywhere in a symbol, so an exported function that merely takes a type
    // from this namespace as a parameter would fail the check too.
    EXPECT_EQ(all.find("kiso::"), std::string::npos) << "only the class is exported";
}

}  // namespace
}  // namespace kiso::channels
