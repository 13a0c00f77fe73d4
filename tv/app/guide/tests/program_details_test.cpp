// Programme details through a stand-in of the guide's data library that
// answers scripted texts.
#include "tv/app/guide/program_details.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/testing/file_lines.h"
#include "platform/testing/temp_home.h"
#include "platform/text/cp932.h"
#include "platform/testing/local_time.h"

namespace kiso::guide {
namespace {

using kiso::testing::LocalTimeAt;

// A failed conversion fails the running test but still returns what was written to out, so the
// test goes on.
std::string Cp932(const std::string& utf8) {
    std::string out;
    EXPECT_TRUE(text::Utf8ToCp932(utf8, &out));
    return out;
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

class ProgramDetailsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("KISO_FAKE_EPG_LOG", log_.c_str(), 1);
        ::unsetenv("KISO_FAKE_EPG_TEXT");
    }
    void TearDown() override {
        // The loaded library outlives a test unless it is freed here, and
        // WithoutDetailsTheGenreIs99 expects to begin without one.
        FreeEpgLibrary();
        ::unsetenv("KISO_FAKE_EPG_LOG");
        ::unsetenv("KISO_FAKE_EPG_TEXT");
    }
    static void Answer(const std::string& utf8) { ::setenv("KISO_FAKE_EPG_TEXT", Cp932(utf8).c_str(), 1); }

    kiso::testing::TempHome home_;
    // The initialiser uses home_, so home_ has to stay declared above this member.
    std::string log_ = home_.path() + "/epg.log";
};

TEST_F(ProgramDetailsTest, FetchesAndReadsTheDetails) {
    ASSERT_EQ(LoadEpgLibrary(FAKE_EPGDATAENG), 1);
    Answer("プロ野球・巨人×阪神,202601021830,202601022054,スポーツ 野球,extra");
    CProgramDetails now(5);
    ASSERT_EQ(now.FetchDetails(), 1);
    EXPECT_EQ(now.GetRecord().title, "プロ野球・巨人×阪神");
    EXPECT_EQ(now.GetRecord().start, LocalTimeAt(2026, 1, 2, 18, 30));
    EXPECT_EQ(now.GetRecord().end, LocalTimeAt(2026, 1, 2, 20, 54));
    // From 18:30 to 20:54 is 2 h 24 min, or 144 minutes, held in seconds.
    EXPECT_EQ(now.GetRecord().duration, 144 * 60);
    EXPECT_EQ(now.GetGenreText(), "スポーツ 野球");
    EXPECT_STREQ(now.GetGenreCode(), "21");

    CProgramDetails later(100);
    later.SetStartTime(0);  // ignored
    later.SetStartTime(LocalTimeAt(2026, 3, 4, 5, 6));
    EXPECT_EQ(later.FetchDetails(), 1);
    // One line is logged per fetch: the channel, then the start time as digits, or (none) when
    // none was set.
    EXPECT_EQ(kiso::testing::FileLines(log_), (std::vector<std::string>{"5 (none)", "100 202603040506"}));
}

TEST_F(ProgramDetailsTest, LimitsCountCp932Bytes) {
    ASSERT_EQ(LoadEpgLibrary(FAKE_EPGDATAENG), 1);
    // No fourth comma: the genre is the rest of the text, cut at 149 bytes.
    Answer(Repeat("あ", 250) + ",202601010000,202601010100," + Repeat("ア", 80));
    CProgramDetails d(1);
    ASSERT_EQ(d.FetchDetails(), 1);
    // The characters take two bytes each in CP932, so 199 of them make 398 bytes.
    EXPECT_EQ(d.GetRecord().title, Repeat("あ", 199));
    // 74 characters fill 148 bytes; the 149th would be half a character and is dropped whole.
    EXPECT_EQ(d.GetGenreText(), Repeat("ア", 74));
    EXPECT_STREQ(d.GetGenreCode(), "99");
}

TEST_F(ProgramDetailsTest, WithoutDetailsTheGenreIs99) {
    CProgramDetails d(5);
    EXPECT_EQ(d.FetchDetails(), 0);  // no library
    EXPECT_STREQ(d.GetGenreCode(), "99");

    ASSERT_EQ(LoadEpgLibrary(FAKE_TUNEHELPER), 1);  // loads, but lacks the export
    Answer("映画,202601010000,202601010100,映画");
    EXPECT_EQ(d.FetchDetails(), 0);

    ASSERT_EQ(LoadEpgLibrary(FAKE_EPGDATAENG), 1);
    // The numbers just outside the range; 1 and 100 are fetched successfully in the tests above.
    for (int ch : {0, 101}) EXPECT_EQ(CProgramDetails(ch).FetchDetails(), 0) << ch;
    ::unsetenv("KISO_FAKE_EPG_TEXT");
    EXPECT_EQ(d.FetchDetails(), 0);  // the library answers 0
    // In order: a field too few, a start time of 10 digits instead of 12, and a letter among the
    // digits.
    for (const char* bad : {"映画,202601010000,映画", "映画,2026010100,202601010100,映画", "映画,20260101000x,202601010100,"}) {
        Answer(bad);
        EXPECT_EQ(d.FetchDetails(), 0) << bad;
    }
    EXPECT_STREQ(d.GetGenreCode(), "99");
}

TEST_F(ProgramDetailsTest, LoadsFromTheGuideFolder) {
    EXPECT_EQ(LoadEpgLibrary(), 0);  // no APP_PATH
    std::string folder = home_.path() + "/guide";
    std::filesystem::create_directories(folder);
    reg::Key key;
    ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, "Software\\Gemstar\\GuidePlus\\QELKISO\\AppPath", key), reg::kOk);
    ASSERT_EQ(key.SetString("APP_PATH", folder), reg::kOk);
    // APP_PATH is now set, but the folder is still empty, which is a different failure from the
    // missing value above.
    EXPECT_EQ(LoadEpgLibrary(), 0);  // nothing there
    std::filesystem::copy_file(FAKE_EPGDATAENG, folder + "/epgdataeng.so");
    EXPECT_EQ(LoadEpgLibrary(), 1);
    // The genre is spelt with a full-width minus where the title has the long-vowel mark, and must
    // still be recognised as 66.
    Answer("ニュース,202601010000,202601010100,ニュ－ス");
    CProgramDetails d(3);
    EXPECT_EQ(d.FetchDetails(), 1);
    EXPECT_STREQ(d.GetGenreCode(), "66");
}

TEST(ProgramDetailsParse, BufferWithoutNul) {
    // The fields before the genre take 28 bytes, so the 4096 bytes handed over end inside the run
    // of g without a terminator. The parser has to stop at the given size.
    std::string full = "t,202601010000,202601010100," + std::string(4096, 'g');
    ProgramRecord r;
    ASSERT_TRUE(ParseProgramDetails(full.data(), 4096, &r));
    EXPECT_EQ(r.genre.size(), 149u);
}

}  // namespace
}  // namespace kiso::guide
