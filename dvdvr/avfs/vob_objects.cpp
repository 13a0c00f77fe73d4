/*
 * Creates, opens, reads, seeks, writes and closes VOBs, each a range of sectors in the VRO file of
 * its type. A VOB object carries the size, position and stream ticket, while the slot's table
 * supplies the start sector and the mark that keeps writers apart. Writes go three ways by access
 * mode: append at the end of the file, or write there and then move the extents to the VOB's head
 * or tail. Streams are ended before extents are edited, and the table's size is updated after each
 * write. Read and write calls return a sector count and leave the reason in last_error.
 */
#include "dvdvr/avfs/vob_objects.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "dvdvr/avfs/avfs_log.h"
#include "dvdvr/avfs/disc_slots.h"
#include "dvdvr/avfs/nav_info.h"
#include "dvdvr/avfs/vob_edits.h"

namespace kiso::avfs {

namespace {

// Sectors per read and write in AvfsCopyData(), which also sets the size of its buffer.
constexpr uint32_t kCopyStep = 32;
constexpr uint32_t kNearGap = 32;
constexpr uint32_t kStillArea = 112;
constexpr uint32_t kMovieStreamFlags = 2;
constexpr uint32_t kOtherStreamFlags = 3;

uint32_t RateOf(uint32_t file_type) { return file_type == kTypeMovie ? kMovieRate : kStillRate; }
uint32_t StreamFlagsOf(uint32_t file_type) { return file_type == kTypeMovie ? kMovieStreamFlags : kOtherStreamFlags; }
bool IsWriteAccess(uint32_t access) { return (access & 0xFF) == kVobWrite || (access & 0xFF) == kVobEdit; }
// Tells a write stream from a read stream; both leave a non-zero ticket.
bool HasWriteStream(const AvFileObject& obj) { return (obj.ticket & kWriteTicket) != 0; }

// Opens the VRO file of a type in the slot's table unless it is open.
Status EnsureVroOpen(uint32_t disc_id, uint32_t file_type, uint32_t mode, uint32_t* file_id) {
    const char* path = FileTypePath(file_type);
    // A file already open is used with the mode it has; `mode` matters just for a fresh open.
    if (uint32_t id = OpenFileId(disc_id, path)) {
        *file_id = id;
        return kOk;
    }
    return AVFS_OpenFile(disc_id, path, mode, file_id);
}

// True also when no stream runs, so callers need not test the ticket first.
bool EndStream(AvFileObject& obj) {
    if (obj.ticket == 0) return true;
    if (AVFS_ReleaseStreamID(obj)) return true;
    AVFS_LOG(kLogError, "_AVFS_ReleaseStreamID(streamID = %d) Error\n", static_cast<int>(obj.ticket));
    return false;
}

bool BeginWrite(AvFileObject& obj, uint32_t flags) {
    int reserved = 0;
    if (AVFS_InitWrite(obj, flags, &reserved)) {
        AVFS_LOG(kLogInfo, "_AVFS_InitWrite(vobID = %d) bitrate = %d\n", static_cast<int>(obj.vob_id),
                 static_cast<int>(obj.rate_kbps));
        return true;
    }
    AVFS_LOG(kLogError, "_AVFS_InitWrite() Error\n");
    return false;
}

// Returns 0 so that a caller can return it directly as its sector count.
uint32_t Fail(AvFileObject& obj, Status status) {
    obj.last_error = status;
    return 0;
}

// Sectors of the object's VRO file, summed over its extent list: the
// library's file size lags behind extent deletions while the file is open.
uint32_t FileSectors(AvFileObject& obj) {
    AvExtent e{};
    int offset = 0;
    // No extent at sector 0 means an empty file.
    if (!AVFS_GetExtent(obj, 0, &e, &offset)) return 0;
    uint64_t total = ExtentLength(e);
    for (AvExtent n{}; AVFS_GetExtentEX(obj, e, 1, &n); e = n) total += ExtentLength(n);
    return static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
}

// The near-contiguous run of extents that begins with `e` and goes on in
// `direction` (1 forward, 2 backward) while the next extent lies less than
// 32 sectors beyond the current one on the disc; stops once it exceeds
// `enough`.
uint32_t NearRun(AvFileObject& obj, AvExtent e, int direction, uint32_t enough) {
    uint64_t run = ExtentLength(e);
    // Once past `enough` the answer cannot change the caller's decision, so a long extent list is
    // not walked to its end.
    while (run <= enough) {
        AvExtent n{};
        if (!AVFS_GetExtentEX(obj, e, direction, &n)) break;
        const uint64_t e_start = e.position, e_end = e_start + ExtentLength(e);
        const uint64_t n_start = n.position, n_end = n_start + ExtentLength(n);
        // Forward from an extent at 1000 to 1050, a next one at 1070 belongs to the run and one at
        // 1082 does not. Backward, the gap is measured from the end of the previous extent to the
        // start of this one.
        const bool near = direction == 1 ? n_start > e_start && n_start < e_end + kNearGap
                                         : n_start < e_start && n_end + kNearGap > e_start && n_end <= e_start;
        if (!near) break;
        run += ExtentLength(n);
        e = n;
    }
    return static_cast<uint32_t>(std::min<uint64_t>(run, UINT32_MAX));
}

// Append at the end of the last VOB of its table.
uint32_t AppendWrite(AvFileObject& obj, DiscSlot& slot, const uint8_t* buffer, uint32_t sectors, uint32_t contents) {
    // Appended sectors land at the end of the file, so behind any other VOB they would belong to
    // the wrong one.
    if (!slot.vobs.IsLast(obj.file_type, obj.vob_id)) {
        AVFS_LOG(kLogError, "_AVFS_WriteVOB(discID = %d, type = %d, vobID = %d) Error\n", static_cast<int>(obj.disc_id),
                 static_cast<int>(obj.file_type), static_cast<int>(obj.vob_id));
        return Fail(obj, kBadArgument);
    }
    if (obj.position != obj.size) {
        AVFS_LOG(kLogError,
                 "_normalWriteVOB(discID = %d, type = %d, vobID = %d) Error\n vob size = %d (sector), seek point = %d\n",
                 static_cast<int>(obj.disc_id), static_cast<int>(obj.file_type), static_cast<int>(obj.vob_id),
                 static_cast<int>(obj.size), static_cast<int>(obj.position));
        return Fail(obj, kBadArgument);
    }
    const uint32_t flags = StreamFlagsOf(obj.file_type);
    // A read stream has to end before a write stream can begin; a running write stream is kept and
    // goes on.
    if (obj.ticket != 0 && !HasWriteStream(obj) && !EndStream(obj)) return Fail(obj, kStreamNotEnded);
    if (obj.file_type == kTypeStill) {
        // A continued still must go into the stream its start opened, so none is set up here.
        if (contents & kStillContinue) {
            if (!HasWriteStream(obj)) {
                AVFS_LOG(kLogError, "No InitWrite\n");
                return Fail(obj, kBadArgument);
            }
        } else if (contents & kStillStart) {
            if (HasWriteStream(obj)) {
                int ahead = 0;
                // A new still in a running stream first asks for 112 sectors ahead. If the check
                // fails, the stream is ended and set up again before anything is written.
                if (!AVFS_CheckCDA(obj, kStillArea, &ahead, 0)) {
                    if (!EndStream(obj)) return Fail(obj, kStreamNotEnded);
                    if (!BeginWrite(obj, flags)) return Fail(obj, kWriteNotBegun);
                }
            } else if (!BeginWrite(obj, flags)) {
                return Fail(obj, kWriteNotBegun);
            }
        } else {
            // Neither start nor continue: this can only add to a VOB that already holds sectors.
            if (obj.size == 0) return Fail(obj, kReadOnly);
            if (!HasWriteStream(obj) && !BeginWrite(obj, flags)) return Fail(obj, kWriteNotBegun);
        }
    } else if (!HasWriteStream(obj) && !BeginWrite(obj, flags)) {
        return Fail(obj, kWriteNotBegun);
    }
    // Cleared after the set-up, so that what it holds afterwards comes from this write.
    obj.last_error = kOk;
    const uint32_t taken = AVFS_WriteStream(obj, buffer, sectors, true);
    // A short write still counts: the sectors taken are in the file, and size, position and table
    // must include them.
    obj.size += taken;
    obj.position += taken;
    if (!slot.vobs.UpdateSize(obj.file_type, obj.vob_id, obj.size)) return Fail(obj, kNotFound);
    return taken;
}

// New packs before the VOB's first sector.
uint32_t HeadWrite(AvFileObject& obj, DiscSlot& slot, const uint8_t* buffer, uint32_t sectors) {
    // Writes the packs at the end of the file and moves their extents in front of the VOB. If the
    // VOB begins with a run shorter than m, that run is copied behind the new packs and its
    // original removed, so the two lie together on the disc. Example: start 5000, run 200, 1500
    // new sectors. 1700 are moved to 5000, the old run now begins at 6700 and is removed, and the
    // VOB has grown by 1500.
    const uint32_t m = AvfsGetMinExtent(obj.file_type, obj.rate_kbps);
    if (!EndStream(obj)) return Fail(obj, kStreamNotEnded);
    const uint32_t s = slot.vobs.StartSector(obj.file_type, obj.vob_id);
    AvExtent e{};
    // The insertion point must be an extent boundary; an empty VOB has nothing to split.
    if (obj.size > 0 && !AVFS_SplitAt(obj, s, &e)) return Fail(obj, kMoveFailed);
    // Where the new sectors will begin; needed later as the source of the move.
    const uint32_t old_end = FileSectors(obj);
    uint32_t run = obj.size;
    // Limited to the VOB, since the run may continue into extents of the VOB behind it.
    if (obj.size > 0 && ExtentLength(e) < obj.size) run = std::min(NearRun(obj, e, 1, m), obj.size);
    const bool copy = obj.size > 0 && run < m;

    // The movie flags are fixed here because AVFS_OpenVOB() grants this mode to movie VOBs alone.
    if (!BeginWrite(obj, kMovieStreamFlags)) return Fail(obj, kWriteNotBegun);
    obj.last_error = kOk;
    const uint32_t taken = AVFS_WriteStream(obj, buffer, sectors, true);
    // Saved before the copy, which may put its own error into last_error.
    const Status write_error = obj.last_error;
    // The copy must follow the complete packs, so a short write skips it. Rate 0 tells
    // AvfsCopyData() that the stream is already running.
    if (taken == sectors && copy && !AvfsCopyData(obj, s, run, 0)) obj.last_error = kShortWrite;
    // A full copy with damaged sectors does not count either, as it leaves an error behind. The
    // old run then remains the VOB's data.
    const bool copied = taken == sectors && copy && obj.last_error == kOk;
    // Ended before the extents are moved, so that no stream is open on them.
    if (!EndStream(obj)) return Fail(obj, kStreamNotEnded);
    const uint32_t moved = taken + (copied ? run : 0);
    if (moved == 0) return Fail(obj, write_error != kOk ? write_error : kShortWrite);
    // What was written stands at the end of the file; give the file back
    // its shape when the packs cannot be put in place.
    if (AVFS_MoveExtents(obj, old_end, s, moved) != kOk) {
        uint32_t removed = 0;
        RemoveSectors(obj, FileSectors(obj) - moved, moved, &removed);
        return Fail(obj, kMoveFailed);
    }
    if (copied) {
        uint32_t removed = 0;
        // The move pushed the original run back by `moved` sectors, so it is looked for there and
        // not at s.
        if (RemoveSectors(obj, s + moved, run, &removed) != kOk) {
            // The copy stays in the VOB beside what was left of the run.
            obj.size += run - removed;
            obj.last_error = kEditFailed;
        }
    }
    // Grows by the new packs alone, because the copy has replaced an equal number of old sectors.
    obj.size += taken;
    // Just behind the new packs, which now begin at the VOB's first sector.
    obj.position = taken;
    if (!slot.vobs.UpdateSize(obj.file_type, obj.vob_id, obj.size)) return Fail(obj, kNotFound);
    // An error already recorded by the steps above is kept.
    if (taken < sectors && obj.last_error == kOk) obj.last_error = write_error != kOk ? write_error : kShortWrite;
    return taken;
}

// New packs right behind the VOB's last sector.
uint32_t TailWrite(AvFileObject& obj, DiscSlot& slot, const uint8_t* buffer, uint32_t sectors) {
    // The mirror of HeadWrite(): a short run at the VOB's end is copied first and the new packs
    // follow it. Example: the VOB ends before sector 8000, run 200, 1500 new sectors. 1700 are
    // moved to 8000, the old run at 7800 to 7999 is removed, and the size grows by 1500.
    const uint32_t m = AvfsGetMinExtent(obj.file_type, obj.rate_kbps);
    if (!EndStream(obj)) return Fail(obj, kStreamNotEnded);
    const uint32_t t = slot.vobs.StartSector(obj.file_type, obj.vob_id) + obj.size;
    const uint32_t old_end = FileSectors(obj);
    uint32_t run = 0;
    if (obj.size > 0) {
        // When the VOB ends the file there is no extent behind it to split off.
        if (t < old_end && !AVFS_SplitAt(obj, t, nullptr)) return Fail(obj, kMoveFailed);
        AvExtent e{};
        int k = 0;
        // Finds the extent with the VOB's last sector; k is that sector's offset in it, counted
        // from 0.
        if (!AVFS_GetExtent(obj, t - 1, &e, &k)) return Fail(obj, kMoveFailed);
        const uint32_t held = static_cast<uint32_t>(k) + 1;  // the extent ends at t - 1
        // If that extent holds the whole VOB the run is the VOB. Otherwise the run is followed
        // backward and limited to the VOB's size, so that no sector of the VOB in front is copied.
        run = held >= obj.size ? obj.size : std::min(NearRun(obj, AvExtent{held, e.position}, 2, m), obj.size);
    }
    const bool copy = obj.size > 0 && run < m;

    obj.last_error = kOk;
    if (copy) {
        // Takes a write ticket without setting up the stream: AvfsCopyData() does the set-up
        // itself, at its first step, when given a rate.
        if (!AVFS_GetStreamID(obj, kTicketWrite)) return Fail(obj, kWriteNotBegun);
        if (!AvfsCopyData(obj, t - run, run, obj.rate_kbps)) {
            EndStream(obj);
            // The copy may have stopped half way, so the file is measured and whatever was added
            // behind the old end is cut off again.
            const uint32_t now = FileSectors(obj);
            uint32_t removed = 0;
            if (now > old_end) RemoveSectors(obj, old_end, now - old_end, &removed);
            return Fail(obj, kWriteNotBegun);
        }
    } else if (!BeginWrite(obj, kMovieStreamFlags)) {
        return Fail(obj, kWriteNotBegun);
    }
    const uint32_t taken = AVFS_WriteStream(obj, buffer, sectors, true);
    const Status write_error = obj.last_error;
    if (!EndStream(obj)) return Fail(obj, kStreamNotEnded);
    const uint32_t moved = (copy ? run : 0) + taken;
    // If the VOB was the last in the file, the sectors already stand where they belong.
    if (t != old_end && moved > 0 && AVFS_MoveExtents(obj, old_end, t, moved) != kOk) {
        uint32_t removed = 0;
        RemoveSectors(obj, FileSectors(obj) - moved, moved, &removed);
        return Fail(obj, kMoveFailed);
    }
    if (copy) {
        uint32_t removed = 0;
        // The old run lies in front of the insertion point, so the move did not shift it.
        if (RemoveSectors(obj, t - run, run, &removed) != kOk) {
            obj.size += run - removed;
            obj.last_error = kEditFailed;
        }
    }
    obj.size += taken;
    obj.position = obj.size;
    if (!slot.vobs.UpdateSize(obj.file_type, obj.vob_id, obj.size)) return Fail(obj, kNotFound);
    if (taken < sectors && obj.last_error == kOk) obj.last_error = write_error != kOk ? write_error : kShortWrite;
    return taken;
}

}  // namespace

// The shortest run, in sectors, that HeadWrite() and TailWrite() leave in place; shorter ones are
// copied next to the new packs.
uint32_t AvfsGetMinExtent(uint32_t file_type, uint32_t rate_kbps) {
    constexpr uint32_t kDriveRate = 11080;
    if (file_type == kTypeMovie) {
        if (rate_kbps <= 5000) return 1000;
        // Also keeps the division below from a zero or wrapped divisor.
        if (rate_kbps >= kDriveRate) return UINT32_MAX;  // no run can bridge the jumps
        // Truncated to a whole number: at 8000 kbps 12000 / 3080 gives 3, and 3 * 11080 / 16 makes
        // 2077 sectors. The nearer the rate comes to the drive's, the longer the run.
        const uint32_t q = (rate_kbps + rate_kbps / 2) / (kDriveRate - rate_kbps);
        return q * kDriveRate / 16;
    }
    if (file_type == kTypeStill || file_type == kTypeAudio) return 1000;
    return 5120;
}

// Reads from `source` and writes through the file's write stream, returning 1 when every sector
// was copied. With rate 0 the caller must have a write stream running. On 0, steps already written
// stay in the file for the caller to remove.
int AvfsCopyData(AvFileObject& obj, uint32_t source, uint32_t sectors, uint32_t rate) {
    FsFile* file = ObjectFile(obj);
    if (!file) return 0;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size_t{kCopyStep} * kSectorBytes]);
    if (!buffer) {
        AvfsLogPrintf(kLogAllocFlags, "_AVFS_CopyData() malloc failed!! dataSize:%d\n",
                      static_cast<int>(kCopyStep * kSectorBytes));
        return 0;
    }
    bool first = true;
    for (uint32_t done = 0; done < sectors;) {
        // 70 sectors go as 32, 32 and 6.
        const uint32_t n = std::min(kCopyStep, sectors - done);
        // The read is positioned anew for each step, as writing comes in between.
        if (!AV_InitRead(file, source + done)) return 0;
        const int got = AV_Read(file, buffer.get(), n);
        int kind = 2;
        // The first call asks for the number of damaged extents, the second fetches them. `kind`
        // is passed by address, so it is set again before the second.
        const int errors = AV_GetError(file, &kind, nullptr);
        if (errors > 0) {
            std::vector<AvExtent> extents(static_cast<size_t>(errors));
            kind = 2;
            // The list is no longer than the vector made for it, whatever the second call returns.
            const int listed = std::min(AV_GetError(file, &kind, extents.data()), errors);
            for (int k = 0; k < listed; ++k) AV_DeleteErrorExtent(file, &extents[static_cast<size_t>(k)]);
            // The copy goes on if the full count was read; the caller learns of the damage from
            // last_error.
            obj.last_error = kDamagedAudio;
        }
        if (got != static_cast<int>(n)) return 0;
        // The stream goes on in its reservation after a step; a set-up
        // with rate 0 would do the same but makes the library drop the
        // sectors still queued from the step before, so only a stream that
        // does not run yet is set up.
        if (first && rate != 0) {
            int reserved = 0;
            if (!AV_InitWrite(file, rate, &reserved, kOtherStreamFlags)) return 0;
        }
        first = false;
        if (AV_Write(file, buffer.get(), n) != static_cast<int>(n)) return 0;
        done += n;
    }
    return 1;
}

