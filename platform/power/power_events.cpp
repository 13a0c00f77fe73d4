/*
 * Gathers sleep, session, battery and clock changes into one queue of events that the caller
 * fetches on its own thread. The constructor looks for logind and UPower, subscribes to their
 * signals, reads the starting values into state_ and puts the clock timer and the bus socket on
 * one epoll descriptor. When that descriptor turns readable the caller runs Dispatch, which checks
 * the timer and lets sd-bus call back into HandleSignal. The handlers update state_ and fill
 * pending_, which Dispatch then hands over, so after construction state_ changes only while
 * Dispatch runs.
 */
#include "platform/power/power_events.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace kiso::power {

namespace {

constexpr char kSessionIface[] = "org.freedesktop.login1.Session";
constexpr char kUPower[] = "org.freedesktop.UPower";
constexpr char kUPowerPath[] = "/org/freedesktop/UPower";
constexpr char kDisplayDevicePath[] = "/org/freedesktop/UPower/devices/DisplayDevice";
constexpr char kDeviceIface[] = "org.freedesktop.UPower.Device";
// PropertiesChanged is a signal of this interface, not of the one whose property changed; that one
// comes as the signal's first argument.
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";
constexpr uint32_t kWarningLow = 3;  // UPower: 3 low, 4 critical, 5 action

void AddToEpoll(int epoll_fd, int fd) {
    epoll_event ev{};
    // Level-triggered, so the epoll descriptor stays readable until Dispatch has drained the
    // source.
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev);
}

}  // namespace

// sd-bus wants a plain function and a user pointer. Being nested in the class lets this one reach
// the private HandleSignal; returning 0 lets sd-bus go on to other handlers of the same message.
struct DbusPowerEvents::SignalCallback {
    static int Handle(sd_bus_message* m, void* self, sd_bus_error* /*error*/) {
        static_cast<DbusPowerEvents*>(self)->HandleSignal(m);
        return 0;
    }
};

DbusPowerEvents::DbusPowerEvents() {
    // Comes before WatchClock, which adds its timer to this descriptor. The clock watch does not
    // depend on the bus and works without one.
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    WatchClock();
    bus_ = Bus::Open(BusKind::System);
    if (bus_) {
        logind_on_ = bus_.HasPeer(kLogin);
        upower_on_ = bus_.HasPeer(kUPower);
        if (!logind_on_) PowerLog("power: no logind: sleep and session events are off\n");
        if (!upower_on_) PowerLog("power: no UPower: battery events are off\n");
    }
    if (logind_on_) {
        const char* id = std::getenv("XDG_SESSION_ID");
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const char* path = nullptr;
        // The returned path points into the reply, so it is copied to session_path_ before the
        // reply is released.
        int r = sd_bus_call_method(bus_.get(), kLogin, kLoginPath, kLoginManager, "GetSession", &error, &reply, "s",
                                   id && *id ? id : "auto");
        if (r >= 0 && sd_bus_message_read(reply, "o", &path) >= 0) session_path_ = path;
        else PowerLog("power: our logind session is unknown: session events are off\n");
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);

        // Sleep signals come from the manager object and need no session, so they are watched even
        // when session_path_ stayed empty.
        Match(kLogin, kLoginPath, kLoginManager, "PrepareForSleep");
        if (!session_path_.empty()) {
            Match(kLogin, session_path_.c_str(), kSessionIface, "Lock");
            Match(kLogin, session_path_.c_str(), kSessionIface, "Unlock");
            Match(kLogin, session_path_.c_str(), kProperties, "PropertiesChanged");
        }
    }
    if (upower_on_) {
        Match(kUPower, kUPowerPath, kProperties, "PropertiesChanged");
        Match(kUPower, kDisplayDevicePath, kProperties, "PropertiesChanged");
    }
    // Read after the matches are in place: a change during the reading still arrives as a signal
    // instead of falling between the two.
    ReadInitialState();
    if (bus_ && (logind_on_ || upower_on_)) AddToEpoll(epoll_fd_, sd_bus_get_fd(bus_.get()));
}

