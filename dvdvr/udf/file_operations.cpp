/*
 * Answers the file and volume requests that Frame dispatches: each handler unpacks its arguments
 * from the request, works on the mounted UDF volume and returns 1 or 0, or for reads and writes a
 * byte count or -1. A drive must be mounted first; Open then makes a handle which the frame owns
 * and whose address later requests pass back. The frame's lists of mounts and open files are the
 * shared state, and the handlers take no lock on them because Frame::Submit lets requests through
 * one at a time. Unmounting closes the mount's files, then its volume, then its drive.
 */
#include "dvdvr/udf/file_operations.h"

#include "dvdvr/udf/av_streams.h"
#include "dvdvr/udf/descriptor_tag.h"
#include "dvdvr/udf/drive_discovery.h"
#include "dvdvr/udf/drive_object.h"
#include "dvdvr/udf/qelavudf.h"
#include "dvdvr/udf/udf_errors.h"
#include "dvdvr/udf/udf_volume.h"

#include <algorithm>
#include <cstring>

namespace kiso::udf {

// DiscInfo copies this record whole into the caller's memory, so its size is part of the
// interface; a changed layout has to stop the build here.
static_assert(sizeof(FsDiscInfo) == 56);

void ShareFileSize(Frame& frame, const IcbObject* icb, uint64_t size, bool grow_only) {
    for (const auto& h : frame.files()) {
        // With `grow_only`, a handle that already has this size or a larger one keeps both its
        // size and its position.
        if (!h || !h->state || h->state->icb != icb || (grow_only && h->state->size >= size)) continue;
        h->state->size = size;
        // After a cut the position must not lie beyond the end: a handle at 5000 in a file cut to
        // 3000 goes to 3000.
        h->state->position = std::min(h->state->position, size);
    }
}

namespace {

// Request arguments travel as plain integers, so the cast checks nothing; a null comes through as
// null and is for the handler to test.
template <typename T>
T* Arg(FsRequest& req, int i) {
    return reinterpret_cast<T*>(req.args[i]);
}

// The mount a path or drive text names; errors go to the process's kept
// last error when there is none.
DriveMount* MountOf(RequestContext& ctx, const char* text) {
    Frame* f = Frame::Get();
    int index = DriveIndexOf(text);
    // DriveIndexOf gives -1 for null and for text that does not begin with a letter and a colon. A
    // mount returned here therefore also tells the callers that they may cut two characters off
    // the text.
    DriveMount* m = f && index >= 0 ? f->FindMount(static_cast<uint8_t>(index)) : nullptr;
    if (!m) {
        ctx.SetError(kErrDriveNotFound);
        if (f) f->kept_last_error = kErrDriveNotFound;
        return nullptr;
    }
    // Lookups and entry changes are handed only the context, so the mount has to be in it before
    // the first of them runs.
    ctx.mount = m;
    return m;
}

// A handle from a caller: it must be one of the open files.
FileHandle* HandleOf(RequestContext& ctx, FsRequest& req) {
    Frame* f = Frame::Get();
    auto* h = Arg<FileHandle>(req, 0);
    if (f && h) {
        for (auto& open : f->files()) {
            // The address is compared before anything is read through it, so the pointer of a
            // handle already closed, matching no entry, is refused without being touched.
            if (open.get() == h && h->state && h->mount) {
                ctx.mount = h->mount;
                return h;
            }
        }
    }
    ctx.SetError(kErrInvalidHandle);
    return nullptr;
}

// Volume first, then drive: an access type other than 4 hides a write-protected drive. With
// `as_access_denied` the caller sees one error for both reasons.
bool CheckWritable(RequestContext& ctx, DriveMount& m, bool as_access_denied) {
    uint32_t err = 0;
    if (m.access_type != 4) err = kErrReadOnlyVolume;
    else if (!m.drive || !DriveWritable(*m.drive)) err = kErrWriteProtect;
    if (!err) return true;
    ctx.SetError(as_access_denied ? kErrAccessDenied : err);
    return false;
}

void Flush(RequestContext& ctx, DriveMount& m) {
    if (m.drive) FlushDriveCache(ctx, *m.drive);
}

// Permissions and ICB flags of a new entry.
bool SetInitialAttributes(RequestContext& ctx, IcbObject& icb, bool av) {
    // The permissions go first, and if they fail the flags are not attempted. `av` changes only
    // the flag value, 0x0010 against 0.
    return SetFilePermissions(ctx, icb, 0x4A52, 0x4A52) &&
           SetIcbFlags(ctx, icb, 0x0430, av ? 0x0010 : 0x0000);
}

// Closes and frees an open file. A file that still carries a stream (it
// is closed by an unmount) has its stream ended first, its accepted
// sectors written; false when they could not all be written (error 29).
bool CloseFile(RequestContext& ctx, Frame& f, FileHandle* h) {
    OpenFileState& s = *h->state;
    DriveMount& m = *h->mount;
    ctx.mount = &m;
    const bool streams_ended = f.streams().CloseStreamsOf(h);
    // Time 0 is set after a read or a write, time 1 only after a write. A file opened and closed
    // without a transfer keeps its times, and so does one on a volume or drive that cannot be
    // written.
    if (s.icb && m.access_type == 4 && m.drive && DriveWritable(*m.drive) && (s.use & 2)) {
        uint8_t now[12];
        MakeTimestamp(now);
        SetFileTime(ctx, *s.icb, now, 0);
        if (s.use & 1) SetFileTime(ctx, *s.icb, now, 1);
    }
    // An AV file written to ends its stream on the drive and keeps its
    // extents: the lists are written back before the file goes.
    if (s.av && (s.access & 0x10)) FinishWriteStream(ctx, h);
    // While this bit is set DiscInfo answers from the record kept in the mount; with it cleared,
    // the volume is asked again.
    if (s.access & kOpenAvStream) m.av_flags &= ~0x10u;
    // The AV part holds plain pointers to the entry and the lock, so it has to go before both are
    // given up below.
    s.av.reset();
    if (s.lock) {
        // The entry object is shared through the lock's node, so it is released while the lock is
        // still attached. Open's failure path keeps the same order.
        ReleaseSharedIcbObject(ctx, *s.lock);
        DetachIcbLock(ctx, std::move(s.lock));
    }
    Flush(ctx, m);
    auto& files = f.files();
    // This frees the handle and normally its state, so `h` and `s` must not be used from here on;
    // the mount belongs to the frame and stays.
    files.erase(std::remove_if(files.begin(), files.end(), [h](const auto& p) { return p.get() == h; }), files.end());
    // The lost sectors are what the caller has to learn of, whatever
    // failed after them.
    if (!streams_ended) ctx.SetError(kErrWriteFault);
    return streams_ended;
}

// Closes the mount's files, its volume and its drive and forgets it; false
// when a file's close lost data, whose error is then the one kept.
bool RemoveMount(RequestContext& ctx, Frame& f, DriveMount* m) {
    ctx.mount = m;
    // CloseFile erases from the frame's list, which would upset a loop running over it, so the
    // handles are gathered first.
    std::vector<FileHandle*> open;
    for (auto& h : f.files()) {
        if (h->mount == m) open.push_back(h.get());
    }
    uint32_t close_error = 0;
    for (FileHandle* h : open) {
        // Only the first failure is recorded, at once, since later closes and the volume's own
        // close can replace the mount's last error.
        if (!CloseFile(ctx, f, h) && !close_error) close_error = m->last_error;
    }
    ctx.mount = m;
    if (m->volume) Volume_Close(ctx);
    if (m->drive) CloseDrive(ctx, m->drive);
    m->drive = nullptr;
    // Must come before the erase, which frees the mount and its error with it. If a file lost
    // sectors and the volume's close then failed too, the lost sectors are what is reported.
    f.kept_last_error = close_error ? close_error : m->last_error;
    auto& mounts = f.mounts();
    mounts.erase(std::remove_if(mounts.begin(), mounts.end(), [m](const auto& p) { return p.get() == m; }), mounts.end());
    return close_error == 0;
}

int32_t Mount(RequestContext& ctx, FsRequest& req) {
    Frame* f = Frame::Get();
    int index = DriveIndexOf(Arg<const char>(req, 0));
    if (!f || index < 0) {
        ctx.SetError(kErrInvalidParameter);
        if (f) f->kept_last_error = kErrInvalidParameter;
        return 0;
    }
    if (DriveMount* existing = f->FindMount(static_cast<uint8_t>(index))) {
        // A mounted letter keeps its mount: its open files still use it.
        ctx.mount = existing;
        ctx.SetError(kErrAlreadyMounted);
        return 0;
    }
    auto owned = std::make_unique<DriveMount>();
    DriveMount* m = owned.get();
    m->drive_index = static_cast<uint8_t>(index);
    // The mount joins the list before anything is opened, so a failure at any later step can be
    // undone by RemoveMount alone.
    f->mounts().push_back(std::move(owned));
    ctx.mount = m;
    DriveList& list = DriveList::Get();
    // UnmountAll empties the list, so the first mount after it looks for the drives afresh.
    if (list.size() == 0) list.Discover(ctx);
    bool ok = false;
    if (DriveObject* drive = OpenDrive(ctx, m->drive_index, static_cast<uint32_t>(req.args[1]))) {
        m->drive = drive;
        if (UdfVolume* v = Volume_Open(ctx, drive, 0)) {
            VolumeSummary s;
            ok = ReadVolumeSummary(ctx, s);
            if (ok && !AcceptVolumeRevisions(s)) {
                ctx.SetError(kErrUnsupportedFormat);
                ok = false;
            }
            if (ok) {
                m->access_type = s.access_type;
                m->volume_flags = v->flags;
                m->recognition = s.recognition;
                // Any of the low four flags makes the drive read-only, yet the mount still
                // succeeds: flags 0x12 do this, 0x10 do not.
                if (v->flags & 0x0F) ForceReadOnly(*drive, true);
                ReadVolumeLabel(ctx, 4, m->volume_name);
                ReadVolumeLabel(ctx, 1, m->volume_set);
                // The labels are optional: their results are not looked at, and an error they left
                // must not cling to a mount that worked.
                ctx.error = 0;
            }
        }
    }
    if (ok) return 1;
    // A step may fail without naming an error. One is set before RemoveMount, which copies the
    // mount's last error to the frame.
    if (!ctx.error) ctx.SetError(kErrGeneric);
    RemoveMount(ctx, *f, m);
    return 0;
}

// A letter that is not mounted gives 0 with no error set. Otherwise the mount is gone and the
// result is 1; an error from closing its files is left in the frame's `kept_last_error`.
int32_t Umount(RequestContext& ctx, FsRequest& req) {
    Frame* f = Frame::Get();
    int index = DriveIndexOf(Arg<const char>(req, 0));
    if (!f || index < 0) {
        ctx.SetError(kErrInvalidParameter);
        return 0;
    }
    DriveMount* m = f->FindMount(static_cast<uint8_t>(index));
    if (!m) return 0;
    RemoveMount(ctx, *f, m);
    return 1;
}

int32_t UnmountAll(RequestContext& ctx, FsRequest&) {
    Frame* f = Frame::Get();
    // In the loop below the close stands before `&& ok`, so one failed file does not keep the
    // others from being closed. Each pass removes the front entry, which is what ends both loops.
    bool ok = true;
    if (f) {
        while (!f->files().empty()) ok = CloseFile(ctx, *f, f->files().front().get()) && ok;
        while (!f->mounts().empty()) RemoveMount(ctx, *f, f->mounts().front().get());
    }
    // Only after the last mount has closed its drive may the list of drives be emptied.
    DriveList::Get().Clear();
    return ok ? 1 : 0;
}

// Creates a missing file for a write open and gives it its attributes.
// False when the file could not be made (a full disc, a failed write); an
// existing file, or a path the lookup will refuse, is left to the lookup.
bool CreateForWrite(RequestContext& ctx, DriveMount& m, const PathComponents& path, bool av) {
    // Without the NSR03 bit an AV file is created as an ordinary file; the real-time type is used
    // only where that bit was recognised at mount.
    uint8_t type = av && (m.recognition & kRecNsr03) ? kFileTypeRealTime : kFileTypeFile;
    if (!CreateEntry(ctx, path, 4, type, false)) {
        switch (ctx.error) {
            case kErrAlreadyExists: case kErrNotFound: case kErrEndOfDirectory: case kErrNotDirectory:
            case kErrBadArgument:
                // These errors are cleared because Open looks the path up next and reports for
                // itself what it finds there.
                ctx.error = 0;
                return true;
            default:
                return false;
        }
    }
    FidInfo fid;
    if (!LookupPath(ctx, path, fid)) return true;
    // Attributes are a best effort: the file exists by now, so a failure to set them does not fail
    // the open.
    if (auto icb = ReadIcb(ctx, fid.icb_block)) SetInitialAttributes(ctx, *icb, av);
    return true;
}

// Creates the file if needed, looks it up, attaches its lock and entry, and only then hands out a
// handle. Nothing is in the frame's list until every step has worked, so a failure has only the
// local state to undo.
int32_t Open(RequestContext& ctx, FsRequest& req) {
    Frame* f = Frame::Get();
    const char* text = Arg<const char>(req, 0);
    DriveMount* m = MountOf(ctx, text);
    if (!f || !m) return 0;
    uint32_t mode = static_cast<uint32_t>(req.args[1]);
    // The low four bits choose the kind and the AV bit is separate: mode 0x102 is kind 2 with `av`
    // set, and gives access 0x111.
    uint32_t kind = mode & 0xF;
    if (kind != kOpenRead && kind != kOpenWrite) {
        ctx.SetError(kErrGeneric);
        return 0;
    }
    if (kind == kOpenWrite && !CheckWritable(ctx, *m, true)) return 0;
    const bool av = mode & kOpenAvStream;
    auto state = std::make_shared<OpenFileState>();
    state->access = (kind == kOpenWrite ? 0x11 : 0x01) | (av ? kOpenAvStream : 0);
    state->path = SplitPath(std::string_view(text).substr(2));
    if (kind == kOpenWrite && !CreateForWrite(ctx, *m, state->path, av)) return 0;

    if (!LookupPath(ctx, state->path, state->fid)) return 0;
    if (state->fid.characteristics & (kFidDirectory | kFidParent)) {
        ctx.SetError(kErrFileNotFound);
        return 0;
    }
    state->lock = AttachIcbLock(ctx, state->fid.icb_block, true);
    if (!state->lock) return 0;
    state->icb = SharedIcbObject(ctx, *state->lock);
    // Needed from the moment the lock is attached: the entry object and the lock are given back
    // here by hand.
    auto fail = [&]() {
        if (state->lock) {
            ReleaseSharedIcbObject(ctx, *state->lock);
            DetachIcbLock(ctx, std::move(state->lock));
        }
        return 0;
    };
    if (!state->icb) return fail();
    if (state->icb->work[efe::kFileType] == kFileTypeDirectory) {
        // The identifier calls it a file, the entry a directory.
        RecordVolumeError(ctx, m->volume, kErrBadFid);
        UnlockIcb(ctx, *state->lock, kLockRead | kLockWrite);
        return fail();
    }
    UnlockIcb(ctx, *state->lock, kLockRead | kLockWrite);
    GetIcbInfo(*state->icb, state->info);
    uint32_t a = 0;
    if (state->fid.characteristics & kFidHidden) a |= kAttrHidden;
    if (state->info.flags & 0x20) a |= kAttrArchive;
    if (state->info.flags & 0x400) a |= kAttrSystem;
    // A missing bit means read-only here, unlike the tests above. Entry flags 0x420 without
    // permission bit 0x800 give 0x20, 0x04 and 0x01, so 0x25. The 0x4A52 passed for new entries
    // contains the bit.
    if (!(state->info.permissions & 0x800)) a |= kAttrReadOnly;
    state->attributes = a;
    state->size = state->info.info_length;
    if (av) {
        state->av = std::make_unique<AvFile>();
        // These pointers are borrowed from the state and the drive; the AV part must not outlive
        // them.
        state->av->icb = state->icb;
        state->av->lock = state->lock.get();
        state->av->areas = m->drive ? &m->drive->map : nullptr;
        if (!File_GetExtentList(ctx, *state->av)) return fail();
    }
    auto handle = std::make_unique<FileHandle>();
    handle->mount = m;
    // `state` is empty after this move, so `fail` can no longer be called.
    handle->state = std::move(state);
    // The caller's handle is the object's own address, which stays the same when the list grows
    // and moves its pointers.
    req.args[2] = reinterpret_cast<uintptr_t>(handle.get());
    f->files().push_back(std::move(handle));
    return 1;
}

// A valid handle gives 1 whatever the close met, as the file is gone either way; lost sectors show
// only in the error.
int32_t Close(RequestContext& ctx, FsRequest& req) {
    FileHandle* h = HandleOf(ctx, req);
    if (!h) return 0;
    CloseFile(ctx, *Frame::Get(), h);
    return 1;
}

int32_t Seek(RequestContext& ctx, FsRequest& req) {
    FileHandle* h = HandleOf(ctx, req);
    if (!h) return 0;
    OpenFileState& s = *h->state;
    // The offset comes in two halves, low in argument 1 and high in argument 2, and is signed once
    // joined.
    int64_t offset = int64_t((uint64_t(uint32_t(req.args[2])) << 32) | uint32_t(req.args[1]));
    uint64_t pos;
    switch (req.args[3]) {
        case 0: pos = offset < 0 ? 0 : uint64_t(offset); break;
        // A step back beyond the start stops at 0. Otherwise the unsigned sum wraps to the right
        // place: position 100 with offset -30 gives 70.
        case 1: pos = offset < 0 && uint64_t(-offset) > s.position ? 0 : s.position + uint64_t(offset); break;
        // Here the offset counts backwards from the end: size 1000 with offset 200 gives 800. A
        // larger offset gives 0, and so does a negative one, which is huge when unsigned.
        case 2: pos = uint64_t(offset) <= s.size ? s.size - uint64_t(offset) : 0; break;
        default: ctx.SetError(kErrGeneric); return 0;
    }
    s.position = std::min(pos, s.size);
    return 1;
}

int32_t Read(RequestContext& ctx, FsRequest& req) {
    FileHandle* h = HandleOf(ctx, req);
    if (!h) return -1;
    OpenFileState& s = *h->state;
    // Set before the attempt, so a read that fails also counts for the time set at close.
    s.use |= 2;
    if (!LockIcb(ctx, *s.lock, kLockRead)) return -1;
    int64_t got = ReadFileData(ctx, *s.icb, s.position, int64_t(uint32_t(req.args[2])), kTransferFileData,
                               Arg<uint8_t>(req, 1));
    // Unlocked before the result is tested, so the failure path does not leave the lock held. The
    // position then moves by what was read, not by what was asked.
    UnlockIcb(ctx, *s.lock, kLockRead);
    if (got < 0) return -1;
    s.position += uint64_t(got);
    return static_cast<int32_t>(got);
}

int32_t Write(RequestContext& ctx, FsRequest& req) {
    FileHandle* h = HandleOf(ctx, req);
    if (!h) return -1;
    OpenFileState& s = *h->state;
    uint32_t bytes = uint32_t(req.args[2]);
    // Tested before the access rights: an empty write succeeds even on a handle opened for
    // reading, and marks nothing as used.
    if (bytes == 0) return 0;
    if (!(s.access & 0x10)) {
        ctx.SetError(kErrAccessDenied);
        return -1;
    }
    if (!LockIcb(ctx, *s.lock, kLockRead | kLockWrite)) return -1;
    int64_t put = WriteFileData(ctx, *s.icb, s.position, bytes, kTransferFileData, Arg<const uint8_t>(req, 1));
    UnlockIcb(ctx, *s.lock, kLockRead | kLockWrite);
    // Comes before the test of the result, so a failed write also brings the file's times up to
    // date at close.
    s.use |= 3;
    if (put < 0) return -1;
    s.position += uint64_t(put);
    // Other handles of the same file learn its new length. A write inside the file leaves its
    // length alone, and `grow_only` makes sure no handle's size shrinks through a write.
    ShareFileSize(*Frame::Get(), s.icb, s.icb->info_length(), true);
    return static_cast<int32_t>(put);
}

int32_t SetSize(RequestContext& ctx, FsRequest& req) {
    FileHandle* h = HandleOf(ctx, req);
    if (!h) return 0;
    OpenFileState& s = *h->state;
    if (!(s.access & 0x10)) {
        ctx.SetError(kErrAccessDenied);
        return 0;
    }
    uint64_t size = (uint64_t(uint32_t(req.args[2])) << 32) | uint32_t(req.args[1]);
    if (!LockIcb(ctx, *s.lock, kLockRead | kLockWrite)) return 0;
    bool ok = SetFileSize(ctx, *s.icb, size, kTransferFileData);
    UnlockIcb(ctx, *s.lock, kLockRead | kLockWrite);
    if (ok) {
        s.use |= 3;
        // Unlike after a write, sizes may shrink here, and positions beyond the new end are pulled
        // back to it. The length is read from the entry, not taken from the request.
        ShareFileSize(*Frame::Get(), s.icb, s.icb->info_length());
    }
    return ok ? 1 : 0;
}

// The caller's buffer must hold 48 bytes: three 12-byte times at 0, 12 and 24, and the length in
// little-endian order at 40. Bytes 36 to 39 are not written.
int32_t Stat(RequestContext& ctx, FsRequest& req) {
    FileHandle* h = HandleOf(ctx, req);
    auto* out = Arg<uint8_t>(req, 1);
    if (!h || !out) return 0;
    OpenFileState& s = *h->state;
    if (!LockIcb(ctx, *s.lock, kLockRead)) return 0;
    IcbInfo info;
    GetIcbInfo(*s.icb, info);
    // `info` is a copy, so the lock need not be held while the caller's buffer is filled.
    UnlockIcb(ctx, *s.lock, kLockRead);
    std::memcpy(out, info.access_time, 12);
    std::memcpy(out + 12, info.modification_time, 12);
    std::memcpy(out + 24, info.attribute_time, 12);
    PutLE64(out + 40, info.info_length);
    return 1;
}

int32_t Tell(RequestContext& ctx, FsRequest& req) {
    FileHandle* h = HandleOf(ctx, req);
    auto* out = Arg<uint64_t>(req, 1);
    if (!h || !out) return 0;
    *out = h->state->position;
    return 1;
}

int32_t CreateDirectory(RequestContext& ctx, FsRequest& req) {
    const char* text = Arg<const char>(req, 0);
    DriveMount* m = MountOf(ctx, text);
    if (!m || !CheckWritable(ctx, *m, true)) return 0;
    PathComponents path = SplitPath(std::string_view(text).substr(2));
    // Unlike CreateForWrite, an entry that already exists is a failure here.
    if (!CreateEntry(ctx, path, 4, kFileTypeDirectory, false)) return 0;
    FidInfo fid;
    // CreateEntry does not return the entry it made, so the path is looked up again to find the
    // block whose attributes are to be set. If that fails the result is 0, though the directory
    // has been created.
    bool ok = LookupPath(ctx, path, fid);
    if (ok) {
        auto icb = ReadIcb(ctx, fid.icb_block);
        ok = icb && SetInitialAttributes(ctx, *icb, false);
    }
    Flush(ctx, *m);
    return ok ? 1 : 0;
}

int32_t Remove(RequestContext& ctx, FsRequest& req) {
    const char* text = Arg<const char>(req, 0);
    DriveMount* m = MountOf(ctx, text);
    if (!m || !CheckWritable(ctx, *m, true)) return 0;
    bool ok = RemoveEntry(ctx, SplitPath(std::string_view(text).substr(2)));
    // Flushed after a failure as well as after a success; Rename does the same.
    Flush(ctx, *m);
    return ok ? 1 : 0;
}

int32_t Rename(RequestContext& ctx, FsRequest& req) {
    const char* from = Arg<const char>(req, 0);
    const char* to = Arg<const char>(req, 1);
    DriveMount* m = MountOf(ctx, from);
    if (!m || !to || !CheckWritable(ctx, *m, true)) return 0;
    std::string_view target(to);
    // The target's letter is only cut off, since the mount comes from `from`: "E:name" and "name"
    // mean the same target.
    if (DriveIndexOf(to) >= 0) target.remove_prefix(2);
    bool ok = RenameEntry(ctx, SplitPath(std::string_view(from).substr(2)), SplitPath(target));
    Flush(ctx, *m);
    return ok ? 1 : 0;
}

// Takes the upper half of the drive's book type byte: 0x25 arrives as 2 and gives 3. Values from 4
// up give 0, which is also what DiscInfo reports when the byte cannot be read.
uint32_t MediaKind(uint8_t book_type) {
    switch (book_type) {
        case 0: return 2;
        case 1: return 1;
        case 2: return 3;
        case 3: return 4;
        default: return 0;
    }
}

int32_t DiscInfo(RequestContext& ctx, FsRequest& req) {
    auto* out = Arg<FsDiscInfo>(req, 1);
    DriveMount* m = MountOf(ctx, Arg<const char>(req, 0));
    if (!m) return 0;
    if (!out) {
        ctx.SetError(kErrInvalidParameter);
        return 0;
    }
    if (m->av_flags & 0x10) {
        // A recording runs: the record its set-up took, with what is left
        // of its reservation.
        FsDiscInfo info = m->disc_info;
        info.flags |= 0x10;
        info.contiguous_blocks = m->reserved_total.load();
        // The kept record carries a name pointer of its own; the caller's has to replace it before
        // the whole record is copied out.
        info.name = out->name;
        PutVolumeName(VolumeNameText(*m), info.name);
        *out = info;
        return 1;
    }
    // Built apart from the caller's record, which stays as it was if filling fails. The name
    // buffer is the exception, as it is written through its pointer along the way.
    FsDiscInfo info{};
    info.rate_kbps = out->rate_kbps;
    info.name = out->name;
    if (!FillDiscInfo(ctx, *m, info)) return 0;
    *out = info;
    return 1;
}

}  // namespace

std::string VolumeNameText(const DriveMount& m) {
    const DString& n = m.volume_name;
    return n.length() ? DStringToText(n.data(), n.length(), n.length()) : std::string();
}

void PutVolumeName(const std::string& text, char* out) {
    // The length of the buffer is not known here, so the caller must provide room for the text and
    // its zero: "DISC" takes 5 bytes.
    if (out) std::memcpy(out, text.c_str(), text.size() + 1);
}

bool FillDiscInfo(RequestContext& ctx, DriveMount& m, FsDiscInfo& info) {
    ctx.mount = &m;
    uint8_t book = 0;
    if (m.drive && DriveBookTypeByte(ctx, *m.drive, book)) info.media_kind = MediaKind(book >> 4);
    // An unreadable book type is no failure: the media kind keeps the value it came in with, and
    // the error is dropped.
    ctx.error = 0;
    PutVolumeName(VolumeNameText(m), info.name);
    if (UdfVolume* v = m.volume) {
        info.block_size = v->block_size;
        info.partition_blocks = v->partition_length;
        info.free_blocks = VolumeFreeBlocks(ctx);
    }
    if (!m.drive || !DriveWritable(*m.drive)) info.flags |= 0x01;
    else if (info.rate_kbps) info.contiguous_blocks = ContiguousTotal(ctx, info.rate_kbps);
    // Clears what the free-space queries may have left, so that an error after this point comes
    // from the summary, the one step that can fail the call.
    ctx.error = 0;
    VolumeSummary s;
    if (!ReadVolumeSummary(ctx, s)) return false;
    // NSR02 wins when both bits are set; with neither the type is 0.
    info.fs_type = (s.recognition & kRecNsr02) ? 2 : (s.recognition & kRecNsr03) ? 3 : 0;
    info.min_read_revision = s.min_read_revision;
    info.min_write_revision = s.min_write_revision;
    info.max_write_revision = s.max_write_revision;
    info.volume_set_serial = ParseHexSerial(m.volume_set.data(), m.volume_set.length());
    return true;
}

void InstallFileOperationHandlers(Frame& frame) {
    // Frame finds a handler by its request code. The UnmountAll entry is also used without a
    // request from outside: Frame calls it when it detaches or the process exits, after its worker
    // has ended.
    frame.SetHandler(kReqMount, Mount);
    frame.SetHandler(kReqUmount, Umount);
    frame.SetHandler(kReqUnmountAll, UnmountAll);
    frame.SetHandler(kReqOpen, Open);
    frame.SetHandler(kReqClose, Close);
    frame.SetHandler(kReqSeek, Seek);
    frame.SetHandler(kReqRead, Read);
    frame.SetHandler(kReqWrite, Write);
    frame.SetHandler(kReqSetSize, SetSize);
    frame.SetHandler(kReqStat, Stat);
    frame.SetHandler(kReqTell, Tell);
    frame.SetHandler(kReqCreateDirectory, CreateDirectory);
    frame.SetHandler(kReqRemove, Remove);
    frame.SetHandler(kReqRename, Rename);
    frame.SetHandler(kReqDiscInfo, DiscInfo);
}

}  // namespace kiso::udf
