// The library's exported C interface: each call is packed into a request
// and handed to the frame; a few stream shortcuts answer without one.
#include "dvdvr/udf/av_streams.h"
#include "dvdvr/udf/drive_discovery.h"
#include "dvdvr/udf/library_frame.h"
#include "dvdvr/udf/qelavudf.h"
#include "dvdvr/udf/udf_errors.h"

using namespace kiso::udf;

namespace {

uintptr_t U(const void* p) { return reinterpret_cast<uintptr_t>(p); }
uintptr_t U(uint32_t v) { return v; }
// Goes through uint32_t so that a negative value is not sign-extended to pointer width: -1 becomes
// 0xFFFFFFFF.
uintptr_t U(int32_t v) { return static_cast<uintptr_t>(static_cast<uint32_t>(v)); }
// The public handle is the FileHandle pointer itself; nothing is looked up or checked here, and
// null stays null.
FileHandle* H(FsFile* f) { return reinterpret_cast<FileHandle*>(f); }
// Null when there is no frame, so each caller needs its own answer for that case.
AvStreamEngine* Streams() {
    Frame* f = Frame::Get();
    return f ? AvStreamEngine::Of(*f) : nullptr;
}

}  // namespace

KISO_CAPI int FS_Initialize(void) {
    Frame* f = Frame::Get();
    if (!f) return 0;
    // Not a request, but the drive list must not change under one of this
    // process's requests.
    return f->UnderRequestLock([f] {
        DriveList& list = DriveList::Get();
        // The list is emptied only while nothing is mounted; with a mount present, discovery runs
        // on top of the entries already there.
        if (f->mounts().empty()) list.Clear();
        RequestContext ctx;
        return list.Discover(ctx);
    });
}

// Tears nothing down: mounts, streams and the frame stay as they are.
KISO_CAPI int FS_Terminate(void) { return 1; }

// Strings, buffers and out parameters travel as addresses of the caller's memory, here and in the
// calls below, so they must stay valid until the call returns.
KISO_CAPI int FS_Mount(const char* drive, uint32_t access) { return SubmitRequest(kReqMount, {U(drive), U(access)}); }

KISO_CAPI int FS_Umount(const char* drive) { return SubmitRequest(kReqUmount, {U(drive)}); }

KISO_CAPI FsFile* FS_Open(const char* path, uint32_t mode) {
    // The handle travels through the request's 32-bit result on the
    // original platform; here the request keeps the full pointer.
    Frame* f = Frame::Get();
    if (!f) return nullptr;
    FsRequest req;
    req.code = kReqOpen;
    req.args[0] = U(path);
    req.args[1] = mode;
    req.args[2] = 0;  // out: the handle
    req.size = 20;
    f->Submit(req);
    // args[2] counts as a handle only when the result is nonzero; a failed open gives null.
    return req.result ? reinterpret_cast<FsFile*>(req.args[2]) : nullptr;
}

// Closing the write stream's file has a fixed order: write out the queue, drop the streams that
// refer to the handle, submit the close, then give back the writer token and set the worker idle.
// Other files only lose their read stream before the close.
KISO_CAPI int FS_Close(FsFile* file) {
    Frame* f = Frame::Get();
    if (!f) return 0;
    FileHandle* h = H(file);
    StreamEngine& s = f->streams();
    // The null test keeps a null handle from matching a stream that has no file; it goes on to the
    // plain request instead.
    if (h && h == s.WriteStreamFile()) {
        // Data still queued is written before the file goes; when it cannot
        // be, the close is refused and the stream kept, never dropped.
        if (s.Unwritten() > 0) f->FlushWriteRing();
        // Asked again because the flush may leave sectors behind. Returning here keeps the handle,
        // both streams and the writer token, so the caller can try the close again.
        if (s.Unwritten() > 0) {
            SetFileError(h, kErrWriteFault);
            return 0;
        }
        // One file can be both the read and the write stream, so both are let go before the handle
        // is closed.
        if (h == s.ReadStreamFile()) s.DropReadStream();
        s.DropWriteStream();
        int r = SubmitRequest(kReqClose, {U(file)});
        // Done whatever the close returned, since the write stream is already gone by now.
        f->writer_token().Give();
        f->set_worker_state(WorkerState::Idle);
        return r;
    }
    if (h && h == s.ReadStreamFile()) s.DropReadStream();
    return SubmitRequest(kReqClose, {U(file)});
}