// Adds an empty VOB at the end of its table, marked as being written, and returns its object for
// appending. Checks, opening the file and the allocation come before the table is touched, so a
// failure adds no entry.
std::unique_ptr<AvFileObject> AVFS_CreateVOB(uint32_t disc_id, uint32_t file_type, uint32_t* vob_id, Status* status) {
    Status ignored = kOk;
    Status& st = status ? *status : ignored;
    DiscSlot* slot = MountedSlot(disc_id);
    if (!slot) {
        st = kBadArgument;
        return nullptr;
    }
    if (slot->mode != static_cast<int32_t>(kMountReadWrite) || !CheckVersion(slot->vobs.version(), false)) {
        st = kReadOnly;
        return nullptr;
    }
    AVFS_LOG(kLogEntry, "AVFS_CreateVOB(discID = %d, fileType = %d)\n", static_cast<int>(disc_id),
             static_cast<int>(file_type));
    std::lock_guard lock(slot->vobs.lock());
    // One VOB at a time may be in writing on a disc, whatever its type.
    if (!slot->vobs.NoneBeingWritten()) {
        st = kBusy;
        return nullptr;
    }
    if (!IsVobType(file_type)) {
        st = kBadArgument;
        return nullptr;
    }
    if (slot->vobs.Count(file_type) >= kMaxVobsPerType) {
        AVFS_LOG(kLogError, "AVFS_CreateVOB() Error : vob full\n");
        st = kTableFull;
        return nullptr;
    }
    // One above the largest id, so gaps are not filled: 1, 4 and 7 are followed by 8.
    const uint32_t id = slot->vobs.LargestId(file_type) + 1;
    uint32_t file = 0;
    if (Status r = EnsureVroOpen(disc_id, file_type, kFileWrite | kFileStream, &file); r != kOk) {
        AVFS_LOG(kLogError, "_AVFS_OpenFile() Error %s\n", FileTypePath(file_type));
        st = kOpenFailed;
        return nullptr;
    }
    std::unique_ptr<AvFileObject> obj(new (std::nothrow) AvFileObject{});
    if (!obj) {
        AvfsLogPrintf(kLogAllocFlags, "AVFS_CreateVOB() malloc failed!! dataSize:%d\n",
                      static_cast<int>(sizeof(AvFileObject)));
        st = kNoMemory;
        return nullptr;
    }
    *obj = {disc_id, file, id, file_type, kVobWrite, 0, 0, RateOf(file_type), 0, 0, 0, 0};
    // The entry starts with size 0; the writes raise it through UpdateSize().
    if (Status r = slot->vobs.Append(file_type, {id, 0, kVobBeingWritten}); r != kOk) {
        st = r;
        return nullptr;
    }
    if (vob_id) *vob_id = id;
    st = kOk;
    AVFS_LOG(kLogSuccess, "AVFS_CreateVOB() Success : pAvfd = %p, vobID = %d\n", static_cast<void*>(obj.get()),
             static_cast<int>(id));
    return obj;
}

