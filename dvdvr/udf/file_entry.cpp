/*
 * Loads file entries from disc and reads, writes, grows, cuts and stores files through them.
 * ReadIcb brings both entry layouts into the extended one in `work` and decodes the allocation
 * descriptors into `extents`; the other functions edit these two in memory. StoreAllocation then
 * encodes the extents, and WriteFileEntry tags and writes the entry. ExtendFile adds blocks as
 * allocated but unrecorded, WriteFileData turns the ones it fills into recorded extents, and
 * TruncateFile gives blocks back. `icb.block` is scratch space shared by the data functions, so
 * its contents do not survive a call.
 */
#include "dvdvr/udf/file_entry.h"

#include "dvdvr/udf/descriptor_tag.h"
#include "dvdvr/udf/space_bitmap.h"
#include "dvdvr/udf/udf_errors.h"
#include "dvdvr/udf/udf_volume.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace kiso::udf {

namespace {

// Plain file entry fields that sit elsewhere in the extended layout.
struct FieldMap {
    // Byte offset in the plain entry, byte offset in the extended entry, and the number of bytes
    // to copy.
    size_t fe, efe, size;
};
// Used in both directions. Extended bytes outside these ranges, such as 64 to 71, have no plain
// counterpart and are lost when a plain entry is written.
constexpr FieldMap kFieldMap[] = {
    {0, 0, 64},      // tag, ICB tag, owner, permissions, links, record fields, information length
    {64, 72, 8},     // logical blocks recorded
    {72, 80, 12},    // access time
    {84, 92, 12},    // modification time
    {96, 116, 12},   // attribute time
    {108, 128, 4},   // checkpoint
    {112, 136, 16},  // extended attribute ICB
    {128, 168, 32},  // implementation identifier
    {160, 200, 8},   // unique id
    {168, 208, 4},   // length of extended attributes
    {172, 212, 4},   // length of allocation descriptors
};

// The longest extent the library records: 30 bits rounded down to blocks.
uint32_t MaxExtentBytes(uint32_t block_size) { return 0x3FFFFFFFu / block_size * block_size; }

// Rounds up: 0 bytes need no block, and 2049 bytes need two of 2048. The sum is done in 64 bits.
uint32_t BlocksOf(uint64_t bytes, uint32_t block_size) {
    return static_cast<uint32_t>((bytes + block_size - 1) / block_size);
}

// The embedded form has no descriptors but also yields 8, so callers deal with that form before
// they use the size.
uint8_t AdSizeOf(uint8_t form) { return form == kLongAd ? 16 : form == kExtAd ? 20 : 8; }

Extent DecodeAd(const uint8_t* p, uint8_t form, bool& foreign_partition) {
    uint32_t word = LE32(p);
    Extent e;
    // The top two bits are the extent type and the low 30 the length: 0x40000800 is type 1 with
    // 2048 bytes.
    e.type = static_cast<uint8_t>(word >> 30);
    e.length = word & 0x3FFFFFFF;
    foreign_partition = false;
    if (form == kShortAd) {
        e.position = LE32(p + 4);
    } else if (form == kLongAd) {
        e.position = LE32(p + 4);
        // A position in another partition would be misread as one of this partition, so the reader
        // has to know.
        foreign_partition = LE16(p + 8) != 0;
    } else {
        e.position = LE32(p + 12);
        foreign_partition = LE16(p + 16) != 0;
    }
    return e;
}

void EncodeAd(const Extent& e, uint8_t form, uint8_t* p) {
    // Starts from zeros, which makes the partition reference 0 and clears the fields not set
    // below.
    std::memset(p, 0, AdSizeOf(form));
    PutLE32(p, (e.length & 0x3FFFFFFF) | (uint32_t(e.type) << 30));
    if (form == kShortAd || form == kLongAd) {
        PutLE32(p + 4, e.position);
    } else {
        // The extended descriptor carries additional lengths, which are zero unless the extent is
        // recorded.
        uint32_t recorded = e.type == kRecorded ? e.length : 0;
        PutLE32(p + 4, recorded);
        PutLE32(p + 8, recorded);
        PutLE32(p + 12, e.position);
    }
}

void MapFeToWork(IcbObject& icb) {
    std::fill(icb.work.begin(), icb.work.end(), 0);
    for (const auto& m : kFieldMap) std::memcpy(icb.work.data() + m.efe, icb.fe.data() + m.fe, m.size);
    // The plain entry has no object size, so the information length stands in. set_info_length
    // keeps the two equal later.
    std::memcpy(icb.work.data() + efe::kObjectSize, icb.work.data() + efe::kInfoLength, 8);
}

void MapWorkToFe(IcbObject& icb) {
    for (const auto& m : kFieldMap) std::memcpy(icb.fe.data() + m.fe, icb.work.data() + m.efe, m.size);
}

UdfVolume* VolumeOrError(RequestContext& ctx) {
    UdfVolume* v = ctx.Volume();
    if (!v) ctx.SetError(kErrInvalidHandle);
    return v;
}

// Collects the descriptors of one area (file entry or allocation extent
// descriptor). Returns the continuation block, or -1 at the list's end.
int64_t CollectAds(const uint8_t* area, uint32_t length, uint8_t form, std::vector<Extent>& out) {
    // The form gives the step width. A partial descriptor at the end of the area is not read.
    uint8_t size = AdSizeOf(form);
    for (uint32_t off = 0; off + size <= length; off += size) {
        bool foreign = false;
        Extent e = DecodeAd(area + off, form, foreign);
        // A zero length ends the list, and so does a descriptor that refers to another partition.
        if (e.length == 0 || foreign) return -1;
        // A continuation is not a part of the file: its position is the next descriptor block, and
        // what follows it in this area is ignored.
        if (e.type == kContinuation) return e.position;
        out.push_back(e);
    }
    return -1;
}

// Reads the whole descriptor list, following allocation extent
// descriptors; every area and every chain step stays inside its block.
bool LoadExtents(RequestContext& ctx, UdfVolume& v, IcbObject& icb) {
    icb.extents.clear();
    icb.aed_blocks.clear();
    uint8_t form = icb.ad_form();
    icb.ad_size = AdSizeOf(form);
    int64_t next = CollectAds(icb.area() + icb.ea_length(), icb.ad_length(), form, icb.extents);
    // A chain that returns to a block already read would never end. The set catches that, and the
    // partition's length bounds the number of steps.
    std::unordered_set<uint32_t> seen;
    std::vector<uint8_t> aed(icb.block_size);
    while (next >= 0) {
        uint32_t block = static_cast<uint32_t>(next);
        if (!seen.insert(block).second || seen.size() > v.partition_length) {
            RecordVolumeError(ctx, &v, kErrFileEntryInconsistent);
            return false;
        }
        if (Volume_ReadLBN(ctx, block, 1, kTransferAllocExtent, aed.data()) != 1) return false;
        // The descriptor length at offset 20 is tested against the block before CollectAds walks
        // that many bytes.
        if (VerifyDescriptorTag(ctx, kTagAllocationExtent, block, aed.size(), aed.data()) != kTagAllocationExtent ||
            uint64_t(LE32(aed.data() + 20)) + kAedHeaderSize > icb.block_size) {
            RecordVolumeError(ctx, &v, kErrFileEntryInconsistent);
            return false;
        }
        // Kept in chain order. StoreAllocation reuses these blocks and ReleaseLink gives them
        // back.
        icb.aed_blocks.push_back(block);
        next = CollectAds(aed.data() + kAedHeaderSize, LE32(aed.data() + 20), form, icb.extents);
    }
    return true;
}

// Checks the extents against the information length and the recorded
// block count.
void CheckExtents(RequestContext& ctx, UdfVolume& v, const IcbObject& icb) {
    // A mismatch is recorded as a volume error, but nothing is returned, so the entry stays in
    // use.
    uint64_t size = icb.info_length(), bytes = 0, blocks = 0;
    bool bad = false;
    for (const Extent& e : icb.extents) {
        // Extents up to the information length form the file's body. Behind it just allocated,
        // unrecorded extents of whole blocks are accepted, as blocks reserved past the end.
        if (bytes < size) {
            bytes += e.length;
            if (e.type == kRecorded) blocks += BlocksOf(e.length, icb.block_size);
        } else if (e.type != kAllocatedOnly || e.length % icb.block_size) {
            bad = true;
        }
    }
    if (bad || bytes != size || blocks != icb.blocks_recorded()) RecordVolumeError(ctx, &v, kErrFileEntryInconsistent);
}

// Gives extents back to the bitmap.
bool GiveBack(RequestContext& ctx, const std::vector<BlockExtent>& runs) {
    if (runs.empty()) return true;
    // Asking for zero blocks yields an empty list to fill; what a list still holds when it is
    // finished goes back to the bitmap.
    auto list = AllocateBlocks(ctx, 0, kTransferFileData);
    if (!list) return false;
    bool ok = true;
    // The call stands before `ok` so that the remaining runs are still added after one has failed.
    for (const auto& r : runs) ok = AddExtent(ctx, *list, r) && ok;
    return FinishAllocList(ctx, std::move(list)) && ok;
}

// Joins neighbouring extents of one kind that lie one after the other.
void MergeNeighbours(IcbObject& icb) {
    auto& x = icb.extents;
    if (x.empty()) return;
    uint32_t most = MaxExtentBytes(icb.block_size);
    std::vector<Extent> out;
    out.reserve(x.size());
    out.push_back(x[0]);
    for (size_t i = 1; i < x.size(); ++i) {
        Extent& last = out.back();
        const Extent& e = x[i];
        // The earlier extent must fill its last block, or the bytes of the next would not follow
        // directly. Example: 4096 recorded bytes at block 10 and 2048 at block 12 become 6144 at
        // block 10. Extents without allocation have no position to compare.
        bool joinable = e.type == last.type && e.type != kNotAllocated && last.length % icb.block_size == 0 &&
                        uint64_t(last.position) + last.length / icb.block_size == e.position &&
                        uint64_t(last.length) + e.length <= most;
        if (joinable) last.length += e.length;
        else out.push_back(e);
    }
    x.swap(out);
}

bool ReadBlockInto(RequestContext& ctx, uint32_t block, uint32_t kind, uint8_t* out) {
    return Volume_ReadLBN(ctx, block, 1, kind, out) == 1;
}

bool WriteBlockFrom(RequestContext& ctx, uint32_t block, uint32_t kind, const uint8_t* in) {
    return Volume_WriteLBN(ctx, block, 1, kind, in) == 1;
}

}  // namespace

