// The disc-information exports: the disc-wide values of the mounted disc's
// navigation data (character set, representative picture and name, version,
// time zone, still time, resume marker, TV system, object attributes) and
// the manufacturer id this engine records.
#include <cstring>

#include "dvdvr/engine/VRFolder/export_checks.h"
#include "dvdvr/engine/VRIfo/ifo_facade.h"
#include "dvdvr/engine/VRLib/init_api.h"
#include "vr/vr_folder.h"

namespace vr {
namespace {

// Reaches through the manager's root pointer without testing it, so it may be called only once the
// Disc check has passed. Both of its callers in this file do so. The reference points into the
// manager's live data and should not be kept beyond the locked call.
const ifo::CNdRtrVMGI_MAT& Mat() { return M().root->RTR_VMGI.VMGI_MAT; }

// A frame of the visible timeline as one of the whole timeline; -1 (no
// position) stays as it is. A failed conversion answers its code.
int32_t ToWholeFrame(int32_t selector, int32_t id, int32_t frame) {
    // The test must come first, because -1 is a marker and not a frame that could be converted.
    // Callers therefore treat only values below -1 as failures.
    return frame == -1 ? -1 : M().VisibleToWholeFrame(selector, id, frame);
}

}  // namespace
}  // namespace vr

using namespace vr;

KISO_CAPI int32_t VRIfoGetPrimaryTextCharCode(VrDiscHandle* disc, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogIfo, "VRIfoGetPrimaryTextCharCode\n");
        if (ExportChecks().Disc(disc).rc() != kOk) return kErrGeneral;  // low byte 0xFF
        // Only the low byte of the field is the answer. The cast gives both return statements of
        // the lambda the same type, which C++ requires when the return type is deduced.
        return int32_t(Mat().CHRS.GetValue() & 0xFF);
    });
}

// The manager fills the caller's structure with a whole-timeline frame, which is then replaced in
// place by the visible one. kOk says that the position was read; the result of the conversion is
// delivered in the frame member.
KISO_CAPI int32_t VRIfoGetDiscRepPict(VrDiscHandle* disc, VrPgPlPosition* pRepPict, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogIfo, "VRIfoGetDiscRepPict\n");
        if (Result rc = ExportChecks().Disc(disc).That(pRepPict).rc(); rc != kOk) return rc;
        if (Result rc = M().GetDiscRepPict(pRepPict); rc != kOk) return rc;
        pRepPict->frame = M().WholeToVisibleFrame(pRepPict->selector, pRepPict->id, pRepPict->frame);
        return kOk;
    });
}

// The structure is both input and output. Its frame is overwritten with the whole-timeline value
// before the store is tried, so after a failed store the caller no longer holds the frame it
// passed in.
KISO_CAPI int32_t VRIfoSetDiscRepPict(VrDiscHandle* disc, VrPgPlPosition* pRepPict, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogIfo, "VRIfoSetDiscRepPict\n");
        if (Result rc = ExportChecks().Disc(disc).Writable().That(pRepPict).rc(); rc != kOk) return rc;
        if (pRepPict->id == 0) return kErrParam;
        // Id -1 clears the picture: there is no frame to convert.
        if (pRepPict->id != -1) {
            const int32_t whole = ToWholeFrame(pRepPict->selector, pRepPict->id, pRepPict->frame);
            // -1 stands for no position and is stored as such; testing for less than 0 would
            // refuse it.
            if (whole < -1) return whole;
            pRepPict->frame = whole;
        }
        if (Result rc = M().SetDiscRepPict(*pRepPict); rc != kOk) return rc;
        // Reading back turns the frame in the caller's structure into a visible one again. The
        // call enters RunLocked a second time on the same thread, so the lock must allow that.
        return VRIfoGetDiscRepPict(disc, pRepPict, 0);
    });
}

KISO_CAPI int32_t VRIfoDeleteDiscRepPict(VrDiscHandle* disc, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogIfo, "VRIfoDeleteDiscRepPict\n");
        if (Result rc = ExportChecks().Disc(disc).Writable().rc(); rc != kOk) return rc;
        // The same manager call that removes a program's picture; with selector 0 and id -1 it
        // addresses the disc's own picture.
        return M().DeleteRepPict(0, -1);
    });
}

KISO_CAPI int32_t VRIfoSetDiscRepName(VrDiscHandle* disc, const uint8_t* pDiscRepName, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogIfo, "VRIfoSetDiscRepName\n");
        if (Result rc = ExportChecks().Disc(disc).Writable().That(pDiscRepName).Text(pDiscRepName).rc(); rc != kOk)
            return rc;
        return M().SetDiscRepName(pDiscRepName);
    });
}

