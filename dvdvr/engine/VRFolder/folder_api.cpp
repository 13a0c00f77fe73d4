// The folder and program exports: listing and editing the programs and
// playlists of the mounted disc. Each writes its trace line, runs its checks
// in a fixed order and calls one operation of the IFO manager; the edits
// that restructure program chains run inside an edit transaction.
#include "dvdvr/engine/VRFolder/edit_transaction.h"
#include "dvdvr/engine/VRFolder/export_checks.h"
#include "dvdvr/engine/VRIfo/ifo_facade.h"
#include "vr/vr_folder.h"

namespace vr {
namespace {

// Entry point ids are 1-based and this is the last one accepted: IsEntryPointId lets 1 and 999
// through and refuses 0 and 1000.
constexpr int32_t kMaxEntryPointId = 999;
// Inclusive bound on the cell number given to VRPgSplitPGbyCell: 1998 passes, 1999 is refused.
constexpr int32_t kMaxPgSplitCells = 1998;
// Inclusive as well: VRStlGetInfo accepts still number 64 and refuses 65.
constexpr int32_t kMaxStillNumber = 64;
// Exclusive, unlike the other limits: VRPgSetEP refuses as soon as the program count reaches it,
// so 99 programs are accepted and 100 are not.
constexpr int32_t kMaxProgramsForEP = 100;
// Compared with the number of entry points already on the disc, before the new one is added. With
// 998 present one more may be set, which makes 999; with 999 present VRPgSetEP refuses.
constexpr int32_t kMaxEntryPointsOnDisc = 998;

// Accepts the three values 0, 1 and 2. The delete exports and VRFldGetVOBUBoundary share this test
// and hand the value on to the manager unchanged.
bool IsType(int32_t type) { return type >= 0 && type <= 2; }
bool IsEntryPointId(int32_t epId) { return epId >= 1 && epId <= kMaxEntryPointId; }

}  // namespace
}  // namespace vr

using namespace vr;

// --- programs and playlists ------------------------------------------------------

KISO_CAPI int32_t VRFldGetNumofPGPL(VrDiscHandle* disc, int32_t selector, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRFldGetNumofPGPL (%d_%s)\n", selector, SelectorName(selector));
        if (Result rc = ExportChecks().Disc(disc).rc(); rc != kOk) return rc;
        const int32_t n = M().GetNumofPGPL(selector);
        return trace.Answer(n, n < 0);
    });
}

// A null info is refused together with the other checks, so the manager is called only with a
// pointer to fill. The caller owns the block and should read it only after kOk.
KISO_CAPI int32_t VRFldGetPGPLInfo(VrDiscHandle* disc, int32_t selector, int32_t id, VrPgPlInfo* info, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRFldGetPGPLInfo (%d_%s)id(%d)\n", selector, SelectorName(selector), id);
        if (Result rc = ExportChecks().Disc(disc).SelectorAndId(selector, id).That(info).rc(); rc != kOk) return rc;
        const Result rc = M().GetPGPLInfo(selector, id, info);
        return trace.Answer(rc, rc != kOk);
    });
}

// Selector 0 means programs, the value the VRPg exports pass too; other selectors mean playlists.
// Deleting a program needs two more checks than deleting a playlist, so the checks are collected
// in a named object instead of one chain.
KISO_CAPI int32_t VRFldDeletePGPL(VrDiscHandle* disc, int32_t selector, int32_t id, int32_t type,
                                  VrDeleteResult* result, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRFldDeletePGPL (%d_%s)id(%d)type(%d)\n", selector,
                                SelectorName(selector), id, type);
        ExportChecks checks;
        checks.Disc(disc).Writable().SelectorAndId(selector, id).That(IsType(type) && result);
        // The protection and cell table checks apply to programs only. A playlist is deleted
        // without either of them.
        if (selector == 0) checks.NotProtected(selector, id).NoCellTables();
        if (checks.rc() != kOk) return checks.rc();
        // The trace is handed to the transaction because its result is returned directly, with no
        // trace.Answer here. The other transactional edits pass a null trace instead.
        return RunEditTransaction(false, &trace, [&] { return M().DeletePGPL(disc, selector, id, type, result); });
    });
}

