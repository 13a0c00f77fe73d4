// The viewer's main window: its members' order, the start-up sequence and
// its refusals, the window procedure's special cases, the ordered shutdown,
// the busy lock seen from another process, and kisomain processes beside a
// fake timer.
#include "platform/endpoint/endpoint.h"
#include "platform/ipc/lock_scope.h"
#include "platform/msg/message_queue.h"
#include "platform/power/fakes.h"
#include "platform/process/autostart.h"
#include "platform/process/spawn.h"
#include "platform/qt/message_box.h"
#include "platform/qt/message_loop.h"
#include "platform/registry/registry.h"
#include "platform/testing/qt_run_for.h"
#include "platform/testing/temp_home.h"
#include "platform/mixer/fake_mixer.h"
#include "platform/dynlib/dynlib.h"
#include "tv/api/api_context.h"
#include "tv/api/tests/fake_engine.h"
#include "tv/app/disc_arrivals.h"
#include "tv/app/guide/guide_settings.h"
#include "tv/app/main_module.h"
#include "tv/app/registry_key.h"
#include "tv/app/settings_store.h"
#include "tv/app/settings_values.h"
#include "tv/app/startup_check.h"
#include "tv/app/string_table.h"
#include "tv/app/tests/skin_test_support.h"
#include "tv/app/tests/viewer_test_support.h"
#include "tv/app/tests/main_module_harness.h"
#include "tv/app/viewer_mixer.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace kiso::tvapp {
namespace {

namespace fs = std::filesystem;
using test::Boxes;
using test::FakeWindow;
using test::ReadIds;
using test::ViewerProcess;
using Lines = std::vector<std::string>;
using test::Harness;
using test::ModuleSandbox;
using test::FakeDiscArrivals;

// Writes a skin file into the home and names it as the installed skin.
void NameSkin(const std::vector<uint8_t>& bytes) {
    // KISO_HOME has to be set by now, because its value goes straight into std::string. The
    // callers meet this by running NameSkin from a case's setup, after the ModuleSandbox has been
    // built.
    const std::string path = std::string(std::getenv("KISO_HOME")) + "/named.qss";
    test::WriteBytes(path, bytes);
    CRegistryKey common("Software\\Corvane\\KQ-Kiso\\Common");
    common.WriteString(kRootLocalMachine, "skin_qss", path);
    // The path was written through CRegistryKey and not through the settings store, so whatever
    // the store has cached is dropped here. Otherwise start-up could still load the skin named
    // earlier.
    CSettingsStore::ForgetCachedValues();
}

// One list serves both directions: construction is compared with it as it stands, destruction with
// it reversed. C++ builds members in declaration order and destroys them backwards, so moving a
// member of the module, or adding one that writes to the journal, means changing this list at the
// same place.
const char* const kMemberOrder[] = {
    "CNamedMutex",    "CXpWatch",        "CTVController",  "CAppState",
    "CTileSettings",  "CVoiceModeSelector", "CInputSelector", "CChannelList",
    "CSettingsStore", "CKISO_ExternalWndManager", "CScreenSaverControl", "CCairnAdapter",
    "CLCDManager",    "CCastlaneControl", "CRecStopTimer", "CStatusInfoWnd",
    "CTVFrameWnd",    "CMainCtrlPanel",  "CMiniCtrlPanel", "CKISO_ExtCmdTargetWnd",
    "COSDTelopWnd",   "COSDChannelWnd",  "COSDInfoWnd",    "CSelChannelWnd",
    "CPartlySpace",
};

TEST(ViewerMain, MembersBuiltInOrderAndDestroyedInReverse) {
    ModuleSandbox sb;
    // The journal stands outside the inner block because the module writes its "-" lines while it
    // is being destroyed. The block ends the module's life first, so both halves are complete when
    // the lines are read.
    Journal journal;
    {
        MainEnvironment env;
        env.journal = &journal;
        CKISO_MainModule module(env);
    }
    Lines built, destroyed;
    for (const auto& l : journal.lines()) {
        // The sign in front tells building from destroying and is cut off before the comparison:
        // "+CXpWatch" becomes "CXpWatch". The Parts object writes such lines too but is not in the
        // list, so it is left out of both directions.
        if (l[0] == '+' && l != "+Parts") built.push_back(l.substr(1));
        if (l[0] == '-' && l != "-Parts") destroyed.push_back(l.substr(1));
    }
    const Lines want(std::begin(kMemberOrder), std::end(kMemberOrder));
    EXPECT_EQ(built, want);
    EXPECT_EQ(destroyed, Lines(want.rbegin(), want.rend()));
}

TEST(ViewerMain, StartupRunsInOrderAndShutdownEndsInOrder) {
    ModuleSandbox sb;
    Boxes boxes;
    Harness h;
    // A failing member does not stop the rest: live does not stop cleanly.
    EXPECT_EQ(h.Run([&] {
        // The shutdown is made to meet a failure. The engine is put into live mode, so there is a
        // preview to stop, and StopPreview is told to return 48. The shutdown list below must
        // still come out whole, down to its last line.
        h.module->controller().ChangeMode(kEngineLive);
        h.script.SetResult("StopPreview", 48);
    }),
              qt::IDCANCEL);
    EXPECT_TRUE(boxes.ids.empty());
    // The refusal is sampled twice: it holds while the loop runs and must be gone once Run has
    // returned.
    EXPECT_TRUE(h.refusing_while_running);
    EXPECT_FALSE(h.refusal.refusing());

    // The list is compared for equality with the whole stretch of the journal from its first entry
    // to its last. A call that is added, dropped or moved inside that stretch fails the test. The
    // startup lock shows why the order counts: it is set to 1 right after the command window is
    // created and goes back to 0 only after the start options have been applied.
    const Lines startup = {
        "CXpWatch.Load(5136,5137)",
        "Parts.LoadSkin",
        "CScreenSaverControl.Start",
        "Parts.ProveSkinResources",
        "CTVFrameWnd.Create",
        "COSDTelopWnd.Create",
        "COSDChannelWnd.Create",
        "COSDInfoWnd.Create",
        "CMainCtrlPanel.Create",
        "CMiniCtrlPanel.Create",
        "CStatusInfoWnd.Create",
        "CStatusInfoWnd.SetSlot(6)音量",
        "CMainCtrlPanel.SetRecDestButtons(1)",
        "CChannelList.Reload",
        "CChannelList.Validate",
        "Main.RefreshMuteDisplay",
        "CKISO_ExtCmdTargetWnd.Create",
        "CKISO_ExtCmdTargetWnd.SetStartupLock(1)",
        "CLCDManager.LayOut",
        "CKISO_ExternalWndManager.NotifyExecApplication",
        "Parts.LoadGuideData",
        "Main.ApplyStartOptions",
        "CKISO_ExtCmdTargetWnd.SetStartupLock(0)",
        "CSelChannelWnd.Create",
        "CSelChannelWnd.Select(1)",
        "CMainCtrlPanel.AddChannelTips(124)",
    };
    EXPECT_EQ(h.Between(startup.front(), startup.back()), startup);
    // The members' side: the mixer's line, the engine with its effects,
    // the application state.
    EXPECT_EQ(h.mixer_fake.Snapshot().line_opens, 1);
    EXPECT_EQ(h.script.Count("1:SetEffect"), 1);
    EXPECT_EQ(h.module->app_state().display_state, kDisplayNormal);
    EXPECT_EQ(h.module->app_state().startup_done, 1);
    EXPECT_EQ(h.module->app_state().media_library_installed, 0);

    // As with start-up, the whole stretch must match. The on-screen text comes early, while
    // COSDTelopWnd still exists, and the note to the timer comes last, after the child windows are
    // gone and the screen saver has been restored.
    const Lines shutdown = {
        "Main.Shutdown",
        "CCastlaneControl.Hide",
        "COSDTelopWnd.ShowText:" + std::string(LoadString(57512)),
        "Parts.FreeGuideData",
        "Parts.LeaveThumbnailView",
        "Parts.ApplyFolderAccess",
        // The child windows, then the dialog.
        "CStatusInfoWnd.Destroy",
        "CMiniCtrlPanel.Destroy",
        "CSelChannelWnd.Destroy",
        "CMainCtrlPanel.Destroy",
        "COSDChannelWnd.Destroy",
        "COSDInfoWnd.Destroy",
        "COSDTelopWnd.Destroy",
        "CScreenSaverControl.RestoreScreenSaver",
        "CKISO_ExternalWndManager.PostToTimer(2073)",
    };
    EXPECT_EQ(h.Between(shutdown.front(), shutdown.back()), shutdown);
    // The engine was stopped and closed, the mixer's line too.
    EXPECT_TRUE(h.EngineCalled({"1:StopPreview", "1:CloseTVCapture"}));
    // The failed StopPreview must not keep the engine: the controller reports closed, no instance
    // of engine 1 is left alive, and the mixer no longer offers a descriptor to watch.
    EXPECT_FALSE(h.module->controller().IsOpen());
    EXPECT_EQ(h.script.Alive(1), 0);
    EXPECT_EQ(MixerChangeFd(), -1);

    // Shutdown runs once, however often it is asked.
    h.module->Shutdown();
    EXPECT_EQ(h.journal.Matching("Main.Shutdown").size(), 1u);
}

// Start-up paths that end the viewer, and those that go on.
// A channel table that stays empty for the first `empty` fills (the channel
// settings were not made yet), then holds one station.
CChannelList::Filler EmptyForReloads(int empty) {
    // The lambda keeps its own countdown, which is why it is mutable. With empty = 2, the first
    // two fills leave the table as it was and the third writes the station. It returns 1 either
    // way, so an empty table shows in the entries and not in the return value.
    return [left = empty](TuneHelperEntry* table) mutable {
        if (left-- > 0) return 1;
        table[0] = TuneHelperEntry{1, 1, "テスト局"};
        return 1;
    };
}

TEST(ViewerMain, StartupRefusalsAndFirstStart) {
    // One row describes a whole start. The box ids must match exactly and in order, while the two
    // call lists name only what has to appear, with other calls allowed in between.
    struct Case {
        const char* name;
        // Handed to ModuleSandbox. The first row passes false and expects the same box, 57427, as
        // the row whose skin file holds only the four letters "skin".
        bool skin;
        std::function<void(Harness&)> setup;
        std::vector<uint32_t> boxes;
        int result;      // 2: cancel
        bool ran_loop;   // start-up finished and the loop ran
        Lines expect;    // calls that must be there, in this order
        Lines engine;    // engine calls that must be there, in this order
        std::function<void(Harness&)> check = {};
    };
    // The mixer's mute is put back by the time the viewer runs.
    const auto mute_restored = [](Harness& h) { EXPECT_FALSE(h.muted_while_running); };
    // Each row ends with result 2, whether the viewer refused to start or ran and was closed, so
    // the result alone cannot tell them apart; ran_loop does. Some rows are pairs that differ in
    // one number. Two empty fills leave the list empty even after the channel sheet and bring the
    // second box, 57350, where one empty fill lets the viewer go on. Creation result 82 stops the
    // start with 57499, while result 2 passes without a box.
    const Case cases[] = {
        {"no skin file", false, {}, {57427}, 2, false, {}, {}},
        {"not a skin", true, [](Harness&) { NameSkin(std::vector<uint8_t>{'s', 'k', 'i', 'n'}); }, {57427}, 2, false,
         {"Parts.LoadSkin"}, {}},
        {"no picture folder", true, [](Harness&) { NameSkin(test::SkinBytes({{75, 16}}, {"pictures"})); }, {57415}, 2,
         false, {"Parts.ProveSkinResources"}, {}},
        {"empty channel list, settings cancelled", true,
         [](Harness& h) { h.module->channels().SetFiller(EmptyForReloads(2)); },
         {57349, 57350}, 2, false, {"Parts.RunChannelSheet", "CChannelList.Reload"},
         {"1:InitTVCapture", "1:StartPreview", "1:Mute(1)", "1:StopPreview", "1:CloseTVCapture"}},
        {"empty channel list, channels set", true, [](Harness& h) { h.module->channels().SetFiller(EmptyForReloads(1)); },
         {57349}, 2, true, {"Parts.RunChannelSheet", "CChannelList.First"},
         {"1:InitTVCapture", "1:StartPreview", "1:StopPreview", "1:CloseTVCapture"},
         [mute_restored](Harness& h) {
             mute_restored(h);
             EXPECT_EQ(h.module->app_state().startup_done, 1);
         }},
        {"engine does not open", true, [](Harness& h) { h.script.FailNextCreation(1, 82); }, {57499}, 2, false,
         {"CKISO_ExtCmdTargetWnd.Lock"}, {}},
        {"engine result not reported", true, [](Harness& h) { h.script.FailNextCreation(1, 2); }, {}, 2, true, {},
         {}, [](Harness& h) { EXPECT_EQ(h.module->app_state().startup_done, 1); }},
        {"record to DVD-RAM", true,
         [](Harness& h) { h.module->SetStart(nullptr, 0x80000000u | 0x10000, nullptr); }, {}, 2, true,
         {"CMainCtrlPanel.SetRecDestButtons(2)"}, {},
         [](Harness& h) {
             // The destination comes from the flags given to SetStart, and the same value shows in
             // the button call SetRecDestButtons(2).
             EXPECT_EQ(h.module->app_state().rec_destination, 2);
             // The engine opened was the DVD-VR one.
             const Lines log = h.script.Log();
             // Engine log lines begin with the engine's number and a colon, and rfind with
             // position 0 is a test for that prefix. Both checks are needed: engine 2 must have
             // been called, and engine 1 must not have been touched even briefly.
             EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) { return l.rfind("2:", 0) == 0; }));
             EXPECT_FALSE(std::any_of(log.begin(), log.end(), [](const std::string& l) { return l.rfind("1:", 0) == 0; }));
         }},
        {"DVD-RAM engine refused", true,
         [](Harness& h) {
             h.module->SetStart(nullptr, 0x80000000u | 0x10000, nullptr);
             // The failure is set for engine 2, the one this start opens according to the row
             // above. Set for engine 1 it would never be met, and the viewer would simply start.
             h.script.FailNextCreation(2, 82);
         },
         {57499}, 2, false, {"CMainCtrlPanel.SetRecDestButtons(2)", "CKISO_ExtCmdTargetWnd.Lock"}, {}},
        {"guide area changed, custom channels", true,
         [](Harness&) {
             // Both marks are raised before the run, and the row's check wants both back at 0
             // afterwards, so a later start does not handle the same change again.
             guide::SetGuideZipUpdate(1);
             guide::SetGuideCustomUpdate(1);
             reg::Key k;
             // ASSERT macros leave by a plain return, so they can be used here only because the
             // lambda returns void.
             ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, "Software\\Gemstar\\GuidePlus\\QELKISO\\ChSetting", k),
                       reg::kOk);
             ASSERT_EQ(k.SetString("ZIPCODE", "1000001"), reg::kOk);
         },
         {57568}, 2, true, {"Parts.RunChannelSheet", "CChannelList.ApplyGuideCustomChannels"},
         {"1:InitTVCapture", "1:StopPreview"},
         [mute_restored](Harness& h) {
             mute_restored(h);
             EXPECT_EQ(guide::GetGuideZipUpdate(), 0u);
             EXPECT_EQ(guide::GetGuideCustomUpdate(), 0u);
         }},
        {"no command window", true, [](Harness& h) { h.module->ext_cmd_window().create_fails = true; }, {}, 2,
         false, {"CKISO_ExtCmdTargetWnd.Create"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh set is built for each row so that nothing carries over. The order is deliberate:
        // the sandbox must be there before the harness starts to use it, and as locals die in
        // reverse, the harness goes first, while the sandbox and the box recorder still exist.
        ModuleSandbox sb(c.skin);
        Boxes boxes;
        Harness h;
        // Some rows have no setup or check. Calling an empty std::function throws, so both are
        // tested before use.
        if (c.setup) c.setup(h);
        // Only the callback sets this, and the callback runs inside the loop, so a start that was
        // refused leaves it false.
        bool looped = false;
        EXPECT_EQ(h.Run([&] { looped = true; }), c.result);
        EXPECT_EQ(boxes.ids, c.boxes);
        EXPECT_EQ(looped, c.ran_loop);
        // The expected calls appear in this order.
        const Lines calls = h.Calls();
        // The position only moves forward, so each name is looked for from the previous match
        // onwards and unrelated calls are skipped. Once it reaches the end, the names that remain
        // are reported as missing too.
        size_t at = 0;
        for (const auto& want : c.expect) {
            while (at < calls.size() && calls[at] != want) ++at;
            EXPECT_LT(at, calls.size()) << "missing or out of order: " << want;
        }
        EXPECT_TRUE(h.EngineCalled(c.engine));
        if (c.check) c.check(h);
        // A refused start has to leave the module marked as exiting. Rows whose loop ran are not
        // held to this here.
        if (!c.ran_loop) {
            EXPECT_TRUE(h.module->app_state().exiting);
        }
        // The dialog ended and nobody is told twice.
        EXPECT_LE(h.journal.Matching("Main.Shutdown").size(), 1u);
    }
}

