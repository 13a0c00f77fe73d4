// Stands in for the device-arrival broadcast of a volume with media: a
// disc put into an optical drive, seen by a udev monitor of the block
// devices. A drive is named by its bit in the unit mask: /dev/srN is the
// drive letter after the first three, as the optical-drive list numbers
// real drives (bit 3 + N).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

struct udev;
struct udev_monitor;

namespace kiso::tvapp {

class DiscArrivals {
public:
    virtual ~DiscArrivals() = default;
    // Readable when Take has something; -1 when off.
    virtual int fd() const = 0;
    // The unit masks of the media that arrived since the last call; never
    // waits.
    virtual std::vector<uint32_t> Take() = 0;
};

// The unit-mask bit of an optical drive's device node; 0 for any other.
uint32_t OpticalUnitBit(std::string_view devnode);

class UdevDiscArrivals final : public DiscArrivals {
public:
    UdevDiscArrivals();
    ~UdevDiscArrivals() override;
    UdevDiscArrivals(const UdevDiscArrivals&) = delete;
    UdevDiscArrivals& operator=(const UdevDiscArrivals&) = delete;

    int fd() const override { return fd_; }
    std::vector<uint32_t> Take() override;

private:
    struct udev* udev_ = nullptr;
    struct udev_monitor* monitor_ = nullptr;
    int fd_ = -1;
};

}  // namespace kiso::tvapp
