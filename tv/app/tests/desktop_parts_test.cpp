// The pop-up menus, the tile settings, the screen saver's control and the
// cursor hider.
#include "platform/clock/clock.h"
#include "platform/msg/message_queue.h"
#include "platform/power/fakes.h"
#include "platform/qt/message_loop.h"
#include "platform/testing/qt_run_for.h"
#include "tv/app/hide_cursor.h"
#include "tv/app/popup_menus.h"
#include "tv/app/registry_key.h"
#include "tv/app/screen_saver_control.h"
#include "tv/app/screen_source.h"
#include "tv/app/settings_store.h"
#include "tv/app/tests/main_module_harness.h"
#include "tv/app/tile_settings.h"

#include <gtest/gtest.h>

#include <QAction>

#include <chrono>
#include <string>
#include <vector>

namespace kiso::tvapp {
namespace {

// A menu read back: "id", "id off" (greyed), "id on" (checked), "-".
std::vector<std::string> MenuItems(QMenu& menu) {
    // Reads the actions in display order. " on" is added before " off", so an item both checked
    // and greyed reads "740 on off", and the expected lists must use that order.
    std::vector<std::string> out;
    for (QAction* a : menu.actions()) {
        if (a->isSeparator()) {
            out.push_back("-");
            continue;
        }
        std::string s = std::to_string(a->data().toUInt());
        if (a->isChecked()) s += " on";
        if (!a->isEnabled()) s += " off";
        out.push_back(s);
    }
    return out;
}

using Items = std::vector<std::string>;

TEST(DesktopParts, PanelMenuWithTheStopTimer) {
    // The flag word carries two numbers of minutes below its option bits: the current setting in
    // the low byte and the limit in the next one. 40u << 8 therefore means a limit of 40, and
    // or-ing in 15 means 15 minutes are set now.
    const uint32_t limit40 = 40u << 8;
    struct Case {
        uint32_t flags;
        Items expected;
    };
    const Items tail = {"-", "728"};
    // The item for the current setting is checked and greyed together, even within the limit: with
    // limit 200 and setting 120, 739 reads "on off" while the other times stay enabled. Flags of 0
    // give the short menu 720 and 721, and when both panel flags are set, show (726) wins over
    // hide (727).
    const Case cases[] = {
        {0, {"720", "-", "721"}},
        // Limit 40: 15 and 30 stay, 45 and longer are greyed; setting 0 marks "none".
        {kMenuStopTimer | limit40 | 0,
         {"732", "734", "741 off", "737 off", "738 off", "739 off", "-", "740 on off", "-", "728"}},
        {kMenuStopTimer | limit40 | 15,
         {"732 on off", "734", "741 off", "737 off", "738 off", "739 off", "-", "740", "-", "728"}},
        // 20 minutes has a command but no item: nothing is marked.
        {kMenuStopTimer | limit40 | 20,
         {"732", "734", "741 off", "737 off", "738 off", "739 off", "-", "740", "-", "728"}},
        {kMenuStopTimer | (200u << 8) | 120 | kMenuHidePanel | kMenuChannelWindow | kMenuTopmostSet,
         {"732", "734", "741", "737", "738", "739 on off", "-", "740", "-", "727", "-", "729", "-", "723 on", "-", "728"}},
        {kMenuShowPanel | kMenuHidePanel | kMenuTopmostNotSet, {"726", "-", "722", "-", "728"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // The menu is built without being shown, so its items can be read with no pop-up waiting
        // for a choice.
        auto menu = CPopupMenus::BuildPanelMenu(c.flags);
        EXPECT_EQ(MenuItems(*menu), c.expected);
    }
    auto plain = CPopupMenus::BuildPanelMenu(kMenuTopmostNotSet);
    // The id lists do not cover the wording, so two texts are read directly. Index 1 is the
    // separator, which is why the cancel item is at index 2.
    EXPECT_EQ(plain->actions()[0]->text().toStdString(), "常に手前に表示する");
    EXPECT_EQ(plain->actions()[2]->text().toStdString(), "キャンセル");
}

TEST(DesktopParts, VideoAndHelpMenus) {
    const uint32_t modes = kMenuMode1 | kMenuMode2;
    struct Case {
        const char* what;
        VideoMenuBlock block;
        Items expected;
    };
    // The second number in a block is the current screen mode, the fifth the flags, and the
    // seventh the child mode: 3 checks 771, 4 checks 772, and 6 matches no item. The last bool
    // greys 750 to 752 but leaves the two-screen items enabled. With a single mode flag there is
    // nothing to choose between, so the mode items are left out.
    const Case cases[] = {
        {"panel and channel window", {0, 0, 0, 0, kMenuHidePanel | kMenuChannelWindow}, {"727", "-", "729", "-", "728"}},
        {"panel only", {0, 0, 0, 0, kMenuShowPanel}, {"726", "-", "728"}},
        {"one mode offered: no mode items", {0, 1, 0, 0, kMenuShowPanel | kMenuMode1}, {"726", "-", "728"}},
        {"three modes, zoom current", {0, 4, 0, 0, modes | kMenuMode4}, {"750", "751", "752 on", "-", "728"}},
        {"two modes, any other mode checks normal", {0, 0, 0, 0, modes}, {"750 on", "751", "-", "728"}},
        {"two screens, side by side now",
         {0, 2, 0, 0, modes | kMenuTwoScreenSide | kMenuTwoScreenOther, false, 4},
         {"750", "751 on", "-", "770", "772 on", "773", "-", "728"}},
        {"two screens changing the screen size grey the modes",
         {0, 1, 0, 0, modes | kMenuMode4 | kMenuTwoScreenMain, true, 3, true},
         {"750 on off", "751 off", "752 off", "-", "770", "771 on", "-", "728"}},
        {"a child mode above 5 checks nothing", {0, 0, 0, 0, kMenuTwoScreenMain, false, 6}, {"770", "771", "-", "728"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto menu = CPopupMenus::BuildVideoMenu(c.block);
        EXPECT_EQ(MenuItems(*menu), c.expected);
    }
    // The wide field changes only the wording of item 751, which the id lists cannot show, so the
    // text is compared here.
    VideoMenuBlock wide{0, 0, 0, 0, modes, true};
    EXPECT_EQ(CPopupMenus::BuildVideoMenu(wide)->actions()[1]->text().toStdString(), "ワイド表示");
    wide.wide = false;
    EXPECT_EQ(CPopupMenus::BuildVideoMenu(wide)->actions()[1]->text().toStdString(), "フル表示");
    EXPECT_EQ(MenuItems(*CPopupMenus::BuildHelpMenu()), (Items{"760", "-", "761", "-", "762", "-", "721", "-", "728"}));

    // The chosen item goes to the window as WM_COMMAND.
    msg::MessageQueue queue;
    std::vector<msg::WParam> commands;
    // The handler holds a reference to commands, so the window is destroyed at the end of the
    // test, before that vector goes.
    const msg::WindowId w = queue.CreateWindow("Test Menu Owner", "", [&](uint32_t m, msg::WParam wp, msg::LParam) {
        if (m == msg::WM_COMMAND) commands.push_back(wp);
        return msg::LResult(0);
    });
    // The hook takes the place of the interactive pop-up: it gets the finished menu and returns
    // the chosen id. The first one picks the last item, 728; the second returns 0, as when a menu
    // is closed without a choice.
    CPopupMenus::SetTrackHook([](QMenu& m) { return m.actions().back()->data().toUInt(); });
    CPopupMenus menus;
    menus.ShowHelpMenu(10, 10, w);
    CPopupMenus::SetTrackHook([](QMenu&) { return 0u; });
    menus.ShowPanelMenu(0, 10, 10, w);
    // The hook is static and would stay in force for later tests, so it is cleared here.
    CPopupMenus::SetTrackHook({});
    // Both menus are checked at once: a command sent for the choice of 0 would appear as a second
    // entry beside 728.
    queue.DispatchPending();
    EXPECT_EQ(commands, (std::vector<msg::WParam>{728}));
    msg::DestroyWindow(w);
}

TEST(DesktopParts, ScreenModesByScreenSize) {
    struct Case {
        int width, height;
        uint32_t bits;
        int count;
        bool wide;
        std::vector<int> next;  // after -1, 0, 1, 2, 4
        std::vector<int> offered;  // modes 1, 2, 3, 4
        const char* name2;
    };
    // Modes 1, 2 and 4 are each their own bit, so 7 means all three and the cycle runs 0, 1, 2, 4,
    // 0. With bits 3, mode 2 is followed by 0. Mode 3 is not a mode: it must be refused even when
    // the bits are 3, so a plain test of bits against the number would be wrong.
    const Case cases[] = {
        {1024, 768, 1, 1, false, {0, 1, 0, 0, 0}, {1, 0, 0, 0}, "フル"},
        {1280, 1024, 3, 2, false, {0, 1, 2, 0, 0}, {1, 1, 0, 0}, "フル"},
        {1280, 768, 7, 3, true, {0, 1, 2, 4, 0}, {1, 1, 0, 1}, "ワイド"},
    };
    for (const Case& c : cases) {
        // Packs both sides into one number for the failure message: 1280 x 1024 shows as 12801024.
        SCOPED_TRACE(c.width * 10000 + c.height);
        FixedScreenSource screen({c.width, c.height, 32});
        CScreenSaverControl s(nullptr);
        // Working out the modes needs only the screen source, so the saver and the keep-awake
        // parts are left null.
        s.Attach(nullptr, nullptr, &screen);
        s.ComputeScreenModes();
        EXPECT_EQ(s.mode_bits(), c.bits);
        EXPECT_EQ(s.mode_count(), c.count);
        EXPECT_EQ(s.wide(), c.wide);
        std::vector<int> next, offered;
        for (int m : {-1, 0, 1, 2, 4}) next.push_back(s.NextOfferedMode(m));
        for (int m : {1, 2, 3, 4}) offered.push_back(s.IsModeOffered(m));
        EXPECT_EQ(next, c.next);
        EXPECT_EQ(offered, c.offered);
        EXPECT_STREQ(s.ModeName(2), c.name2);
    }
    CScreenSaverControl none(nullptr);
    // Before the modes are computed none is offered, so 0 leads back to 0 instead of on to 1.
    EXPECT_EQ(none.NextOfferedMode(0), 0);
}

uint32_t SavedSaverState() {
    // The start value is neither 0 nor 1, so a read that stores nothing cannot pass for a saved
    // state of off or on.
    uint32_t v = 0xFFFF;
    CRegistryKey("Software\\Corvane\\KQ-Kiso\\Common").ReadDword(kRootCurrentUser, "scrsaver", v);
    return v;
}

TEST(DesktopParts, ScreenSaverOffWhileRunningAndBackAfter) {
    test::ModuleSandbox sb;
    FixedScreenSource screen({1280, 1024, 32});
    // Both fakes serve the two runs below, so their counters are totals: the second run expects
    // one renewal and one release, both left from the first.
    power::FakeScreenSaverInhibit saver;
    power::FakeKeepAwake idle;
    {
        // No state kept: the desktop's (on) is kept, the saver switched off.
        CScreenSaverControl s(nullptr);
        s.Attach(&saver, &idle, &screen);
        EXPECT_EQ(s.Start(), 1);
        EXPECT_EQ(SavedSaverState(), 1u);
        EXPECT_TRUE(saver.inhibited());
        EXPECT_EQ(idle.renewals(), 1);
        // Start has also computed the screen modes: 1280 x 1024 gives two without a separate call.
        EXPECT_EQ(s.mode_count(), 2);
        // The saver is already off, so a second request must not inhibit it again; the count stays
        // at 1.
        s.DeactivateScreenSaver();
        EXPECT_EQ(saver.inhibits(), 1);
        s.RestoreScreenSaver();
        EXPECT_EQ(SavedSaverState(), kScreenSaverRestored);
        EXPECT_FALSE(saver.inhibited());
    }
    {
        // A run that crashed left 0: that is kept as the state to put back.
        CRegistryKey("Software\\Corvane\\KQ-Kiso\\Common").WriteDword(kRootCurrentUser, "scrsaver", 0);
        CScreenSaverControl s(nullptr);
        s.Attach(&saver, &idle, &screen);
        // This has to come before Start, which would otherwise renew the keep-awake and raise the
        // count to 2.
        s.DisablePowerReset();
        EXPECT_EQ(s.Start(), 1);
        EXPECT_EQ(SavedSaverState(), 0u);
        EXPECT_TRUE(saver.inhibited());
        EXPECT_EQ(idle.renewals(), 1);  // the power reset is off
        s.RestoreScreenSaver();
        EXPECT_EQ(SavedSaverState(), kScreenSaverRestored);
        EXPECT_TRUE(saver.inhibited());  // it was off before: it stays off
        EXPECT_EQ(saver.releases(), 1);
    }
}

TEST(DesktopParts, TileSettingsAreLoadedWithDefaultsAndSaved) {
    test::ModuleSandbox sb;
    {
        CTileSettings t(nullptr);
        EXPECT_EQ(t.GetTileMode(), 0x10003);
        EXPECT_EQ(t.GetInterval(), 1000);
        uint32_t v = 0;
        // The default is already in the registry before any setter is called, so loading from an
        // empty registry also writes it.
        EXPECT_EQ(CRegistryKey("Software\\Corvane\\KQ-Kiso\\Common").ReadDword(kRootCurrentUser, "multimode", v), 1);
        EXPECT_EQ(v, 0x10003u);
        t.SetTileMode(0x20004);
        t.SetInterval(800);
    }
    // The first object is gone by now, so these values come from the store and not from its
    // members.
    EXPECT_EQ(CSettingsStore::Get(values::multimode), 0x20004u);
    EXPECT_EQ(CSettingsStore::Get(values::multiinttime), 800u);
    CTileSettings again(nullptr);
    EXPECT_EQ(again.GetTileMode(), 0x20004);
}

// The main window's side of the hider: what arrived and when on the clock.
struct CursorMainWindow {
    // The wparam tells the two kinds of show apart: 0 after a movement, 1 after Stop.
    struct Got {
        uint32_t message;
        msg::WParam wparam;
        uint32_t tick;
    };
    std::vector<Got> got;
    msg::WindowId id;
    CursorMainWindow(msg::MessageQueue& q, clock::Clock& clock) {
        // The handler captures this object and the clock by reference, so the object must stay
        // where it was built and the clock must outlive it.
        id = q.CreateWindow("Test Cursor Main", "", [this, &clock](uint32_t m, msg::WParam w, msg::LParam) {
            if (m == WM_KISO_SHOWCURSOR || m == WM_KISO_HIDECURSOR) got.push_back({m, w, clock.TickMs()});
            return msg::LResult(1);
        });
    }
    ~CursorMainWindow() { msg::DestroyWindow(id); }
    size_t Hides() const {
        size_t n = 0;
        for (const Got& g : got) n += g.message == WM_KISO_HIDECURSOR;
        return n;
    }
    // Counts from the start of the test, so later calls ask for 2, 3 and 4. It gives up after 500
    // turns of the Qt loop without failing, so callers check the count themselves.
    void WaitForHides(size_t n) {
        for (int i = 0; i < 500 && Hides() < n; ++i) testing::RunQtFor(10);
    }
};

TEST(CursorHider, HidesAfterFiveSecondsAndShowsOnMovement) {
    test::ModuleSandbox sb;
    clock::FakeClock clock;
    msg::MessageQueue queue;
    // Ties the queue to the Qt loop, so that RunQtFor also delivers window messages.
    qt::QtMessageLoop loop(queue);
    CursorMainWindow main(queue, clock);
    CCHideCursor hider(clock);
    hider.SetWindow(main.id);

    EXPECT_EQ(hider.ResetCounter(), 0);  // not started
    EXPECT_EQ(hider.Start(-1), 0);
    // Taken before Start, because the hider's thread may move the fake clock as soon as it runs.
    // The test never advances the clock itself; the hider's own waits do, which makes exact ticks
    // possible.
    const uint32_t start = clock.TickMs();
    ASSERT_EQ(hider.Start(5), 1);
    main.WaitForHides(1);
    ASSERT_EQ(main.got.size(), 1u);
    EXPECT_EQ(main.got[0].message, WM_KISO_HIDECURSOR);
    EXPECT_EQ(main.got[0].tick - start, 5000u);
    // Silence after that posts nothing more (the counter waits, hidden).
    testing::RunQtFor(50);
    EXPECT_EQ(main.got.size(), 1u);
    EXPECT_EQ(clock.TickMs() - start, 5000u);

    // A movement shows the cursor at once and counts again.
    EXPECT_EQ(hider.ResetCounter(), 1);
    // The show arrives inside ResetCounter, with no turn of the Qt loop in between. A hide from
    // the thread needs such a turn, so the count is exactly 2 here.
    ASSERT_EQ(main.got.size(), 2u);
    EXPECT_EQ(main.got[1].message, WM_KISO_SHOWCURSOR);
    EXPECT_EQ(main.got[1].wparam, 0);
    main.WaitForHides(2);
    EXPECT_EQ(main.Hides(), 2u);
    // The clock stood still at 5000 while the cursor was hidden, so five more seconds end at
    // exactly 10000.
    EXPECT_EQ(main.got.back().tick - start, 10000u);
    EXPECT_EQ(hider.Start(5), 1);  // running: only the count is set
    // No movement comes before this third hide: setting the count through Start is enough to wake
    // the waiting counter.
    main.WaitForHides(3);

    // Stop ends the thread and shows the cursor.
    EXPECT_EQ(hider.Stop(), 1);
    EXPECT_FALSE(hider.running());
    EXPECT_EQ(main.got.back().message, WM_KISO_SHOWCURSOR);
    EXPECT_EQ(main.got.back().wparam, 1);
    EXPECT_EQ(hider.ResetCounter(), 0);
    const size_t seen = main.got.size();
    testing::RunQtFor(30);
    EXPECT_EQ(main.got.size(), seen);
    // It starts again after a stop.
    ASSERT_EQ(hider.Start(1), 1);
    main.WaitForHides(4);
    EXPECT_EQ(main.Hides(), 4u);
    // Ends the thread while the window, queue and clock it works with still exist.
    hider.Stop();
}

}  // namespace
}  // namespace kiso::tvapp