TEST(ViewerMain, WindowProcedure) {
    ModuleSandbox sb;
    Boxes boxes;
    Harness h;
    CKISO_MainModule& m = *h.module;
    msg::LResult suspend = 0, sc_close = 0;
    std::vector<uint32_t> while_running, while_exiting;
    // The messages are sent from inside the run because the window they go to belongs to the
    // running viewer. The results are kept in locals and compared once the run is over.
    h.Run([&] {
        const msg::WindowId w = m.window();
        // SendMessage hands back the window procedure's own answer, which is what counts for this
        // query. The posted panel command further down has no answer and needs the loop to turn
        // before it arrives.
        suspend = msg::SendMessage(w, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0);
        sc_close = msg::SendMessage(w, WM_SYSCOMMAND, SC_CLOSE, 0);
        msg::SendMessage(w, WM_SYSCOMMAND, kExitMenuItem, 0);
        msg::PostMessage(w, 4033, 0, 0);  // a panel command goes to the command handlers
        testing::RunQtFor(20);
        while_running = m.parts().commands;
        // The list is emptied between the two halves, so that anything found in while_exiting can
        // only come from the second 4033.
        m.parts().commands.clear();
        m.app_state().exiting = true;
        msg::PostMessage(w, 4033, 0, 0);
        testing::RunQtFor(20);
        while_exiting = m.parts().commands;
        // The flag was raised only for the test. It is lowered again so that the run ends from an
        // ordinary state and not from a module that already thinks it is leaving.
        m.app_state().exiting = false;
    });
    EXPECT_EQ(suspend, kRefuseSuspend);
    EXPECT_EQ(sc_close, 1);
    // SC_CLOSE was sent as well but leaves no entry: it is answered with 1 and goes no further.
    // The exit menu item, also a system command, is turned into kCmdExit.
    EXPECT_EQ(while_running, (std::vector<uint32_t>{kCmdExit, 4033}));
    EXPECT_TRUE(while_exiting.empty());
}

