// Test support: an Xvfb server of the test's own, on a display number the
// server picks itself (-displayfd), ended with the object. display() is
// empty when Xvfb is missing or did not come up within 10 s.
#pragma once

#include <signal.h>

#include <fstream>
#include <functional>
#include <poll.h>
#include <string>

#include "platform/process/spawn.h"

namespace kiso::testing {

class XvfbServer {
public:
    // `idle` runs while the server starts (a Qt test keeps its loop going);
    // without one the wait sleeps.
    explicit XvfbServer(const std::string& folder, const std::string& screen = "800x600x24",
                        const std::function<void(int ms)>& idle = {}) {
        const std::string fd_file = folder + "/xvfb-display";
        if (process::Spawn({"sh", "-c",
                            "exec Xvfb -displayfd 3 -screen 0 " + screen + " -nolisten tcp 3>\"$0\" 2>/dev/null",
                            fd_file},
                           {}, &server_) != process::SpawnResult::Ok)
            return;
        started_ = true;
        std::string number;
        for (int i = 0; i < 200 && number.empty(); ++i) {
            std::ifstream(fd_file) >> number;
            if (!number.empty()) break;
            if (idle) idle(50);
            else ::poll(nullptr, 0, 50);
        }
        if (!number.empty()) display_ = ":" + number;
    }
    ~XvfbServer() {
        if (!started_) return;
        ::kill(server_.pid(), SIGTERM);
        server_.Wait(5000);
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":<n>", or empty.
    const std::string& display() const { return display_; }

private:
    process::Process server_;
    bool started_ = false;
    std::string display_;
};

}  // namespace kiso::testing
