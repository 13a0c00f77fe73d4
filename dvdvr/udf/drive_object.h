// A mounted drive: the opened device, its command mutex, sector reads and
// writes through a write-back block cache of 16-sector blocks, the AV path
// that writes whole 16-sector error-correction blocks with the streaming
// bits and reads with the streaming bit (recording damaged blocks as error
// extents), and the ring of writes the drive reported as failed.
#pragma once

#include "dvdvr/udf/drive_device.h"
#include "dvdvr/udf/request_context.h"
#include "dvdvr/udf/unusable_area_map.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace kiso::udf {

inline constexpr uint32_t kTransferAv = 0x100000;
inline constexpr uint32_t kBlockSectors = 16;
inline constexpr uint32_t kMaxCommandSectors = 32;
inline constexpr size_t kMaxCacheBlocks = 1024;
inline constexpr size_t kFailedWriteRing = 32;

// Runs of damaged sectors found by AV reads.
struct ErrorExtent {
    uint32_t start = 0;
    uint32_t length = 0;
};
// The worker changes the list; `count` follows every change (Changed()),
// so that a caller can see an empty list without asking the worker.
struct ErrorList {
    std::vector<ErrorExtent> extents;
    std::atomic<uint32_t> count{0};
    void Changed() { count.store(static_cast<uint32_t>(extents.size()), std::memory_order_release); }
};

struct CacheBlock {
    uint32_t first = 0;       // multiple of 16
    uint16_t valid = 0;       // bit i: sector first + i
    uint16_t dirty = 0;
    uint32_t use_count = 0;
    std::unique_ptr<uint8_t[]> data;  // 16 sectors
};

struct DriveObject {
    uint8_t drive_index = 0;
    DriveDevice* device = nullptr;
    std::mutex mu;
    bool busy = false;
    bool rc_marked = false;   // the drive's RC bit is set by us
    bool verify = false;      // AV writes with WRITE AND VERIFY
    UnusableAreaMap map;
    uint32_t sector_size = 2048;
    uint32_t last_sector = 0;

    std::vector<uint8_t> partial;  // 16 sectors
    uint32_t partial_first = 0;
    uint32_t partial_fill = 0;     // 0: empty
    std::vector<uint8_t> window;   // 16 sectors
    uint32_t window_first = 0;
    uint32_t window_count = 0;     // 0: empty

    std::map<uint32_t, std::unique_ptr<CacheBlock>> blocks;  // by first sector
    CacheBlock* last_used = nullptr;
    std::set<uint32_t> dirty;  // first sectors of blocks with dirty sectors

    struct FailedWrite {
        uint32_t length = 0;
        uint32_t sector = 0;
    };
    std::array<FailedWrite, kFailedWriteRing> failed{};
    uint32_t failed_write = 0;  // write index (counts up, wraps by modulo)
    uint32_t failed_read = 0;

    // Whether a sector is free space of the mounted volume, so that a new
    // cache block over free space is written in full. Set by the volume.
    std::function<bool(uint32_t sector)> is_free_sector;
};

// Opening and closing. An object already open for the drive index is reused.
DriveObject* OpenDrive(RequestContext& ctx, uint8_t drive_index, uint32_t mount_options);
void CloseDrive(RequestContext& ctx, DriveObject* drive);
DriveObject* FindOpenDrive(uint8_t drive_index);

uint32_t ReadDriveSectors(RequestContext& ctx, DriveObject& drive, uint32_t sector, uint32_t count, uint32_t kind,
                          uint8_t* buffer);
uint32_t WriteDriveSectors(RequestContext& ctx, DriveObject& drive, uint32_t sector, uint32_t count, uint32_t kind,
                           const uint8_t* buffer);
bool FlushDriveCache(RequestContext& ctx, DriveObject& drive);
bool FlushAndDropDriveCache(RequestContext& ctx, DriveObject& drive);

// Stream services.
bool WritePartialAvBlock(RequestContext& ctx, DriveObject& drive);
bool WaitWriteBufferEmpty(RequestContext& ctx, DriveObject& drive);
bool TakeFailedWrite(DriveObject& drive, uint32_t& sector, uint32_t& length);
int PollFailedWrites(RequestContext& ctx, DriveObject& drive);
bool AnnounceDriveStream(RequestContext& ctx, DriveObject& drive, uint32_t start, uint32_t length, int mode_value,
                         uint32_t margin);
bool EndDriveStream(RequestContext& ctx, DriveObject& drive);
void SetVerify(DriveObject& drive, bool on);

// Queries and controls by drive index.
bool StartUnit(RequestContext& ctx, uint8_t drive_index);
bool EjectByIndex(RequestContext& ctx, uint8_t drive_index);  // 87 while a DriveObject is open
bool LoadByIndex(RequestContext& ctx, uint8_t drive_index);
bool TrayOpenByIndex(RequestContext& ctx, uint8_t drive_index, bool& open);
bool DriveBookTypeByte(RequestContext& ctx, DriveObject& drive, uint8_t& byte4);
bool DriveWritable(const DriveObject& drive);
void ForceReadOnly(DriveObject& drive, bool on);

// Error list of the request context.
size_t ErrorCount(const RequestContext& ctx);
bool ErrorEntry(const RequestContext& ctx, size_t index, ErrorExtent& out);
void RemoveErrorsFront(RequestContext& ctx, size_t count);

}  // namespace kiso::udf
