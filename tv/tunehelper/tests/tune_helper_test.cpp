// TuneHelper.so as the viewer loads it: by file name, its two functions by
// their ordinal names, over a station table the test writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dynlib/bind_list.h"
#include "platform/registry/registry.h"
#include "platform/testing/command_output.h"
#include "platform/testing/temp_home.h"
#include "tv/tune_helper.h"

namespace {

using kiso::dynlib::Library;
namespace reg = kiso::reg;

constexpr const char* kPostable = "Software\\Corvane\\KQ-Kiso\\1.0\\postable";

// Writes one station under a subkey named by its position, with the value names the library works
// on. A failed ASSERT leaves this helper but not the calling test, which runs on to its own
// checks.
void WritePostableStation(int position, uint32_t display, uint32_t tuning, const std::string& name) {
    reg::Key k;
    ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, std::string(kPostable) + "\\" + std::to_string(position), k),
              reg::kOk);
    k.SetDword("dispCh", display);
    k.SetDword("tuneCh", tuning);
    k.SetString("stName", name);
}

class TuneHelper : public ::testing::Test {
protected:
    void SetUp() override {
        // The library is opened from the folder named in KISO_TEST_BIN, so the variable must be
        // set when the tests run; without it SetUp fails and the test body is skipped.
        const char* bin = std::getenv("KISO_TEST_BIN");
        ASSERT_NE(bin, nullptr);
        ASSERT_EQ(lib_.Open(std::string(bin) + "/TuneHelper.so"), kiso::dynlib::Result::Ok) << lib_.error();
        const std::string one = kiso::dynlib::OrdinalName("TuneHelper.dll", 1);
        const std::string two = kiso::dynlib::OrdinalName("TuneHelper.dll", 2);
        kiso::dynlib::Binding b[] = {kiso::dynlib::Bind(one.c_str(), fill_), kiso::dynlib::Bind(two.c_str(), set_)};
        ASSERT_EQ(kiso::dynlib::BindAll(lib_, b), kiso::dynlib::Result::Ok);
    }
    // Declared before lib_, so it is destroyed after it.
    kiso::testing::TempHome home_;
    Library lib_;
    TuneHelperFillTableFn* fill_ = nullptr;
    TuneHelperSetDisplayFn* set_ = nullptr;
};

TEST_F(TuneHelper, FillsTheTableFromTheStationTable) {
    WritePostableStation(1, 1, 1, "ＮＨＫ総合");
    WritePostableStation(5, 8, 113, "cable");
    // 14 ASCII bytes and 13 three-byte characters: 39 bytes hold 8 of them.
    WritePostableStation(124, 12, 62, std::string(14, 'x') + "テレビテレビテレビテレビテ");
    WritePostableStation(7, 0, 9, "unused");  // a position without a display channel is empty
    std::vector<TuneHelperEntry> table(TUNEHELPER_POSITIONS);
    // A non-zero start value gives the zero checks below their meaning: an entry the library left
    // alone would still show 99.
    for (auto& e : table) e.tuning = 99;  // the library clears what it does not fill
    ASSERT_NE(fill_(table.data()), 0);
    EXPECT_EQ(table[0].tuning, 1);
    EXPECT_EQ(table[0].display, 1);
    EXPECT_STREQ(table[0].name, "ＮＨＫ総合");
    EXPECT_EQ(table[4].tuning, 113);
    EXPECT_EQ(table[4].display, 8);
    // Position 7 sits at index 6; its tuning of 9 must not come through, because its display
    // channel is 0.
    EXPECT_EQ(table[6].tuning, 0);
    EXPECT_EQ(table[1].tuning, 0);
    EXPECT_STREQ(table[1].name, "");
    EXPECT_EQ(table[123].tuning, 62);
    // 14 bytes plus 8 times 3 is 38; a ninth character would need 41, beyond the 39 available, so
    // it is dropped whole.
    EXPECT_STREQ(table[123].name, (std::string(14, 'x') + "テレビテレビテレ").c_str());
    EXPECT_EQ(fill_(nullptr), 0);
}

TEST_F(TuneHelper, SetsADisplayChannelThatTheDatabaseHolds) {
    WritePostableStation(3, 4, 4, "three");
    EXPECT_NE(set_(3, 40), 0);
    std::vector<TuneHelperEntry> table(TUNEHELPER_POSITIONS);
    ASSERT_NE(fill_(table.data()), 0);
    // The table is filled afresh after the change, so this shows that the new value was stored,
    // with the tuning channel untouched.
    EXPECT_EQ(table[2].display, 40);
    EXPECT_EQ(table[2].tuning, 4);
    // Refused: positions outside 1..124, an unused position, a channel out of range.
    for (auto [pos, disp] : std::vector<std::pair<int, int>>{{0, 1}, {125, 1}, {2, 5}, {3, 0}, {3, 0x10000}})
        EXPECT_EQ(set_(pos, disp), 0) << pos << " " << disp;

    if (std::string(KISO_SQLITE3).empty() || std::string(KISO_SQLITE3).ends_with("NOTFOUND"))
        GTEST_SKIP() << "sqlite3 not installed";
    // Closes the registry before another process reads its database file.
    reg::CloseAll();
    const std::string out = kiso::testing::CommandOutput(
        std::string(KISO_SQLITE3) + " '" + home_.path() +
        "/registry/HKEY_LOCAL_MACHINE.db' \"SELECT quote(data) FROM vals WHERE lkey = "
        "lower('Software\\Corvane\\KQ-Kiso\\1.0\\postable\\3') AND name = 'dispCh';\"");
    // A DWORD is stored low byte first: 40 is 0x28, so the four bytes are 28 00 00 00.
    EXPECT_NE(out.find("X'28000000'"), std::string::npos) << out;  // 40
}

}  // namespace
