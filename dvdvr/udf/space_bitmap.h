// The partition's unallocated space bitmap (a set bit marks a free
// logical block): loaded whole at mount, scanned for its free runs, asked
// which blocks are free, and written back block by block where it changed.
#pragma once

#include "dvdvr/udf/request_context.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kiso::udf {

inline constexpr uint32_t kErrBitmapInconsistent = 0x2202;
inline constexpr uint32_t kErrBitmapMissing = 0x2203;
inline constexpr uint32_t kErrNoFreeBlock = 0x1011;
inline constexpr uint32_t kTransferBitmap = 8192;

// Transfer kinds that name what blocks are for; file data comes from the
// DATA area, every other kind from the CTRL area.
inline constexpr uint32_t kTransferFileData = 1024;
inline constexpr uint32_t kTransferDirectory = 2048;
inline constexpr uint32_t kTransferFileEntry = 4096;
inline constexpr uint32_t kTransferAllocExtent = 0x4000;
inline constexpr uint32_t kTransferEaFile = 0x8000;

struct SpaceBitmap {
    std::vector<uint8_t> buffer;  // the descriptor's blocks as read
    uint32_t block_size = 2048;
    uint32_t first_block = 0;
    uint32_t blocks = 0;
    uint32_t bits = 0;            // number of bits (blocks of the partition)
    uint32_t free_count = 0;
    uint32_t data_start = 0;      // where the next file-data search starts
    uint32_t ctrl_start = 0;      // where the next structure search starts
    uint32_t outstanding = 0;     // allocation lists not finished yet
    bool rescan = true;
    std::vector<uint8_t> dirty;   // one flag per bitmap block
    std::mutex mu;

    const uint8_t* bitmap() const { return buffer.data() + 24; }
    uint8_t* bitmap() { return buffer.data() + 24; }
    bool IsFree(uint32_t block) const {
        return block < bits && (bitmap()[block / 8] >> (block % 8)) & 1;
    }
};

// A run of logical blocks.
struct BlockExtent {
    uint32_t first = 0;
    uint32_t count = 0;
};

// Extents handed out by one allocation, or collected to be given back.
// Finishing the list frees every extent from `next` on.
struct AllocList {
    std::vector<BlockExtent> entries;
    size_t next = 0;
    SpaceBitmap* owner = nullptr;
};

// Reads and checks the bitmap at the volume's logical block `first`
// (`blocks` long); records 0x2203 against the volume and answers null when
// it cannot be read or does not hold together.
std::unique_ptr<SpaceBitmap> LoadSpaceBitmap(RequestContext& ctx, uint32_t first, uint32_t blocks);

// Counts the free blocks and places the search start points.
uint32_t ScanFreeRuns(SpaceBitmap& bitmap);

// Allocates `count` blocks for `kind` as one or more extents (an empty
// list for count 0, to collect extents to give back). Null with 0x1011
// when the disc is full (nothing stays allocated), 0x2202 when the bitmap
// disagrees with itself, 0x2203 without a bitmap.
std::unique_ptr<AllocList> AllocateBlocks(RequestContext& ctx, uint32_t count, uint32_t kind);

// Hands out the next extent of the list; 0x1011 when none is left.
bool TakeNextExtent(RequestContext& ctx, AllocList& list, BlockExtent& out);

// Appends an extent to be given back; one outside the bitmap is a volume
// error (0x2202).
bool AddExtent(RequestContext& ctx, AllocList& list, BlockExtent extent);

// Frees every extent not taken, drops the list and writes the changed
// bitmap blocks back.
bool FinishAllocList(RequestContext& ctx, std::unique_ptr<AllocList> list);

// Writes the changed bitmap blocks; a block that fails stays marked.
bool WriteBackSpaceBitmap(RequestContext& ctx, SpaceBitmap& bitmap);

}  // namespace kiso::udf
