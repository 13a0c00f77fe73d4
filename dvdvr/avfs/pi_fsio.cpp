// The fsio table: mount and unmount, disc information, drive control, the
// navigation data as one file, sessions and VOB objects through handles,
// and the extra commands. The hard-disk folder (module 100) has its bodies
// in folder_fsio.
#include "dvdvr/avfs/pi_fsio.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "dvdvr/avfs/avfs_log.h"
#include "dvdvr/avfs/disc_records.h"
#include "dvdvr/avfs/disc_slots.h"
#include "dvdvr/avfs/folder_fsio.h"
#include "dvdvr/avfs/folder_objects.h"
#include "dvdvr/avfs/nav_ifo.h"
#include "dvdvr/avfs/pi_handles.h"
#include "dvdvr/avfs/pi_transfer.h"
#include "dvdvr/avfs/slot_thumbnails.h"
#include "dvdvr/avfs/vob_objects.h"
#include "dvdvr/avfs/volume_probe.h"
#include "kiso/byte_order.h"

namespace kiso::avfs {

namespace {

// Top bit of the mount mode. MountDrive tests it apart from the low byte, which carries the
// access, so it can go with either access; it leaves out the volume checks after a mount.
constexpr uint32_t kModeSkipChecks = 0x80000000;
// The one bit of a caller's create flags that PiFsioCreateObject lets through into the object's
// access word.
constexpr uint32_t kCreateFlag = 0x1000000;
constexpr uint16_t kNsr03 = 3;
// UDF revisions are written as hexadecimal digits, so 0x200 is revision 2.00.
constexpr uint16_t kUdfRevision200 = 0x200;

// Extra commands.
constexpr int32_t kCmdVobInfoFirst = 2, kCmdVobInfoLast = 4;
// Takes no arguments: in and out are ignored, and the port only has to pass CheckPort.
constexpr int32_t kCmdRescanDrives = 0x100FF;
// For the thumbnail pair, in holds the key of five words and out the picture, in both directions.
// The folder path command takes a disc handle in in and reads the path from out.
constexpr int32_t kCmdSetThumbnail = 0x1000000, kCmdGetThumbnail = 0x2000000, kCmdSetFolderPath = 0x3000000;


// Module ids of drives count from 1, so id 1 gives 'A' and id 4 gives 'D'. Folder ports must be
// sorted out before this, as their id 100 is no drive letter.
char DriveLetter(const vr::PortInfo& port) { return static_cast<char>('A' + port.moduleId - 1); }

// The VOB object a handle stands for during one call.
AvFileObject ObjectOf(const PiObjectHandle& h, uint32_t fill_mode = 0) {
    // This is a snapshot: what the AVFS call changes in it reaches the handle only if the caller
    // copies it back, with CopyBack or field by field.
    AvFileObject obj{};
    obj.disc_id = h.disc->slot;
    obj.file_id = h.file_id;
    obj.vob_id = h.vob_id;
    obj.file_type = h.kind;
    obj.access = h.access;
    obj.size = h.sectors;
    obj.position = h.position;
    // A negative rate counts as 0, so the cast to unsigned cannot turn it into a huge one. The
    // division drops the remainder: 10080999 becomes 10080.
    obj.rate_kbps = static_cast<uint32_t>(std::max(h.rate, 0)) / 1000;
    obj.fill_mode = fill_mode;
    obj.ticket = h.ticket;
    obj.damaged_packs = h.damaged_packs;
    return obj;
}

// The handle of a VOB object just created or opened, with the session's
// values when one is given; without memory the VOB is closed again.
PiObjectHandle* HandleFor(vr::PiDiscHandle* disc, AvFileObject& obj, const PiSessionHandle* session) {
    // Without a session, direction, rate and peak keep the defaults of PiObjectHandle.
    PiObjectHandle init;
    init.disc = disc;
    init.kind = obj.file_type;
    init.file_id = obj.file_id;
    init.access = obj.access;
    init.vob_id = obj.vob_id;
    init.sectors = obj.size;
    init.position = obj.position;
    if (session) {
        init.direction = session->direction;
        init.rate = session->rate;
        init.peak = session->peak;
    }
    // The ticket has to move into the handle, because the AvFileObject is gone after the call and
    // ObjectOf builds the next one from the handle.
    init.ticket = obj.ticket;
    PiObjectHandle* o = MakeObject(init);
    // No handle means that nobody could close the VOB later, so it is closed here; the callers
    // then only report kPiNoMemory.
    if (!o) AVFS_CloseVOB(obj);
    return o;
}

// Saves the fields that a read or write moves on, so that the next call continues at the new
// position with the current ticket. It runs after short transfers too, since part of the data may
// have gone through.
void CopyBack(PiObjectHandle& h, const AvFileObject& obj) {
    h.sectors = obj.size;
    h.position = obj.position;
    h.ticket = obj.ticket;
    h.damaged_packs = obj.damaged_packs;
}

// Maps the caller's fill code to the mode AVFS_ReadVOB works with. A code outside the list is no
// error: 0 and 0x2000000, for example, both give zeros.
uint32_t FillModeOf(int32_t fill) {
    switch (static_cast<uint32_t>(fill)) {
        case 0x1000000: return kFillAsRead;
        case 0x3000000: return kFillOnes;
        case 0x4000000: return kFillAsReadToo;
        case 0x5000000: return kFillPadding;
        default: return kFillZeros;
    }
}

// Closes the VRO files still open in a slot after a failed image write.
void CloseVroFiles(uint32_t slot) {
    for (uint32_t type = kTypeMovie; type <= kTypeAudio; ++type) {
        // An id of 0 means that the file of this type is not open in the slot, so there is nothing
        // to close. A failed close is logged and the loop goes on to the remaining types.
        const uint32_t id = OpenFileId(slot, FileTypePath(type));
        if (id && AVFS_CloseFile(slot, id) != kOk)
            AVFS_LOG(kLogError, "_ramWriteIfo() Error : vro file %d\n", static_cast<int>(type - 1));
    }
}

// Releases a VOB object that an edit left with the caller.
void Release(std::unique_ptr<AvFileObject>& obj) {
    // The edit calls take the unique_ptr by reference and may leave it empty, hence the test. The
    // reset makes a second Release harmless.
    if (obj) AVFS_CloseVOB(*obj);
    obj.reset();
}

// The disc's contents record (the handle's disc is mounted).
void FillDiscContents(uint32_t slot, uint8_t* record) {
    // The tag in the caller's record asks for the programs as well. It is read first, because
    // BeginContents starts the same record anew.
    const bool programs = kiso::bytes::LoadLE32(record) == kContentsTag;
    BeginContents(record);
    uint8_t stat[kFileStatSize] = {};
    // From here on a failure just ends the filling and the record keeps what it has so far.
    // PiFsioGetDiscInfo still returns kPiOk, so the caller must judge by the record.
    if (AVFS_StatFile(slot, kIfoPath, stat) != kOk) return;
    const uint64_t ifo_bytes = kiso::bytes::LoadLE64(stat + kFileStatSizeOffset);
    uint64_t vro_sectors = 0;
    for (uint32_t type = kTypeMovie; type <= kTypeAudio; ++type) {
        uint64_t bytes = 0;
        // A type whose size cannot be had adds nothing. Each file is rounded down to whole sectors
        // before it is added.
        if (AVFS_GetFileSize(slot, type, &bytes)) vro_sectors += bytes / kSectorBytes;
    }
    // Both totals are 64 bits wide and the record fields 32, so larger values are stored as
    // UINT32_MAX instead of wrapping to a small number.
    kiso::bytes::StoreLE32(record + contents::kIfoBytes, static_cast<uint32_t>(std::min<uint64_t>(ifo_bytes, UINT32_MAX)));
    kiso::bytes::StoreLE32(record + contents::kVroSectors,
                           static_cast<uint32_t>(std::min<uint64_t>(vro_sectors, UINT32_MAX)));
    // The size comes from the disc and decides how much memory is asked for, so it is held between
    // 512 bytes and kMaxContentsImage before the allocation.
    if (ifo_bytes < 512 || ifo_bytes > kMaxContentsImage) return;
    std::vector<uint8_t> image;
    try {
        // An allocation failure is caught here, so that no exception leaves through the C
        // interface.
        image.resize(static_cast<size_t>(ifo_bytes));
    } catch (const std::bad_alloc&) {
        return;
    }
    uint32_t file = 0;
    if (AVFS_OpenFile(slot, kIfoPath, kFileRead, &file) != kOk) return;
    const int got = AVFS_ReadFile(slot, file, image.data(), static_cast<uint32_t>(image.size()));
    AVFS_CloseFile(slot, file);
    // Only a complete image is parsed. A negative result is tested first, since the cast to
    // unsigned would turn it into a large number.
    if (got < 0 || static_cast<uint64_t>(got) != ifo_bytes) return;
    FillContentsFromImage(image, programs, NavPatch(), record);
}

// Mounts a drive and returns its handle, or returns null and sets *code. The steps are: take a
// slot, check the volume, make the handle; the first failing status skips the rest and leads to
// the common cleanup at the end.
void* MountDrive(const vr::PortInfo& port, uint32_t mode, const char* folder, PiResult* code) {
    const uint32_t low = mode & 0xFF;
    // An offline mount needs both the mode bit and a folder; without a folder the bit is ignored
    // and the drive is mounted with the access in the low byte.
    const bool offline = (mode & kMountOffline) && folder;
    const char drive[2] = {DriveLetter(port), 0};
    uint32_t slot = 0;
    Status st = AVFS_Initalize(drive, offline ? (kMountOffline | kMountRead) : low, &slot, folder);
    // The UDF library gives no error class for a medium without any volume
    // recognition sequence: what the medium holds tells more.
    const bool unrecognised = st == kDriveError;
    if (st == kOk && !(mode & kModeSkipChecks)) {
        FsDiscInfo info{};
        st = AVFS_GetDiscInfo(slot, 0, &info);
        // Only an NSR03 volume with minimum write revision 2.00 passes. A volume with revision
        // 0x201, for example, is refused although it was mounted without error.
        if (st == kOk && (info.fs_type != kNsr03 || info.min_write_revision != kUdfRevision200)) st = 0xC0000041;
        // Flag bit 0 stands in the way of a read/write mount only; the same disc can still be
        // mounted for reading, and an offline mount skips this test.
        if (st == kOk && low == kMountReadWrite && !offline && (info.flags & 1)) st = 0xC0000032;
    }
    void* handle = nullptr;
    if (st == kOk) {
        handle = MakeDiscHandle(low, slot, port);
        if (!handle) st = kNoMemory;
    }
    if (st == kOk) return handle;
    // A slot was taken although the mount failed later, so it is given back. Slot 0 means that
    // none was assigned.
    if (slot) AVFS_Terminate(slot);
    *code = TranslateA(st);
    if (*code == kPiNoDvdVrVolume || *code == kPiNotNsr03) {
        *code = ForeignFsCode(drive[0]);
    } else if (unrecognised) {
        // Here the foreign file system code replaces the translated status only if it is more
        // specific than kPiForeignFs; otherwise the drive error stays.
        if (const PiResult foreign = ForeignFsCode(drive[0]); foreign != kPiForeignFs) *code = foreign;
    }
    return nullptr;
}

// Reads the navigation data, or only asks for its size. Returns the byte count, or 0 with the
// reason in *error; the one case with both a count and an error is kPiNavUnreadable.
PiResult ReadDiscIfo(uint32_t slot, uint8_t* buffer, int32_t size, int32_t* error) {
    Status st = kOk;
    std::unique_ptr<RtrIfo> ifo = AVFS_OpenIFO(slot, kIfoRead, &st);
    // If opening for reading fails, opening for writing is tried. If that fails too, st holds the
    // status of this second attempt, and that is what the caller gets.
    if (!ifo) ifo = AVFS_OpenIFO(slot, kIfoWrite, &st);
    if (!ifo) return Answer(error, TranslateB(st), 0);
    const uint64_t stored = ifo->size();
    uint32_t n = 0;
    bool whole = false;
    // A null buffer with size 0 is the size query: data of 40000 bytes returns 40000 and nothing
    // is read. The result is capped at INT32_MAX so that it stays positive. Empty data takes the
    // normal read path instead.
    if (!buffer && size == 0 && stored != 0) {
        n = static_cast<uint32_t>(std::min<uint64_t>(stored, INT32_MAX));
        whole = true;
    } else {
        n = AVFS_ReadIFO(ifo.get(), buffer, static_cast<uint32_t>(size));
        // kVroWithoutNavData counts as a complete read as long as the byte count is right; it is
        // passed on as a warning further down.
        whole = n == static_cast<uint32_t>(size) && (ifo->last_error == kOk || ifo->last_error == kVroWithoutNavData);
    }
    if (!whole) {
        // The reason is copied before AVFS_CloseIFO, which takes the owning pointer by reference,
        // so ifo must not be read after it.
        const Status why = ifo->last_error;
        AVFS_CloseIFO(ifo);
        return Answer(error, TranslateB(why), 0);
    }
    const bool unreadable = ifo->last_error == kVroWithoutNavData;
    if (Status r = AVFS_CloseIFO(ifo); r != kOk) return Answer(error, TranslateB(r), 0);
    if (unreadable) *error = kPiNavUnreadable;
    return static_cast<PiResult>(n);
}

// Writes the whole navigation data in one go and returns size, or 0 with the reason in *error.
// Closing belongs to the write: if it fails, the call fails even though all bytes were accepted.
PiResult WriteDiscIfo(uint32_t slot, const uint8_t* buffer, int32_t size, int32_t* error) {
    Status st = kOk;
    std::unique_ptr<RtrIfo> ifo = AVFS_OpenIFO(slot, kIfoWrite, &st);
    if (!ifo) return Answer(error, TranslateB(st), 0);
    const uint32_t n = AVFS_WriteIFO(ifo.get(), buffer, static_cast<uint32_t>(size));
    if (n == static_cast<uint32_t>(size) && ifo->last_error == kOk) {
        if (Status r = AVFS_CloseIFO(ifo); r != kOk) return Answer(error, TranslateB(r), 0);
        return size;
    }
    // A short count without an error status still has to give a reason, so it becomes kShortWrite.
    const Status why = ifo->last_error != kOk ? ifo->last_error : kShortWrite;
    AVFS_CloseIFO(ifo);
    CloseVroFiles(slot);
    return Answer(error, TranslateB(why), 0);
}

// Answers queries on a mounted disc's VOB list. The command number itself, 2 to 4, is the file
// type. out points to four words, which serve as input and output.
PiResult VobInfo(int32_t kind, void* in, void* out) {
    vr::PiDiscHandle* disc = nullptr;
    if (PiResult r = CheckDisc(in, &disc); r != kPiOk) return r;
    if (!out) return kPiBadArgument;
    DiscSlot* slot = MountedSlot(disc->slot);
    if (!slot) return kPiNotMounted;
    auto* words = static_cast<uint32_t*>(out);
    const uint32_t type = static_cast<uint32_t>(kind);
    // The count is filled in for each kind of query, even when the lookup after it finds nothing.
    words[0] = slot->vobs.Count(type);
    // A non-zero words[1] is looked up and words[2] and words[3] are filled. Otherwise a non-zero
    // words[2] is the key and words[1] and words[3] are filled. words[1] wins if both are set, so
    // a caller reusing the block must clear it; with both at 0 only the count is returned.
    if (words[1] != 0) return TranslateB(slot->vobs.Find(type, words[1], &words[2], &words[3]));
    if (words[2] != 0) return TranslateB(slot->vobs.EntryAt(type, words[2], &words[1], &words[3]));
    return kPiOk;
}

}  // namespace

}  // namespace kiso::avfs

