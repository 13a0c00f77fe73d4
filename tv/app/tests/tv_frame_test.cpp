// The TV frame built from our default skin on Qt's offscreen platform: the
// 4:3 sizing rule, the hit test, MoveResize's checks, the title buttons and
// what the frame and its picture area send to a recording main window; and
// the frame with its displays on an X server of its own.
#include "tv/app/tv_frame_wnd.h"

#include "platform/clock/clock.h"
#include "platform/dynlib/dynlib.h"
#include "platform/msg/message_queue.h"
#include "platform/testing/temp_home.h"
#include "tv/app/osd_windows.h"
#include "tv/app/settings_store.h"
#include "tv/app/skin_file.h"
#include "tv/app/tests/main_module_harness.h"
#include "tv/app/tests/skin_test_support.h"
#include "tv/app/tests/viewer_test_support.h"
#include "tv/clipfile.h"
#include "tv/proginfo.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace kiso::tvapp {
namespace {

using FrameMessage = test::WindowMessage;

// The default skin, a main window that records what reaches it and a
// 1024 x 768 screen.
struct TVFrame : ::testing::Test {
    testing::TempHome home;
    clock::FakeClock clock;
    msg::MessageQueue queue{clock};
    std::vector<FrameMessage> received;
    std::vector<int> keys;
    msg::WindowId main = queue.CreateWindow("Main", "", [this](uint32_t m, msg::WParam w, msg::LParam l) {
        received.push_back({m, w, l});
        return msg::LResult{0};
    });
    FixedScreenSource screen{{1024, 768, 32}};

    TVFrame() {
        CSettingsStore::ForgetCachedValues();
        EXPECT_EQ(CSkinFile::Load(DefaultSkinPath()), 1);
    }
    ~TVFrame() override {
        CSkinFile::Load("");
        CSettingsStore::ForgetCachedValues();
    }
    FrameSetup MakeFrameSetup() {
        FrameSetup s;
        s.main = main;
        s.keys = [this](int key, uint32_t) {
            keys.push_back(key);
            return 1;
        };
        s.screen = &screen;
        s.work_area = [] { return QRect(0, 0, 1024, 768); };
        return s;
    }
    std::vector<FrameMessage> Of(uint32_t message) const {
        std::vector<FrameMessage> out;
        for (const auto& m : received)
            if (m.message == message) out.push_back(m);
        return out;
    }
    void Mouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, QPoint at) {
        QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, button, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
        queue.DispatchPending();
    }
};

// ---- the rule, as a table ----

