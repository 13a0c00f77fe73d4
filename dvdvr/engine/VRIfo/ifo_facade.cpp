/*
 * Forwards calls to the single manager object, adding a disc check, a few argument checks and the
 * transaction around a load. Most functions compare the caller's handle with the disc the manager
 * holds and pass the call on only when they match. ImLoadIfo is what moves the manager from one
 * disc to another, so it has to come before the functions that demand the current disc. Results
 * are the manager's own: zero or a count on success, a negative code on failure.
 */
#include "dvdvr/engine/VRIfo/ifo_facade.h"

#include "dvdvr/engine/VRIfo/tree_access.h"

namespace vr::ifo {

// Built on the first call and kept until the process ends, so every function here sees the same
// tree, state and dirty flag.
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
    // The commit has to run while the manager still holds the old disc and tree, because both are
    // replaced below. It is skipped when no disc is held, when the same disc is loaded again, or
    // when nothing is pending.
    if (m.discHandle && !m.IsCurrentDisc(disc) && m.state == kStateWritable && m.dirty == 1)
        if (Result rc = m.CommitEdit(); rc != kOk) return rc;
    if (size != 0) return m.LoadIfo(disc, image, size, fsReadResult, reserved);

    // The empty tree is built with still time 3, no time zone and character set 0. TV system and
    // character set are set after CreateEmptyIfo so that these values are the ones that stay.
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
    // Unlike its neighbours this answers kOk for another disc, with size 0, so a caller can save
    // without first asking whose tree is loaded.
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
    return m.IsCurrentDisc(disc) ? m.SetStillTime(stillTime) : kErrParam;
}

Result ImSelectStillAudioType(VrDiscHandle* disc, int32_t type) {
    CIfoManager& m = IfoManager();
    if (!m.IsCurrentDisc(disc)) return kErrParam;
    // Only the known types: the tree's and the cell tables' still durations
    // would read any other one differently.
    if (type < 0 || type > 4) return kErrParam;
    m.stillAudioType = type;
    return kOk;
}

int32_t ImGetStillTime(VrDiscHandle* disc) {
    CIfoManager& m = IfoManager();
    // The disc can be current while no tree is held, so root is tested before it is followed.
    if (!m.IsCurrentDisc(disc) || !m.root) return kErrParam;
    return m.root->RTR_VMGI.VMGI_MAT.STILL_TM.GetValue();
}

VrIfoCaches* ImGetIfoCaches(VrDiscHandle* disc) {
    CIfoManager& m = IfoManager();
    return m.IsCurrentDisc(disc) ? m.Caches() : nullptr;
}

Result ImSetDiscCharSet(VrDiscHandle* disc, uint8_t charSet) {
    CIfoManager& m = IfoManager();
    return m.IsCurrentDisc(disc) ? m.ApplyDiscCharSet(charSet) : kErrParam;
}

namespace {

// Both counts are stored even when one is negative, and an error in cells wins over one in eps:
// cells -5 and eps 3 are both written and -5 is returned. The callers work out the counts before
// the disc is checked here, and for another disc the outputs stay untouched.
Result CountElements(VrDiscHandle* disc, int32_t cells, int32_t eps, int32_t* cellsOut, int32_t* epsOut) {
    if (!IfoManager().IsCurrentDisc(disc) || !cellsOut || !epsOut) return kErrParam;
    *cellsOut = cells;
    *epsOut = eps;
    return cells < 0 ? cells : eps < 0 ? eps : kOk;
}

}  // namespace

Result ImGetNumofCTElements(VrDiscHandle* disc, int32_t selector, int32_t id, int32_t* cells, int32_t* eps) {
    const CIfoManager& m = IfoManager();
    return CountElements(disc, m.GetNumofVisibleCells(selector, id), m.GetNumofEPs(selector, id), cells, eps);
}

Result ImGetNumofCTElements_withTE(VrDiscHandle* disc, int32_t selector, int32_t id, int32_t* cells, int32_t* eps) {
    const CIfoManager& m = IfoManager();
    return CountElements(disc, m.GetNumofCells(selector, id), m.GetNumofAllEPs(selector, id), cells, eps);
}

