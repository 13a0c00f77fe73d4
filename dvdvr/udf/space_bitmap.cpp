#include "dvdvr/udf/space_bitmap.h"

#include "dvdvr/udf/descriptor_tag.h"
#include "dvdvr/udf/udf_volume.h"

namespace kiso::udf {

namespace {
constexpr uint32_t kBigRun = 400000;
constexpr uint32_t kStructureRun = 20000;
}  // namespace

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
        if (short_start == long_start) data += kStructureRun;
    }
    data = (data + 15) & ~uint64_t(15);
    bm.data_start = static_cast<uint32_t>(std::min<uint64_t>(data, bm.bits));
    return bm.free_count;
}

bool WriteBackSpaceBitmap(RequestContext& ctx, SpaceBitmap& bm) {
    std::lock_guard lock(bm.mu);
    bool ok = true;
    for (uint32_t i = 0; i < bm.blocks; ++i) {
        if (!bm.dirty[i]) continue;
        if (Volume_WriteLBN(ctx, bm.first_block + i, 1, kTransferBitmap, bm.buffer.data() + size_t(i) * bm.block_size) == 1) {
            bm.dirty[i] = 0;
        } else {
            ok = false;
        }
    }
    return ok;
}

}  // namespace kiso::udf