// --- field access -----------------------------------------------------------

uint16_t IcbObject::flags() const { return LE16(work.data() + efe::kFlags); }
uint64_t IcbObject::info_length() const { return LE64(work.data() + efe::kInfoLength); }
uint32_t IcbObject::ea_length() const { return LE32(work.data() + efe::kEaLength); }
uint32_t IcbObject::ad_length() const { return LE32(work.data() + efe::kAdLength); }
// Writes both length fields, so that the object size in the extended entry cannot drift from the
// information length.
void IcbObject::set_info_length(uint64_t v) {
    PutLE64(work.data() + efe::kInfoLength, v);
    PutLE64(work.data() + efe::kObjectSize, v);
}
void IcbObject::set_ea_length(uint32_t v) { PutLE32(work.data() + efe::kEaLength, v); }
void IcbObject::set_ad_length(uint32_t v) { PutLE32(work.data() + efe::kAdLength, v); }
uint64_t IcbObject::blocks_recorded() const { return LE64(work.data() + efe::kBlocksRecorded); }
void IcbObject::set_blocks_recorded(uint64_t v) { PutLE64(work.data() + efe::kBlocksRecorded, v); }

// Opens the volume's integrity state for the life of the object, so each early return of a caller
// still closes it. The destructor closes it only if opening succeeded, and callers test ok()
// before they write.
IntegrityBracket::IntegrityBracket(RequestContext& ctx) : ctx_(ctx) { open_ = UpdateIntegrity(ctx, kIntegrityOpen); }
IntegrityBracket::~IntegrityBracket() {
    if (open_) UpdateIntegrity(ctx_, kIntegrityClose);
}

// --- reading and writing the file entry --------------------------------------

