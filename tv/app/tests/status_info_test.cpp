// The status text window grabbed offscreen: its place and picture from the
// skin, the level bar's segments, the title slot's cut and ClearTexts.
#include "tv/app/status_info_wnd.h"

#include "platform/testing/temp_home.h"
#include "tv/app/skin_file.h"
#include "tv/app/string_table.h"
#include "tv/app/tests/skin_test_support.h"

#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>

namespace kiso::tvapp {
namespace {

using test::Pair;

inline constexpr QRgb kPicture = 0xFF0A0A0A;
inline constexpr QRgb kLit = 0xFFFF0000;    // COLORREF 0x0000FF
inline constexpr QRgb kUnlit = 0xFF0000FF;  // COLORREF 0xFF0000

// A skin whose status window is 320 x 40 at (4, 4), with 75 segments of
// 2 x 10 and a gap of 2 from (10, 20), and the title in slot 0.
struct StatusInfo : ::testing::Test {
    testing::TempHome home;
    Journal journal;
    CStatusInfoWnd wnd{&journal};

    StatusInfo() {
        std::map<int, int32_t> values = {
            {2, Pair(324, 44)}, {31, Pair(4, 99)}, {70, 0x0000FF}, {71, 0xFF0000}, {72, Pair(10, 20)},
            {73, Pair(2, 10)}, {74, 2}, {75, 75}, {110, 0},
        };
        for (int slot = 0; slot < 7; ++slot) {
            values[76 + slot] = Pair(4, 2 + slot);
            values[83 + slot] = 12;
            values[90 + slot] = 0xFFFFFF;
        }
        std::filesystem::create_directories(home.path() + "/pictures");
        test::WriteSolidBmp(home.path() + "/pictures/15001.bmp", 320, 40, QColor(kPicture));
        test::WriteBytes(home.path() + "/skin.qss", test::SkinBytes(values, {"pictures"}));
        EXPECT_EQ(CSkinFile::Load(home.path() + "/skin.qss"), 1);
        EXPECT_EQ(wnd.Create(), 1);
    }
    ~StatusInfo() override { CSkinFile::Load(""); }

    QImage Grab() const { return wnd.widget()->grab().toImage(); }
};

TEST_F(StatusInfo, PlaceAndLevelBar) {
    QWidget* w = wnd.widget();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), QRect(4, 4, 320, 40));
    EXPECT_EQ(w->objectName().toStdString(), kStatusInfoWndClass);
    EXPECT_EQ(w->windowTitle().toStdString(), kStatusInfoWndTitle);
    EXPECT_FALSE(w->isEnabled());

    const struct {
        int level;
        int lit;
    } cases[] = {{75, 75}, {0, 0}, {30, 30}, {200, 75}, {-3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        wnd.ShowVolumeLevel(c.level);
        const QImage image = Grab();
        for (int i = 0; i < 75; ++i) {
            const int x = 10 + 4 * i;
            ASSERT_EQ(image.pixel(x, 20), i < c.lit ? kLit : kUnlit) << i;
            ASSERT_EQ(image.pixel(x + 1, 29), i < c.lit ? kLit : kUnlit) << i;
            ASSERT_EQ(image.pixel(x + 2, 25), kPicture) << i;  // the gap
        }
        EXPECT_EQ(image.pixel(10, 30), kPicture);
        EXPECT_EQ(image.pixel(310, 25), kPicture);
    }
}

TEST_F(StatusInfo, TitleCutAndClear) {
    const std::string sixteen = "abcdefghijklmnop";
    struct Case {
        int slot;
        std::string text, shown;
    };
    const Case cases[] = {
        {0, sixteen + "日本", sixteen + "･･･"},     // 20 bytes, a lead byte at 16
        {0, sixteen + "日", sixteen + "日"},        // 18 bytes: whole
        {0, sixteen + "qrs", sixteen + "q･･･"},     // 19 bytes: 17 kept
        {0, "abcdefghijklmno日本", "abcdefghijklmno日･･･"},  // byte 16 ends 日
        {3, sixteen + "日本", sixteen + "日本"},    // other slots are not cut
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(wnd.SetText(c.slot, c.text, false), 0);
        EXPECT_EQ(wnd.text(c.slot), c.shown);
    }
    // The texts are drawn in their colour over the picture.
    wnd.SetSlot(kStatusVolumeSlot, std::string(LoadString(57507)));
    EXPECT_EQ(wnd.SetText(0, "ABC", true), 1);
    const auto white_in = [](const QImage& image, QRect r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) n += image.pixel(x, y) == 0xFFFFFFFF;
        return n;
    };
    EXPECT_GT(white_in(Grab(), QRect(4, 2, 40, 14)), 0);

    wnd.ClearTexts();
    for (int slot = 0; slot < 6; ++slot) EXPECT_EQ(wnd.text(slot), "");
    EXPECT_EQ(wnd.text(kStatusVolumeSlot), "音量");
    EXPECT_EQ(journal.Matching("CStatusInfoWnd.SetSlot").size(), 1u);
}

}  // namespace
}  // namespace kiso::tvapp
