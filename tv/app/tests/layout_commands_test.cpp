// The main window's window and screen-layout commands, offscreen.
#include "platform/msg/message_queue.h"
#include "platform/testing/qt_run_for.h"
#include "tv/app/layout_commands.h"
#include "tv/app/main_ctrl_panel.h"
#include "tv/app/popup_menus.h"
#include "tv/app/skin_file.h"
#include "tv/app/tests/main_module_harness.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QWidget>

#include <string>
#include <vector>

namespace kiso::tvapp {
namespace {

using test::Harness;
using test::ModuleSandbox;

// The message is sent, not posted, so its handler has run when this returns: tests read the
// viewer's state on the next line, and the answer is the handler's own.
msg::LResult LayoutSend(CKISO_MainModule& m, uint32_t message, msg::WParam w = 0, msg::LParam l = 0) {
    return msg::SendMessage(m.window(), message, w, l);
}
// The menu id is the whole wParam and lParam stays 0, so the tests drive a command without any
// menu being open.
msg::LResult LayoutMenu(CKISO_MainModule& m, uint32_t id) { return LayoutSend(m, msg::WM_COMMAND, id); }

// Puts the viewer into a display state: 2 minimised, 3 full screen, 5 window.
void LayoutEnter(CKISO_MainModule& m, int state) {
    // For kDisplayNormal no command is sent: the viewer must already be in the window, which is
    // why the tables' loops end each case with 4122.
    if (state == kDisplayFullScreen) LayoutMenu(m, 4120);
    if (state == kDisplayMinimised) LayoutMenu(m, 4121);
    // ASSERT_EQ needs a function returning void, and a failure leaves only this helper: the caller
    // still goes on to its own checks.
    ASSERT_EQ(m.app_state().display_state, state);
}

// Each case enters a state, sends one command and compares its answer, the stored display state
// and the frame's real window state. The last two are checked apart, so that a state noted but not
// carried out by the frame is caught.
TEST(LayoutCommands, MinimiseAndRestoreByDisplayState) {
    ModuleSandbox sb;
    Harness h;
    struct Case {
        int state;
        uint32_t command;
        msg::LResult result;
        int after;
    };
    // In these cases the answer is 1 exactly when the state changes. Minimising from full screen,
    // for one, is refused: 4121 answers 0 and the viewer stays in full screen.
    const Case cases[] = {
        {kDisplayNormal, 4121, 1, kDisplayMinimised},   {kDisplayFullScreen, 4121, 0, kDisplayFullScreen},
        {kDisplayNormal, 4122, 0, kDisplayNormal},      {kDisplayFullScreen, 4122, 1, kDisplayNormal},
        {kDisplayMinimised, 4122, 1, kDisplayNormal},   {kDisplayNormal, 4120, 1, kDisplayFullScreen},
    };
    // The body runs inside the dialog's loop, after start-up, and the window is closed when it
    // returns. An ASSERT that fails in it ends the body only, so the close still follows.
    test::RunLive(h, [&] {
        CKISO_MainModule& m = *h.module;
        CTVFrameWnd* frame = m.frame().frame();
        ASSERT_NE(frame, nullptr);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.state) + " " + std::to_string(c.command));
            LayoutEnter(m, c.state);
            EXPECT_EQ(LayoutMenu(m, c.command), c.result);
            EXPECT_EQ(m.app_state().display_state, c.after);
            EXPECT_EQ(frame->FullScreenNow(), c.after == kDisplayFullScreen);
            EXPECT_EQ(frame->isMinimized(), c.after == kDisplayMinimised);
            // Back to the window for the next case; the answer is not checked, as it is 0 when the
            // case already ended there.
            LayoutMenu(m, 4122);
        }
        // Full screen hides the panel and gives the frame back its place.
        const QRect before = frame->geometry();
        // Without a visible panel at the start, its return after full screen would prove nothing.
        ASSERT_EQ(m.IsPanelVisible(), 1);
        LayoutMenu(m, 4120);
        EXPECT_EQ(m.IsPanelVisible(), 0);
        EXPECT_EQ(m.controller().GetScreenMode(), 1);
        LayoutMenu(m, 4122);
        EXPECT_EQ(frame->geometry(), before);
        EXPECT_EQ(m.IsPanelVisible(), 1);
        EXPECT_EQ(m.controller().GetScreenMode(), 0);
        // Opening the minimised frame again restores the viewer.
        LayoutMenu(m, 4121);
        frame->showNormal();
        // The restore comes through Qt's events, not through a message sent here, so the loop is
        // run in short turns until the state follows, at most 100 times.
        for (int i = 0; i < 100 && m.app_state().display_state != kDisplayNormal; ++i) testing::RunQtFor(10);
        EXPECT_EQ(m.app_state().display_state, kDisplayNormal);
    });
}