using namespace kiso::avfs;

KISO_CAPI void* PiFsioMountDisc(const vr::PortInfo* port, uint32_t mode, int32_t* error, const char* folder) {
    if (!error) return nullptr;
    *error = 0;
    const uint32_t low = mode & 0xFF;
    // Only the low byte is compared, so the higher bits, such as kMountOffline and
    // kModeSkipChecks, do not make a mode invalid.
    if (low != kMountRead && low != kMountReadWrite) return Answer<void*>(error, kPiBadArgument, nullptr);
    if (PiResult r = CheckPort(port); r != kPiOk) return Answer<void*>(error, r, nullptr);
    if (IsFolderPort(*port)) return FolderMountDisc(*port, mode, folder, error);
    PiResult code = kPiOk;
    void* handle = MountDrive(*port, mode, folder, &code);
    *error = code;
    return handle;
}

KISO_CAPI int32_t PiFsioUnmountDisc(void* disc, int32_t, int32_t) {
    vr::PiDiscHandle* h = nullptr;
    if (PiResult r = CheckDisc(disc, &h); r != kPiOk) return r;
    if (IsFolder(*h)) return FolderUnmountDisc(*h);
    // If the slot cannot be ended, the handle stays valid, so the caller can try again. It is
    // freed only after success.
    if (Status st = AVFS_Terminate(h->slot); st != kOk) return TranslateA(st);
    FreeHandle(h);
    return kPiOk;
}