TEST(ViewerMain, BatteryLow) {
    struct Case {
        const char* name;
        bool on_battery;
        double percent;
        bool sheet_open;
        bool exits;
    };
    // The limit is 10 percent inclusive: 11 does nothing and 10 exits. Two things override a low
    // charge: mains power, even at 5 percent, and an open settings sheet.
    const Case cases[] = {
        {"on mains", false, 5, false, false},
        {"11 percent", true, 11, false, false},
        {"10 percent", true, 10, false, true},
        {"settings sheet open", true, 10, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleSandbox sb;
        Boxes boxes;
        Harness h;
        std::vector<uint32_t> commands;
        h.Run([&] {
            h.module->settings_sheet_open = c.sheet_open;
            power::PowerState s;
            s.on_battery = c.on_battery;
            s.battery_percent = c.percent;
            // Set in each row, so the low-battery event by itself is never what decides; the power
            // source, the charge and the sheet are.
            s.battery_low = true;
            h.power.Push(power::PowerEventKind::BatteryLow, s);
            testing::RunQtFor(50);
            // Copied while the viewer still runs, before the closing of the run can add commands
            // of its own.
            commands = h.module->parts().commands;
            h.module->settings_sheet_open = false;
        });
        EXPECT_EQ(commands, c.exits ? std::vector<uint32_t>{kCmdExit} : std::vector<uint32_t>{});
        EXPECT_EQ(boxes.ids, c.exits ? std::vector<uint32_t>{57637} : std::vector<uint32_t>{});
    }
}

TEST(ViewerMain, DiscArrival) {
    // Drive N maps to bit 3 + N, so sr0 gives bit 3 and sr2 gives bit 5. A device of another kind
    // or a name without a number gives 0, and so does sr99, whose bit 102 would not fit a 32-bit
    // mask.
    EXPECT_EQ(OpticalUnitBit("/dev/sr0"), 1u << 3);
    EXPECT_EQ(OpticalUnitBit("/dev/sr2"), 1u << 5);
    EXPECT_EQ(OpticalUnitBit("/dev/sda"), 0u);
    EXPECT_EQ(OpticalUnitBit("/dev/sr"), 0u);
    EXPECT_EQ(OpticalUnitBit("/dev/sr99"), 0u);
    struct Case {
        uint32_t use_cancel;
        uint32_t arrived;
        bool foreground;
        bool message_2114;
    };
    // For a disc in the viewer's own drive the setting picks the reaction: 3 brings the window to
    // the front, 2 raises the foreground command and 1 does neither. The last row repeats setting
    // 3 with bit 4, where the mask holds only bit 3, and nothing may happen.
    const Case cases[] = {
        {3, 1u << 3, true, false},
        {2, 1u << 3, false, true},
        {1, 1u << 3, false, false},
        {3, 1u << 4, false, false},  // not a drive of the mask
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.use_cancel) + " " + std::to_string(c.arrived));
        ModuleSandbox sb;
        // Stored after the sandbox exists, so it lands in the test's own settings, and before the
        // harness is built, so the module finds it from the start.
        CSettingsStore::Set(values::useCancelAutorun, c.use_cancel);
        Harness h(3);  // the engine's drive is D:
        h.Run([&] {
            h.discs.Push(c.arrived);
            testing::RunQtFor(50);
        });
        EXPECT_EQ(h.module->app_state().dvd_drive_mask, 1u << 3);
        EXPECT_EQ(!h.journal.Matching("Main.BringToFront").empty(), c.foreground);
        const auto& cmds = h.module->parts().commands;
        EXPECT_EQ(std::find(cmds.begin(), cmds.end(), kMsgForeground) != cmds.end(), c.message_2114);
    }
}

