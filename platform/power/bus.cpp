/*
 * Wraps one sd-bus connection per Bus and closes it, flushing first, when the Bus ends or is
 * assigned over. A failed Open leaves the pointer null, and an empty Bus answers HasPeer with
 * false, so callers need only test the Bus itself.
 */
#include "platform/power/bus.h"

#include "platform/dbglog/log_wrapper.h"

#include <cstdarg>
#include <cstring>
#include <systemd/sd-bus.h>

namespace kiso::power {

Bus::~Bus() {
    if (bus_) sd_bus_flush_close_unref(bus_);
}

Bus& Bus::operator=(Bus&& other) noexcept {
    if (this != &other) {
        if (bus_) sd_bus_flush_close_unref(bus_);
        bus_ = other.bus_;
        other.bus_ = nullptr;
    }
    return *this;
}

Bus Bus::Open(BusKind kind) {
    Bus b;
    int r = kind == BusKind::System ? sd_bus_open_system(&b.bus_) : sd_bus_open_user(&b.bus_);
    if (r < 0) {
        b.bus_ = nullptr;
        PowerLog("power: no %s bus (%s)\n", kind == BusKind::System ? "system" : "session", std::strerror(-r));
    }
    return b;
}

bool Bus::HasPeer(const char* name) const {
    if (!bus_) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int has = 0;
    int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", &error, &reply, "s", name);
    // The answer is read only from a good reply; a failed call or read counts as no owner.
    if (r >= 0) r = sd_bus_message_read(reply, "b", &has);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return r >= 0 && has;
}

void PowerLog(const char* format, ...) {
    // Built on first use and shared by all later calls.
    static dbg::LogWrapper log("kiso power", dbg::Flags(0, dbg::kLevelPlain));
    va_list ap;
    va_start(ap, format);
    log.VPrintf(dbg::Flags(0, dbg::kLevelFailure), format, ap);
    va_end(ap);
}

}  // namespace kiso::power
