// The ini file in memory and on disc: names without case, lines kept, the
// integer reading, and a write that replaces the file whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "platform/profile/profile_file.h"
#include "platform/testing/temp_home.h"

namespace kiso::profile {
namespace {

std::string ReadProfileTestFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ProfileFile, ReadsKeysWithoutCaseAndBlanks) {
    ProfileFile f;
    f.Parse("; comment=no\r\nloose=1\r\n[Frequency]\r\n  RF01 = 91250 \r\nrf02=97250\n[other]\nRF01=5\n[bad\nx=y\n");
    struct Case { const char* section; const char* key; std::optional<std::string> value; };
    const Case cases[] = {
        {"FREQUENCY", "RF01", "91250"}, {"frequency", "rf01", "91250"}, {"FREQUENCY", "RF02", "97250"},
        {"other", "RF01", "5"},        {"FREQUENCY", "RF03", std::nullopt},
        {"", "loose", std::nullopt},   // keys before the first header belong to no section
        {"other", "x", "y"},          // a broken header is an ordinary line of the section before
        {"none", "RF01", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(f.Get(c.section, c.key), c.value) << c.section << "/" << c.key;
}

TEST(ProfileFile, SetKeepsTheRestOfTheFile) {
    ProfileFile f;
    f.Parse("; kept\n[A]\nKey=1\n\n[B]\nz=2\n");
    EXPECT_TRUE(f.Set("a", "KEY", "10"));   // in place, with the file's spelling
    EXPECT_TRUE(f.Set("A", "new", "x y"));  // after the section's last key
    EXPECT_TRUE(f.Set("C", "k", ""));       // a new section at the end
    EXPECT_EQ(f.Text(), "; kept\n[A]\nKey=10\nnew=x y\n\n[B]\nz=2\n[C]\nk=\n");
    for (auto [s, k, v] : {std::tuple{"A", "k=x", "1"}, {"A]", "k", "1"}, {"A", "", "1"}, {"", "k", "1"},
                           {"A", "k", "1\n[B]"}, {"A", ";k", "1"}}) {
        EXPECT_FALSE(f.Set(s, k, v)) << s << "/" << k;
    }
    EXPECT_EQ(f.Get("B", "z"), "2");
}

TEST(ProfileFile, IntegerReading) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"183250", 183250}, {" 12 ", 12}, {"+7", 7}, {"-1", 0xFFFFFFFFu}, {"12abc", 12}, {"abc", 0}, {"", 0},
    };
    for (auto [text, want] : cases) EXPECT_EQ(ParseProfileUInt(text), want) << text;
    ProfileFile f;
    f.Parse("[S]\nk=abc\n");
    EXPECT_EQ(ReadProfileUInt(f, "S", "k", 9), 0u);
    EXPECT_EQ(ReadProfileUInt(f, "S", "missing", 9), 9u);
}

TEST(ProfileFile, SaveReplacesTheFileWhole) {
    testing::TempHome home;
    const std::string path = home.path() + "/kisoapi.ini";
    ProfileFile f;
    ASSERT_TRUE(f.Load(path));  // no file yet: empty
    EXPECT_EQ(f.Text(), "");
    ASSERT_TRUE(f.Set("S", "k", "1"));
    ASSERT_TRUE(f.Save(path));
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    ProfileFile again;
    ASSERT_TRUE(again.Load(path));
    EXPECT_EQ(again.Get("s", "K"), "1");
    ASSERT_TRUE(again.Set("S", "k", "2"));
    ASSERT_TRUE(again.Save(path));
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);  // a new file renamed over the old one
    EXPECT_EQ(ReadProfileTestFile(path), "[S]\nk=2\n");

    // A file that cannot be written leaves nothing behind; a folder is not a readable file.
    EXPECT_FALSE(again.Save(home.path() + "/missing/kisoapi.ini"));
    EXPECT_FALSE(again.Load(home.path()));
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(home.path())) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace kiso::profile
