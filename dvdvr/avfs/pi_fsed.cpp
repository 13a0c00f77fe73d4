// The fsed table: splitting a VOB, removing a range from inside it, erasing
// the disc, and where a VOB's sectors lie. Replace, concatenate, move and
// write are slots without an operation.
#include <memory>

#include "dvdvr/avfs/disc_slots.h"
#include "dvdvr/avfs/folder_backend.h"
#include "dvdvr/avfs/pi_fsio.h"
#include "dvdvr/avfs/pi_handles.h"
#include "dvdvr/avfs/slot_thumbnails.h"
#include "dvdvr/avfs/thumb_store.h"
#include "dvdvr/avfs/vob_objects.h"
#include "kiso/byte_order.h"

namespace kiso::avfs {

namespace {

constexpr uint32_t kEraseMode = 1;


// Split on a folder or an offline mount: the VOBs lie end to end in their
// VRO data, so only the table and the thumbnails change.
PiResult SplitInTable(uint32_t slot_id, uint32_t type, uint32_t vob_id, uint32_t offset, int32_t* first,
                      int32_t* second) {
    DiscSlot* slot = MountedSlot(slot_id);
    if (!slot) return kPiFailed;
    // Held to the end, so that no other holder of this lock sees the table between the two edits,
    // when the VOB is already shortened and its second part not yet listed.
    std::lock_guard lock(slot->vobs.lock());
    uint32_t number = 0, size = 0;
    // The offset must lie strictly inside the VOB, as either end would leave an empty part. number
    // is looked up before the edits and tells AdjustThumbnails which VOB was split.
    if (slot->vobs.Find(type, vob_id, &number, &size) != kOk || offset == 0 || offset >= size) return kPiFailed;
    uint32_t head = 0, tail = 0;
    // A VOB of 1000 sectors split at 300 is first resized to 300, then a new one of 700 is
    // inserted after it; the second edit goes by the id the first one returned.
    if (slot->vobs.Edit(type, vob_id, offset, kEditResize, &head) != kOk ||
        slot->vobs.Edit(type, head, size - offset, kEditInsertAfter, &tail) != kOk)
        return kPiFailed;
    AdjustThumbnails(slot_id, type, number, kThumbSplit, offset, 0);
    *first = static_cast<int32_t>(head);
    *second = static_cast<int32_t>(tail);
    return kPiOk;
}

// Removes `sectors` at `offset` (0: splits there) of a VOB of a disc.
PiResult RemoveRange(void* disc, int32_t kind, uint32_t vob_id, int32_t offset, int32_t sectors, uint32_t* head,
                     uint32_t* tail) {
    if (vob_id == 0 || !head || !tail) return kPiBadArgument;
    vr::PiDiscHandle* h = nullptr;
    if (PiResult r = CheckDisc(disc, &h); r != kPiOk) return r;
    if (IsFolder(*h)) return kPiNotSupported;
    if (!IsVobKind(kind) || offset < 0 || sectors < 0) return kPiBadArgument;
    Status st = kOk;
    std::unique_ptr<AvFileObject> obj = AVFS_OpenVOB(h->slot, static_cast<uint32_t>(kind), vob_id, kVobEdit, &st);
    if (!obj) return TranslateB(st);
    // Both values are non-negative here, but their signed 32-bit sum could overflow, so they are
    // added in 64 bits. At least one sector must remain behind the range: of 1000 sectors, 699 at
    // offset 300 pass, while 700 are refused.
    const uint64_t end = uint64_t{static_cast<uint32_t>(offset)} + static_cast<uint32_t>(sectors);
    if (static_cast<uint32_t>(offset) >= obj->size || end >= obj->size) {
        AVFS_CloseVOB(*obj);
        return kPiBadArgument;
    }
    st = AVFS_DeleteVOB(obj, static_cast<uint32_t>(offset), static_cast<uint32_t>(sectors), head, tail);
    // obj can come back empty, and then there is nothing left to close here.
    if (obj) AVFS_CloseVOB(*obj);
    return TranslateB(st);
}

}  // namespace

}  // namespace kiso::avfs

using namespace kiso::avfs;

