// The on-screen displays on Qt's offscreen platform: what they draw into
// their back buffers, where they stand for a picture rectangle, their
// timers on a fake clock and their showing while the picture is hidden.
#include "tv/app/osd_windows.h"

#include "platform/clock/clock.h"
#include "platform/msg/message_queue.h"
#include "platform/testing/temp_home.h"
#include "tv/app/bmp_file_format.h"
#include "tv/app/dib_section.h"
#include "tv/app/registry_key.h"
#include "tv/app/settings_store.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace kiso::tvapp {
namespace {

using namespace std::chrono_literals;

// A picture area 640 x 480 on the screen and a fake clock for the timers.
struct OnScreenDisplays : ::testing::Test {
    testing::TempHome home;
    clock::FakeClock clock;
    msg::MessageQueue queue{clock};
    QWidget video;

    OnScreenDisplays() {
        CSettingsStore::ForgetCachedValues();
        video.setGeometry(0, 0, 640, 480);
        video.show();
    }
    ~OnScreenDisplays() override { CSettingsStore::ForgetCachedValues(); }
    OsdSetup MakeOsdSetup() {
        OsdSetup s;
        s.video = &video;
        return s;
    }
    void Advance(std::chrono::milliseconds ms) {
        clock.Advance(ms);
        queue.DispatchPending();
    }
    // How many pixels of the drawn area have the colour (0x00BBGGRR).
    static int Count(const COSDBaseWnd& w, uint32_t colorref) {
        const QRgb want = qRgb(int(colorref & 0xFF), int(colorref >> 8 & 0xFF), int(colorref >> 16 & 0xFF));
        int n = 0;
        const QImage& b = w.back_buffer();
        for (int y = 0; y < w.drawn_size().height(); ++y)
            for (int x = 0; x < w.drawn_size().width(); ++x)
                if ((b.pixel(x, y) & 0xFFFFFF) == (want & 0xFFFFFF)) ++n;
        return n;
    }
};

TEST_F(OnScreenDisplays, ChannelTextsByKind) {
    COSDChannelWnd osd(MakeOsdSetup());
    osd.OnInitDialog();
    struct Case {
        int kind, channel;
        const char* text;
    };
    const Case cases[] = {{1, 100, "100"}, {1, 113, "C13"}, {1, 7, "7"}, {2, 0, "ビデオ"}, {3, 0, "Sビデオ"}};
    for (const Case& c : cases) {
        ASSERT_EQ(osd.ShowChannel(0, c.kind, c.channel), 1);
        EXPECT_EQ(osd.text(), QString::fromUtf8(c.text));
        // Green text on the colour key.
        EXPECT_GT(Count(osd, kOsdTextColour), 10) << c.text;
        EXPECT_GT(Count(osd, CSettingsStore::GetColorKey()), 10) << c.text;
        EXPECT_LE(osd.drawn_size().height(), 48);
    }
    EXPECT_EQ(osd.ShowChannel(0, 4, 1), 0);
    EXPECT_EQ(osd.text(), QStringLiteral("Sビデオ"));
    EXPECT_TRUE(osd.isVisible());

    // What is shown: the key transparent, the text opaque, the window shaped
    // to the text.
    const QImage shown = osd.Rendered();
    ASSERT_FALSE(shown.isNull());
    int clear = 0, solid = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) (qAlpha(shown.pixel(x, y)) == 0 ? clear : solid)++;
    EXPECT_GT(clear, 0);
    EXPECT_GT(solid, 0);
    EXPECT_FALSE(osd.mask().isEmpty());
    EXPECT_TRUE(osd.mask().boundingRect().width() <= shown.width());
}

TEST_F(OnScreenDisplays, ScaleWithThePicture) {
    COSDChannelWnd osd(MakeOsdSetup());
    osd.OnInitDialog();
    ASSERT_EQ(osd.ShowChannel(0, 1, 12), 1);
    // Placed for the picture area on its own: scale 1, 20 pixels in.
    const QSize text = osd.drawn_size();
    const QPoint at = video.mapToGlobal(QPoint(0, 0));
    EXPECT_DOUBLE_EQ(osd.scale(), 1.0);
    EXPECT_EQ(osd.geometry(), QRect(at.x() + 640 - text.width() - 20, at.y() + 20, text.width(), text.height()));
    // A picture 1280 wide: scale 2, 40 pixels from the top and right edges.
    osd.PlaceWindow(0, 0, 1280, 960);
    EXPECT_DOUBLE_EQ(osd.scale(), 2.0);
    EXPECT_EQ(osd.geometry(), QRect(1280 - 2 * text.width() - 40, 40, 2 * text.width(), 2 * text.height()));

    COSDInfoWnd info(MakeOsdSetup());
    info.OnInitDialog();
    ASSERT_EQ(info.ShowState(1, 0, 0), 1);
    info.PlaceWindow(100, 50, 1380, 1010);
    EXPECT_EQ(info.geometry(), QRect(140, 90, 2 * info.drawn_size().width(), 2 * info.drawn_size().height()));
}

