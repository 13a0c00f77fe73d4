// The viewer's window for other programs, the notifications it posts to the
// panel programs, the sibling tool's exit waiter and the cooperation values.
#include "platform/endpoint/endpoint.h"
#include "platform/msg/message_queue.h"
#include "platform/process/spawn.h"
#include "platform/qt/message_loop.h"
#include "platform/testing/command_output.h"
#include "platform/testing/qt_run_for.h"
#include "tv/app/ext_cmd_target_wnd.h"
#include "tv/app/external_wnd_manager.h"
#include "tv/app/registry_key.h"
#include "tv/app/tests/main_module_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <vector>

namespace kiso::tvapp {
namespace {

// The defaulted equality compares all three fields, so one EXPECT_EQ checks a whole message and a
// vector of records can be compared in one go.
struct OutsideRecord {
    uint32_t message;
    msg::WParam wparam;
    msg::LParam lparam;
    bool operator==(const OutsideRecord&) const = default;
};

// A stand-in for the main window: records what arrives; queries answer
// 17, 5, 1 and everything else 99 (the posts' senders must still get 0).
struct RecordingMainWindow {
    std::vector<OutsideRecord> got;
    msg::WindowId id;
    // The window's handler captures this, so the object must stay where it was built for as long
    // as the window exists. The destructor destroys the window first, and only then does got go
    // away.
    explicit RecordingMainWindow(msg::MessageQueue& q) {
        id = q.CreateWindow("Test Main Window", "", [this](uint32_t m, msg::WParam w, msg::LParam l) -> msg::LResult {
            got.push_back({m, w, l});
            switch (m) {
                case 2160: return 17;
                case 2161: return 5;
                case 2162: return 1;
                default: return 99;
            }
        });
    }
    ~RecordingMainWindow() { msg::DestroyWindow(id); }
};

// Runs this program's sender below in a child process and our loop until
// it ends; its lines.
std::vector<std::string> RunOutsideSender(const std::string& home, const char* mode) {
    // The mode is part of the file name, so the "all" and the "names" run of one test write to
    // sender.all and sender.names and cannot read each other's lines.
    const std::string out = home + "/sender." + mode;
    // Names the folder that holds the test program; when the variable is unset the current folder
    // is used.
    const char* bin = std::getenv("KISO_TEST_BIN");
    ::setenv("KISO_TEST_OUTSIDE_SENDER", mode, 1);
    ::setenv("KISO_TEST_OUTSIDE_OUT", out.c_str(), 1);
    process::Process child;
    // The two variables are set before the start, so that the child finds them, and removed right
    // after it, so that SenderChild still skips itself in this process. The filter keeps the child
    // from running the other tests.
    const auto started = process::Spawn(
        {std::string(bin ? bin : ".") + "/kisomain_tests", "--gtest_filter=OutsideControlProcesses.SenderChild"}, {},
        &child);
    ::unsetenv("KISO_TEST_OUTSIDE_SENDER");
    ::unsetenv("KISO_TEST_OUTSIDE_OUT");
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(started, process::SpawnResult::Ok);
    int code = -1;
    // Wait(0) only polls, and the loop has to run between the polls: the child's Send waits for an
    // answer from a window of this process, so a blocking wait here would hold up both sides. If
    // the 1500 rounds run out, code is still -1 and the next check fails.
    for (int i = 0; i < 1500 && child.Wait(0, &code) != process::WaitResult::Exited; ++i) testing::RunQtFor(20);
    EXPECT_EQ(code, 0);
    std::vector<std::string> lines;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs the loop until `n` messages arrived (bounded).
void PumpUntil(const RecordingMainWindow& main, size_t n) {
    for (int i = 0; i < 500 && main.got.size() < n; ++i) testing::RunQtFor(10);
}

// The other program: sends every name, then numbers, and writes the
// answers one a line.
TEST(OutsideControlProcesses, SenderChild) {
    const char* mode = std::getenv("KISO_TEST_OUTSIDE_SENDER");
    // In an ordinary run of the test program the variable is unset and this test does nothing; it
    // acts as the sender only in the child started by RunOutsideSender.
    if (!mode) GTEST_SKIP() << "run by the tests of the command window";
    auto viewer = endpoint::WaitForWindow(kExtCmdWindowClass, std::nullopt, 10000);
    ASSERT_TRUE(viewer);
    std::ofstream out(std::getenv("KISO_TEST_OUTSIDE_OUT"));
    int i = 0;
    for (const ExtCommandName& n : ExtCommandNames()) {
        // The index is put into both parameters, so each message can be traced to its name: the
        // third name, i = 2, is sent with 102 and 202. The parent works out the same numbers from
        // ExtCommandNames(), so both must go through the names in the same order.
        out << n.name << ' ' << viewer->Send(msg::RegisterWindowMessage(n.name), 100 + i, 200 + i, 10000) << '\n';
        ++i;
    }
    // These six answers follow the names in a fixed order, and the parent finds them by position,
    // from names.size() to names.size() + 5. A line added or moved here needs the same change
    // there. The mode "names" stops before them.
    if (std::string(mode) == "all") {
        out << "unlisted " << viewer->Send(msg::WM_USER + 256, 1, 2, 10000) << '\n';
        out << "unlisted-name " << viewer->Send(msg::RegisterWindowMessage("Corvane_Kiso_Other"), 1, 2, 10000) << '\n';
        out << "2048 " << viewer->Send(2048, 7, 8, 10000) << '\n';
        out << "command " << viewer->Send(msg::WM_COMMAND, 4120, 0, 10000) << '\n';
        out << "guide " << viewer->Send(msg::WM_USER + 3, 1, 0, 10000) << '\n';
        out << "library " << viewer->Send(msg::WM_USER + 615, 1, 0, 10000) << '\n';
    }
}

TEST(OutsideControlProcesses, EveryNameBecomesItsCommandAndNothingElsePasses) {
    test::ModuleSandbox sb;
    // The order of these locals matters: destruction runs backwards, so the main window is
    // destroyed while the queue it was created on still exists.
    msg::MessageQueue queue;
    qt::QtMessageLoop loop(queue);
    RecordingMainWindow main(queue);
    CKISO_ExtCmdTargetWnd ext(nullptr);
    ext.SetMainWindow(main.id);
    ASSERT_EQ(ext.Create(), 1);

    const std::vector<std::string> answers = RunOutsideSender(sb.home.path(), "all");
    const auto names = ExtCommandNames();
    // The count is fixed on purpose, so that a name added to or dropped from the list has to be
    // acknowledged here.
    ASSERT_EQ(names.size(), 39u);
    ASSERT_EQ(answers.size(), names.size() + 6);
    // One more than the names.size() + 4 messages that should arrive, so the wait runs its full
    // bound and an extra message would be in got before the count is checked.
    PumpUntil(main, names.size() + 5);

    // Each name: its command with the sender's wParam and lParam; queries
    // answer the main window's result, posts 0 though it answered 99.
    std::map<uint32_t, OutsideRecord> by_command;
    // A command that arrived twice would overwrite its first record here; the check of the total
    // number further down is what notices it.
    for (const OutsideRecord& r : main.got) by_command[r.message] = r;
    const std::map<uint32_t, msg::LResult> query_answers = {{2160, 17}, {2161, 5}, {2162, 1}};
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].name);
        // Presence is asserted first because operator[] would insert an empty record for a missing
        // command, and the later count() checks would then see entries that never arrived.
        ASSERT_TRUE(by_command.count(names[i].command));
        EXPECT_EQ(by_command[names[i].command],
                  (OutsideRecord{names[i].command, msg::WParam(100 + i), msg::LParam(200 + i)}));
        const auto q = query_answers.find(names[i].command);
        // The send flag must be set for exactly the three queries, because only a sent message can
        // bring back the main window's result. For 2160 the line ends in 17; for a posted command
        // it ends in 0.
        EXPECT_EQ(names[i].send, q != query_answers.end());
        EXPECT_EQ(answers[i], std::string(names[i].name) + " " + std::to_string(q != query_answers.end() ? q->second : 0));
    }
    // The stop of outside programs is 2105, never the stop key's 2095.
    EXPECT_FALSE(by_command.count(2095));