// Ids run from 1 to the count. A total of 999 is still returned, while 600 + 400 = 1000 gives
// kErrNavData; a negative count from one playlist ends the sum with that code.
int32_t ImGetNumofEPsOnDisc(VrDiscHandle* disc, int32_t selector) {
    const CIfoManager& m = IfoManager();
    if (!m.IsCurrentDisc(disc)) return kErrParam;
    const int32_t count = m.GetNumofPGPL(selector);
    if (count < 0) return count;
    int32_t sum = 0;
    for (int32_t id = 1; id <= count; ++id) {
        if (m.CheckPGPLId(selector, id) != kOk) continue;  // an unused playlist slot
        const int32_t n = m.GetNumofEPs(selector, id);
        if (n < 0) return n;
        sum += n;
    }
    return sum > 999 ? kErrNavData : sum;
}

int32_t ImGetNumofUserMarkers(VrDiscHandle* disc) {
    const CIfoManager& m = IfoManager();
    return m.IsCurrentDisc(disc) ? m.GetNumofUserMarkers() : kErrParam;
}

int32_t ImGetNumofMovieCells(VrDiscHandle* disc, int32_t selector) {
    const CIfoManager& m = IfoManager();
    return m.IsCurrentDisc(disc) ? m.GetNumofMovieCells(selector) : kErrParam;
}

int32_t ImGetNumofStillCells(VrDiscHandle* disc, int32_t selector) {
    const CIfoManager& m = IfoManager();
    return m.IsCurrentDisc(disc) ? m.GetNumofStillCells(selector) : kErrParam;
}

int32_t ImGetCellVOBUBoundaries(VrDiscHandle* disc, int32_t kind, int32_t number, int32_t first, int32_t length,
                                int32_t capacity, int32_t* values) {
    const CIfoManager& m = IfoManager();
    if (!m.IsCurrentDisc(disc)) return kErrParam;
    return m.ListCellBoundaries(kind, number, first, length, capacity, values, 0, 0);
}

// There is no disc handle to compare, so the answer is about whichever tree the manager holds.
Result ImGetStillInfo(int32_t group, int32_t still, VrStillInfo* out) {
    return IfoManager().GetStillPictureInfo(group, still, out);
}

Result ImCheckProtectedPGs(int32_t first, int32_t count) {
    if (first < 1 || first > kMaxPrograms) return kErrParam;
    // With first 5 and count 3 the ids 5, 6 and 7 are asked. A count of 0 or less asks none and
    // gives kOk. Only the first id is range-checked here; later ones rely on IsProtected, whose
    // every failure becomes kErrProtected.
    for (int32_t id = first; id < first + count; ++id)
        if (IfoManager().IsProtected(id) != kOk) return kErrProtected;
    return kOk;
}

}  // namespace vr::ifo

namespace vr::ifo {

Result ImGetCellTableContents(VrDiscHandle* disc, int32_t selector, int32_t id, VrCellTable* table) {
    const CIfoManager& m = IfoManager();
    return m.IsCurrentDisc(disc) ? m.GetCellTableContents(selector, id, table) : kErrParam;
}

Result ImGetCellTableContents_withTE(VrDiscHandle* disc, int32_t selector, int32_t id, VrCellTable* table) {
    const CIfoManager& m = IfoManager();
    return m.IsCurrentDisc(disc) ? m.GetCellTableContentsWithTE(selector, id, table) : kErrParam;
}

Result ImSaveCellTable(VrDiscHandle* disc, int32_t id, const VrCellTable* table) {
    CIfoManager& m = IfoManager();
    return m.IsCurrentDisc(disc) ? m.SaveCellTable(id, table) : kErrParam;
}

// The last parameter has no effect on the result.
int32_t ImGetCellDataSize(VrDiscHandle* disc, const VrCellTable* table, int32_t cellId, int32_t) {
    const CIfoManager& m = IfoManager();
    return m.IsCurrentDisc(disc) ? m.GetCellDataSize(table, cellId) : kErrParam;
}

}  // namespace vr::ifo