TEST_F(OnScreenDisplays, InformationTimesOut) {
    COSDInfoWnd info(MakeOsdSetup());
    info.OnInitDialog();
    ASSERT_EQ(info.ShowState(4, 1, 0), 1);
    EXPECT_EQ(info.text(), "録画");
    EXPECT_TRUE(info.isVisible());
    Advance(4999ms);
    EXPECT_TRUE(info.isVisible());
    Advance(1ms);
    EXPECT_FALSE(info.isVisible());

    ASSERT_EQ(info.ShowState(4, 0, 0), 1);
    Advance(20000ms);
    EXPECT_TRUE(info.isVisible());
    // Codes without a text change nothing.
    EXPECT_EQ(info.ShowState(16, 1, 100), 0);
    EXPECT_EQ(info.ShowState(0, 1, 100), 0);
    EXPECT_EQ(info.ShowState(32, 1, 100), 0);
    Advance(1000ms);
    EXPECT_TRUE(info.isVisible());
    EXPECT_EQ(info.text(), "録画");
    // The texts of the table's ends.
    EXPECT_STREQ(COSDInfoWnd::StateText(13), "切換中...");
    EXPECT_STREQ(COSDInfoWnd::StateText(21), "早送り");
    EXPECT_STREQ(COSDInfoWnd::StateText(26), "録画 高画質");
    EXPECT_STREQ(COSDInfoWnd::StateText(31), "録画 LP");
    EXPECT_EQ(COSDInfoWnd::StateText(15), nullptr);

    // A still picture shows at 144 x 108 for 5 s.
    const std::string still = home.path() + "/still.bmp";
    DibPtr dib = DibSection::Make(720, 480, 24);
    ASSERT_TRUE(dib && WriteWholeFile(still, EncodeBmp(*dib)));
    ASSERT_EQ(info.ShowPicture(still), 1);
    EXPECT_EQ(info.drawn_size(), QSize(144, 108));
    EXPECT_TRUE(info.text().empty());
    Advance(5000ms);
    EXPECT_FALSE(info.isVisible());
    EXPECT_EQ(info.ShowPicture(home.path() + "/none.bmp"), 0);
}

TEST_F(OnScreenDisplays, TelopCutToTwoLines) {
    COSDTelopWnd telop(MakeOsdSetup());
    telop.OnInitDialog();
    ASSERT_EQ(telop.ShowTelop("ニュース [報道]", 1, 0, 2), 1);
    EXPECT_EQ(telop.drawn_size().height(), 25);
    EXPECT_FALSE(telop.logo_drawn());
    EXPECT_GT(Count(telop, kTelopBoxColour), 100);
    // The box and text are opaque.
    const QImage shown = telop.Rendered();
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(qAlpha(shown.pixel(0, 0)), 255);
    // Bottom left of the picture, 15 pixels in.
    const QPoint at = video.mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(telop.geometry().left(), at.x() + 15);
    EXPECT_EQ(telop.geometry().bottom() + 1, at.y() + 480 - 15);

    std::string three;
    for (int i = 0; i < 12; ++i) three += "今日の天気と各地の話題をお伝えします ";
    ASSERT_EQ(telop.ShowTelop(three, 1, 0, 2), 1);
    EXPECT_EQ(telop.drawn_size().height(), 50);
    EXPECT_LE(telop.drawn_size().width(), 620);

    // An empty text hides it.
    EXPECT_EQ(telop.ShowTelop("", 1, 0, 2), 0);
    EXPECT_FALSE(telop.isVisible());

    // The logo from the installation folder, before the text.
    const std::string folder = home.path() + "/app";
    std::filesystem::create_directories(folder);
    DibPtr logo = DibSection::Make(60, 25, 24);
    ASSERT_TRUE(logo && WriteWholeFile(folder + "/" + kTelopLogoFile, EncodeBmp(*logo)));
    CRegistryKey app("Software\\Corvane\\KQ-Kiso\\AppPath");
    app.CreateKey(kRootLocalMachine);
    app.WriteString(kRootLocalMachine, "APP_PATH", folder);
    CSettingsStore::ForgetCachedValues();
    ASSERT_EQ(telop.ShowTelop("ニュース", 1, 1, 2), 1);
    EXPECT_TRUE(telop.logo_drawn());
    EXPECT_GT(telop.drawn_size().width(), 60);
}

TEST_F(OnScreenDisplays, WaitForThePicture) {
    COSDChannelWnd osd(MakeOsdSetup());
    osd.OnInitDialog();
    video.hide();
    ASSERT_EQ(osd.ShowChannel(0, 1, 5), 1);
    EXPECT_FALSE(osd.isVisible());
    Advance(3000ms);
    EXPECT_FALSE(osd.isVisible());
    video.show();
    Advance(1000ms);
    EXPECT_TRUE(osd.isVisible());
    // Hidden again, it stays hidden when the retry would have come.
    osd.Hide();
    Advance(2000ms);
    EXPECT_FALSE(osd.isVisible());
}

}  // namespace
}  // namespace kiso::tvapp
