// The skin file: its value table read whole and by halves, its picture
// folders switched in and out, and the user-interface helpers beside it.
#include "tv/app/skin_file.h"

#include "platform/testing/temp_home.h"
#include "tv/app/tests/skin_test_support.h"

#include <QFont>
#include <QFontInfo>

#include <gtest/gtest.h>

#include <filesystem>

namespace kiso::tvapp {
namespace {

namespace fs = std::filesystem;
using test::SkinBytes;
using test::WriteBytes;

// Keeps one temporary folder for the skin files of a test. The destructor body runs before home is
// destroyed, so its Load call happens while the folder still exists.
struct SkinDir {
    testing::TempHome home;
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = home.path() + "/" + name;
        WriteBytes(path, bytes);
        return path;
    }
    ~SkinDir() { CSkinFile::Load(""); }
};

TEST(SkinFile, ValueTableAsATable) {
    SkinDir dir;
    // SkinBytes with no values gives 144 bytes: the four signature bytes, the name entries and
    // zeros up to the start of the value table. Two more bytes then make a table that ends in the
    // middle of entry 0.
    std::vector<uint8_t> short146 = SkinBytes({});
    short146.push_back(0xFE);  // entry 0, bytes 144..145: -2
    short146.push_back(0xFF);
    // Two entries make 152 bytes. The 32 letters fill bytes 4 to 35 with no room for a NUL, and
    // the second name entry at byte 36 stays zero.
    std::vector<uint8_t> full32 = SkinBytes({{0, -5}, {1, test::Pair(-3, 700)}}, {std::string(32, 'n')});
    std::vector<uint8_t> unsigned_pair = SkinBytes({{2, static_cast<int32_t>(0x8001FFFFu)}});
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int index;
        int32_t whole, low, high;
    };
    // The two halves are read apart from the whole. With 146 bytes the low half is there and gives
    // -2, but the whole needs four bytes and gives 0. The entry -5 is 0xFFFFFFFB, so its low half
    // 0xFFFB reads -5 and its high half 0xFFFF reads -1. In 0x8001FFFF the high half 0x8001 is
    // 32769 - 65536 = -32767.
    const Case cases[] = {
        {"144 bytes: nothing past the names", SkinBytes({}), 0, 0, 0, 0},
        {"146 bytes: low half only", short146, 0, 0, -2, 0},
        {"whole entry", full32, 0, -5, -5, -1},
        {"pair", full32, 1, test::Pair(-3, 700), -3, 700},
        {"past the end", full32, 2, 0, 0, 0},
        {"negative index", full32, -1, 0, 0, 0},
        {"halves are signed", unsigned_pair, 2, static_cast<int32_t>(0x8001FFFFu), -1, -32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same path is written again for each case, so Load has to read the file anew and
        // replace the values of the case before.
        ASSERT_EQ(CSkinFile::Load(dir.Write("skin.qss", c.bytes)), 1);
        CSkinFile* skin = CSkinFile::Acquire();
        ASSERT_NE(skin, nullptr);
        EXPECT_EQ(skin->ReadValue(c.index), c.whole);
        EXPECT_EQ(skin->ReadValueLow(c.index), c.low);
        EXPECT_EQ(skin->ReadValueHigh(c.index), c.high);
        CSkinFile::Release();
        // The static queries run after Release, with no pointer held by the test, and must agree
        // with the three reads made through the acquired skin.
        EXPECT_EQ(CSkinFile::QueryValue(c.index), c.whole);
        EXPECT_EQ(CSkinFile::QueryValueLow(c.index), c.low);
        EXPECT_EQ(CSkinFile::QueryValueHigh(c.index), c.high);
    }
    // A name of 32 bytes without a NUL is read whole.
    ASSERT_EQ(CSkinFile::Load(dir.Write("skin.qss", full32)), 1);
    CSkinFile* skin = CSkinFile::Acquire();
    EXPECT_EQ(skin->ResourceName(0), std::string(32, 'n'));
    // The empty second name shows that reading the first one stopped at its 32 bytes.
    EXPECT_EQ(skin->ResourceName(1), "");
    CSkinFile::Release();
}

TEST(SkinFile, FilesThatAreNoSkinLeaveNoneLoaded) {
    SkinDir dir;
    const std::string good = dir.Write("good.qss", SkinBytes({{0, 7}}));
    std::vector<uint8_t> wrong = SkinBytes({{0, 7}});
    // Only the fourth byte of the signature differs; the length and the value stay those of a good
    // skin.
    wrong[3] = '2';
    const std::pair<const char*, std::string> bad[] = {
        {"no signature", dir.Write("wrong.qss", wrong)},
        {"empty", dir.Write("empty.qss", {})},
        {"shorter than the signature", dir.Write("tiny.qss", {'q', 's', 's'})},
        {"missing", dir.home.path() + "/missing.qss"},
        {"a folder", dir.home.path()},
    };
    for (const auto& [name, path] : bad) {
        SCOPED_TRACE(name);
        // The good skin is loaded before each bad one. If a failed Load left it in place, Acquire
        // would not be null and QueryValue(0) would give 7.
        ASSERT_EQ(CSkinFile::Load(good), 1);
        EXPECT_EQ(CSkinFile::Load(path), 0);
        EXPECT_EQ(CSkinFile::Acquire(), nullptr);
        EXPECT_EQ(CSkinFile::QueryValue(0), 0);
    }
    // One value gives 144 + 4 = 148 bytes. A missing file answers -1, which keeps it apart from an
    // empty file.
    EXPECT_EQ(GetFileSize64(good), 148);
    EXPECT_EQ(GetFileSize64(dir.home.path() + "/missing.qss"), -1);
}

// A skin is data: its name entries name folders of pictures, which are
// read, and never a library to load.
TEST(SkinFile, PictureFoldersSwitchInAndOut) {
    SkinDir dir;
    fs::create_directories(dir.home.path() + "/pictures");
    test::WriteSolidBmp(dir.home.path() + "/pictures/10001.bmp", 5, 3, QColor(10, 20, 30));
    fs::create_directories(dir.home.path() + "/other");
    test::WriteBytes(dir.home.path() + "/library.so", {0x7F, 'E', 'L', 'F'});
    // The names take entries 0 to 3 in this order, and the loads below use these indexes. Entry 4
    // lies past the last name.
    ASSERT_EQ(CSkinFile::Load(dir.Write("skin.qss", SkinBytes({}, {"pictures", "other", "library.so", "../none"}))), 1);

    // A source known by its address stands in force before any folder is switched in, so the tests
    // can compare pointers to see that exactly this one came back.
    test::MemoryPictures own;
    own.Add(10001, Qt::red);
    SetCurrentBitmapResources(&own);
    CSkinFile* skin = CSkinFile::Acquire();
    ASSERT_NE(skin, nullptr);

    ASSERT_EQ(skin->LoadResourceDll(0), 1);
    const QImage picture = CurrentBitmapResources().LoadBitmap(10001);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(5, 3));
    // The three channels have different values, so red and blue exchanged on the way from the file
    // would show here.
    EXPECT_EQ(picture.pixel(4, 2), qRgb(10, 20, 30));
    EXPECT_TRUE(CurrentBitmapResources().LoadBitmap(10002).isNull());
    // Twice, then freed once: the source from before the first comes back.
    ASSERT_EQ(skin->LoadResourceDll(1), 1);
    // The second load was made while the first folder was in force. One free must still lead back
    // to own and not to that folder, and a further free finds nothing to undo and answers 0.
    EXPECT_EQ(skin->FreeResourceDll(), 1);
    EXPECT_EQ(&CurrentBitmapResources(), &own);
    EXPECT_EQ(skin->FreeResourceDll(), 0);