// Sends the window-size message with its different wParam values from each state that matters,
// with and without the settings sheet open.
TEST(LayoutCommands, WindowSizeRequestsByDisplayState) {
    ModuleSandbox sb;
    Harness h;
    // The answer and the state after it are listed apart because 1 does not mean a change: wParam
    // 4 in full screen answers 1 and the viewer stays in full screen.
    struct Case {
        int state;
        msg::WParam w;
        bool sheet_open;
        msg::LResult result;
        int after;
    };
    const Case cases[] = {
        {kDisplayNormal, 1, false, 1, kDisplayNormal},         {kDisplayFullScreen, 1, false, 1, kDisplayNormal},
        {kDisplayNormal, 2, false, 1, kDisplayFullScreen},     {kDisplayMinimised, 2, false, 1, kDisplayFullScreen},
        {kDisplayFullScreen, 2, false, 0, kDisplayFullScreen}, {kDisplayFullScreen, 3, false, 1, kDisplayNormal},
        {kDisplayNormal, 4, false, 1, kDisplayMinimised},      {kDisplayFullScreen, 4, false, 1, kDisplayFullScreen},
        {kDisplayMinimised, 5, false, 1, kDisplayNormal},      {kDisplayNormal, 8, false, 1, kDisplayNormal},
        {kDisplayFullScreen, 8, false, 1, kDisplayNormal},     {kDisplayNormal, 9, false, 0, kDisplayNormal},
        // The sheet closes the gate, but 7 does not pass it.
        {kDisplayFullScreen, 3, true, 0, kDisplayFullScreen},  {kDisplayFullScreen, 7, true, 1, kDisplayNormal},
        {kDisplayMinimised, 7, true, 1, kDisplayNormal},
    };
    test::RunLive(h, [&] {
        CKISO_MainModule& m = *h.module;
        CTVFrameWnd* frame = m.frame().frame();
        ASSERT_NE(frame, nullptr);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.state) + " wParam " + std::to_string(c.w) + (c.sheet_open ? " sheet" : ""));
            LayoutEnter(m, c.state);
            // Set only around the one message under test: the state is entered before it, and the
            // flag is down again before 4122 brings the window back.
            m.settings_sheet_open = c.sheet_open;
            // lParam carries the size, width in the low word and height in the high one: (300 <<
            // 16) | 400 is 400 wide and 300 high.
            EXPECT_EQ(LayoutSend(m, WM_KISO_CMD_WNDSIZE, c.w, (300 << 16) | 400), c.result);
            m.settings_sheet_open = false;
            EXPECT_EQ(m.app_state().display_state, c.after);
            // Holds from full screen too: the frame leaves it and takes the size sent, not the one
            // it had before.
            if (c.w == 1) EXPECT_EQ(frame->size(), QSize(400, 300));
            // Request 5 does not take the 400 x 300 sent with it; 310 to 330 by 262 to 282 is
            // accepted.
            if (c.w == 5 && c.result) {  // within the frame's own sizing rule
                EXPECT_NEAR(frame->width(), 320, 10);
                EXPECT_NEAR(frame->height(), 272, 10);
            }
            LayoutMenu(m, 4122);
        }
        // While the partly-space display runs, nothing.
        m.partly_space().active = true;
        // The same request from the window answers 1 in the table above, so the 0 here comes from
        // the active flag alone.
        EXPECT_EQ(LayoutSend(m, WM_KISO_CMD_WNDSIZE, 2, 0), 0);
        m.partly_space().active = false;
    });
}

