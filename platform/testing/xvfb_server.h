// An X server of a test's own (Xvfb) on a display it picks itself, ended
// with the object; display() is empty when Xvfb is not installed or did
// not start within ten seconds.
#pragma once

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/process/spawn.h"

namespace kiso::testing {

class XvfbServer {
public:
    // `folder` receives the file the server writes its display number to;
    // `screen` is as Xvfb takes it, such as "800x600x24".
    XvfbServer(const std::string& folder, const std::string& screen = "800x600x24") {
        if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
        const std::string fd_file = folder + "/xvfb-display";
        if (process::Spawn({"sh", "-c",
                            "exec Xvfb -displayfd 3 -screen 0 " + screen + " -nolisten tcp 3>\"$0\" 2>/dev/null",
                            fd_file},
                           {}, &server_) != process::SpawnResult::Ok)
            return;
        std::string number;
        for (int i = 0; i < 200 && number.empty(); ++i) {
            std::ifstream(fd_file) >> number;
            if (number.empty()) ::poll(nullptr, 0, 50);
        }
        if (!number.empty()) display_ = ":" + number;
    }
    ~XvfbServer() {
        if (server_.valid()) {
            ::kill(server_.pid(), SIGTERM);
            server_.Wait(5000);
        }
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    const std::string& display() const { return display_; }

private:
    process::Process server_;
    std::string display_;
};

}  // namespace kiso::testing
