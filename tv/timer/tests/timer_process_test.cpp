/*
 * Runs the built timer program as real child processes and checks what can be seen of it from
 * outside: its window, its exit code and its answer to a message. Those tests share one path:
 * start a child, look for its window by class and title, then wait for its end. The other two stay
 * inside the test process, one publishing windows for the viewer and guide lookups, the other
 * driving a frame against a mocked logind. Each test makes its own home before it touches the
 * registry, the lock or the bus.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/dynlib/dynlib.h"
#include "platform/endpoint/endpoint.h"
#include "platform/msg/message_queue.h"
#include "platform/power/inhibit.h"
#include "platform/process/spawn.h"
#include "platform/qt/tray.h"
#include "platform/registry/registry.h"
#include "platform/testing/dbusmock_bus.h"
#include "platform/testing/temp_home.h"
#include "tv/timer/reservation_plan.h"
#include "tv/timer/timer_app.h"
#include "tv/timer/timer_frame.h"
#include "tv/timer/timer_strings.h"
#include "tv/timer/tests/timer_test_home.h"

namespace kiso::timer {
namespace {

// Upper limit shared by the waits for a window, for the answer to a message and for the end of a
// process.
constexpr uint32_t kTimerProcessWaitMs = 30000;

std::string TimerProgramPath() { return dynlib::ProgramDir() + "/kisoTimer"; }

// Uses EXPECT because a gtest ASSERT returns without a value and so can't stand in a function that
// has a result.
process::Process StartTimerProgram(const std::string& path) {
    process::Process p;
    EXPECT_EQ(process::Spawn({path}, {}, &p), process::SpawnResult::Ok);
    return p;
}

int EndOf(process::Process& p) {
    // Starts at -99 so that a wait that runs out can't pass for the exit code 0 the callers
    // expect.
    int rc = -99;
    EXPECT_EQ(p.Wait(kTimerProcessWaitMs, &rc), process::WaitResult::Exited);
    return rc;
}

TEST(TimerProcesses, OneTimerAnswersTheViewerAndEndsOnTerminate) {
    // Made before the first start: its constructor puts the lock folder into the environment, and
    // both timers need the same folder for the second to find the lock taken.
    test::TimerTestHome home;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    process::Process first = StartTimerProgram(TimerProgramPath());
    auto window = endpoint::WaitForWindow(kTimerWindowClass, std::string(kTimerTitle), kTimerProcessWaitMs);
    ASSERT_TRUE(window);
    // The pid ties the window to this child, so the answer below can't come from another timer on
    // the machine.
    EXPECT_EQ(window->pid(), first.pid());
    EXPECT_EQ(window->Send(WM_KISO_TIMER_REC_FINISHED, 0, 0, kTimerProcessWaitMs), 1);

    // A second timer ends at once and quietly.
    process::Process second = StartTimerProgram(TimerProgramPath());
    // InitInstance finds the mutex taken and returns 0; the first timer's window must survive
    // that.
    EXPECT_EQ(EndOf(second), 0);
    EXPECT_TRUE(window->IsAlive());

    ::kill(first.pid(), SIGTERM);
    EXPECT_EQ(EndOf(first), 0);
    EXPECT_FALSE(endpoint::FindWindow(kTimerWindowClass, std::string(kTimerTitle)));
}

TEST(TimerProcesses, TheNetworkModelWithoutItsManagerEnds) {
    test::TimerTestHome home;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    reg::Key k;
    reg::Key::Create(reg::Root::LocalMachine, kTimerCommonKey, k);
    // IsCairnModel compares this value exactly, so the child starts in kModeNetworkRecorder.
    k.SetString("Model", "Cairn");
    reg::CloseAll();
    // A copy in a folder without the manager library (with the platform's
    // message library, which every program needs).
    const std::string copy = home.path() + "/kisoTimer";
    std::filesystem::copy_file(TimerProgramPath(), copy);
    std::filesystem::copy_file(std::filesystem::path(TimerProgramPath()).parent_path() / "kiso_msg.so",
                               home.path() + "/kiso_msg.so");
    process::Process p = StartTimerProgram(copy);
    // A timer that finds the lock taken also ends with 0 and without a window. The home's own lock
    // folder rules that out here.
    EXPECT_EQ(EndOf(p), 0);
    EXPECT_FALSE(endpoint::FindWindow(kTimerWindowClass, std::string(kTimerTitle)));
}

TEST(TimerProcesses, TheViewerIsFoundByItsAppPathOrTheSuiteDefaults) {
    test::TimerTestHome home;
    msg::MessageQueue queue;
    const msg::WindowId w = queue.CreateWindow("Lumora MainApp WndClass", "Lumora", [](uint32_t, msg::WParam,
                                                                                      msg::LParam) { return 0; });
    std::unique_ptr<endpoint::Endpoint> published;
    ASSERT_EQ(endpoint::Endpoint::Publish(w, "Lumora MainApp WndClass", "Lumora", {}, &published),
              endpoint::PublishResult::Ok);
    EXPECT_TRUE(FindViewerWindow());  // no AppPath values: the suite's own
    reg::Key k;
    reg::Key::Create(reg::Root::LocalMachine, "Software\\Corvane\\KQ-Kiso\\AppPath", k);
    // An empty title is a value of its own and means no title filter, whereas a missing one leaves
    // the default.
    k.SetString("APP_WNDNAME", "");
    EXPECT_TRUE(FindViewerWindow());  // any title
    k.SetString("APP_WNDNAME", "Other");
    EXPECT_FALSE(FindViewerWindow());
    k.SetString("APP_WNDNAME", "Lumora");
    // The title is right again, so only the empty class can fail the lookup: it replaces the
    // default, and FindAppPathWindow gives up before searching.
    k.SetString("APP_CLSNAME", "");
    EXPECT_FALSE(FindViewerWindow());

    // The guide program's window has no defaults: its own values only.
    const msg::WindowId g = queue.CreateWindow("GuideWindowClass", "Guide", [](uint32_t, msg::WParam,
                                                                             msg::LParam) { return 0; });
    std::unique_ptr<endpoint::Endpoint> guide;
    ASSERT_EQ(endpoint::Endpoint::Publish(g, "GuideWindowClass", "Guide", {}, &guide), endpoint::PublishResult::Ok);
    EXPECT_FALSE(FindGuideWindow());
    reg::Key::Create(reg::Root::LocalMachine, "Software\\Gemstar\\GuidePlus\\QELKISO\\AppPath", k);
    k.SetString("APP_CLSNAME", "GuideWindowClass");
    k.SetString("APP_WNDNAME", "");
    EXPECT_TRUE(FindGuideWindow());
    k.SetString("APP_WNDNAME", "Other");
    EXPECT_FALSE(FindGuideWindow());
}

// The program's suspend refusal on a private bus with logind's mock: logind
// lists the timer's inhibitor exactly while the timer keeps awake, and the
// frame's end lets it go.
TEST(TimerProcesses, LogindListsTheTimersInhibitorOnlyWhileKeptAwake) {
    if (const std::string missing = testing::DbusMockBus::MissingTools(); !missing.empty()) GTEST_SKIP() << missing;
    testing::TempHome home;
    testing::DbusMockBus bus;
    ASSERT_TRUE(bus.Start(home.path()));
    ASSERT_TRUE(bus.AddTemplate("logind", "org.freedesktop.login1"));

    clock::FakeClock fake_clock{std::chrono::system_clock::time_point{}, 100000};
    qt::FakeTray tray;
    power::DbusSuspendRefusal refusal(kTimerTitle);
    // Holds plain pointers to the locals above, which must outlive the frame; being declared
    // before it, they do.
    TimerFrameParts parts;
    parts.clock = &fake_clock;
    parts.tray = &tray;
    parts.refusal = &refusal;
    auto frame = std::make_unique<CKISO_MainFrame>(std::move(parts));
    const auto none = [&] { return bus.Inhibitors().empty(); };
    // Compares the whole list, so a second inhibitor beside the timer's fails the check too.
    const auto ours = [&] {
        return bus.Inhibitors() == std::vector<std::string>{"sleep|Lumora タイマー|Lumora タイマー|block"};
    };

    EXPECT_TRUE(none());
    frame->SetKeepAwake(true);
    // The list lives on the other side of the bus, so the change is waited for, not checked once.
    EXPECT_TRUE(testing::EventuallyOnBus(ours)) << "kept awake: " << ::testing::PrintToString(bus.Inhibitors());
    EXPECT_EQ(frame->OnPowerBroadcast(PBT_APMQUERYSUSPEND), BROADCAST_QUERY_DENY);
    frame->SetKeepAwake(false);
    EXPECT_TRUE(testing::EventuallyOnBus(none)) << "let go: " << ::testing::PrintToString(bus.Inhibitors());
    EXPECT_EQ(frame->OnPowerBroadcast(PBT_APMQUERYSUSPEND), 0);
    frame->SetKeepAwake(true);
    EXPECT_TRUE(testing::EventuallyOnBus(ours));
    // Still kept awake here and refusal is still alive, so the release can come only from the
    // frame's end.
    frame.reset();
    EXPECT_TRUE(testing::EventuallyOnBus(none)) << "the frame's end lets it go";
}

}  // namespace
}  // namespace kiso::timer
