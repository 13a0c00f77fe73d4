#include "dvdvr/udf/udf_volume.h"

#include "dvdvr/udf/udf_errors.h"
#include "dvdvr/udf/volume_check.h"

#include <algorithm>
#include <cstring>

namespace kiso::udf {

namespace {

constexpr char kOstaDomain[] = "*OSTA UDF Compliant";
constexpr uint32_t kMaxUdfRevision = 0x0201;

// Reads one sector of the disc (outside the partition mapping).
bool ReadSector(RequestContext& ctx, UdfVolume& v, uint32_t sector, uint8_t* out) {
    return ReadDriveSectors(ctx, *v.drive, sector, 1, kTransferDescriptor, out) == 1;
}

// One walk of a volume descriptor sequence.
struct SequenceResult {
    bool seen[8] = {};
    uint32_t vdsn[8] = {};
    uint32_t sector[8] = {};
    std::vector<uint8_t> pvd, pd, lvd;
    bool complete = false;
    uint32_t partition_start = 0, partition_length = 0;
};

void WalkSequence(RequestContext& ctx, UdfVolume& v, ExtentAd extent, SequenceResult& r) {
    std::vector<uint8_t> buf(v.sector_size);
    uint32_t sectors = extent.length / v.sector_size;
    for (uint32_t i = 0; i < sectors; ++i) {
        uint32_t s = extent.location + i;
        if (!ReadSector(ctx, v, s, buf.data())) break;
        RequestContext probe;  // a sector that is no descriptor ends the walk quietly
        int id = VerifyDescriptorTag(probe, -1, s, buf.size(), buf.data());
        if (id < 0 || id == kTagTerminating) break;
        if (id != kTagPrimaryVolume && id != kTagPartition && id != kTagLogicalVolume &&
            id != kTagImplementationUse && id != kTagUnallocatedSpace) {
            continue;
        }
        uint32_t vdsn = LE32(buf.data() + 16);
        if (r.seen[id] && vdsn < r.vdsn[id]) continue;  // a later one wins a tie
        r.seen[id] = true;
        r.vdsn[id] = vdsn;
        r.sector[id] = s;
        if (id == kTagPrimaryVolume) r.pvd = buf;
        if (id == kTagPartition) r.pd = buf;
        if (id == kTagLogicalVolume) r.lvd = buf;
    }
    if (!r.pd.empty()) {
        r.partition_start = LE32(r.pd.data() + 188);
        r.partition_length = LE32(r.pd.data() + 192);
    }
    r.complete = r.seen[kTagPrimaryVolume] && r.seen[kTagPartition] && r.seen[kTagLogicalVolume] &&
                 r.seen[kTagImplementationUse] && r.seen[kTagUnallocatedSpace] && r.partition_length != 0 &&
                 r.partition_start >= 16;
}

bool IsDomainProtected(const uint8_t* regid) { return regid[26] & 0x03; }

void TakeSequence(RequestContext& ctx, UdfVolume& v, const SequenceResult& r) {
    v.pvd_sector = r.sector[kTagPrimaryVolume];
    v.pd_sector = r.sector[kTagPartition];
    v.lvd_sector = r.sector[kTagLogicalVolume];
    v.iuvd_sector = r.sector[kTagImplementationUse];
    v.usd_sector = r.sector[kTagUnallocatedSpace];

    const uint8_t* pvd = r.pvd.data();
    v.interchange = LE16(pvd + 60);
    v.max_interchange = LE16(pvd + 62);
    const uint8_t* date = pvd + 376;
    if (RegidMatches("Daikin U.S. Comtec Lab", pvd + 388) && LE16(date + 2) < 1997 && date[4] < 5 && date[5] == 0) {
        RecordVolumeError(ctx, &v, kErrEarlyFormatter);
    }

    const uint8_t* pd = r.pd.data();
    v.partition_number = LE16(pd + 22);
    v.access_type = LE32(pd + 184);
    v.partition_start = r.partition_start;
    v.partition_length = r.partition_length;
    // The partition header in the contents use: the unallocated space
    // bitmap's short_ad.
    v.bitmap_bytes = LE32(pd + 56 + 8) & 0x3FFFFFFF;
    v.bitmap_block = LE32(pd + 56 + 12);
    if (v.access_type != 1 && v.access_type != 4) RecordVolumeError(ctx, &v, kErrPartitionNotWritable);

    const uint8_t* lvd = r.lvd.data();
    v.block_size = LE32(lvd + 212);
    // Partition maps, walked by their length bytes inside the table and the
    // sector; a zero length ends the walk.
    uint32_t table_length = LE32(lvd + 264);
    uint32_t maps = LE32(lvd + 268);
    size_t end = std::min<size_t>(440 + size_t(table_length), r.lvd.size());
    size_t pos = 440;
    for (uint32_t m = 0; m < maps && pos + 2 <= end; ++m) {
        uint8_t type = lvd[pos], len = lvd[pos + 1];
        if (len == 0 || pos + len > end) break;
        if (type == 1) {
            v.map_kinds |= kMapType1;
        } else if (type == 2 && len >= 36) {
            if (RegidMatches("*UDF Virtual Partition", lvd + pos + 4)) v.map_kinds |= kMapVirtual;
            else if (RegidMatches("*UDF Sparable Partition", lvd + pos + 4)) v.map_kinds |= kMapSparable;
            else v.map_kinds |= kMapOther;
        } else {
            v.map_kinds |= kMapOther;
        }
        pos += len;
    }
    if (RegidMatches(kOstaDomain, lvd + 216)) {
        v.udf_revision = LE16(lvd + 216 + 24);
        if (IsDomainProtected(lvd + 216)) v.flags |= kVolDomainProtected;
    } else {
        RecordVolumeError(ctx, &v, kErrUnsupportedFormat);
        v.udf_revision = 0x0201;
    }
    v.fsd_extent_length = LE32(lvd + 248) & 0x3FFFFFFF;
    v.fsd_extent_block = LE32(lvd + 252);
    v.integrity_extent = {LE32(lvd + 432), LE32(lvd + 436)};
}

// The integrity sequence is read to its end: each descriptor supersedes
// the one before it, and one that names a next integrity extent continues
// the sequence there. The last descriptor is in force; it is the one read
// for the counts and the next unique id, and the one rewritten.
bool ReadIntegrity(RequestContext& ctx, UdfVolume& v) {
    constexpr int kMostExtents = 64;  // a chain longer than this loops
    std::vector<uint8_t> buf(v.sector_size);
    bool found = false;
    ExtentAd extent = v.integrity_extent;
    for (int hop = 0; hop < kMostExtents && extent.length >= v.sector_size; ++hop) {
        const uint32_t sectors = extent.length / v.sector_size;
        ExtentAd next{};
        for (uint32_t i = 0; i < sectors; ++i) {
            uint32_t s = extent.location + i;
            if (s > v.last_sector || !ReadSector(ctx, v, s, buf.data())) break;
            RequestContext probe;
            if (VerifyDescriptorTag(probe, kTagIntegrity, s, buf.size(), buf.data()) != kTagIntegrity) {
                // Leading damage is passed over; after a descriptor, a sector
                // that is none (a terminating descriptor, an unwritten
                // sector) ends the sequence.
                if (!found && hop == 0) continue;
                break;
            }
            uint64_t need = 80 + uint64_t(8) * LE32(buf.data() + 72) + LE32(buf.data() + 76);
            if (need > v.block_size || need > buf.size()) {
                RecordVolumeError(ctx, &v, kErrNoVolume);
                return false;
            }
            found = true;
            v.lvid_sector = s;
            v.integrity = buf;
            next = {LE32(buf.data() + 32), LE32(buf.data() + 36)};
            if (next.length) break;
        }
        extent = next;
    }
    if (!found) {
        RecordVolumeError(ctx, &v, kErrNoVolume);
        return false;
    }
    if (v.lvid_impl_length() > 45) {
        const uint8_t* iu = v.integrity.data() + v.lvid_impl_offset();
        if (LE16(iu + 40) > kMaxUdfRevision || LE16(iu + 42) > kMaxUdfRevision) {
            RecordVolumeError(ctx, &v, kErrUnsupportedFormat);
        }
    }
    if (LE32(v.integrity.data() + 28) == 0) RecordVolumeError(ctx, &v, kErrIntegrityOpen);
    return true;
}

bool ReadFileSet(RequestContext& ctx, UdfVolume& v) {
    std::vector<uint8_t> buf(v.block_size);
    uint32_t blocks = std::max<uint32_t>(1, (v.fsd_extent_length + v.block_size - 1) / v.block_size);
    for (uint32_t i = 0; i < blocks; ++i) {
        uint32_t b = v.fsd_extent_block + i;
        if (Volume_ReadLBN(ctx, b, 1, kTransferDescriptor, buf.data()) != 1) break;
        RequestContext probe;
        if (VerifyDescriptorTag(probe, kTagFileSet, b, buf.size(), buf.data()) != kTagFileSet) continue;
        v.fsd_block = b;
        if (!RegidMatches(kOstaDomain, buf.data() + 416)) RecordVolumeError(ctx, &v, kErrUnsupportedFormat);
        else if (IsDomainProtected(buf.data() + 416)) v.flags |= kVolDomainProtected;
        v.root_icb = LE32(buf.data() + 404);
        ctx.error = 0;
        return true;
    }
    RecordVolumeError(ctx, &v, kErrNoVolume);
    return false;
}

bool Recognise(RequestContext& ctx, UdfVolume& v) {
    DriveObject& d = *v.drive;
    v.sector_size = d.sector_size;
    v.last_sector = d.last_sector;
    if (v.sector_size < 2048 || v.sector_size > 65536) {
        RecordVolumeError(ctx, &v, kErrUnsupportedFormat);
        return false;
    }
    std::vector<uint8_t> buf(v.sector_size);

    // 1. The last readable sector near the end.
    for (uint32_t k = 0; k < 32 && k <= d.last_sector; ++k) {
        if (ReadSector(ctx, v, d.last_sector - k, buf.data())) {
            v.last_sector = d.last_sector - k;
            break;
        }
    }
    uint32_t n = v.last_sector;

    // 2. The volume recognition sequence.
    static constexpr struct {
        const char* id;
        uint32_t bit;
    } kIds[] = {{"CD001", kRecCd001}, {"BEA01", kRecBea01}, {"BOOT2", kRecBoot2}, {"CDW02", kRecCdw02},
                {"NSR02", kRecNsr02}, {"NSR03", kRecNsr03}, {"TEA01", kRecTea01}};
    for (uint32_t s = 32768 / v.sector_size; s <= n; ++s) {
        if (!ReadSector(ctx, v, s, buf.data())) break;
        uint32_t bit = 0;
        for (const auto& k : kIds) {
            if (std::memcmp(buf.data() + 1, k.id, 5) == 0) bit = k.bit;
        }
        if (!bit) break;
        if (bit != kRecCd001 || s == 16) v.recognition |= bit;
        if (bit == kRecTea01) break;
    }
    if (!v.recognition) return false;
    if (!(v.recognition & (kRecNsr02 | kRecNsr03))) RecordVolumeError(ctx, &v, kErrUnsupportedFormat);

    // 3. Anchors at 256, N and N-256.
    struct Anchor {
        uint32_t sector;
        uint16_t serial;
        ExtentAd main, reserve;
    };
    std::vector<Anchor> found;
    const Anchor* chosen = nullptr;
    for (uint32_t s : {256u, n, n >= 256 ? n - 256 : 0u}) {
        if (s == 0 || s > n || !ReadSector(ctx, v, s, buf.data())) continue;
        RequestContext probe;
        if (VerifyDescriptorTag(probe, kTagAnchor, s, buf.size(), buf.data()) != kTagAnchor) continue;
        Anchor a{s, LE16(buf.data() + 6), {LE32(buf.data() + 16), LE32(buf.data() + 20)},
                 {LE32(buf.data() + 24), LE32(buf.data() + 28)}};
        bool agrees = std::any_of(found.begin(), found.end(), [&](const Anchor& e) {
            return e.main.length == a.main.length && e.main.location == a.main.location &&
                   e.reserve.length == a.reserve.length && e.reserve.location == a.reserve.location;
        });
        found.push_back(a);
        if (agrees) {
            chosen = &found.back();
            break;
        }
    }
    if (found.empty()) {
        RecordVolumeError(ctx, &v, kErrNoVolume);
        return false;
    }
    if (!chosen) {
        RecordVolumeError(ctx, &v, kErrAnchorsDisagree);
        chosen = &found.front();
    }
    v.tag_serial = chosen->serial;

    // 4. The main descriptor sequence, else the reserve one.
    SequenceResult main_seq, reserve_seq;
    WalkSequence(ctx, v, chosen->main, main_seq);
    WalkSequence(ctx, v, chosen->reserve, reserve_seq);
    const SequenceResult* use = main_seq.complete ? &main_seq : reserve_seq.complete ? &reserve_seq : nullptr;
    if (!use) {
        RecordVolumeError(ctx, &v, kErrNoVolume);
        return false;
    }
    TakeSequence(ctx, v, *use);
    if (v.block_size != v.sector_size) {
        // Blocks map one to one onto sectors here.
        RecordVolumeError(ctx, &v, kErrUnsupportedFormat);
        return false;
    }

    // 5, 6. Integrity and file set descriptors.
    return ReadIntegrity(ctx, v) && ReadFileSet(ctx, v);
}

void DecidePartitionState(RequestContext& ctx, UdfVolume& v) {
    bool bitmap = v.bitmap != nullptr;
    if (v.access_type == 1) {
        if (!bitmap) {
            v.flags |= kVolReadOnlyPartition;
        } else {
            RecordVolumeError(ctx, &v, kErrPartitionNotWritable);
            v.flags |= kVolWritableBitmap;
        }
    } else if (v.access_type == 4) {
        if (bitmap) v.flags |= kVolWritableBitmap;
        else RecordVolumeError(ctx, &v, kErrPartitionNotWritable);
    } else {
        RecordVolumeError(ctx, &v, kErrPartitionNotWritable);
        if (bitmap) v.flags |= kVolWritableBitmap;
    }
    // Blocks map linearly; a virtual or sparable partition would need its
    // allocation or sparing table, which is not read, so it is never written.
    if (v.map_kinds & (kMapVirtual | kMapSparable)) v.flags |= kVolReadOnlyPartition;
}

UdfVolume* OpenVolumeOf(RequestContext& ctx) { return ctx.Volume(); }

bool WriteIntegrityDescriptor(RequestContext& ctx, UdfVolume& v, uint32_t kind);

// A closed integrity descriptor whose free count is not the bitmap's (space
// given back after its last write) is written once more.
void WriteFinalFreeCount(RequestContext& ctx, UdfVolume& v) {
    std::lock_guard lock(v.integrity_lock);
    const uint8_t* d = v.integrity.data();
    if (v.nesting != 0 || LE32(d + 28) != 1 || v.partition_number >= v.lvid_partitions()) return;
    if (LE32(d + 80 + 4 * size_t(v.partition_number)) == v.bitmap->free_count) return;
    WriteIntegrityDescriptor(ctx, v, kTransferIntegrityClose);
}

}  // namespace

uint32_t RecordVolumeError(RequestContext& ctx, UdfVolume* v, uint32_t code) {
    ctx.SetError(code);
    if (!v) return 0;
    uint32_t previous = v->first_error;
    v->flags |= kVolDamaged;
    if (!v->first_error) v->first_error = code;
    return previous;
}

UdfVolume* Volume_Open(RequestContext& ctx, DriveObject* drive, uint8_t option) {
    if (!drive || !ctx.mount) {
        ctx.SetError(kErrInvalidHandle);
        return nullptr;
    }
    auto owned = std::make_unique<UdfVolume>();
    UdfVolume* v = owned.get();
    v->drive = drive;
    v->option = option;
    if (option) v->flags |= kVolForced;
    // The volume is the mount's while it is read, so that its blocks are
    // reached through it.
    ctx.mount->volume = v;
    if (!Recognise(ctx, *v)) {
        ctx.mount->volume = nullptr;
        return nullptr;
    }
    v->nesting = 0;
    v->names = std::make_unique<NameCache>();
    v->locks = std::make_unique<LockTable>();
    if (v->bitmap_bytes) {
        uint32_t blocks = (v->bitmap_bytes + v->block_size - 1) / v->block_size;
        // A bitmap larger than one bit per block of the partition needs (or
        // reaching past the partition) is not one.
        uint64_t most = (uint64_t(v->partition_length) / 8 + 24) / v->block_size + 1;
        if (blocks <= most && uint64_t(v->bitmap_block) + blocks <= v->partition_length) {
            v->bitmap = LoadSpaceBitmap(ctx, v->bitmap_block, blocks);
        } else {
            RecordVolumeError(ctx, v, kErrBitmapMissing);
        }
    }
    DecidePartitionState(ctx, *v);
    if (v->recognition & kRecCd001) v->flags |= kVolIsoBridge;
    if (v->bitmap) {
        drive->is_free_sector = [v](uint32_t sector) {
            if (sector < v->partition_start) return false;
            uint32_t block = sector - v->partition_start;
            return block < v->partition_length && v->bitmap->IsFree(block);
        };
    }
    CheckVolumeTree(ctx);
    return owned.release();
}

void Volume_Close(RequestContext& ctx) {
    UdfVolume* v = OpenVolumeOf(ctx);
    if (!v) return;
    if (v->bitmap) {
        WriteBackSpaceBitmap(ctx, *v->bitmap);
        WriteFinalFreeCount(ctx, *v);
    }
    if (v->drive) v->drive->is_free_sector = nullptr;
    ctx.SetVolume(nullptr);
    delete v;
}

int Volume_ReadLBN(RequestContext& ctx, uint32_t block, uint32_t count, uint32_t kind, uint8_t* buffer) {
    UdfVolume* v = OpenVolumeOf(ctx);
    if (!v || block >= v->partition_length) {
        ctx.SetError(kErrOutsidePartition);
        return -1;
    }
    count = std::min(count, v->partition_length - block);
    uint32_t got = ReadDriveSectors(ctx, *v->drive, v->partition_start + block, count,
                                    kind == kTransferAv ? kTransferAv : 0, buffer);
    return static_cast<int>(got);
}

int Volume_WriteLBN(RequestContext& ctx, uint32_t block, uint32_t count, uint32_t kind, const uint8_t* buffer) {
    UdfVolume* v = OpenVolumeOf(ctx);
    if (!v || block >= v->partition_length) {
        ctx.SetError(kErrOutsidePartition);
        return -1;
    }
    count = std::min(count, v->partition_length - block);
    if (!CheckVolumeWritable(ctx, v->partition_start + block, count, kind, buffer)) return -1;
    return static_cast<int>(count);
}

uint32_t Volume_GetRootICB(RequestContext& ctx) {
    UdfVolume* v = OpenVolumeOf(ctx);
    return v ? v->root_icb : 0;
}

bool CheckVolumeWritable(RequestContext& ctx, uint32_t sector, uint32_t count, uint32_t kind, const uint8_t* buffer) {
    UdfVolume* v = OpenVolumeOf(ctx);
    if (!v) {
        ctx.SetError(kErrInvalidHandle);
        return false;
    }
    uint32_t f = v->flags;
    if (f & kVolForced) {
        if (f & kVolReadOnlyPartition) {
            ctx.SetError(kErrReadOnlyVolume);
            return false;
        }
    } else if (f & kVolDamaged) {
        ctx.SetError(kErrDamagedVolume);
        return false;
    } else if (f & (kVolWriteProtected | kVolDomainProtected)) {
        ctx.SetError(kErrWriteProtectedVolume);
        return false;
    } else if ((f & kVolReadOnlyPartition) || v->access_type == 1) {
        ctx.SetError(kErrReadOnlyVolume);
        return false;
    }
    return WriteDriveSectors(ctx, *v->drive, sector, count, kind == kTransferAv ? kTransferAv : 0, buffer) == count;
}

bool ReadVolumeLabel(RequestContext& ctx, int kind, DString& out, uint8_t* timestamp_out) {
    UdfVolume* v = OpenVolumeOf(ctx);
    if (!v) return false;
    struct Field {
        size_t offset, size;
    };
    uint32_t sector;
    Field f;
    switch (kind) {
        case 0: sector = v->pvd_sector; f = {24, 32}; break;
        case 1: sector = v->pvd_sector; f = {72, 128}; break;
        case 2: sector = v->lvd_sector; f = {84, 128}; break;
        case 3: sector = v->iuvd_sector; f = {116, 128}; break;
        case 4: sector = v->partition_start + v->fsd_block; f = {112, 128}; break;
        case 5: sector = v->partition_start + v->fsd_block; f = {304, 32}; break;
        case 6: sector = v->partition_start + v->fsd_block; f = {336, 32}; break;
        case 7: sector = v->partition_start + v->fsd_block; f = {368, 32}; break;
        default: ctx.SetError(kErrBadLabelKind); return false;
    }
    std::lock_guard lock(v->descriptor_lock);
    std::vector<uint8_t> buf(v->sector_size);
    if (!ReadSector(ctx, *v, sector, buf.data())) return false;
    out = ReadDStringField(buf.data() + f.offset, f.size);
    if (timestamp_out && kind <= 1) std::memcpy(timestamp_out, buf.data() + 376, kTimestampSize);
    return true;
}

bool ReadVolumeSummary(RequestContext& ctx, VolumeSummary& s) {
    UdfVolume* v = OpenVolumeOf(ctx);
    if (!v) return false;
    std::scoped_lock lock(v->descriptor_lock, v->integrity_lock);
    s = {};
    s.recognition = v->recognition;
    s.root_icb = v->root_icb;
    s.first_error = v->first_error;
    s.flags = v->flags;
    s.access_type = v->access_type;
    s.block_size = v->block_size;
    s.partition_start = v->partition_start;
    s.partition_length = v->partition_length;
    s.map_kinds = v->map_kinds;
    s.interchange = v->interchange;
    s.max_interchange = v->max_interchange;
    const uint8_t* lvid = v->integrity.data();
    s.integrity_type = LE32(lvid + 28);
    s.next_unique_id = LE64(lvid + 40);
    uint32_t len = v->lvid_impl_length();
    const uint8_t* iu = lvid + v->lvid_impl_offset();
    if (len >= 40) {
        s.files = LE32(iu + 32);
        s.directories = LE32(iu + 36);
    }
    if (len > 45) {
        s.min_read_revision = LE16(iu + 40);
        s.min_write_revision = LE16(iu + 42);
        s.max_write_revision = LE16(iu + 44);
    }
    return true;
}

bool AcceptVolumeRevisions(const VolumeSummary& s) {
    return s.min_write_revision >= 0x0200 && s.min_write_revision <= 0x0201 && s.min_read_revision <= 0x0201 &&
           s.max_write_revision >= 0x0200 && s.max_write_revision <= 0x0201;
}

namespace {

bool WriteIntegrityDescriptor(RequestContext& ctx, UdfVolume& v, uint32_t kind) {
    uint8_t* d = v.integrity.data();
    uint32_t parts = v.lvid_partitions();
    if (v.bitmap && v.partition_number < parts) PutLE32(d + 80 + 4 * size_t(v.partition_number), v.bitmap->free_count);
    MakeTimestamp(d + 16);
    uint32_t len = v.lvid_impl_length();
    uint8_t* iu = d + v.lvid_impl_offset();
    // Only what fits the implementation use that the disc has room for.
    if (len >= 32) FillImplementationRegid(iu);
    if (len >= 42) PutLE16(iu + 40, v.udf_revision);
    if (len >= 44) PutLE16(iu + 42, v.udf_revision);
    if (len >= 46) PutLE16(iu + 44, v.udf_revision);
    MakeDescriptorTag(v.stamp(), kTagIntegrity, v.lvid_impl_offset() + len, v.lvid_sector, d);
    return CheckVolumeWritable(ctx, v.lvid_sector, 1, kind, d);
}

}  // namespace

uint64_t NextUniqueId(RequestContext& ctx) {
    UdfVolume* v = OpenVolumeOf(ctx);
    if (!v) return 0;
    std::lock_guard lock(v->integrity_lock);
    uint8_t* field = v->integrity.data() + 40;
    uint64_t next = LE64(field);
    if ((next & 0xFFFFFFFFu) < 16) next = (next & ~uint64_t(0xFFFFFFFF)) | 16;
    uint64_t taken = next;
    ++next;
    if ((next & 0xFFFFFFFFu) < 16) next = (next & ~uint64_t(0xFFFFFFFF)) | 16;
    PutLE64(field, next);
    if (!WriteIntegrityDescriptor(ctx, *v, kTransferIntegrity)) return 0;
    return taken;
}

bool UpdateIntegrity(RequestContext& ctx, int action) {
    UdfVolume* v = OpenVolumeOf(ctx);
    if (!v) return false;
    std::lock_guard lock(v->integrity_lock);
    uint8_t* d = v->integrity.data();
    uint32_t type = LE32(d + 28);
    int nesting = v->nesting;
    auto restore = [&]() {
        v->nesting = nesting;
        PutLE32(d + 28, nesting == 0 ? 1 : type);
        return false;
    };
    uint32_t len = v->lvid_impl_length();
    uint8_t* iu = d + v->lvid_impl_offset();
    auto bump = [&](size_t offset, int delta) {
        if (len < offset + 4) return false;
        PutLE32(iu + offset, LE32(iu + offset) + static_cast<uint32_t>(delta));
        if (WriteIntegrityDescriptor(ctx, *v, kTransferIntegrity)) return true;
        PutLE32(iu + offset, LE32(iu + offset) - static_cast<uint32_t>(delta));
        return false;
    };
    switch (action) {
        case kIntegrityOpen:
            ++v->nesting;
            if (nesting == 0 || type == 1) {
                PutLE32(d + 28, 0);
                if (!WriteIntegrityDescriptor(ctx, *v, kTransferIntegrityOpen)) return restore();
            }
            return true;
        case kIntegrityClose:
            if (v->nesting > 0) --v->nesting;
            if (v->nesting == 0) {
                PutLE32(d + 28, 1);
                if (!WriteIntegrityDescriptor(ctx, *v, kTransferIntegrityClose)) return restore();
            }
            return true;
        case kFilesUp: return bump(32, 1);
        case kFilesDown: return bump(32, -1);
        case kDirsUp: return bump(36, 1);
        case kDirsDown: return bump(36, -1);
        default: return false;
    }
}

uint32_t VolumeFreeBlocks(RequestContext& ctx) {
    UdfVolume* v = OpenVolumeOf(ctx);
    return v && v->bitmap ? v->bitmap->free_count : 0;
}

uint16_t VolumeUdfRevision(RequestContext& ctx) {
    UdfVolume* v = OpenVolumeOf(ctx);
    return v ? v->udf_revision : 0xFFFF;
}

}  // namespace kiso::udf