KISO_CAPI int FS_FileSeek(FsFile* file, uint32_t offset_low, int32_t offset_high, uint32_t origin) {
    return SubmitRequest(kReqSeek, {U(file), U(offset_low), U(offset_high), U(origin)});
}

KISO_CAPI int FS_FileRead(FsFile* file, void* buffer, uint32_t bytes) {
    return SubmitRequest(kReqRead, {U(file), U(buffer), U(bytes)});
}

KISO_CAPI int FS_FileWrite(FsFile* file, const void* buffer, uint32_t bytes) {
    return SubmitRequest(kReqWrite, {U(file), U(buffer), U(bytes)});
}

KISO_CAPI int FS_CreateDirectory(const char* path) { return SubmitRequest(kReqCreateDirectory, {U(path)}); }

KISO_CAPI int FS_FileRemove(const char* path) { return SubmitRequest(kReqRemove, {U(path)}); }

KISO_CAPI int FS_FileRename(const char* old_path, const char* new_path) {
    return SubmitRequest(kReqRename, {U(old_path), U(new_path)});
}

// The stream engine is asked first and may answer for the file it is streaming, without a request.
// That answer must therefore be kept current; see AV_EditExtent.
KISO_CAPI int FS_FileStat(FsFile* file, void* stat48) {
    Frame* f = Frame::Get();
    if (!f) return 0;
    if (f->streams().StatStream(H(file), static_cast<uint8_t*>(stat48))) return 1;
    return SubmitRequest(kReqStat, {U(file), U(stat48)});
}

// Like FS_FileStat, takes the position from the stream when the engine has one for this file, and
// otherwise asks by request.
KISO_CAPI int FS_FileTell(FsFile* file, uint64_t* position) {
    Frame* f = Frame::Get();
    if (!f) return 0;
    if (f->streams().TellStream(H(file), position)) return 1;
    return SubmitRequest(kReqTell, {U(file), U(position)});
}

KISO_CAPI int FS_GetDriveInfo(FsDriveInfo* drives, uint32_t count) {
    return SubmitRequest(kReqDriveInfo, {U(drives), U(count)});
}

KISO_CAPI int FS_FileSetSize(FsFile* file, uint32_t size_low, uint32_t size_high) {
    return SubmitRequest(kReqSetSize, {U(file), U(size_low), U(size_high)});
}

KISO_CAPI int FS_GetDiscInfo(const char* drive, void* disc_info56) {
    auto* info = static_cast<FsDiscInfo*>(disc_info56);
    AvStreamEngine* s = Streams();
    if (!s) return SubmitRequest(kReqDiscInfo, {U(drive), U(disc_info56)});
    // While a recording runs the answer is kept, so that asking again does
    // not wait behind the requests.
    if (s->DiscInfoFromStream(drive, info)) return 1;
    // Read before the request, so that the kept answer is tied to the state from before it was
    // made. Taken afterwards, it could pass off an answer as current although something changed
    // while the request ran.
    const uint64_t epoch = s->DiscInfoEpoch();
    int r = SubmitRequest(kReqDiscInfo, {U(drive), U(disc_info56)});
    // Only a successful answer with a buffer to copy from is kept; a failure leaves the next call
    // to ask again.
    if (r == 1 && info) s->KeepDiscInfo(drive, *info, epoch);
    return r;
}

KISO_CAPI int FS_ControlDisc(const char* drive, uint32_t command) {
    return SubmitRequest(kReqControlDisc, {U(drive), U(command)});
}

KISO_CAPI uint32_t FS_GetLastError(const char* drive) {
    return static_cast<uint32_t>(SubmitRequest(kReqLastError, {U(drive)}));
}

KISO_CAPI int AV_InitRead(FsFile* file, uint32_t start_sector) {
    if (AvStreamEngine* s = Streams()) return s->InitRead(H(file), start_sector);
    SubmitRequest(kReqAvInitRead, {U(file), U(start_sector)});
    return 1;
}

// Starting a recording has no request to fall back on: without a stream engine the call returns 0.
KISO_CAPI int AV_InitWrite(FsFile* file, uint32_t rate_kbps, int* reserved_total, uint32_t flags) {
    AvStreamEngine* s = Streams();
    return s ? s->BeginAvWrite(H(file), rate_kbps, nullptr, reserved_total, flags) : 0;
}

