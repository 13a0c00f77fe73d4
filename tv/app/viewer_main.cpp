#include "tv/app/viewer_main.h"

#include "platform/qt/message_box.h"
#include "tv/app/string_table.h"
#include "tv/app/viewer_app.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// The test log's box being held, if any.
QEventLoop* g_held_box = nullptr;

// Test support: with KISO_TEST_BOX_LOG set, message boxes are not shown but
// their string identifiers appended to that file, one a line, each held
// open for KISO_TEST_BOX_HOLD_MS and answered with KISO_TEST_BOX_ANSWER
// (default IDOK).
void InstallBoxLog() {
    const char* log = std::getenv("KISO_TEST_BOX_LOG");
    if (!log || !*log) return;
    const char* hold = std::getenv("KISO_TEST_BOX_HOLD_MS");
    const char* answer = std::getenv("KISO_TEST_BOX_ANSWER");
    const unsigned long hold_ms = hold ? std::strtoul(hold, nullptr, 10) : 0;
    const int reply = answer ? std::atoi(answer) : kiso::qt::IDOK;
    kiso::qt::SetMessageBoxHook([path = std::string(log), hold_ms, reply](const kiso::qt::BoxRequest& r) {
        uint32_t id = 0;
        for (uint32_t i = 57344; i < 58000 && id == 0; ++i)
            if (kiso::tvapp::LoadString(i) == r.text) id = i;
        const std::string line = std::to_string(id) + "\n";
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            (void)!::write(fd, line.data(), line.size());
            ::close(fd);
        }
        if (hold_ms) {
            // Held as a box is: events go on, and a cancelled start closes it.
            QEventLoop hold;
            QTimer::singleShot(static_cast<int>(hold_ms), &hold, &QEventLoop::quit);
            g_held_box = &hold;
            hold.exec();
            g_held_box = nullptr;
        }
        return reply;
    });
}

// A termination request (the session ending, kill) asks the main window to
// close as its close message would: the signal handler only writes to a
// pipe that the main window watches.
int g_close_pipe[2] = {-1, -1};

void OnTerminate(int) {
    const char c = 1;
    (void)!::write(g_close_pipe[1], &c, 1);
}

int InstallCloseRequest() {
    if (::pipe2(g_close_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    struct sigaction sa {};
    sa.sa_handler = OnTerminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    return g_close_pipe[0];
}

}  // namespace

namespace kiso::tvapp {

int ViewerMain(int argc, char** argv) {
    QApplication app(argc, argv);
    InstallBoxLog();
    kiso::tvapp::AppHooks hooks;
    hooks.main.close_request_fd = InstallCloseRequest();
    hooks.start_cancelled = [] {
        if (g_held_box) g_held_box->quit();
    };
    kiso::tvapp::CKISO_App viewer(std::move(hooks));
    return viewer.InitInstance(argc, argv);
}

}  // namespace kiso::tvapp