std::unique_ptr<AvFileObject> AVFS_OpenVOB(uint32_t disc_id, uint32_t file_type, uint32_t vob_id, uint32_t access,
                                           Status* status) {
    Status ignored = kOk;
    Status& st = status ? *status : ignored;
    // The default for the plain returns below; other causes set their own status first.
    st = kBadArgument;
    DiscSlot* slot = MountedSlot(disc_id);
    if (!slot || !IsVobType(file_type)) return nullptr;
    // The low byte says read, write or edit and the mode bits say where a write goes. Bits outside
    // the two are refused, as is a read with a mode other than append.
    const uint32_t kind = access & 0xFF, write_mode = access & kWriteModeMask;
    if ((kind != kVobRead && kind != kVobWrite && kind != kVobEdit) || (access & ~(0xFFu | kWriteModeMask)) ||
        (write_mode != kWriteAppend && write_mode != kWriteBehindTail && write_mode != kWriteAtHead))
        return nullptr;
    bool at_end = false;
    if (IsWriteAccess(access)) {
        if (slot->mode != static_cast<int32_t>(kMountReadWrite)) {
            st = kReadOnly;
            return nullptr;
        }
        // Writing at the head or behind the tail is for movie VOBs.
        if (write_mode != kWriteAppend && file_type != kTypeMovie) return nullptr;
        // A plain append is refused at once unless the VOB is last, and starts at its end. An edit
        // may open any VOB at position 0; AppendWrite() checks again if it writes.
        if (kind == kVobWrite && write_mode == kWriteAppend) {
            if (!slot->vobs.IsLast(file_type, vob_id)) {
                AVFS_LOG(kLogError, "_AVFS_CheckTailVOB(discID = %d, type = %d, vobID = %d) Error\n",
                         static_cast<int>(disc_id), static_cast<int>(file_type), static_cast<int>(vob_id));
                return nullptr;
            }
            at_end = true;
        }
    } else if (write_mode != kWriteAppend) {
        return nullptr;
    }
    if (!CheckVersion(slot->vobs.version(), kind == kVobRead)) return nullptr;
    AVFS_LOG(kLogEntry, "AVFS_OpenVOB(discID = %d, fileType = %d, vobID = %d, flags = %d)\n", static_cast<int>(disc_id),
             static_cast<int>(file_type), static_cast<int>(vob_id), static_cast<int>(access));

    std::lock_guard lock(slot->vobs.lock());
    uint32_t size = 0, state = 0;
    if (slot->vobs.Find(file_type, vob_id, nullptr, &size) != kOk || !slot->vobs.GetState(file_type, vob_id, &state)) {
        AVFS_LOG(kLogError, "AVFS_OpenVOB() Error : vob(%d) not found\n", static_cast<int>(vob_id));
        st = kNoSuchVob;
        return nullptr;
    }
    // Writers and editors need an idle VOB, while a reader may join one that is in use.
    if (access != kVobRead && state != kVobIdle) {
        st = kBusy;
        return nullptr;
    }
    uint32_t file = 0;
    if (EnsureVroOpen(disc_id, file_type, kind | kFileStream, &file) != kOk) {
        AVFS_LOG(kLogError, "_AVFS_OpenFile() Error\n");
        st = kOpenFailed;
        return nullptr;
    }
    // Allocated before the VOB is marked, so that running out of memory does not leave it busy.
    std::unique_ptr<AvFileObject> obj(new (std::nothrow) AvFileObject{});
    if (!obj) {
        AvfsLogPrintf(kLogAllocFlags, "AVFS_OpenVOB() malloc failed!! dataSize:%d\n",
                      static_cast<int>(sizeof(AvFileObject)));
        st = kNoMemory;
        return nullptr;
    }
    *obj = {disc_id, file, vob_id, file_type, access, size, at_end ? size : 0, RateOf(file_type), 0, 0, 0, 0};
    // A reader marks an idle VOB only: a writer's mark stays until its close.
    if (access != kVobRead || state == kVobIdle) slot->vobs.SetState(file_type, vob_id, access);
    st = kOk;
    AVFS_LOG(kLogSuccess, "AVFS_OpenVOB() Success : pAvfd = %p\n", static_cast<void*>(obj.get()));
    return obj;
}