// Neither protection nor cell tables are checked, so a protected program is not refused here. The
// destination is not tested in this function either; the manager receives it as the caller gave
// it. The move runs without an edit transaction.
KISO_CAPI int32_t VRFldMovePGPL(VrDiscHandle* disc, int32_t selector, int32_t id, int32_t destination, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRFldMovePGPL (%d_%s)id(%d)destination(%d)\n", selector,
                                SelectorName(selector), id, destination);
        if (Result rc = ExportChecks().Disc(disc).Writable().SelectorAndId(selector, id).rc(); rc != kOk) return rc;
        const Result rc = M().MovePGPL(selector, id, destination);
        return trace.Answer(rc, rc != kOk);
    });
}

// Counts visible cells only, not the hidden ones. The cell numbers taken by VRPgMoveCell,
// VRPgDeleteCell and VRStlGetInfo are on this same visible scale, and those exports convert them
// with VisibleCellToCell before touching the program.
KISO_CAPI int32_t VRFldGetNumofCell(VrDiscHandle* disc, int32_t selector, int32_t id, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRFldGetNumofCell (%d_%s)id(%d)\n", selector, SelectorName(selector), id);
        if (Result rc = ExportChecks().Disc(disc).SelectorAndId(selector, id).rc(); rc != kOk) return rc;
        const int32_t n = M().GetNumofVisibleCells(selector, id);
        return trace.Answer(n, n < 0);
    });
}

KISO_CAPI int32_t VRFldSetPrimaryText(VrDiscHandle* disc, int32_t selector, int32_t id, const uint8_t* text,
                                      int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRFldSetPrimaryText (%d_%s)id(%d)\n", selector, SelectorName(selector),
                                id);
        // Every call of the chain is made even when an earlier check has failed, since chained
        // calls do not short-circuit. Text therefore receives a null pointer too when That(text)
        // fails, and has to cope with it.
        if (Result rc = ExportChecks()
                            .Disc(disc)
                            .Writable()
                            .SelectorAndId(selector, id)
                            .That(text)
                            .Text(text)
                            .NotProtected(selector, id)
                            .rc();
            rc != kOk)
            return rc;
        const Result rc = M().SetPrimaryText(selector, id, text);
        return trace.Answer(rc, rc != kOk);
    });
}

// No buffer size is passed, so the caller must supply room for the longest text the manager can
// write. Protection is not checked, as reading changes nothing.
KISO_CAPI int32_t VRFldGetPrimaryText(VrDiscHandle* disc, int32_t selector, int32_t id, uint8_t* text, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRFldGetPrimaryText (%d_%s)id(%d)\n", selector, SelectorName(selector),
                                id);
        if (Result rc = ExportChecks().Disc(disc).SelectorAndId(selector, id).That(text).rc(); rc != kOk) return rc;
        const Result rc = M().GetPrimaryText(selector, id, text);
        return trace.Answer(rc, rc != kOk);
    });
}

// Answers the picture's position as a frame of the visible timeline, while the manager keeps it as
// a frame of the whole timeline. Callers of VRFldSetRepPict get their answer through this function
// as well.
KISO_CAPI int32_t VRFldGetRepPict(VrDiscHandle* disc, int32_t selector, int32_t id, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRFldGetRepPict (%d_%s)id(%d)\n", selector, SelectorName(selector), id);
        if (Result rc = ExportChecks().Disc(disc).SelectorAndId(selector, id).rc(); rc != kOk) return rc;
        const int32_t frame = M().GetRepPictFrame(selector, id);
        // Only values below -1 are failures. A frame of -1 is passed on to WholeToVisibleFrame
        // like a real frame and is not reported to the trace as an error.
        if (frame < -1) return trace.Answer(frame, true);
        return M().WholeToVisibleFrame(selector, id, frame);
    });
}

