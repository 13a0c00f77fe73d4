// The main window's internal commands on the fake engine: the command gate's
// rules with the media-library view as a window of another program, the
// panel gate, channel selection by position, the queries, pause or play,
// exit, the picture lent to the programme-guide program, and the messages
// other programs may send to the main window.
#include "platform/endpoint/endpoint.h"
#include "platform/msg/message_queue.h"
#include "platform/testing/qt_run_for.h"
#include "tv/app/main_module.h"
#include "tv/app/registry_key.h"
#include "tv/app/settings_store.h"
#include "tv/app/tests/main_module_harness.h"
#include "tv/app/viewer_mixer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kiso::tvapp {
namespace {

using test::EnableProtocolButtons;
using test::Harness;
using test::RunLive;
using Lines = std::vector<std::string>;
using test::ModuleSandbox;
using Posted = std::vector<std::pair<uint32_t, msg::WParam>>;

// The button mask as one 64-bit value, the second 32-bit word in the high half. A test switches
// one button off by clearing its bit, as in kAllButtons & ~0x1000ull; a bit of the second word
// must first be shifted by 32.
constexpr uint64_t kAllButtons = ~uint64_t(0);

// The media-library tool's view window, which notes what it is posted.
struct ViewWindowFake {
    Posted posted;
    msg::WindowId id;
    std::unique_ptr<endpoint::Endpoint> ep;
    explicit ViewWindowFake(msg::MessageQueue& q) {
        // The handler holds this, so the struct must stay where it was built. Its unique_ptr
        // member and declared destructor rule out copying and moving.
        id = q.CreateWindow("KQCASTLANE_VIEW_WINDOW_", "", [this](uint32_t m, msg::WParam w, msg::LParam) {
            posted.emplace_back(m, w);
            return msg::LResult(0);
        });
        // Publishing makes the window reachable through the endpoint layer under its class name.
        // The numbers include those the forwarding test waits for: 1626, 1634 and 1638.
        EXPECT_EQ(endpoint::Endpoint::Publish(id, "KQCASTLANE_VIEW_WINDOW_", "",
                                              {{1626, 1634, 1635, 1636, 1637, 1638, 0x020A}, {}}, &ep),
                  endpoint::PublishResult::Ok);
    }
    ~ViewWindowFake() {
        // Members die after the destructor's body, so without this reset the endpoint would
        // outlive the window it was published for.
        ep.reset();
        msg::DestroyWindow(id);
    }
};


// Runs the loop until `done` or 3 s.
void RunUntil(const std::function<bool()>& done) {
    // The condition is tested before each 20 ms slice, so one that already holds costs no wait.
    // Running out of time is not reported; the caller has to check the result itself.
    for (int i = 0; i < 150 && !done(); ++i) testing::RunQtFor(20);
}


// Sends synchronously and hands back the window's answer, so the caller can check it at once. The
// harness must hold a module.
msg::LResult Send(Harness& h, uint32_t m, msg::WParam w = 0, msg::LParam l = 0) {
    return msg::SendMessage(h.module->window(), m, w, l);
}

// Sends 2092 in one state at a time and checks the answer together with its effects, so a gate
// that answers 0 but still records would fail.
TEST(CommandProtocol, CommandGateRules) {
    struct Case {
        const char* name;
        std::function<void(CKISO_MainModule&)> state;
        bool view_window;
        // Also decides the expected effects: 1 means one command 4033 and one recording, 0 means
        // neither.
        msg::LResult answer;
    };
    const Case cases[] = {
        {"open", {}, false, 1},
        {"settings sheet", [](CKISO_MainModule& m) { m.settings_sheet_open = true; }, false, 0},
        {"library view with its window", [](CKISO_MainModule& m) { m.app_state().media_library_view = 1; }, true, 0},
        {"library view without a window", [](CKISO_MainModule& m) { m.app_state().media_library_view = 1; }, false,
         1},
        {"library mode", [](CKISO_MainModule& m) { m.app_state().application_mode = 2; }, false, 0},
        {"file window", [](CKISO_MainModule& m) { m.file_window_open = true; }, false, 0},
        {"picture outside", [](CKISO_MainModule& m) { m.app_state().video_outside = 1; }, false, 0},
        {"hidden for the library", [](CKISO_MainModule& m) { m.app_state().hidden_for_library = 1; }, false, 0},
        {"record button off", [](CKISO_MainModule& m) { EnableProtocolButtons(m, kAllButtons & ~0x1000ull); },
         false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CommandSandbox sb;
        test::Boxes boxes;
        Harness h;
        std::unique_ptr<ViewWindowFake> view;
        if (c.view_window) view = std::make_unique<ViewWindowFake>(h.queue);
        // No case expects -1, so a callback that never ran cannot pass as a refusal.
        msg::LResult answer = -1;
        RunLive(h, [&] {
            // The open case has an empty function, and calling that would throw.
            if (c.state) c.state(*h.module);
            answer = Send(h, 2092);
        });
        EXPECT_EQ(answer, c.answer);
        // The record command runs (and the recording starts) only when the gate lets it through.
        const auto& ran = h.module->parts().commands;
        EXPECT_EQ(std::ranges::count(ran, 4033u), c.answer ? 1 : 0);
        EXPECT_EQ(h.journal.Matching("Main.FinishRecording").size(), c.answer ? 1u : 0u);
        EXPECT_TRUE(boxes.ids.empty());
        if (view) {
            // An unwanted post would arrive only when the loop runs, so the loop gets 50 ms before
            // the list is checked. This matters for the library view with its window, where the
            // command is neither run nor passed on.
            testing::RunQtFor(50);
            EXPECT_TRUE(view->posted.empty());  // dropped
        }
    }
}

// Checks where a message goes when the library view or the file window is in front. The answer is
// 0 in all cases, delivered or not, so the receivers' records tell the cases apart.
TEST(CommandProtocol, ForwardingToTheLibraryViewAndTheFileWindow) {
    struct Case {
        const char* name;
        bool file_window;
        const char* remote_model;
        uint32_t message;
        msg::WParam w;
        msg::LParam l;
        Posted to_view;
        std::vector<std::string> to_file_window;
    };
    // The view gets other numbers than the main window: 2202 becomes 1634 and 2206 becomes 1638,
    // both 568 lower, while file play 2087 becomes 1626 and keeps its wParam 32. The file window
    // gets the number unchanged.
    const Case cases[] = {
        {"file play to the view", false, "", 2087, 32, 0, {{1626, 32}}, {}},
        {"file play with lParam 1 dropped", false, "", 2087, 32, 1, {}, {}},
        {"cursor up", false, "", 2202, 0, 0, {{1634, 0}}, {}},
        {"cursor submit", false, "", 2206, 0, 0, {{1638, 0}}, {}},
        {"cursor keys kept by the remote", false, "Harlowe1", 2204, 0, 0, {}, {}},
        {"file play to the file window", true, "", 2087, 32, 0, {}, {"Parts.PostToFileWindow(2087,32)"}},
        {"cursor down to the file window", true, "", 2203, 0, 0, {}, {"Parts.PostToFileWindow(2203,0)"}},
        {"cursor right not for the file window", true, "", 2204, 0, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleSandbox sb;
        if (*c.remote_model)
            CRegistryKey(keys::kCommon).WriteString(kRootLocalMachine, "RemModel", c.remote_model);
        // The settings store caches what it reads. Forgetting that after the registry write and
        // before the module is built keeps an earlier case's remote model out of this one.
        CSettingsStore::ForgetCachedValues();
        Harness h;
        // The view exists in the file-window cases too, so a message sent to the wrong receiver
        // would show up.
        ViewWindowFake view(h.queue);
        msg::LResult answer = -1;
        RunLive(h, [&] {
            if (c.file_window) h.module->file_window_open = true;
            else h.module->app_state().media_library_view = 1;
            answer = Send(h, c.message, c.w, c.l);
        });
        EXPECT_EQ(answer, 0);
        // An expected post is awaited and ends the wait as soon as it arrives. An expected absence
        // has no such signal, so it gets a fixed 50 ms.
        if (!c.to_view.empty()) RunUntil([&] { return !view.posted.empty(); });
        else testing::RunQtFor(50);
        EXPECT_EQ(view.posted, c.to_view);
        EXPECT_EQ(h.journal.Matching("Parts.PostToFileWindow"), c.to_file_window);
        EXPECT_TRUE(h.module->parts().commands.empty());
    }
}

// Position 1 is the current station, 3 is a stored one and 7 is empty. The digits button decides
// only whether a failed choice shows the notice; position 3 is accepted with the button off as
// well.
TEST(CommandProtocol, ChannelByPosition) {
    const std::string telop = "COSDTelopWnd.ShowText:該当するチャンネルはありません";
    struct Case {
        const char* name;
        bool digits;
        msg::WParam position;
        msg::LResult answer;
        bool telop;
        std::vector<uint32_t> commands;
    };
    const Case cases[] = {
        {"digits off, 0", false, 0, 0, false, {}},
        {"digits off, 125", false, 125, 0, false, {}},
        {"digits on, 0", true, 0, 0, true, {}},
        {"digits on, 125", true, 125, 0, true, {}},
        {"digits on, an empty position", true, 7, 0, true, {}},
        {"digits on, another station", true, 3, 1, false, {4021}},
        {"digits off, another station", false, 3, 1, false, {4021}},
        {"the same station", true, 1, 1, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleSandbox sb;
        test::WriteTestStation(3, 5, 5, "三");
        Harness h;
        msg::LResult answer = -1;
        int position_after = -1;
        RunLive(h, [&] {
            EnableProtocolButtons(*h.module, c.digits ? kAllButtons : kAllButtons & ~0x10000000ull);
            // Drops what was logged on the way into live TV, so the display counts below start
            // from the request.
            h.journal.Clear();
            answer = Send(h, 2080, c.position);
            position_after = h.module->channels().CurrentPosition();
        });
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(h.journal.Matching(telop).size(), c.telop ? 1u : 0u);
        EXPECT_EQ(h.module->parts().commands, c.commands);
        // Another station: the list is set before it and the next-channel
        // command steps onto it (index 2 of position 3).
        if (!c.commands.empty()) {
            EXPECT_EQ(position_after, 2);
        }
        // Choosing the current station runs no command but still shows the channel display once.
        if (c.position == 1) {
            EXPECT_EQ(h.journal.Matching("COSDChannelWnd.Show(1)").size(), 1u);
        }
    }
}

TEST(CommandProtocol, EngineModeVolumeAndQueries) {
    test::CommandSandbox sb;
    test::Boxes boxes;
    Harness h;
    // A fixed 4 GiB (4 << 30 bytes), so the free space does not vary with the machine running the
    // test.
    h.free_bytes = [](const std::string&) { return std::optional<uint64_t>(uint64_t(4) << 30); };
    test::RunInMode(h, [&] {
        EXPECT_EQ(Send(h, 2161), -1);  // live without a recording
        EXPECT_EQ(Send(h, 2160), kEngineLive);
        EXPECT_EQ(Send(h, 2162), 1);
        // Of the values 0 to 3, 1 and 2 are accepted; the values on either side answer 0.
        EXPECT_EQ(Send(h, 2163, 0), 0);
        EXPECT_EQ(Send(h, 2163, 1), 1);
        EXPECT_EQ(Send(h, 2163, 2), 1);
        EXPECT_EQ(Send(h, 2163, 3), 0);
        EXPECT_EQ(Send(h, 2164), 0);
        EXPECT_EQ(Send(h, 2165), 0);
        EXPECT_EQ(Send(h, 2166), 0);
        EXPECT_EQ(Send(h, 2052), 1);
        EXPECT_EQ(Send(h, 1026), 1);
        EXPECT_EQ(Send(h, 1032), 500);
        // The flags are set by hand and no recording is started. They are cleared again before the
        // mode changes, which would otherwise run as if during a recording.
        h.module->app_state().recording = 1;
        h.module->app_state().timer_recording = 1;
        EXPECT_EQ(Send(h, 2164), 2);
        EXPECT_EQ(Send(h, 2161), 60);  // the fake engine's 60 s
        h.module->app_state().recording = 0;
        h.module->app_state().timer_recording = 0;
        // Engine modes.
        EXPECT_EQ(Send(h, 2087, 17), 1);
        EXPECT_EQ(h.module->controller().GetMode(), kEngineTimeshift);
        EXPECT_EQ(Send(h, 2087, 2), 0);  // multi-channel only from live TV or itself
        EXPECT_EQ(Send(h, 2087, 1), 1);
        EXPECT_EQ(h.module->controller().GetMode(), kEngineLive);
        EXPECT_EQ(Send(h, 2087, 5), 1);
        // Bit 0x40000 of the second word is the file-play button, so the request for mode 32 that
        // follows is refused.
        EnableProtocolButtons(*h.module, kAllButtons & ~(uint64_t(0x40000) << 32));
        EXPECT_EQ(Send(h, 2087, 32), 0);
        // Volume: only up and down.
        EXPECT_EQ(Send(h, 2083, 3), 0);
        EXPECT_EQ(Send(h, 2083, 1), 1);
        EXPECT_EQ(Send(h, 2102), 0);
    });
    std::vector<uint32_t> ran = h.module->parts().commands;
    std::erase(ran, kCmdHideDisplays);  // leaving the timeshift hides the displays
    EXPECT_EQ(ran, (std::vector<uint32_t>{3831, 3830}));
    EXPECT_EQ(boxes.ids, std::vector<uint32_t>{});
}

// The cases differ in setup only by the button mask, so the mask, not the paused flag, picks the
// action. With 0x100000 and 0x200 both set, play wins; 0x200 alone pauses; 0x100 does neither.
TEST(CommandProtocol, PauseOrPlay) {
    struct Case {
        const char* name;
        uint64_t mask;
        msg::LResult answer;
        std::vector<uint32_t> commands;
        int paused;
    };
    const Case cases[] = {
        {"paused: play", 0x100000 | 0x200, 1, {4030}, 0},
        {"playing: pause", 0x200, 1, {}, 1},
        {"stopped", 0x100, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleSandbox sb;
        CRegistryKey(keys::kCommon).WriteString(kRootLocalMachine, "recpath", sb.home.path());
        Harness h;
        msg::LResult answer = -1;
        int paused = -1;
        h.Run([&] {
            h.module->controller().SetTimeShiftQuality(1, 1, 1, kQualityNormal);
            // A failed ASSERT leaves only this lambda. The test goes on, and answer, still -1,
            // then fails the checks below.
            ASSERT_EQ(h.module->controller().ChangeMode(kEngineTimeshift), kEngineTimeshift);
            // The mask is set after the mode change so that it is the one in force, and the
            // commands which that change ran are cleared before the request.
            EnableProtocolButtons(*h.module, c.mask);
            h.module->parts().commands.clear();
            answer = Send(h, 2207);
            paused = h.module->app_state().paused;
        });
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(h.module->parts().commands, c.commands);
        EXPECT_EQ(paused, c.paused);
        EXPECT_EQ(h.journal.Matching("Parts.ShowInfoState(3)").size(), c.paused ? 1u : 0u);
    }
}

TEST(CommandProtocol, PictureLentToTheGuideProgram) {
    ModuleSandbox sb;
    Harness h;
    const uint64_t guide_window = 0x3a00007;
    // Captured by reference below, so the test can change the window's state between two requests.
    bool viewable = true;
    // The old module goes first. make_unique would otherwise build the new one while the old still
    // lived, both using the harness's journal, clock and screen.
    h.module = nullptr;  // rebuilt with the outside window's answers
    MainEnvironment env;
    env.journal = &h.journal;
    env.suspend_refusal = &h.refusal;
    env.power_events = &h.power;
    env.disc_arrivals = &h.discs;
    env.screen = &h.screen;
    env.clock = &h.clock;
    env.is_admin = [] { return true; };
    // An empty result stands for a window that does not exist, as with 0x123 below; the known one
    // reports 320 by 240 and the current value of viewable.
    env.outside_window = [&](uint64_t id) -> std::optional<OutsideWindow> {
        if (id != guide_window) return std::nullopt;
        return OutsideWindow{viewable, 320, 240};
    };
    h.module = std::make_unique<CKISO_MainModule>(env);
    h.module->SetStart(nullptr, 0x10000, nullptr);
    std::vector<msg::LResult> answers;
    Lines shown;
    RunLive(h, [&] {
        // Giving back what was not lent shows the windows and answers 0.
        h.journal.Clear();
        answers.push_back(Send(h, 1027, kLendUnconditional, 0));
        // Taken at once, because the later lending and giving back may log the panel again.
        shown = h.journal.Matching("CMainCtrlPanel.Show");
        EnableProtocolButtons(*h.module, kAllButtons);  // the refresh set the state's own
        // No such window; not viewable; lent.
        answers.push_back(Send(h, 1027, 0, 0x123));
        viewable = false;
        answers.push_back(Send(h, 1027, 0, msg::LParam(guide_window)));
        viewable = true;
        answers.push_back(Send(h, 1027, 0, msg::LParam(guide_window)));
        answers.push_back(h.module->app_state().video_outside);
        answers.push_back(Send(h, 1028) == msg::LResult(guide_window));
        // All buttons are enabled again after the lending, so the two refusals that follow come
        // from the lent picture and not from a disabled button.
        EnableProtocolButtons(*h.module, kAllButtons);
        // While lent: no exit, no gated command.
        answers.push_back(Send(h, 2103));
        answers.push_back(Send(h, 2092));
        // Given back.
        answers.push_back(Send(h, 1027, 0, 0));
        answers.push_back(h.module->app_state().video_outside);
        EnableProtocolButtons(*h.module, kAllButtons);
        answers.push_back(Send(h, 2103));
    });
    EXPECT_EQ(shown, Lines{"CMainCtrlPanel.Show(1)"});
    // In order: not lent, no such window, not viewable, lent, the flag set, 1028 naming the
    // window, exit refused, record refused, given back, the flag cleared, exit accepted.
    EXPECT_EQ(answers, (std::vector<msg::LResult>{0, 0, 0, 1, 1, 1, 0, 0, 1, 0, 1}));
    // The frame shown again tells of its geometry (6400) as well.
    std::vector<uint32_t> commands = h.module->parts().commands;
    std::erase(commands, kMsgFrameGeometry);
    // The refused exit and record requests leave no command here; 3821 comes last, from the exit
    // let through after the picture was given back.
    EXPECT_EQ(commands, (std::vector<uint32_t>{kMsgForeground, kCmdHideDisplays, kMsgForeground, 3821}));
    EXPECT_EQ(h.journal.Matching("CKISO_ExternalWndManager.SetOutsideWindow").size(), 1u);
    // Two requests gave the picture back, but only one had something to forget.
    EXPECT_EQ(h.journal.Matching("CKISO_ExternalWndManager.ForgetOutsideWindow").size(), 1u);
    // The forced mute is set through a free function, not the module, so it is reset here to keep
    // it from reaching later tests.
    SetForcedMute(0);
}

TEST(CommandProtocol, OtherProgramsReachTheMainWindow) {
    ModuleSandbox sb;
    Harness h;
    bool exited = false;
    RunLive(h, [&] {
        // Looks the window up by class and title, as another program would, so the posts pass the
        // endpoint's filter that Send goes around.
        auto main = endpoint::FindWindow(kMainWindowClass, std::string(kMainWindowTitle));
        ASSERT_TRUE(main);
        // A command number other programs may not post is dropped; the
        // media-library tool's exit arrives.
        main->Post(2092, 0, 0);
        ASSERT_TRUE(main->Post(kMsgLibraryExit, 0, 0));
        // 2092 was posted first, so once the exit command shows up, a record command that had
        // slipped through would be in the list too. The exact comparison on the next line rules
        // that out.
        RunUntil([&] { return !h.module->parts().commands.empty(); });
        exited = h.module->parts().commands == std::vector<uint32_t>{kCmdExit};
    });
    EXPECT_TRUE(exited);
}

}  // namespace
}  // namespace kiso::tvapp