std::unique_ptr<IcbObject> ReadIcb(RequestContext& ctx, uint32_t block) {
    // Returns null if the entry cannot be used. Mismatches between extents and lengths are
    // recorded, but the entry is still returned.
    UdfVolume* v = VolumeOrError(ctx);
    if (!v) return nullptr;
    auto icb = std::make_unique<IcbObject>();
    icb->icb_block = block;
    icb->block_size = v->block_size;
    std::vector<uint8_t> raw(v->block_size);
    if (Volume_ReadLBN(ctx, block, 1, kTransferFileEntry, raw.data()) != 1) return nullptr;
    // With -1 the call names no expected tag; the identifier it returns selects the layout.
    int id = VerifyDescriptorTag(ctx, -1, block, raw.size(), raw.data());
    if (id < 0) return nullptr;
    if (id == kTagFileEntry) {
        // For a plain entry `fe` keeps the raw block and `work` is a translated view. For an
        // extended entry `work` is the raw block itself.
        icb->fe = std::move(raw);
        icb->work.assign(v->block_size, 0);
        MapFeToWork(*icb);
    } else if (id == kTagExtendedFileEntry && v->udf_revision >= 0x0200) {
        icb->extended = true;
        icb->work = std::move(raw);
    } else {
        ctx.SetError(kErrTagId);
        return nullptr;
    }
    icb->block.assign(v->block_size, 0);
    // Needed before the area is used: both lengths come from the disc, and the descriptors start
    // behind the attributes.
    if (uint64_t(icb->ea_length()) + icb->ad_length() > icb->area_size()) {
        RecordVolumeError(ctx, v, kErrFileEntryInconsistent);
        return nullptr;
    }
    uint8_t form = icb->ad_form();
    if (form > kEmbedded) {
        RecordVolumeError(ctx, v, kErrUnsupportedAdType);
        return nullptr;
    }
    // Embedded data has no extents to load. Data shorter than the information length is recorded
    // as an error here, and ReadFileData refuses to read it.
    if (form == kEmbedded) {
        icb->ad_size = 0;
        if (icb->info_length() > icb->ad_length()) RecordVolumeError(ctx, v, kErrFileEntryInconsistent);
        return icb;
    }
    if (!LoadExtents(ctx, *v, *icb)) return nullptr;
    // An extent that runs past the partition's end names blocks that are
    // not the file's: the entry is not used at all.
    for (const Extent& e : icb->extents) {
        // Such an extent names no blocks, so its position is not tested.
        if (e.type == kNotAllocated) continue;
        if (uint64_t(e.position) + BlocksOf(e.length, icb->block_size) > v->partition_length) {
            RecordVolumeError(ctx, v, kErrFileEntryInconsistent);
            return nullptr;
        }
    }
    CheckExtents(ctx, *v, *icb);
    return icb;
}

// Writes an entry in the layout it was read in. Callers change `work` and the variable area; the
// tag and the bytes behind the used part are produced here.
bool WriteFileEntry(RequestContext& ctx, IcbObject& icb) {
    UdfVolume* v = VolumeOrError(ctx);
    if (!v) return false;
    uint64_t variable = uint64_t(icb.ea_length()) + icb.ad_length();
    size_t fixed = icb.extended ? kExtFileEntrySize : kFileEntrySize;
    if (variable > icb.area_size() || fixed + variable > icb.block_size) {
        ctx.SetError(kErrFileEntryInconsistent);
        return false;
    }
    FillImplementationRegid(icb.work.data() + efe::kImplementation);
    uint8_t* out;
    if (icb.extended) {
        out = icb.work.data();
    } else {
        // The fixed fields of `fe` are overwritten from `work`, so a change made there directly
        // would be lost.
        MapWorkToFe(icb);
        out = icb.fe.data();
    }
    size_t total = fixed + static_cast<size_t>(variable);
    std::memset(out + total, 0, icb.block_size - total);
    // The tag is made last, because it describes the first `total` bytes and they must not change
    // after it.
    MakeDescriptorTag(v->stamp(), icb.extended ? kTagExtendedFileEntry : kTagFileEntry, total, icb.icb_block, out);
    return WriteBlockFrom(ctx, icb.icb_block, kTransferFileEntry, out);
}

