// Stands in for the power broadcasts and session notifications the system
// received as window messages: suspend and resume, the battery, the user's
// session going away and coming back, and the clock being set. Events are
// collected on one pollable descriptor and handed out by Dispatch, on the
// caller's own thread; nothing here starts a thread.
#pragma once

#include "platform/power/bus.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sd_bus_slot;
struct sd_bus_message;

namespace kiso::power {

enum class PowerEventKind {
    Suspending,        // logind PrepareForSleep(true)
    Resumed,           // logind PrepareForSleep(false)
    BatteryChanged,    // on battery or the percentage changed
    BatteryLow,        // the battery's warning level became low or worse
    SessionAway,       // our session is no longer the active one
    SessionBack,       // our session is active again
    SessionLocked,
    SessionUnlocked,
    ClockSet,          // the wall clock was set (not by its normal run)
};

struct PowerEvent {
    PowerEventKind kind;
};

struct PowerState {
    bool on_battery = false;
    double battery_percent = -1;  // -1: unknown
    bool battery_low = false;
    bool session_active = true;
};

class PowerEvents {
public:
    virtual ~PowerEvents() = default;
    // Readable when Dispatch has something to do; -1 when off.
    virtual int fd() const = 0;
    // Handles whatever has arrived, never waiting, and appends the events
    // in the order they came. Returns the number appended.
    virtual size_t Dispatch(std::vector<PowerEvent>* out) = 0;
    virtual PowerState state() const = 0;
};

// logind (PrepareForSleep, our session's Active property, Lock and Unlock),
// UPower (OnBattery, the display device's Percentage and WarningLevel) on
// the system bus, and a timerfd with TFD_TIMER_CANCEL_ON_SET for the clock.
// Our session is $XDG_SESSION_ID, else logind's "auto". A missing bus or
// peer switches its part off, logged.
class DbusPowerEvents final : public PowerEvents {
public:
    DbusPowerEvents();
    ~DbusPowerEvents() override;
    DbusPowerEvents(const DbusPowerEvents&) = delete;
    DbusPowerEvents& operator=(const DbusPowerEvents&) = delete;

    int fd() const override { return epoll_fd_; }
    size_t Dispatch(std::vector<PowerEvent>* out) override;
    PowerState state() const override { return state_; }

    bool logind_on() const { return logind_on_; }
    bool upower_on() const { return upower_on_; }
    bool clock_watch_on() const { return clock_fd_ >= 0; }

private:
    struct SignalCallback;  // the sd-bus entry point, defined with the code
    void HandleSignal(sd_bus_message* m);
    void HandleProperties(sd_bus_message* m, const char* path);
    void WatchClock();
    void Match(const char* sender, const char* path, const char* interface, const char* member);
    void ReadInitialState();

    Bus bus_;
    std::string session_path_;
    std::vector<sd_bus_slot*> slots_;
    int epoll_fd_ = -1;
    int clock_fd_ = -1;
    bool logind_on_ = false;
    bool upower_on_ = false;
    PowerState state_;
    std::vector<PowerEvent> pending_;
};

}  // namespace kiso::power
