// Test support: a DriveDevice over an emulated drive whose every command
// is also recorded.
#pragma once

#include "dvdvr/udf/drive_device.h"
#include "platform/scsi/emulated_drive.h"

#include <memory>
#include <string>
#include <vector>

namespace kiso::udf::testing {

struct SentCommand {
    std::vector<uint8_t> cdb;
    scsi::Direction direction;
    uint32_t transfer_length;
    uint32_t timeout_s;
};

class RecordingDevice final : public scsi::ScsiDevice {
public:
    explicit RecordingDevice(std::unique_ptr<scsi::EmulatedDrive> inner) : inner_(std::move(inner)) {}
    bool Send(scsi::ScsiRequest& r) override {
        sent.push_back({std::vector<uint8_t>(r.cdb, r.cdb + r.cdb_length), r.direction, r.transfer_length, r.timeout_s});
        return inner_->Send(r);
    }
    bool LockVolume() override { return inner_->LockVolume(); }
    void UnlockVolume() override { inner_->UnlockVolume(); }
    const std::string& path() const override { return inner_->path(); }
    bool emulated() const override { return true; }
    scsi::EmulatedDrive& drive() { return *inner_; }

    std::vector<SentCommand> sent;

private:
    std::unique_ptr<scsi::EmulatedDrive> inner_;
};

// A drive record as discovery leaves it for a DVD-RAM drive with the
// maker's extensions, opened on the image.
inline RecordingDevice* AttachEmulated(DriveDevice& dev, const std::string& image, scsi::EmulatedDriveConfig cfg) {
    auto rec = std::make_unique<RecordingDevice>(scsi::EmulatedDrive::Open(image, std::move(cfg)));
    RecordingDevice* raw = rec.get();
    dev.path = image;
    dev.device = std::move(rec);
    dev.sector_size = 2048;
    dev.last_sector = raw->drive().config().last_sector;
    dev.capabilities = kCapDvdRamProfile | kCapStreamingFeature | kCapStreamWriting | kCapVendorExtensions;
    return raw;
}

inline scsi::EmulatedDriveConfig DefaultConfig() {
    scsi::EmulatedDriveConfig c;
    c.SetEqualZones(35);
    return c;
}

}  // namespace kiso::udf::testing