TEST(ViewerMain, RefreshAndInterface) {
    ModuleSandbox sb;
    Harness h;
    CKISO_MainModule& m = *h.module;
    // Live on the tuner with everything but one bit disabled.
    CAppState& s = m.app_state();
    s.engine_mode = kEngineLive;
    s.input_kind = 1;
    // A set bit disables a control, so the inverted constants leave exactly one low bit enabled.
    // The first round leaves 0x10000000, which the panels receive as 268435456; the second leaves
    // 0x80000, seen as 524288. The exit item follows the second bit and not the first.
    s.extra_high_disable = ~0u;
    s.extra_low_disable = ~0x10000000u;
    m.RefreshControls(0);
    EXPECT_FALSE(m.exit_item_enabled());
    s.extra_low_disable = ~0x80000u;
    m.RefreshControls(0);
    EXPECT_TRUE(m.exit_item_enabled());
    const Lines calls = h.Calls();
    // Five calls belong to the first refresh and the sixth opens the second. Taking begin() + 6
    // relies on at least six calls having been recorded.
    EXPECT_EQ(Lines(calls.begin(), calls.begin() + 6),
              (Lines{"CMainCtrlPanel.SetButtonEnables(268435456,0)", "CMiniCtrlPanel.SetButtonEnables(268435456,0)",
                     "CTVFrameWnd.EnableClose(0)", "CScreenSaverControl.DeactivateScreenSaver", "CSelChannelWnd.EnableControls(1)",
                     "CMainCtrlPanel.SetButtonEnables(524288,0)"}));
    h.journal.Clear();
    // The first argument is 0 in both calls. The second one is the state handed to the panels and
    // the frame, in the same order for enabling and disabling.
    m.EnableInterface(0, 1);
    m.EnableInterface(0, 0);
    EXPECT_EQ(h.Calls(), (Lines{"CMainCtrlPanel.Enable(1)", "CMiniCtrlPanel.Enable(1)", "CTVFrameWnd.Enable(1)",
                                "CMainCtrlPanel.Enable(0)", "CMiniCtrlPanel.Enable(0)", "CTVFrameWnd.Enable(0)"}));
}