KISO_CAPI int32_t PiFsioGetDiscInfo(void* disc, const void* rateSpec, void* discInfo, void* discContents) {
    if (!discInfo) return kPiBadArgument;
    vr::PiDiscHandle* h = nullptr;
    if (PiResult r = CheckDisc(disc, &h); r != kPiOk) return r;
    if (IsFolder(*h))
        return FolderGetDiscInfo(*h, static_cast<uint8_t*>(discInfo), static_cast<uint8_t*>(discContents));
    uint32_t kind = 0;
    int32_t rate = 0, peak = 0;
    uint32_t kbps = 0;
    // The optional rate specification is three little-endian words: kind, rate and peak. Kind 1
    // counts with the rate and kind 0 with the peak, so kind 1 with a rate of 8000000 gives 8000.
    if (rateSpec) {
        const auto* spec = static_cast<const uint8_t*>(rateSpec);
        kind = kiso::bytes::LoadLE32(spec);
        rate = static_cast<int32_t>(kiso::bytes::LoadLE32(spec + 4));
        peak = static_cast<int32_t>(kiso::bytes::LoadLE32(spec + 8));
        if (rate < 0 || peak < 0 || rate > kMaxRate || peak > kMaxRate || kind > 1) return kPiBadArgument;
        kbps = static_cast<uint32_t>(kind == 1 ? rate : peak) / 1000;
    }
    char name[info::kVolumeNameSize] = {};
    FsDiscInfo fs{};
    // AVFS_GetDiscInfo writes the volume name through this pointer, so it must be set before the
    // call. The last byte is then forced to 0 to keep the name terminated at full length.
    fs.name = name;
    if (Status st = AVFS_GetDiscInfo(h->slot, kbps, &fs); st != kOk) return TranslateA(st);
    name[sizeof name - 1] = 0;
    WriteDiscInfo(static_cast<uint8_t*>(discInfo), fs, name, rateSpec != nullptr, kind, rate, peak);
    if (discContents) FillDiscContents(h->slot, static_cast<uint8_t*>(discContents));
    return kPiOk;
}

