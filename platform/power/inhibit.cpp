/*
 * Holds off sleep and the screen saver over D-Bus with two kinds of lock: a cookie from the screen
 * saver on the session bus, given back with UnInhibit, and a descriptor from logind on the system
 * bus, which holds for as long as it is open. DbusKeepAwake asks for both, DbusScreenSaverInhibit
 * and DbusSuspendRefusal for one each. Buses are opened on first need, and a failed open is tried
 * again at the next request.
 */
#include "platform/power/inhibit.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace kiso::power {

namespace {

constexpr char kScreenSaver[] = "org.freedesktop.ScreenSaver";
constexpr char kScreenSaverPath[] = "/org/freedesktop/ScreenSaver";

// Frees a call's error and reply when it goes out of scope.
struct Call {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    ~Call() {
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    }
    // sd-bus returns a negative errno, hence -r; the message that came with the error is preferred
    // when there is one.
    const char* why(int r) const { return error.message ? error.message : std::strerror(-r); }
};

// The screen saver's Inhibit on the session bus; false (logged) when it
// does not answer.
bool ScreenSaverInhibitCall(const Bus& session, const std::string& app, std::string_view why, uint32_t* cookie) {
    if (!session) return false;
    Call c;
    // A string_view need not end in a NUL, which the "s" argument needs.
    const std::string reason(why);
    int r = sd_bus_call_method(session.get(), kScreenSaver, kScreenSaverPath, kScreenSaver, "Inhibit", &c.error,
                               &c.reply, "ss", app.c_str(), reason.c_str());
    if (r >= 0) r = sd_bus_message_read(c.reply, "u", cookie);
    if (r < 0) PowerLog("power: no screen saver inhibition (%s)\n", c.why(r));
    return r >= 0;
}

void ScreenSaverUnInhibitCall(const Bus& session, uint32_t cookie) {
    if (!session) return;
    Call c;
    int r = sd_bus_call_method(session.get(), kScreenSaver, kScreenSaverPath, kScreenSaver, "UnInhibit", &c.error,
                               &c.reply, "u", cookie);
    if (r < 0) PowerLog("power: screen saver UnInhibit failed (%s)\n", c.why(r));
}

}  // namespace

bool DbusScreenSaverInhibit::Inhibit(std::string_view why) {
    // A second request keeps the first cookie, so one Release undoes both.
    if (cookie_held_) return true;
    if (!session_) session_ = Bus::Open(BusKind::Session);
    cookie_held_ = ScreenSaverInhibitCall(session_, app_, why, &cookie_);
    return cookie_held_;
}

void DbusScreenSaverInhibit::Release() {
    if (cookie_held_) ScreenSaverUnInhibitCall(session_, cookie_);
    // Cleared even when the call failed, so the same cookie is not given back twice.
    cookie_held_ = false;
}

bool LogindInhibitor::Take(const Bus& system, const char* what, const std::string& who, std::string_view why,
                           const char* mode) {
    if (held()) return true;
    if (!system) return false;
    Call c;
    const std::string reason(why);
    int r = sd_bus_call_method(system.get(), kLogin, kLoginPath, kLoginManager, "Inhibit", &c.error, &c.reply,
                               "ssss", what, who.c_str(), reason.c_str(), mode);
    int fd = -1;
    if (r >= 0) r = sd_bus_message_read(c.reply, "h", &fd);
    if (r < 0) {
        PowerLog("power: no logind %s inhibitor (%s)\n", what, c.why(r));
        return false;
    }
    // The descriptor belongs to the reply: keep a copy of our own.
    fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    return fd_ >= 0;
}

void LogindInhibitor::Drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

DbusKeepAwake::DbusKeepAwake(std::string app_name) : app_(std::move(app_name)) {}

DbusKeepAwake::~DbusKeepAwake() { Stop(); }

bool DbusKeepAwake::Start(std::string_view why) {
    // Already on: no new calls are made, and the new reason is not passed on.
    if (active()) return true;
    if (!system_) system_ = Bus::Open(BusKind::System);
    if (!session_) session_ = Bus::Open(BusKind::Session);
    // The result is not checked here: without logind the screen saver is still asked.
    sleep_.Take(system_, "sleep:idle", app_, why, "block");
    if (session_) cookie_held_ = ScreenSaverInhibitCall(session_, app_, why, &cookie_);
    if (!active()) PowerLog("power: keep-awake is off: neither logind nor a screen saver answered\n");
    return active();
}

void DbusKeepAwake::Stop() {
    sleep_.Drop();
    if (cookie_held_) ScreenSaverUnInhibitCall(session_, cookie_);
    cookie_held_ = false;
}

void DbusKeepAwake::Renew() {
    // Needs no earlier Start, as it opens the session bus itself.
    if (!session_) session_ = Bus::Open(BusKind::Session);
    if (!session_) return;
    Call c;
    int r = sd_bus_call_method(session_.get(), kScreenSaver, kScreenSaverPath, kScreenSaver, "SimulateUserActivity",
                               &c.error, &c.reply, "");
    if (r < 0) PowerLog("power: SimulateUserActivity failed (%s)\n", c.why(r));
}

DbusSuspendRefusal::DbusSuspendRefusal(std::string app_name) : app_(std::move(app_name)) {}

bool DbusSuspendRefusal::Refuse(std::string_view why) {
    if (!system_) system_ = Bus::Open(BusKind::System);
    // Take returns true at once while the lock is held, so repeated refusals do not stack up.
    return sleep_.Take(system_, "sleep", app_, why, "block");
}

}  // namespace kiso::power
