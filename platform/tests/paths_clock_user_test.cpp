/*
 * Checks the path helpers, the clock and the administrator test against the real file system,
 * environment and group database. The path tests work below a TempHome folder, and compare with
 * what stat and statvfs say or with paths spelled out in the test. The fake clock is driven both
 * through the Clock interface and by its own SetWall, so tick and wall time can be told apart. The
 * user test forks, because giving up root can't be undone and must hit the child alone.
 */
#include "platform/clock/clock.h"
#include "platform/paths/paths.h"
#include "platform/user/user.h"

#include <gtest/gtest.h>

#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/testing/temp_home.h"
#include "platform/tests/scoped_env.h"

namespace paths = kiso::paths;
using namespace std::chrono_literals;

namespace {

TEST(Paths, JoinPutsOneSlashBetween) {
    struct Case {
        const char* a;
        const char* b;
        const char* joined;
    };
    // Slashes at the end of a and at the start of b shrink to one: "/rec//" and "/a.mpg" give
    // "/rec/a.mpg". An empty side adds no slash, and the root keeps its own.
    const Case cases[] = {{"/rec", "a.mpg", "/rec/a.mpg"}, {"/rec/", "a.mpg", "/rec/a.mpg"},
                          {"/rec//", "/a.mpg", "/rec/a.mpg"}, {"/", "a", "/a"},
                          {"", "a", "a"}, {"/rec", "", "/rec"}, {"rel", "sub/x", "rel/sub/x"}};
    for (const Case& c : cases) EXPECT_EQ(paths::Join(c.a, c.b), c.joined) << c.a << " + " << c.b;
}

TEST(Paths, FoldersDrivesAndFreeSpace) {
    kiso::testing::TempHome home;
    const std::string deep = home.path() + "/録画/2026/12";
    ASSERT_TRUE(paths::MakeDirs(deep, 0750));
    struct stat st {};
    ASSERT_EQ(::stat(deep.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(paths::MakeDirs(deep)) << "an existing folder is fine";
    std::ofstream(home.path() + "/file") << "x";
    // A plain file in the middle of the path can't become a folder, so this has to fail.
    EXPECT_FALSE(paths::MakeDirs(home.path() + "/file/sub"));

    // The second path doesn't exist, so a folder above it has to supply the answer.
    EXPECT_TRUE(paths::SameDrive(deep, home.path() + "/not/yet/made.mpg"));
    // /proc is a mount of its own and so has another device number than the temporary folder.
    EXPECT_FALSE(paths::SameDrive(home.path(), "/proc/self"));

    struct statvfs vfs {};
    // f_bavail counts blocks of f_frsize bytes, so their product is the free space in bytes.
    ASSERT_EQ(::statvfs(home.path().c_str(), &vfs), 0);
    auto free_bytes = paths::FreeBytes(home.path() + "/not/yet/made.mpg");
    ASSERT_TRUE(free_bytes.has_value());
    // Other processes write meanwhile: the two reads agree within 64 MiB.
    const double expected = double(vfs.f_bavail) * vfs.f_frsize;
    EXPECT_NEAR(double(*free_bytes), expected, 64.0 * 1024 * 1024);
}

TEST(Paths, VideosAndPicturesFollowTheXdgUserDirs) {
    kiso::testing::TempHome home;
    kiso::testing::ScopedEnv h("HOME", home.path());
    kiso::testing::ScopedEnv c("XDG_CONFIG_HOME", home.path() + "/cfg");
    ::unsetenv("XDG_VIDEOS_DIR");
    ::unsetenv("XDG_PICTURES_DIR");
    // With neither the variable nor a user-dirs.dirs file, the folders fall back to names below
    // HOME.
    EXPECT_EQ(paths::VideosDir(), home.path() + "/Videos");
    EXPECT_EQ(paths::PicturesDir(), home.path() + "/Pictures");

    ASSERT_TRUE(paths::MakeDirs(home.path() + "/cfg"));
    // The file holds a comment line, a $HOME to expand and escaped quotes: \"x\" in the file must
    // come back as "x".
    std::ofstream(home.path() + "/cfg/user-dirs.dirs")
        << "# comment\nXDG_VIDEOS_DIR=\"$HOME/ビデオ\"\nXDG_PICTURES_DIR=\"/srv/pics \\\"x\\\"\"\n";
    EXPECT_EQ(paths::VideosDir(), home.path() + "/ビデオ");
    EXPECT_EQ(paths::PicturesDir(), "/srv/pics \"x\"");

    // The variable wins over the file, which still names the other folder.
    kiso::testing::ScopedEnv v("XDG_VIDEOS_DIR", "/media/tv");
    EXPECT_EQ(paths::VideosDir(), "/media/tv");
}

TEST(Clock, FakeClockMovesOnlyWhenTold) {
    kiso::clock::FakeClock fake(std::chrono::system_clock::from_time_t(1'000'000'000), 0xFFFFFF00u);
    kiso::clock::Clock& c = fake;
    EXPECT_EQ(c.TickMs(), 0xFFFFFF00u);
    // 0xFFFFFF00 is 256 below the wrap at 2^32, so 300 ms more leave 300 - 256 = 44.
    c.Sleep(300ms);
    EXPECT_EQ(c.TickMs(), 44u) << "the tick wraps as GetTickCount did";
    EXPECT_EQ(c.Now(), std::chrono::system_clock::from_time_t(1'000'000'000) + 300ms);
    fake.SetWall(std::chrono::system_clock::from_time_t(0));
    EXPECT_EQ(c.TickMs(), 44u) << "setting the wall clock leaves the tick alone";

    // Tokyo is nine hours ahead of UTC, so time 0 reads 09:00 there; tm_year counts from 1900. The
    // tzset call makes the C library take up the new zone.
    kiso::testing::ScopedEnv tz("TZ", "Asia/Tokyo");
    ::tzset();
    std::tm t = c.LocalNow();
    EXPECT_EQ(t.tm_year, 70);
    EXPECT_EQ(t.tm_hour, 9);
    ::unsetenv("TZ");
    ::tzset();
}

TEST(User, AdministratorIsRootOrSudoOrWheel) {
    EXPECT_TRUE(kiso::user::IsAdministrator(0, {}));
    EXPECT_FALSE(kiso::user::IsAdministrator(4242, {}));
    for (const char* name : {"sudo", "wheel"}) {
        // A machine may have one of these groups, both or neither, so a missing one is passed
        // over.
        if (const group* g = ::getgrnam(name)) {
            const gid_t gids[] = {100, g->gr_gid};
            EXPECT_TRUE(kiso::user::IsAdministrator(4242, gids)) << name;
        }
    }
    // The rest needs root, since another account can't switch to nobody.
    if (::geteuid() != 0) return;
    EXPECT_TRUE(kiso::user::IsAdministrator());
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    pid_t p = ::fork();
    if (p == 0) {
        // Groups and gid go first: after setuid the process has no right left to change them. Exit
        // code 2 marks a failed switch, 1 a wrong answer.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
            ::_exit(2);
        ::_exit(kiso::user::IsAdministrator() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(p, &status, 0), p);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