TEST_F(TVFrame, SizingRuleKeepsTheFourToThreePictureByTheDraggedEdge) {
    // The default skin's frame: a title of 22, margins of 8 by 8.
    FrameSizing s;
    s.title_height = 22;
    s.margin_width = 8;
    s.margin_height = 8;
    s.work_height = 768;
    struct Case {
        const char* what;
        FrameEdge edge;
        FrameRect in, want;
        bool cut;
    };
    const Case cases[] = {
        // The picture 640 wide gets 480 high: 480 + 22 + 8.
        {"right edge sets the height", FrameEdge::Right, {100, 100, 748, 400}, {100, 100, 748, 610}, false},
        {"left edge keeps the right", FrameEdge::Left, {50, 100, 698, 300}, {50, 100, 698, 610}, false},
        {"bottom edge sets the width", FrameEdge::Bottom, {100, 100, 600, 490}, {100, 100, 588, 490}, false},
        {"top edge keeps the bottom", FrameEdge::Top, {100, 200, 700, 590}, {100, 200, 588, 590}, false},
        {"corner takes the larger side", FrameEdge::BottomRight, {0, 0, 400, 400}, {0, 0, 501, 400}, false},
        // Grown above the screen: moved down to 0, keeping its height.
        {"top-left corner keeps the bottom right", FrameEdge::TopLeft, {100, 100, 748, 200}, {100, 0, 748, 510}, false},
        {"wider than the work area allows", FrameEdge::Right, {0, 0, 1100, 300}, {0, 0, 989, 768}, true},
    };
    for (const Case& c : cases) {
        const FrameSizingOutcome out = ApplyFrameSizingRule(c.edge, c.in, s);
        const FrameRect& r = out.rect;
        EXPECT_EQ(r, c.want) << c.what << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
        EXPECT_EQ(out.cut, c.cut) << c.what;
    }

    // A work area 768 high with a 20-pixel title allows 992 wide.
    s.title_height = 20;
    const FrameSizingOutcome wide = ApplyFrameSizingRule(FrameEdge::Right, {0, 0, 1200, 300}, s);
    EXPECT_EQ(wide.rect.width(), 992);
    EXPECT_TRUE(wide.cut);
    EXPECT_EQ(ApplyFrameSizingRule(FrameEdge::Right, {0, 0, 992, 300}, s).rect.width(), 992);

    // Off to the left: moved right to 0 keeping its width.
    EXPECT_EQ(ApplyFrameSizingRule(FrameEdge::Bottom, {-30, 10, 458, 370}, s).rect, (FrameRect{0, 10, 450, 370}));
    // Requested placement and the partly-space area hold the rectangle.
    s.requested = FrameRect{10, 10, 658, 518};
    EXPECT_EQ(ApplyFrameSizingRule(FrameEdge::Right, {0, 0, 900, 900}, s).rect, (FrameRect{10, 10, 658, 518}));
    s.partly_area = FrameRect{0, 0, 300, 200};
    EXPECT_EQ(ApplyFrameSizingRule(FrameEdge::Right, {0, 0, 900, 900}, s).rect, (FrameRect{0, 0, 300, 200}));
}

TEST_F(TVFrame, HitTestSizesByThirdsBelowTheTitle) {
    struct Case {
        int x, y;
        FrameHit want;
    };
    // 648 x 510, the title and margin 30 high.
    const Case cases[] = {
        {10, 500, FrameHit::BottomLeft}, {215, 340, FrameHit::BottomLeft}, {216, 340, FrameHit::Bottom},
        {431, 400, FrameHit::Bottom},    {432, 400, FrameHit::BottomRight}, {2, 100, FrameHit::Left},
        {323, 100, FrameHit::Left},      {324, 100, FrameHit::Right},       {300, 29, FrameHit::Client},
        {2, 10, FrameHit::Client},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrameHitTest(c.x, c.y, 648, 510, 30, false), c.want) << c.x << "," << c.y;
    EXPECT_EQ(FrameHitTest(10, 500, 648, 510, 30, true), FrameHit::Client);
}

// ---- the frame ----