// Takes a visible frame, stores it as a whole-timeline frame and answers with the picture read
// back. On success the caller therefore gets a frame number, not kOk.
KISO_CAPI int32_t VRFldSetRepPict(VrDiscHandle* disc, const VrPgPlPosition* position, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRFldSetRepPict\n");
        ExportChecks checks;
        checks.Disc(disc).Writable().That(position);
        // The arguments inside read through the pointer, so a null position has to skip them; a
        // single chain would dereference it while evaluating its arguments. The failed
        // That(position) still makes rc() differ from kOk, so the function returns before the
        // structure is unpacked.
        if (position) {
            // The id names a program or playlist here too: id 0 is refused.
            checks.SelectorAndId(position->selector, position->id).NotProtected(position->selector, position->id);
        }
        if (checks.rc() != kOk) return checks.rc();
        // The names bind by member order, not by member name: selector, id, then frame. Reordering
        // the members of VrPgPlPosition would silently exchange the values here.
        const auto [selector, id, visible] = *position;
        const int32_t frame = M().VisibleToWholeFrame(selector, id, visible);
        // A failed conversion is answered as a parameter error; the code it produced is dropped.
        // The boundary exports below return the conversion's own code instead.
        if (frame < 0) return kErrParam;
        if (const Result rc = M().SetRepPict(selector, id, frame); rc != kOk) return trace.Answer(rc, true);
        // This enters RunLocked a second time on the same thread while the outer call is still
        // inside it, so the lock must allow re-entry. The nested call also writes a trace line of
        // its own.
        return VRFldGetRepPict(disc, selector, id, 0);
    });
}

KISO_CAPI int32_t VRFldDeleteRepPict(VrDiscHandle* disc, int32_t selector, int32_t id, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRFldDeleteRepPict (%d_%s)id(%d)\n", selector, SelectorName(selector),
                                id);
        if (Result rc =
                ExportChecks().Disc(disc).Writable().SelectorAndId(selector, id).NotProtected(selector, id).rc();
            rc != kOk)
            return rc;
        const Result rc = M().DeleteRepPict(selector, id);
        return trace.Answer(rc, rc != kOk);
    });
}

// Merges an inclusive range of programs. Both ends are checked as program ids, but their order is
// not tested here: with first greater than last the protection loop runs zero times and the
// manager gets the pair as given.
KISO_CAPI int32_t VRFldMergePGs(VrDiscHandle* disc, int32_t first, int32_t last, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRFldMergePGs from(%d)to(%d)\n", first, last);
        if (Result rc = ExportChecks().Disc(disc).Writable().SelectorAndId(0, first).SelectorAndId(0, last).rc();
            rc != kOk)
            return rc;
        // One protected program anywhere in the range blocks the whole merge, not just one at the
        // ends. For first 2 and last 4 the programs 2, 3 and 4 are asked in turn, before anything
        // is changed. IsProtected answers kOk for a program that is not protected, and any other
        // answer becomes kErrProtected.
        for (int32_t id = first; id <= last; ++id)
            if (M().IsProtected(id) != kOk) return kErrProtected;
        const Result rc = M().MergePGs(first, last);
        return trace.Answer(rc, rc != kOk);
    });
}

// The caller's frame counts visible frames, but the search runs on the whole timeline, so the
// frame is converted first. A failed conversion returns its own code without reaching the search.
KISO_CAPI int32_t VRFldGetVOBUBoundary(VrDiscHandle* disc, int32_t selector, int32_t id, int32_t type, int32_t frame,
                                       int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRFldGetVOBUBoundary (%d_%s)id(%d)type(%d)frame(%d)\n", selector,
                                SelectorName(selector), id, type, frame);
        if (Result rc = ExportChecks().Disc(disc).SelectorAndId(selector, id).That(IsType(type) && frame >= 0).rc();
            rc != kOk)
            return rc;
        const int32_t whole = M().VisibleToWholeFrame(selector, id, frame);
        if (whole < 0) return whole;
        const int32_t boundary = M().FindVOBUBoundary(selector, id, type, whole, 0);
        // Logged by hand instead of through trace.Answer so that the line shows the converted
        // frame. The trace line written at entry shows the visible one, and the two can differ
        // when cells are hidden.
        if (boundary < 0)
            LogFailure(kLogFolder, "VRFldGetVOBUBoundary (%d_%s)id(%d)type(%d)frame(%d)\n", selector,
                       SelectorName(selector), id, type, whole);
        return boundary;
    });
}

