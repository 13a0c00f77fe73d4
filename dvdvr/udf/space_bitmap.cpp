/*
 * Keeps the volume's free-space bitmap in memory, hands out blocks from it and writes changes
 * back. A set bit means a free block. Loading checks the descriptor and scans for good starting
 * points, one for file data and one for everything else. AllocateBlocks then clears bits and
 * returns a list, the caller takes extents from it, and FinishAllocList frees what was not taken
 * and writes the changed blocks to the disc. The bitmap's mutex guards allocation, finishing and
 * write-back, while the list itself is used without a lock.
 */
#include "dvdvr/udf/space_bitmap.h"

#include "dvdvr/udf/descriptor_tag.h"
#include "dvdvr/udf/udf_volume.h"

namespace kiso::udf {

namespace {
// Both are block counts. File structures get an area of their own only when the longest free run
// exceeds kBigRun; that area must be longer than kStructureRun.
constexpr uint32_t kBigRun = 400000;
constexpr uint32_t kStructureRun = 20000;
}  // namespace

// blocks is the size of the descriptor on the disc, not the number of blocks it describes. A
// missing volume or a zero size returns null without recording an error; a failed read or check
// records kErrBitmapMissing.
std::unique_ptr<SpaceBitmap> LoadSpaceBitmap(RequestContext& ctx, uint32_t first, uint32_t blocks) {
    UdfVolume* vol = ctx.Volume();
    if (!vol || blocks == 0 || vol->block_size == 0) return nullptr;
    auto bm = std::make_unique<SpaceBitmap>();
    bm->block_size = vol->block_size;
    bm->first_block = first;
    bm->blocks = blocks;
    size_t bytes = size_t(blocks) * vol->block_size;
    bm->buffer.assign(bytes, 0);
    bool ok = Volume_ReadLBN(ctx, first, blocks, kTransferBitmap, bm->buffer.data()) == static_cast<int>(blocks) &&
              VerifyDescriptorTag(ctx, kTagSpaceBitmap, first, bytes, bm->buffer.data()) == kTagSpaceBitmap;
    if (ok) {
        // The descriptor has a 24-byte header with the number of bits at offset 16 and the number
        // of bitmap bytes at 20. For 1001 bits at least 126 bytes are required.
        bm->bits = LE32(bm->buffer.data() + 16);
        uint32_t nbytes = LE32(bm->buffer.data() + 20);
        // The bitmap must lie inside what was read and cover its bits.
        ok = uint64_t(nbytes) + 24 <= bytes && nbytes >= (uint64_t(bm->bits) + 7) / 8;
    }
    if (!ok) {
        RecordVolumeError(ctx, vol, kErrBitmapMissing);
        return nullptr;
    }
    ScanFreeRuns(*bm);
    bm->dirty.assign(blocks, 0);
    return bm;
}

// Counts the free blocks and picks the two starting points. Among equally long runs the last one
// wins. While rescan stays set a later call scans again; once it is cleared, the kept count is
// returned.
uint32_t ScanFreeRuns(SpaceBitmap& bm) {
    if (!bm.rescan) return bm.free_count;
    uint64_t total = 0;
    uint32_t long_start = 0, long_len = 0;
    uint32_t short_start = 0, short_len = 0;
    bool have_short = false;
    uint32_t b = 0;
    while (b < bm.bits) {
        if (!bm.IsFree(b)) {
            ++b;
            continue;
        }
        uint32_t start = b;
        while (b < bm.bits && bm.IsFree(b)) ++b;
        uint32_t len = b - start;
        total += len;
        if (len >= long_len) {
            long_len = len;
            long_start = start;
        }
        if (len > kStructureRun && (!have_short || len < short_len)) {
            short_len = len;
            short_start = start;
            have_short = true;
        }
    }
    bm.free_count = static_cast<uint32_t>(total);
    uint64_t data = long_start;
    if (long_len < kBigRun + 1) {
        bm.ctrl_start = 0;
        bm.rescan = false;
    } else {
        bm.ctrl_start = short_start;
        // When one run serves both purposes, data starts kStructureRun blocks into it. A single
        // run of 500000 blocks at block 100 gives ctrl_start 100 and data 20100, which the
        // rounding to 16 blocks below raises to 20112.
        if (short_start == long_start) data += kStructureRun;
    }
    data = (data + 15) & ~uint64_t(15);
    bm.data_start = static_cast<uint32_t>(std::min<uint64_t>(data, bm.bits));
    return bm.free_count;
}

namespace {

UdfVolume* BitmapVolume(RequestContext& ctx) {
    UdfVolume* v = ctx.Volume();
    return v && v->bitmap ? v : nullptr;
}

// The 24 header bytes shift the bitmap within its blocks: with 2048-byte blocks, bit 16191 lies in
// block 0 and bit 16192 in block 1.
void MarkDirty(SpaceBitmap& bm, uint32_t block) { bm.dirty[(24 + size_t(block) / 8) / bm.block_size] = 1; }

// The first free block at or after `from`, or `bits` when there is none.
uint32_t FindFree(const SpaceBitmap& bm, uint32_t from) {
    uint32_t b = from;
    while (b < bm.bits) {
        // A zero byte means eight allocated blocks, so it is skipped whole. This can step past the
        // end, which is why bits is returned below and not b.
        if (b % 8 == 0 && bm.bitmap()[b / 8] == 0) {
            b += 8;
            continue;
        }
        if (bm.IsFree(b)) return b;
        ++b;
    }
    return bm.bits;
}

// Clears the bits of a run that was found free.
bool MarkAllocated(RequestContext& ctx, SpaceBitmap& bm, uint32_t first, uint32_t count) {
    for (uint32_t b = first; b < first + count; ++b) {
        if (!bm.IsFree(b)) {
            RecordVolumeError(ctx, ctx.Volume(), kErrBitmapInconsistent);
            return false;
        }
        bm.bitmap()[b / 8] &= static_cast<uint8_t>(~(1u << (b % 8)));
        --bm.free_count;
        MarkDirty(bm, b);
    }
    return true;
}

// Sets the bits of a run given back. A block that is free already means
// the caller's structures and the bitmap disagree: it is reported and not
// counted a second time.
bool MarkFree(RequestContext& ctx, SpaceBitmap& bm, uint32_t first, uint32_t count) {
    bool ok = true;
    for (uint32_t b = first; b < first + count && b < bm.bits; ++b) {
        if (bm.IsFree(b)) {
            ok = false;
            continue;
        }
        bm.bitmap()[b / 8] |= static_cast<uint8_t>(1u << (b % 8));
        ++bm.free_count;
        MarkDirty(bm, b);
    }
    if (!ok) RecordVolumeError(ctx, ctx.Volume(), kErrBitmapInconsistent);
    return ok;
}

bool WriteBackLocked(RequestContext& ctx, SpaceBitmap& bm) {
    // The descriptor's CRC covers its first bytes; when they changed it is
    // made again, so that readers do not see a damaged descriptor.
    size_t covered = kTagSize + LE16(bm.buffer.data() + 10);
    for (uint32_t i = 0; i < bm.blocks; ++i) {
        if (bm.dirty[i] && size_t(i) * bm.block_size < covered) {
            RefreshDescriptorCrc(bm.buffer.size(), bm.buffer.data());
            bm.dirty[0] = 1;
            break;
        }
    }
    bool ok = true;
    for (uint32_t i = 0; i < bm.blocks; ++i) {
        if (!bm.dirty[i]) continue;
        // A block that fails stays dirty for the next write-back, and the remaining blocks are
        // still tried.
        if (Volume_WriteLBN(ctx, bm.first_block + i, 1, kTransferBitmap, bm.buffer.data() + size_t(i) * bm.block_size) == 1) {
            bm.dirty[i] = 0;
        } else {
            ok = false;
        }
    }
    return ok;
}

}  // namespace

// Collects free runs from the starting point on until count is reached, so the result may be in
// pieces: 10 blocks from runs of 4 and 20 give extents of 4 and 6. The bits change only in memory
// here; a successful list must go to FinishAllocList.
std::unique_ptr<AllocList> AllocateBlocks(RequestContext& ctx, uint32_t count, uint32_t kind) {
    UdfVolume* v = BitmapVolume(ctx);
    if (!v) {
        ctx.SetError(kErrBitmapMissing);
        return nullptr;
    }
    SpaceBitmap& bm = *v->bitmap;
    std::lock_guard lock(bm.mu);
    auto list = std::make_unique<AllocList>();
    list->owner = &bm;
    if (bm.data_start == 0 || bm.ctrl_start == 0) ScanFreeRuns(bm);
    // A reference, so moving it forward also moves the bitmap's own starting point for the next
    // allocation.
    uint32_t& start = kind == kTransferFileData ? bm.data_start : bm.ctrl_start;
    uint32_t wanted = count;
    bool failed = false;
    while (wanted > 0) {
        uint32_t b = FindFree(bm, start);
        if (b >= bm.bits) {
            // Past the end the search begins again at block 0. Only when a search from 0 finds
            // nothing is the volume full.
            if (start != 0) {
                start = 0;
                continue;
            }
            ctx.SetError(kErrNoFreeBlock);
            failed = true;
            break;
        }
        uint32_t end = b;
        while (end < bm.bits && end - b < wanted && bm.IsFree(end)) ++end;
        if (!MarkAllocated(ctx, bm, b, end - b)) {
            failed = true;
            break;
        }
        list->entries.push_back({b, end - b});
        start = end;
        wanted -= end - b;
    }
    if (failed) {
        // The rollback reports to a copy, so that the call's error remains the one that stopped
        // the allocation.
        RequestContext quiet = ctx;
        for (const auto& e : list->entries) MarkFree(quiet, bm, e.first, e.count);
        return nullptr;
    }
    ++bm.outstanding;
    return list;
}

// Moving next marks the extent as used; FinishAllocList gives back only the entries from next on.
bool TakeNextExtent(RequestContext& ctx, AllocList& list, BlockExtent& out) {
    if (list.next >= list.entries.size()) {
        ctx.SetError(kErrNoFreeBlock);
        return false;
    }
    out = list.entries[list.next++];
    return true;
}

// An added extent is freed by FinishAllocList unless it is taken first, which is how blocks in use
// are given back. The sum is made in 64 bits so that a large extent cannot wrap past the range
// check.
bool AddExtent(RequestContext& ctx, AllocList& list, BlockExtent extent) {
    if (!list.owner || uint64_t(extent.first) + extent.count > list.owner->bits) {
        RecordVolumeError(ctx, ctx.Volume(), kErrBitmapInconsistent);
        return false;
    }
    if (extent.count) list.entries.push_back(extent);
    return true;
}

bool FinishAllocList(RequestContext& ctx, std::unique_ptr<AllocList> list) {
    if (!list || !list->owner) return false;
    SpaceBitmap& bm = *list->owner;
    std::lock_guard lock(bm.mu);
    if (bm.outstanding > 0) --bm.outstanding;
    bool ok = true;
    for (size_t i = list->next; i < list->entries.size(); ++i) {
        // MarkFree stands before ok so that the remaining extents are still freed after one has
        // failed.
        ok = MarkFree(ctx, bm, list->entries[i].first, list->entries[i].count) && ok;
    }
    list.reset();
    bool written = WriteBackLocked(ctx, bm);
    if (!ok) ctx.SetError(kErrBitmapInconsistent);  // the first fault is the one to report
    return written && ok;
}

bool WriteBackSpaceBitmap(RequestContext& ctx, SpaceBitmap& bm) {
    std::lock_guard lock(bm.mu);
    return WriteBackLocked(ctx, bm);
}

}  // namespace kiso::udf
