// Test support: a private D-Bus daemon standing in for both the system and
// the session bus, with python-dbusmock templates (logind, upower, or a
// template file of the test's own) on it, and a control connection to ask
// the mocks what they hold. Needs /usr/bin/dbus-daemon and python3-dbusmock
// for /usr/bin/python3; MissingTools says when they are not there, so that
// the test can skip.
#pragma once

#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process/spawn.h"
#include "platform/tests/scoped_env.h"

namespace kiso::testing {

// Asks `done` every 10 ms for at most 10 s.
inline bool EventuallyOnBus(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

class DbusMockBus {
public:
    static constexpr const char* kPython = "/usr/bin/python3";
    static constexpr const char* kDaemon = "/usr/bin/dbus-daemon";

    // Empty when the tools are there, else what is missing.
    static std::string MissingTools() {
        if (::access(kPython, X_OK) != 0 || ::access(kDaemon, X_OK) != 0) return "dbus-daemon or python3 is missing";
        if (std::system("/usr/bin/python3 -c 'import dbusmock' 2>/dev/null") != 0) return "python3-dbusmock is missing";
        return {};
    }

    DbusMockBus() = default;
    ~DbusMockBus() {
        if (control_) sd_bus_flush_close_unref(control_);
        for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
            ::kill(it->pid(), SIGTERM);
            it->Wait(10000);
        }
    }
    DbusMockBus(const DbusMockBus&) = delete;
    DbusMockBus& operator=(const DbusMockBus&) = delete;

    // Starts the daemon on a socket in `folder` (which must outlive the bus),
    // points both bus addresses at it and connects the control connection.
    bool Start(const std::string& folder) {
        const std::string socket = folder + "/bus";
        const std::string address = "unix:path=" + socket;
        system_env_.emplace("DBUS_SYSTEM_BUS_ADDRESS", address);
        session_env_.emplace("DBUS_SESSION_BUS_ADDRESS", address);
        session_id_.emplace("XDG_SESSION_ID", "c1");
        if (!Spawn({kDaemon, "--session", "--nofork", "--nopidfile", "--address=" + address})) return false;
        if (!EventuallyOnBus([&] { return ::access(socket.c_str(), F_OK) == 0; })) return false;
        return sd_bus_new(&control_) >= 0 && sd_bus_set_address(control_, address.c_str()) >= 0 &&
               sd_bus_set_bus_client(control_, 1) >= 0 && sd_bus_start(control_) >= 0;
    }

    // Starts dbusmock with a template (a name or a file) and waits until it
    // owns `bus_name`.
    bool AddTemplate(const std::string& template_name, const char* bus_name) {
        return Spawn({kPython, "-m", "dbusmock", "--template", template_name}) &&
               EventuallyOnBus([&] { return HasOwner(bus_name); });
    }

    sd_bus* control() const { return control_; }

    bool HasOwner(const char* name) const {
        int has = 0;
        sd_bus_message* reply = nullptr;
        int r = sd_bus_call_method(control_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", nullptr, &reply, "s", name);
        if (r >= 0) r = sd_bus_message_read(reply, "b", &has);
        sd_bus_message_unref(reply);
        return r >= 0 && has;
    }

    // The logind mock's inhibitors as "what|who|why|mode" lines.
    std::vector<std::string> Inhibitors() const {
        std::vector<std::string> out;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(control_, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "ListInhibitors", nullptr, &reply, "") < 0)
            return {"call failed"};
        sd_bus_message_enter_container(reply, 'a', "(ssssuu)");
        const char *what, *who, *why, *mode;
        uint32_t uid, pid;
        while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0)
            out.push_back(std::string(what) + "|" + who + "|" + why + "|" + mode);
        sd_bus_message_unref(reply);
        return out;
    }

private:
    // Detached, so that the daemons' chatter stays out of the test output.
    bool Spawn(const std::vector<std::string>& argv) {
        process::Process p;
        if (process::Spawn(argv, process::SpawnOptions{.detached = true, .working_dir = {}}, &p) !=
            process::SpawnResult::Ok)
            return false;
        children_.push_back(std::move(p));
        return true;
    }

    std::optional<ScopedEnv> system_env_, session_env_, session_id_;
    std::vector<process::Process> children_;
    sd_bus* control_ = nullptr;
};

}  // namespace kiso::testing
