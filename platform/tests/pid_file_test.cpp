/*
 * Tests the pid file and the detached start, using a real helper daemon that is handed a pid file
 * path and a socket path. The daemon tests start it, wait until its socket answers, and then ask
 * the pid file who holds it. TearDown sends SIGTERM to whoever still holds the pid file, so a test
 * must have given up its own hold by then.
 */
#include "platform/ipc/detached_start.h"
#include "platform/ipc/pid_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/testing/temp_home.h"

namespace ipc = kiso::ipc;

namespace {

// Without KISO_TEST_BIN the helper is looked for in the current folder.
std::string Bin(const char* name) {
    const char* bin = std::getenv("KISO_TEST_BIN");
    return std::string(bin ? bin : ".") + "/" + name;
}

// The parent pid of a process, from /proc; 0 when it is gone.
pid_t ParentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    // The program name stands in brackets and may itself hold spaces or a ')', so parsing starts
    // behind the last one. From "12 (a) b) S 7" that leaves state S and parent 7.
    auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    char state = 0;
    long ppid = 0;
    std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid);
    return static_cast<pid_t>(ppid);
}

bool NoChildren() {
    int status = 0;
    // A running child would give 0 and a zombie its pid; ECHILD comes when there is no child at
    // all.
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// Stops a daemon we started and waits until its pid file is free.
void StopDaemon(const std::string& pid_file) {
    pid_t pid = 0;
    // kill with pid 0 would signal our own process group, and a negative pid another group.
    if (!ipc::PidFile::IsHeld(pid_file, &pid) || pid <= 0) return;
    ::kill(pid, SIGTERM);
    ipc::WaitUntil([&] { return !ipc::PidFile::IsHeld(pid_file); }, 200, std::chrono::milliseconds(10));
}

class DaemonStart : public ::testing::Test {
protected:
    kiso::testing::TempHome home;
    std::string pid_file = home.path() + "/d.pid";
    std::string socket = home.path() + "/d.sock";
    void TearDown() override { StopDaemon(pid_file); }
};

TEST_F(DaemonStart, PidFileIsHeldByOneProcessAndProbedWithoutTakingIt) {
    EXPECT_FALSE(ipc::PidFile::IsHeld(pid_file));  // no file yet
    ipc::PidFile mine;
    ASSERT_TRUE(mine.Acquire(pid_file));
    pid_t holder = 0;
    EXPECT_TRUE(ipc::PidFile::IsHeld(pid_file, &holder));
    EXPECT_EQ(holder, ::getpid());

    // Another process can neither take it nor, by probing, disturb it.
    pid_t child = ::fork();
    // The child leaves through _exit, so no destructor runs on its copy of `mine`.
    if (child == 0) {
        ipc::PidFile other;
        bool held = ipc::PidFile::IsHeld(pid_file);
        ::_exit(!other.Acquire(pid_file) && held ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    mine.Release();
    EXPECT_FALSE(ipc::PidFile::IsHeld(pid_file));
    // A released file can be taken again, here by another object in the same process.
    ipc::PidFile again;
    EXPECT_TRUE(again.Acquire(pid_file));
}

TEST_F(DaemonStart, StartedDaemonIsDetachedAndAnswersOnItsSocket) {
    EXPECT_FALSE(ipc::SocketAnswers(socket));
    pid_t pid = 0;
    ASSERT_TRUE(ipc::StartDetached(Bin("kiso_standin_daemon"), {pid_file, socket}, &pid));
    EXPECT_TRUE(ipc::WaitUntil([&] { return ipc::SocketAnswers(socket); }, 100, std::chrono::milliseconds(20)));
    EXPECT_TRUE(NoChildren()) << "the start left a child or a zombie behind";
    // The daemon was handed to another parent, so this process has no duty to reap it.
    EXPECT_NE(ParentOf(pid), ::getpid());
    EXPECT_NE(::getsid(pid), ::getsid(0)) << "the daemon runs in a session of its own";
    pid_t holder = 0;
    EXPECT_TRUE(ipc::PidFile::IsHeld(pid_file, &holder));
    // The pid that StartDetached reports is the daemon's own, not that of a helper process in
    // between.
    EXPECT_EQ(holder, pid);
}

TEST_F(DaemonStart, MissingProgramAndDeadSocketFail) {
    // A program that can't be run must be reported to the caller, with no zombie left over.
    EXPECT_FALSE(ipc::StartDetached(home.path() + "/no-such-program", {}));
    EXPECT_TRUE(NoChildren());
    // A socket file that nobody serves does not answer.
    ASSERT_TRUE(ipc::StartDetached(Bin("kiso_standin_daemon"), {pid_file, socket}));
    ASSERT_TRUE(ipc::WaitUntil([&] { return ipc::SocketAnswers(socket); }, 100, std::chrono::milliseconds(20)));
    pid_t pid = 0;
    ASSERT_TRUE(ipc::PidFile::IsHeld(pid_file, &pid));
    ::kill(pid, SIGKILL);  // dies without removing its socket file
    // The hold ends with the process, even when SIGKILL leaves it no time to clean up. Waiting for
    // that makes sure the socket is tried after the daemon's death.
    ASSERT_TRUE(ipc::WaitUntil([&] { return !ipc::PidFile::IsHeld(pid_file); }, 200, std::chrono::milliseconds(10)));
    EXPECT_FALSE(ipc::SocketAnswers(socket));
}

}  // namespace