// Turns `extents` into descriptors in the entry and, when they do not fit, in a chain of
// allocation extent descriptor blocks. Sets the descriptor length and aed_blocks to match, then
// writes the entry.
bool StoreAllocation(RequestContext& ctx, IcbObject& icb) {
    UdfVolume* v = VolumeOrError(ctx);
    if (!v) return false;
    uint8_t form = icb.ad_form();
    if (form == kEmbedded) return WriteFileEntry(ctx, icb);
    uint8_t size = AdSizeOf(form);
    icb.ad_size = size;
    const size_t n = icb.extents.size();
    const uint32_t ea = icb.ea_length();
    if (ea > icb.area_size()) {
        ctx.SetError(kErrFileEntryInconsistent);
        return false;
    }
    const size_t in_fe = (icb.area_size() - ea) / size;
    const size_t per_aed = (icb.block_size - kAedHeaderSize) / size;
    // The entry needs room for at least a continuation. A descriptor block needs two slots, one
    // extent and one continuation, or the split below would make no progress.
    if (in_fe < 1 || per_aed < 2) {
        ctx.SetError(kErrFileEntryInconsistent);
        return false;
    }
    // How many descriptors each area takes: all in the file entry when
    // they fit, else every full area ends with a continuation.
    std::vector<size_t> counts;
    // Example: room for 5 in the entry and 4 in each block, with 12 extents. The counts become 4,
    // 3, 3 and 2; the areas with 4, 3 and 3 each add a continuation, and the last one needs none.
    if (n <= in_fe) {
        counts.push_back(n);
    } else {
        counts.push_back(in_fe - 1);
        size_t left = n - (in_fe - 1);
        while (left > per_aed) {
            counts.push_back(per_aed - 1);
            left -= per_aed - 1;
        }
        counts.push_back(left);
    }
    const size_t aeds = counts.size() - 1;

    // Allocation extent descriptor blocks: reuse, add, give back.
    std::vector<uint32_t> blocks(icb.aed_blocks.begin(), icb.aed_blocks.begin() + std::min(aeds, icb.aed_blocks.size()));
    std::vector<BlockExtent> surplus;
    // Collected now but given back at the very end, when the entry that leads to them has been
    // rewritten.
    for (size_t i = aeds; i < icb.aed_blocks.size(); ++i) surplus.push_back({icb.aed_blocks[i], 1});
    if (blocks.size() < aeds) {
        auto list = AllocateBlocks(ctx, static_cast<uint32_t>(aeds - blocks.size()), kTransferAllocExtent);
        if (!list) return false;
        BlockExtent e;
        // The allocation may come in several runs, which are flattened into single block numbers.
        while (TakeNextExtent(ctx, *list, e)) {
            for (uint32_t b = 0; b < e.count; ++b) blocks.push_back(e.first + b);
        }
        // The loop ends when no extent is left; an error code set by that last call is not a
        // failure.
        ctx.error = 0;
        FinishAllocList(ctx, std::move(list));
    }

    // Allocation extent descriptors, last first, so that the chain is whole
    // on the disc before the file entry points into it.
    size_t first = counts[0];
    std::vector<size_t> starts(counts.size());
    for (size_t a = 1; a < counts.size(); ++a) {
        starts[a] = first;
        first += counts[a];
    }
    std::vector<uint8_t> aed(icb.block_size);
    for (size_t a = counts.size() - 1; a >= 1; --a) {
        std::fill(aed.begin(), aed.end(), 0);
        // Area 0 is the entry, so area a lives in blocks[a - 1] and its continuation points to
        // blocks[a].
        uint32_t self = blocks[a - 1];
        uint8_t* p = aed.data() + kAedHeaderSize;
        for (size_t i = 0; i < counts[a]; ++i, p += size) EncodeAd(icb.extents[starts[a] + i], form, p);
        size_t used = counts[a] * size;
        if (a < counts.size() - 1) {
            EncodeAd({kContinuation, icb.block_size, blocks[a]}, form, p);
            used += size;
        }
        // CollectAds later walks this many bytes, so the continuation has to be counted.
        PutLE32(aed.data() + 20, static_cast<uint32_t>(used));
        MakeDescriptorTag(v->stamp(), kTagAllocationExtent, kAedHeaderSize + used, self, aed.data());
        if (!WriteBlockFrom(ctx, self, kTransferAllocExtent, aed.data())) return false;
    }

    uint8_t* p = icb.area() + ea;
    // Clears what is left of the old descriptor list, starting behind the attributes.
    std::memset(p, 0, icb.area_size() - ea);
    for (size_t i = 0; i < counts[0]; ++i, p += size) EncodeAd(icb.extents[i], form, p);
    size_t used = counts[0] * size;
    if (aeds) {
        EncodeAd({kContinuation, icb.block_size, blocks[0]}, form, p);
        used += size;
    }
    icb.set_ad_length(static_cast<uint32_t>(used));
    icb.aed_blocks = blocks;
    if (!WriteFileEntry(ctx, icb)) return false;
    return GiveBack(ctx, surplus);
}

bool ICB_Create(RequestContext& ctx, uint32_t block, uint16_t strategy, uint8_t file_type, uint64_t unique_id) {
    UdfVolume* v = VolumeOrError(ctx);
    if (!v) return false;
    bool type_ok = file_type == kFileTypeDirectory || file_type == kFileTypeFile || file_type == kFileTypeEaFile ||
                   (file_type == kFileTypeRealTime && v->udf_revision >= 0x0200);
    if ((strategy != 4 && strategy != 4096) || !type_ok) {
        ctx.SetError(kErrBadArgument);
        return false;
    }
    // Builds an empty file in the plain layout: attribute length, descriptor length, information
    // length and times stay zero, and no data block is taken. The block for the entry must already
    // be allocated by the caller.
    IcbObject icb;
    icb.icb_block = block;
    icb.block_size = v->block_size;
    icb.fe.assign(v->block_size, 0);
    icb.work.assign(v->block_size, 0);
    uint8_t* w = icb.work.data();
    PutLE16(w + efe::kStrategy, strategy);
    PutLE16(w + 24, 1);  // maximum number of entries
    w[efe::kFileType] = file_type;
    PutLE16(w + efe::kFlags, kIcbFlagArchive | kShortAd);
    PutLE32(w + efe::kUid, 0xFFFFFFFF);
    PutLE32(w + efe::kGid, 0xFFFFFFFF);
    PutLE32(w + efe::kPermissions, 0x7FFF);
    PutLE16(w + efe::kLinks, 1);
    PutLE64(w + efe::kUniqueId, unique_id);
    return WriteFileEntry(ctx, icb);
}

// Reads from `work`, so both layouts are served alike. For a plain entry the creation time and
// stream ICB come out as zeros.
void GetIcbInfo(const IcbObject& icb, IcbInfo& out) {
    const uint8_t* w = icb.work.data();
    out = {};
    out.icb_block = icb.icb_block;
    out.extended = icb.extended ? 1 : 0;
    out.file_type = w[efe::kFileType];
    out.strategy = LE16(w + efe::kStrategy);
    out.flags = icb.flags();
    out.uid = LE32(w + efe::kUid);
    out.gid = LE32(w + efe::kGid);
    out.permissions = LE32(w + efe::kPermissions);
    out.links = LE16(w + efe::kLinks);
    std::memcpy(out.access_time, w + efe::kAccessTime, 12);
    std::memcpy(out.modification_time, w + efe::kModificationTime, 12);
    std::memcpy(out.creation_time, w + efe::kCreationTime, 12);
    std::memcpy(out.attribute_time, w + efe::kAttributeTime, 12);
    std::memcpy(out.stream_icb, w + efe::kStreamIcb, 16);
    out.unique_id = LE64(w + efe::kUniqueId);
    out.ea_length = icb.ea_length();
    out.info_length = icb.info_length();
    out.blocks_recorded = icb.blocks_recorded();
}

// --- file data -----------------------------------------------------------------

