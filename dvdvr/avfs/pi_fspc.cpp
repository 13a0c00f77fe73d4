// The fspc table: plain files of a mounted disc by path (open, read, write,
// seek, tell, stat, remove, rename, directories). The folder port offers
// none of it, and the whole table steps aside while a recording writes an
// AV stream on the disc.
#include <cctype>
#include <cstring>

#include "dvdvr/avfs/disc_slots.h"
#include "dvdvr/avfs/pi_fsio.h"
#include "dvdvr/avfs/pi_handles.h"

namespace kiso::avfs {

namespace {

// The stream modes are the plain ones plus 256: 257 = 256 + 1 and 259 = 256 + 3.
constexpr uint32_t kModeRead = 1, kModeWrite = 3, kModeStreamRead = 257, kModeStreamWrite = 259;

// True while a file of the slot other than `except` carries the writer mark
// of an AV write stream.
bool Busy(uint32_t disc_id, uint32_t except = 0) {
    // A slot that is not mounted counts as not busy. The list is walked under files_mu, so no
    // caller may already hold that mutex.
    DiscSlot* s = MountedSlot(disc_id);
    if (!s) return false;
    std::lock_guard l(s->files_mu);
    for (const OpenFile& f : s->files)
        if ((f.stream_state & kWriteTicket) && f.id != except) return true;
    return false;
}

// The cast keeps a byte above 0x7F from reaching isalpha as a negative value, which is undefined.
// For an empty path the first test fails, so path[1] is not read.
bool HasDrivePart(const char* path) {
    return std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// The checks of a call by path: the disc, the folder port, the busy rule.
PiResult CheckPathCall(void* disc, vr::PiDiscHandle** h) {
    // CheckDisc has to come first, since it sets *h only when it succeeds and the two later checks
    // read through it.
    if (PiResult r = CheckDisc(disc, h); r != kPiOk) return r;
    if (IsFolder(**h)) return kPiNotSupported;
    if (Busy((*h)->slot)) return kPiBusy;
    return kPiOk;
}

// The checks of a call on a file handle.
PiResult CheckFileCall(void* file, PiFileHandle** f) {
    // No busy test here, unlike CheckPathCall: read and write make their own so that they can
    // exempt their own file, while seek and close go ahead during a recording.
    if (PiResult r = CheckFile(file, f); r != kPiOk) return r;
    return IsFolder(*(*f)->disc) ? kPiNotSupported : kPiOk;
}

}  // namespace

}  // namespace kiso::avfs

using namespace kiso::avfs;

// Without an error pointer nothing is opened. A path with a drive part such as "D:\x" answers
// kPiAccess before the disc handle is even looked at.
KISO_CAPI void* PiFspcOpenFile(void* disc, const char* path, uint32_t mode, int32_t* error, int32_t) {
    if (!error) return nullptr;
    *error = 0;
    if (!path) return Answer<void*>(error, kPiBadArgument, nullptr);
    if (HasDrivePart(path)) return Answer<void*>(error, kPiAccess, nullptr);
    vr::PiDiscHandle* h = nullptr;
    if (PiResult r = CheckPathCall(disc, &h); r != kPiOk) return Answer<void*>(error, r, nullptr);
    uint32_t file_mode = 0;
    // Maps the caller's number to the slot's flags, for example 259 to kFileWrite | kFileStream.
    // Any other number is refused before a file is opened.
    switch (mode) {
        case kModeRead: file_mode = kFileRead; break;
        case kModeWrite: file_mode = kFileWrite; break;
        case kModeStreamRead: file_mode = kFileRead | kFileStream; break;
        case kModeStreamWrite: file_mode = kFileWrite | kFileStream; break;
        default: return Answer<void*>(error, kPiBadArgument, nullptr);
    }
    uint32_t id = 0;
    if (Status st = AVFS_OpenFile(h->slot, path, file_mode, &id); st != kOk)
        return Answer<void*>(error, TranslateB(st), nullptr);
    PiFileHandle* f = MakeFileHandle(h, id, file_mode);
    if (!f) {
        // The slot's file is already open here and no handle will name it, so it is closed at once
        // or its entry would stay open.
        AVFS_CloseFile(h->slot, id);
        return Answer<void*>(error, kPiNoMemory, nullptr);
    }
    return f;
}

KISO_CAPI int32_t PiFspcCloseFile(void* file, int32_t) {
    PiFileHandle* f = nullptr;
    if (PiResult r = CheckFileCall(file, &f); r != kPiOk) return r;
    // The handle is freed only after the slot has closed the file. When the close fails it stays
    // registered, so the caller can still use it or close it again.
    if (Status st = AVFS_CloseFile(f->disc->slot, f->file_id); st != kOk) return TranslateB(st);
    FreeHandle(f);
    return kPiOk;
}

KISO_CAPI int32_t PiFspcCreateDirectory(void* disc, const char* path, int32_t) {
    if (!path) return kPiBadArgument;
    vr::PiDiscHandle* h = nullptr;
    if (PiResult r = CheckPathCall(disc, &h); r != kPiOk) return r;
    return TranslateB(AVFS_CreateDirectory(h->slot, path));
}

KISO_CAPI int32_t PiFspcSeekFile(void* file, int32_t offsetLow, int32_t offsetHigh, int32_t origin, int32_t) {
    PiFileHandle* f = nullptr;
    if (PiResult r = CheckFileCall(file, &f); r != kPiOk) return r;
    // The low half goes on as unsigned, so -1 becomes 0xFFFFFFFF, while the high half keeps its
    // sign. The callee reports only success or failure, hence the single error code.
    return AVFS_SeekFile(f->disc->slot, f->file_id, static_cast<uint32_t>(offsetLow), offsetHigh,
                         static_cast<uint32_t>(origin))
               ? kPiOk
               : kPiSystemCall;
}

KISO_CAPI int32_t PiFspcReadFile(void* file, void* buffer, int32_t bytes, int32_t* error, int32_t) {
    if (!error) return 0;
    *error = 0;
    if (!buffer || bytes <= 0) return Answer(error, kPiBadArgument, 0);
    PiFileHandle* f = nullptr;
    // Every failure except kPiNotSupported becomes kPiBadArgument, so a file on an unmounted disc
    // answers -2 here, whereas a write passes on -33.
    if (PiResult r = CheckFileCall(file, &f); r != kPiOk) return Answer(error, r == kPiNotSupported ? r : kPiBadArgument, 0);
    // The handle's own file is exempt, so only an AV write stream on another file blocks the read.
    if (Busy(f->disc->slot, f->file_id)) return Answer(error, kPiBusy, 0);
    const int got = AVFS_ReadFile(f->disc->slot, f->file_id, buffer, static_cast<uint32_t>(bytes));
    // A partial read and a failed one share kPiShortRead. With 2048 bytes asked, 500 read gives
    // 500 and -54, and a negative result gives 0 and -54.
    if (got < bytes) *error = kPiShortRead;
    return got < 0 ? 0 : got;
}

KISO_CAPI int32_t PiFspcWriteFile(void* file, const void* buffer, int32_t bytes, int32_t* error, int32_t) {
    if (!error) return 0;
    *error = 0;
    if (!buffer || bytes <= 0) return Answer(error, kPiBadArgument, 0);
    PiFileHandle* f = nullptr;
    if (PiResult r = CheckFileCall(file, &f); r != kPiOk) return Answer(error, r, 0);
    // The stream bit is masked off first, so a file opened with mode 257 is refused just like one
    // opened with mode 1.
    if ((f->mode & ~kFileStream) == kFileRead) return Answer(error, kPiBadArgument, 0);
    if (Busy(f->disc->slot, f->file_id)) return Answer(error, kPiBusy, 0);
    const int put = AVFS_WriteFile(f->disc->slot, f->file_id, buffer, static_cast<uint32_t>(bytes));
    // As with a read, the bytes that did go out are returned along with the error, and a negative
    // result is returned as 0.
    if (put < bytes) *error = kPiShortWrite;
    return put < 0 ? 0 : put;
}

KISO_CAPI int32_t PiFspcRemoveFile(void* disc, const char* path, int32_t) {
    if (!path) return kPiBadArgument;
    vr::PiDiscHandle* h = nullptr;
    if (PiResult r = CheckPathCall(disc, &h); r != kPiOk) return r;
    return TranslateB(AVFS_RemoveFile(h->slot, path));
}

KISO_CAPI int32_t PiFspcRenameFile(void* disc, const char* oldPath, const char* newPath, int32_t) {
    if (!oldPath || !newPath) return kPiBadArgument;
    vr::PiDiscHandle* h = nullptr;
    if (PiResult r = CheckPathCall(disc, &h); r != kPiOk) return r;
    return TranslateB(AVFS_RenameFile(h->slot, oldPath, newPath));
}

KISO_CAPI int32_t PiFspcStatFile(void* disc, const char* path, void* out, int32_t) {
    if (!path || !out) return kPiBadArgument;
    vr::PiDiscHandle* h = nullptr;
    if (PiResult r = CheckPathCall(disc, &h); r != kPiOk) return r;
    // The record is filled locally and copied only on success, so a failed call leaves the
    // caller's buffer untouched. That buffer must hold kFileStatSize bytes.
    uint8_t stat[kFileStatSize] = {};
    if (Status st = AVFS_StatFile(h->slot, path, stat); st != kOk) return TranslateB(st);
    std::memcpy(out, stat, sizeof stat);
    return kPiOk;
}

KISO_CAPI int64_t PiFspcTellFile(void* file, int32_t* error, int32_t) {
    if (!error) return 0;
    *error = 0;
    PiFileHandle* f = nullptr;
    // CheckFile is called directly because the codes differ here: kPiNotMounted passes through and
    // everything else, a closed handle included, becomes kPiNotSupported.
    if (PiResult r = CheckFile(file, &f); r != kPiOk)
        return Answer<int64_t>(error, r == kPiNotMounted ? r : kPiNotSupported, 0);
    if (IsFolder(*f->disc)) return Answer<int64_t>(error, kPiNotSupported, 0);
    // No file is exempt, so the handle of the AV write stream itself also gets kPiBusy.
    if (Busy(f->disc->slot)) return Answer<int64_t>(error, kPiBusy, 0);
    uint64_t position = 0;
    // A position of 0 is also a valid answer, so callers must tell failure by the error value.
    if (!AVFS_TellFile(f->disc->slot, f->file_id, &position)) return Answer<int64_t>(error, kPiSystemCall, 0);
    return static_cast<int64_t>(position);
}

KISO_CAPI int32_t PiFspcExtraCommand(const vr::PortInfo*, int32_t, void*, void*) { return kPiNotSupported; }
