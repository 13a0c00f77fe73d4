#include "dvdvr/udf/volume_check.h"

#include "dvdvr/udf/directory.h"
#include "dvdvr/udf/file_entry.h"
#include "dvdvr/udf/space_bitmap.h"
#include "dvdvr/udf/udf_volume.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace kiso::udf {

namespace {

constexpr uint8_t kFileTypeStreamDirectory = 13;

// One bit per block of the partition: set once something was found using
// the block.
class BlockClaims {
public:
    explicit BlockClaims(uint32_t blocks) : words_((size_t(blocks) + 63) / 64, 0) {}
    // Marks the block; false when it was marked already.
    bool Claim(uint32_t block) {
        uint64_t& w = words_[block / 64];
        const uint64_t bit = uint64_t(1) << (block % 64);
        if (w & bit) return false;
        w |= bit;
        ++count_;
        return true;
    }
    uint32_t count() const { return count_; }

private:
    std::vector<uint64_t> words_;
    uint32_t count_ = 0;
};

class TreeCheck {
public:
    TreeCheck(RequestContext& ctx, UdfVolume& v) : ctx_(ctx), v_(v), claims_(v.partition_length) {}

    // The first fault found; 0 while the tree holds together.
    uint32_t fault() const { return fault_; }
    uint32_t blocks() const { return claims_.count(); }
    uint64_t top_unique_id() const { return top_unique_id_; }

    bool Run() {
        if (!ClaimVolumeStructures()) return false;
        std::vector<uint32_t> pending{v_.root_icb};
        directories_.insert(v_.root_icb);
        if (!CheckStreamDirectory()) return false;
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

    // `count` blocks from `first` lie in the partition, are marked used and
    // have no other user.
    bool InUse(uint32_t first, uint64_t count) {
        if (uint64_t(first) + count > v_.partition_length) return Fail(kErrFileEntryInconsistent);
        for (uint64_t b = first; b < uint64_t(first) + count; ++b) {
            const auto block = static_cast<uint32_t>(b);
            if (v_.bitmap && v_.bitmap->IsFree(block)) return Fail(kErrBitmapInconsistent);
            if (!claims_.Claim(block)) return Fail(kErrBitmapInconsistent);
        }
        return true;
    }

    // The bitmap, the file set descriptor's extent and the integrity
    // descriptors where they lie inside the partition belong to the volume.
    bool ClaimVolumeStructures() {
        const uint32_t bs = v_.block_size ? v_.block_size : 2048;
        if (v_.bitmap && !InUse(v_.bitmap->first_block, v_.bitmap->blocks)) return false;
        const uint32_t fsd_blocks = std::max<uint32_t>(1, (v_.fsd_extent_length + bs - 1) / bs);
        if (!InUse(v_.fsd_extent_block, fsd_blocks)) return false;
        const uint64_t ps = v_.partition_start, pe = ps + v_.partition_length;
        const uint64_t is = v_.integrity_extent.location;
        const uint64_t ie = is + std::max<uint32_t>(1, v_.integrity_extent.length / bs);
        const uint64_t from = std::max(is, ps), to = std::min(ie, pe);
        return from >= to || InUse(static_cast<uint32_t>(from - ps), to - from);
    }

    // The file set's system stream directory (formatters make one) is the
    // volume's; what it lists is not walked.
    bool CheckStreamDirectory() {
        std::vector<uint8_t> buf(v_.block_size);
        if (Volume_ReadLBN(ctx_, v_.fsd_block, 1, kTransferDescriptor, buf.data()) != 1 || buf.size() < 480) return true;
        if (!(LE32(buf.data() + 464) & 0x3FFFFFFF)) return true;
        const uint32_t block = LE32(buf.data() + 468);
        if (block >= v_.partition_length) return Fail(kErrFileEntryInconsistent);
        auto dir = Read(block);
        if (!dir) return false;
        if (dir->work[efe::kFileType] != kFileTypeStreamDirectory) return Fail(kErrBadFid);
        return CheckSpace(*dir);
    }

    // The entry's own block, its allocation extent descriptors and its
    // extents; embedded data holds the whole file.
    bool CheckSpace(const IcbObject& icb) {
        top_unique_id_ = std::max(top_unique_id_, LE64(icb.work.data() + efe::kUniqueId));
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

    // An entry's extended attribute file is the entry's too.
    bool CheckEaFile(const IcbObject& icb) {
        if (!(LE32(icb.work.data() + efe::kEaIcb) & 0x3FFFFFFF)) return true;
        const uint32_t block = LE32(icb.work.data() + efe::kEaIcb + 4);
        if (block >= v_.partition_length) return Fail(kErrFileEntryInconsistent);
        auto ea = Read(block);
        return ea && CheckSpace(*ea);
    }

    static bool IsDirectory(const IcbObject& icb) { return icb.work[efe::kFileType] == kFileTypeDirectory; }

    bool CheckDirectory(uint32_t block, std::vector<uint32_t>& pending) {
        auto dir = Read(block);
        if (!dir) return false;
        if (!IsDirectory(*dir)) return Fail(kErrBadFid);
        if (!CheckSpace(*dir) || !CheckEaFile(*dir)) return false;
        std::vector<FidInfo> entries;
        if (!ListDirectory(ctx_, block, entries)) return Fail(ctx_.error ? ctx_.error : kErrBadFid);
        for (const FidInfo& fid : entries) {
            top_unique_id_ = std::max<uint64_t>(top_unique_id_, fid.unique_id);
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
            if (!CheckSpace(*icb) || !CheckEaFile(*icb)) return false;
        }
        return true;
    }

    RequestContext& ctx_;
    UdfVolume& v_;
    BlockClaims claims_;
    std::unordered_set<uint32_t> directories_, files_;
    uint64_t top_unique_id_ = 0;
    uint32_t fault_ = 0;
};

// New entries take ids above every id in use, whatever the integrity
// descriptor says; the descriptor takes the raised value with its next write.
void RaiseNextUniqueId(UdfVolume& v, uint64_t top) {
    std::lock_guard lock(v.integrity_lock);
    if (v.integrity.size() < 48) return;
    uint8_t* field = v.integrity.data() + 40;
    if (LE64(field) <= top) PutLE64(field, top + 1);
}

}  // namespace

bool CheckVolumeTree(RequestContext& ctx, TreeUse* use) {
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
    RaiseNextUniqueId(*v, check.top_unique_id());
    if (use) *use = {check.blocks(), check.top_unique_id()};
    ctx.error = call_error;
    if (ctx.mount) ctx.mount->last_error = mount_error;
    return true;
}

}  // namespace kiso::udf
