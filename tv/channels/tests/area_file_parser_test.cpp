// Reading of area file texts: each case is a CP932 text and what the area
// table holds afterwards.
#include "tv/channels/area_file_parser.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tv/area_info_list.h"
#include "tv/channels/tests/area_test_support.h"

namespace kiso::channels {
namespace {

using testing::Dump;
using testing::ToCp932;

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// `cp932` is a std::string so that a case can hold a NUL byte. `areas` is the text Dump gives:
// code, name and number of each area, then its stations as name/DispCh/TurnCh/Position.
struct ParseCase {
    const char* what;
    std::string cp932;
    int result;
    std::string areas;
};

std::vector<ParseCase> Cases() {
    // The header's content does not matter, just its line feed: other cases use a bare "code"
    // line, and without any line feed the result is -3.
    const std::string h = "code\tname\tno\t\n";
    // The tab after the last field is required. An area row needs three tabs and a channel row
    // seven; a row with fewer ends the parse.
    const std::string tokyo = "13\t東京\t1\t\n";
    // In the lead byte cases, 0x81 takes the next byte as its pair, so a tab becomes part of the
    // name and a line feed no longer ends the header. In the number case " 0x9" stops at the x and
    // gives 0, and 99999999999 is held at 2147483647.
    return {
        {"header only", ToCp932(h), 1, ""},
        {"no line feed", ToCp932("code\tname\tno\t"), -3, ""},
        {"empty text", "", -3, ""},
        {"area and stations",
         ToCp932(h + tokyo + "\t\t\tＮＨＫ総合\t1\t27\t1\t\n\t\t\tﾃﾚﾋﾞ東京\t7\t23\t7\textra\n"), 1,
         "13 東京 1: ＮＨＫ総合/1/27/1 ﾃﾚﾋﾞ東京/7/23/7; "},
        {"fields 2 and 3 of a channel row carry nothing",
         ToCp932(h + tokyo + "\t99\tＸＸ\tＮＨＫ総合\t1\t27\t1\t\n"), 1, "13 東京 1: ＮＨＫ総合/1/27/1; "},
        {"empty name and numbers",
         ToCp932(h + tokyo + "\t\t\t\t\t\t\t\n\t\t\tA\t1\t2\t3\t\n"), 1, "13 東京 1: /0/0/0 A/1/2/3; "},
        {"area row without a name continues the previous area",
         ToCp932(h + tokyo + "\t\t\tA\t1\t2\t3\t\n14\t\t2\t\n\t\t\tB\t4\t5\t6\t\n"), 1,
         "13 東京 1: A/1/2/3 B/4/5/6; "},
        {"first row is an area row even with a leading tab; stations before any area are skipped",
         ToCp932(h + "\t\t\tA\t1\t2\t3\t\n\t\t\tB\t4\t5\t6\t\n" + tokyo + "\t\t\tC\t1\t2\t3\t\n"), 1,
         "13 東京 1: C/1/2/3; "},
        {"channel row short of tabs ends the load; the next line is not its fields",
         ToCp932(h + tokyo + "\t\t\tA\t1\t2\n\t\t\tB\t4\t5\t6\t\n"), 1, "13 東京 1:; "},
        {"area row short of tabs ends the load",
         ToCp932(h + "13\t東京\n14\t神奈川\t2\t\n"), 1, ""},
        {"last row without a line feed is read",
         ToCp932(h + tokyo + "\t\t\tA\t1\t2\t3\t"), 1, "13 東京 1: A/1/2/3; "},
        {"carriage returns before line feeds are dropped",
         ToCp932("code\r\n13\t東京\t1\t\r\n\t\t\tA\t1\t2\t3\t\r\n"), 1, "13 東京 1: A/1/2/3; "},
        {"numbers read as %d reads them",
         ToCp932(h + " 12abc\tA\t-5\t\n\t\t\tB\t+7\t 0x9\t99999999999\t\n"), 1, "12 A -5: B/7/0/2147483647; "},
        {"a lead byte never lets its trail byte be a separator",
         "code\n13\t\x81\tA\t1\t\n", 1, "13 \xEF\xBF\xBD\tA 1:; "},
        {"a lead byte before the header's line feed joins the next line to the header",
         "code\x81\n13\tA\t1\t\n14\tB\t2\t\n", 1, "14 B 2:; "},
        {"a lead byte hides the only line feed", "code\x81\n", -3, ""},
        {"a NUL ends the text", std::string("code\n13\tA\t1\t\n14\tB\0\t2\t\n", 22), 1, "13 A 1:; "},
        {"area name cut at 31 CP932 bytes on a character boundary",
         ToCp932(h + "1\t" + Repeat("あ", 20) + "\t1\t\n"), 1, "1 " + Repeat("あ", 15) + " 1:; "},
        {"31 one-byte CP932 characters fill the UTF-8 field",
         ToCp932(h + "1\t" + Repeat("ｱ", 40) + "\t1\t\n"), 1, "1 " + Repeat("ｱ", 31) + " 1:; "},
    };
}

TEST(AreaFileParser, Cases) {
    for (const ParseCase& c : Cases()) {
        // A new object for each case, so that no row of an earlier text can show up in the dump.
        CAreaInfoList list;
        EXPECT_EQ(ParseAreaText(c.cp932, list), c.result) << c.what;
        EXPECT_EQ(Dump(list), c.areas) << c.what;
    }
}

TEST(AreaFileParser, AreaLimitEndsTheLoad) {
    std::string text = "h\n";
    // Builds 141 areas with one station each, one area more than the table holds.
    for (int a = 1; a <= 141; ++a) text += std::to_string(a) + "\tA" + std::to_string(a) + "\t" + std::to_string(a) + "\t\n\t\t\tS\t1\t2\t3\t\n";
    CAreaInfoList list;
    EXPECT_EQ(ParseAreaText(text, list), 1);
    ASSERT_EQ(list.GetAreaNum(), kAreaInfoMax);
    EXPECT_STREQ(list.GetAreaName(139), "A140");
    EXPECT_STREQ(list.GetArea_ChannelName(139, 0), "S");
    // The station row after the refused area 141 must not be added to area 140, which would then
    // have a second station.
    EXPECT_EQ(list.GetArea_ChannelTurnCh(139, 1), 0);
}

TEST(AreaFileParser, StationsPastTheLimitAreSkipped) {
    std::string text = "h\n1\tA\t1\t\n";
    // The tuning channel equals the row's running number, so entry 119 must hold 120 if no row was
    // lost or moved.
    for (int c = 1; c <= 125; ++c) text += "\t\t\tS" + std::to_string(c) + "\t1\t" + std::to_string(c) + "\t1\t\n";
    text += "2\tB\t2\t\n\t\t\tT\t1\t2\t3\t\n";
    CAreaInfoList list;
    EXPECT_EQ(ParseAreaText(text, list), 1);
    ASSERT_EQ(list.GetAreaNum(), 2);
    EXPECT_EQ(list.GetArea_ChannelTurnCh(0, 119), 120);
    EXPECT_STREQ(list.GetArea_ChannelName(0, 119), "S120");
    // Shows that surplus stations are skipped without ending the parse: the area after them still
    // gets its own station.
    EXPECT_STREQ(list.GetArea_ChannelName(1, 0), "T");
}

// The last area of the file with more stations than its table holds:
// the rows past the table are dropped, nothing lands in the next record.
TEST(AreaFileParser, StationsPastTheLimitOfTheLastAreaStayInItsTable) {
    std::string text = "h\n1\tA\t1\t\n\t\t\tS\t1\t2\t3\t\n2\tB\t2\t\n";
    for (int c = 1; c <= 125; ++c) text += "\t\t\tT" + std::to_string(c) + "\t1\t" + std::to_string(c) + "\t1\t\n";
    CAreaInfoList list;
    EXPECT_EQ(ParseAreaText(text, list), 1);
    ASSERT_EQ(list.GetAreaNum(), 2);
    EXPECT_STREQ(list.GetArea_ChannelName(0, 0), "S");
    EXPECT_STREQ(list.GetArea_ChannelName(1, 119), "T120");
    EXPECT_EQ(list.GetArea_ChannelTurnCh(1, 119), 120);
    // The record after the last area is untouched, byte for byte.
    const AREAINFO untouched{};
    // Compares the raw record, since the getters would not show a stray byte behind an empty name.
    EXPECT_EQ(std::memcmp(&list.m_pAreaInfo[2], &untouched, sizeof untouched), 0);
}

TEST(AreaFileParser, ReloadRestartsTheCount) {
    CAreaInfoList list;
    EXPECT_EQ(ParseAreaText("h\n1\tA\t1\t\n2\tB\t2\t\n3\tC\t3\t\n", list), 1);
    EXPECT_EQ(list.GetAreaNum(), 3);
    // The second text has one area and must replace row 0, giving a count of 1 and not 4.
    EXPECT_EQ(ParseAreaText("h\n9\tZ\t9\t\n", list), 1);
    EXPECT_EQ(Dump(list), "9 Z 9:; ");
}

}  // namespace
}  // namespace kiso::channels