    // Numbers other programs may send pass unchanged and answer the main
    // window's result; anything else is answered 0 and never arrives.
    EXPECT_EQ(answers[names.size()], "unlisted 0");
    // A registered name that is not in the list is refused just like an unlisted number; being
    // registered is not enough.
    EXPECT_EQ(answers[names.size() + 1], "unlisted-name 0");
    EXPECT_EQ(answers[names.size() + 2], "2048 99");
    EXPECT_EQ(answers[names.size() + 3], "command 99");
    EXPECT_EQ(answers[names.size() + 4], "guide 99");
    EXPECT_EQ(answers[names.size() + 5], "library 99");
    EXPECT_FALSE(by_command.count(msg::WM_USER + 256));
    EXPECT_EQ(by_command[2048], (OutsideRecord{2048, 7, 8}));
    EXPECT_EQ(by_command[msg::WM_COMMAND], (OutsideRecord{msg::WM_COMMAND, 4120, 0}));
    // The 39 names and the four numbers that pass make 43; the two unlisted messages add nothing.
    EXPECT_EQ(main.got.size(), names.size() + 4);

    // In this process as well, only those numbers pass.
    EXPECT_EQ(ext.WindowProc(msg::WM_USER + 256, 0, 0), 0);
    // Calling the window procedure directly leaves out the other process, so this shows that the
    // procedure itself sorts the numbers. The 99 is the main window's default answer, which proves
    // that the message was forwarded.
    EXPECT_EQ(ext.WindowProc(msg::WM_USER + 600, 0, 0), 99);