Status AVFS_CloseVOB(AvFileObject& obj) {
    AVFS_LOG(kLogEntry, "AVFS_CloseVOB(AVFILE = %p)\n", static_cast<void*>(&obj));
    // If the stream cannot be ended the mark stays, and the VOB remains closed to writers. The
    // object itself is not freed here.
    if (!EndStream(obj)) return kStreamNotEnded;
    DiscSlot* slot = SlotOf(obj.disc_id);
    if (!slot || !IsVobType(obj.file_type)) return kBadArgument;
    {
        std::lock_guard lock(slot->vobs.lock());
        uint32_t state = 0;
        // A reader's close leaves the mark of a writer of the same VOB.
        if (slot->vobs.GetState(obj.file_type, obj.vob_id, &state) && (obj.access != kVobRead || state == kVobRead))
            slot->vobs.SetState(obj.file_type, obj.vob_id, kVobIdle);
    }
    AVFS_LOG(kLogSuccess, "AVFS_CloseVOB() Success \n");
    return kOk;
}

uint32_t AVFS_ReadVOB(AvFileObject& obj, uint8_t* buffer, uint32_t sectors) {
    const uint32_t kind = obj.access & 0xFF;
    if (kind != kVobRead && kind != kVobWrite && kind != kVobEdit) return Fail(obj, kBadArgument);
    AVFS_LOG(kLogData, "AVFS_ReadVOB(AVFILE = %p, pBuffer = %p, s_size = %d)\n", static_cast<void*>(&obj),
             static_cast<void*>(buffer), static_cast<int>(sectors));
    // Switching from writing to reading ends the write stream, which leaves the ticket clear for
    // the set-up below.
    if (HasWriteStream(obj) && !EndStream(obj)) return Fail(obj, kStreamNotEnded);
    // Never beyond the VOB: the sectors behind it belong to the next one.
    const uint32_t wanted = std::min(sectors, obj.size > obj.position ? obj.size - obj.position : 0);
    // A running read stream simply goes on; a new one starts at the VOB's start sector plus the
    // position.
    if (obj.ticket == 0) {
        DiscSlot* slot = SlotOf(obj.disc_id);
        const uint32_t at = slot ? slot->vobs.StartSector(obj.file_type, obj.vob_id) + obj.position : 0;
        if (!slot || !AVFS_InitRead(obj, at)) {
            AVFS_LOG(kLogError, "_AVFS_InitRead() Error : offsetSector = %d\n", static_cast<int>(at));
            return Fail(obj, kNotFound);
        }
    }
    // Tested after the set-up, so a read at the VOB's end can still report that its stream failed.
    // Reaching the end returns 0 and leaves last_error alone.
    if (wanted == 0) return 0;
    const uint32_t got = AVFS_ReadStream(obj, buffer, wanted);
    obj.position += got;
    AVFS_LOG(kLogData, "AVFS_ReadVOB() Success : readSize = %d\n", static_cast<int>(got));
    return got;
}