KISO_CAPI int32_t PiFsioControlDisc(const vr::PortInfo* port, int32_t command, int32_t*) {
    if (PiResult r = CheckPort(port); r != kPiOk) return r;
    // A folder has no drive to control: commands 1 and 2 succeed without doing anything and the
    // others are refused.
    if (IsFolderPort(*port)) return command == 1 || command == 2 ? kPiOk : kPiAccess;
    if (command < 1 || command > 3) return kPiAccess;
    const char drive[2] = {DriveLetter(*port), 0};
    return TranslateA(AVFS_ControlDisc(drive, static_cast<uint32_t>(command)));
}

KISO_CAPI int32_t PiFsioReadIfo(void* disc, int32_t kind, void* buffer, int32_t size, int32_t* error, int32_t) {
    if (!error) return 0;
    *error = 0;
    if ((!buffer && size != 0) || size < 0 || (kind != 1 && kind != 2)) return Answer(error, kPiBadArgument, 0);
    vr::PiDiscHandle* h = nullptr;
    if (PiResult r = CheckDisc(disc, &h); r != kPiOk) return Answer(error, r, 0);
    // Kind 2 passes the first check but is refused here, after the handle check, so a bad handle
    // is reported ahead of the kind.
    if (kind != 1) return Answer(error, kPiBadArgument, 0);
    if (IsFolder(*h)) return FolderReadIfoBody(*h, static_cast<uint8_t*>(buffer), size, error);
    return ReadDiscIfo(h->slot, static_cast<uint8_t*>(buffer), size, error);
}

