// The request handlers the frame runs. Handlers whose file-system work is
// not part of the library yet answer with error 1.
#include "dvdvr/udf/av_streams.h"
#include "dvdvr/udf/drive_discovery.h"
#include "dvdvr/udf/drive_object.h"
#include "dvdvr/udf/file_operations.h"
#include "dvdvr/udf/library_frame.h"
#include "dvdvr/udf/qelavudf.h"
#include "dvdvr/udf/scsi_commands.h"
#include "dvdvr/udf/udf_errors.h"

#include <cstring>

namespace kiso::udf {

static_assert(sizeof(FsDriveInfo) == 24);

namespace {

// Sets the generic error on the call, and on the mount when the context has one, so that the zero
// result can be told from a real answer of zero.
int32_t NotAvailable(RequestContext& ctx, FsRequest&) {
    ctx.SetError(kErrGeneric);
    return 0;
}

// The DVD-RAM test comes first, so a drive that also carries kCapProbedDvd is still reported as 1
// or 2 and not as 4.
uint32_t DriveKind(const DriveDevice& d) {
    if (d.IsDvdRam()) return (d.capabilities & 0x0001) ? 2 : 1;
    if (d.capabilities & kCapProbedDvd) return 4;
    return 0;
}

// The result counts every index in the mask, including those that did not fit. With three drives
// and a capacity of 2, two records are filled and 3 is returned; a null array only counts.
int32_t GetDriveInfo(RequestContext& ctx, FsRequest& req) {
    auto* out = reinterpret_cast<FsDriveInfo*>(req.args[0]);
    uint32_t capacity = static_cast<uint32_t>(req.args[1]);
    DriveList& list = DriveList::Get();
    if (list.size() == 0) list.Discover(ctx);
    uint32_t mask = list.IndexMask();
    int32_t found = 0;
    for (uint8_t index = 0; index < 26; ++index) {
        if (!(mask & (1u << index))) continue;
        if (out && static_cast<uint32_t>(found) < capacity) {
            FsDriveInfo info {};
            // When Find has no device for an index in the mask, a zeroed record is still copied,
            // which keeps the array positions in step with the count.
            if (DriveDevice* d = list.Find(index)) {
                info.kind = DriveKind(*d);
                info.drive_index = index;
                if (info.kind == 1 && (d->capabilities & kCapVendorExtensions)) info.capabilities = 1;
            }
            std::memcpy(&out[found], &info, sizeof(info));
        }
        ++found;
    }
    return found;
}

int32_t ControlDisc(RequestContext& ctx, FsRequest& req) {
    int index = DriveIndexOf(reinterpret_cast<const char*>(req.args[0]));
    // The mount is chosen before any drive work, so that errors set below land on the addressed
    // drive's mount.
    if (Frame* f = Frame::Get(); f && index >= 0) ctx.mount = f->FindMount(static_cast<uint8_t>(index));
    if (index < 0) {
        ctx.SetError(kErrDriveNotFound);
        return 0;
    }
    DriveList& list = DriveList::Get();
    if (list.size() == 0) list.Discover(ctx);
    switch (req.args[1]) {
        case 1:
            return EjectByIndex(ctx, static_cast<uint8_t>(index)) ? 1 : 0;
        case 2:
            return LoadByIndex(ctx, static_cast<uint8_t>(index)) ? 1 : 0;
        case 3: {
            bool open = false;
            if (!TrayOpenByIndex(ctx, static_cast<uint8_t>(index), open)) {
                // A closed tray also answers 0, so a failed query must leave an error behind. A
                // more exact one that is already set is kept.
                if (!ctx.error) ctx.SetError(kErrNotReady);
                return 0;
            }
            return open ? 1 : 0;
        }
        default:
            ctx.SetError(kErrGeneric);
            return 0;
    }
}

// Folds the detailed codes into the single-bit classes given to callers. A code that is not
// listed, 0 among them, becomes 0xFFFFFFFF.
uint32_t ErrorClass(uint32_t code) {
    switch (code) {
        case 5: case 0x1006: case 0x1008: case 0x2009: return 0xF0000001;
        case 0x1007: return 0xF0000002;
        case 21: return 0xF0000010;
        case 108: return 0xF0000020;
        case 34: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005: case 0x2006: return 0xF0000040;
        // No free block left for a file's data is the disc being full.
        case 29: case 112: case 0x1011: return 0xF0000080;
        default: return 0xFFFFFFFF;
    }
}

// Reads the stored error without changing it. A name that gives no drive index, or a drive without
// a mount, falls back to the frame's own kept error.
int32_t LastError(RequestContext&, FsRequest& req) {
    Frame* f = Frame::Get();
    if (!f) return static_cast<int32_t>(0xFFFFFFFF);
    int index = DriveIndexOf(reinterpret_cast<const char*>(req.args[0]));
    DriveMount* m = index >= 0 ? f->FindMount(static_cast<uint8_t>(index)) : nullptr;
    return static_cast<int32_t>(ErrorClass(m ? m->last_error : f->kept_last_error));
}

}  // namespace

uint32_t LastErrorClass(uint32_t code) { return ErrorClass(code); }

void InstallRequestHandlers(Frame& frame) {
    // These defaults are set before the two install calls at the end, so that the handlers
    // installed there come after them and a code they leave out still has an answer.
    for (uint32_t code : {kReqMount, kReqUmount, kReqOpen, kReqClose, kReqSeek, kReqRead, kReqWrite,
                          kReqCreateDirectory, kReqRemove, kReqRename, kReqStat, kReqTell, kReqSetSize,
                          kReqDiscInfo, kReqAvInitWrite, kReqAvRead, kReqAvStreamWrite, kReqAvCheckCda,
                          kReqAvGetError, kReqAvFlush, kReqAvGetExtent, kReqAvGetExtentEx, kReqAvEditExtent,
                          kReqAvReplace, kReqAvDeleteErrorExtent}) {
        frame.SetHandler(code, NotAvailable);
    }
    frame.SetHandler(kReqAvInitRead, NotAvailable);
    frame.SetHandler(kReqDriveInfo, GetDriveInfo);
    frame.SetHandler(kReqControlDisc, ControlDisc);
    frame.SetHandler(kReqLastError, LastError);
    InstallFileOperationHandlers(frame);
    InstallAvStreamHandlers(frame);
}

}  // namespace kiso::udf