TEST_F(TVFrame, MoveResizeRefusesWhatDoesNotFit) {
    CTVFrameWnd frame(MakeFrameSetup());
    ASSERT_EQ(frame.OnInitDialog(), 1);
    EXPECT_EQ(frame.title_bar().TitleHeight(), 22);
    struct Case {
        FrameRect r;
        int want;
    };
    const Case cases[] = {
        {{0, 0, 100, 100}, 0},      // below the skin's minimum
        {{0, 0, 1024, 700}, 0},     // as wide as the screen
        {{0, 0, 700, 768}, 0},      // as high as the screen
        {{900, 100, 1300, 500}, 0}, // partly off the screen
        {{-5, 100, 500, 500}, 0},
        {{10, 10, 658, 520}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame.MoveResize(c.r.left, c.r.top, c.r.right, c.r.bottom), c.want)
            << c.r.left << "," << c.r.top << "," << c.r.right << "," << c.r.bottom;
    EXPECT_EQ(frame.geometry(), QRect(10, 10, 648, 510));
    // A bottom of -1 comes from the width, a right of -1 from the height.
    EXPECT_EQ(frame.MoveResize(20, 20, 668, -1), 1);
    EXPECT_EQ(frame.geometry(), QRect(20, 20, 648, 510));
    EXPECT_EQ(frame.MoveResize(30, 30, -1, 540), 1);
    EXPECT_EQ(frame.geometry(), QRect(30, 30, 648, 510));
    EXPECT_EQ(frame.CalcFrameSize(QSize(700, 300)), QSize(700, 549));
}

TEST_F(TVFrame, TitleButtonsAndDoubleClicks) {
    CTVFrameWnd frame(MakeFrameSetup());
    ASSERT_EQ(frame.OnInitDialog(), 1);
    ASSERT_EQ(frame.MoveResize(10, 10, 658, 520), 1);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    received.clear();
    CTitleButtons& b = frame.title_buttons();
    // The buttons sit at their skin places right of the right part.
    const int right_part = 648 - 100;
    EXPECT_EQ(b.close()->pos(), QPoint(right_part + 76, 2));
    EXPECT_EQ(b.max_restore()->pos(), QPoint(right_part + 52, 2));

    // A double click on the buttons' area does nothing; elsewhere it
    // maximises.
    Mouse(&frame, QEvent::MouseButtonDblClick, Qt::LeftButton, QPoint(right_part + 10, 10));
    EXPECT_TRUE(Of(msg::WM_COMMAND).empty());
    Mouse(&frame, QEvent::MouseButtonDblClick, Qt::LeftButton, QPoint(60, 10));
    EXPECT_EQ(Of(msg::WM_COMMAND), (std::vector<FrameMessage>{{msg::WM_COMMAND, kCmdMaximise, 0}}));
    received.clear();

    // The buttons' commands are posted on while forwarding is on.
    msg::SendMessage(frame.own_window(), msg::WM_COMMAND, kCmdTitleClose, 0);
    queue.DispatchPending();
    EXPECT_EQ(Of(msg::WM_COMMAND).size(), 1u);
    frame.SetCommandsBlocked(true);
    msg::SendMessage(frame.own_window(), msg::WM_COMMAND, kCmdTitleClose, 0);
    queue.DispatchPending();
    EXPECT_EQ(Of(msg::WM_COMMAND).size(), 1u);

    // Tips: close only while enabled, none for restore.
    EXPECT_EQ(b.close()->toolTip(), QStringLiteral("終了"));
    frame.EnableCloseButton(false);
    EXPECT_FALSE(b.close()->isEnabled());
    EXPECT_TRUE(b.close()->toolTip().isEmpty());
    EXPECT_EQ(b.max_restore()->toolTip(), QStringLiteral("最大化"));
    frame.SetFullScreenButton(true);
    EXPECT_EQ(b.max_restore()->control_id(), kCmdRestore);
    EXPECT_TRUE(b.max_restore()->toolTip().isEmpty());
    EXPECT_FALSE(b.help()->isVisible());
    EXPECT_TRUE(b.max_restore()->isVisible());
    frame.SetFullScreenButton(false);
    EXPECT_TRUE(b.help()->isVisible());

    // Key releases go to the key map; presses are swallowed.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_F5, Qt::NoModifier);
    QApplication::sendEvent(&frame, &press);
    QApplication::sendEvent(&frame, &release);
    EXPECT_EQ(keys, (std::vector<int>{116}));
}

TEST_F(TVFrame, PictureAreaFollowsTheSizeAndSendsClicks) {
    CTVFrameWnd frame(MakeFrameSetup());
    ASSERT_EQ(frame.OnInitDialog(), 1);
    ASSERT_EQ(frame.MoveResize(10, 10, 658, 520), 1);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    CVideoDrawAreaWnd* area = frame.VideoArea();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->geometry(), QRect(4, 26, 640, 480));
    EXPECT_NE(area->token(), 0u);

    received.clear();
    frame.resize(808, 630);
    queue.DispatchPending();
    EXPECT_EQ(area->geometry(), QRect(4, 26, 800, 600));
    EXPECT_EQ(area->display_state(), kVideoStateNormal);
    ASSERT_FALSE(Of(kMsgFrameGeometry).empty());
    EXPECT_EQ(Of(kMsgFrameGeometry).back(), (FrameMessage{kMsgFrameGeometry, 808, 630 - 22}));
    EXPECT_EQ(frame.remembered_rect(), (FrameRect{10, 10, 818, 640}));

    // A left click tells the main window; a right click only in full screen.
    received.clear();
    Mouse(area, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(5, 5));
    Mouse(area, QEvent::MouseButtonPress, Qt::RightButton, QPoint(5, 5));
    EXPECT_EQ(received, (std::vector<FrameMessage>{{kMsgPictureClick, 0, 0}}));
    area->SetDisplayState(kVideoStateFullScreen);
    received.clear();
    Mouse(area, QEvent::MouseButtonPress, Qt::RightButton, QPoint(5, 5));
    EXPECT_EQ(received, (std::vector<FrameMessage>{{kMsgPictureRightClick, 0, 0}}));

    // Requested placement holds the rectangle; leaving it puts back the old.
    frame.EnterRequestedRect(FrameRect{100, 100, 428, 370});
    EXPECT_EQ(frame.geometry(), QRect(100, 100, 328, 270));
    EXPECT_EQ(frame.HitTest(QPoint(10, 260)), FrameHit::Client);
    frame.LeaveRequestedRect(true);
    EXPECT_EQ(frame.geometry(), QRect(10, 10, 808, 630));
}

