// Thumbnails and disc services: one picture of a program, playlist or cell
// table decoded into a bitmap through a playback resource, the
// file-system plug-in's disc information, and erasing a disc (or only
// setting what its new navigation data will carry).
#include <cstring>

#include "dvdvr/engine/VROther/disc_erase.h"
#include "dvdvr/engine/VRIfo/ifo_facade.h"
#include "dvdvr/engine/VRLib/init_api.h"
#include "dvdvr/engine/VRPlay/ply_resource.h"
#include "dvdvr/engine/common/dbg_log.h"
#include "dvdvr/engine/common/engine_lock.h"
#include "vr/vr_engine.h"

namespace vr {
namespace {

// The format DecodeOneFrame is asked for: a 24-bit bitmap.
constexpr uint32_t kBitmapFormat = 0x800000;
// The size of the probe read after an erase.
constexpr int32_t kProbeSize = 1024;

kiso::Bitmap* FailBitmap(int32_t* error, Result rc) {
    if (error) *error = rc;
    return nullptr;
}

}  // namespace

// Needs a handle whose fsio is set, as it is for the handles LibFindDiscHandle accepts.
Result FsEraseDisc(VrDiscHandle* disc) {
    if (!disc || !disc->fsed || !disc->fsed->Initialize) return kErrNotOffered;
    if (Result rc = disc->fsed->Initialize(disc->fsDisc, 1, 0, 0); rc != kOk) {
        LogError(kLogOther, "MgFsedInitialize err(%08x)", unsigned(rc));
        return rc;
    }
    // The bytes and the error of this read are dropped, so a failure here does not turn a finished
    // erase into an error.
    if (disc->fsio->ReadIfo) {
        uint8_t probe[kProbeSize] = {};
        int32_t e = 0;
        disc->fsio->ReadIfo(disc->fsDisc, 1, probe, kProbeSize, &e, 0);
    }
    return kOk;
}

}  // namespace vr

using namespace vr;

// With kPlyFlagProgramSet in `field` no table is prepared: `table` is not looked at and `frame`
// goes through unclamped. Otherwise the table is prepared first and the frame brought into its
// range. `error` is written only on failure, so the returned pointer decides. The bitmap then
// belongs to the caller.
KISO_CAPI kiso::Bitmap* VROtGetThumbnailHBMPCellTable(VrPlyResource* handle, VrCellTable* table, int32_t frame,
                                                      int32_t width, int32_t height, int32_t field, int32_t* error,
                                                      int32_t value) {
    auto lock = LockEngine();
    LogTrace(kLogOther, "VROtGetThumbnailHBMPCellTable frame(%d)width(%d)height(%d)field(%d)", frame, width, height,
             field);
    PlyRecord* ply = PlyFindHandle(handle);
    if (!ply) return FailBitmap(error, kErrParam);
    if (!(field & kPlyFlagProgramSet)) {
        CtTable* ct = CtFindTable(table);
        if (!ct) return FailBitmap(error, kErrParam);
        if (Result rc = PrepareDecode(*ply, 0, ct); rc != kOk) return FailBitmap(error, rc);
        const int32_t total = CtGetTotalDuration(*ct);
        if (total < 0) return FailBitmap(error, total);
        // The last frame is total - 1: with a total of 300, frame 300 becomes 299. With a total of
        // 0, frame 0 first becomes -1 and the next test makes it 0, which is why the two tests
        // stand in this order.
        if (frame >= total) {
            LogTrace(kLogOther, "VROtGetThumbnailHBMPCellTable frame(%d) >= totalDuration(%d)", frame, total);
            frame = total - 1;
        }
        if (frame < 0) {
            LogTrace(kLogOther, "VROtGetThumbnailHBMPCellTable frame(%d) < 0", frame);
            frame = 0;
        }
    }
    if (!ply->dec.DecodeOneFrame) return FailBitmap(error, kErrNotOffered);
    void* bitmap = nullptr;
    const Result rc =
        ply->dec.DecodeOneFrame(ply->handle.decodeResource, frame, field, width, height, kBitmapFormat, &bitmap, value);
    if (rc != kOk) {
        // A bitmap the decoder made anyway is not handed out.
        delete static_cast<kiso::Bitmap*>(bitmap);
        return FailBitmap(error, rc);
    }
    return static_cast<kiso::Bitmap*>(bitmap);
}

