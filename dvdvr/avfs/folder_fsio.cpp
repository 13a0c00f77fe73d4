/*
 * Serves the disc, navigation-data and object calls of a slot that holds a host folder. The bodies
 * hand the work to the folder back-end, which answers with a status or a count, and turn that into
 * the public answer: a handle, a count or a translated error. A handle made by a mount or an
 * object open stays allocated until the matching unmount or close succeeds. Where there is nothing
 * to report, the error word is left as the caller had it.
 */
#include "dvdvr/avfs/folder_fsio.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <vector>

#include "dvdvr/avfs/disc_records.h"
#include "dvdvr/avfs/disc_slots.h"
#include "dvdvr/avfs/folder_backend.h"
#include "dvdvr/avfs/folder_objects.h"
#include "kiso/byte_order.h"

namespace kiso::avfs {

namespace {

constexpr uint32_t kFolderMediaKind = 4;
constexpr size_t kMinContentsImage = 512;

void FillContents(const std::string& root, uint8_t* record) {
    // The tag is read before BeginContents gets the record, so the choice rests on what the caller
    // put there and not on what that call leaves.
    const bool programs = kiso::bytes::LoadLE32(record) == kContentsTag;
    BeginContents(record);
    const uint32_t ifo = FolderIfoBytes(root);
    const uint64_t vro = FolderVroSectors(root);
    kiso::bytes::StoreLE32(record + contents::kIfoBytes, ifo);
    kiso::bytes::StoreLE32(record + contents::kVroSectors, static_cast<uint32_t>(std::min<uint64_t>(vro, UINT32_MAX)));
    // Both sizes are stored by now, so an image that is missing, too small or too large still
    // leaves a record with them, only without the details. At 511 bytes the function stops here,
    // at 512 it goes on.
    if (ifo < kMinContentsImage || ifo > kMaxContentsImage) return;
    std::vector<uint8_t> read;
    // The size is compared again because the file can change between FolderIfoBytes and this read.
    if (FolderImage(root, read) != kOk || read.size() != ifo) return;
    FillContentsFromImage(read, programs, NavPatch(), record);
}

// The error of a navigation-data call: data without navigation data, or
// the status of a count other than the one asked.
void AnswerCount(uint32_t n, int32_t size, Status st, int32_t* error) {
    // This status is reported even when the count is full; another status is reported only when n
    // differs from size. The error word is written directly, so it must not be null.
    if (st == kVroWithoutNavData)
        *error = kPiNavUnreadable;
    else if (n != static_cast<uint32_t>(size))
        *error = TranslateB(st);
}

// A folder object handle opened by the back-end; freed again when the open
// fails.
void* OpenHandle(PiObjectHandle init, const PiSessionHandle* session, int32_t* error) {
    if (session) {
        init.direction = session->direction;
        init.rate = session->rate;
        init.peak = session->peak;
    }
    PiObjectHandle* o = MakeObject(init);
    if (!o) return Answer<void*>(error, kPiNoMemory, nullptr);
    if (Status st = FolderOpenObject(*o); st != kOk) {
        FreeHandle(o);
        return Answer<void*>(error, TranslateB(st), nullptr);
    }
    return o;
}

}  // namespace

void* FolderMountDisc(const vr::PortInfo& port, uint32_t mode, const char* folder, int32_t* error) {
    uint32_t slot = 0;
    if (Status st = FolderMount(mode & 0xFF, folder, &slot); st != kOk) return Answer<void*>(error, TranslateA(st), nullptr);
    vr::PiDiscHandle* h = MakeDiscHandle(mode & 0xFF, slot, port);
    if (!h) {
        // FolderMount has taken the slot and no handle names it, so it is released here or it
        // would stay occupied.
        FolderUnmount(slot);
        return Answer<void*>(error, TranslateA(kNoMemory), nullptr);
    }
    return h;
}

PiResult FolderUnmountDisc(vr::PiDiscHandle& disc) {
    // On failure the handle stays allocated, so the caller can try the unmount again.
    if (Status st = FolderUnmount(disc.slot); st != kOk) return TranslateA(st);
    FreeHandle(&disc);
    return kPiOk;
}

PiResult FolderGetDiscInfo(const vr::PiDiscHandle& disc, uint8_t* out, uint8_t* contents) {
    const std::string root = FolderRoot(disc.slot);
    using kiso::bytes::StoreLE32;
    StoreLE32(out, kDiscInfoTag);
    StoreLE32(out + 4, kDiscInfoSize);
    StoreLE32(out + 8, 0);
    StoreLE32(out + info::kMediaKind, kFolderMediaKind);
    struct statvfs vs {};
    // An empty root is the host's top directory, since roots are kept without a trailing slash. If
    // statvfs fails, the sizes and the read-only flag come out as 0.
    const bool known = ::statvfs(root.empty() ? "/" : root.c_str(), &vs) == 0;
    const uint64_t total = known ? uint64_t{vs.f_blocks} * vs.f_frsize : 0;
    const uint64_t free = known ? uint64_t{vs.f_bavail} * vs.f_frsize : 0;
    StoreLE32(out + info::kFlags, known && (vs.f_flag & ST_RDONLY) ? 1 : 0);
    StoreLE32(out + info::kSectorSize, kSectorBytes);
    StoreLE32(out + info::kTotal, static_cast<uint32_t>(std::min<uint64_t>(total / kSectorBytes, UINT32_MAX)));
    StoreLE32(out + info::kFree, static_cast<uint32_t>(std::min<uint64_t>(free / kSectorBytes, UINT32_MAX)));
    StoreLE32(out + info::kRateKind, 0);
    StoreLE32(out + info::kRate, 0);
    StoreLE32(out + info::kPeak, 0);
    // The IFO is rounded up to whole sectors, so a single byte already takes one and an empty file
    // none. What remains is measured against the fixed medium size, not against the host's free
    // space.
    const uint64_t used = (uint64_t{FolderIfoBytes(root)} + kSectorBytes - 1) / kSectorBytes + FolderVroSectors(root);
    StoreLE32(out + info::kContiguous, used < kFolderMediumSectors ? static_cast<uint32_t>(kFolderMediumSectors - used) : 0);
    for (size_t at : {info::kFsType, info::kMinRead, info::kMinWrite, info::kMaxWrite}) StoreLE32(out + at, 0);
    if (contents) FillContents(root, contents);
    return kPiOk;
}

int32_t FolderReadIfoBody(const vr::PiDiscHandle& disc, uint8_t* buffer, int32_t size, int32_t* error) {
    Status st = kOk;
    const uint32_t n = FolderReadIfo(disc.slot, buffer, static_cast<uint32_t>(size), &st);
    AnswerCount(n, size, st, error);
    return static_cast<int32_t>(n);
}

int32_t FolderWriteIfoBody(const vr::PiDiscHandle& disc, const uint8_t* buffer, int32_t size, int32_t* error) {
    Status st = kOk;
    const uint32_t n = FolderWriteIfo(disc.slot, buffer, static_cast<uint32_t>(size), &st);
    AnswerCount(n, size, st, error);
    return static_cast<int32_t>(n);
}

void* FolderCreateObjectBody(vr::PiDiscHandle* disc, int32_t kind, uint32_t* vob_id, const PiSessionHandle* session,
                             int32_t* error) {
    PiObjectHandle init;
    init.disc = disc;
    init.kind = static_cast<uint32_t>(kind);
    init.access = kFileWrite;
    auto* o = static_cast<PiObjectHandle*>(OpenHandle(init, session, error));
    // FolderOpenObject has chosen the id, as it appends a new VOB for a writing handle; on failure
    // vob_id stays untouched.
    if (o) *vob_id = o->vob_id;
    return o;
}

void* FolderOpenObjectBody(vr::PiDiscHandle* disc, int32_t kind, uint32_t vob_id, const PiSessionHandle* session,
                           int32_t* error) {
    PiObjectHandle init;
    init.disc = disc;
    init.kind = static_cast<uint32_t>(kind);
    init.access = kFileRead;
    init.vob_id = vob_id;
    return OpenHandle(init, session, error);
}

int32_t FolderCloseObjectBody(PiObjectHandle& object) {
    // Taken first because FreeHandle ends the object's life. A failed close returns the translated
    // status in place of the count and leaves the handle allocated.
    const int32_t sectors = static_cast<int32_t>(object.sectors);
    if (Status st = FolderCloseObject(object); st != kOk) return TranslateB(st);
    FreeHandle(&object);
    return sectors;
}

int32_t FolderReadObjectBody(PiObjectHandle& object, uint8_t* buffer, int32_t sectors, int32_t* error) {
    const uint32_t n = FolderReadObject(object, buffer, static_cast<uint32_t>(sectors));
    if (n != static_cast<uint32_t>(sectors)) *error = object.last_error;
    return static_cast<int32_t>(n);
}

int32_t FolderWriteObjectBody(PiObjectHandle& object, const uint8_t* buffer, int32_t sectors, int32_t* error) {
    const uint32_t n = FolderWriteObject(object, buffer, static_cast<uint32_t>(sectors));
    if (n != static_cast<uint32_t>(sectors)) *error = object.last_error;
    return static_cast<int32_t>(n);
}

int32_t FolderCutTailBody(const vr::PiDiscHandle& disc, int32_t kind, uint32_t vob_id, int32_t sectors,
                          int32_t* error) {
    const Status st = FolderCutTail(disc.slot, static_cast<uint32_t>(kind), vob_id, static_cast<uint32_t>(sectors));
    if (st != kOk) return Answer(error, TranslateB(st), 0);
    return sectors;
}

}  // namespace kiso::avfs