KISO_CAPI int32_t PiFsioWriteIfo(void* disc, int32_t kind, const void* buffer, int32_t size, int32_t* error, int32_t) {
    if (!error) return 0;
    *error = 0;
    if (!buffer || size <= 0 || kind != 1) return Answer(error, kPiBadArgument, 0);
    vr::PiDiscHandle* h = nullptr;
    if (PiResult r = CheckDisc(disc, &h); r != kPiOk) return Answer(error, r, 0);
    if (IsFolder(*h)) return FolderWriteIfoBody(*h, static_cast<const uint8_t*>(buffer), size, error);
    return WriteDiscIfo(h->slot, static_cast<const uint8_t*>(buffer), size, error);
}

KISO_CAPI void* PiFsioOpenSession(void* disc, int32_t direction, int32_t rate, int32_t peakRate, int32_t,
                                  int32_t* error, int32_t) {
    if (!error) return nullptr;
    *error = 0;
    if ((direction != 0 && direction != 1) || rate <= 0 || peakRate <= 0)
        return Answer<void*>(error, kPiBadArgument, nullptr);
    // A rate equal to kMaxRate is already too high here, while PiFsioGetDiscInfo still accepts it.
    // The peak only has to be positive.
    if (rate >= kMaxRate) return Answer<void*>(error, kPiRateTooHigh, nullptr);
    vr::PiDiscHandle* h = nullptr;
    if (PiResult r = CheckDisc(disc, &h); r != kPiOk) return Answer<void*>(error, r, nullptr);
    PiSessionHandle* s = MakeSession(h, static_cast<uint32_t>(direction), rate, peakRate);
    if (!s) *error = kPiNoMemory;
    return s;
}

