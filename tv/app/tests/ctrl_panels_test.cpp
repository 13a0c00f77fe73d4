// The main and mini control panels built from our default skin on Qt's
// offscreen platform, their timers driven on a fake clock, and what they
// send or post to a recording main window.
#include "tv/app/main_ctrl_panel.h"
#include "tv/app/mini_ctrl_panel.h"

#include "platform/clock/clock.h"
#include "platform/msg/message_queue.h"
#include "platform/testing/temp_home.h"
#include "tv/app/settings_store.h"
#include "tv/app/skin_file.h"
#include "tv/app/tests/main_module_harness.h"
#include "tv/app/tests/skin_test_support.h"
#include "tv/app/tests/viewer_test_support.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

namespace kiso::tvapp {
namespace {

using namespace std::chrono_literals;

using PanelMessage = test::WindowMessage;

// The default skin loaded, a main window that records what reaches it and
// a fake clock for the panels' timers.
struct PanelsFixture : ::testing::Test {
    testing::TempHome home;
    clock::FakeClock clock;
    msg::MessageQueue queue{clock};
    std::vector<PanelMessage> received;
    msg::WindowId main = queue.CreateWindow("Main", "", [this](uint32_t m, msg::WParam w, msg::LParam l) {
        received.push_back({m, w, l});
        return msg::LResult{0};
    });

