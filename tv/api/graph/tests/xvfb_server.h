// Test support: an Xvfb server of the test's own on a display it picks
// itself, ended with the object.
#pragma once

#include <signal.h>

#include <fstream>
#include <poll.h>
#include <string>

#include "platform/process/spawn.h"

namespace kiso::tvapi::graph_doubles {

// Xvfb on a display it picks itself, ended with the object.
class XvfbServer {
public:
    explicit XvfbServer(const std::string& folder) {
        const std::string fd_file = folder + "/display";
        if (process::Spawn({"sh", "-c", "exec Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>\"$0\" 2>/dev/null",
                            fd_file},
                           {}, &server_) != process::SpawnResult::Ok)
            return;
        // The number comes once the server listens; bounded at 10 s.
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
    const std::string& display() const { return display_; }

private:
    process::Process server_;
    std::string display_;
};

}  // namespace kiso::tvapi::graph_doubles