// Lists the boundaries in a stretch of the visible timeline, given by its start and length. The
// count and the list pointer go to the manager untested here; the answer is a number, or a
// negative code.
KISO_CAPI int32_t VRFldGetVOBUBoundaryList(VrDiscHandle* disc, int32_t selector, int32_t id, int32_t start,
                                           int32_t duration, int32_t count, int32_t* list, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRFldGetVOBUBoundaryList (%d_%s)id(%d)start(%d)duration(%d)\n", selector,
                                SelectorName(selector), id, start, duration);
        if (Result rc = ExportChecks().Disc(disc).SelectorAndId(selector, id).That(start >= 0).rc(); rc != kOk)
            return rc;
        const int32_t s = M().VisibleToWholeFrame(selector, id, start);
        if (s < 0) return s;
        // The end is converted as a position of its own because hidden frames inside the stretch
        // make it longer on the whole timeline. For start 100 and duration 50, frames 100 and 150
        // are converted; if they map to 100 and 180, the search covers e - s = 80 frames, where
        // the raw duration would stop 30 short.
        const int32_t e = M().VisibleToWholeFrame(selector, id, start + duration);
        if (e < 0) return e;
        const int32_t n = M().FindVOBUBoundaryList(selector, id, s, e - s, count, list);
        return trace.Answer(n, n < 0);
    });
}

// Returns a number from the manager unconverted; negative values are failures and are passed to
// the trace as such.
KISO_CAPI int32_t VRFldGetDistanceofFirstFrame(VrDiscHandle* disc, int32_t selector, int32_t id, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRFldGetDistanceofFirstFrame (%d_%s)id(%d)\n", selector,
                                SelectorName(selector), id);
        if (Result rc = ExportChecks().Disc(disc).SelectorAndId(selector, id).rc(); rc != kOk) return rc;
        const int32_t n = M().GetDistanceofFirstFrame(selector, id);
        return trace.Answer(n, n < 0);
    });
}

// --- item texts --------------------------------------------------------------------

KISO_CAPI int32_t VRFldGetItemTextCharCode(VrDiscHandle* disc, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRFldGetItemTextCharCode\n");
        if (Result rc = ExportChecks().Disc(disc).rc(); rc != kOk) return rc;
        return M().GetItemTextCharCode();
    });
}

// The text is given by an explicit length and is not run through the Text check that
// VRFldSetPrimaryText uses. Length and data reach the manager as given, once the disc is known to
// be writable and the item unprotected.
KISO_CAPI int32_t VRFldSetItemText(VrDiscHandle* disc, int32_t selector, int32_t id, int32_t length,
                                   const uint8_t* data, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRFldSetItemText (%d_%s)id(%d)\n", selector, SelectorName(selector), id);
        if (Result rc =
                ExportChecks().Disc(disc).Writable().SelectorAndId(selector, id).NotProtected(selector, id).rc();
            rc != kOk)
            return rc;
        return M().SetItemText(selector, id, length, data);
    });
}

// Unlike VRFldGetPrimaryText, the buffer comes with its size. Size and pointer are not tested here
// but handed on together to the manager.
KISO_CAPI int32_t VRFldGetItemText(VrDiscHandle* disc, int32_t selector, int32_t id, int32_t bufferSize,
                                   uint8_t* buffer, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRFldGetItemText (%d_%s)id(%d)\n", selector, SelectorName(selector), id);
        if (Result rc = ExportChecks().Disc(disc).SelectorAndId(selector, id).rc(); rc != kOk) return rc;
        return M().GetItemText(selector, id, bufferSize, buffer);
    });
}