KISO_CAPI int32_t PiFsioCloseSession(void* session, int32_t, int32_t) {
    if (PiResult r = CheckSession(session, nullptr); r != kPiOk) return r;
    // Objects on a drive copied direction, rate and peak when they were made, so they do not need
    // the session any more.
    FreeHandle(session);
    return kPiOk;
}

KISO_CAPI void* PiFsioCreateObject(void* disc, int32_t kind, uint32_t* vobId, void* session, int32_t* error,
                                   uint32_t* flags) {
    if (!error) return nullptr;
    *error = 0;
    if (!vobId) return Answer<void*>(error, kPiBadArgument, nullptr);
    vr::PiDiscHandle* h = nullptr;
    if (PiResult r = CheckDisc(disc, &h); r != kPiOk) return Answer<void*>(error, r, nullptr);
    PiSessionHandle* s = nullptr;
    if (CheckSession(session, &s) != kPiOk || !IsVobKind(kind)) return Answer<void*>(error, kPiBadArgument, nullptr);
    if (IsFolder(*h)) return FolderCreateObjectBody(h, kind, vobId, s, error);
    Status st = kOk;
    uint32_t id = 0;
    std::unique_ptr<AvFileObject> obj = AVFS_CreateVOB(h->slot, static_cast<uint32_t>(kind), &id, &st);
    if (!obj) return Answer<void*>(error, TranslateB(st), nullptr);
    // Other flag bits are dropped: 0x1000003 adds only 0x1000000. This must come before HandleFor,
    // which copies the access into the handle.
    obj->access |= flags ? (*flags & kCreateFlag) : 0;
    PiObjectHandle* o = HandleFor(h, *obj, s);
    if (!o) return Answer<void*>(error, kPiNoMemory, nullptr);
    *vobId = id;
    return o;
}

KISO_CAPI void* PiFsioOpenObject(void* disc, int32_t kind, uint32_t vobId, uint32_t access, void* session,
                                 int32_t* error, int32_t) {
    if (!error) return nullptr;
    *error = 0;
    if (vobId == 0) return Answer<void*>(error, kPiBadArgument, nullptr);
    vr::PiDiscHandle* h = nullptr;
    if (PiResult r = CheckDisc(disc, &h); r != kPiOk) return Answer<void*>(error, r, nullptr);
    PiSessionHandle* s = nullptr;
    // A bad or missing session is no error by itself; it only rules out access other than reading.
    const bool with_session = CheckSession(session, &s) == kPiOk;
    if ((access != kVobRead && !with_session) || !IsVobKind(kind)) return Answer<void*>(error, kPiBadArgument, nullptr);
    uint32_t vob_access = 0;
    // 7 and 16 both mean plain editing. 0x110 and 0x210 are 16 with an extra bit that picks where
    // writing goes: at the head or behind the tail.
    switch (access) {
        case 1: vob_access = kVobRead; break;
        case 7:
        case 16: vob_access = kVobEdit; break;
        case 0x110: vob_access = kVobEdit | kWriteAtHead; break;
        case 0x210: vob_access = kVobEdit | kWriteBehindTail; break;
        default: return Answer<void*>(error, kPiBadArgument, nullptr);
    }
    if (IsFolder(*h))
        return access == 1 ? FolderOpenObjectBody(h, kind, vobId, with_session ? s : nullptr, error)
                           : Answer<void*>(error, kPiBadArgument, nullptr);
    Status st = kOk;
    std::unique_ptr<AvFileObject> obj = AVFS_OpenVOB(h->slot, static_cast<uint32_t>(kind), vobId, vob_access, &st);
    if (!obj) return Answer<void*>(error, TranslateB(st), nullptr);
    PiObjectHandle* o = HandleFor(h, *obj, with_session ? s : nullptr);
    if (!o) return Answer<void*>(error, kPiNoMemory, nullptr);
    return o;
}

