/*
 * Tests starting programs as children and detached, handing a file to the desktop, and autostart
 * entries. Small shell scripts serve as targets and write what they received into the temporary
 * home, where the tests read it back. Wait tells how a program ended, but a detached one is no
 * child of ours, so its exit code stays unknown. The autostart test writes desktop files below
 * redirected XDG folders.
 */
#include "platform/process/autostart.h"
#include "platform/process/spawn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/testing/command_output.h"
#include "platform/testing/temp_home.h"
#include "platform/tests/scoped_env.h"

namespace process = kiso::process;
using process::SpawnOptions;
using process::SpawnResult;

namespace {

// A file that doesn't exist gives an empty string, which ReadWhenThere takes as not there yet.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Waits up to 10 s for a file that a detached program writes.
std::string ReadWhenThere(const std::string& path, const std::string& ending) {
    for (int i = 0; i < 1000; ++i) {
        std::string s = ReadFile(path);
        // The ending marks a finished file. Without it a reader could catch the text half written,
        // say after pwd but before "end".
        if (!s.empty() && s.size() >= ending.size() && s.compare(s.size() - ending.size(), ending.size(), ending) == 0)
            return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // When time runs out, whatever is there goes back, so the failed comparison shows how far the
    // program got.
    return ReadFile(path);
}

class Process : public ::testing::Test {
protected:
    kiso::testing::TempHome home;
};

TEST_F(Process, ArgumentsArriveUnchangedWithoutAShell) {
    // Each of these would change if a shell saw it: spaces would split, $HOME and * expand, quotes
    // vanish, and the empty argument drop out.
    const std::vector<std::string> args = {"a b", "日本語 テスト", "$HOME", "", "'q' \"r\"; echo x", "*"};
    for (bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "detached" : "child");
        const std::string out = home.path() + (detached ? "/detached" : "/child");
        // With sh -c the first argument behind the script becomes $0, here the output path, and
        // the rest become "$@". The first > starts the file afresh, the others append, and "end"
        // comes last.
        std::vector<std::string> argv = {"sh", "-c", "pwd > \"$0\"; printf '%s|' \"$@\" >> \"$0\"; echo end >> \"$0\"",
                                         out};
        argv.insert(argv.end(), args.begin(), args.end());
        process::Process p;
        ASSERT_EQ(process::Spawn(argv, SpawnOptions{.detached = detached, .working_dir = home.path()}, &p),
                  SpawnResult::Ok);
        int code = 99;
        ASSERT_EQ(p.Wait(10000, &code), process::WaitResult::Exited);
        // A detached program's exit code can't be known, so Wait gives -1. The 99 set before shows
        // that Wait really wrote the value.
        EXPECT_EQ(code, detached ? -1 : 0);
        std::string want = home.path() + "\n";
        // Every argument ends in '|', so the empty one still shows, as two bars in a row.
        for (const auto& a : args) want += a + "|";
        EXPECT_EQ(ReadWhenThere(out, "end\n"), want + "end\n");
    }
}

TEST_F(Process, WaitTimesOutAndReportsHowTheChildEnded) {
    struct Case {
        const char* script;
        int code;
    };
    // Death by a signal is reported as 128 plus its number, as shells do: SIGKILL is 9, which
    // gives 137. $$ is the script's own pid.
    for (const Case& c : {Case{"exit 7", 7}, Case{"kill -9 $$", 128 + SIGKILL}}) {
        process::Process p;
        ASSERT_EQ(process::Spawn({"/bin/sh", "-c", c.script}, {}, &p), SpawnResult::Ok);
        int code = 0;
        EXPECT_EQ(p.Wait(10000, &code), process::WaitResult::Exited);
        EXPECT_EQ(code, c.code) << c.script;
        EXPECT_EQ(p.Wait(0, &code), process::WaitResult::Exited) << "the result stays";
        EXPECT_EQ(code, c.code);
    }

    process::Process child;
    ASSERT_EQ(process::Spawn({"sleep", "30"}, {}, &child), SpawnResult::Ok);
    // A timeout leaves the program running and the object usable, so it can be waited for again
    // below.
    EXPECT_EQ(child.Wait(30), process::WaitResult::TimedOut);
    ::kill(child.pid(), SIGTERM);
    int code = 0;
    EXPECT_EQ(child.Wait(10000, &code), process::WaitResult::Exited);
    EXPECT_EQ(code, 128 + SIGTERM);

    // A detached program runs in its own session and is not our child.
    process::Process detached;
    ASSERT_EQ(process::Spawn({"sleep", "30"}, SpawnOptions{.detached = true, .working_dir = {}}, &detached), SpawnResult::Ok);
    // A session leader's session id equals its own pid.
    EXPECT_EQ(::getsid(detached.pid()), detached.pid());
    EXPECT_EQ(::waitpid(detached.pid(), nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(detached.Wait(30), process::WaitResult::TimedOut);
    ::kill(detached.pid(), SIGTERM);
    // Wait notices the end of a detached program as well, though waitpid can't be used for it.
    EXPECT_EQ(detached.Wait(10000), process::WaitResult::Exited);
}

TEST_F(Process, ProgramsThatCannotStartAreTold) {
    const std::string not_exec = home.path() + "/plain";
    // The script lacks the execute bit: it is there but can't be run, so the answer is Failed, not
    // NotFound.
    std::ofstream(not_exec) << "#!/bin/sh\n";
    for (bool detached : {false, true}) {
        process::Process p;
        SpawnOptions o{.detached = detached, .working_dir = {}};
        // A bare name is searched for in PATH, while the next one is a full path; both must give
        // NotFound.
        EXPECT_EQ(process::Spawn({"no-such-program-kiso"}, o, &p), SpawnResult::NotFound);
        EXPECT_EQ(process::Spawn({home.path() + "/absent"}, o, &p), SpawnResult::NotFound);
        EXPECT_EQ(process::Spawn({not_exec}, o, &p), SpawnResult::Failed);
        // The program is fine here, but its working folder is a plain file, so it can't be
        // entered.
        EXPECT_EQ(process::Spawn({"true"}, SpawnOptions{.detached = detached, .working_dir = not_exec}, &p),
                  SpawnResult::Failed);
        EXPECT_EQ(process::Spawn({}, o, &p), SpawnResult::Failed);
        EXPECT_FALSE(p.valid());
        // After a failed start there is nothing to wait for, and Wait says so at once.
        EXPECT_EQ(p.Wait(0), process::WaitResult::Failed);
    }
}

TEST_F(Process, OpenWithDesktopHandsTheTargetToXdgOpen) {
    const std::string bin = home.path() + "/bin";
    ASSERT_EQ(::mkdir(bin.c_str(), 0700), 0);
    const std::string out = home.path() + "/opened";
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > " << out << "\n";
    ASSERT_EQ(::chmod((bin + "/xdg-open").c_str(), 0700), 0);
    const char* path = std::getenv("PATH");
    kiso::testing::ScopedEnv env("PATH", bin + ":" + (path ? path : "/usr/bin:/bin"));

    ASSERT_EQ(process::OpenWithDesktop("-録画 1.mpg"), SpawnResult::Ok);
    // A name that starts with '-' would be read as an option, so "./" is put before it. The count
    // of 1 shows that the space didn't split it.
    EXPECT_EQ(ReadWhenThere(out, "\n"), "1|./-録画 1.mpg\n");
}

TEST(Autostart, EntriesAreValidAndRunTheirArgumentsUnchanged) {
    kiso::testing::TempHome home;
    kiso::testing::ScopedEnv config("XDG_CONFIG_HOME", home.path() + "/config");
    // The first folder of the list serves all users, which keeps the test out of /etc/xdg.
    kiso::testing::ScopedEnv dirs("XDG_CONFIG_DIRS", home.path() + "/xdg:/etc/xdg");
    EXPECT_EQ(process::AutostartDir(process::AutostartScope::User), home.path() + "/config/autostart");
    EXPECT_EQ(process::AutostartDir(process::AutostartScope::AllUsers), home.path() + "/xdg/autostart");
    // The slash is replaced, so the name can't climb out of the folder. Other characters are
    // replaced byte by byte: the space and the twelve UTF-8 bytes of タイマー make thirteen
    // underscores.
    EXPECT_EQ(process::AutostartPath("../Lumora タイマー", process::AutostartScope::User),
              home.path() + "/config/autostart/_.._Lumora_____________.desktop");

    // Escaping happens twice. Quoting puts a backslash before ", $ and \, and the desktop file
    // format then doubles each backslash: a"b$c\d becomes a\"b\$c\\d and then a\\"b\\$c\\\\d. A
    // percent sign is doubled, as a single one starts a field code.
    EXPECT_EQ(process::DesktopExecLine({"/opt/kiso/kisoTimer", "a b", "日本語", "100%", "a\"b$c\\d", ""}),
              "/opt/kiso/kisoTimer \"a b\" 日本語 100%% \"a\\\\\"b\\\\$c\\\\\\\\d\" \"\"");

    process::AutostartEntry e{.name = "Lumora タイマー",
                              .exec = {home.path() + "/My Programs/kisoTimer", "--tray", "録画 フォルダ"},
                              .comment = "予約\nタイマー",
                              .icon = ""};
    for (auto scope : {process::AutostartScope::User, process::AutostartScope::AllUsers}) {
        EXPECT_FALSE(process::HasAutostartEntry("kisoTimer", scope));
        ASSERT_TRUE(process::WriteAutostartEntry("kisoTimer", e, scope));
        EXPECT_TRUE(process::HasAutostartEntry("kisoTimer", scope));
        const std::string file = process::AutostartPath("kisoTimer", scope);
        std::string text = ReadFile(file);
        EXPECT_NE(text.find("\nName=Lumora タイマー\n"), std::string::npos) << text;
        // The line break is written as backslash and n, since a real one would end the Comment
        // key.
        EXPECT_NE(text.find("\nComment=予約\\nタイマー\n"), std::string::npos) << text;

        // The validator runs where it is installed, and prints nothing when the entry is valid.
        if (::access("/usr/bin/desktop-file-validate", X_OK) == 0) {
            std::string cmd = "desktop-file-validate '" + file + "' 2>&1";
            EXPECT_EQ(kiso::testing::CommandOutput(cmd), "") << text;
        }
        EXPECT_TRUE(process::RemoveAutostartEntry("kisoTimer", scope));
        EXPECT_FALSE(process::HasAutostartEntry("kisoTimer", scope));
        // Removing an entry that is already gone counts as success.
        EXPECT_TRUE(process::RemoveAutostartEntry("kisoTimer", scope));
    }
}

}  // namespace