    PanelsFixture() {
        CSettingsStore::ForgetCachedValues();
        EXPECT_EQ(CSkinFile::Load(DefaultSkinPath()), 1);
    }
    ~PanelsFixture() override {
        CSkinFile::Load("");
        CSettingsStore::ForgetCachedValues();
    }
    void Advance(std::chrono::milliseconds total) {
        for (auto t = 0ms; t < total; t += 100ms) {
            clock.Advance(100ms);
            queue.DispatchPending();
        }
        queue.DispatchPending();
    }
    std::vector<PanelMessage> Of(uint32_t message) const {
        std::vector<PanelMessage> out;
        for (const auto& r : received)
            if (r.message == message) out.push_back(r);
        return out;
    }
};

struct MainPanelFixture : PanelsFixture {
    FixedScreenSource screen{ScreenMetrics{1024, 768, 32}};
    CMainCtrlPanel panel{&screen};
    MainPanelFixture() {
        panel.SetMainWnd(main);
        EXPECT_EQ(panel.OnInitDialog(), 1);
    }
};

using MainCtrlPanel = MainPanelFixture;

TEST_F(MainCtrlPanel, IsButtonEnabledNamesExactlyOneButton) {
    panel.SetButtonEnables(0xFFFFFFFF, 0xFFFFFFFF);
    struct Case {
        uint32_t first, second;
        int want;
    };
    const Case cases[] = {
        {kSeekBarBit, 0, 1},   // the seek bar
        {0, 0x40000, 1},       // file play
        {0x3, 0, 0},           // two bits
        {0, 0x10, 0},          // a media-library mode
        {1u << 25, 0, 1},      // the sibling tools (hidden, still enabled)
        {0x1000, 0x1, 0},      // both words
        {0, 0x400, 1},         // eject: hidden without DVD-RAM recording, enabled by mask
        {0, 0x80000, 0},       // the DVD-RAM destination likewise
        {0, 0x4, 1},           // display toggle on a large screen
        {0, 0x2, 1},           // rewind offered by default
    };
    for (const Case& c : cases)
        EXPECT_EQ(panel.IsButtonEnabled(c.first, c.second), c.want) << std::hex << c.first << " " << c.second;

    panel.SetButtonEnables(0x1000, 0x10000);  // record and live only
    EXPECT_EQ(panel.IsButtonEnabled(0x1000, 0), 1);
    EXPECT_EQ(panel.IsButtonEnabled(0x1, 0), 0);
    EXPECT_EQ(panel.IsButtonEnabled(kSeekBarBit, 0), 0);
    EXPECT_EQ(panel.IsButtonEnabled(0, 0x10000), 1);
    EXPECT_EQ(panel.IsButtonEnabled(0, 0x40000), 0);
}

TEST_F(MainCtrlPanel, ModeButtonsRememberTheLastValue) {
    panel.SetTVModeButtons(2);
    EXPECT_EQ(panel.tv_modes().button(1)->control_id(), 779u);
    EXPECT_EQ(panel.tv_modes().button(0)->control_id(), 778u);
    // Forced back by hand: the second identical call must not touch it.
    panel.tv_modes().button(1)->SelectState(780);
    panel.SetTVModeButtons(2);
    EXPECT_EQ(panel.tv_modes().button(1)->control_id(), 780u);
    panel.SetRecDestButtons(2);
    EXPECT_EQ(panel.tv_modes().button(3)->control_id(), 783u);
    EXPECT_EQ(panel.tv_modes().button(4)->control_id(), 786u);
    panel.SetRecDestButtons(1);
    EXPECT_EQ(panel.tv_modes().button(3)->control_id(), 784u);
    EXPECT_EQ(panel.tv_modes().button(4)->control_id(), 785u);
}

TEST_F(MainCtrlPanel, SeekRepeatAndSkips) {
    panel.SetButtonEnables(0xFFFFFFFF, 0xFFFFFFFF);
    panel.SetSeekRange(100);
    panel.SetSeekPos(95);
    panel.StartSeekRepeat(200, 10);  // the first step reaches the end
    EXPECT_EQ(panel.seek_bar()->value(), 100);
    EXPECT_EQ(Of(msg::WM_COMMAND), (std::vector<PanelMessage>{{msg::WM_COMMAND, 4028, 0}}));
    received.clear();
    Advance(1000ms);
    EXPECT_TRUE(received.empty());  // no timer was started

    panel.SetSeekPos(50);
    panel.StartSeekRepeat(200, -10);
    Advance(1000ms);  // 40, then 30 20 10 0 on the ticks; 0 plays
    EXPECT_EQ(panel.seek_bar()->value(), 0);
    EXPECT_EQ(Of(msg::WM_COMMAND), (std::vector<PanelMessage>{{msg::WM_COMMAND, 4030, 0}}));
    EXPECT_EQ(Of(kMsgSeekTo).back(), (PanelMessage{kMsgSeekTo, 0, 4096}));
    EXPECT_EQ(Of(kMsgSeekTo).size(), 5u);

    // Skip back from 3 with the stored step of 5: 0, and the button reset.
    panel.SetSeekPos(3);
    received.clear();
    panel.SkipBackward();
    EXPECT_EQ(panel.seek_bar()->value(), 0);
    EXPECT_EQ(received, (std::vector<PanelMessage>{{kMsgSeekTo, 0, 4096}}));
    EXPECT_TRUE(panel.operations().Find(4031)->Enabled());
    panel.SetSeekPos(97);
    panel.SkipForward();
    EXPECT_EQ(panel.seek_bar()->value(), 100);
}

TEST_F(MainCtrlPanel, LongStyleNeedsALargeScreen) {
    FixedScreenSource small{ScreenMetrics{800, 600, 32}};
    CMainCtrlPanel narrow(&small);
    ASSERT_EQ(narrow.OnInitDialog(), 1);
    narrow.SetButtonEnables(0xFFFFFFFF, 0xFFFFFFFF);
    narrow.SetLongStyle(true);
    EXPECT_FALSE(narrow.long_style());
    EXPECT_EQ(narrow.size(), QSize(CSkinFile::QueryValueLow(1), CSkinFile::QueryValueHigh(1)));
    EXPECT_EQ(narrow.IsButtonEnabled(0, 0x4), 0);

    panel.SetLongStyle(true);
    EXPECT_TRUE(panel.long_style());
    EXPECT_EQ(panel.size(), QSize(CSkinFile::QueryValueLow(146), CSkinFile::QueryValueHigh(146)));

    // Placement inside the screen only.
    EXPECT_EQ(panel.MoveTo(10, 20), 1);
    EXPECT_EQ(panel.pos(), QPoint(10, 20));
    EXPECT_EQ(panel.MoveTo(1024 - CSkinFile::QueryValueLow(1) + 1, 0), 0);
    EXPECT_EQ(panel.MoveTo(-1, 0), 0);
    EXPECT_EQ(panel.pos(), QPoint(10, 20));
}

TEST_F(MainCtrlPanel, CommandsAndTheMediaLibraryGroup) {
    // A lit media-library button sends nothing; a dark one its mode.
    panel.ShowCastlaneModeExtras(0, 0x30, 0, 0);
    panel.SetCastlaneModeButtons(1);
    for (uint32_t id : {800u, 803u, 4033u, 777u, 778u, 790u, 4120u})
        msg::SendMessage(panel.own_window(), msg::WM_COMMAND, id, 0);
    queue.DispatchPending();
    EXPECT_EQ(Of(msg::WM_COMMAND), (std::vector<PanelMessage>{{msg::WM_COMMAND, 4033, 0},
                                                               {msg::WM_COMMAND, 4091, 0},
                                                               {msg::WM_COMMAND, 3830, 0},
                                                               {msg::WM_COMMAND, 3830, 0}}));
    // A right click is posted with its place; key releases go to the key map.
    std::vector<std::pair<int, uint32_t>> keys;
    panel.SetKeySink([&keys](int vk, uint32_t flags) {
        keys.emplace_back(vk, flags);
        return 1;
    });
    QMouseEvent right(QEvent::MouseButtonPress, QPointF(7, 9), QPointF(7, 9), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&panel, &right);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_R, Qt::NoModifier);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_R, Qt::NoModifier);
    QApplication::sendEvent(&panel, &down);
    QApplication::sendEvent(&panel, &up);
    queue.DispatchPending();
    EXPECT_EQ(Of(kMsgPanelRightClick), (std::vector<PanelMessage>{{kMsgPanelRightClick, 7, 9}}));
    EXPECT_EQ(keys, (std::vector<std::pair<int, uint32_t>>{{'R', 0xC000}}));