    // Under the start-up lock every message answers 0 and none arrives.
    main.got.clear();
    // got is emptied before the lock is set, so anything found in it later must have come through
    // the lock.
    ext.SetStartupLock(true);
    const std::vector<std::string> locked = RunOutsideSender(sb.home.path(), "names");
    ASSERT_EQ(locked.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(locked[i], std::string(names[i].name) + " 0");
    // A posted message may still be in the queue when the child has ended, so the loop runs a
    // little longer before got is taken to be empty.
    testing::RunQtFor(50);
    EXPECT_TRUE(main.got.empty());
    // The same number was answered with 99 before the lock, so this 0 comes from the lock and not
    // from the filter.
    EXPECT_EQ(ext.WindowProc(2048, 0, 0), 0);
    ext.Destroy();
}

// A window of the panel program: it records the registered names posted to it.
struct PanelProgramWindow {
    std::vector<std::pair<std::string, msg::WParam>> got;
    msg::WindowId id;
    std::unique_ptr<endpoint::Endpoint> ep;
    PanelProgramWindow(msg::MessageQueue& q, const char* cls) {
        id = q.CreateWindow(cls, "Panel", [this](uint32_t m, msg::WParam w, msg::LParam l) -> msg::LResult {
            // The notifications carry their value in wParam alone; a non-zero lParam fails the
            // test that is running.
            EXPECT_EQ(l, 0);
            // The number is turned back into its name, so that expected lists can be written with
            // names; a message without a registered name is recorded as "?".
            got.emplace_back(msg::RegisteredMessageName(m).value_or("?"), w);
            return 0;
        });
        // The names this window takes from outside. A notification added to the manager must be
        // listed here as well before a test can expect it.
        endpoint::AcceptList accept;
        for (const char* n : {"Corvane_Kiso_Notify_ExecApplication", "Corvane_Kiso_Notify_ChangeInputMode",
                              "Corvane_Kiso_Notify_ChangeChannel", "Corvane_Kiso_Notify_CounterOn",
                              "Corvane_Kiso_Notify_CounterOff", "Corvane_Kiso_Notify_CounterValue",
                              "Corvane_Kiso_Notify_ChangeKisoMode"})
            accept.names.emplace_back(n);
        EXPECT_EQ(endpoint::Endpoint::Publish(id, cls, "Panel", accept, &ep), endpoint::PublishResult::Ok);
    }
    ~PanelProgramWindow() {
        // The endpoint was published for this window's id, so it is withdrawn before the window is
        // destroyed.
        ep.reset();
        msg::DestroyWindow(id);
    }
    void WaitFor(size_t n) {
        for (int i = 0; i < 500 && got.size() < n; ++i) testing::RunQtFor(10);
    }
};

TEST(OutsideControl, NotificationsReachThePanelProgram) {
    test::ModuleSandbox sb;
    msg::MessageQueue queue;
    qt::QtMessageLoop loop(queue);
    PanelProgramWindow panel(queue, "Test qPane Window");
    CKISO_ExternalWndManager m(nullptr);

    // Without the panel's class value nothing is posted.
    EXPECT_EQ(m.NotifyInputChange(1, 4), 0);
    EXPECT_EQ(m.NotifyCounterValue(3), 0);
    EXPECT_EQ(m.NotifyExecApplication(), 0);
    EXPECT_FALSE(m.panel_notified());
    CRegistryKey key("SOFTWARE\\Tessari\\qPane");
    key.CreateKey(kRootLocalMachine);
    // An empty class value counts the same as a missing one.
    key.WriteString(kRootLocalMachine, "APP_CLSNAME", "");
    EXPECT_EQ(m.NotifyModeChange(1), 0);
    testing::RunQtFor(30);
    EXPECT_TRUE(panel.got.empty());

    key.WriteString(kRootLocalMachine, "APP_CLSNAME", "Test qPane Window");
    // The title has to match the one the panel window was published with, as the last check of
    // this test shows.
    key.WriteString(kRootLocalMachine, "APP_WNDNAME", "Panel");
    using Got = std::vector<std::pair<std::string, msg::WParam>>;
    struct Case {
        const char* what;
        // The call is stored and made only inside the loop, after got has been cleared, so each
        // case sees just its own posts.
        std::function<int()> call;
        Got expected;
    };
    // Input 1 is the one case with a second post: NotifyInputChange(1, 12) posts the input and
    // then the channel 12, while NotifyInputChange(2, 9) posts the input and drops the 9. The
    // counter is posted without its sign, so -125 arrives as 125.
    const Case cases[] = {
        {"video input: one post", [&] { return m.NotifyInputChange(2, 9); }, {{"Corvane_Kiso_Notify_ChangeInputMode", 2}}},
        {"tuner: input, then channel",
         [&] { return m.NotifyInputChange(1, 12); },
         {{"Corvane_Kiso_Notify_ChangeInputMode", 1}, {"Corvane_Kiso_Notify_ChangeChannel", 12}}},
        {"counter on", [&] { return m.NotifyCounterOn(); }, {{"Corvane_Kiso_Notify_CounterOn", 0}}},
        {"counter off", [&] { return m.NotifyCounterOff(); }, {{"Corvane_Kiso_Notify_CounterOff", 0}}},
        {"negative counter", [&] { return m.NotifyCounterValue(-125); }, {{"Corvane_Kiso_Notify_CounterValue", 125}}},
        {"mode", [&] { return m.NotifyModeChange(17); }, {{"Corvane_Kiso_Notify_ChangeKisoMode", 17}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        panel.got.clear();
        EXPECT_EQ(c.call(), 1);
        panel.WaitFor(c.expected.size());
        // WaitFor returns as soon as enough posts are there; the extra time lets a surplus one
        // arrive and break the comparison.
        testing::RunQtFor(20);
        EXPECT_EQ(panel.got, c.expected);
    }
    // The start notice: no remote control's window, so 0, but the panel has it.
    panel.got.clear();
    EXPECT_EQ(m.NotifyExecApplication(), 0);
    panel.WaitFor(1);
    EXPECT_EQ(panel.got, (Got{{"Corvane_Kiso_Notify_ExecApplication", 0}}));
    // The flag records that the panel was reached and does not follow the return value, which was
    // 0 just above.
    EXPECT_TRUE(m.panel_notified());
    // A title that is not the window's finds nothing.
    key.WriteString(kRootLocalMachine, "APP_WNDNAME", "Another");
    EXPECT_EQ(m.NotifyCounterOn(), 0);
}

// Reads the registry's database file with sqlite3 instead of CRegistryKey, so the test sees what
// was really stored. Keys are looked up in their lower-case form, so callers must pass them that
// way. Error output is joined to the result, so a failed query cannot pass for an empty key.
std::string MachineValues(const std::string& home, const char* key) {
    return testing::CommandOutput("sqlite3 '" + home + "/registry/HKEY_LOCAL_MACHINE.db' \"SELECT name||'='||data FROM vals WHERE lkey='" +
                                  key + "' ORDER BY name;\" 2>&1");
}

TEST(OutsideControl, CooperationValuesForTheSiblingTools) {
    test::ModuleSandbox sb;
    // An empty folder is refused before anything is written, which the empty key below confirms.
    EXPECT_EQ(CKISO_ExternalWndManager::WriteDvdToolCooperation(""), 0);
    EXPECT_EQ(MachineValues(sb.home.path(), "software\\corvane\\discfun\\cooperation"), "");
    EXPECT_EQ(CKISO_ExternalWndManager::WriteDvdToolCooperation("/media/録画"), 1);
    EXPECT_EQ(MachineValues(sb.home.path(), "software\\corvane\\discfun\\cooperation"),
              "CallingSoftware=Corvane Lumora2\nFOLD=/media/録画\nOUTSCR=df_list.spt\n");
    EXPECT_EQ(CKISO_ExternalWndManager::WriteSuiteInitDestFile("/media/a.mpg"), 1);
    EXPECT_EQ(MachineValues(sb.home.path(), "software\\corvane\\hearthsuite\\mainframe"),
              "InitDestFile=/media/a.mpg\n");

    // The SD-card conversion library is looked for once.
    CKISO_ExternalWndManager::ForgetCachedFacts();
    // This answer of 0 is now remembered, which the next call relies on.
    EXPECT_EQ(CKISO_ExternalWndManager::IsSDConvInstalled(), 0);
    CRegistryKey castlane("Software\\Corvane\\KQ-Castlane\\Settings");
    castlane.CreateKey(kRootLocalMachine);
    castlane.WriteString(kRootLocalMachine, "KQC_Program_Path", sb.home.path());
    std::ofstream(sb.home.path() + "/Vellicard.so") << "x";
    // The path value and the library file exist by now, yet the remembered 0 is returned; only
    // ForgetCachedFacts makes the next call look again and find them.
    EXPECT_EQ(CKISO_ExternalWndManager::IsSDConvInstalled(), 0);
    CKISO_ExternalWndManager::ForgetCachedFacts();
    EXPECT_EQ(CKISO_ExternalWndManager::IsSDConvInstalled(), 1);
    // The remembered 1 would outlive this test's sandbox and mislead later tests in the same
    // process.
    CKISO_ExternalWndManager::ForgetCachedFacts();
}

TEST(OutsideControlProcesses, ToolExitIsToldOnceAndASecondWaiterTellsNobody) {
    test::ModuleSandbox sb;
    msg::MessageQueue queue;
    qt::QtMessageLoop loop(queue);
    RecordingMainWindow main(queue);
    CKISO_ExternalWndManager m(nullptr);

    process::Process tool;
    // The tool sleeps far longer than the test runs, so its end can only come from the signal
    // below.
    ASSERT_EQ(process::Spawn({"sleep", "600"}, {}, &tool), process::SpawnResult::Ok);
    // The pid is read before the process object is moved into the waiter, since it is needed later
    // for the signal.
    const pid_t pid = tool.pid();
    std::future<int> first = m.WaitForToolExit(std::move(tool), main.id, 5, 6);
    // The first waiter holds the lock before the second one tries.
    for (int i = 0; i < 500 && !IsNamedMutexHeld(kToolWaiterMutex, 1); ++i) testing::RunQtFor(10);
    ASSERT_TRUE(IsNamedMutexHeld(kToolWaiterMutex, 1));
    // The second waiter gets an empty process and other numbers, 7 and 8, so a message from it
    // could be told apart from the first one's 5 and 6.
    std::future<int> second = m.WaitForToolExit(process::Process(), main.id, 7, 8);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(second.get(), kToolWaiterBusy);
    testing::RunQtFor(20);
    EXPECT_TRUE(main.got.empty());
    // The refused second waiter must not have ended the first, whose tool is still running.
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    ::kill(pid, SIGTERM);
    PumpUntil(main, 1);
    // The message can arrive shortly before the waiter's function returns, so the future is waited
    // for separately, with the loop still running.
    for (int i = 0; i < 500 && first.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i)
        testing::RunQtFor(10);
    ASSERT_EQ(first.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    EXPECT_EQ(first.get(), 0);
    EXPECT_EQ(main.got, (std::vector<OutsideRecord>{{kMsgToolExited, 5, 6}}));
    // The mutex is free again once the waiter has finished, so a later tool can be waited for.
    EXPECT_FALSE(IsNamedMutexHeld(kToolWaiterMutex, 1));
}

}  // namespace
}  // namespace kiso::tvapp