KISO_CAPI int32_t PiFsioCloseObject(void* object, int32_t, int32_t) {
    PiObjectHandle* o = nullptr;
    if (PiResult r = CheckObject(object, kCheckRead, &o); r != kPiOk) return r;
    if (IsFolder(*o->disc)) return FolderCloseObjectBody(*o);
    AvFileObject obj = ObjectOf(*o);
    if (Status st = AVFS_CloseVOB(obj); st != kOk) {
        // The handle survives a failed close, so it takes over the ticket for another attempt.
        o->ticket = obj.ticket;
        return TranslateB(st);
    }
    // For an object opened for reading the length comes from the handle; otherwise it is the size
    // that the object has after closing.
    const uint32_t sectors = (o->access & 0xFF) == kVobRead ? o->sectors : obj.size;
    FreeHandle(o);
    return static_cast<int32_t>(sectors);
}

KISO_CAPI int32_t PiFsioReadObject(void* object, void* buffer, int32_t sectors, int32_t fillMode, int32_t* error,
                                   int32_t) {
    if (!error) return 0;
    *error = 0;
    if (!buffer || sectors <= 0) return Answer(error, kPiBadArgument, 0);
    PiObjectHandle* o = nullptr;
    if (PiResult r = CheckObject(object, kCheckRead, &o); r != kPiOk) return Answer(error, r, 0);
    if (IsFolder(*o->disc)) return FolderReadObjectBody(*o, static_cast<uint8_t*>(buffer), sectors, error);
    AvFileObject obj = ObjectOf(*o, FillModeOf(fillMode));
    const uint32_t n = AVFS_ReadVOB(obj, static_cast<uint8_t*>(buffer), static_cast<uint32_t>(sectors));
    CopyBack(*o, obj);
    o->sectors = obj.size;
    // Damaged audio is reported even when all sectors arrived, so a full count can come with an
    // error. With a short count the status of the read gives the reason.
    if (n == static_cast<uint32_t>(sectors))
        o->last_error = obj.last_error == kDamagedAudio ? kPiDamagedAudio : kPiOk;
    else
        o->last_error = TranslateB(obj.last_error);
    *error = o->last_error;
    return static_cast<int32_t>(n);
}

KISO_CAPI int32_t PiFsioWriteObject(void* object, const void* buffer, int32_t sectors, int32_t writeKind,
                                    int32_t* error, int32_t) {
    if (!error) return 0;
    *error = 0;
    PiObjectHandle* o = nullptr;
    if (PiResult r = CheckObject(object, kCheckWrite, &o); r != kPiOk) return Answer(error, r, 0);
    if (sectors < 0 || (!buffer && sectors > 0)) return Answer(error, kPiBadArgument, 0);
    if (IsFolder(*o->disc)) return FolderWriteObjectBody(*o, static_cast<const uint8_t*>(buffer), sectors, error);
    uint32_t contents = 0;
    // The write kind matters only for stills, with 16 or 32, and for audio, with 32. Other pairs,
    // such as a movie with 32, are written with contents 0 and raise no error.
    if (o->kind == kTypeStill && (writeKind == 16 || writeKind == 32)) contents = static_cast<uint32_t>(writeKind);
    if (o->kind == kTypeAudio && writeKind == 32) contents = 32;
    AvFileObject obj = ObjectOf(*o);
    const uint32_t n =
        AVFS_WriteVOB(obj, static_cast<const uint8_t*>(buffer), static_cast<uint32_t>(sectors), contents);
    CopyBack(*o, obj);
    o->last_error = n == static_cast<uint32_t>(sectors) ? kPiOk : TranslateB(obj.last_error);
    *error = o->last_error;
    return static_cast<int32_t>(n);
}

KISO_CAPI int32_t PiFsioSeekObject(void* object, int32_t offset, int32_t origin, int32_t) {
    PiObjectHandle* o = nullptr;
    if (PiResult r = CheckObject(object, kCheckRead, &o); r != kPiOk) return r;
    if (origin < 1 || origin > 3) return kPiBadArgument;
    if (IsFolder(*o->disc)) {
        FolderSeekObject(*o, offset, static_cast<uint32_t>(origin));
        o->last_error = kPiOk;
        return kPiOk;
    }
    AvFileObject obj = ObjectOf(*o);
    const Status st = AVFS_SeekVOB(obj, static_cast<uint32_t>(offset), static_cast<uint32_t>(origin));
    // The ticket is kept even if the seek failed, but the position moves only on success, so a
    // failed seek leaves the handle where it was.
    o->ticket = obj.ticket;
    if (st != kOk) {
        o->last_error = TranslateB(st);
        return o->last_error;
    }
    o->position = obj.position;
    o->last_error = kPiOk;
    return kPiOk;
}