    EXPECT_TRUE(panel.castlane().button(1)->isVisibleTo(&panel));
    EXPECT_FALSE(panel.castlane().button(2)->isVisibleTo(&panel));
    EXPECT_TRUE(panel.castlane().picture(0)->isEnabled());
    EXPECT_FALSE(panel.castlane().picture(1)->isEnabled());
}

TEST_F(MainCtrlPanel, FileWaitGivesUpAfterSeventyFivePolls) {
    panel.SetButtonEnables(0, 0x40000);
    panel.EnableButtonWhenFileExists((std::filesystem::path(home.path()) / "never.epg").string());
    EXPECT_EQ(panel.IsButtonEnabled(0, 0x40000), 0);
    panel.SetButtonEnables(0, 0x40000);  // the mask does not end the wait
    EXPECT_EQ(panel.IsButtonEnabled(0, 0x40000), 0);
    Advance(74 * 200ms);
    EXPECT_EQ(panel.IsButtonEnabled(0, 0x40000), 0);
    Advance(200ms);
    EXPECT_EQ(panel.IsButtonEnabled(0, 0x40000), 1);
    EXPECT_FALSE(panel.file_waiting());

    // Disabled by mask while waiting: the file's arrival leaves it off.
    const std::string file = (std::filesystem::path(home.path()) / "soon.epg").string();
    panel.EnableButtonWhenFileExists(file);
    panel.SetButtonEnables(0, 0);
    std::ofstream(file) << "x";
    Advance(400ms);
    EXPECT_EQ(panel.IsButtonEnabled(0, 0x40000), 0);
}