// Loads a table for the program or playlist, uses the export above and frees the table whether or
// not a picture came. The playback is looked up before the load, because the disc comes from its
// record.
KISO_CAPI kiso::Bitmap* VROtGetThumbnailHBMP(VrPlyResource* handle, int32_t selector, int32_t id, int32_t frame,
                                             int32_t width, int32_t height, int32_t field, int32_t* error,
                                             int32_t value) {
    auto lock = LockEngine();
    LogTrace(kLogOther, "VROtGetThumbnailHBMP (%d_%s)id(%d)frame(%d)width(%d)height(%d)field(%d)", selector,
             selector == 0 ? "PG" : "PL", id, frame, width, height, field);
    PlyRecord* ply = PlyFindHandle(handle);
    if (!ply) return FailBitmap(error, kErrParam);
    int32_t e = kOk;
    VrCellTable* table = VRCtLoad(ply->handle.disc, selector, id, &e, 0);
    if (!table) {
        LogError(kLogOther, "VRCtLoad err(%08x)", unsigned(e));
        return FailBitmap(error, e);
    }
    kiso::Bitmap* bitmap = VROtGetThumbnailHBMPCellTable(handle, table, frame, width, height, field, error, value);
    CTFreeCt(table);
    return bitmap;
}

// The three numbers travel to the plug-in as one array in the order type, maxRate, aveRate. The
// two output pointers are passed on as given, and the plug-in's code is answered unchanged.
KISO_CAPI int32_t VRFsGetDiscInfo(VrDiscHandle* disc, int32_t type, int32_t maxRate, int32_t aveRate, void* discInfo,
                                  void* discContents) {
    auto lock = LockEngine();
    LogTrace(kLogOther, "VRFsGetDiscInfo type(%d)maxRate(%d)aveRate(%d)", type, maxRate, aveRate);
    if (!LibFindDiscHandle(disc)) return kErrParam;
    if (!disc->fsio->GetDiscInfo) return kErrNotOffered;
    const int32_t rates[3] = {type, maxRate, aveRate};
    const Result rc = disc->fsio->GetDiscInfo(disc->fsDisc, rates, discInfo, discContents);
    if (rc != kOk) LogError(kLogOther, "MgFsioGetDiscInfo err(%08x)", unsigned(rc));
    return rc;
}

// `option` picks one of three ways. Null erases the disc and creates new navigation data. A value
// of 1 erases nothing and only notes the time zone and character set. Another value does nothing
// and answers kOk.
KISO_CAPI int32_t VRFsInitializeDisc(VrDiscHandle* disc, int32_t stillTime, const int32_t* timeZone, int32_t charSet,
                                     const int32_t* option) {
    auto lock = LockEngine();
    LogTrace(kLogOther, "VRFsInitializeDisc");
    if (!LibFindDiscHandle(disc)) return kErrParam;
    LogTrace(kLogOther, "InitializeDiscParams stillTM(%d)TZtype(%d)TZoffset(%d)chrs(%d)", stillTime,
             timeZone ? timeZone[0] : 0, timeZone ? timeZone[1] : 0, charSet);
    // Only the low byte counts: 0x112 becomes 0x12.
    const uint8_t chrs = uint8_t(charSet & 0xFF);
    if (option) {
        if (*option != 1) return kOk;
        // Without a time zone the manager's defaults stay as they were.
        if (timeZone) {
            ifo::CIfoManager& m = ifo::IfoManager();
            m.defaultTzType = timeZone[0];
            m.defaultTzOffset = timeZone[1];
        }
        return ifo::ImSetDiscCharSet(disc, chrs);
    }
    // The navigation data is replaced only once the recordings are gone:
    // new, empty data over AV files that still hold them would lose them.
    if (Result rc = FsEraseDisc(disc); rc != kOk) return rc;
    // An error from here on comes after the erase, so the recordings are already gone when it is
    // answered. A missing zone is handed over as null, not as a zone of zeros.
    const ifo::VrTimeZone tz = timeZone ? ifo::VrTimeZone{timeZone[0], timeZone[1]} : ifo::VrTimeZone{};
    const Result rc = ifo::ImCreateEmptyIfo(disc, stillTime, timeZone ? &tz : nullptr, chrs);
    if (rc != kOk) LogError(kLogOther, "ImCreateEmptyIfo err(%08x)", unsigned(rc));
    return rc;
}
