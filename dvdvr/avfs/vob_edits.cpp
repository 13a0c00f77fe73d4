// Removing sectors from a VOB, or splitting it, by editing the extent list
// of its VRO file and then the VOB table and the thumbnails.
#include "dvdvr/avfs/vob_edits.h"

#include <algorithm>

#include "dvdvr/avfs/avfs_log.h"
#include "dvdvr/avfs/disc_slots.h"
#include "dvdvr/avfs/slot_thumbnails.h"
#include "dvdvr/avfs/vob_objects.h"

namespace kiso::avfs {

namespace {

// Operation codes for AVFS_EditExtent(), whose success is a return of 1.
constexpr uint32_t kSplit = 2;
constexpr uint32_t kDelete = 1;

// True when the extents from `first` on hold at least `sectors` sectors.
bool RangeIsThere(AvFileObject& obj, uint32_t first, uint32_t sectors) {
    AvExtent e{};
    int offset = 0;
    if (!AVFS_GetExtent(obj, first, &e, &offset) || static_cast<uint32_t>(offset) > ExtentLength(e)) return false;
    // Just the part of the first extent from `first` on counts: 30 sectors into an extent of 100,
    // 70 are covered, and a range of 150 needs 80 more from the extents that follow.
    uint64_t covered = ExtentLength(e) - static_cast<uint32_t>(offset);
    while (covered < sectors) {
        AvExtent next{};
        if (!AVFS_GetExtentEX(obj, e, 1, &next)) return false;
        covered += ExtentLength(next);
        e = next;
    }
    return true;
}

// The VOB table and thumbnails after `removed` sectors went at `offset`
// of a VOB of `size` sectors at table position `number`.
Status AdjustTable(DiscSlot& slot, AvFileObject& obj, uint32_t number, uint32_t offset, uint32_t removed,
                   uint32_t* first_id, uint32_t* second_id) {
    // Still the size before the removal, as RemoveSectors() leaves obj.size alone.
    const uint32_t size = obj.size;
    uint32_t operation = kThumbCutEnd;
    Status r = kOk;
    *first_id = *second_id = 0;
    // The whole VOB went: its entry is removed and both ids stay 0.
    if (offset == 0 && removed == size) {
        r = slot.vobs.Edit(obj.file_type, obj.vob_id, 0, kEditRemove, nullptr);
        operation = kThumbVobDeleted;
    } else if (offset != 0 && uint64_t{offset} + removed < size) {
        // Sectors remain on both sides. With size 1000, offset 300 and 200 removed, the entry
        // shrinks to 300 and a new one of 500 follows it. Nothing removed means a plain split.
        r = slot.vobs.Edit(obj.file_type, obj.vob_id, offset, kEditResize, first_id);
        // The new entry is placed behind the id the resize handed back, which need not be assumed
        // equal to the old one.
        if (r == kOk) r = slot.vobs.Edit(obj.file_type, *first_id, size - offset - removed, kEditInsertAfter, second_id);
        operation = removed == 0 ? kThumbSplit : kThumbCutInside;
    } else {
        // A cut at the head or the tail leaves one piece. kThumbCutEnd serves both: at offset 0
        // the later pictures move down, and behind a tail cut there are none to move.
        r = slot.vobs.Edit(obj.file_type, obj.vob_id, size - removed, kEditResize, first_id);
    }
    // `number` is the position before the edits, which is what the thumbnail adjustment compares
    // with.
    if (r == kOk) AdjustThumbnails(obj.disc_id, obj.file_type, number, operation, offset, removed);
    return r;
}

}  // namespace

Status RemoveSectors(AvFileObject& obj, uint32_t first, uint32_t sectors, uint32_t* removed) {
    *removed = 0;
    if (sectors == 0) return kOk;
    // Checked up front so that a range running past the end of the file fails with nothing
    // removed.
    if (!RangeIsThere(obj, first, sectors)) return kEditFailed;
    while (*removed < sectors) {
        // Each deletion closes the gap: what is left of the range begins
        // at `first` again.
        AvExtent e{};
        // Puts an extent boundary at `first`, so that the deletion below cannot take sectors in
        // front of it.
        if (!AVFS_SplitAt(obj, first, &e)) return kEditFailed;
        const uint32_t want = sectors - *removed, length = ExtentLength(e);
        if (length > want) {
            AVFS_LOG(kLogInfo, "Edit Extent(SPLIT)  : origExtent length %d, position %d -> offset %d\n",
                     static_cast<int>(length), static_cast<int>(e.position), static_cast<int>(want));
            // The position field carries the cut's offset inside the extent here. With 40 sectors
            // wanted of an extent of 100, the call passes a length of 60 and an offset of 40.
            if (AVFS_EditExtent(obj, e, AvExtent{length - want, want}, kSplit) != 1) return kEditFailed;
            // Makes `e` describe the front piece and keeps the flag bits stored above the length.
            e.length = (e.length & ~kExtentLengthMask) | want;
        }
        AVFS_LOG(kLogInfo, "Edit Extent(DELETE) : deleteExtent length %d, position %d\n",
                 static_cast<int>(ExtentLength(e)), static_cast<int>(e.position));
        if (AVFS_EditExtent(obj, e, e, kDelete) != 1) return kEditFailed;
        *removed += ExtentLength(e);
    }
    return kOk;
}

// Cuts the file first, then the table and thumbnails, then closes the file. The handle is released
// on success alone; after any error the caller still owns it.
Status AVFS_DeleteVOB(std::unique_ptr<AvFileObject>& handle, uint32_t offset, uint32_t sectors, uint32_t* first_id,
                      uint32_t* second_id) {
    if (!handle) return kBadArgument;
    AvFileObject& obj = *handle;
    uint32_t ignored1 = 0, ignored2 = 0;
    if (!first_id) first_id = &ignored1;
    if (!second_id) second_id = &ignored2;
    const uint32_t kind = obj.access & 0xFF;
    // Zero sectors at a non-zero offset is allowed and splits the VOB there without removing data.
    // An empty VOB is refused, as every offset lies at or beyond its size.
    if (offset >= obj.size || (offset == 0 && sectors == 0) || (kind != kVobWrite && kind != kVobEdit))
        return kBadArgument;
    if (obj.ticket != 0 && !AVFS_ReleaseStreamID(obj)) return kNotFound;
    AVFS_LOG(kLogEntry, "AVFS_DeleteVOB(AVFILE = %p, offset = %d, s_size = %d)\n", static_cast<void*>(&obj),
             static_cast<int>(offset), static_cast<int>(sectors));
    DiscSlot* slot = MountedSlot(obj.disc_id);
    if (!slot) return kBadArgument;
    // Held from the lookup to the end, so that the position and start sector found here still hold
    // when the table is edited.
    std::lock_guard lock(slot->vobs.lock());
    uint32_t number = 0;
    if (slot->vobs.Find(obj.file_type, obj.vob_id, &number, nullptr) != kOk) return kNotFound;
    const uint32_t start = slot->vobs.StartSector(obj.file_type, obj.vob_id);
    AvExtent at{};
    if (!AVFS_GetExtent(obj, start + offset, &at, nullptr)) return kNoExtent;
    // Clipped to the VOB: 500 sectors at offset 900 of 1000 become 100, and the next VOB is not
    // touched.
    const uint32_t n = std::min(sectors, obj.size - offset);
    const bool splits = offset != 0 && uint64_t{offset} + n < obj.size;
    // A split needs one more entry. A full table has to be noticed now, before sectors are gone
    // from the file.
    if (splits && slot->vobs.Count(obj.file_type) >= kMaxVobsPerType) return kTableFull;

    uint32_t removed = 0;
    if (RemoveSectors(obj, start + offset, n, &removed) != kOk) {
        // The table follows the file: the VOB keeps its id and loses the
        // sectors that went, so every later VOB is still found.
        if (removed > 0) {
            slot->vobs.UpdateSize(obj.file_type, obj.vob_id, obj.size - removed);
            // The sectors that went began at `offset`, since each deletion closes its gap, so this
            // is a cut of `removed` sectors there.
            AdjustThumbnails(obj.disc_id, obj.file_type, number, kThumbCutEnd, offset, removed);
            obj.size -= removed;
            obj.position = std::min(obj.position, obj.size);
        }
        AVFS_LOG(kLogError, "AVFS_DeleteVOB() Error : %d of %d sectors removed\n", static_cast<int>(removed),
                 static_cast<int>(n));
        return kEditFailed;
    }
    if (Status r = AdjustTable(*slot, obj, number, offset, n, first_id, second_id); r != kOk) return r;

    if (AVFS_CloseFile(obj.disc_id, obj.file_id) != kOk) {
        AVFS_LOG(kLogError, "_AVFS_CloseFile() Error : vro file %d\n", static_cast<int>(obj.file_id));
        return kHostCloseFailed;
    }
    uint64_t bytes = 0;
    // The VRO file goes once its table is empty and it holds no bytes.
    if (slot->vobs.Count(obj.file_type) == 0 && AVFS_GetFileSize(obj.disc_id, obj.file_type, &bytes) && bytes == 0)
        if (Status r = AVFS_RemoveFile(obj.disc_id, FileTypePath(obj.file_type)); r != kOk) return r;
    handle.reset();
    AVFS_LOG(kLogSuccess, "AVFS_DeleteVOB() Success : vobID1 = %d, vobID2 = %d\n", static_cast<int>(*first_id),
             static_cast<int>(*second_id));
    return kOk;
}

}  // namespace kiso::avfs
