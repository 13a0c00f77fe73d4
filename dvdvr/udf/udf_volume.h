// The UDF volume on a mounted drive: recognition of the volume structures
// (recognition sequence, anchors, volume descriptor sequences, integrity
// and file set descriptors), the mapping of the partition's logical blocks
// to sectors, the guard on every block write, and the logical volume
// integrity descriptor that brackets every change.
#pragma once

#include "dvdvr/udf/descriptor_tag.h"
#include "dvdvr/udf/directory_slots.h"
#include "dvdvr/udf/drive_object.h"
#include "dvdvr/udf/dstring.h"
#include "dvdvr/udf/name_cache.h"
#include "dvdvr/udf/request_context.h"
#include "dvdvr/udf/space_bitmap.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kiso::udf {

// Volume error codes.
inline constexpr uint32_t kErrNoVolume = 0x2001;
inline constexpr uint32_t kErrEarlyFormatter = 0x2003;
inline constexpr uint32_t kErrUnsupportedFormat = 0x2004;
inline constexpr uint32_t kErrPartitionNotWritable = 0x2005;
inline constexpr uint32_t kErrAnchorsDisagree = 0x2006;
inline constexpr uint32_t kErrIntegrityOpen = 0x2009;
inline constexpr uint32_t kErrOutsidePartition = 0x2201;
inline constexpr uint32_t kErrReadOnlyVolume = 0x1006;
inline constexpr uint32_t kErrWriteProtectedVolume = 0x1007;
inline constexpr uint32_t kErrDamagedVolume = 0x1008;
inline constexpr uint32_t kErrBadLabelKind = 0x1102;

// Volume flags.
inline constexpr uint32_t kVolWriteProtected = 0x01;
inline constexpr uint32_t kVolDomainProtected = 0x02;
inline constexpr uint32_t kVolDamaged = 0x04;
inline constexpr uint32_t kVolReadOnlyPartition = 0x08;
inline constexpr uint32_t kVolWritableBitmap = 0x10;
inline constexpr uint32_t kVolIsoBridge = 0x20;
inline constexpr uint32_t kVolForced = 0x40;

// Recognition bits.
inline constexpr uint32_t kRecCd001 = 0x01, kRecBea01 = 0x02, kRecBoot2 = 0x04, kRecCdw02 = 0x08,
                          kRecNsr02 = 0x10, kRecNsr03 = 0x20, kRecTea01 = 0x40;

// Partition map kinds.
inline constexpr uint8_t kMapType1 = 0x01, kMapVirtual = 0x02, kMapSparable = 0x04, kMapOther = 0x08;

// Transfer kinds naming what a block transfer is for.
inline constexpr uint32_t kTransferDescriptor = 0x10000;
inline constexpr uint32_t kTransferIntegrityOpen = 0x20000;
inline constexpr uint32_t kTransferIntegrityClose = 0x40000;
inline constexpr uint32_t kTransferIntegrity = 0x80000;

enum IntegrityAction { kIntegrityOpen = 0, kIntegrityClose = 1, kFilesUp = 2, kFilesDown = 3, kDirsUp = 4, kDirsDown = 5 };

struct ExtentAd {
    uint32_t length = 0;  // bytes
    uint32_t location = 0;
};

struct UdfVolume {
    DriveObject* drive = nullptr;
    uint8_t option = 0;
    uint32_t flags = 0;
    uint32_t first_error = 0;
    uint32_t sector_size = 2048;
    uint32_t last_sector = 0;
    std::vector<uint8_t> integrity;  // one block
    int nesting = 0;
    uint32_t recognition = 0;
    uint16_t tag_serial = 0;
    uint32_t pvd_sector = 0, pd_sector = 0, lvd_sector = 0, iuvd_sector = 0, usd_sector = 0;
    uint32_t lvid_sector = 0, fsd_block = 0;
    uint16_t interchange = 0, max_interchange = 0;
    uint32_t access_type = 0;
    uint32_t partition_start = 0;
    uint32_t partition_length = 0;
    uint16_t partition_number = 0;
    uint32_t bitmap_block = 0, bitmap_bytes = 0;
    uint32_t block_size = 0;
    uint32_t fsd_extent_length = 0, fsd_extent_block = 0;
    ExtentAd integrity_extent;
    uint8_t map_kinds = 0;
    uint16_t udf_revision = 0x0201;
    uint32_t root_icb = 0;
    std::mutex descriptor_lock;
    std::mutex integrity_lock;
    std::unique_ptr<SpaceBitmap> bitmap;
    std::unique_ptr<NameCache> names;
    std::unique_ptr<LockTable> locks;
    DirectorySlotTable directory_slots;

    TagStamp stamp() const { return {udf_revision, tag_serial}; }
    // Integrity descriptor fields.
    uint32_t lvid_partitions() const { return LE32(integrity.data() + 72); }
    uint32_t lvid_impl_length() const { return LE32(integrity.data() + 76); }
    size_t lvid_impl_offset() const { return 80 + size_t(8) * lvid_partitions(); }
};

// First sector of the mounted volume's partition; 0 with no volume.
inline uint32_t PartitionStart(const RequestContext& ctx) {
    const UdfVolume* v = ctx.Volume();
    return v ? v->partition_start : 0;
}

struct VolumeSummary {
    uint32_t recognition = 0;
    uint32_t root_icb = 0;
    uint32_t first_error = 0;
    uint32_t flags = 0;
    uint32_t access_type = 0;
    uint32_t block_size = 0;
    uint32_t partition_start = 0;
    uint32_t partition_length = 0;
    uint8_t map_kinds = 0;
    uint16_t interchange = 0, max_interchange = 0;
    uint32_t integrity_type = 0;
    uint64_t next_unique_id = 0;
    uint32_t files = 0, directories = 0;
    uint16_t min_read_revision = 0, min_write_revision = 0, max_write_revision = 0;
};

// Recognises the volume on the drive and makes it the context's mount's
// volume; null when no usable UDF volume is there.
UdfVolume* Volume_Open(RequestContext& ctx, DriveObject* drive, uint8_t option);
void Volume_Close(RequestContext& ctx);

int Volume_ReadLBN(RequestContext& ctx, uint32_t block, uint32_t count, uint32_t kind, uint8_t* buffer);
int Volume_WriteLBN(RequestContext& ctx, uint32_t block, uint32_t count, uint32_t kind, const uint8_t* buffer);
uint32_t Volume_GetRootICB(RequestContext& ctx);

bool ReadVolumeLabel(RequestContext& ctx, int kind, DString& out, uint8_t* timestamp_out = nullptr);
bool ReadVolumeSummary(RequestContext& ctx, VolumeSummary& out);
// The revisions a mount accepts.
bool AcceptVolumeRevisions(const VolumeSummary& s);

uint64_t NextUniqueId(RequestContext& ctx);
bool UpdateIntegrity(RequestContext& ctx, int action);

uint32_t RecordVolumeError(RequestContext& ctx, UdfVolume* volume, uint32_t code);
// Guards a write of `count` sectors at `sector` by the volume's state and
// sends it to the drive.
bool CheckVolumeWritable(RequestContext& ctx, uint32_t sector, uint32_t count, uint32_t kind, const uint8_t* buffer);

uint32_t VolumeFreeBlocks(RequestContext& ctx);
uint16_t VolumeUdfRevision(RequestContext& ctx);

}  // namespace kiso::udf
