// The allocation of an AV stream file while it is open: its recorded and
// unrecorded extents and the space reserved for a running write stream,
// held as lists, and written back as the file's allocation descriptors at
// chosen points. Partly used 32 KiB error-correction blocks (16 sectors)
// stay with the file as unrecorded extents; whole free ones go back.
#pragma once

#include "dvdvr/udf/drive_object.h"
#include "dvdvr/udf/file_entry.h"
#include "dvdvr/udf/name_cache.h"
#include "dvdvr/udf/request_context.h"
#include "dvdvr/udf/space_bitmap.h"
#include "dvdvr/udf/unusable_area_map.h"

#include <cstdint>
#include <vector>

namespace kiso::udf {

inline constexpr uint32_t kDiscardExtent = 0x80000000;  // position bit: drop at the next commit
inline constexpr uint32_t kEccSectors = 16;

// Changed mark of the recorded list.
inline constexpr uint32_t kListsChanged = 0x01;
inline constexpr uint32_t kListsTakenAsCommitted = 0x02;

struct BlockExtentLists {
    std::vector<BlockExtent> recorded;
    size_t recorded_committed = 0;
    std::vector<BlockExtent> unrecorded;
    size_t unrecorded_committed = 0;
    std::vector<BlockExtent> reserved;
    uint32_t changed = 0;
};

// What the lists work on: the file's entry, its lock handle (or none),
// and the drive's area map (or none: the disc is one area).
// One entry of a write stream's reservation: a usable piece of free space
// and what lies between it and the next piece.
struct ReservedEntry {
    uint32_t start = 0;    // partition-relative
    uint32_t length = 0;   // sectors
    uint32_t flags = 0;    // bit 31 a contiguous data area begins; 24..26 area kind; 0..23 skip count
    uint32_t surplus = 0;  // margin of the contiguous-area test
};
static_assert(sizeof(ReservedEntry) == 16);

inline constexpr uint32_t kCdaBegins = 0x80000000;
inline constexpr uint32_t kSkipMask = 0x00FFFFFF;

// Stream flags of an AV file.
inline constexpr uint32_t kAvListsChanged = 0x03;
inline constexpr uint32_t kAvWriteActive = 0x20;
inline constexpr uint32_t kAvPositioned = 0x40;

struct AvFile {
    IcbObject* icb = nullptr;
    LockHandle* lock = nullptr;
    const UnusableAreaMap* areas = nullptr;
    BlockExtentLists lists;
    // Write and read stream state of the file.
    uint32_t flags = 0;
    uint32_t reserved_total = 0;
    uint32_t accepted = 0;
    uint32_t unwritten = 0;
    uint32_t written_offset = 0;
    uint32_t announced_offset = 0;
    uint32_t margin = 0;
    std::vector<ReservedEntry> reservation;
    uint32_t sector_position = 0;  // for AV reads
    ErrorList errors;              // damaged sectors met by AV reads
};

bool File_GetExtentList(RequestContext& ctx, AvFile& file);
bool CommitExtentLists(RequestContext& ctx, AvFile& file);
bool PadToEccBlock(RequestContext& ctx, AvFile& file);
bool TidyUnrecordedExtents(RequestContext& ctx, AvFile& file);
void AddUnrecordedExtent(AvFile& file, uint32_t position, uint32_t blocks);
// Takes [position, position + blocks) out of the reservation (the blocks
// stay allocated: they are the file's now); false when none was reserved.
bool ConsumeReservation(AvFile& file, uint32_t position, uint32_t blocks);
bool ReleaseReservation(RequestContext& ctx, AvFile& file);

}  // namespace kiso::udf