void PutTool(const char* key, const std::string& folder, const char* exe) {
    CRegistryKey k(key);
    // The key must exist before its values are written. CreateKey reports success with a value
    // other than 0.
    ASSERT_NE(k.CreateKey(kRootLocalMachine), 0);
    k.WriteString(kRootLocalMachine, "KQC_Program_Path", folder);
    k.WriteString(kRootLocalMachine, "KQC_Program_EXE", exe);
}

TEST(ViewerMain, ToolProgramsAndTheirButtons) {
    ModuleSandbox sb;
    const std::string bin = sb.home.path() + "/tools";
    fs::create_directories(bin);
    std::ofstream(bin + "/castlane") << "x";
    std::ofstream(bin + "/reelbook") << "x";
    PutTool("Software\\Corvane\\KQ-Castlane\\Settings", bin, "castlane");
    PutTool("Software\\Corvane\\Framewright Studio\\Settings", bin, "missing");  // no such file
    // This folder ends in a slash where the first one does not. The expected path still holds a
    // single slash, so the joining of folder and file name must cope with both forms.
    PutTool("Software\\Corvane\\DVD-ReelbookSE\\Settings", bin + "/", "reelbook");
    std::string path;
    EXPECT_EQ(CKISO_MainModule::GetToolProgram(1, path), 1);
    EXPECT_EQ(path, bin + "/castlane");
    // The registry values are there but the file is not, and that counts as not installed. The
    // path is compared only after calls that returned 1.
    EXPECT_EQ(CKISO_MainModule::GetToolProgram(2, path), 0);
    EXPECT_EQ(CKISO_MainModule::GetToolProgram(3, path), 1);
    EXPECT_EQ(path, bin + "/reelbook");
    EXPECT_EQ(CKISO_MainModule::GetToolProgram(4, path), 0);  // no values

    struct Case {
        ScreenMetrics screen;
        Lines buttons;
    };
    // The choice is not a simple minimum size: 1000x700 is larger than 800x600 in both directions
    // and yet gets no button at all.
    const Case cases[] = {
        {{1024, 768, 32}, {"CMainCtrlPanel.SetToolButton(0,4038)", "CMainCtrlPanel.SetToolButton(1,4040)"}},
        {{800, 600, 32}, {"CMainCtrlPanel.SetToolButton(0,4038)"}},
        {{1000, 700, 32}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen.width);
        // The harness is new for each screen, while the sandbox outside the loop keeps the tool
        // entries and files for all three runs.
        Harness h;
        h.screen = FixedScreenSource(c.screen);
        h.Run();
        EXPECT_EQ(h.journal.Matching("CMainCtrlPanel.SetToolButton"), c.buttons);
        // What is installed does not depend on the screen. The flags are the same for all three
        // sizes, including the one that shows no button.
        EXPECT_EQ(h.module->app_state().media_library_installed, 1);
        EXPECT_EQ(h.module->app_state().camcorder_tool_installed, 0);
    }
}

