// A connection to the system or the session D-Bus through sd-bus, for the
// power facilities. A facility whose bus or peer is missing is switched off
// and says so in the debug log.
#pragma once

#include <string_view>

struct sd_bus;

namespace kiso::power {

enum class BusKind { System, Session };

// logind's name, object and manager interface on the system bus.
inline constexpr char kLogin[] = "org.freedesktop.login1";
inline constexpr char kLoginPath[] = "/org/freedesktop/login1";
inline constexpr char kLoginManager[] = "org.freedesktop.login1.Manager";

class Bus {
public:
    Bus() = default;
    ~Bus();
    Bus(Bus&& other) noexcept : bus_(other.bus_) { other.bus_ = nullptr; }
    Bus& operator=(Bus&& other) noexcept;
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Connects ($DBUS_SYSTEM_BUS_ADDRESS / $DBUS_SESSION_BUS_ADDRESS when
    // set); an empty Bus, logged, when that fails.
    static Bus Open(BusKind kind);

    sd_bus* get() const { return bus_; }
    explicit operator bool() const { return bus_ != nullptr; }

    // True when the well-known name has an owner on this bus.
    bool HasPeer(const char* name) const;

private:
    sd_bus* bus_ = nullptr;
};

// One line to the debug log of the power facilities.
void PowerLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kiso::power
