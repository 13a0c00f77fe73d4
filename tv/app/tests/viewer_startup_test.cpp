// Start-up of the viewer: the timer's start-up check, and the single
// instance with the timer window, in one process with fakes and across
// kisomain processes.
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
#include "tv/app/registry_key.h"
#include "tv/app/screen_source.h"
#include "tv/app/startup_check.h"
#include "tv/app/string_table.h"
#include "tv/app/tests/viewer_test_support.h"
#include "tv/app/viewer_app.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kiso::tvapp {
namespace {

namespace fs = std::filesystem;
using test::Boxes;
using test::FakeWindow;
using test::ReadIds;
using test::ViewerProcess;

// Keeps Qt's loop going for the given time, so messages queued for windows of this process get
// delivered before a test reads its counters.
void RunFor(int ms) { testing::RunQtFor(ms); }

// A fresh home, machine lock folder and XDG config folders.
struct Sandbox {
    // Stays the first member: the initialisers below call home.path(), and members are initialised
    // in the order of their declaration.
    testing::TempHome home;
    std::string machine = home.path() + "/machine";
    std::string config = home.path() + "/config";
    std::string system = home.path() + "/xdg";
    std::string app = home.path() + "/app";
    Sandbox() {
        // The folders must exist before files such as app + "/kisoTimer" are written into them.
        for (auto* d : {&machine, &config, &system, &app}) fs::create_directories(*d);
        ::setenv("KISO_MACHINE_LOCKS", machine.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", system.c_str(), 1);
        // Comes after the environment is set, so everything the sandbox writes is written under
        // the same settings the tests then run with.
        test::WriteTestStation();
    }
    // The variables apply to the whole process, so each sandbox takes its own away again. Two
    // sandboxes must not be alive at once, since the second would redirect the first.
    ~Sandbox() {
        ::unsetenv("KISO_MACHINE_LOCKS");
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_CONFIG_DIRS");
    }
    // APP_PATH and the timer's class in the machine root.
    void Install(bool with_timer_program) {
        // A failed ASSERT returns from this helper only; the calling test goes on and fails at its
        // own checks.
        CRegistryKey k("Software\\Corvane\\KQ-Kiso\\AppPath");
        ASSERT_NE(k.CreateKey(kRootLocalMachine), 0);
        k.WriteString(kRootLocalMachine, "APP_PATH", app);
        k.WriteString(kRootLocalMachine, "APP_TMCLSNAME", kTimerWindowClass);
        // Started as app/kisoTimer, the script creates app/kisoTimer.started, the file the tests
        // look for. The stream is a temporary, so the script is written out and closed before its
        // permissions change.
        if (with_timer_program) {
            // The fake timer notes that it was started.
            std::ofstream(app + "/kisoTimer") << "#!/bin/sh\ntouch \"$0.started\"\n";
            // Without the execute permission the script could not be started as a program.
            fs::permissions(app + "/kisoTimer", fs::perms::owner_all);
        }
    }
    // The skin file the main window needs: our default skin, named.
    void InstallSkin() {
        // Checked before use, because building a std::string from a null pointer is undefined.
        const char* bin = std::getenv("KISO_TEST_BIN");
        ASSERT_NE(bin, nullptr);
        CRegistryKey k("Software\\Corvane\\KQ-Kiso\\Common");
        ASSERT_NE(k.CreateKey(kRootLocalMachine), 0);
        k.WriteString(kRootLocalMachine, "skin_qss", std::string(bin) + "/skin/default/kiso.qss");
    }
    // Writes only the entry, not the program it names, so a test can have an entry without calling
    // Install.
    void AddEntry(process::AutostartScope scope) {
        process::AutostartEntry e;
        e.name = kTimerAutostartName;
        e.exec = {app + "/kisoTimer"};
        ASSERT_TRUE(process::WriteAutostartEntry(kTimerAutostartId, e, scope));
    }
};

// The digit n completes the class identifier: 3 gives one ending in 9f3}. It has to stay between 0
// and 9 to keep the identifier's length.
void SetFirstSetupText(int n, const std::string& text) {
    reg::Key k;
    ASSERT_EQ(reg::Key::Create(reg::Root::ClassesRoot,
                               "CLSID\\{2559a1f6-21d7-11d4-bdaf-00c04f60b9f" + std::to_string(n) + "}", k),
              0);
    ASSERT_EQ(k.SetString("", text), 0);
}

TEST(ViewerStartupCheck, FirstSetupItems) {
    Sandbox sb;
    EXPECT_EQ(CStartupCheck::IsFirstSetupDone(), 1);  // no keys at all
    SetFirstSetupText(0, "PC初期設定");
    SetFirstSetupText(3, "セットアップ済み");
    // Keys that exist with other texts still count as done; the answer turns to 0 only with the
    // text set next.
    EXPECT_EQ(CStartupCheck::IsFirstSetupDone(), 1);
    SetFirstSetupText(9, "最初に必ず実行してください");  // the text anywhere, last key
    EXPECT_EQ(CStartupCheck::IsFirstSetupDone(), 0);

    // Made before Check runs, so its box reaches the hook and is recorded by identifier instead of
    // waiting for a user.
    Boxes boxes;
    CStartupCheck check;
    check.is_admin = [] { return true; };
    EXPECT_EQ(check.Check(nullptr), 1);
    // Exactly one box: the check ends at the first-setup item and never reaches the timer question
    // 57663, although the user counts as an administrator and no entry exists.
    EXPECT_EQ(boxes.ids, std::vector<uint32_t>{57666});
    EXPECT_EQ(boxes.styles, std::vector<uint32_t>{qt::MB_ICONEXCLAMATION});
}

TEST(ViewerStartupCheck, TimerEntryAndStart) {
    struct Case {
        const char* name;
        bool admin;
        // Where an entry lies before the check. Either place is enough to suppress the question.
        int entry;  // 0 none, 1 user, 2 system folder
        int answer;
        bool timer_running;
        int expect;
        std::vector<uint32_t> boxes;
        // Asks about the user's folder only, which is why the case with a system entry expects
        // false here.
        bool entry_after;
        bool timer_started;
    };
    // The boxes trace the path taken: 57663 asks, 57664 follows a no and 57665 follows a yes.
    // After a yes the timer is started only when no timer window is found, and Check answers 1
    // only in that case.
    const Case cases[] = {
        {"not admin, no entry", false, 0, qt::IDYES, false, 0, {}, false, false},
        {"admin, user entry", true, 1, qt::IDYES, false, 0, {}, true, false},
        {"admin, system entry", true, 2, qt::IDYES, false, 0, {}, false, false},
        {"admin answers no", true, 0, qt::IDNO, false, 0, {57663, 57664}, false, false},
        {"re-created, timer absent", true, 0, qt::IDYES, false, 1, {57663, 57665}, true, true},
        {"re-created, timer running", true, 0, qt::IDYES, true, 0, {57663, 57665}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        // Must come before CStartupCheck is used, as the timer's path is derived from the APP_PATH
        // written here.
        sb.Install(true);
        if (c.entry == 1) sb.AddEntry(process::AutostartScope::User);
        if (c.entry == 2) sb.AddEntry(process::AutostartScope::AllUsers);
        // Declared before the window, so that it is destroyed after it; the window's destructor
        // still destroys its identifier.
        msg::MessageQueue queue;
        std::unique_ptr<FakeWindow> timer;
        // A published window of the timer's class is all it takes to count as a running timer; no
        // process is needed.
        if (c.timer_running) timer = std::make_unique<FakeWindow>(queue, kTimerWindowClass, "");
        Boxes boxes;
        // Given to every box of the case, so the box that follows the question gets the same
        // answer.
        boxes.answer = c.answer;
        CStartupCheck check;
        EXPECT_EQ(check.timer_path(), sb.app + "/kisoTimer");
        check.is_admin = [&] { return c.admin; };
        EXPECT_EQ(check.Check(nullptr), c.expect);
        EXPECT_EQ(boxes.ids, c.boxes);
        EXPECT_EQ(process::HasAutostartEntry(kTimerAutostartId, process::AutostartScope::User), c.entry_after);
        bool started = false;
        // The script is a process of its own and may create its file after Check has returned. The
        // loop looks up to 100 times, 20 ms apart, about two seconds, and is skipped when no start
        // is expected.
        for (int i = 0; i < 100 && c.timer_started && !started; ++i) {
            started = fs::exists(sb.app + "/kisoTimer.started");
            if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(fs::exists(sb.app + "/kisoTimer.started"), c.timer_started);
        // True for the two re-created cases only, the ones in which Check itself wrote the entry.
        if (c.answer == qt::IDYES && c.entry == 0 && c.admin) {
            // The written entry is a valid desktop entry that runs the timer.
            const std::string path = process::AutostartPath(kTimerAutostartId, process::AutostartScope::User);
            process::Process validate;
            // When the validator cannot be started, as on a machine without it, this part is
            // passed over and only the name is checked.
            if (process::Spawn({"desktop-file-validate", path}, {}, &validate) == process::SpawnResult::Ok) {
                int code = -1;
                EXPECT_EQ(validate.Wait(10000, &code), process::WaitResult::Exited);
                EXPECT_EQ(code, 0);
            }
            std::stringstream text;
            text << std::ifstream(path).rdbuf();
            EXPECT_NE(text.str().find("Name=Lumora タイマー"), std::string::npos);
        }
    }
    // Without the timer program nothing is written: 57664.
    Sandbox sb;
    // The registry values are there but no program stands at the path, so even a yes ends in
    // 57664, the box that otherwise follows a no.
    sb.Install(false);
    Boxes boxes;
    boxes.answer = qt::IDYES;
    CStartupCheck check;
    check.is_admin = [] { return true; };
    EXPECT_EQ(check.Check(nullptr), 0);
    EXPECT_EQ(boxes.ids, (std::vector<uint32_t>{57663, 57664}));
}

// The single-instance table in one process: timer window present or not,
// another viewer running or not, the message-once lock held or free.
TEST(ViewerStartup, SingleInstanceTable) {
    for (int timer = 0; timer < 2; ++timer) {
        for (int viewer = 0; viewer < 2; ++viewer) {
            for (int once = 0; once < 2; ++once) {
                SCOPED_TRACE("timer " + std::to_string(timer) + " viewer " + std::to_string(viewer) + " once " +
                             std::to_string(once));
                Sandbox sb;
                // Queue and loop come before the windows and locks, so at the end of each pass the
                // locks and windows go first.
                msg::MessageQueue queue;
                qt::QtMessageLoop loop(queue);
                std::unique_ptr<FakeWindow> timer_window, viewer_window;
                ipc::HeldNamedLock viewer_lock, once_lock;
                if (timer) timer_window = std::make_unique<FakeWindow>(queue, kTimerWindowClass, "");
                if (viewer) {
                    // Class and title both match the viewer's main window, so the viewer under
                    // test finds this one when it looks for the running instance.
                    viewer_window = std::make_unique<FakeWindow>(queue, kMainWindowClass, kMainWindowTitle);
                    // The lock is refused to a second holder even within one process, which lets
                    // this test play the other viewer itself.
                    ASSERT_EQ(viewer_lock.Take(kViewerMutex, ipc::Scope::Machine), ipc::TakeResult::Taken);
                }
                if (once) {
                    // Stands for another viewer that is showing the message at this moment. This
                    // name is taken per user, the viewer's own per machine.
                    ASSERT_EQ(once_lock.Take(kMessageOnceMutex, ipc::Scope::User), ipc::TakeResult::Taken);
                }

                Boxes boxes;
                power::FakeKeepAwake awake;
                int ran = 0;
                bool awake_while_running = false;
                uint32_t flags = 0;
                AppHooks hooks;
                // Without administrator rights the start-up check passes silently even though no
                // timer entry exists, so 57454 is the only box that can be expected.
                hooks.is_admin = [] { return false; };
                hooks.keep_awake = &awake;
                // Takes the place of the main window's run. Flags and keep-awake state are copied
                // here because they are to be seen while the viewer runs.
                hooks.run_main = [&](CKISO_MainModule& w) {
                    ++ran;
                    flags = w.flags();
                    awake_while_running = awake.active();
                    // The viewer holds the machine-wide name while it runs.
                    ipc::HeldNamedLock probe;
                    EXPECT_EQ(probe.Take(kViewerMutex, ipc::Scope::Machine), ipc::TakeResult::HeldElsewhere);
                    return 2;
                };
                CKISO_App app(hooks);
                char name[] = "kisomain";
                char* argv[] = {name, nullptr};
                // The answer is 0 in all eight combinations, also when run_main returned 2.
                EXPECT_EQ(app.InitInstance(1, argv), 0);
                // The request to come to the front is counted only when the loop delivers it to
                // the fake window.
                RunFor(100);

                std::vector<uint32_t> want;
                // The message depends on the missing timer alone: with timer 0 and once 0 it comes
                // whether or not another viewer runs. With once 1 it is left to the holder of the
                // lock.
                if (!timer && !once) want = {57454};
                EXPECT_EQ(boxes.ids, want);
                // With the timer present, a free name means run and a taken one means activate the
                // other window. For timer 1, viewer 1 that gives ran 0 and activations 1.
                EXPECT_EQ(ran, timer && !viewer ? 1 : 0);
                if (ran) {
                    EXPECT_EQ(flags, kStartNoArguments);
                    EXPECT_TRUE(awake_while_running);
                }
                EXPECT_EQ(viewer_window ? viewer_window->activations : 0, timer && viewer ? 1 : 0);
                // The app object still exists here, so InitInstance itself must have ended the
                // keep-awake, not the destructor. It is started in every combination, also when no
                // viewer runs.
                EXPECT_FALSE(awake.active());
                EXPECT_GE(awake.starts(), 1);
                // Nothing is left held: a new viewer could take the name.
                if (!viewer) {
                    // Left out when the test plays the other viewer, since it then still holds the
                    // name itself.
                    ipc::HeldNamedLock after;
                    EXPECT_EQ(after.Take(kViewerMutex, ipc::Scope::Machine), ipc::TakeResult::Taken);
                }
            }
        }
    }
}

// A network-model installation adds its flag.
TEST(ViewerStartup, NetworkModelFlag) {
    Sandbox sb;
    CRegistryKey k("Software\\Corvane\\KQ-Kiso\\Common");
    ASSERT_NE(k.CreateKey(kRootLocalMachine), 0);
    ASSERT_EQ(k.WriteString(kRootLocalMachine, "Model", "Cairn"), 1);
    msg::MessageQueue queue;
    // Without a timer window run_main would not be called and the flags would stay 0.
    FakeWindow timer(queue, kTimerWindowClass, "");
    power::FakeKeepAwake awake;
    uint32_t flags = 0;
    AppHooks hooks;
    hooks.is_admin = [] { return false; };
    hooks.keep_awake = &awake;
    hooks.run_main = [&](CKISO_MainModule& w) {
        flags = w.flags();
        return 2;
    };
    CKISO_App app(hooks);
    // An empty command line with a null argv is accepted and counts as a start without arguments.
    EXPECT_EQ(app.InitInstance(0, nullptr), 0);
    // The model's flag is added to the start flag, not put in its place.
    EXPECT_EQ(flags, kStartNoArguments | kStartNetworkModel);
}

TEST(ViewerProcesses, SingleInstanceTable) {
    for (int timer = 0; timer < 2; ++timer) {
        for (int viewer = 0; viewer < 2; ++viewer) {
            for (int once = 0; once < 2; ++once) {
                SCOPED_TRACE("timer " + std::to_string(timer) + " viewer " + std::to_string(viewer) + " once " +
                             std::to_string(once));
                Sandbox sb;
                // A real process decides by itself whether its user is an administrator. With an
                // entry present the check asks nothing either way, so the logs hold the same boxes
                // for any user.
                sb.AddEntry(process::AutostartScope::User);
                msg::MessageQueue queue;
                qt::QtMessageLoop loop(queue);
                std::unique_ptr<FakeWindow> timer_window, viewer_window;
                ipc::HeldNamedLock viewer_lock, once_lock;
                if (timer) timer_window = std::make_unique<FakeWindow>(queue, kTimerWindowClass, "");
                if (viewer) {
                    viewer_window = std::make_unique<FakeWindow>(queue, kMainWindowClass, kMainWindowTitle);
                    ASSERT_EQ(viewer_lock.Take(kViewerMutex, ipc::Scope::Machine), ipc::TakeResult::Taken);
                }
                if (once) {
                    ASSERT_EQ(once_lock.Take(kMessageOnceMutex, ipc::Scope::User), ipc::TakeResult::Taken);
                }
                sb.InstallSkin();
                const std::string log = sb.home.path() + "/boxes";
                // Started last, because the process must find the sandbox's environment, registry
                // values, windows and locks already in place.
                ViewerProcess v(log);
                if (timer && !viewer) {
                    // It runs: its window comes up; ask it to close.
                    auto main = endpoint::WaitForWindow(kMainWindowClass, std::string(kMainWindowTitle), 10000);
                    // The signal is sent only once the window is up; the viewer must then end
                    // normally with exit code 0.
                    ASSERT_TRUE(main);
                    ::kill(v.p.pid(), SIGTERM);
                }
                // Runs this process's loop in steps of 50 ms while it waits, so the fake windows
                // can answer the viewer. After 400 steps, about 20 seconds, the viewer is killed
                // and the result is -1.
                EXPECT_EQ(v.Finish(), 0);
                // The end notice may still be queued when the process is gone.
                RunFor(50);
                std::vector<uint32_t> want;
                if (!timer && !once) want = {57454};
                // A log that was never created reads as an empty list, which is what a start
                // without boxes expects.
                EXPECT_EQ(ReadIds(log), want);
                EXPECT_EQ(viewer_window ? viewer_window->activations : 0, timer && viewer ? 1 : 0);
                // A viewer that ran tells the timer once that it ended.
                EXPECT_EQ(timer_window ? timer_window->main_closed : 0, timer && !viewer ? 1 : 0);
            }
        }
    }
}

TEST(ViewerProcesses, TwoViewersWithoutTimerShowTheMessageOnce) {
    Sandbox sb;
    sb.AddEntry(process::AutostartScope::User);
    const std::string log = sb.home.path() + "/boxes";
    // Each box stays open for 1500 ms, so the second viewer arrives while the first still shows
    // its message. Without the hold the first could finish early and both would write 57454 to the
    // shared log.
    ViewerProcess a(log, "1500"), b(log, "1500");
    EXPECT_EQ(a.Finish(), 0);
    EXPECT_EQ(b.Finish(), 0);
    EXPECT_EQ(ReadIds(log), std::vector<uint32_t>{57454});
}

// Run by XvfbScreen in a child on the X server's screen.
TEST(ViewerProcesses, ScreenSourceChild) {
    // The variable serves twice: it lets the test run at all and it carries the expected size and
    // depth.
    const char* want = std::getenv("KISO_TEST_SCREEN_WANT");
    if (!want) GTEST_SKIP() << "run by XvfbScreen";
    const ScreenMetrics m = QtScreenSource().Read();
    EXPECT_EQ(std::to_string(m.width) + "x" + std::to_string(m.height) + "x" + std::to_string(m.depth), want);
}

#if defined(__SANITIZE_THREAD__)
// GCC defines the macro tested above, while Clang answers through __has_feature. That query sits
// in an #if of its own because a preprocessor without it could not parse the expression.
#define KISO_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KISO_UNDER_TSAN 1
#endif
#endif

TEST(ViewerProcesses, XvfbScreen) {
#ifdef KISO_UNDER_TSAN
    // Qt's xcb plug-in is not built for ThreadSanitizer, which then reports
    // its own internal locking; the screen source has no threads of its own.
    GTEST_SKIP() << "Qt's xcb plug-in under ThreadSanitizer";
#endif
    Sandbox sb;
    test::XvfbServer xvfb(sb.home.path(), "1024x768x16");
    // A machine without the server skips the test instead of failing it.
    if (xvfb.display().empty()) GTEST_SKIP() << "no Xvfb";
    // Qt fixes its platform when the application object is made, so xcb needs a new process. A
    // skipped child would also exit with 0, so the marker must reach it for the result to count.
    EXPECT_EQ(test::RunTestOnDisplay(xvfb.display(), "ViewerProcesses.ScreenSourceChild", "KISO_TEST_SCREEN_WANT",
                               "1024x768x16"),
              0);
}

}  // namespace
}  // namespace kiso::tvapp
