#include "dvdvr/udf/volume_check.h"

#include "dvdvr/udf/directory.h"
#include "dvdvr/udf/file_entry.h"
#include "dvdvr/udf/space_bitmap.h"
#include "dvdvr/udf/udf_volume.h"

#include <unordered_set>
#include <vector>

namespace kiso::udf {

namespace {

class TreeCheck {
public:
    TreeCheck(RequestContext& ctx, UdfVolume& v) : ctx_(ctx), v_(v) {}

    // The first fault found; 0 while the tree holds together.
    uint32_t fault() const { return fault_; }

    bool Run() {
        std::vector<uint32_t> pending{v_.root_icb};
        directories_.insert(v_.root_icb);
        while (!pending.empty()) {
            uint32_t block = pending.back();
            pending.pop_back();
            if (!CheckDirectory(block, pending)) return false;
        }
        return true;
    }

private:
    bool Fail(uint32_t code) {
        if (!fault_) fault_ = code;
        return false;
    }

    std::unique_ptr<IcbObject> Read(uint32_t block) {
        auto icb = ReadIcb(ctx_, block);
        if (!icb) Fail(ctx_.error ? ctx_.error : kErrFileEntryInconsistent);
        return icb;
    }

    // `count` blocks from `first` lie in the partition and are marked used.
    bool InUse(uint32_t first, uint64_t count) {
        if (uint64_t(first) + count > v_.partition_length) return Fail(kErrFileEntryInconsistent);
        if (!v_.bitmap) return true;
        for (uint64_t b = first; b < uint64_t(first) + count; ++b)
            if (v_.bitmap->IsFree(static_cast<uint32_t>(b))) return Fail(kErrBitmapInconsistent);
        return true;
    }

    // The entry's own block, its allocation extent descriptors and its
    // extents; embedded data holds the whole file.
    bool CheckSpace(const IcbObject& icb) {
        if (!InUse(icb.icb_block, 1)) return false;
        for (uint32_t b : icb.aed_blocks)
            if (!InUse(b, 1)) return false;
        if (icb.ad_form() == kEmbedded)
            return icb.info_length() <= icb.ad_length() || Fail(kErrFileEntryInconsistent);
        for (const Extent& e : icb.extents) {
            if (e.type == kNotAllocated) continue;
            if (!InUse(e.position, (uint64_t(e.length) + icb.block_size - 1) / icb.block_size)) return false;
        }
        return true;
    }

    static bool IsDirectory(const IcbObject& icb) { return icb.work[efe::kFileType] == kFileTypeDirectory; }

    bool CheckDirectory(uint32_t block, std::vector<uint32_t>& pending) {
        auto dir = Read(block);
        if (!dir) return false;
        if (!IsDirectory(*dir)) return Fail(kErrBadFid);
        if (!CheckSpace(*dir)) return false;
        std::vector<FidInfo> entries;
        if (!ListDirectory(ctx_, block, entries)) return Fail(ctx_.error ? ctx_.error : kErrBadFid);
        for (const FidInfo& fid : entries) {
            if (fid.characteristics & kFidDirectory) {
                // A directory has one parent: reached again, the tree loops.
                if (files_.count(fid.icb_block) || !directories_.insert(fid.icb_block).second) return Fail(kErrBadFid);
                pending.push_back(fid.icb_block);
                continue;
            }
            if (directories_.count(fid.icb_block)) return Fail(kErrBadFid);
            if (!files_.insert(fid.icb_block).second) continue;  // another link to a file seen already
            auto icb = Read(fid.icb_block);
            if (!icb) return false;
            if (IsDirectory(*icb)) return Fail(kErrBadFid);
            if (!CheckSpace(*icb)) return false;
        }
        return true;
    }

    RequestContext& ctx_;
    UdfVolume& v_;
    std::unordered_set<uint32_t> directories_, files_;
    uint32_t fault_ = 0;
};

}  // namespace

bool CheckVolumeTree(RequestContext& ctx) {
    UdfVolume* v = ctx.Volume();
    if (!v) return false;
    const uint32_t call_error = ctx.error;
    const uint32_t mount_error = ctx.mount ? ctx.mount->last_error : 0;
    const uint32_t first_error = v->first_error;
    TreeCheck check(ctx, *v);
    check.Run();
    uint32_t fault = check.fault();
    // Reading the entries may have found damage of its own.
    if (!fault && v->first_error != first_error) fault = v->first_error;
    if (fault) {
        RecordVolumeError(ctx, v, fault);
        v->flags |= kVolReadOnlyPartition;
        return false;
    }
    ctx.error = call_error;
    if (ctx.mount) ctx.mount->last_error = mount_error;
    return true;
}

}  // namespace kiso::udf