// Needs the same checks as setting the text, because removing it also changes the disc's data.
KISO_CAPI int32_t VRFldDeleteItemText(VrDiscHandle* disc, int32_t selector, int32_t id, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRFldDeleteItemText (%d_%s)id(%d)\n", selector, SelectorName(selector),
                                id);
        if (Result rc =
                ExportChecks().Disc(disc).Writable().SelectorAndId(selector, id).NotProtected(selector, id).rc();
            rc != kOk)
            return rc;
        return M().ReleaseItemText(selector, id);
    });
}

// --- entry points --------------------------------------------------------------------

KISO_CAPI int32_t VRFldGetNumofEPs(VrDiscHandle* disc, int32_t selector, int32_t id, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRFldGetNumofEPs (%d_%s)id(%d)\n", selector, SelectorName(selector), id);
        if (Result rc = ExportChecks().Disc(disc).SelectorAndId(selector, id).rc(); rc != kOk) return rc;
        return M().GetNumofEPs(selector, id);
    });
}

KISO_CAPI int32_t VRFldGetEPFrame(VrDiscHandle* disc, int32_t selector, int32_t id, int32_t epId, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRFldGetEPFrame (%d_%s)id(%d)epid(%d)\n", selector,
                                SelectorName(selector), id, epId);
        if (Result rc = ExportChecks().Disc(disc).SelectorAndId(selector, id).That(IsEntryPointId(epId)).rc();
            rc != kOk)
            return rc;
        const int32_t frame = M().GetEPFrame(selector, id, epId);
        // The sign is tested before the conversion; otherwise an error code would be translated as
        // if it were a frame number.
        return frame < 0 ? frame : M().WholeToVisibleFrame(selector, id, frame);
    });
}

// The id range and the pointer are tested as one condition, so a bad id and a null info give the
// caller the same error.
KISO_CAPI int32_t VRFldGetEPInfo(VrDiscHandle* disc, int32_t selector, int32_t id, int32_t epId, VrEpInfo* info,
                                 int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRFldGetEPInfo (%d_%s)id(%d)epid(%d)\n", selector,
                                SelectorName(selector), id, epId);
        if (Result rc =
                ExportChecks().Disc(disc).SelectorAndId(selector, id).That(IsEntryPointId(epId) && info).rc();
            rc != kOk)
            return rc;
        return M().GetEPInfo(selector, id, epId, info);
    });
}

// Adds an entry point to a program, never to a playlist: selector 0 is fixed throughout. The
// disc-wide limits are tested before the frame is converted, so on a full disc the limit error is
// answered even when the frame is invalid too.
KISO_CAPI int32_t VRPgSetEP(VrDiscHandle* disc, int32_t id, int32_t frame, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRPgSetEP id(%d)frame(%d)\n", id, frame);
        if (Result rc = ExportChecks().Disc(disc).Writable().SelectorAndId(0, id).NotProtected(0, id).rc(); rc != kOk)
            return rc;
        const int32_t programs = M().GetNumofPGPL(0);
        if (programs >= kMaxProgramsForEP) return kErrNavData;
        int32_t all = 0;
        // Program ids start at 1. The limit covers the disc as a whole, so the entry points of all
        // programs are added up, not just those of the program being edited.
        for (int32_t pg = 1; pg <= programs; ++pg) {
            const int32_t n = M().GetNumofAllEPs(0, pg);
            // Negative answers are error codes and are left out; adding them would lower the total
            // and let the limit be passed unnoticed.
            if (n > 0) all += n;
        }
        if (all > kMaxEntryPointsOnDisc) return kErrEntryPointLimit;
        const int32_t whole = M().VisibleToWholeFrame(0, id, frame);
        if (whole < 0) return whole;
        return M().SetEP(id, whole);
    });
}

// The entry point id and the text pointer share one condition. Text is also called when that
// condition has failed, as the chain does not stop early.
KISO_CAPI int32_t VRPgSetEPText(VrDiscHandle* disc, int32_t id, int32_t epId, const uint8_t* text, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRPgSetEPText id(%d)epid(%d)\n", id, epId);
        if (Result rc = ExportChecks()
                            .Disc(disc)
                            .Writable()
                            .SelectorAndId(0, id)
                            .That(IsEntryPointId(epId) && text)
                            .Text(text)
                            .NotProtected(0, id)
                            .rc();
            rc != kOk)
            return rc;
        return M().SetEPText(id, epId, text);
    });
}

