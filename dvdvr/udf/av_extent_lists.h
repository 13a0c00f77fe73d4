// The allocation of an AV stream file while it is open: its recorded and
// unrecorded extents and the space reserved for a running write stream,
// held as lists, and written back as the file's allocation descriptors at
// chosen points. Partly used 32 KiB error-correction blocks (16 sectors)
// stay with the file as unrecorded extents; whole free ones go back.
#pragma once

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
struct AvFile {
    IcbObject* icb = nullptr;
    LockHandle* lock = nullptr;
    const UnusableAreaMap* areas = nullptr;
    BlockExtentLists lists;
};

bool File_GetExtentList(RequestContext& ctx, AvFile& file);
bool CommitExtentLists(RequestContext& ctx, AvFile& file);
bool PadToEccBlock(RequestContext& ctx, AvFile& file);
bool TidyUnrecordedExtents(RequestContext& ctx, AvFile& file);
void AddUnrecordedExtent(AvFile& file, uint32_t position, uint32_t blocks);
bool ConsumeReservation(AvFile& file, uint32_t position, uint32_t blocks);
bool ReleaseReservation(RequestContext& ctx, AvFile& file);

}  // namespace kiso::udf