int64_t ReadFileData(RequestContext& ctx, IcbObject& icb, uint64_t offset, int64_t bytes, uint32_t kind,
                     uint8_t* buffer) {
    // Returns the number of bytes delivered. That can be less than asked for at the end of the
    // file, or when a read fails after some data has arrived; -1 means that nothing was read.
    UdfVolume* v = VolumeOrError(ctx);
    if (!v) return -1;
    if (bytes < 0 || (bytes > 0 && !buffer)) {
        ctx.SetError(kErrBadArgument);
        return -1;
    }
    uint64_t size = icb.info_length();
    // An offset equal to the size is allowed and gives 0 bytes.
    if (offset > size) {
        ctx.SetError(kErrEndOfFile);
        return -1;
    }
    uint64_t want = std::min<uint64_t>(uint64_t(bytes), size - offset);
    if (want == 0) return 0;
    if (icb.ad_form() == kEmbedded) {
        // Embedded data shorter than the file: the rest is nowhere, and
        // is not handed out as zeros.
        if (size > icb.ad_length()) {
            RecordVolumeError(ctx, v, kErrFileEntryInconsistent);
            return -1;
        }
        std::memcpy(buffer, icb.area() + icb.ea_length() + offset, want);
        return static_cast<int64_t>(want);
    }
    const uint32_t bs = icb.block_size;
    uint64_t done = 0, start = 0;
    for (const Extent& e : icb.extents) {
        if (done == want) break;
        uint64_t end = start + e.length;
        uint64_t at = offset + done;
        if (at < end) {
            // `start` is the file offset at which this extent begins, so `in` is an offset within
            // the extent and is what selects the block.
            uint64_t in = at - start;
            uint64_t n = std::min<uint64_t>(end - at, want - done);
            // Space that was never written reads as zeros, without touching the disc.
            if (e.type != kRecorded) {
                std::memset(buffer + done, 0, n);
                done += n;
            } else {
                while (n > 0) {
                    uint32_t block = e.position + static_cast<uint32_t>(in / bs);
                    uint32_t within = static_cast<uint32_t>(in % bs);
                    // Whole blocks go straight into the caller's buffer, while partial ones pass
                    // through the scratch block. Example with 2048-byte blocks: 5000 bytes from
                    // offset 3000 take 1096 from block 1, all 2048 of block 2 and 1856 from block
                    // 3.
                    if (within == 0 && n >= bs) {
                        uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(n / bs, 0x10000));
                        int got = Volume_ReadLBN(ctx, block, count, kind, buffer + done);
                        if (got <= 0) return done ? static_cast<int64_t>(done) : -1;
                        uint64_t b = uint64_t(got) * bs;
                        done += b, in += b, n -= b;
                        // A short read ends the call with what has arrived so far.
                        if (uint32_t(got) < count) return static_cast<int64_t>(done);
                    } else {
                        if (!ReadBlockInto(ctx, block, kind, icb.block.data())) return done ? static_cast<int64_t>(done) : -1;
                        uint64_t take = std::min<uint64_t>(n, bs - within);
                        std::memcpy(buffer + done, icb.block.data() + within, take);
                        done += take, in += take, n -= take;
                    }
                }
            }
        }
        start = end;
    }
    if (done < want) {
        // The extents end before the file does.
        RecordVolumeError(ctx, v, kErrExtentsShort);
        return done ? static_cast<int64_t>(done) : -1;
    }
    return static_cast<int64_t>(done);
}

namespace {

// Writes `n` bytes at byte `in` of a recorded extent.
uint64_t WriteRecorded(RequestContext& ctx, IcbObject& icb, const Extent& e, uint64_t in, uint64_t n, uint32_t kind,
                       const uint8_t* src, bool fresh) {
    // `in` counts from the start of the extent, and the result is the number of bytes that reached
    // the disc. Whole blocks are written directly; a partial block is completed in the scratch
    // block first.
    const uint32_t bs = icb.block_size;
    uint64_t done = 0;
    while (done < n) {
        uint32_t block = e.position + static_cast<uint32_t>(in / bs);
        uint32_t within = static_cast<uint32_t>(in % bs);
        uint64_t left = n - done;
        if (within == 0 && left >= bs) {
            uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(left / bs, 0x10000));
            int put = Volume_WriteLBN(ctx, block, count, kind, src + done);
            if (put <= 0) return done;
            uint64_t b = uint64_t(put) * bs;
            done += b, in += b;
            if (uint32_t(put) < count) return done;
            continue;
        }
        uint8_t* buf = icb.block.data();
        uint64_t block_start = in - within;
        if (fresh) {
            std::memset(buf, 0, bs);  // a block that held nothing of the file starts as zeros
        } else {
            if (!ReadBlockInto(ctx, block, kind, buf)) return done;
            // In the extent's last block the bytes past its end are cleared before writing. With
            // an extent of 5000 bytes the block at 4096 keeps 904.
            if (e.length < block_start + bs) {
                // Bytes past the extent's end are not the file's.
                uint32_t keep = static_cast<uint32_t>(e.length - block_start);
                std::memset(buf + keep, 0, bs - keep);
            }
        }
        uint64_t take = std::min<uint64_t>(left, bs - within);
        std::memcpy(buf + within, src + done, take);
        if (!WriteBlockFrom(ctx, block, kind, buf)) return done;
        done += take, in += take;
    }
    return done;
}

}  // namespace