KISO_CAPI int32_t VRPgDeleteEP(VrDiscHandle* disc, int32_t id, int32_t epId, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRPgDeleteEP id(%d)epid(%d)\n", id, epId);
        if (Result rc = ExportChecks().Disc(disc).Writable().SelectorAndId(0, id).That(IsEntryPointId(epId)).rc();
            rc != kOk)
            return rc;
        // Every answer other than kOk is turned into kErrProtected here, whereas VRPgDeleteEPText
        // returns the code it received. The check stands outside the chain because it asks the
        // facade, not ExportChecks.
        if (ifo::ImCheckProtectedPGs(id, 1) != kOk) return kErrProtected;
        return M().DeleteEP(id, epId);
    });
}

// Removes the text only; the entry point itself is removed by VRPgDeleteEP.
KISO_CAPI int32_t VRPgDeleteEPText(VrDiscHandle* disc, int32_t id, int32_t epId, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRPgDeleteEPText id(%d)epid(%d)\n", id, epId);
        if (Result rc = ExportChecks().Disc(disc).Writable().SelectorAndId(0, id).That(IsEntryPointId(epId)).rc();
            rc != kOk)
            return rc;
        if (Result rc = ifo::ImCheckProtectedPGs(id, 1); rc != kOk) return rc;
        return M().DeleteEPText(id, epId);
    });
}

// --- programs -------------------------------------------------------------------------

KISO_CAPI int32_t VRPgProtect(VrDiscHandle* disc, int32_t id, int32_t flag, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRPgProtect id(%d)\n", id);
        if (Result rc = ExportChecks().Disc(disc).Writable().SelectorAndId(0, id).rc(); rc != kOk) return rc;
        return M().ProtectPG(id, flag);
    });
}

// Cell numbers are 1-based and count visible cells, so the number is converted to the program's
// real cell number before the still is looked up. Only the upper end of the still number is tested
// here.
KISO_CAPI int32_t VRStlGetInfo(VrDiscHandle* disc, int32_t id, int32_t cell, int32_t still, VrStillInfo* info,
                               int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRStlGetInfo id(%d)cellid(%d)stillId(%d)\n", id, cell, still);
        if (Result rc = ExportChecks()
                            .Disc(disc)
                            .SelectorAndId(0, id)
                            .That(cell >= 1)
                            .That(still <= kMaxStillNumber)
                            .That(info)
                            .rc();
            rc != kOk)
            return rc;
        const int32_t c = M().VisibleCellToCell(0, id, cell, nullptr);
        return M().GetStillInfo(0, id, c, still, info);
    });
}

KISO_CAPI int32_t VRPgMoveCell(VrDiscHandle* disc, int32_t id, int32_t cell, int32_t destination, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRPgMoveCell id(%d)cellId(%d)destination\n", id, cell);
        if (Result rc =
                ExportChecks().Disc(disc).Writable().SelectorAndId(0, id).That(cell >= 1).NotProtected(0, id).rc();
            rc != kOk)
            return rc;
        const int32_t c = M().VisibleCellToCell(0, id, cell, nullptr);
        // Real cell numbers start at 1, so 0 is refused along with negative codes, and all of them
        // are answered as kErrParam. VRPgDeleteCell returns the conversion's own code instead.
        if (c < 1) return kErrParam;
        return M().MoveCell(id, c, destination);
    });
}

// --- restructuring edits -------------------------------------------------------------------

KISO_CAPI int32_t VRPgSplitPGbyCell(VrDiscHandle* disc, int32_t id, int32_t cells, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRPgSplitPGbyCell id(%d)numCells(%d)\n", id, cells);
        if (Result rc = ExportChecks()
                            .Disc(disc)
                            .Writable()
                            .SelectorAndId(0, id)
                            .That(cells <= kMaxPgSplitCells)
                            .NotProtected(0, id)
                            .rc();
            rc != kOk)
            return rc;
        const int32_t k = M().VisibleCellToCell(0, id, cells, nullptr);
        if (k < 0) return k;
        return RunEditTransaction(false, nullptr, [&] { return M().SplitPGbyCell(id, k); });
    });
}