// The caller's buffer must be large enough for the stored name, since no size is passed along.
KISO_CAPI int32_t VRIfoGetDiscRepName(VrDiscHandle* disc, uint8_t* pDiscRepName, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogIfo, "VRIfoGetDiscRepName\n");
        if (Result rc = ExportChecks().Disc(disc).That(pDiscRepName).rc(); rc != kOk) return rc;
        return M().GetDiscRepName(pDiscRepName);
    });
}

KISO_CAPI int32_t VRIfoGetVersionNumber(VrDiscHandle* disc, uint16_t* pVern, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogIfo, "VRIfoGetVersionNumber\n");
        if (Result rc = ExportChecks().Disc(disc).That(pVern).rc(); rc != kOk) return rc;
        *pVern = uint16_t(Mat().VERN.GetValue());
        return kOk;
    });
}

KISO_CAPI int32_t VRIfoGetTimeZone(VrDiscHandle* disc, int32_t* pTimeZone, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogIfo, "VRIfoGetTimeZone\n");
        if (Result rc = ExportChecks().Disc(disc).That(pTimeZone).rc(); rc != kOk) return rc;
        return M().GetTimeZone(pTimeZone);
    });
}

// The still time and the error codes come back through the same return value, with no output
// parameter to tell them apart.
KISO_CAPI int32_t VRIfoGetStillTime(VrDiscHandle* disc, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogIfo, "VRIfoGetStillTime\n");
        // The handle test without making the disc the cell tables' own.
        if (!LibFindDiscHandle(disc)) return kErrParam;
        // The handle is passed on explicitly, as the Disc check that normally comes before using
        // M() was not run.
        return ifo::ImGetStillTime(disc);
    });
}

// The id may be anything but 0, and the selector is not checked here. Unlike in
// VRIfoSetDiscRepPict, an id of -1 does not skip the conversion; only a frame of -1 does.
KISO_CAPI int32_t VRIfoSetResumeMarker(VrDiscHandle* disc, int32_t selector, int32_t id, int32_t frame, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogIfo, "VRIfoSetResumeMarker\n");
        if (Result rc = ExportChecks().Disc(disc).Writable().That(id != 0).rc(); rc != kOk) return rc;
        const int32_t whole = ToWholeFrame(selector, id, frame);
        if (whole < -1) return whole;
        return M().SetResumeMarker(selector, id, whole);
    });
}

// Works like VRIfoGetDiscRepPict: the structure is filled first, and its selector and id are then
// needed to convert its own frame.
KISO_CAPI int32_t VRIfoGetResumeMarker(VrDiscHandle* disc, VrPgPlPosition* pResumeMarker, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogIfo, "VRIfoGetResumeMarker\n");
        if (Result rc = ExportChecks().Disc(disc).That(pResumeMarker).rc(); rc != kOk) return rc;
        if (Result rc = M().GetResumeMarker(pResumeMarker); rc != kOk) return rc;
        pResumeMarker->frame =
            M().WholeToVisibleFrame(pResumeMarker->selector, pResumeMarker->id, pResumeMarker->frame);
        return kOk;
    });
}

KISO_CAPI int32_t VRIfoGetTvSystem(VrDiscHandle* disc, uint8_t* tvSystem, int32_t) {
    return RunLocked([&] {
        if (Result rc = ExportChecks().Disc(disc).That(tvSystem).rc(); rc != kOk) return rc;
        *tvSystem = M().tvSystem;
        return kOk;
    });
}

// Only the object reference is tested, because its kind and number are read here. The four output
// pointers are handed on as given.
KISO_CAPI int32_t VRIfoGetCellAtr(VrDiscHandle* disc, const VrCellObjectRef* object, ifo::VrVideoAttr8* video,
                                  int32_t* bitRate, int32_t* dataSize, uint8_t* audio, int32_t) {
    return RunLocked([&] {
        if (Result rc = ExportChecks().Disc(disc).That(object).rc(); rc != kOk) return rc;
        return M().GetCellAtr(object->kind, object->number, video, bitRate, dataSize, audio);
    });
}

// --- manufacturer id -------------------------------------------------------------

KISO_CAPI int32_t VRMnfSetMNF_ID(VrDiscHandle* disc, const uint8_t* pMnfId, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogIfo, "VRMnfSetMNF_ID\n");
        if (Result rc = ExportChecks().Disc(disc).That(pMnfId).rc(); rc != kOk) return rc;
        // No write check: the id reaches the disc with the next save only.
        std::memcpy(M().mnfId, pMnfId, sizeof M().mnfId);
        return kOk;
    });
}

// The caller provides the block for the id; its size is not passed, so it has to fit what the
// manager writes.
KISO_CAPI int32_t VRMnfGetLast_MNF_ID(VrDiscHandle* disc, uint8_t* pMnfId, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogIfo, "VRMnfGetLast_MNF_ID\n");
        if (Result rc = ExportChecks().Disc(disc).That(pMnfId).rc(); rc != kOk) return rc;
        return M().GetLastMnfId(pMnfId);
    });
}