int64_t WriteFileData(RequestContext& ctx, IcbObject& icb, uint64_t offset, int64_t bytes, uint32_t kind,
                      const uint8_t* buffer) {
    // Writes data and lengthens the file when needed. An embedded file stays embedded while the
    // result fits its area; otherwise it is converted and the write goes on through the extents.
    UdfVolume* v = VolumeOrError(ctx);
    if (!v) return -1;
    if (bytes < 0) {
        ctx.SetError(kErrBadArgument);
        return -1;
    }
    IntegrityBracket bracket(ctx);
    if (!bracket.ok()) return -1;
    PutLE16(icb.work.data() + efe::kFlags, icb.flags() | kIcbFlagArchive);
    // A null buffer writes nothing and just makes the file reach offset + bytes; SetFileSize grows
    // files this way.
    uint64_t n = buffer ? uint64_t(bytes) : 0;
    uint64_t end = offset + uint64_t(bytes);

    if (icb.ad_form() == kEmbedded) {
        uint32_t room = icb.area_size() - icb.ea_length();
        if (end <= room) {
            uint8_t* data = icb.area() + icb.ea_length();
            uint64_t held = icb.ad_length();
            // A gap between the old end and the offset has to read as zeros. With 100 bytes held
            // and 50 written at 150, bytes 100 to 199 are cleared and then 150 to 199 filled.
            if (end > held) std::memset(data + held, 0, end - held);
            if (n) std::memcpy(data + offset, buffer, n);
            uint64_t size = std::max<uint64_t>(held, end);
            icb.set_info_length(size);
            icb.set_ad_length(static_cast<uint32_t>(size));
            return WriteFileEntry(ctx, icb) ? static_cast<int64_t>(n) : -1;
        }
        // The conversion calls this function again, but with the short descriptor form already
        // set, so the embedded branch is not entered a second time.
        if (!ConvertEmbeddedToShortAds(ctx, icb, kind)) return -1;
    }

    // The file gets its full length first, so the loop below just fills extents that exist.
    if (end > icb.info_length() && !ExtendFile(ctx, icb, end, kind)) return -1;
    if (n == 0) return WriteFileEntry(ctx, icb) ? 0 : -1;

    const uint32_t bs = icb.block_size;
    uint64_t done = 0, start = 0;
    bool failed = false;
    for (size_t i = 0; i < icb.extents.size() && done < n && !failed; ++i) {
        // A copy, since the vector is rebuilt below when an extent is split.
        Extent e = icb.extents[i];
        uint64_t e_end = start + e.length;
        uint64_t at = offset + done;
        if (at >= e_end) {
            start = e_end;
            continue;
        }
        uint64_t in = at - start;
        uint64_t count = std::min<uint64_t>(e_end - at, n - done);
        if (e.type == kRecorded) {
            uint64_t put = WriteRecorded(ctx, icb, e, in, count, kind, buffer + done, false);
            done += put;
            failed = put < count;
        } else if (e.type == kAllocatedOnly) {
            // The blocks that receive data become a recorded extent of their
            // own; the rest stays allocated and unrecorded, reading as zeros.
            uint32_t b0 = static_cast<uint32_t>(in / bs);
            // b0 is the first block touched and b1 the one behind the last. Example with 2048-byte
            // blocks: 2000 bytes at byte 3000 of a 10240-byte extent at block 50 give b0 = 1 and
            // b1 = 3, so head is 2048 bytes at 50, mid 4096 at 51 and tail 4096 at 53.
            uint32_t b1 = BlocksOf(in + count, bs);
            Extent head{kAllocatedOnly, b0 * bs, e.position};
            // The minimum matters when the last touched block is the extent's last, partly used
            // one: the recorded piece must not reach past the extent.
            Extent mid{kRecorded, static_cast<uint32_t>(std::min<uint64_t>(e.length, uint64_t(b1) * bs) - uint64_t(b0) * bs),
                       e.position + b0};
            Extent tail{kAllocatedOnly, e.length - head.length - mid.length, e.position + b1};
            // The offset is now relative to `mid`, 952 in the example above. The blocks hold no
            // data of the file yet, so their unwritten parts are zero-filled and not read from the
            // disc.
            uint64_t put = WriteRecorded(ctx, icb, mid, in - uint64_t(b0) * bs, count, kind, buffer + done, true);
            done += put;
            if (put < count) {
                failed = true;
                break;  // the extent stays unrecorded: nothing of it is known to be on the disc
            }
            std::vector<Extent> pieces;
            if (head.length) pieces.push_back(head);
            pieces.push_back(mid);
            if (tail.length) pieces.push_back(tail);
            icb.extents.erase(icb.extents.begin() + static_cast<long>(i));
            icb.extents.insert(icb.extents.begin() + static_cast<long>(i), pieces.begin(), pieces.end());
            icb.set_blocks_recorded(icb.blocks_recorded() + (b1 - b0));
            // Leaves i on the last piece, so the loop goes on with the extent behind the split.
            // The pieces cover the same bytes as the old extent, so `start` moves by its full
            // length.
            i += pieces.size() - 1;
            start += e.length;
            continue;
        } else {
            RecordVolumeError(ctx, v, kErrUnsupportedAdType);
            failed = true;
        }
        start = e_end;
    }
    // Consecutive writes leave adjoining recorded pieces; joining them keeps the descriptor list
    // short.
    MergeNeighbours(icb);
    // Runs after a failed write too, so that the pieces recorded before the failure enter the
    // entry.
    bool stored = StoreAllocation(ctx, icb);
    if (done == 0 && (failed || !stored)) return -1;
    return static_cast<int64_t>(done);
}

bool TruncateFile(RequestContext& ctx, IcbObject& icb, uint64_t size) {
    UdfVolume* v = VolumeOrError(ctx);
    if (!v) return false;
    if (icb.ad_form() == kEmbedded) {
        if (size >= icb.info_length()) return true;
        std::memset(icb.area() + icb.ea_length() + size, 0, icb.ad_length() - size);
        icb.set_info_length(size);
        icb.set_ad_length(static_cast<uint32_t>(size));
        return WriteFileEntry(ctx, icb);
    }
    // An equal size does not return here: the rest still drops extents that lie past the end of
    // the file, and ExtendFile depends on that.
    if (size > icb.info_length()) return true;
    const uint32_t bs = icb.block_size;
    std::vector<Extent> keep;
    std::vector<BlockExtent> release;
    uint64_t start = 0, recorded_gone = 0;
    for (const Extent& e : icb.extents) {
        uint64_t end = start + e.length;
        if (end <= size) {
            keep.push_back(e);
        } else {
            uint64_t head = start < size ? size - start : 0;
            // The block with the cut stays with the file. Example with 2048-byte blocks: cutting a
            // 10240-byte extent at block 50 down to 5000 bytes keeps blocks 50 to 52 and releases
            // 53 and 54.
            uint32_t first_gone = BlocksOf(head, bs), blocks = BlocksOf(e.length, bs);
            if (head) keep.push_back({e.type, static_cast<uint32_t>(head), e.position});
            // A cut inside the extent's last block frees nothing, and unallocated extents have no
            // blocks to free.
            if (e.type != kNotAllocated && blocks > first_gone) {
                release.push_back({e.position + first_gone, blocks - first_gone});
                if (e.type == kRecorded) recorded_gone += blocks - first_gone;
            }
        }
        start = end;
    }
    bool changed = keep.size() != icb.extents.size() || !release.empty() || size != icb.info_length();
    if (!changed) return true;
    icb.extents = std::move(keep);
    // The recorded count comes from the disc and may be too small, so the subtraction stops at
    // zero and does not wrap.
    icb.set_blocks_recorded(icb.blocks_recorded() >= recorded_gone ? icb.blocks_recorded() - recorded_gone : 0);
    icb.set_info_length(size);
    bool stored = StoreAllocation(ctx, icb);
    bool given = GiveBack(ctx, release);
    return stored && given;
}