// Closing while a timeshift recording runs stops it, finishes it and writes
// its side file; not while the network recorder records a reservation.
TEST(ViewerMain, CloseWhileRecording) {
    const char* bin = std::getenv("KISO_TEST_BIN");
    const std::string station = std::string(bin ? bin : ".") + "/KISO_CRNMAN.so";
    for (bool reservation : {false, true}) {
        SCOPED_TRACE(reservation);
        ModuleSandbox sb;
        CRegistryKey(keys::kCommon).WriteString(kRootLocalMachine, "recpath", sb.home.path());
        Harness h;
        ASSERT_EQ(h.module->cairn().Load(station), 1);
        // The library is opened a second time only to reach the fake's setter. This relies on both
        // opens sharing one loaded image, so that what is set here is what the module's adapter
        // reads.
        dynlib::Library lib;
        ASSERT_EQ(lib.Open(station), dynlib::Result::Ok);
        void (*set)(const char*, int64_t) = nullptr;
        ASSERT_EQ(lib.Function("FakeCrn_Set", set), dynlib::Result::Ok);
        set("reserve_recording", reservation ? 1 : 0);
        uint32_t before_close = 0;
        h.Run([&] {
            CTVController& tv = h.module->controller();
            tv.SetTimeShiftQuality(1, 5, 5, kQualityNormal);
            ASSERT_EQ(tv.ChangeMode(kEngineTimeshift), kEngineTimeshift);
            // The flag is set by hand and no recording is started, so what follows tests the
            // closing alone.
            h.module->app_state().recording = 1;
            // Start-up calls are dropped, so the stop and close calls looked for after the run
            // must come from the shutdown.
            h.script.ClearLog();
            before_close = h.clock.TickMs();
        });
        const Lines want = reservation
                               ? Lines{"Main.Shutdown", "CCastlaneControl.Hide",
                                       "COSDTelopWnd.ShowText:" + std::string(LoadString(57512))}
                               : Lines{"Main.Shutdown", "CCastlaneControl.Hide", "Main.FinishTimeshiftBuffer",
                                       "COSDTelopWnd.ShowText:" + std::string(LoadString(57512))};
        EXPECT_EQ(h.Between("Main.Shutdown", want.back()), want);
        // The close message's stop finished the recording before the shutdown.
        const Lines stop = h.Between("Main.FinishRecording", "Main.Shutdown");
        // Without a reservation the recording is finished first and the stretch ends at the
        // shutdown. With one there must be no such stretch. The test for empty has to come first,
        // since back() may not be called on an empty vector.
        EXPECT_EQ(!stop.empty() && stop.back() == "Main.Shutdown", !reservation);
        // The buffer is stopped and the side file waits its 4 s.
        EXPECT_EQ(h.EngineCalled({"1:StopTimeShiftPlay", "1:CloseTimeShiftRecord"}), true);
        // The time is read from the harness's clock. The 4 s wait applies only when the side file
        // is written; with a reservation the bound is 0 and sets no limit.
        EXPECT_GE(h.clock.TickMs() - before_close, reservation ? 0u : 4000u);
        // The close message stops the recording first.
        EXPECT_EQ(h.module->parts().commands,
                  reservation ? std::vector<uint32_t>{} : std::vector<uint32_t>{kCmdStopRecording});
        set("reserve_recording", 0);
    }
}