TEST_F(TVFrame, KeepsItsRectangleInTheSettings) {
    {
        CTVFrameWnd frame(MakeFrameSetup());
        ASSERT_EQ(frame.OnInitDialog(), 1);
        ASSERT_EQ(frame.MoveResize(40, 50, 688, 560), 1);
    }
    SettingsRect stored;
    ASSERT_EQ(CSettingsStore::LoadTVWindowRect(stored), 1);
    EXPECT_EQ((FrameRect{stored.left, stored.top, stored.right, stored.bottom}), (FrameRect{40, 50, 688, 560}));
    CTVFrameWnd again(MakeFrameSetup());
    ASSERT_EQ(again.OnInitDialog(), 1);
    again.RestoreStoredRect();
    EXPECT_EQ(again.geometry(), QRect(40, 50, 648, 510));
}

// ---- on an X server ----

#if defined(__SANITIZE_THREAD__)
#define KISO_FRAME_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KISO_FRAME_UNDER_TSAN 1
#endif
#endif

// The root window's picture, taken by ImageMagick's import.
QImage FrameScreenShot(const std::string& folder) {
    const std::string file = folder + "/shot.png";
    std::filesystem::remove(file);
    process::Process p;
    if (process::Spawn({"import", "-window", "root", file}, {}, &p) != process::SpawnResult::Ok) return {};
    int code = -1;
    if (p.Wait(30000, &code) != process::WaitResult::Exited || code != 0) return {};
    return QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB32);
}

// Whether `shot` holds `want` at `at`.
bool FrameShotHolds(const QImage& shot, const QImage& want, QPoint at) {
    if (want.isNull() || shot.isNull()) return false;
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x)
            if ((shot.pixel(at.x() + x, at.y() + y) & 0xFFFFFF) != (want.pixel(x, y) & 0xFFFFFF)) return false;
    return true;
}

