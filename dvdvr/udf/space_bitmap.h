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
inline constexpr uint32_t kTransferBitmap = 8192;

struct SpaceBitmap {
    std::vector<uint8_t> buffer;  // the descriptor's blocks as read
    uint32_t block_size = 2048;
    uint32_t first_block = 0;
    uint32_t blocks = 0;
    uint32_t bits = 0;            // number of bits (blocks of the partition)
    uint32_t free_count = 0;
    uint32_t data_start = 0;      // where the next file-data search starts
    uint32_t ctrl_start = 0;      // where the next structure search starts
    bool rescan = true;
    std::vector<uint8_t> dirty;   // one flag per bitmap block
    std::mutex mu;

    const uint8_t* bitmap() const { return buffer.data() + 24; }
    uint8_t* bitmap() { return buffer.data() + 24; }
    bool IsFree(uint32_t block) const {
        return block < bits && (bitmap()[block / 8] >> (block % 8)) & 1;
    }
};

// Reads and checks the bitmap at the volume's logical block `first`
// (`blocks` long); records 0x2203 against the volume and answers null when
// it cannot be read or does not hold together.
std::unique_ptr<SpaceBitmap> LoadSpaceBitmap(RequestContext& ctx, uint32_t first, uint32_t blocks);

// Counts the free blocks and places the search start points.
uint32_t ScanFreeRuns(SpaceBitmap& bitmap);

// Writes the changed bitmap blocks; a block that fails stays marked.
bool WriteBackSpaceBitmap(RequestContext& ctx, SpaceBitmap& bitmap);

}  // namespace kiso::udf