// The frame is converted before the transaction, and a failure returns at once. The two splits at
// a frame pass true as the transaction's first argument; the other edits pass false.
KISO_CAPI int32_t VRPgSplitPGAt(VrDiscHandle* disc, int32_t id, int32_t frame, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRPgSplitPGAt id(%d)frame(%d)\n", id, frame);
        if (Result rc =
                ExportChecks().Disc(disc).Writable().SelectorAndId(0, id).NoCellTables().NotProtected(0, id).rc();
            rc != kOk)
            return rc;
        const int32_t whole = M().VisibleToWholeFrame(0, id, frame);
        if (whole < 0) return whole;
        return RunEditTransaction(true, nullptr, [&] { return M().SplitPGAt(disc, id, whole); });
    });
}

// The cell number must be at least 1 and counts visible cells. Checks and conversion are complete
// before the transaction opens, so the lambda holds nothing but the manager's edit.
KISO_CAPI int32_t VRPgDeleteCell(VrDiscHandle* disc, int32_t id, int32_t cell, int32_t type, VrDeleteResult* result,
                                 int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRPgDeleteCell id(%d)\n", id);
        if (Result rc = ExportChecks()
                            .Disc(disc)
                            .Writable()
                            .SelectorAndId(0, id)
                            .That(cell >= 1 && IsType(type) && result)
                            .NoCellTables()
                            .NotProtected(0, id)
                            .rc();
            rc != kOk)
            return rc;
        const int32_t c = M().VisibleCellToCell(0, id, cell, nullptr);
        if (c < 0) return c;
        return RunEditTransaction(false, nullptr, [&] { return M().DeleteCell(disc, id, c, type, result); });
    });
}

// Start and duration are visible frames and have no range test of their own in the chain; the two
// conversions below decide whether they lie inside the program.
KISO_CAPI int32_t VRPgDeletePartofPGAt(VrDiscHandle* disc, int32_t id, int32_t start, int32_t duration, int32_t type,
                                       VrDeleteResult* result, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRPgDeletePartofPGAt id(%d)\n", id);
        if (Result rc = ExportChecks()
                            .Disc(disc)
                            .Writable()
                            .SelectorAndId(0, id)
                            .That(IsType(type) && result)
                            .NoCellTables()
                            .NotProtected(0, id)
                            .rc();
            rc != kOk)
            return rc;
        const int32_t s = M().VisibleToWholeFrame(0, id, start);
        if (s < 0) return s;
        const int32_t e = M().VisibleToWholeFrame(0, id, start + duration);
        if (e < 0) return e;
        // The length is taken between the converted ends, so hidden frames inside the stretch
        // count as part of it. If visible frames 10 and 30 map to 10 and 45, then 35 frames are
        // handed to the delete, not 20.
        return RunEditTransaction(false, nullptr,
                                  [&] { return M().DeletePartofPGAt(disc, id, s, e - s, type, result); });
    });
}

// Divides a cell within its program, where VRPgSplitPGAt divides the program itself. Both need the
// same checks and the same conversion from visible to whole frame.
KISO_CAPI int32_t VRPgSplitCellAt(VrDiscHandle* disc, int32_t id, int32_t frame, int32_t) {
    return RunLocked([&] {
        const ExportTrace trace(kLogFolder, "VRPgSplitCellAt id(%d)\n", id);
        if (Result rc =
                ExportChecks().Disc(disc).Writable().SelectorAndId(0, id).NoCellTables().NotProtected(0, id).rc();
            rc != kOk)
            return rc;
        const int32_t whole = M().VisibleToWholeFrame(0, id, frame);
        if (whole < 0) return whole;
        int32_t error = kOk;
        return RunEditTransaction(true, nullptr, [&] { return M().SplitCellAt(id, whole, &error); });
    });
}