// Run by the busy-lock test in a child: probes the timer lock.
TEST(ViewerMainProcesses, ProbeChild) {
    // In an ordinary run of the whole suite the variable is missing and the test skips itself. It
    // does its work only when ProbeInChild starts it.
    const char* want = std::getenv("KISO_TEST_PROBE_WANT");
    if (!want) GTEST_SKIP() << "run by BusyLockSeenFromAnotherProcess";
    const bool held = ipc::ProbeNamedLock(kTimerLockMutex, ipc::Scope::Machine) == ipc::ProbeResult::Held;
    EXPECT_EQ(held ? "held" : "free", std::string(want));
}

// Returns the child's exit code, which is 0 when its probe saw the wanted state. The variable is
// set just before the start, so the child inherits it, and removed right after, so a later test in
// this process does not see it. If the child cannot be started, the result is -1.
int ProbeInChild(const char* want) {
    const char* bin = std::getenv("KISO_TEST_BIN");
    ::setenv("KISO_TEST_PROBE_WANT", want, 1);
    process::Process child;
    const auto started = process::Spawn(
        {std::string(bin ? bin : ".") + "/kisomain_tests", "--gtest_filter=ViewerMainProcesses.ProbeChild"}, {}, &child);
    ::unsetenv("KISO_TEST_PROBE_WANT");
    int code = -1;
    if (started == process::SpawnResult::Ok) child.Wait(30000, &code);
    return code;
}

TEST(ViewerMainProcesses, BusyLockSeenFromAnotherProcess) {
    ModuleSandbox sb;
    Harness h;
    CKISO_MainModule& m = *h.module;
    m.BeginBusy(1);
    EXPECT_TRUE(m.app_state().busy);
    EXPECT_EQ(ProbeInChild("held"), 0);
    m.EndBusy();
    EXPECT_FALSE(m.app_state().busy);
    EXPECT_EQ(ProbeInChild("free"), 0);

    // Reserved by the timer: the lock goes, the busy flag stays.
    m.BeginBusy(1);
    // With a reservation EndBusy does only half its work: other processes can take the lock again,
    // but this viewer goes on counting itself as busy.
    m.app_state().reserved = true;
    m.EndBusy();
    EXPECT_TRUE(m.app_state().busy);
    EXPECT_EQ(ProbeInChild("free"), 0);
    // Without the argument no lock is taken.
    m.BeginBusy(0);
    EXPECT_EQ(ProbeInChild("free"), 0);
}

