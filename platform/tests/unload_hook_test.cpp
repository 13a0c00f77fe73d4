// The unload hook (KISO_ON_LIBRARY_UNLOAD) of a library linked with this
// program and of the same library loaded with dlopen: its unload work runs
// when dlclose unloads the library, while the library's state is alive, and
// never at exit, when that state may already be destroyed. Each case runs
// in a child process so that its exit is seen; the unload work reports
// through a pipe.
#include "platform/tests/unload_probe.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace {

int g_report_fd = -1;

void ReportToPipe(int what) {
    const char c = char('0' + what);
    [[maybe_unused]] ssize_t n = ::write(g_report_fd, &c, 1);
}

// What the unload work reported in a child that runs `body` and exits (0
// unless the body gives another status), and how the child ended.
struct ChildEnd {
    std::string reports;
    std::string end;
};

ChildEnd RunChild(const std::function<int()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return {"", "pipe failed"};
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return {"", "fork failed"};
    if (pid == 0) {
        ::close(fds[0]);
        g_report_fd = fds[1];
        std::exit(body());
    }
    ::close(fds[1]);
    ChildEnd out;
    char buf[16];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.reports.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        out.end = "exit " + std::to_string(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        out.end = "signal " + std::to_string(WTERMSIG(status));
    return out;
}

std::string LoadedProbe() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "unload_probe_dl.so").string();
}

const std::string kAlive(1, char('0' + kUnloadProbeStateAlive));

TEST(LibraryUnloadHook, LinkedLibraryDoesNoUnloadWorkAtExit) {
    ChildEnd child = RunChild([] {
        UnloadProbeUse(ReportToPipe);
        return 0;
    });
    EXPECT_EQ(child.end, "exit 0");
    EXPECT_EQ(child.reports, "") << "unload work ran at exit (1: state alive, 2: state destroyed)";
}

TEST(LibraryUnloadHook, LoadedLibraryDoesItsUnloadWorkAtDlcloseOnly) {
    const std::string path = LoadedProbe();
    for (bool unload : {true, false}) {
        ChildEnd child = RunChild([&] {
            void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!lib) return 90;
            auto use = reinterpret_cast<decltype(&UnloadProbeUse)>(::dlsym(lib, "UnloadProbeUse"));
            if (!use) return 91;
            use(ReportToPipe);
            if (unload && ::dlclose(lib) != 0) return 92;
            return 0;
        });
        EXPECT_EQ(child.end, "exit 0") << (unload ? "unloaded" : "loaded until exit");
        EXPECT_EQ(child.reports, unload ? kAlive : "") << (unload ? "unloaded" : "loaded until exit");
    }
}

}  // namespace
