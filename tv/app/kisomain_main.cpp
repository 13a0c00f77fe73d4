// kisomain: the television viewer.
#include "platform/qt/message_box.h"
#include "tv/app/string_table.h"
#include "tv/app/viewer_app.h"

#include <QApplication>
#include <QThread>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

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
        if (hold_ms) QThread::msleep(hold_ms);
        return reply;
    });
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    InstallBoxLog();
    kiso::tvapp::CKISO_App viewer;
    return viewer.InitInstance(argc, argv);
}