Status AVFS_SeekVOB(AvFileObject& obj, uint32_t offset, uint32_t origin) {
    AVFS_LOG(kLogEntry, "AVFS_SeekVOB(AVFILE = %p, offset = %d, origin = %d)\n", static_cast<void*>(&obj),
             static_cast<int>(offset), static_cast<int>(origin));
    // The offset is read as signed, so 0xFFFFFFFF means one sector back; 64 bits keep the sums
    // below from wrapping.
    const int64_t signed_offset = static_cast<int32_t>(offset);
    const int64_t size = obj.size;
    switch (origin) {
        case kSeekStart: {
            const int64_t to = std::clamp<int64_t>(signed_offset, 0, size);
            // Already there: the stream is left undisturbed.
            if (to == obj.position) return kOk;
            obj.position = static_cast<uint32_t>(to);
            break;
        }
        case kSeekCurrent:
            obj.position = static_cast<uint32_t>(std::clamp<int64_t>(obj.position + signed_offset, 0, size));
            break;
        case kSeekEnd:
            // Counts back from the end: with 1000 sectors, 100 leads to 900, 1500 to 0, and a
            // negative offset stays at 1000.
            obj.position = static_cast<uint32_t>(signed_offset < 0 ? size : signed_offset > size ? 0 : size - signed_offset);
            break;
        default:
            break;
    }
    // The position has changed by now, and keeps its new value if the stream cannot follow.
    if (!AVFS_SeekStream(obj)) {
        AVFS_LOG(kLogError, "_AVFS_Seek() Error : seek point = %d\n", static_cast<int>(obj.position));
        return kSeekFailed;
    }
    AVFS_LOG(kLogSuccess, "AVFS_SeekVOB() Success : seekPoint = %d\n", static_cast<int>(obj.position));
    return kOk;
}