// A second viewer finds the running one through its endpoint and brings it
// to the front; the timer hears once that the viewer ended.
TEST(ViewerMainProcesses, SecondViewerActivatesTheFirst) {
    ModuleSandbox sb;
    Harness h;
    // Stands in for the timer's window on the harness's own queue and counts the notices that the
    // viewer has closed.
    FakeWindow timer(h.queue, kTimerWindowClass, "");
    ipc::HeldNamedLock viewer_lock;  // the running viewer's name
    ASSERT_EQ(viewer_lock.Take(kViewerMutex, ipc::Scope::Machine), ipc::TakeResult::Taken);
    int second_code = -1;
    const std::string log = sb.home.path() + "/boxes";
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    h.Run([&] {
        // The second viewer is started from inside the first one's loop, since only then is there
        // a running viewer to find. The run does not end before the second has finished.
        ViewerProcess second(log);
        second_code = second.Finish();
    });
    EXPECT_EQ(second_code, 0);
    EXPECT_EQ(h.journal.Matching("Main.BringToFront").size(), 1u);
    EXPECT_TRUE(ReadIds(log).empty());
    // The notice to the timer may still be waiting in the queue when Run returns, so the loop is
    // turned once more before the count is read.
    testing::RunQtFor(100);
    // Two viewers have ended but the timer heard of one, so the second viewer must leave without
    // sending the notice.
    EXPECT_EQ(timer.main_closed, 1);
}

// kisomain beside a fake timer: it runs until asked to close and then tells
// the timer once; without its skin file it refuses with 57427.
void RunViewerBesideTimer(const std::string& display) {
    for (bool skin : {true, false}) {
        SCOPED_TRACE(skin ? "with skin" : "without skin");
        ModuleSandbox sb(skin);
        msg::MessageQueue queue;
        qt::QtMessageLoop loop(queue);
        FakeWindow timer(queue, kTimerWindowClass, "");
        const std::string log = sb.home.path() + "/boxes";
        if (display.empty()) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        } else {
            ::setenv("DISPLAY", display.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        }
        // The platform variables must be in place before this line, as the child takes its
        // environment when it starts. They are put back directly afterwards, so that this process
        // and later tests stay offscreen.
        ViewerProcess v(log);
        ::unsetenv("DISPLAY");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (skin) {
            auto main = endpoint::WaitForWindow(kMainWindowClass, std::string(kMainWindowTitle), 20000);
            ASSERT_TRUE(main);
            // A window that appears could still belong to a viewer about to fail. After 300 ms
            // more, the wait with a limit of 0 only asks whether the process has ended and does
            // not block.
            testing::RunQtFor(300);
            int code = 0;
            EXPECT_NE(v.p.Wait(0, &code), process::WaitResult::Exited);  // it stays up
            ::kill(v.p.pid(), SIGTERM);
        }
        EXPECT_EQ(v.Finish(), 0);
        testing::RunQtFor(100);
        EXPECT_EQ(ReadIds(log), skin ? std::vector<uint32_t>{} : std::vector<uint32_t>{57427});
        // The notice is due even when the viewer refuses for lack of a skin, and the exit code is
        // 0 in both cases too.
        EXPECT_EQ(timer.main_closed, 1);
    }
}

TEST(ViewerMainProcesses, KisomainBesideFakeTimerOffscreen) { RunViewerBesideTimer(""); }

#if defined(__SANITIZE_THREAD__)
// Compilers announce ThreadSanitizer in two ways, by a predefined macro or through __has_feature.
// The second is asked in a nested #if, because a preprocessor that does not know __has_feature
// could not parse it in the same condition.
#define KISO_MAIN_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KISO_MAIN_UNDER_TSAN 1
#endif
#endif

TEST(ViewerMainProcesses, KisomainUnderXvfb) {
#ifdef KISO_MAIN_UNDER_TSAN
    GTEST_SKIP() << "Qt's xcb plug-in under ThreadSanitizer";
#endif
    testing::TempHome home;
    // Declared after the home it uses, so the server is stopped before that folder is removed.
    test::XvfbServer xvfb(home.path(), "1024x768x24");
    if (xvfb.display().empty()) GTEST_SKIP() << "no Xvfb";
    RunViewerBesideTimer(xvfb.display());
}

}  // namespace
}  // namespace kiso::tvapp
