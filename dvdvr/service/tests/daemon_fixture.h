// A runtime home with a VrClient.ini naming the engine's fake plug-ins, and
// the real VRHost program started in it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "dvdvr/service/common/channel.h"
#include "platform/dynlib/dynlib.h"
#include "platform/ipc/detached_start.h"
#include "platform/ipc/pid_file.h"
#include "platform/testing/temp_home.h"
#include "vr/vr_service.h"

// Runs the service program as a separate process against a temporary home. The fixture writes the
// configuration first, then the helpers spawn VRHost with the test's own environment and wait for
// that process. The daemon outlives the process that started it, so its state and pid come from
// the pid file, and the teardown stops whichever process holds that file.
extern char** environ;

namespace vr::service::testing {

// VRHost and the fake plug-ins are looked for here, so they must lie beside the test program.
inline std::string BinDir() { return kiso::dynlib::ProgramDir(); }

// A command's input of 32-bit words.
inline std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> b(words.size() * 4);
    size_t i = 0;
    for (uint32_t w : words) Put32(b.data(), 4 * i++, w);
    return b;
}

inline void WriteIni(const std::string& home) {
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // daemon can read it.
    std::ofstream(home + "/VrClient.ini") << "[DVDVR Corvane Application Interface 1.0 L00]\n"
                                             "VrLastMnfId=KISO TEST\n"
                                             "Registry Key=Kiso\\VRTest\n"
                                             "Plugin Folder=" << BinDir() << "\n"
                                             "Fsio Plugin=VRFakeFs.so, 0x10001, 4\n"
                                             "Decoder Plugin=VRFakeDec.so, 0x10021, 1\n";
}

// Runs VRHost with the arguments and waits for it; its exit status.
inline int RunVrHost(const std::vector<std::string>& args) {
    std::vector<std::string> all{BinDir() + "/VRHost"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `all`, which must not change until the spawn is
    // done.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit status keeps only 8 bits: a result of 1056 would arrive as 1056 - 4 * 256 = 32.
    // Death by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs VRHost with the arguments; its exit status, and what it wrote to
// stdout and stderr in *output.
inline int RunVrHostOutput(const std::vector<std::string>& args, std::string* output) {
    std::vector<std::string> all{BinDir() + "/VRHost"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's write end had to be closed first, or the loop below would never see the end of
    // the output. Reading comes before waitpid because a child facing a full pipe could not exit.
    output->clear();
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) output->append(buf, size_t(n));
    ::close(out[0]);
    if (spawned != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline size_t OpenDescriptors(pid_t pid) {
    size_t n = 0;
    DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    // 0 also stands for a process that is gone or may not be inspected.
    if (!d) return 0;
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return n;
}

class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override { WriteIni(home.path()); }
    void TearDown() override { StopDaemon(); }

    bool Running() const { return kiso::ipc::PidFile::IsHeld(RunPath(kPidFile)); }

    // Starts VRHost as "ServiceStart" does and finds its pid.
    void StartDaemon() {
        // The pid file is checked once, without polling, so the start command must not return 0
        // before the daemon holds it.
        ASSERT_EQ(RunVrHost({"-ServiceStart"}), 0);
        ASSERT_TRUE(kiso::ipc::PidFile::IsHeld(RunPath(kPidFile), &daemon));
        ASSERT_GT(daemon, 0);
    }
    void StopDaemon() {
        // Asks the file rather than `daemon`, so a service started through RunVrHost is stopped
        // too.
        pid_t holder = 0;
        if (!kiso::ipc::PidFile::IsHeld(RunPath(kPidFile), &holder)) return;
        ::kill(holder, SIGTERM);
        WaitGone();
    }
    bool WaitGone() {
        // Polls because waitpid works only for the test's own children.
        return kiso::ipc::WaitUntil([&] { return !Running(); }, 200, std::chrono::milliseconds(25));
    }

    kiso::testing::TempHome home;
    pid_t daemon = 0;
};

}  // namespace vr::service::testing