// Each message moves one step on: from the window to the first full-screen mode, through the
// others the screen size offers, then back to the window.
TEST(LayoutCommands, WindowModeCyclesThroughTheOfferedModes) {
    ModuleSandbox sb;
    Harness h;
    struct Case {
        int width, height;
        std::vector<int> modes;  // the screen mode after each 2122; 0: back in the window
    };
    // Every list ends in 0, so each case leaves the viewer in the window, where the next one has
    // to start. At 1280 x 768 four messages give 1, 2, 4 and the window; mode 4 is not offered at
    // 1280 x 1024.
    const Case cases[] = {
        {1024, 768, {1, 0}},
        {1280, 1024, {1, 2, 0}},
        {1280, 768, {1, 2, 4, 0}},
    };
    test::RunLive(h, [&] {
        CKISO_MainModule& m = *h.module;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.width * 10000 + c.height);
            // The offered modes are computed from the case's size, so the real screen does not
            // matter.
            m.screen_saver().ComputeScreenModes(c.width, c.height);
            std::vector<int> seen;
            for (size_t i = 0; i < c.modes.size(); ++i) {
                LayoutSend(m, WM_KISO_CMD_WNDMODE);
                // The controller's mode counts only in full screen; in the window a 0 is noted,
                // whatever the controller says.
                const bool full = m.app_state().display_state == kDisplayFullScreen;
                seen.push_back(full ? m.controller().GetScreenMode() : 0);
            }
            EXPECT_EQ(seen, c.modes);
            EXPECT_EQ(m.app_state().display_state, kDisplayNormal);
        }
        // Not while a modal window is open.
        m.settings_sheet_open = true;
        EXPECT_EQ(LayoutSend(m, WM_KISO_CMD_WNDMODE), 0);
        m.settings_sheet_open = false;
        EXPECT_EQ(m.app_state().display_state, kDisplayNormal);
    });
}

TEST(LayoutCommands, ScreenModeKeysOnlyInFullScreenAndOnlyOfferedModes) {
    ModuleSandbox sb;
    Harness h;
    test::RunLive(h, [&] {
        CKISO_MainModule& m = *h.module;
        // This size offers mode 1 alone, as the cycle test shows, so key 751 has no mode to switch
        // to.
        m.screen_saver().ComputeScreenModes(1024, 768);
        EXPECT_EQ(LayoutSend(m, WM_KISO_SCREENMODE, 751), 0);  // in the window: refused
        LayoutMenu(m, 4120);
        // Mode 2 is not offered: only the displays are laid out again.
        EXPECT_EQ(LayoutSend(m, WM_KISO_SCREENMODE, 751), 1);
        // The message answered 1 although the mode stayed, so the mode and the missing on-screen
        // text are what tell the two outcomes apart.
        EXPECT_EQ(m.controller().GetScreenMode(), 1);
        EXPECT_TRUE(h.journal.Matching("COSDTelopWnd.ShowText:フル").empty());
        m.screen_saver().ComputeScreenModes(1280, 768);
        // The modes are computed anew while in full screen, and the key follows them at once: 752
        // now selects mode 4, stores it as the display aspect and shows its text once.
        EXPECT_EQ(LayoutSend(m, WM_KISO_SCREENMODE, 752), 1);
        EXPECT_EQ(m.controller().GetScreenMode(), 4);
        EXPECT_EQ(CSettingsStore::GetDisplayAspect(), 4u);
        EXPECT_EQ(h.journal.Matching("COSDTelopWnd.ShowText:ズーム").size(), 1u);
        LayoutMenu(m, 4122);
    });
}

