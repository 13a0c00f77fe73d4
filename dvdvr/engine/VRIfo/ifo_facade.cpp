#include "dvdvr/engine/VRIfo/ifo_facade.h"

namespace vr::ifo {

CIfoManager& IfoManager() {
    static CIfoManager manager;
    return manager;
}

Result ImFreeIfo() {
    IfoManager().FreeTree();
    return kOk;
}

int32_t ImGetIfoState() { return IfoManager().state; }

Result ImLoadIfo(VrDiscHandle* disc, const uint8_t* image, int32_t size, Result fsReadResult, int32_t reserved) {
    CIfoManager& m = IfoManager();
    if (m.discHandle && !m.IsCurrentDisc(disc) && m.state == kStateWritable && m.dirty == 1)
        if (Result rc = m.CommitEdit(); rc != kOk) return rc;
    if (size != 0) return m.LoadIfo(disc, image, size, fsReadResult, reserved);

    m.discHandle = disc;
    m.CreateEmptyIfo(3, nullptr, 0);
    m.tvSystem = kTvNotSet;
    m.charSet = 0;
    // Nothing stored while the AV files hold data: never write an empty
    // tree over them.
    if (fsReadResult == kFsWarnNavMismatch) m.state = kStateWriteProtected;
    else if (disc && FsOpenMode(disc->fsDisc) == 1) m.state = kStateReadOnly;
    if (m.state != kStateWritable) m.dirty = 0;  // it can never be written
    return kOk;
}

Result ImSaveIfo(VrDiscHandle* disc, uint8_t* image, int32_t* size) {
    CIfoManager& m = IfoManager();
    if (!m.IsCurrentDisc(disc)) {
        if (size) *size = 0;
        return kOk;
    }
    return m.SaveIfo(disc, image, size);
}

void ImDiscUnmounted(VrDiscHandle* disc) { IfoManager().ForgetDisc(disc); }

Result ImCreateEmptyIfo(VrDiscHandle* disc, int32_t stillTime, const VrTimeZone* timeZone, uint8_t charSet) {
    CIfoManager& m = IfoManager();
    if (!m.IsCurrentDisc(disc)) return kErrParam;
    return m.CreateEmptyIfo(stillTime, timeZone, charSet);
}

Result ImSetStillTime(VrDiscHandle* disc, int32_t stillTime) {
    CIfoManager& m = IfoManager();
    if (!m.IsCurrentDisc(disc) || !m.root) return kErrParam;
    if (m.state != kStateWritable) return kErrWriteProtected;
    if (stillTime < 0 || stillTime > 10) return kErrParam;
    auto& field = m.root->RTR_VMGI.VMGI_MAT.STILL_TM;
    if (stillTime == field.GetValue()) return kOk;
    field.SetValue(uint8_t(stillTime == 0 ? 1 : stillTime));
    m.dirty = 1;
    return kOk;
}

Result ImSelectStillAudioType(VrDiscHandle* disc, int32_t type) {
    CIfoManager& m = IfoManager();
    if (!m.IsCurrentDisc(disc)) return kErrParam;
    m.stillAudioType = type;
    return kOk;
}

int32_t ImGetStillTime(VrDiscHandle* disc) {
    CIfoManager& m = IfoManager();
    if (!m.IsCurrentDisc(disc) || !m.root) return kErrParam;
    return m.root->RTR_VMGI.VMGI_MAT.STILL_TM.GetValue();
}

VrIfoCaches* ImGetIfoCaches(VrDiscHandle* disc) {
    CIfoManager& m = IfoManager();
    return m.IsCurrentDisc(disc) ? m.Caches() : nullptr;
}

}  // namespace vr::ifo