    // A file that is no folder, a folder that is not there, an entry past
    // the names: nothing is switched in.
    for (int k : {2, 3, 4}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(skin->LoadResourceDll(k), 0);
        EXPECT_EQ(&CurrentBitmapResources(), &own);
        skin->FreeResourceDll();
    }
    CSkinFile::Release();
    // own is a local object, so the current source must stop pointing at it before the test
    // returns.
    SetCurrentBitmapResources(nullptr);
}

TEST(SkinFile, PathLengthLimits) {
    const std::string folder = "/srv/recordings/";
    struct Case {
        std::string path;
        int result;
    };
    // Two limits are tried from both sides. A name of 59 characters plus .mpg passes and one of 60
    // does not. In the last two rows the name is short enough, and the whole path decides: 1 + 200
    // + 1 + 54 + 4 = 260 passes, one more is refused.
    const Case cases[] = {
        {folder + std::string(59, 'a') + ".mpg", 1},
        {folder + std::string(60, 'a') + ".mpg", 0},
        {folder + std::string(59 * 3 / 3, 'a'), 1},
        // Characters, not bytes: 59 three-byte characters pass.
        {folder + [] { std::string s; for (int i = 0; i < 59; ++i) s += "録"; return s; }() + ".mpg", 1},
        {"/" + std::string(200, 'd') + "/" + std::string(54, 'f') + ".mpg", 1},  // 260
        {"/" + std::string(200, 'd') + "/" + std::string(55, 'f') + ".mpg", 0},  // 261
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CheckFilePathLength(c.path, false, "too long"), c.result);
    }
}

TEST(SkinFile, UserInterfaceFont) {
    struct Case {
        uint32_t flags;
        int size;
        const char* family;
        int pixels;
        QFont::Weight weight;
        bool italic, underline;
    };
    // The low digit picks the face: 2 gives the proportional one, while 0, 1 and 3 give the fixed
    // one. The row 0x2102 turns a size of 10 into 20 pixels; the other rows keep the size they ask
    // for.
    const Case cases[] = {
        {0x0002, 12, kUIProportionalFace, 12, QFont::Normal, false, false},
        {0x0003, 12, kUIFixedFace, 12, QFont::Normal, false, false},
        {0x0F01, 14, kUIFixedFace, 14, QFont::Normal, false, false},
        {0x0400, 10, kUIFixedFace, 10, QFont::Bold, false, false},
        {0x2102, 10, kUIProportionalFace, 20, QFont::Thin, false, false},
        {0x300000, 9, kUIFixedFace, 9, QFont::Normal, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        QFont font;
        EXPECT_EQ(CreateUIFont(&font, c.flags, c.size), 1);
        EXPECT_EQ(font.family().toStdString(), c.family);
        EXPECT_EQ(font.pixelSize(), c.pixels);
        EXPECT_EQ(font.weight(), c.weight);
        EXPECT_EQ(font.italic(), c.italic);
        EXPECT_EQ(font.underline(), c.underline);
    }
    // The faces are installed: what is drawn is what was asked for.
    QFont fixed;
    CreateUIFont(&fixed, 0x3, 12);
    // QFont keeps the family it was asked for even when another is substituted. QFontInfo names
    // the face really matched, so this fails on a machine without the font.
    EXPECT_EQ(QFontInfo(fixed).family().toStdString(), kUIFixedFace);
}

}  // namespace
}  // namespace kiso::tvapp
