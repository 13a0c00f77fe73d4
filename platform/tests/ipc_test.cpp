/*
 * Exercises named locks and private folders between real processes, each test in a temporary home
 * of its own. Forked children open their own lock or folder object, report through their exit code
 * and leave with _exit, so the fixture they inherited is not torn down twice. Where an owner has
 * to die uncleanly, it is killed or exits while its object is still alive, and the parent then
 * checks what it left behind.
 */
#include "platform/ipc/named_lock.h"
#include "platform/ipc/private_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/testing/temp_home.h"
#include "platform/testing/wait_child.h"

namespace ipc = kiso::ipc;

namespace {

class Ipc : public ::testing::Test {
protected:
    kiso::testing::TempHome home;
};

using kiso::testing::WaitChild;

// Appends one line with a single write, so lines of two processes never mix.
void AppendLine(const std::string& path, const std::string& line) {
    // O_APPEND puts each write at the current end of the file, even if the other process has made
    // it longer since the open.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    std::string l = line + "\n";
    (void)!::write(fd, l.data(), l.size());
    ::close(fd);
}

TEST_F(Ipc, LockFileNamesStayInTheRunFolder) {
    std::string run = home.path() + "/run/";
    for (const char* name : {"../../etc/x", "..", "a/b"}) {
        std::string p = ipc::LockFilePath(name);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        ASSERT_EQ(p.rfind(run, 0), 0u) << name;
        std::string leaf = p.substr(run.size());
        EXPECT_EQ(leaf.find('/'), std::string::npos) << name;
        EXPECT_NE(leaf.rfind("..", 0), 0u) << name;
    }
    EXPECT_EQ(ipc::LockFilePath("{9EFE3A74-4F24}"), home.path() + "/run/{9EFE3A74-4F24}.lock");
}

TEST_F(Ipc, NamedMutexSerialisesProcessesAndDiesWithItsHolder) {
    const std::string log = home.path() + "/log";
    auto worker = [&](char who) {
        ipc::NamedMutex m;
        if (!m.Open("serial")) return 1;
        for (int i = 0; i < 5; ++i) {
            if (!m.Lock()) return 2;
            AppendLine(log, std::string("B") + who);
            // Holding the lock between the two lines gives the other process time to write in
            // between if the lock does not keep it out.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            AppendLine(log, std::string("E") + who);
            m.Unlock();
        }
        return 0;
    };
    pid_t a = ::fork();
    if (a == 0) ::_exit(worker('a'));
    pid_t b = ::fork();
    if (b == 0) ::_exit(worker('b'));
    EXPECT_EQ(WaitChild(a), 0);
    EXPECT_EQ(WaitChild(b), 0);
    std::ifstream in(log);
    std::string begin, end;
    int pairs = 0;
    // Lines are read in twos. Under the lock they come as Ba, Ea; if b got in, the pair would be
    // Ba, Bb and the comparison with Ea fails.
    while (in >> begin >> end) {
        EXPECT_EQ(begin[0], 'B');
        EXPECT_EQ(end, "E" + begin.substr(1)) << "another process ran inside the lock";
        ++pairs;
    }
    // Two processes with five rounds each.
    EXPECT_EQ(pairs, 10);

    // A holder that dies without unlocking leaves the mutex free.
    int ready[2];
    // The holder sends its byte only once it has the lock, so the read below returns when the
    // mutex is known to be taken.
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = ::fork();
    if (holder == 0) {
        ipc::NamedMutex m;
        if (!m.Open("serial") || !m.Lock()) ::_exit(1);
        (void)!::write(ready[1], "x", 1);
        ::pause();  // killed while holding
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ipc::NamedMutex m;
    ASSERT_TRUE(m.Open("serial"));
    // The timeout has to run out here, as the holder is paused and does not unlock.
    EXPECT_FALSE(m.Lock(50));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(m.Lock(2000));
    m.Unlock();
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(Ipc, NamedMutexSerialisesThreadsOfOneProcess) {
    ipc::NamedMutex m;
    ASSERT_TRUE(m.Open("threads"));
    // Nothing but the mutex guards these plain ints. Two threads inside at once could raise inside
    // to 2, and worst would keep that.
    int inside = 0, worst = 0;
    auto run = [&]() {
        for (int i = 0; i < 200; ++i) {
            m.Lock();
            worst = std::max(worst, ++inside);
            --inside;
            m.Unlock();
        }
    };
    std::thread t1(run), t2(run);
    t1.join();
    t2.join();
    EXPECT_EQ(worst, 1);
}

TEST_F(Ipc, TokenHasOneHolderOnTheMachine) {
    ipc::NamedToken t;
    ASSERT_TRUE(t.Open("token"));
    ASSERT_TRUE(t.TryTake());
    EXPECT_FALSE(t.TryTake()) << "a taken token is not taken twice";

    // True if a new process could take the token.
    auto child_takes = []() {
        pid_t p = ::fork();
        if (p == 0) {
            ipc::NamedToken c;
            ::_exit(c.Open("token") && c.TryTake() ? 0 : 1);  // dies holding it when taken
        }
        return WaitChild(p) == 0;
    };
    EXPECT_FALSE(child_takes());
    t.Give();
    EXPECT_FALSE(t.held());
    EXPECT_TRUE(child_takes());
    // The child died holding the token: it is free again.
    EXPECT_TRUE(t.TryTake());
    t.Give();
}

TEST_F(Ipc, PrivateDirIsSweptOnlyWhenItsOwnerIsGone) {
    std::string base = home.path() + "/tmp";
    ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);

    ipc::PrivateDir mine;
    ASSERT_TRUE(mine.Create(base, "DVDVRTMP"));
    struct stat st {};
    ASSERT_EQ(::stat(mine.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Gives the live folder some content, so that a sweep reaching into it would show.
    AppendLine(mine.path() + "/DVDVRTMP.000", "live data");

    // A process that dies without cleaning up leaves an orphan folder.
    pid_t p = ::fork();
    if (p == 0) {
        ipc::PrivateDir d;
        if (!d.Create(base, "DVDVRTMP")) ::_exit(1);
        AppendLine(d.path() + "/DVDVRTMP.000", "orphan");
        ::_exit(0);  // no destructors
    }
    ASSERT_EQ(WaitChild(p), 0);
    // Things that only look alike are not touched.
    ASSERT_EQ(::symlink(mine.path().c_str(), (base + "/DVDVRTMP.link").c_str()), 0);
    AppendLine(base + "/DVDVRTMP.001", "a loose file");

    // The base now holds the live folder, the orphan, the link and the loose file; only the orphan
    // may count.
    EXPECT_EQ(ipc::SweepOrphanDirs(base, "DVDVRTMP"), 1);
    EXPECT_EQ(::stat((mine.path() + "/DVDVRTMP.000").c_str(), &st), 0) << "a live process's file was deleted";
    // lstat looks at the link itself, where stat would follow it to the live folder.
    EXPECT_EQ(::lstat((base + "/DVDVRTMP.link").c_str(), &st), 0);
    EXPECT_EQ(::stat((base + "/DVDVRTMP.001").c_str(), &st), 0);

    // Copied first, so the check does not depend on what path() gives after Remove.
    std::string path = mine.path();
    mine.Remove();
    EXPECT_NE(::stat(path.c_str(), &st), 0);
}

}  // namespace
