// The drives the library can use: one DriveDevice per found drive, named
// by a drive letter (index 0 = A:), reached through a SCSI device.
#pragma once

#include "platform/scsi/scsi_device.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace kiso::udf {

// Capability bits.
inline constexpr uint16_t kCapStreamingFeature = 0x0002;
inline constexpr uint16_t kCapStreamWriting = 0x0004;
inline constexpr uint16_t kCapVendorExtensions = 0x0008;
inline constexpr uint16_t kCapDvdRomProfile = 0x0010;
inline constexpr uint16_t kCapDvdRamProfile = 0x0020;
inline constexpr uint16_t kCapType5 = 0x0040;
inline constexpr uint16_t kCapProbedDvd = 0x0080;
inline constexpr uint16_t kCapDvdRProfile = 0x0100;
inline constexpr uint16_t kCapReadErrorReport = 0x0200;

// State bits.
inline constexpr uint8_t kStateVolumeLocked = 0x01;
inline constexpr uint8_t kStateRemovalPrevented = 0x02;
inline constexpr uint8_t kStateOpenForMount = 0x04;
inline constexpr uint8_t kStateReadOnly = 0x08;
inline constexpr uint8_t kStateReadOnlyProduct = 0x80;

// Mount option that lets a product of the read-only table write.
inline constexpr uint32_t kMountAllowReadOnlyProduct = 0x200;

struct DriveDevice {
    std::string path;               // device node or image file
    uint32_t sector_size = 0;       // READ CAPACITY, set when opened
    uint32_t last_sector = 0;
    uint8_t type = 0;               // 5: CD/DVD device
    uint8_t host_adapter = 255;     // SCSI address: the device node names it here
    uint8_t target = 0;
    uint8_t logical_unit = 0;
    uint8_t vendor_byte = 0;        // byte 7 of the vendor capability answer
    uint8_t streaming_byte = 0;     // byte 5 of the real-time streaming feature
    uint8_t drive_index = 0;        // 0 = A:
    uint8_t cdb12 = 0;              // send 6- and 10-byte commands as 12 bytes
    uint16_t capabilities = 0;
    uint8_t state = 0;
    std::unique_ptr<scsi::ScsiDevice> device;  // open handle, or null
    std::array<char, 8> vendor{};
    std::array<char, 16> product{};
    std::array<char, 4> revision{};
    std::array<uint8_t, 32> last_sense{};

    bool IsDvdRam() const { return capabilities & kCapDvdRamProfile; }
    bool IsDvdRomOnly() const { return (capabilities & kCapDvdRomProfile) && !(capabilities & kCapDvdRamProfile); }
    bool HasStreamingRead() const { return capabilities & kCapStreamingFeature; }
    bool HasStreamWriting() const { return capabilities & kCapStreamWriting; }
    bool VendorUsable() const {
        return (capabilities & kCapVendorExtensions) && (capabilities & kCapStreamWriting);
    }
    bool Writable() const { return !(state & kStateReadOnly) && IsDvdRam(); }
    char letter() const { return static_cast<char>('A' + drive_index); }
};

}  // namespace kiso::udf
