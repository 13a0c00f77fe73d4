// An emulated DVD-RAM drive over a disc-image file: it answers every
// command the UDF library sends (the multimedia commands and the drive
// maker's vendor commands F9, FA, FC) the way a real drive does, with a
// configurable identity, disc, defect layout and a fault map of unreadable
// and unwritable sectors whose failures come back as a drive's sense data.
//
// The configuration comes from code (tests) or from a side file
// "<image>.drive" next to the image, one setting per line:
//   vendor TEXT | product TEXT | revision TEXT
//   profile dvd-ram | dvd-rom
//   streaming 0|1          real-time streaming feature present
//   stream-writing 0|1     its stream-writing bit
//   last-sector N          capacity (default: the image's size in whole
//                          sectors; an empty image is a 4.7 GB DVD-RAM)
//   part-version N         of the physical format (book type 1 = DVD-RAM)
//   protect disc|cartridge|mode
//   not-ready N            TEST UNIT READY answers "becoming ready" N times
//   no-disc                the drive holds no disc
// The tray's state is kept as a marker file "<image>.open" while it is out.
//   unreadable START COUNT | unwritable START COUNT
//   zone START LENGTH | slipped START LENGTH | replaced START LENGTH
//   zones N                N equal zones instead of the default 35
// Unknown or malformed lines are ignored.
#pragma once

#include "platform/scsi/marker_file.h"
#include "platform/scsi/scsi_device.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kiso::scsi {

inline constexpr uint32_t kDvdRamLastSector = 2295103;  // 4.7 GB single-sided
inline constexpr uint32_t kSectorSize = 2048;

struct SectorRange {
    uint32_t start = 0;
    uint32_t count = 0;
    bool Contains(uint32_t s) const { return s >= start && s - start < count; }
};

struct EmulatedDriveConfig {
    std::string vendor = "TORVELIN";
    std::string product = "DVD-RAM RT-4700";
    std::string revision = "1.00";
    bool dvd_ram = true;               // false: a DVD-ROM drive with a DVD-ROM disc
    bool realtime_streaming = true;
    bool stream_writing = true;
    uint32_t last_sector = kDvdRamLastSector;
    uint8_t book_type = 1;
    uint8_t part_version = 6;
    bool disc_protected = false;       // write-protection status of the disc
    bool cartridge_protected = false;  // the cartridge's protect tab (vendor report)
    bool mode_protected = false;       // write-protect bit of the mode header
    int not_ready_count = 0;
    bool medium_present = true;
    // Defect layout reported as unusable-area data.
    std::vector<SectorRange> zone_boundaries;  // start = last sector of a zone
    std::vector<SectorRange> slipped;          // start = sector before the slip
    std::vector<SectorRange> replaced;
    // Fault map.
    std::vector<SectorRange> unreadable;
    std::vector<SectorRange> unwritable;

    // The vendor commands are answered only for the maker's identification.
    bool vendor_extensions() const { return vendor == "TORVELIN"; }
    // Zone boundaries of n equal zones over the capacity (16-sector aligned).
    void SetEqualZones(uint32_t zones);
    // Reads settings from a side file; false when it cannot be read.
    bool LoadFile(const std::string& path);
};

class EmulatedDrive final : public ScsiDevice {
public:
    // Opens the image (created empty when missing) with the side file's
    // configuration when there is one, else the defaults; the disc's
    // capacity is the image's size unless the side file sets it.
    static std::unique_ptr<EmulatedDrive> Open(const std::string& image);
    static std::unique_ptr<EmulatedDrive> Open(const std::string& image, EmulatedDriveConfig config);
    ~EmulatedDrive() override;

    bool Send(ScsiRequest& request) override;
    // Serves a run of plain READ(12) or WRITE(12) commands over consecutive
    // sectors and consecutive buffers with one image transfer.
    size_t SendAll(ScsiRequest* requests, size_t count) override;
    bool LockVolume() override;
    void UnlockVolume() override;
    const std::string& path() const override { return path_; }
    bool emulated() const override { return true; }

    // Test access to the drive's state.
    const EmulatedDriveConfig& config() const { return config_; }
    void AddUnreadable(SectorRange r);
    void AddUnwritable(SectorRange r);
    void SetNotReady(int count);
    // While stalled, every write waits (a drive busy with its own work):
    // the caller's data has to wait in its buffers.
    void SetWriteStall(bool on) { write_stall_.store(on); }
    bool tray_open() const;
    bool read_continuous() const { return rc_bit_; }
    bool stream_announced() const { return stream_.active; }
    uint32_t commands_seen() const { return commands_; }

private:
    EmulatedDrive(std::string path, int fd, EmulatedDriveConfig config);
    std::atomic<bool> write_stall_{false};

    struct StreamRun {
        bool active = false;
        uint32_t start = 0, length = 0, margin = 0;
        uint8_t mode = 0;
    };

    bool Dispatch(ScsiRequest& r);
    bool SendLocked(ScsiRequest& r);
    bool IsPlainRun(const ScsiRequest* requests, size_t count) const;
    bool Fail(ScsiRequest& r, uint8_t key, uint8_t asc, uint8_t ascq, int64_t info = -1);
    bool Reply(ScsiRequest& r, const uint8_t* bytes, size_t n);
    bool MediumReady(ScsiRequest& r);

    bool TestUnitReady(ScsiRequest& r);
    bool StartStopUnit(ScsiRequest& r);
    bool PreventAllow(ScsiRequest& r);
    bool Inquiry(ScsiRequest& r);
    bool ReadCapacity(ScsiRequest& r);
    bool ModeSense(ScsiRequest& r);
    bool ModeSelect(ScsiRequest& r);
    bool GetConfiguration(ScsiRequest& r);
    bool GetEventStatus(ScsiRequest& r);
    bool ReadDiscStructure(ScsiRequest& r);
    bool Performance(ScsiRequest& r, uint8_t type, uint8_t data_type, uint32_t start, uint32_t max);
    bool Read12(ScsiRequest& r);
    bool Write12(ScsiRequest& r);
    bool VendorF9(ScsiRequest& r);
    bool VendorFA(ScsiRequest& r);
    bool VendorFC(ScsiRequest& r);

    void SetTray(bool open);
    bool ReadImage(uint32_t sector, uint32_t count, uint8_t* out);
    bool WriteImage(uint32_t sector, uint32_t count, const uint8_t* in);
    const std::vector<SectorRange>& UnusableList(uint8_t data_type) const;

    std::mutex mu_;
    std::string path_;
    MarkerFile tray_marker_;
    int fd_;
    bool volume_locked_ = false;
    EmulatedDriveConfig config_;
    bool prevent_ = false;
    bool rc_bit_ = false;
    uint8_t read_mode_ = 0;
    StreamRun stream_;
    int buffered_writes_ = 0;                // reports that still say "writes buffered"
    std::vector<SectorRange> failed_writes_;  // awaiting the failed-write report
    std::vector<SectorRange> read_errors_;    // of the latest streaming read
    uint32_t commands_ = 0;
};

}  // namespace kiso::scsi