KISO_CAPI int AV_InitWriteEX(FsFile* file, uint32_t rate_kbps, void* block8, int* reserved_total, uint32_t flags) {
    AvStreamEngine* s = Streams();
    // The added flag marks the call as the extended form even when `block8` is null, which is also
    // what AV_InitWrite passes.
    return s ? s->BeginAvWrite(H(file), rate_kbps, block8, reserved_total, flags | kExtendedSetup) : 0;
}

KISO_CAPI int AV_Write(FsFile* file, const void* buffer, uint32_t sectors) {
    AvStreamEngine* s = Streams();
    return s ? s->Write(H(file), static_cast<const uint8_t*>(buffer), sectors) : 0;
}

// Unlike AV_Write, a read without a stream engine is still served, as an ordinary request.
KISO_CAPI int AV_Read(FsFile* file, void* buffer, uint32_t sectors) {
    if (AvStreamEngine* s = Streams()) return s->Read(H(file), static_cast<uint8_t*>(buffer), sectors);
    return SubmitRequest(kReqAvRead, {U(file), U(buffer), U(sectors)});
}

KISO_CAPI int AV_CheckCDA(FsFile* file, uint32_t length, int* length_out, uint32_t spare) {
    return SubmitRequest(kReqAvCheckCda, {U(file), U(length), U(length_out), U(spare)});
}

KISO_CAPI int AV_GetError(FsFile* file, int* kind, AvExtent* extents) {
    // Readers ask after every read; while the read stream's file has no
    // damage listed the answer needs no trip to the worker.
    if (AvStreamEngine* s = Streams(); s && kind && *kind == 2 && s->ReadStreamUndamaged(H(file))) return 0;
    return SubmitRequest(kReqAvGetError, {U(file), U(kind), U(extents)});
}

// For the write stream's file the queued sectors go out first, so the flush request comes after
// all accepted data is written. Other files need only the request.
KISO_CAPI int AV_Flush(FsFile* file, uint32_t mode) {
    Frame* f = Frame::Get();
    if (!f) return 0;
    StreamEngine& s = f->streams();
    // Settled once at the start, because the same answer decides both the flush before the request
    // and the ending of the stream after it.
    const bool stream = H(file) && H(file) == s.WriteStreamFile();
    if (stream) {
        f->FlushWriteRing();
        // Sectors that could not be written keep the stream: nothing
        // accepted is dropped behind the caller's back.
        if (s.Unwritten() > 0) {
            SetFileError(H(file), kErrWriteFault);
            return 0;
        }
    }
    int r = SubmitRequest(kReqAvFlush, {U(file), U(mode)});
    if (stream) {
        // The stream ends even when the request failed; `r` still carries that failure to the
        // caller.
        if (AvStreamEngine* e = Streams()) e->EndWriteStream(H(file));
        f->set_worker_state(WorkerState::Idle);
    }
    return r;
}

KISO_CAPI int AV_GetExtent(FsFile* file, uint32_t sector, AvExtent* extent, int* offset) {
    return SubmitRequest(kReqAvGetExtent, {U(file), U(sector), U(extent), U(offset)});
}

KISO_CAPI int AV_GetExtentEX(FsFile* file, const AvExtent* reference, int direction, AvExtent* extent) {
    return SubmitRequest(kReqAvGetExtentEx, {U(file), U(reference), U(direction), U(extent)});
}

KISO_CAPI int AV_EditExtent(FsFile* file, const AvExtent* source, const AvExtent* target, uint32_t mode) {
    const int r = SubmitRequest(kReqAvEditExtent, {U(file), U(source), U(target), U(mode)});
    if (r)
        if (Frame* f = Frame::Get()) f->streams().RefreshStreamStat(H(file));
    return r;
}

// The three values pass through as pointer-wide words, uninterpreted, and the caller gets 0
// whatever the request returned.
KISO_CAPI int AV_Replace(FsFile* file, uintptr_t a, uintptr_t b, uintptr_t c) {
    SubmitRequest(kReqAvReplace, {U(file), a, b, c});
    return 0;
}

KISO_CAPI int AV_DeleteErrorExtent(FsFile* file, const AvExtent* extent) {
    return SubmitRequest(kReqAvDeleteErrorExtent, {U(file), U(extent)});
}