DbusPowerEvents::~DbusPowerEvents() {
    // Each slot's callback holds this object's address, so the slots go first; bus_ is a member
    // and is released after this body.
    for (sd_bus_slot* s : slots_) sd_bus_slot_unref(s);
    if (clock_fd_ >= 0) ::close(clock_fd_);
    if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

void DbusPowerEvents::Match(const char* sender, const char* path, const char* interface, const char* member) {
    sd_bus_slot* slot = nullptr;
    // With a slot given, the match lasts until that slot is released, hence slots_. Failure costs
    // only this one signal, and the others go on.
    int r = sd_bus_match_signal(bus_.get(), &slot, sender, path, interface, member, &SignalCallback::Handle, this);
    if (r < 0) {
        PowerLog("power: cannot watch %s %s (%s)\n", path, member, std::strerror(-r));
        return;
    }
    slots_.push_back(slot);
}

void DbusPowerEvents::ReadInitialState() {
    // One error object serves all the calls below, so it is freed, which also resets it, after
    // each. A property that cannot be read leaves its default in state_, such as -1 for the
    // percentage.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (upower_on_) {
        // sd-bus stores a D-Bus boolean ('b') in an int; a C++ bool would be too small for what it
        // writes.
        int on_battery = 0;
        uint32_t level = 0;
        double percent = -1;
        if (sd_bus_get_property_trivial(bus_.get(), kUPower, kUPowerPath, kUPower, "OnBattery", &error, 'b',
                                        &on_battery) >= 0)
            state_.on_battery = on_battery;
        sd_bus_error_free(&error);
        if (sd_bus_get_property_trivial(bus_.get(), kUPower, kDisplayDevicePath, kDeviceIface, "Percentage", &error,
                                        'd', &percent) >= 0)
            state_.battery_percent = percent;
        sd_bus_error_free(&error);
        if (sd_bus_get_property_trivial(bus_.get(), kUPower, kDisplayDevicePath, kDeviceIface, "WarningLevel",
                                        &error, 'u', &level) >= 0)
            state_.battery_low = level >= kWarningLow;
        sd_bus_error_free(&error);
    }
    if (!session_path_.empty()) {
        int active = 1;
        if (sd_bus_get_property_trivial(bus_.get(), kLogin, session_path_.c_str(), kSessionIface, "Active", &error,
                                        'b', &active) >= 0)
            state_.session_active = active;
        sd_bus_error_free(&error);
    }
}

void DbusPowerEvents::WatchClock() {
    clock_fd_ = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (clock_fd_ < 0) {
        PowerLog("power: no clock-set watch (%s)\n", std::strerror(errno));
        return;
    }
    // A far-away absolute expiry that is cancelled when the clock is set.
    itimerspec spec{};
    spec.it_value.tv_sec = std::time(nullptr) + 10L * 365 * 24 * 3600;
    // Cancelling on a clock change works only for an absolute timer on the real-time clock, so
    // both flags are needed. The kernel then makes the descriptor readable, and read fails with
    // ECANCELED.
    if (::timerfd_settime(clock_fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) != 0) {
        PowerLog("power: no clock-set watch (%s)\n", std::strerror(errno));
        ::close(clock_fd_);
        // -1 marks the watch as off: Dispatch skips it, clock_watch_on reports false and the
        // destructor does not close it twice.
        clock_fd_ = -1;
        return;
    }
    if (epoll_fd_ >= 0) AddToEpoll(epoll_fd_, clock_fd_);
}

void DbusPowerEvents::HandleSignal(sd_bus_message* m) {
    const char* member = sd_bus_message_get_member(m);
    const char* path = sd_bus_message_get_path(m);
    if (!member || !path) return;
    // The member name is enough to tell the signals apart, as Match has already fixed sender, path
    // and interface. Only PropertiesChanged comes from several objects and needs the path as well.
    if (std::strcmp(member, "PrepareForSleep") == 0) {
        int start = 0;
        if (sd_bus_message_read(m, "b", &start) >= 0)
            pending_.push_back({start ? PowerEventKind::Suspending : PowerEventKind::Resumed});
    } else if (std::strcmp(member, "Lock") == 0) {
        pending_.push_back({PowerEventKind::SessionLocked});
    } else if (std::strcmp(member, "Unlock") == 0) {
        pending_.push_back({PowerEventKind::SessionUnlocked});
    } else if (std::strcmp(member, "PropertiesChanged") == 0) {
        HandleProperties(m, path);
    }
}