TEST_F(MainCtrlPanel, ThumbDragPostsStartMovesAndEnd) {
    panel.SetButtonEnables(kSeekBarBit, 0);
    panel.SetSeekRange(100);
    panel.SetSeekPos(0);
    CSkinSlider* bar = panel.seek_bar();
    const QPoint thumb = bar->ThumbRect().center();
    auto mouse = [bar](QEvent::Type type, QPoint at, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(at), QPointF(bar->mapToGlobal(at)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(bar, &e);
    };
    mouse(QEvent::MouseButtonPress, thumb, Qt::LeftButton);
    mouse(QEvent::MouseMove, thumb + QPoint(20, 0), Qt::LeftButton);
    mouse(QEvent::MouseMove, thumb + QPoint(40, 0), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, thumb + QPoint(40, 0), Qt::NoButton);
    queue.DispatchPending();
    std::vector<msg::LParam> kinds;
    for (const auto& m : Of(kMsgSeekTo)) kinds.push_back(m.lparam);
    EXPECT_EQ(kinds, (std::vector<msg::LParam>{1, 2, 3}));
    EXPECT_GT(Of(kMsgSeekTo).back().wparam, 0u);
}

TEST_F(MainCtrlPanel, StopButtonHeldForTenSeconds) {
    panel.SetButtonEnables(0x100, 0);
    panel.HoldStopButton();
    EXPECT_EQ(panel.IsButtonEnabled(0x100, 0), 0);
    Advance(9900ms);
    EXPECT_EQ(panel.IsButtonEnabled(0x100, 0), 0);
    Advance(200ms);
    EXPECT_EQ(panel.IsButtonEnabled(0x100, 0), 1);
}

struct MiniPanelFixture : PanelsFixture {
    FixedScreenSource screen{ScreenMetrics{1024, 768, 32}};
    CMiniCtrlPanel panel{&screen};
    MiniPanelFixture() {
        panel.SetMainWnd(main);
        EXPECT_EQ(panel.OnInitDialog(), 1);
    }
};

using MiniCtrlPanel = MiniPanelFixture;

TEST_F(MiniCtrlPanel, ShowChannelInFullWidthDigits) {
    const std::pair<int, const char*> cases[] = {
        {5, "ＣＨ－　　５"}, {12, "ＣＨ－　１２"}, {105, "ＣＨ－１０５"}, {0, "ＣＨ－１０５"}};
    for (const auto& [channel, text] : cases) {
        panel.ShowChannel(channel);
        EXPECT_EQ(panel.text(), text) << channel;
    }
}

TEST_F(MiniCtrlPanel, MasksHoldAndPostedCommands) {
    panel.SetButtonEnables(0x1, 0);
    for (uint32_t c : {4020u, 4021u, 4022u, 4023u, 3841u, 4028u, 4033u, 4081u})
        EXPECT_EQ(panel.buttons().Find(c)->Enabled(), c == 4020u || c == 4081u) << c;

    panel.SetButtonEnables(0x100, 0);
    panel.HoldStopButton();
    CSkinButtonBase* stop = panel.buttons().Find(4028)->widget;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(stop->mapToGlobal(QPoint(1, 1))),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(stop, &press);
    queue.DispatchPending();
    EXPECT_TRUE(Of(msg::WM_COMMAND).empty());
    Advance(10100ms);
    EXPECT_TRUE(panel.buttons().Find(4028)->Enabled());

    // Commands are posted on, not sent.
    msg::SendMessage(panel.own_window(), msg::WM_COMMAND, 4081, 0);
    EXPECT_TRUE(Of(msg::WM_COMMAND).empty());
    queue.DispatchPending();
    EXPECT_EQ(Of(msg::WM_COMMAND), (std::vector<PanelMessage>{{msg::WM_COMMAND, 4081, 0}}));

    const int width = CSkinFile::QueryValueLow(121);
    EXPECT_EQ(panel.MoveTo(1024 - width, 0), 1);
    EXPECT_EQ(panel.MoveTo(1024 - width + 1, 0), 0);
    EXPECT_EQ(panel.pos(), QPoint(1024 - width, 0));
}

// ---- the main window's panel on an X server ----

// Whether the X server shows skin picture `id` in the panel at the
// position of skin value `index` (it may take a few paints to get there).
bool PanelScreenShows(QWidget& panel, int index, int id) {
    const QImage want = test::CurrentSkinPicture(id);
    if (want.isNull()) return false;
    const QPoint at(CSkinFile::QueryValueLow(index), CSkinFile::QueryValueHigh(index));
    for (int i = 0; i < 150; ++i) {
        QImage got = panel.screen()
                         ->grabWindow(panel.winId(), at.x(), at.y(), want.width(), want.height())
                         .toImage()
                         .convertToFormat(QImage::Format_RGB32);
        bool same = got.size() == want.size();
        for (int y = 0; same && y < want.height(); ++y)
            for (int x = 0; same && x < want.width(); ++x)
                same = (got.pixel(x, y) & 0xFFFFFF) == (want.pixel(x, y) & 0xFFFFFF);
        if (same) return true;
        testing::RunQtFor(20);
    }
    return false;
}

// Run by PanelScreens.UnderXvfb in a child on the X server: the viewer on
// the fake engine in live TV, its main panel shown.
TEST(PanelScreens, OnTheXServer) {
    if (!std::getenv("KISO_TEST_PANEL_SCREENS")) GTEST_SKIP() << "run by PanelScreens.UnderXvfb";
    test::ModuleSandbox sb;
    test::Harness h;
    test::Boxes boxes;
    bool clicked = false;
    h.Run([&] {
        CKISO_MainModule& m = *h.module;
        CMainCtrlPanel* panel = m.main_panel().panel();
        ASSERT_NE(panel, nullptr);
        ASSERT_GE(m.controller().ChangeMode(kEngineLive), 0);
        m.app_state().SetMode(kEngineLive);
        m.app_state().input_kind = 1;  // the tuner
        m.RefreshControls(0);
        m.main_panel().Show(true);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
        EXPECT_TRUE(PanelScreenShows(*panel, 19, 12111));  // record: normal
        EXPECT_TRUE(PanelScreenShows(*panel, 16, 12194));  // play: disabled
        EXPECT_TRUE(PanelScreenShows(*panel, 6, 12001));   // previous channel: normal
        // The stored style is the long one: the panel, channel buttons and
        // all, stands at the bottom of the screen.
        EXPECT_EQ(panel->geometry(), QRect(QPoint(0, 768 - panel->height()), panel->size()));
        EXPECT_TRUE(PanelScreenShows(*panel, 161, 12511));  // channel 1

        // A click on record reaches the main window as its command: the
        // recording starts, or its failure is reported.
        h.script.ClearLog();
        QTest::mouseClick(panel->operations().Find(4033)->widget, Qt::LeftButton);
        for (int i = 0; i < 150 && !clicked; ++i) {
            const auto log = h.script.Log();
            clicked = !boxes.ids.empty() || std::any_of(log.begin(), log.end(), [](const std::string& l) {
                return l.find("StartCaptureToHDD") != std::string::npos;
            });
            if (!clicked) testing::RunQtFor(20);
        }

        // File play without a file: record and channel steps go off.
        m.app_state().SetMode(32);
        m.RefreshControls(0);
        EXPECT_TRUE(PanelScreenShows(*panel, 19, 12114));
        EXPECT_TRUE(PanelScreenShows(*panel, 16, 12194));
        EXPECT_TRUE(PanelScreenShows(*panel, 6, 12004));
    });
    EXPECT_TRUE(clicked);
}

#if defined(__SANITIZE_THREAD__)
#define KISO_PANELS_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KISO_PANELS_UNDER_TSAN 1
#endif
#endif

TEST(PanelScreens, UnderXvfb) {
#ifdef KISO_PANELS_UNDER_TSAN
    GTEST_SKIP() << "Qt's xcb plug-in under ThreadSanitizer";
#endif
    testing::TempHome home;
    test::XvfbServer xvfb(home.path(), "1024x768x24");
    if (xvfb.display().empty()) GTEST_SKIP() << "no Xvfb";
    EXPECT_EQ(test::RunTestOnDisplay(xvfb.display(), "PanelScreens.OnTheXServer", "KISO_TEST_PANEL_SCREENS"), 0);
}

}  // namespace
}  // namespace kiso::tvapp