// Lengthens the file without writing data: the unused rest of the last block is taken first, then
// new blocks are appended as allocated but unrecorded extents, which read as zeros.
bool ExtendFile(RequestContext& ctx, IcbObject& icb, uint64_t size, uint32_t kind) {
    UdfVolume* v = VolumeOrError(ctx);
    if (!v) return false;
    const uint64_t old = icb.info_length();
    if (size <= old) return true;
    // Drops blocks reserved past the end, so that the last extent is the one the file ends in.
    if (!TruncateFile(ctx, icb, old)) return false;
    const uint32_t bs = icb.block_size;
    // Needed to undo the growth of the last extent when no blocks can be allocated.
    const std::vector<Extent> before = icb.extents;
    const uint64_t recorded_before = icb.blocks_recorded();

    // The tail of a partly used last block may hold old bytes (from a cut or
    // another writer): they are cleared before they become part of the file.
    if (old % bs && !icb.extents.empty()) {
        Extent& last = icb.extents.back();
        if (last.type == kRecorded && last.length % bs) {
            uint32_t block = last.position + last.length / bs;
            uint32_t keep = last.length % bs;
            if (!ReadBlockInto(ctx, block, kind, icb.block.data())) return false;
            std::memset(icb.block.data() + keep, 0, bs - keep);
            if (!WriteBlockFrom(ctx, block, kind, icb.block.data())) return false;
        }
        // Example with 2048-byte blocks: growing a single extent of 5000 bytes to 9000 adds 1144
        // bytes and makes it 6144. Two more blocks are then needed for the remaining 2856 bytes.
        uint32_t grow = static_cast<uint32_t>(std::min<uint64_t>(size - old, bs - last.length % bs));
        if (last.length % bs) last.length += grow;
    }
    uint64_t have = 0;
    for (const Extent& e : icb.extents) have += e.length;
    uint32_t needed = BlocksOf(size, bs) - BlocksOf(std::min(have, size), bs);
    uint64_t remaining = size > have ? size - have : 0;
    if (needed) {
        auto list = AllocateBlocks(ctx, needed, kind);
        if (!list) {
            uint32_t err = ctx.error;
            icb.extents = before;
            icb.set_blocks_recorded(recorded_before);
            ctx.SetError(err);
            return false;
        }
        // With 2048-byte blocks this is 0x3FFFF800 bytes; longer runs are split into several
        // extents.
        const uint32_t most = MaxExtentBytes(bs);
        BlockExtent run;
        while (remaining > 0 && TakeNextExtent(ctx, *list, run)) {
            uint32_t pos = run.first, blocks = run.count;
            while (blocks > 0 && remaining > 0) {
                Extent* last = icb.extents.empty() ? nullptr : &icb.extents.back();
                // A run that directly follows an unrecorded extent lengthens it, up to the longest
                // extent allowed.
                if (last && last->type == kAllocatedOnly && last->length % bs == 0 &&
                    uint64_t(last->position) + last->length / bs == pos && last->length < most) {
                    uint32_t room = (most - last->length) / bs;
                    uint32_t take = std::min(room, blocks);
                    // The last extent ends at the file's exact length, although its final block is
                    // taken whole.
                    uint32_t add = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(take) * bs, remaining));
                    last->length += add;
                    pos += take, blocks -= take, remaining -= add;
                    continue;
                }
                uint32_t take = std::min(blocks, most / bs);
                uint32_t add = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(take) * bs, remaining));
                icb.extents.push_back({kAllocatedOnly, add, pos});
                pos += take, blocks -= take, remaining -= add;
            }
        }
        ctx.error = 0;
        FinishAllocList(ctx, std::move(list));
    }
    icb.set_info_length(size);
    if (StoreAllocation(ctx, icb)) return true;
    // Cutting back to the old size gives the new blocks back, but may set a code of its own, so
    // the first error is saved and reported.
    uint32_t err = ctx.error;
    TruncateFile(ctx, icb, old);
    ctx.SetError(err);
    return false;
}

bool ConvertEmbeddedToShortAds(RequestContext& ctx, IcbObject& icb, uint32_t kind) {
    if (icb.ad_form() != kEmbedded) return true;
    // Moves embedded data into blocks. The bytes are saved first because the same area will hold
    // the descriptors.
    std::vector<uint8_t> saved(icb.area() + icb.ea_length(), icb.area() + icb.ea_length() + icb.ad_length());
    const std::vector<uint8_t> work = icb.work, fe = icb.fe;
    // The low three flag bits hold the descriptor form. With the lengths at zero the file now
    // looks empty, so writing the saved bytes at offset 0 allocates blocks as for any other file.
    PutLE16(icb.work.data() + efe::kFlags, (icb.flags() & ~7u) | kShortAd);
    icb.set_info_length(0);
    icb.set_ad_length(0);
    icb.set_blocks_recorded(0);
    icb.extents.clear();
    std::memset(icb.area() + icb.ea_length(), 0, icb.area_size() - icb.ea_length());
    if (saved.empty() || WriteFileData(ctx, icb, 0, static_cast<int64_t>(saved.size()), kind, saved.data()) ==
                             static_cast<int64_t>(saved.size())) {
        // An empty file has nothing to write, but its changed form must still be stored.
        return saved.empty() ? StoreAllocation(ctx, icb) : true;
    }
    uint32_t err = ctx.error;
    // Gives back blocks already taken. This has to happen while the entry still shows short
    // descriptors, so the old bytes are restored afterwards.
    TruncateFile(ctx, icb, 0);
    icb.work = work;
    icb.fe = fe;
    icb.extents.clear();
    ctx.SetError(err);
    return false;
}

bool SetFileSize(RequestContext& ctx, IcbObject& icb, uint64_t size, uint32_t kind) {
    if (size == icb.info_length()) return true;
    IntegrityBracket bracket(ctx);
    if (!bracket.ok()) return false;
    if (size < icb.info_length()) return TruncateFile(ctx, icb, size);
    // A write of zero bytes at the new end makes WriteFileData extend the file.
    return WriteFileData(ctx, icb, size, 0, kind, nullptr) >= 0;
}

