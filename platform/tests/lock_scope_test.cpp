/*
 * Checks named locks in two scopes: User, which belongs to one home, and Machine, which lives in a
 * folder that several users share. The fixture points both at temporary folders. Take holds a lock
 * until Release or the end of the process, while a probe only reports whether it is free, held or
 * unusable. Forked children play the other processes, and pipes tell one side when the other has
 * reached the state to be tested.
 */
#include "platform/ipc/lock_scope.h"
#include "platform/ipc/named_lock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/testing/temp_home.h"
#include "platform/testing/wait_child.h"
#include "platform/tests/scoped_env.h"

namespace ipc = kiso::ipc;
using ipc::ProbeResult;
using ipc::Scope;
using ipc::TakeResult;

namespace {

// A folder every user may write to, as /run/lock is.
class SharedDir {
public:
    SharedDir() {
        std::string tmpl = "/tmp/kiso-machine-XXXXXX";
        // mkdtemp writes the final name over the X's, so it needs a writable buffer. It creates
        // the folder with mode 0700, which is why the mode is widened afterwards; the sticky bit
        // then stops users from deleting each other's files.
        if (!::mkdtemp(tmpl.data())) std::abort();
        path_ = tmpl;
        ::chmod(path_.c_str(), 01777);
    }
    ~SharedDir() {
        std::error_code ec;
        // The overload with an error code does not throw on a file system error, which matters in
        // a destructor.
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class LockScope : public ::testing::Test {
protected:
    kiso::testing::TempHome home;
    // Must stay above env, whose initialiser reads this path. Members are destroyed in reverse, so
    // env goes before the folder it names.
    SharedDir machine;
    kiso::testing::ScopedEnv env{"KISO_MACHINE_LOCKS", machine.path()};
};

using kiso::testing::WaitChild;

// Runs fn in a child process and gives back its exit code.
template <typename Fn>
int InChild(Fn fn) {
    pid_t p = ::fork();
    // _exit skips the destructors of the inherited fixture, which would otherwise delete the
    // parent's folders while the test still runs.
    if (p == 0) ::_exit(fn());
    return WaitChild(p);
}

TEST_F(LockScope, OneHolderAcrossProcessesAndSigkillFreesIt) {
    for (Scope scope : {Scope::User, Scope::Machine}) {
        SCOPED_TRACE(scope == Scope::User ? "user" : "machine");
        EXPECT_EQ(ipc::ProbeNamedLock("Main Application", scope), ProbeResult::Free);
        EXPECT_FALSE(std::filesystem::exists(ipc::LockFilePath("Main Application", scope)))
            << "a probe never makes the lock file";

        ipc::HeldNamedLock mine;
        ASSERT_EQ(mine.Take("Main Application", scope), TakeResult::Taken);
        // Exit code 1 means the child's take was not refused, 2 that its probe did not see the
        // lock as held.
        EXPECT_EQ(InChild([&] {
                      ipc::HeldNamedLock other;
                      if (other.Take("Main Application", scope) != TakeResult::HeldElsewhere) return 1;
                      return ipc::ProbeNamedLock("Main Application", scope) == ProbeResult::Held ? 0 : 2;
                  }),
                  0);
        // A second holder in this process is refused too.
        ipc::HeldNamedLock again;
        // A lock owned by the process as a whole, as POSIX record locks are, would let this one
        // through.
        EXPECT_EQ(again.Take("Main Application", scope), TakeResult::HeldElsewhere);
        mine.Release();
        EXPECT_EQ(ipc::ProbeNamedLock("Main Application", scope), ProbeResult::Free);

        // A holder killed while holding leaves it free.
        int ready[2];
        // The holder writes its byte after Take, so the parent probes only when the lock is really
        // held.
        ASSERT_EQ(::pipe(ready), 0);
        pid_t holder = ::fork();
        if (holder == 0) {
            ipc::HeldNamedLock h;
            if (h.Take("Main Application", scope) != TakeResult::Taken) ::_exit(1);
            (void)!::write(ready[1], "x", 1);
            ::pause();
            ::_exit(0);
        }
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        EXPECT_EQ(ipc::ProbeNamedLock("Main Application", scope), ProbeResult::Held);
        EXPECT_EQ(mine.Take("Main Application", scope), TakeResult::HeldElsewhere);
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        // kill only sends the signal. The waitpid after it makes sure the holder is gone, and its
        // lock with it, before this take.
        EXPECT_EQ(mine.Take("Main Application", scope), TakeResult::Taken);
        ::close(ready[0]);
        ::close(ready[1]);
    }
}

// The holder drops the lock and takes it back over and over while a third
// process probes it: the probe never holds it, so every retake succeeds.
TEST_F(LockScope, ProbeNeverTakesTheLock) {
    // A byte in this pipe tells the prober to stop.
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    pid_t prober = ::fork();
    if (prober == 0) {
        ::close(stop[1]);
        int probes = 0;
        char c;
        for (;;) {
            // Free and Held are both right answers here, depending on the moment; only Failed is
            // an error.
            if (ipc::ProbeNamedLock("TimerLock", Scope::Machine) == ProbeResult::Failed) ::_exit(1);
            ++probes;
            pollfd pfd{stop[0], POLLIN, 0};
            // A zero timeout makes this a check without waiting, so the prober goes on at full
            // speed until the byte arrives.
            if (::poll(&pfd, 1, 0) > 0) break;
        }
        (void)!::read(stop[0], &c, 1);
        ::_exit(probes > 0 ? 0 : 2);
    }
    ::close(stop[0]);
    int failed_retakes = InChild([] {
        ipc::HeldNamedLock h;
        int failed = 0;
        for (int i = 0; i < 3000; ++i) {
            if (h.Take("TimerLock", Scope::Machine) != TakeResult::Taken) ++failed;
            h.Release();
        }
        return failed;
    });
    (void)!::write(stop[1], "x", 1);
    ::close(stop[1]);
    EXPECT_EQ(failed_retakes, 0);
    EXPECT_EQ(WaitChild(prober), 0);
}

TEST_F(LockScope, MachineScopeIsSharedByOtherUsersTheUserScopeIsNot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    // Open to everyone, so the second user can reach the home made inside it.
    SharedDir shared;
    // The second user's runtime home is theirs alone (a home others may
    // write to is refused).
    const std::string other_home = shared.path() + "/home";
    ASSERT_EQ(::mkdir(other_home.c_str(), 0700), 0);
    ASSERT_EQ(::chown(other_home.c_str(), uid, gid), 0);

    ipc::HeldNamedLock machine_lock, user_lock;
    ASSERT_EQ(machine_lock.Take("Main Application", Scope::Machine), TakeResult::Taken);
    ASSERT_EQ(user_lock.Take("Main Application", Scope::User), TakeResult::Taken);
    struct stat st {};
    ASSERT_EQ(::stat(ipc::LockFilePath("Main Application", Scope::Machine).c_str(), &st), 0);
    // Other users can only compete for the lock if they may open its file, whatever the umask of
    // the user who made it.
    EXPECT_EQ(st.st_mode & 0777, 0666u);

    // Runs both takes as the second user. Exit code 10 means the change of user failed, 1 an
    // unexpected machine result, 2 that the user lock was refused.
    auto as_other_user = [&](TakeResult want_machine) {
        return InChild([&] {
            ::setenv("KISO_HOME", other_home.c_str(), 1);
            // Groups go first: once setuid has given up root, the process may no longer change
            // them.
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) return 10;
            ipc::HeldNamedLock m, u;
            if (m.Take("Main Application", Scope::Machine) != want_machine) return 1;
            // Root still holds a user lock of this name, but in another home, so the two do not
            // meet.
            if (u.Take("Main Application", Scope::User) != TakeResult::Taken) return 2;
            return 0;
        });
    };
    EXPECT_EQ(as_other_user(TakeResult::HeldElsewhere), 0);
    machine_lock.Release();
    EXPECT_EQ(as_other_user(TakeResult::Taken), 0);
    // The file the other user's lock left behind belongs to root; root takes it.
    EXPECT_EQ(machine_lock.Take("Main Application", Scope::Machine), TakeResult::Taken);
}

TEST_F(LockScope, LinksAndOddFilesUnderALockNameAreRefused) {
    const std::string target = home.path() + "/target";
    // close fails on the -1 of a failed open, so this one check covers both calls.
    ASSERT_EQ(::close(::open(target.c_str(), O_CREAT | O_WRONLY, 0600)), 0);

    const std::string sym = ipc::LockFilePath("sym", Scope::Machine);
    ASSERT_EQ(::symlink(target.c_str(), sym.c_str()), 0);
    const std::string hard = ipc::LockFilePath("hard", Scope::Machine);
    // From here on target has two names, so "sym" could be refused for its link count alone;
    // "sym-lone" rules that out.
    ASSERT_EQ(::link(target.c_str(), hard.c_str()), 0);
    const std::string fifo = ipc::LockFilePath("fifo", Scope::Machine);
    // Opening one end of a FIFO can block until the other end is opened, so this case also shows
    // that the refusal comes without such a wait.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    // A link to a plain file of one link: refused for being a link.
    const std::string lone = home.path() + "/lone";
    ASSERT_EQ(::close(::open(lone.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    ASSERT_EQ(::symlink(lone.c_str(), ipc::LockFilePath("sym-lone", Scope::Machine).c_str()), 0);
    for (const char* name : {"sym", "hard", "fifo", "sym-lone"}) {
        ipc::HeldNamedLock h;
        // Failed, not HeldElsewhere: a caller can tell an unusable file from a busy lock.
        EXPECT_EQ(h.Take(name, Scope::Machine), TakeResult::Failed) << name;
        EXPECT_EQ(ipc::ProbeNamedLock(name, Scope::Machine), ProbeResult::Failed) << name;
        ipc::NamedMutex m;
        EXPECT_FALSE(m.Open(name, Scope::Machine)) << name;
    }
    // Succeeds only if the refusals left the name in place.
    EXPECT_EQ(::unlink(hard.c_str()), 0);
}

}  // namespace