// Folder and offline mounts are split in the table alone; other discs go through RemoveRange with
// 0 sectors. A failed CheckDisc also falls through, and RemoveRange then repeats the check and
// supplies the error.
KISO_CAPI int32_t PiFsedSplitObject(void* disc, int32_t kind, uint32_t vobId, int32_t offset, int32_t* firstId,
                                    int32_t* secondId, int32_t) {
    vr::PiDiscHandle* h = nullptr;
    if (CheckDisc(disc, &h) == kPiOk) {
        DiscSlot* slot = MountedSlot(h->slot);
        if (slot && (IsFolder(*h) || slot->mount_kind == kKindOffline)) {
            // A negative offset has to be refused before the cast, which would turn -1 into
            // 4294967295.
            if (vobId == 0 || !firstId || !secondId || !IsVobKind(kind) || offset < 0) return kPiBadArgument;
            return SplitInTable(h->slot, static_cast<uint32_t>(kind), vobId, static_cast<uint32_t>(offset), firstId,
                                secondId);
        }
    }
    uint32_t head = 0, tail = 0;
    // If either id pointer is null, head is passed as null and RemoveRange answers kPiBadArgument,
    // so the stores below run only with both present.
    const PiResult r = RemoveRange(disc, kind, vobId, offset, 0, firstId && secondId ? &head : nullptr, &tail);
    if (r == kPiOk) {
        *firstId = static_cast<int32_t>(head);
        *secondId = static_cast<int32_t>(tail);
    }
    return r;
}

KISO_CAPI int32_t PiFsedDeleteObject(void* disc, int32_t kind, uint32_t vobId, int32_t offset, int32_t sectors,
                                     uint32_t* headId, uint32_t* tailId, int32_t) {
    // RemoveRange takes 0 sectors as a split, so a removal of nothing is stopped here.
    if (sectors == 0) return kPiBadArgument;
    return RemoveRange(disc, kind, vobId, offset, sectors, headId, tailId);
}

// Hands the code out through error and returns 0, unlike the concatenate and move slots, which
// return the code itself.
KISO_CAPI int32_t PiFsedReplaceObject(void*, int32_t, int32_t, int32_t, int32_t* error, int32_t) {
    if (error) *error = kPiNotSupported;
    return 0;
}

KISO_CAPI int32_t PiFsedConcatenateObject(void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    return kPiNotSupported;
}

KISO_CAPI int32_t PiFsedMoveObject(void*, int32_t, int32_t, int32_t, int32_t, int32_t) { return kPiNotSupported; }

KISO_CAPI void* PiFsedWriteObject(void*, int32_t, int32_t, int32_t, int32_t* error, int32_t) {
    if (error) *error = kPiNotSupported;
    return nullptr;
}

KISO_CAPI int32_t PiFsedInitialize(void* disc, int32_t mode, int32_t option, int32_t) {
    vr::PiDiscHandle* h = nullptr;
    if (PiResult r = CheckDisc(disc, &h); r != kPiOk) return r;
    if (mode != static_cast<int32_t>(kEraseMode)) return kPiBadArgument;
    if (IsFolder(*h)) return TranslateA(FolderErase(h->slot));
    return TranslateA(AVFS_InitializeDisc(h->slot, static_cast<uint32_t>(option)));
}

// The object handle only leads to the disc; the VOB is named in query, a record of 24 bytes in
// little-endian words. The VOB id and a reference extent go in, and length, position and offset
// come back from byte 12 on. A failure leaves the record as it was.
KISO_CAPI int32_t PiFsedExtraCommand(const vr::PortInfo* port, int32_t kind, void* object, void* query) {
    if (PiResult r = CheckPort(port); r != kPiOk) return r;
    if (IsFolderPort(*port)) return kPiNotSupported;
    PiObjectHandle* o = nullptr;
    if (PiResult r = CheckObject(object, kCheckRead, &o); r != kPiOk) return r;
    if (!IsVobKind(kind) || !query) return kPiBadArgument;
    auto* q = static_cast<uint8_t*>(query);
    const uint32_t vob_id = kiso::bytes::LoadLE32(q);
    const AvExtent reference{kiso::bytes::LoadLE32(q + 4), kiso::bytes::LoadLE32(q + 8)};
    Status st = kOk;
    std::unique_ptr<AvFileObject> obj =
        AVFS_OpenVOB(o->disc->slot, static_cast<uint32_t>(kind), vob_id, kVobRead, &st);
    if (!obj) return TranslateB(st);
    AvExtent e{};
    int offset = 0;
    // A reference of length 0 selects the plain lookup, the one that also yields an offset;
    // otherwise the offset word is stored as 0.
    const bool found = reference.length != 0 ? AVFS_GetExtentEX(*obj, reference, 2, &e)
                                             : AVFS_GetExtent(*obj, 0, &e, &offset);
    // Closed before the result is looked at, so both outcomes release the VOB.
    AVFS_CloseVOB(*obj);
    if (!found) return kPiSystemCall;
    kiso::bytes::StoreLE32(q + 12, e.length);
    kiso::bytes::StoreLE32(q + 16, e.position);
    kiso::bytes::StoreLE32(q + 20, reference.length != 0 ? 0 : static_cast<uint32_t>(offset));
    return kPiOk;
}