TEST(LayoutCommands, PartlySpaceDeferredByTheSheetThenUndone) {
    ModuleSandbox sb;
    Harness h;
    test::RunLive(h, [&] {
        CKISO_MainModule& m = *h.module;
        CTVFrameWnd* frame = m.frame().frame();
        ASSERT_NE(frame, nullptr);
        // The flag is set by hand, since no real partly-space display runs here; 2192 and 2193
        // then act as its start and end.
        m.partly_space().active = true;
        // The panels go to the top first, so that the deferred start has something to take away
        // and its end something to give back.
        LayoutSend(m, WM_KISO_CMD_TOPMOST, 1);
        ASSERT_TRUE(m.main_panel().panel()->windowFlags() & Qt::WindowStaysOnTopHint);

        // The sheet is open: the display waits, the panels leave the top.
        m.settings_sheet_open = true;
        // 2192 answers 0 whether it is deferred, carried out or already done, so the checks look
        // at the state and the frame's geometry.
        EXPECT_EQ(LayoutSend(m, 2192), 0);
        EXPECT_EQ(m.app_state().partly_space_deferred, 1);
        EXPECT_EQ(m.app_state().panels_topmost, 0);
        EXPECT_FALSE(m.main_panel().panel()->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(h.journal.Matching("CPartlySpace.SetDeferredNote(1)").size(), 1u);
        // The place to come back to: compared after the deferred round, which must not move the
        // frame, and again after the real one.
        const QRect before = frame->geometry();
        // Its end only undoes that.
        EXPECT_EQ(LayoutSend(m, 2193), 0);
        EXPECT_EQ(m.app_state().partly_space_deferred, 0);
        EXPECT_EQ(m.app_state().panels_topmost, 1);
        EXPECT_EQ(frame->geometry(), before);
        m.settings_sheet_open = false;

        // Without the sheet the frame moves into the area and back.
        m.partly_space().area2 = {40, 30, 680, 510};
        EXPECT_EQ(LayoutSend(m, 2192), 0);
        // The area is given as left, top, right, bottom: 680 - 40 is 640 wide and 510 - 30 is 480
        // high.
        EXPECT_EQ(frame->geometry(), QRect(40, 30, 640, 480));
        EXPECT_TRUE(frame->fixed_size());
        EXPECT_EQ(LayoutSend(m, WM_KISO_CMD_WNDSIZE, 2, 0), 0);  // no window sizes meanwhile
        EXPECT_EQ(LayoutSend(m, 2192), 0);                       // already shown: nothing
        EXPECT_EQ(LayoutSend(m, 2193), 0);
        EXPECT_EQ(frame->geometry(), before);
        EXPECT_FALSE(frame->fixed_size());
        m.partly_space().active = false;
        // With the display no longer active, a further end message is still answered with 0.
        EXPECT_EQ(LayoutSend(m, 2193), 0);
    });
}

TEST(LayoutCommands, DisplayRelayoutNeedsRoomForThePicture) {
    ModuleSandbox sb;
    Harness h;
    test::RunLive(h, [&] {
        CKISO_MainModule& m = *h.module;
        CTVFrameWnd* frame = m.frame().frame();
        ASSERT_NE(frame, nullptr);
        m.frame().Show(true);
        // frameGeometry includes the window's decoration and geometry does not; the difference
        // depends on the platform, so it is measured rather than assumed.
        const int border_h = frame->frameGeometry().height() - frame->geometry().height();
        const int border_w = frame->frameGeometry().width() - frame->geometry().width();
        const int margin_w = CSkinFile::QueryValue(52) + border_w;
        const int margin_h = CSkinFile::QueryValue(53) + border_h;
        struct Case {
            int width, height;
            bool fitted;
        };
        // What is left after the margins must be at least 50 wide and 30 high. Each pair sits on
        // both sides of one limit, 29 and 30 or 49 and 50, while the other side has ample room.
        const Case cases[] = {
            {margin_w + 320, margin_h + 29, false}, {margin_w + 320, margin_h + 30, true},
            {margin_w + 49, margin_h + 240, false}, {margin_w + 50, margin_h + 240, true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
            // The engine's log keeps growing over the cases, so only a rise in the count shows
            // that this message placed the picture; the answer is 1 either way.
            const int fits = h.script.Count("1:SetVideoWindowPos");
            EXPECT_EQ(LayoutSend(m, WM_KISO_OSD_RELAYOUT, c.width, c.height), 1);
            EXPECT_EQ(h.script.Count("1:SetVideoWindowPos") > fits, c.fitted);
        }
        // While this is set the message is still answered with 1, but the picture is not placed.
        m.app_state().ignore_resizes = 1;
        const int fits = h.script.Count("1:SetVideoWindowPos");
        EXPECT_EQ(LayoutSend(m, WM_KISO_OSD_RELAYOUT, 640, 480), 1);
        EXPECT_EQ(h.script.Count("1:SetVideoWindowPos"), fits);
        m.app_state().ignore_resizes = 0;
    });
}

// The items of the menus the right clicks show.
std::vector<uint32_t> LayoutShownMenu(CKISO_MainModule& m, uint32_t message) {
    std::vector<uint32_t> ids;
    // The hook takes the place of the menu's tracking, so no menu waits for a click. It holds a
    // reference to the local ids and must be removed before this function returns.
    CPopupMenus::SetTrackHook([&](QMenu& menu) {
        for (QAction* a : menu.actions())
            if (!a->isSeparator()) ids.push_back(a->data().toUInt());
        // 0 stands for no item chosen, so looking at a menu sets off no command.
        return 0u;
    });
    LayoutSend(m, message);
    CPopupMenus::SetTrackHook({});
    return ids;
}

TEST(LayoutCommands, ContextMenusFollowTheWindowsState) {
    ModuleSandbox sb;
    Harness h;
    using Ids = std::vector<uint32_t>;
    // RunInMode also sets the viewer's own mode and the tuner as input, which RunLive leaves
    // alone.
    test::RunInMode(h, [&] {
        CKISO_MainModule& m = *h.module;
        LayoutMenu(m, 726);
        ASSERT_EQ(m.IsPanelVisible(), 1);
        LayoutSend(m, WM_KISO_CMD_TOPMOST, 2);
        m.RefreshControls(0);
        m.sel_channel_window().Show(true);  // shown: no channel-window item
        // `set` changes the common starting state for one case; `panel` and `video` are the item
        // ids expected from the two menus, in their order and without separators.
        struct Case {
            const char* what;
            std::function<void()> set;
            Ids panel, video;
        };
        // A menu offers the switch that would change something: 722 while the windows are not
        // top-most and 723 while they are, 727 while the panel is shown and 726 once full screen
        // hides it. 729 comes with the channel window hidden, but in the partly-space display only
        // the video menu keeps it.
        const Case cases[] = {
            {"window", [] {}, {722, 728}, {727, 728}},
            {"top-most", [&] { LayoutSend(m, WM_KISO_CMD_TOPMOST, 1); }, {723, 728}, {727, 728}},
            // Full screen closes the channel selection window.
            {"full screen", [&] { LayoutMenu(m, 4120); }, {726, 729, 728}, {726, 729, 728}},
            {"wide screen", [&] { m.screen_saver().ComputeScreenModes(1280, 768); },
             {722, 728}, {727, 750, 751, 752, 728}},
            {"channel window hidden", [&] { m.sel_channel_window().Show(false); },
             {729, 722, 728}, {727, 729, 728}},
            {"partly-space display", [&] {
                 m.sel_channel_window().Show(false);
                 m.partly_space().active = true;
             }, {722, 728}, {727, 729, 728}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            c.set();
            EXPECT_EQ(LayoutShownMenu(m, WM_KISO_PANEL_MENU), c.panel);
            EXPECT_EQ(LayoutShownMenu(m, WM_KISO_VIDEO_MENU), c.video);
            // These steps undo whatever `set` did, so the cases do not depend on their order. The
            // channel window is shown again each time because full screen closes it.
            LayoutMenu(m, 4122);
            LayoutSend(m, WM_KISO_CMD_TOPMOST, 2);
            m.screen_saver().ComputeScreenModes(1024, 768);
            m.sel_channel_window().Show(true);
            m.partly_space().active = false;
        }
        // A chosen item arrives as the menu command.
        CPopupMenus::SetTrackHook([](QMenu&) { return 723u; });
        // The windows must be top-most first, or the chosen 723 would have nothing to take away.
        LayoutSend(m, WM_KISO_CMD_TOPMOST, 1);
        LayoutSend(m, WM_KISO_PANEL_MENU);
        CPopupMenus::SetTrackHook({});
        // The command may be handled only after the menu message has returned, so the loop is run
        // until its effect shows, at most 100 turns.
        for (int i = 0; i < 100 && m.app_state().panels_topmost; ++i) testing::RunQtFor(10);
        EXPECT_EQ(m.app_state().panels_topmost, 0);
    });
}

TEST(LayoutCommands, TopmostForegroundAndPanelSwitch) {
    ModuleSandbox sb;
    Harness h;
    test::RunLive(h, [&] {
        CKISO_MainModule& m = *h.module;
        QWidget* main = m.main_panel().panel();
        QWidget* mini = m.mini_panel().panel();
        CTVFrameWnd* frame = m.frame().frame();
        ASSERT_TRUE(main && mini && frame);
        // The order matters: 723 is checked against the top-most state that 722 has just set, on
        // both panels and the frame.
        for (auto [id, on] : {std::pair{722u, true}, std::pair{723u, false}}) {
            SCOPED_TRACE(id);
            EXPECT_EQ(LayoutMenu(m, id), 1);
            for (QWidget* w : {main, mini, static_cast<QWidget*>(frame)})
                EXPECT_EQ((w->windowFlags() & Qt::WindowStaysOnTopHint) != 0, on);
            EXPECT_EQ(m.app_state().panels_topmost, on ? 1 : 0);
        }
        EXPECT_EQ(LayoutSend(m, WM_KISO_CMD_TOPMOST, 3), 1);  // anything else: nothing

        // The foreground request raises the frame, not while the sheet is
        // open or in full screen; a minimised viewer comes back.
        EXPECT_EQ(LayoutSend(m, kMsgForeground), 1);
        m.settings_sheet_open = true;
        EXPECT_EQ(LayoutSend(m, kMsgForeground), 0);
        m.settings_sheet_open = false;
        LayoutMenu(m, 4120);
        EXPECT_EQ(LayoutSend(m, kMsgForeground), 0);
        // Full screen has to be left first, since 4121 is refused there and the viewer would not
        // be minimised.
        LayoutMenu(m, 4122);
        LayoutMenu(m, 4121);
        EXPECT_EQ(LayoutSend(m, kMsgForeground), 1);
        EXPECT_EQ(m.app_state().display_state, kDisplayNormal);

        // The panel switch puts the other panel at the first one's place.
        main->move(-20, 90);
        // The main panel was moved partly off the left edge; the mini panel takes over its place
        // but is brought back onto the screen, so x goes from -20 to 0 and y stays 90.
        EXPECT_EQ(LayoutMenu(m, 4080), 1);
        EXPECT_FALSE(main->isVisible());
        EXPECT_TRUE(mini->isVisible());
        EXPECT_EQ(mini->pos(), QPoint(0, 90));
        EXPECT_EQ(m.app_state().main_panel_shown, 0);
        EXPECT_EQ(LayoutMenu(m, 4081), 1);
        EXPECT_TRUE(main->isVisible());
        EXPECT_EQ(m.app_state().main_panel_shown, 1);
        // 4082 flips the style rather than setting one, so the test compares with the value before
        // and does not depend on the stored setting.
        const bool long_style = m.main_panel().panel()->long_style();
        LayoutMenu(m, 4082);
        EXPECT_NE(m.main_panel().panel()->long_style(), long_style);
        // The control panel hidden and shown from the menu.
        LayoutMenu(m, 727);
        EXPECT_EQ(m.IsPanelVisible(), 0);
        LayoutMenu(m, 726);
        EXPECT_EQ(m.IsPanelVisible(), 1);
    });
}

}  // namespace
}  // namespace kiso::tvapp
