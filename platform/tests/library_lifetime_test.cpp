// Every shared library in the program folder can be loaded into a process
// that then ends normally, and unloaded before the process ends: neither
// may crash, hang or report a fault. Each case runs in a child process so
// that what the library does at exit is seen.
#include "platform/testing/temp_home.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ProgramFolder() {
    if (const char* bin = std::getenv("KISO_TEST_BIN"); bin && *bin) return bin;
    return fs::read_symlink("/proc/self/exe").parent_path().string();
}

std::vector<fs::path> SharedLibraries() {
    std::vector<fs::path> libs;
    for (const auto& e : fs::directory_iterator(ProgramFolder()))
        if (e.is_regular_file() && e.path().extension() == ".so") libs.push_back(e.path());
    std::sort(libs.begin(), libs.end());
    return libs;
}

enum class End { Exit, UnloadThenExit };

// The child's exit status, or a text saying how it ended otherwise.
std::string RunChild(const fs::path& lib, End end) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        // libgomp (which Qt Core brings in through libb2) leaks its start-up
        // allocation when it is unloaded; a Qt program never unloads it, and
        // a library that is the process's only user of Qt would. Keep it.
        ::dlopen("libgomp.so.1", RTLD_NOW | RTLD_NODELETE);
        void* handle = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            std::fprintf(stderr, "%s\n", ::dlerror());
            std::_Exit(90);
        }
        if (end == End::UnloadThenExit && ::dlclose(handle) != 0) std::_Exit(91);
        std::exit(0);
    }
    // A library whose exit hangs is a fault too: give it 60 s.
    int status = 0;
    for (int waited = 0;; waited += 50) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0) return "waitpid failed";
        if (waited >= 60000) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return "hung at exit";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "unknown end";
}

TEST(LibraryLifetime, EveryLibraryLoadsAndEndsCleanlyAtExitAndAtUnload) {
    kiso::testing::TempHome home;
    auto libs = SharedLibraries();
    ASSERT_FALSE(libs.empty()) << "no shared library in " << ProgramFolder();
    for (const auto& lib : libs) {
        EXPECT_EQ(RunChild(lib, End::Exit), "exit 0") << lib.filename() << ", loaded until exit";
        EXPECT_EQ(RunChild(lib, End::UnloadThenExit), "exit 0") << lib.filename() << ", unloaded before exit";
    }
}

}  // namespace