// Run by FrameScreens.UnderXvfb in a child on the X server: the viewer on
// the fake engine, its frame shown with the telop and the channel display.
TEST(FrameScreens, OnTheXServer) {
    if (!std::getenv("KISO_TEST_FRAME_SCREENS")) GTEST_SKIP() << "run by FrameScreens.UnderXvfb";
    test::ModuleSandbox sb;
    test::Harness h;
    h.Run([&] {
        CKISO_MainModule& m = *h.module;
        CTVFrameWnd* frame = m.frame().frame();
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(frame->MoveResize(100, 60, 748, 570), 1);
        m.frame().Show(true);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
        COSDTelopWnd* telop = m.telop().display();
        COSDChannelWnd* channel = m.osd_channel().display();
        ASSERT_TRUE(telop && channel);
        ASSERT_EQ(telop->ShowTelop("テスト番組", 1, 0, 2), 1);
        ASSERT_EQ(channel->ShowChannel(0, 1, 8), 1);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(telop));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(channel));

        const QImage left = test::CurrentSkinPicture(20001), middle = test::CurrentSkinPicture(20002);
        const QRect picture(frame->VideoArea()->mapToGlobal(QPoint(0, 0)), frame->VideoArea()->size());
        QImage shot;
        bool title = false, box = false, around = false;
        for (int i = 0; i < 100 && !(title && box && around); ++i) {
            testing::RunQtFor(50);
            shot = FrameScreenShot(sb.home.path());
            if (shot.isNull()) continue;
            // The left picture, then the middle one tiled after it.
            title = FrameShotHolds(shot, left, QPoint(100, 60)) &&
                    FrameShotHolds(shot, middle, QPoint(100 + left.width(), 60)) &&
                    FrameShotHolds(shot, middle, QPoint(100 + left.width() + 10 * middle.width(), 60));
            // The telop box in its colour at its place, with light text in it.
            const QRect t = telop->geometry();
            int box_pixels = 0, text_pixels = 0;
            for (int y = t.top(); y <= t.bottom(); ++y)
                for (int x = t.left(); x <= t.right(); ++x) {
                    const QRgb c = shot.pixel(x, y) & 0xFFFFFF;
                    if (c == 0x461A30) ++box_pixels;
                    if (qRed(c) > 0xC0 && qGreen(c) > 0xC0 && qBlue(c) > 0xC0) ++text_pixels;
                }
            box = t.width() > 0 && box_pixels > t.width() * t.height() / 3 && text_pixels > 20;
            // Around the channel display's digit the picture area shows (black
            // here), nowhere the colour key; the digit is green.
            const QRect c = channel->geometry();
            int key = 0, green = 0, black = 0;
            for (int y = c.top(); y <= c.bottom(); ++y)
                for (int x = c.left(); x <= c.right(); ++x) {
                    const QRgb p = shot.pixel(x, y) & 0xFFFFFF;
                    if (p == 0x100010) ++key;
                    if (p == 0x00FF00) ++green;
                    if (p == 0) ++black;
                }
            around = picture.contains(c) && key == 0 && green > 10 && black > 10;
        }
        EXPECT_TRUE(title) << "the title bar's pictures";
        EXPECT_TRUE(box) << "the telop's box and text";
        EXPECT_TRUE(around) << "the picture around the channel display";
        if (const char* keep = std::getenv("KISO_TEST_KEEP_SHOT"); keep && !(title && box && around))
            shot.save(QString::fromUtf8(keep));
    });
}

