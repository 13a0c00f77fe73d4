// Stands in for keeping the computer awake (SetThreadExecutionState) and for
// refusing suspend requests while a recording is near: logind inhibitors and
// the desktop's screen saver inhibition over D-Bus. Each facility is an
// interface so that callers can be tested with the fakes in fakes.h.
#pragma once

#include "platform/power/bus.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kiso::power {

// Keeps the system from sleeping when idle and the display from blanking.
class KeepAwake {
public:
    virtual ~KeepAwake() = default;
    // Starts keeping awake (nothing when already on); false when nothing
    // could be held.
    virtual bool Start(std::string_view why) = 0;
    virtual void Stop() = 0;
    virtual bool active() const = 0;
    // Resets the idle timers once, as if the user had been active.
    virtual void Renew() = 0;
};

// Blocks suspend while refusing: a request to sleep waits until Allow.
class SuspendRefusal {
public:
    virtual ~SuspendRefusal() = default;
    virtual bool Refuse(std::string_view why) = 0;
    virtual void Allow() = 0;
    virtual bool refusing() const = 0;
};

// One logind inhibitor lock: held as long as its descriptor is open.
class LogindInhibitor {
public:
    LogindInhibitor() = default;
    ~LogindInhibitor() { Drop(); }
    LogindInhibitor(const LogindInhibitor&) = delete;
    LogindInhibitor& operator=(const LogindInhibitor&) = delete;

    // what: "sleep", "idle", "sleep:idle"...; mode "block" or "delay".
    bool Take(const Bus& system, const char* what, const std::string& who, std::string_view why, const char* mode);
    void Drop();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Switches the desktop's screen saver off while held (the screen saver's
// "active" setting): org.freedesktop.ScreenSaver Inhibit, UnInhibit on
// Release.
class ScreenSaverInhibit {
public:
    virtual ~ScreenSaverInhibit() = default;
    // False when no screen saver answered (logged).
    virtual bool Inhibit(std::string_view why) = 0;
    virtual void Release() = 0;
    virtual bool inhibited() const = 0;
};

class DbusScreenSaverInhibit final : public ScreenSaverInhibit {
public:
    explicit DbusScreenSaverInhibit(std::string app_name) : app_(std::move(app_name)) {}
    ~DbusScreenSaverInhibit() override { Release(); }

    bool Inhibit(std::string_view why) override;
    void Release() override;
    bool inhibited() const override { return cookie_held_; }

private:
    std::string app_;
    Bus session_;
    uint32_t cookie_ = 0;
    bool cookie_held_ = false;
};

// logind "sleep:idle" block inhibitor and org.freedesktop.ScreenSaver Inhibit;
// Renew calls the screen saver's SimulateUserActivity. Either half works
// without the other; with neither, the facility is off (logged).
class DbusKeepAwake final : public KeepAwake {
public:
    explicit DbusKeepAwake(std::string app_name);
    ~DbusKeepAwake() override;

    bool Start(std::string_view why) override;
    void Stop() override;
    bool active() const override { return sleep_.held() || cookie_held_; }
    void Renew() override;

private:
    std::string app_;
    Bus system_;
    Bus session_;
    LogindInhibitor sleep_;
    uint32_t cookie_ = 0;
    bool cookie_held_ = false;
};

// A logind "sleep" block inhibitor held while refusing.
class DbusSuspendRefusal final : public SuspendRefusal {
public:
    explicit DbusSuspendRefusal(std::string app_name);

    bool Refuse(std::string_view why) override;
    void Allow() override { sleep_.Drop(); }
    bool refusing() const override { return sleep_.held(); }

private:
    std::string app_;
    Bus system_;
    LogindInhibitor sleep_;
};

}  // namespace kiso::power