// Picks the write by the mode bits of the access given at opening. `contents` matters for appended
// stills alone.
uint32_t AVFS_WriteVOB(AvFileObject& obj, const uint8_t* buffer, uint32_t sectors, uint32_t contents) {
    AVFS_LOG(kLogData, "AVFS_WriteVOB(AVFILE = %p, pBuffer = %p, s_size = %d, contents = %d)\n",
             static_cast<void*>(&obj), static_cast<const void*>(buffer), static_cast<int>(sectors),
             static_cast<int>(contents));
    if (!IsWriteAccess(obj.access)) return Fail(obj, kBadArgument);
    DiscSlot* slot = MountedSlot(obj.disc_id);
    // A null buffer passes just with a count of 0.
    if (!slot || (!buffer && sectors)) return Fail(obj, kBadArgument);
    uint32_t taken = 0;
    switch (obj.access & kWriteModeMask) {
        case kWriteAppend: taken = AppendWrite(obj, *slot, buffer, sectors, contents); break;
        case kWriteAtHead: taken = HeadWrite(obj, *slot, buffer, sectors); break;
        case kWriteBehindTail: taken = TailWrite(obj, *slot, buffer, sectors); break;
        default: return Fail(obj, kBadArgument);
    }
    // A full count can still carry an error, for instance when the old run could not be removed,
    // so both are tested.
    if (taken == sectors && obj.last_error == kOk)
        AVFS_LOG(kLogData, "AVFS_WriteVOB() Success : writeSize = %d, vobSize = %d\n", static_cast<int>(taken),
                 static_cast<int>(obj.size));
    else
        AVFS_LOG(kLogError, "AVFS_WriteVOB() Error : writeSize = %d, vobSize = %d, errorNum = %x\n",
                 static_cast<int>(taken), static_cast<int>(obj.size), obj.last_error);
    return taken;
}

}  // namespace kiso::avfs