// Runs a test of this program in a child on an X server of its own (1024 x
// 768), unless something it needs is missing.
void FrameTestUnderXvfb(const char* filter, const char* marker) {
#ifdef KISO_FRAME_UNDER_TSAN
    GTEST_SKIP() << "Qt's xcb plug-in under ThreadSanitizer";
#endif
    if (std::system("command -v import >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick import";
    testing::TempHome home;
    test::XvfbServer xvfb(home.path(), "1024x768x24");
    if (xvfb.display().empty()) GTEST_SKIP() << "no Xvfb";
    EXPECT_EQ(test::RunTestOnDisplay(xvfb.display(), filter, marker), 0);
}

TEST(FrameScreens, UnderXvfb) { FrameTestUnderXvfb("FrameScreens.OnTheXServer", "KISO_TEST_FRAME_SCREENS"); }

// Run by FrameScreens.FullScreenUnderXvfb: full screen shows the frame's
// picture area edge to edge with no panel; back in the window the frame has
// its place again.
TEST(FrameScreens, FullScreenOnTheXServer) {
    if (!std::getenv("KISO_TEST_FULL_SCREEN")) GTEST_SKIP() << "run by FrameScreens.FullScreenUnderXvfb";
    test::ModuleSandbox sb;
    test::Harness h;
    test::RunLive(h, [&] {
        CKISO_MainModule& m = *h.module;
        CTVFrameWnd* frame = m.frame().frame();
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(frame->MoveResize(100, 60, 748, 570), 1);
        m.frame().Show(true);
        msg::SendMessage(m.window(), msg::WM_COMMAND, 726, 0);  // the control panel shown
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
        ASSERT_EQ(m.IsPanelVisible(), 1);
        testing::RunQtFor(200);
        const QRect before = frame->geometry();

        msg::SendMessage(m.window(), msg::WM_COMMAND, kCmdMaximise, 0);
        const QRect screen(0, 0, 1024, 768);
        QImage shot;
        long others = -1;
        for (int i = 0; i < 100 && frame->geometry() != screen; ++i) testing::RunQtFor(50);
        for (int i = 0; i < 10 && others != 0; ++i) {
            testing::RunQtFor(100);
            shot = FrameScreenShot(sb.home.path());
            if (shot.isNull() || shot.size() != screen.size()) continue;
            // Only the frame's restore button may show over the picture.
            const QWidget* button = frame->title_buttons().max_restore();
            const QRect kept = button && button->isVisible()
                                   ? QRect(button->mapToGlobal(QPoint(0, 0)), button->size())
                                   : QRect();
            others = 0;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x)
                    others += (shot.pixel(x, y) & 0xFFFFFF) != 0 && !kept.contains(x, y);
        }
        EXPECT_EQ(frame->geometry(), screen);
        EXPECT_EQ(others, 0) << "pixels besides the black picture area";
        EXPECT_EQ(m.IsPanelVisible(), 0);
        EXPECT_EQ(m.app_state().display_state, kDisplayFullScreen);
        if (const char* keep = std::getenv("KISO_TEST_KEEP_SHOT"); keep && others != 0) shot.save(QString::fromUtf8(keep));

        msg::SendMessage(m.window(), msg::WM_COMMAND, kCmdRestore, 0);
        for (int i = 0; i < 100 && frame->geometry() != before; ++i) testing::RunQtFor(50);
        EXPECT_EQ(frame->geometry(), before);
        EXPECT_EQ(m.app_state().display_state, kDisplayNormal);
        EXPECT_EQ(m.IsPanelVisible(), 1);
    });
}

TEST(FrameScreens, FullScreenUnderXvfb) {
    FrameTestUnderXvfb("FrameScreens.FullScreenOnTheXServer", "KISO_TEST_FULL_SCREEN");
}

// ---- a viewer session on an X server ----

// The green pixels (the channel number's digits) of the channel display
// in `shot`, as a mask of its rectangle.
std::vector<bool> ScenarioDigitMask(const QImage& shot, const QRect& at) {
    std::vector<bool> mask;
    for (int y = at.top(); y <= at.bottom(); ++y)
        for (int x = at.left(); x <= at.right(); ++x)
            mask.push_back(shot.valid(x, y) && (shot.pixel(x, y) & 0xFFFFFF) == 0x00FF00);
    return mask;
}

// A screenshot until the channel display shows a number in green over the
// picture: its digit mask, empty if it never did.
std::vector<bool> ScenarioChannelNumberOnScreen(const std::string& folder, const COSDChannelWnd& channel) {
    for (int i = 0; i < 60; ++i) {
        testing::RunQtFor(50);
        const QImage shot = FrameScreenShot(folder);
        if (shot.isNull() || !channel.isVisible()) continue;
        const std::vector<bool> mask = ScenarioDigitMask(shot, channel.geometry());
        if (std::count(mask.begin(), mask.end(), true) > 10) return mask;
    }
    return {};
}

// The side files in `folder`.
std::vector<std::filesystem::path> ScenarioSideFiles(const std::string& folder) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".rcx") out.push_back(e.path());
    return out;
}