// --- links and attributes --------------------------------------------------------

int ReleaseLink(RequestContext& ctx, uint32_t block) {
    // Returns the links that remain, or -1. At zero the data and descriptor blocks have been given
    // back, and the entry on the disc is left unchanged.
    auto icb = ReadIcb(ctx, block);
    if (!icb) return -1;
    uint16_t links = LE16(icb->work.data() + efe::kLinks);
    // A count already at zero stays there and does not wrap to 65535.
    links = links ? links - 1 : 0;
    PutLE16(icb->work.data() + efe::kLinks, links);
    if (links > 0) return WriteFileEntry(ctx, *icb) ? links : -1;
    uint8_t form = icb->ad_form();
    if (form == kEmbedded) return 0;
    if (form > kEmbedded) {
        ctx.SetError(kErrUnsupportedAdType);
        return -1;
    }
    // Every block of the file goes back; the entry itself is the caller's.
    std::vector<BlockExtent> release;
    for (const Extent& e : icb->extents) {
        if (e.type != kNotAllocated) release.push_back({e.position, BlocksOf(e.length, icb->block_size)});
    }
    for (uint32_t b : icb->aed_blocks) release.push_back({b, 1});
    return GiveBack(ctx, release) ? 0 : -1;
}

int AdjustLinkCount(RequestContext& ctx, IcbObject& icb, int delta) {
    // Keeps the count within 1 and 65535, so this function cannot take the last link away;
    // ReleaseLink does that.
    int links = std::max(1, int(LE16(icb.work.data() + efe::kLinks)) + delta);
    links = std::min(links, 0xFFFF);
    PutLE16(icb.work.data() + efe::kLinks, static_cast<uint32_t>(links));
    return WriteFileEntry(ctx, icb) ? links : -1;
}

bool SetFileTime(RequestContext& ctx, IcbObject& icb, const uint8_t* timestamp, int kind) {
    size_t field;
    switch (kind) {
        case 0: field = efe::kAccessTime; break;
        case 1: field = efe::kModificationTime; break;
        case 2: field = efe::kAttributeTime; break;
        case 3: field = efe::kCreationTime; break;
        // Zero marks an unknown kind, and no time field lies at offset 0.
        default: field = 0;
    }
    if (!field || (kind == 3 && !icb.extended) || !timestamp) {
        ctx.SetError(kErrBadArgument);
        return false;
    }
    // An unchanged time costs no write and does not open the volume's integrity state.
    if (std::memcmp(icb.work.data() + field, timestamp, kTimestampSize) == 0) return true;
    IntegrityBracket bracket(ctx);
    if (!bracket.ok()) return false;
    std::memcpy(icb.work.data() + field, timestamp, kTimestampSize);
    return WriteFileEntry(ctx, icb);
}

bool SetFilePermissions(RequestContext& ctx, IcbObject& icb, uint32_t mask, uint32_t value) {
    IntegrityBracket bracket(ctx);
    if (!bracket.ok()) return false;
    uint8_t* p = icb.work.data() + efe::kPermissions;
    // Just the bits in `mask` change. From 0x7FFF, a mask of 0x0C00 with the value 0x0400 gives
    // 0x77FF.
    PutLE32(p, (LE32(p) & ~mask) | (value & mask));
    return WriteFileEntry(ctx, icb);
}

bool SetIcbFlags(RequestContext& ctx, IcbObject& icb, uint16_t mask, uint16_t value) {
    if (mask & 0x0008) {
        ctx.SetError(kErrBadArgument);
        return false;
    }
    // These three bits can be cleared but not set; bit 0x0008 above may not even be in the mask.
    if (mask & value & (0x0200 | 0x0800 | 0x1000)) {
        ctx.SetError(kErrForbiddenIcbFlags);
        return false;
    }
    IntegrityBracket bracket(ctx);
    if (!bracket.ok()) return false;
    // The low three bits are silently kept. They say how the descriptor area is encoded, and
    // changing them alone would make the existing area be read in the wrong form.
    uint16_t keep = mask & 0xFFF8;
    PutLE16(icb.work.data() + efe::kFlags, (icb.flags() & ~keep) | (value & keep));
    return WriteFileEntry(ctx, icb);
}

int GetAdList(RequestContext& ctx, IcbObject& icb, int maximum, AdTriple* out) {
    // The result counts all extents that have blocks, even those beyond `maximum`, so a call with
    // a null `out` tells how large an array is needed.
    if (icb.ad_form() == kEmbedded) {
        ctx.SetError(kErrUnsupportedAdType);
        return -1;
    }
    int count = 0;
    for (const Extent& e : icb.extents) {
        if (e.type == kNotAllocated) continue;
        if (out && count < maximum) out[count] = {e.type, e.length, e.position};
        ++count;
    }
    return count;
}

int ReplaceAdList(RequestContext& ctx, IcbObject& icb, int count, const AdTriple* triples) {
    if (count < 0 || (count > 0 && !triples)) {
        ctx.SetError(kErrBadArgument);
        return -1;
    }
    IntegrityBracket bracket(ctx);
    if (!bracket.ok()) return -1;
    const uint32_t bs = icb.block_size;
    // Whatever form the file had, the new list is stored as short descriptors. The extents are
    // taken as given: no data block is allocated or freed for them here.
    PutLE16(icb.work.data() + efe::kFlags, (icb.flags() & ~7u) | kShortAd);
    icb.extents.clear();
    uint64_t size = 0;
    for (int i = 0; i < count; ++i) {
        if (triples[i].type > kNotAllocated || triples[i].length == 0 || triples[i].length > 0x3FFFFFFF) {
            ctx.SetError(kErrBadArgument);
            return -1;
        }
        icb.extents.push_back({static_cast<uint8_t>(triples[i].type), triples[i].length, triples[i].position});
        // Unrecorded extents enter the list but do not add to the file's length.
        if (triples[i].type == kRecorded) size += triples[i].length;
    }
    icb.set_info_length(size);
    icb.set_blocks_recorded(BlocksOf(size, bs));
    return StoreAllocation(ctx, icb) ? count : -1;
}

}  // namespace kiso::udf
