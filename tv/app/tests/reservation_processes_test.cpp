// The programs together: the timer starts the viewer for a reservation that
// has begun, has it record and ends it; and the viewer ends on a
// termination request while a box of its start-up is open.
#include "platform/endpoint/endpoint.h"
#include "platform/msg/message_queue.h"
#include "platform/process/spawn.h"
#include "platform/registry/registry.h"
#include "platform/testing/qt_run_for.h"
#include "tv/app/main_module.h"
#include "tv/app/registry_key.h"
#include "tv/app/settings_store.h"
#include "tv/app/tests/main_module_harness.h"
#include "tv/timer/tests/reservation_keys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace kiso::tvapp {
namespace {

using test::ModuleSandbox;

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A process's argument vector, joined by spaces.
std::string ReadCommandLine(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!all.empty() && all.back() == '\0') all.pop_back();
    for (char& c : all)
        if (c == '\0') c = ' ';
    return all;
}

// A recording reservation of the timer's own tree that began a moment ago
// and runs `seconds_left` more; the tree's stamp tells the timer. (Times are
// whole minutes, so one that has begun is the only one a few seconds away.)
void AddRunningReservation(int seconds_left) {
    const std::time_t now = std::time(nullptr);
    const std::time_t start = now - now % 60;
    timer::test::ReservationKeyValues v;
    v.start = start;
    v.duration = uint32_t(now - start + seconds_left);
    v.channel = 1;
    timer::test::WriteReservationKey("Software\\Corvane\\KQ-Kiso\\1.0\\Schedule\\001", v);
    reg::Key schedule;
    reg::Key::Open(reg::Root::LocalMachine, "Software\\Corvane\\KQ-Kiso\\1.0\\Schedule", schedule);
    schedule.SetString("Last Change", "start");
}

TEST(ReservationProcesses, TheTimerStartsTheViewerWhichRecordsUntilTheEnd) {
    ModuleSandbox sb;
    const char* bin_env = std::getenv("KISO_TEST_BIN");
    const std::string bin = bin_env ? bin_env : ".";
    const std::string folder = sb.home.path() + "/rec";
    std::filesystem::create_directories(folder);
    CRegistryKey common("Software\\Corvane\\KQ-Kiso\\Common");
    common.WriteString(kRootLocalMachine, "recpath", folder);
    test::WriteTestStreamConfigs();
    CRegistryKey app("Software\\Corvane\\KQ-Kiso\\AppPath");
    app.WriteString(kRootLocalMachine, "APP_EXECUTABLE", bin + "/kisomain_fake_engine");

    // The viewer the timer starts inherits these: its boxes are logged and
    // its end question answered yes; the engine writes what it was asked.
    const std::string boxes = sb.home.path() + "/boxes";
    const std::string engine_log = sb.home.path() + "/engine";
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("KISO_TEST_BOX_LOG", boxes.c_str(), 1);
    ::setenv("KISO_TEST_BOX_ANSWER", "6", 1);
    ::setenv("KISO_TEST_ENGINE_LOG", engine_log.c_str(), 1);
    process::Process timer;
    ASSERT_EQ(process::Spawn({bin + "/kisoTimer"}, {}, &timer), process::SpawnResult::Ok);
    ::unsetenv("KISO_TEST_BOX_LOG");
    ::unsetenv("KISO_TEST_BOX_ANSWER");
    ::unsetenv("KISO_TEST_ENGINE_LOG");
    // Less than 30 s left is a missed reservation; the timer plans at its
    // next change poll (3 s).
    ASSERT_TRUE(endpoint::WaitForWindow(kTimerWindowClass, std::nullopt, 30000));
    AddRunningReservation(38);

    // Started, recording, ended: the viewer writes its engine's log as it ends.
    bool ended = false;
    std::string command_line;
    for (int i = 0; i < 1200 && !ended; ++i) {
        ended = std::filesystem::exists(engine_log);
        if (command_line.empty())
            if (auto viewer = endpoint::FindWindow(kMainWindowClass, std::string(kMainWindowTitle)))
                command_line = ReadCommandLine(viewer->pid());
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(command_line, bin + "/kisomain_fake_engine -id -lock -nerr -tmr");
    std::string state;
    if (!ended) {
        reg::Key k;
        state = "boxes " + ::testing::PrintToString(test::ReadIds(boxes)) + ", reservation " +
                (reg::Key::Open(reg::Root::LocalMachine, "Software\\Corvane\\KQ-Kiso\\1.0\\Schedule\\001", k) == reg::kOk
                     ? "kept"
                     : "gone");
        if (auto viewer = endpoint::FindWindow(kMainWindowClass, std::string(kMainWindowTitle))) {
            state += ", viewer running";
            ::kill(viewer->pid(), SIGKILL);
        }
    }
    ::kill(timer.pid(), SIGTERM);
    int code = -1;
    EXPECT_EQ(timer.Wait(30000, &code), process::WaitResult::Exited);
    ASSERT_TRUE(ended) << "the viewer did not end: " << state;

    const std::vector<std::string> calls = ReadLines(engine_log);
    const auto at = [&](const std::string& prefix) {
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].rfind(prefix, 0) == 0) return int(i);
        return -1;
    };
    const int started = at("1:StartTimeShiftRecord");
    const int stopped = at("1:StopTimeShiftRecord");
    EXPECT_GE(started, 0) << ::testing::PrintToString(calls);
    EXPECT_GT(stopped, started);
    // No box but the question whether to end (a text of its own, logged as 0).
    EXPECT_EQ(test::ReadIds(boxes), std::vector<uint32_t>{0});
    // The reservation was taken off the tree.
    reg::Key k;
    EXPECT_NE(reg::Key::Open(reg::Root::LocalMachine, "Software\\Corvane\\KQ-Kiso\\1.0\\Schedule\\001", k), reg::kOk);
}

// A termination request while a start-up box is open closes it and ends
// the viewer as a cancelled start.
TEST(ViewerSignals, TerminationDuringAStartUpBoxEndsTheViewer) {
    struct Case {
        std::vector<std::string> args;
        bool timer;
        uint32_t box;
    };
    for (const Case& c : {Case{{}, false, 57454}, Case{{"-LOCK"}, true, 57363}}) {
        SCOPED_TRACE(c.box);
        ModuleSandbox sb;
        msg::MessageQueue queue;
        std::unique_ptr<test::FakeWindow> timer;
        if (c.timer) timer = std::make_unique<test::FakeWindow>(queue, kTimerWindowClass, "Lumora タイマー");
        const std::string log = sb.home.path() + "/boxes";
        test::ViewerProcess viewer(log, "60000", c.args);
        bool shown = false;
        for (int i = 0; i < 600 && !shown; ++i) {
            shown = !test::ReadIds(log).empty();
            if (!shown) testing::RunQtFor(50);
        }
        ASSERT_TRUE(shown);
        EXPECT_EQ(test::ReadIds(log), std::vector<uint32_t>{c.box});
        const auto asked = std::chrono::steady_clock::now();
        ::kill(viewer.p.pid(), SIGTERM);
        int code = -1;
        EXPECT_EQ(viewer.p.Wait(2000, &code), process::WaitResult::Exited);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
        EXPECT_EQ(code, 0);
        if (code == -1) viewer.Finish();
        // No main window came up.
        EXPECT_FALSE(endpoint::FindWindow(kMainWindowClass, std::string(kMainWindowTitle)));
    }
}

}  // namespace
}  // namespace kiso::tvapp