// Run by ViewerScenario.UnderXvfb in a child on the X server: the main
// window on the fake engine with the default skin and the recording folder
// in the home; a click on the record button records, the length counts on
// the status bar, the stop writes the programme information at once and the
// side file 4 s later; the timeshift, then the next channel, whose number
// the channel display shows.
TEST(ViewerScenario, OnTheXServer) {
    if (!std::getenv("KISO_TEST_VIEWER_SCENARIO")) GTEST_SKIP() << "run by ViewerScenario.UnderXvfb";
    test::CommandSandbox cs;
    const std::string folder = cs.sb.home.path();
    test::WriteTestStation(2, 2, 2, "第二局");
    test::Boxes boxes;
    test::Harness h(-1, true);  // the window's timers on the fake clock
    h.free_bytes = [](const std::string&) { return std::optional<uint64_t>(uint64_t(5) << 30); };
    const std::string bin = std::getenv("KISO_TEST_BIN") ? std::getenv("KISO_TEST_BIN") : ".";
    dynlib::Library proginfo;
    ASSERT_EQ(proginfo.Open(bin + "/KISO_PROGINFO.so"), dynlib::Result::Ok);
    EPGINFO_GetEPGInfo_fn get_info = nullptr;
    ASSERT_EQ(proginfo.Function("EPGINFO_GetEPGInfo", get_info), dynlib::Result::Ok);
    // Steps on the fake clock, with the timers that came due dispatched.
    auto advance = [&](std::chrono::milliseconds by) {
        h.clock.Advance(by);
        h.queue.DispatchPending();
        testing::RunQtFor(0);
    };
    std::string media;
    h.Run([&] {
        CKISO_MainModule& m = *h.module;
        ASSERT_GE(m.controller().ChangeMode(kEngineLive), 0);
        m.app_state().SetMode(kEngineLive);
        m.app_state().input_kind = kInputTuner;
        m.RefreshControls(0);
        CTVFrameWnd* frame = m.frame().frame();
        CMainCtrlPanel* panel = m.main_panel().panel();
        ASSERT_TRUE(frame && panel);
        ASSERT_EQ(frame->MoveResize(100, 60, 748, 570), 1);
        m.frame().Show(true);
        m.main_panel().Show(true);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));

        // Record, by the panel's button.
        const std::time_t before = std::time(nullptr);
        QTest::mouseClick(panel->operations().Find(kCmdRecord)->widget, Qt::LeftButton);
        for (int i = 0; i < 200 && !m.app_state().recording && boxes.ids.empty(); ++i) testing::RunQtFor(10);
        ASSERT_NE(m.app_state().recording, 0) << "no recording; boxes " << boxes.ids.size();
        const auto log = h.script.Log();
        const auto capture = std::find_if(log.begin(), log.end(), [](const std::string& l) {
            return l.rfind("1:StartCaptureToHDD(", 0) == 0;
        });
        ASSERT_NE(capture, log.end());
        media = capture->substr(20, capture->size() - 21);
        std::smatch stamp;
        const std::string name = std::filesystem::path(media).filename().string();
        ASSERT_TRUE(std::regex_match(name, stamp, std::regex(R"((\d{12})\.mpg)"))) << media;
        EXPECT_EQ(std::filesystem::path(media).parent_path(), std::filesystem::path(folder));
        // The name is the start's local time (the second it began in, or the next).
        std::vector<std::string> stamps;
        for (std::time_t t = before; t <= std::time(nullptr); ++t) {
            std::tm tm{};
            localtime_r(&t, &tm);
            char buf[16];
            std::strftime(buf, sizeof buf, "%y%m%d%H%M%S", &tm);
            stamps.push_back(buf);
        }
        EXPECT_NE(std::find(stamps.begin(), stamps.end(), stamp[1].str()), stamps.end()) << name;
        std::ofstream(media) << "pack";  // the fake engine writes no stream

        // The length counts second by second on its status slot.
        const int length_slot = m.parts().SkinValue(111);
        for (int s = 1; s <= 2; ++s) {
            h.script.SetPlayTimes(0, int64_t(s) * 10'000'000);
            advance(std::chrono::milliseconds(1000));
            EXPECT_EQ(m.status().text(length_slot), s == 1 ? "0時間00分01秒 " : "0時間00分02秒 ");
        }

        // Stop by the panel's button once its hold after the start is over.
        advance(std::chrono::milliseconds(8100));
        CSkinButtonBase* stop = panel->operations().Find(kCmdStopRecording)->widget;
        ASSERT_TRUE(stop->isEnabled());
        QTest::mouseClick(stop, Qt::LeftButton);
        for (int i = 0; i < 200 && m.app_state().recording; ++i) testing::RunQtFor(10);
        ASSERT_EQ(m.app_state().recording, 0);
        EXPECT_TRUE(h.EngineCalled({"1:StopCaptureToHDD"}));
        const std::string epg = media.substr(0, media.size() - 4) + ".epg";
        std::array<uint8_t, KISO_PROGINFO_READ_RECORD_SIZE> info{};
        EXPECT_EQ(get_info(epg.c_str(), KISO_PROGINFO_CALLER, 1, info.data()), 0) << epg;
        // The side file 4 s after the stop, not before.
        advance(std::chrono::milliseconds(3990));
        EXPECT_TRUE(ScenarioSideFiles(folder).empty());
        advance(std::chrono::milliseconds(10));
        const auto sides = ScenarioSideFiles(folder);
        ASSERT_EQ(sides.size(), 1u);
        std::array<uint8_t, RCX_RECORD_SIZE> side{};
        int32_t size = RCX_RECORD_SIZE;
        ASSERT_EQ(RCX_LoadFile(sides[0].c_str(), side.data(), &size, 0), RCX_OK);
        const std::string named(reinterpret_cast<const char*>(side.data() + RCX_OFS_MEDIA_NAME),
                                ::strnlen(reinterpret_cast<const char*>(side.data() + RCX_OFS_MEDIA_NAME),
                                          RCX_MEDIA_NAME_BYTES));
        EXPECT_NE(named.find(name), std::string::npos) << named;

        // The timeshift, then the next channel: its number on the screen.
        COSDChannelWnd* channel = m.osd_channel().display();
        ASSERT_NE(channel, nullptr);
        msg::SendMessage(m.window(), msg::WM_COMMAND, kCmdTimeshift, 0);
        EXPECT_EQ(m.app_state().engine_mode, kEngineTimeshift);
        const std::vector<bool> first = ScenarioChannelNumberOnScreen(folder, *channel);
        EXPECT_FALSE(first.empty()) << "no channel number in the timeshift";
        msg::SendMessage(m.window(), msg::WM_COMMAND, kCmdChannelUp, 0);
        int display = 0;
        m.channels().GetCurrent(nullptr, nullptr, &display);
        EXPECT_EQ(display, 2);
        EXPECT_EQ(channel->text(), "2");
        const std::vector<bool> second = ScenarioChannelNumberOnScreen(folder, *channel);
        EXPECT_FALSE(second.empty()) << "no channel number on the screen";
        EXPECT_NE(first, second) << "the number did not change on the screen";
    });
    EXPECT_TRUE(boxes.ids.empty());
    SetForcedMute(0);
}

TEST(ViewerScenario, UnderXvfb) { FrameTestUnderXvfb("ViewerScenario.OnTheXServer", "KISO_TEST_VIEWER_SCENARIO"); }

}  // namespace
}  // namespace kiso::tvapp
