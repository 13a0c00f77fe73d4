// The SCSI multimedia commands the library sends to a drive, the drive
// maker's vendor commands, and the higher operations built on them. Every
// builder fills a fresh request, sends it through SendScsiCommand and
// answers true when the drive took it; failures set the context's error.
#pragma once

#include "dvdvr/udf/drive_device.h"
#include "dvdvr/udf/request_context.h"
#include "platform/scsi/scsi_device.h"

#include <cstdint>

namespace kiso::udf {

// Streaming read that met an unreadable sector: the count comes back with
// this bit set instead of a failure.
inline constexpr uint32_t kReadStreamingError = 0x80000000u;

// Sends one request: pads 6- and 10-byte commands to 12 bytes for drives
// that need it, and keeps the sense data in the device's last-sense field.
bool SendScsiCommand(RequestContext& ctx, DriveDevice& dev, scsi::ScsiRequest& req);

// Additional sense code and qualifier of the device's latest command.
inline uint8_t LastAsc(const DriveDevice& dev) { return dev.last_sense[12]; }
inline uint8_t LastAscq(const DriveDevice& dev) { return dev.last_sense[13]; }

// Transfer lengths of the performance reports for n descriptors.
uint32_t PerformanceLength(uint8_t type, uint8_t data_type, uint32_t n);
uint32_t VendorReportLength(uint8_t type, uint8_t data_type, uint32_t n);

bool TestUnitReady(RequestContext& ctx, DriveDevice& dev);
bool StartStopUnit(RequestContext& ctx, DriveDevice& dev, bool start, bool load_eject);
bool PreventAllowRemoval(RequestContext& ctx, DriveDevice& dev, bool prevent, bool persistent);
bool Inquiry(RequestContext& ctx, DriveDevice& dev, uint8_t* out, uint8_t allocation);
bool ReadCapacity(RequestContext& ctx, DriveDevice& dev, uint32_t& last_sector, uint32_t& sector_size);
bool ModeSense10(RequestContext& ctx, DriveDevice& dev, uint8_t page, uint8_t page_control, uint8_t* out,
                 uint16_t allocation);
bool ModeSelect10(RequestContext& ctx, DriveDevice& dev, uint8_t* data, uint16_t length);
bool GetConfiguration(RequestContext& ctx, DriveDevice& dev, uint8_t request_type, uint16_t feature,
                      uint8_t* out, uint16_t allocation);
bool GetEventStatus(RequestContext& ctx, DriveDevice& dev, bool polled, uint8_t class_request, uint8_t* out,
                    uint16_t allocation);
bool ReadDiscStructure(RequestContext& ctx, DriveDevice& dev, uint32_t address, uint8_t layer, uint8_t format,
                       uint8_t* out, uint16_t allocation);
// out must hold PerformanceLength(type, data_type, descriptors) bytes.
bool GetPerformance(RequestContext& ctx, DriveDevice& dev, uint8_t data_type, uint32_t start, uint16_t descriptors,
                    uint8_t type, uint8_t* out);
// Sectors read (with kReadStreamingError for a damaged streaming read), 0 on failure.
uint32_t Read12(RequestContext& ctx, DriveDevice& dev, uint32_t sector, uint32_t count, bool streaming,
                uint8_t* out);
bool Write12(RequestContext& ctx, DriveDevice& dev, uint32_t sector, uint32_t count, uint8_t flags,
             const uint8_t* in);
// Plain (non-streaming) READ(12) or WRITE(12) of `count` sectors in
// commands of at most `per_command` sectors, sent in order as one run; the
// sectors of the commands that succeeded before the first that failed.
uint32_t ReadRun12(RequestContext& ctx, DriveDevice& dev, uint32_t sector, uint32_t count, uint32_t per_command,
                   uint8_t* out);
uint32_t WriteRun12(RequestContext& ctx, DriveDevice& dev, uint32_t sector, uint32_t count, uint32_t per_command,
                    const uint8_t* in);
bool WriteAndVerify12(RequestContext& ctx, DriveDevice& dev, uint32_t sector, uint32_t count, uint8_t flags,
                      const uint8_t* in);
bool VendorF9(RequestContext& ctx, DriveDevice& dev, uint8_t subcommand, uint8_t* data, uint16_t length);
bool VendorFA(RequestContext& ctx, DriveDevice& dev, uint8_t data_type, uint32_t start, uint16_t descriptors,
              uint8_t type, uint8_t* out);
bool VendorFC(RequestContext& ctx, DriveDevice& dev, bool flag, uint8_t page, uint8_t* out, uint16_t allocation);

// Higher operations.
bool TestUnitReadyWait(RequestContext& ctx, DriveDevice& dev);
bool CheckDvdRamDisc(RequestContext& ctx, DriveDevice& dev);
bool IsDiscWriteProtected(RequestContext& ctx, DriveDevice& dev, bool& protected_out);
bool DiscBookType(RequestContext& ctx, DriveDevice& dev, uint8_t& byte4);
bool TrayOpen(RequestContext& ctx, DriveDevice& dev, bool& open);
bool SetReadContinuous(RequestContext& ctx, DriveDevice& dev, bool on);

// Vendor stream services.
bool AnnounceStream(RequestContext& ctx, DriveDevice& dev, uint32_t start, uint32_t length, int mode_value,
                    uint32_t margin);
bool EndStream(RequestContext& ctx, DriveDevice& dev);
bool SetReadMode(RequestContext& ctx, DriveDevice& dev, bool flag);
bool QueryVendorCapability(RequestContext& ctx, DriveDevice& dev);
bool VendorProtected(RequestContext& ctx, DriveDevice& dev, bool& protected_out);

}  // namespace kiso::udf
