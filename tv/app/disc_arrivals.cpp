/*
 * Listens to udev for media put into optical drives and reports each as a drive bit. The
 * constructor sets up the monitor step by step; if a step fails, monitor_ is null, fd_ stays -1
 * and Take returns an empty list. Take drains the waiting events, keeps the arrivals and has
 * OpticalUnitBit turn each device node into its bit.
 */
#include "tv/app/disc_arrivals.h"

#include <libudev.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace kiso::tvapp {

// /dev/sr0 gives bit 3 (value 8) and /dev/sr2 gives bit 5 (value 32). The bare prefix, or anything
// but digits after it, gives 0.
uint32_t OpticalUnitBit(std::string_view devnode) {
    constexpr std::string_view kPrefix = "/dev/sr";
    if (devnode.substr(0, kPrefix.size()) != kPrefix || devnode.size() == kPrefix.size()) return 0;
    unsigned n = 0;
    for (char c : devnode.substr(kPrefix.size())) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<unsigned>(c - '0');
        // Tested after every digit: it keeps the shift at 31 or below (3 + 28) and stops a long
        // number before it can overflow.
        if (n > 28) return 0;  // past Z:
    }
    return 1u << (3 + n);
}

UdevDiscArrivals::UdevDiscArrivals() {
    udev_ = udev_new();
    if (!udev_) return;
    // The "udev" source delivers events after the udev rules have run, and those supply the media
    // properties that Take reads.
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "block", "disk") < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0) {
        if (monitor_) udev_monitor_unref(monitor_);
        // Null marks the monitor as off for Take and keeps the destructor from releasing it again.
        monitor_ = nullptr;
        return;
    }
    fd_ = udev_monitor_get_fd(monitor_);
}

UdevDiscArrivals::~UdevDiscArrivals() {
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
}

std::vector<uint32_t> UdevDiscArrivals::Take() {
    std::vector<uint32_t> masks;
    if (!monitor_) return masks;
    while (udev_device* dev = udev_monitor_receive_device(monitor_)) {
        const char* action = udev_device_get_action(dev);
        const char* node = udev_device_get_devnode(dev);
        const char* media = udev_device_get_property_value(dev, "ID_CDROM_MEDIA");
        const char* change = udev_device_get_property_value(dev, "DISK_MEDIA_CHANGE");
        // A medium is in the drive and it has just changed (or the drive
        // came with it).
        const bool arrived = action && media && std::strcmp(media, "1") == 0 &&
                             ((std::strcmp(action, "change") == 0 && change && std::strcmp(change, "1") == 0) ||
                              std::strcmp(action, "add") == 0);
        if (arrived && node)
            if (uint32_t bit = OpticalUnitBit(node)) masks.push_back(bit);
        // The action, node and property strings belong to the device, so it is released only after
        // their last use, whether it counted as an arrival or not.
        udev_device_unref(dev);
    }
    return masks;
}

}  // namespace kiso::tvapp