// PropertiesChanged(s interface, a{sv} changed, as invalidated): reads the
// values we follow and skips every other one.
void DbusPowerEvents::HandleProperties(sd_bus_message* m, const char* path) {
    const char* interface = nullptr;
    if (sd_bus_message_read(m, "s", &interface) < 0) return;
    // Compares the text, not the pointers. With no known session, session_path_ is empty and
    // equals no object path, so the signal is read as a battery one.
    const bool session = path == session_path_;
    bool battery_changed = false;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return;
    // Each dictionary entry is a name and a variant. The value must be consumed, by reading or
    // skipping, before the entry can be left for the next one.
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(m, "s", &name) < 0) return;
        int r = 0;
        if (session && std::strcmp(name, "Active") == 0) {
            int active = 0;
            r = sd_bus_message_read(m, "v", "b", &active);
            // An event is queued only on a real change against state_, so a repeated value stays
            // silent.
            if (r >= 0 && bool(active) != state_.session_active) {
                state_.session_active = active;
                pending_.push_back({active ? PowerEventKind::SessionBack : PowerEventKind::SessionAway});
            }
        } else if (!session && std::strcmp(name, "OnBattery") == 0) {
            int on = 0;
            r = sd_bus_message_read(m, "v", "b", &on);
            if (r >= 0 && bool(on) != state_.on_battery) {
                state_.on_battery = on;
                battery_changed = true;
            }
        } else if (!session && std::strcmp(name, "Percentage") == 0) {
            double percent = 0;
            r = sd_bus_message_read(m, "v", "d", &percent);
            if (r >= 0 && percent != state_.battery_percent) {
                state_.battery_percent = percent;
                battery_changed = true;
            }
        } else if (!session && std::strcmp(name, "WarningLevel") == 0) {
            uint32_t level = 0;
            r = sd_bus_message_read(m, "v", "u", &level);
            // Only the step from not low to low makes an event. Going from 1 to 3 queues
            // BatteryLow, 3 to 4 queues nothing as low stays true, and 4 to 1 just clears the
            // flag, ready for the next warning.
            bool low = level >= kWarningLow;
            if (r >= 0 && low != state_.battery_low) {
                state_.battery_low = low;
                if (low) pending_.push_back({PowerEventKind::BatteryLow});
            }
        } else {
            r = sd_bus_message_skip(m, "v");
        }
        if (r < 0 || sd_bus_message_exit_container(m) < 0) return;
    }
    // Queued after the loop, so a message that changes several battery values gives one event.
    if (battery_changed) pending_.push_back({PowerEventKind::BatteryChanged});
}

size_t DbusPowerEvents::Dispatch(std::vector<PowerEvent>* out) {
    if (clock_fd_ >= 0) {
        uint64_t expirations;
        // The timer does not block: with nothing to report, read fails with EAGAIN and this is
        // passed over. ECANCELED alone means the clock was set.
        if (::read(clock_fd_, &expirations, sizeof expirations) < 0 && errno == ECANCELED) {
            pending_.push_back({PowerEventKind::ClockSet});
            ::close(clock_fd_);
            // WatchClock stores a new descriptor here, so the old one is closed first. Closing
            // also takes it out of the epoll set.
            clock_fd_ = -1;
            WatchClock();  // a fresh timer, armed against the new time
        }
    }
    if (bus_ && (logind_on_ || upower_on_)) {
        int r;
        // One call handles at most one message. Looping until 0 matters because sd-bus may already
        // hold messages in its own queue, which the socket no longer shows as readable.
        while ((r = sd_bus_process(bus_.get(), nullptr)) > 0) {
        }
        if (r < 0) {
            PowerLog("power: the system bus went away (%s): bus events are off\n", std::strerror(-r));
            ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, sd_bus_get_fd(bus_.get()), nullptr);
            // Later calls now skip the bus, and with its socket out of the epoll set a broken
            // connection cannot keep fd() readable for ever. state_ keeps its last values and the
            // clock watch goes on.
            logind_on_ = upower_on_ = false;
        }
    }
    size_t n = pending_.size();
    out->insert(out->end(), pending_.begin(), pending_.end());
    pending_.clear();
    return n;
}

}  // namespace kiso::power