KISO_CAPI int32_t PiFsioDeleteObject(void* disc, int32_t kind, uint32_t vobId, int32_t) {
    if (vobId == 0) return kPiBadArgument;
    vr::PiDiscHandle* h = nullptr;
    if (PiResult r = CheckDisc(disc, &h); r != kPiOk) return r;
    // Tested before the kind, so a folder gives kPiNotSupported for a wrong kind as well.
    if (IsFolder(*h)) return kPiNotSupported;
    if (!IsVobKind(kind)) return kPiBadArgument;
    Status st = kOk;
    std::unique_ptr<AvFileObject> obj = AVFS_OpenVOB(h->slot, static_cast<uint32_t>(kind), vobId, kVobEdit, &st);
    if (!obj) return TranslateB(st);
    uint32_t first = 0, second = 0;
    // Deletes the range from 0 over the full size. The two ids for remaining parts are required by
    // the call and not used here.
    st = AVFS_DeleteVOB(obj, 0, obj->size, &first, &second);
    Release(obj);
    return TranslateB(st);
}

KISO_CAPI int32_t PiFsioCutTailOfObject(void* disc, int32_t kind, uint32_t vobId, int32_t sectors, int32_t* error,
                                        int32_t) {
    if (!error) return 0;
    *error = 0;
    if (vobId == 0 || sectors <= 0) return Answer(error, kPiBadArgument, 0);
    vr::PiDiscHandle* h = nullptr;
    if (PiResult r = CheckDisc(disc, &h); r != kPiOk) return Answer(error, r, 0);
    if (!IsVobKind(kind)) return Answer(error, kPiBadArgument, 0);
    if (IsFolder(*h)) return FolderCutTailBody(*h, kind, vobId, sectors, error);
    Status st = kOk;
    std::unique_ptr<AvFileObject> obj = AVFS_OpenVOB(h->slot, static_cast<uint32_t>(kind), vobId, kVobEdit, &st);
    if (!obj) return Answer(error, TranslateB(st), 0);
    const uint32_t cut = static_cast<uint32_t>(sectors);
    // Without this test the subtraction below would wrap around for a tail longer than the object.
    // A cut of exactly the full size is allowed and starts at 0.
    if (cut > obj->size) {
        Release(obj);
        return Answer(error, kPiBadArgument, 0);
    }
    uint32_t head = 0, tail = 0;
    // The range starts at size minus cut: of 1000 sectors with a cut of 200, sectors 800 to 999 go
    // and 0 to 799 stay.
    st = AVFS_DeleteVOB(obj, obj->size - cut, cut, &head, &tail);
    Release(obj);
    if (st != kOk) return Answer(error, TranslateB(st), 0);
    return sectors;
}

KISO_CAPI int32_t PiFsioExtraCommand(const vr::PortInfo* port, int32_t command, void* in, void* out) {
    if (PiResult r = CheckPort(port); r != kPiOk) return r;
    if (command >= kCmdVobInfoFirst && command <= kCmdVobInfoLast) return VobInfo(command, in, out);
    if (command == kCmdRescanDrives) {
        AVFS_ForgetDrives();
        return kPiOk;
    }
    if (IsTransferCommand(command)) return TransferCommand(*port, command, in, out);
    if (command == kCmdSetThumbnail || command == kCmdGetThumbnail) {
        if (!in || !out) return kPiBadArgument;
        uint32_t key[5];
        // Copies the 20 bytes of the key, so in needs no particular alignment.
        std::memcpy(key, in, sizeof key);
        auto* picture = static_cast<uint8_t*>(out);
        return TranslateB(command == kCmdSetThumbnail
                              ? StoreThumbnail(key[0], key[1], key[2], key[3], key[4], picture)
                              : FetchThumbnail(key[0], key[1], key[2], key[3], key[4], picture));
    }
    if (command == kCmdSetFolderPath) {
        vr::PiDiscHandle* h = nullptr;
        if (PiResult r = CheckDisc(in, &h); r != kPiOk) return r;
        if (!out) return kPiBadArgument;
        return TranslateB(SetOfflineFolder(h->slot, static_cast<const char*>(out)));
    }
    return kPiBadArgument;
}
