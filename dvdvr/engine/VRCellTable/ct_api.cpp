// The VRCt exports: every call checks its disc handle, finds each table it
// is given among the listed ones (a pointer the engine did not hand out, or
// one already freed, is refused) and works under the engine mutex.
#include <cstring>
#include <new>

#include "dvdvr/engine/VRCellTable/ct_table.h"
#include "dvdvr/engine/VRIfo/ifo_facade.h"
#include "dvdvr/engine/common/dbg_log.h"
#include "dvdvr/engine/common/engine_lock.h"
#include "vr/vr_cell_table.h"

namespace vr {
namespace {

// The same for an export that returns a table.
template <class F>
VrCellTable* RunTable(int32_t* err, F&& body) {
    // The lock is taken before the body runs and held until the return, so the handle check, the
    // table lookup, the work and the closing Sync form one step against other calls that take the
    // engine mutex.
    auto lock = LockEngine();
    int32_t rc = kOk;
    CtTable* ct = nullptr;
    try {
        ct = body(&rc);
    } catch (const std::bad_alloc&) {
        // An allocation failure becomes an error code here, so the exception does not cross the C
        // interface. Setting ct to null sends control into the failure branch below.
        rc = kErrNoMemory;
        ct = nullptr;
    }
    if (!ct) {
        // The error is stored only when there is no table and the body gave a code. A successful
        // call leaves *err as the caller had it, so callers must test the returned pointer first
        // and not read *err as a success flag. A null err is allowed.
        if (err && rc != kOk) *err = rc;
        return nullptr;
    }
    // The public structure must match the cell and entry point vectors before its address goes
    // out, since the caller reads the table through that structure alone.
    ct->Sync();
    // The address of the member t serves as the caller's handle. Later calls pass it to
    // CtFindTable to get back to the table object, and the caller gives it up through VRCtFree.
    return &ct->t;
}

// A cell of a listed table (1-based), checked the way the cell queries do.
int32_t CellQuery(const void* disc, VrCellTable* table, int32_t cellId, VrCellInfo** cell) {
    // Callers run this inside their own locked body, because it takes no lock itself. The cell
    // pointer it yields points into the table's vector, so it holds only until cells are added or
    // removed. On an error *cell is left unset.
    if (Result rc = CtCheckDiscHandle(disc); rc != kOk) return rc;
    CtTable* ct = CtFindTable(table);
    // Cell number 0 counts as a bad parameter, while other numbers outside the table are reported
    // as a cell table error. With three cells, 0 gives kErrParam, and both -1 and 4 give
    // kErrCellTable. An empty table gives kErrCellTable for any number but 0.
    if (!ct || cellId == 0) return kErrParam;
    if (ct->cells.empty() || cellId < 1 || cellId > ct->NumCells()) return kErrCellTable;
    *cell = &ct->cells[size_t(cellId - 1)];
    return kOk;
}

}  // namespace

// Differs from VRCtLoad in the flag passed to CtLoadCellTable, true here and false there. It is an
// ordinary function of the namespace, without the KISO_CAPI mark of the exports below.
VrCellTable* VRCtLoad_withTE(VrDiscHandle* hVrDisc, int32_t selector, int32_t id, int32_t* err, int32_t) {
    return RunTable(err, [&](int32_t* rc) -> CtTable* {
        LogTrace(kLogCellTable, "VRCtLoad_withTE (%d_%s)id(%d)", selector, selector == 0 ? "PG" : "PL", id);
        if ((*rc = CtCheckDiscHandle(hVrDisc)) != kOk) return nullptr;
        // The comma expression stores the code for RunTable and then yields the null table, so one
        // statement both reports the error and ends the body. The same form is used in the other
        // exports that return a table.
        if (id < 1 || id > 99) return (*rc = kErrParam), nullptr;
        return CtLoadCellTable(hVrDisc, selector, id, true, rc);
    });
}

}  // namespace vr

using namespace vr;

// The selector is passed on as it comes; the log line shows 0 as PG and any other value as PL.
// Numbers 1 to 99 are accepted, so 0 and 100 both fail with kErrParam before anything is loaded.
KISO_CAPI VrCellTable* VRCtLoad(VrDiscHandle* hVrDisc, int32_t selector, int32_t id, int32_t* err, int32_t) {
    return RunTable(err, [&](int32_t* rc) -> CtTable* {
        LogTrace(kLogCellTable, "VRCtLoad (%d_%s)id(%d)", selector, selector == 0 ? "PG" : "PL", id);
        if ((*rc = CtCheckDiscHandle(hVrDisc)) != kOk) return nullptr;
        if (id < 1 || id > 99) return (*rc = kErrParam), nullptr;
        return CtLoadCellTable(hVrDisc, selector, id, false, rc);
    });
}

KISO_CAPI int32_t VRCtSave(VrDiscHandle* hVrDisc, int32_t plId, VrCellTable* table, int32_t) {
    return RunLocked([&] {
        LogTrace(kLogCellTable, "VRCtSave (%d)", plId);
        if (Result rc = CtCheckDiscHandle(hVrDisc); rc != kOk) return rc;
        CtTable* ct = CtFindTable(table);
        if (!ct || plId == 0) return kErrParam;
        // A table without cells cannot be saved. It gets its own code, so the caller can tell it
        // from an unlisted table or a zero plId, which both give kErrParam.
        if (ct->cells.empty()) return kErrCellTable;
        // ImSaveCellTable is given the public structure and not the vectors, so the structure has
        // to be refreshed first or edits still held in the vectors could be left out of what is
        // saved.
        ct->Sync();
        const Result rc = ifo::ImSaveCellTable(hVrDisc, plId, &ct->t);
        if (rc != kOk) LogError(kLogCellTable, "ImSaveCellTable err(%08x)", unsigned(rc));
        return rc;
    });
}

KISO_CAPI VrCellTable* VRCtCreateEmptyCellTable(VrDiscHandle* hVrDisc, int32_t* err, int32_t) {
    return RunTable(err, [&](int32_t* rc) -> CtTable* {
        LogTrace(kLogCellTable, "VRCtCreateEmptyCellTable");
        if ((*rc = CtCheckDiscHandle(hVrDisc)) != kOk) return nullptr;
        // The new table has no cells yet. Until some are inserted, calls such as VRCtSave and
        // VRCtCopyCell refuse it with kErrCellTable, but it can serve as the target of
        // VRCtInsertCt.
        return &CtNewTable();
    });
}

KISO_CAPI int32_t VRCtVerifyCellTable(VrDiscHandle* hVrDisc, int32_t plId, VrCellTable* table, int32_t) {
    return RunLocked([&] {
        LogTrace(kLogCellTable, "VRCtVerifyCellTable");
        if (Result rc = CtCheckDiscHandle(hVrDisc); rc != kOk) return rc;
        CtTable* ct = CtFindTable(table);
        if (!ct) return kErrParam;
        return CtVerifyCellTable(hVrDisc, plId, *ct);
    });
}

KISO_CAPI int32_t VRCtFree(VrDiscHandle* hVrDisc, VrCellTable* table, int32_t) {
    return RunLocked([&] {
        LogTrace(kLogCellTable, "VRCtFree");
        if (Result rc = CtCheckDiscHandle(hVrDisc); rc != kOk) return rc;
        // Null is refused here with kErrParam and without an error log line; failures of CTFreeCt
        // itself are logged.
        if (!table) return kErrParam;
        const Result rc = CTFreeCt(table);
        if (rc != kOk) LogError(kLogCellTable, "CTFreeCt err(%08x)", unsigned(rc));
        return rc;
    });
}

KISO_CAPI int32_t VRCtGetCellDuration(VrDiscHandle* hVrDisc, VrCellTable* table, int32_t cellId, int32_t) {
    return RunLocked([&] {
        LogTrace(kLogCellTable, "VRCtGetCellDuration cellId(%d)", cellId);
        VrCellInfo* cell = nullptr;
        if (Result rc = CellQuery(hVrDisc, table, cellId, &cell); rc != kOk) return rc;
        // CellQuery serves purely as the check here, since the worker needs the table and the cell
        // number. The second lookup cannot give null: the first one succeeded and the lock has
        // been held since.
        return CtGetCellDuration(*CtFindTable(table), cellId);
    });
}

KISO_CAPI int32_t VRCtGetMaxCellPos(VrDiscHandle* hVrDisc, VrCellTable* table, int32_t cellId, int32_t) {
    return RunLocked([&] {
        LogTrace(kLogCellTable, "VRCtGetMaxCellPos cellId(%d)", cellId);
        VrCellInfo* cell = nullptr;
        if (Result rc = CellQuery(hVrDisc, table, cellId, &cell); rc != kOk) return rc;
        // For a movie cell the upper bound is already one past the last frame. For a still cell it
        // is the number of the last picture, and the frame count up to a picture stops at its
        // start, so one is added to take in that picture's own length. With maxCellPos 5 the
        // conversion is asked for picture 6, which is where picture 5 ends.
        return CtPosToFrames(*cell, cell->maxCellPos + (cell->cellType == 1 ? 1 : 0));
    });
}

KISO_CAPI int32_t VRCtGetMinCellPos(VrDiscHandle* hVrDisc, VrCellTable* table, int32_t cellId, int32_t) {
    return RunLocked([&] {
        LogTrace(kLogCellTable, "VRCtGetMinCellPos cellId(%d)", cellId);
        VrCellInfo* cell = nullptr;
        if (Result rc = CellQuery(hVrDisc, table, cellId, &cell); rc != kOk) return rc;
        // The lower bound needs no such step for still cells, because the start of the first
        // allowed picture is the very place wanted.
        return CtPosToFrames(*cell, cell->minCellPos);
    });
}

KISO_CAPI int32_t VRCtGetDistanceofFirstFrame(VrDiscHandle* hVrDisc, VrCellTable* table, int32_t third) {
    return RunLocked([&] {
        LogTrace(kLogCellTable, "VRCtGetDistanceofFirstFrame");
        // Both ways through end in kErrNotOffered. With third equal to 0 that answer comes before
        // the handle and table are looked at; with any other value a bad handle or an unlisted
        // table is reported first.
        if (third == 0) return kErrNotOffered;
        if (Result rc = CtCheckDiscHandle(hVrDisc); rc != kOk) return rc;
        if (!CtFindTable(table)) return kErrParam;
        return kErrNotOffered;
    });
}

KISO_CAPI int32_t VRCtGetCellId(VrDiscHandle* hVrDisc, VrCellTable* table, int32_t frame, int32_t) {
    return RunLocked([&] {
        LogTrace(kLogCellTable, "VRCtGetCellId frame(%d)", frame);
        if (Result rc = CtCheckDiscHandle(hVrDisc); rc != kOk) return rc;
        CtTable* ct = CtFindTable(table);
        if (!ct || frame < 0) return kErrParam;
        // The result is a 1-based cell number, the form the cell calls here take. The frame counts
        // along the whole table: with cells of 100 and 50 frames, frame 120 lies in cell 2.
        return GetCellId(*ct, frame);
    });
}

KISO_CAPI int32_t VRCtGetNumofCell(VrDiscHandle* hVrDisc, VrCellTable* table, int32_t) {
    return RunLocked([&] {
        LogTrace(kLogCellTable, "VRCtGetNumofCell");
        if (Result rc = CtCheckDiscHandle(hVrDisc); rc != kOk) return rc;
        CtTable* ct = CtFindTable(table);
        // The count and the error code share the return value. An empty table is not an error here
        // and gives 0.
        return ct ? ct->NumCells() : kErrParam;
    });
}

KISO_CAPI int32_t VRCtSetRepPict(VrDiscHandle* hVrDisc, VrCellTable* table, int32_t frame, int32_t) {
    return RunLocked([&] {
        LogTrace(kLogCellTable, "VRCtSetRepPict frame(%d)", frame);
        if (Result rc = CtCheckDiscHandle(hVrDisc); rc != kOk) return rc;
        CtTable* ct = CtFindTable(table);
        // Negative frames are refused, so this call cannot be used to clear the representative
        // picture; VRCtDeleteRepPict does that.
        if (!ct || frame < 0) return kErrParam;
        if (ct->cells.empty()) return kErrParam;
        return CtSetRepPict(*ct, frame);
    });
}

KISO_CAPI int32_t VRCtGetRepPict(VrDiscHandle* hVrDisc, VrCellTable* table, int32_t) {
    return RunLocked([&] {
        LogTrace(kLogCellTable, "VRCtGetRepPict");
        if (Result rc = CtCheckDiscHandle(hVrDisc); rc != kOk) return rc;
        CtTable* ct = CtFindTable(table);
        if (!ct) return kErrParam;
        // A table with cells but no representative picture returns -1, the mark for none, so
        // callers must tell that value apart from the error codes. An empty table gives
        // kErrCellTable whatever its mark holds.
        return ct->cells.empty() ? kErrCellTable : ct->RepPict();
    });
}

KISO_CAPI int32_t VRCtDeleteRepPict(VrDiscHandle* hVrDisc, VrCellTable* table, int32_t) {
    return RunLocked([&] {
        LogTrace(kLogCellTable, "VRCtDeleteRepPict");
        if (Result rc = CtCheckDiscHandle(hVrDisc); rc != kOk) return rc;
        CtTable* ct = CtFindTable(table);
        if (!ct) return kErrParam;
        // Storing -1 is harmless when no picture was set, so the call can be repeated, and it also
        // succeeds on an empty table.
        ct->RepPict() = -1;
        return kOk;
    });
}

KISO_CAPI int32_t VRCtGetVOBUBoundary(VrDiscHandle* hVrDisc, VrCellTable* table, int32_t type, int32_t frame,
                                      int32_t) {
    return RunLocked([&] {
        LogTrace(kLogCellTable, "VRCtGetVOBUBoundary type(%d)frame(%d)", type, frame);
        if (Result rc = CtCheckDiscHandle(hVrDisc); rc != kOk) return rc;
        CtTable* ct = CtFindTable(table);
        return ct ? CtGetVOBUBoundary(*ct, type, frame) : kErrParam;
    });
}

KISO_CAPI int32_t VRCtGetVOBUBoundaryList(VrDiscHandle* hVrDisc, VrCellTable* table, int32_t capacity,
                                          int32_t* list, int32_t) {
    return RunLocked([&] {
        LogTrace(kLogCellTable, "VRCtGetVOBUBoundaryList num(%d)", capacity);
        if (Result rc = CtCheckDiscHandle(hVrDisc); rc != kOk) return rc;
        CtTable* ct = CtFindTable(table);
        // Capacity and list are handed on unchecked, so the list must have room for the capacity
        // the caller states.
        return ct ? CtGetVOBUBoundaryList(*ct, capacity, list) : kErrParam;
    });
}

KISO_CAPI VrCellTable* VRCtCopyCell(VrDiscHandle* hVrDisc, VrCellTable* table, int32_t from, int32_t to,
                                    int32_t* err, int32_t) {
    return RunTable(err, [&](int32_t* rc) -> CtTable* {
        LogTrace(kLogCellTable, "VRCtCopyCell from(%d)to(%d)", from, to);
        if ((*rc = CtCheckDiscHandle(hVrDisc)) != kOk) return nullptr;
        CtTable* ct = CtFindTable(table);
        if (!ct) return (*rc = kErrParam), nullptr;
        if (ct->cells.empty()) return (*rc = kErrCellTable), nullptr;
        // The range is 1-based and includes both ends: from 2 to 4 copies three cells, and from
        // equal to to copies one. Emptiness is tested first, so an empty table gives kErrCellTable
        // and not a range error.
        if (from < 1 || from > to || to > ct->NumCells()) return (*rc = kErrParam), nullptr;
        return CtCopyCellRange(*ct, from, to, rc);
    });
}

KISO_CAPI VrCellTable* VRCtCopyPartofCtAt(VrDiscHandle* hVrDisc, VrCellTable* table, int32_t start,
                                          int32_t duration, int32_t* err, int32_t) {
    return RunTable(err, [&](int32_t* rc) -> CtTable* {
        LogTrace(kLogCellTable, "VRCtCopyPartofCtAt start(%d)duration(%d)", start, duration);
        if ((*rc = CtCheckDiscHandle(hVrDisc)) != kOk) return nullptr;
        CtTable* ct = CtFindTable(table);
        if (!ct) return (*rc = kErrParam), nullptr;
        // Start and duration are frames along the table, not cell numbers. With cells of 100 and
        // 50 frames, start 90 and duration 20 take the last 10 frames of the first cell and the
        // first 10 of the second.
        return CtCopyPartofCtAt(*ct, start, duration, rc);
    });
}

KISO_CAPI VrCellTable* VRCtCutCell(VrDiscHandle* hVrDisc, VrCellTable* table, int32_t from, int32_t to,
                                   int32_t* err, int32_t) {
    return RunTable(err, [&](int32_t* rc) -> CtTable* {
        LogTrace(kLogCellTable, "VRCtCutCell from(%d)to(%d)", from, to);
        if ((*rc = CtCheckDiscHandle(hVrDisc)) != kOk) return nullptr;
        CtTable* ct = CtFindTable(table);
        if (!ct) return (*rc = kErrParam), nullptr;
        // Unlike VRCtCopyCell, this passes the range on without checking it, so limits are up to
        // CtCutCell. The cells leave the given table and come back as a new one, which the caller
        // must free even if it wanted just the removal.
        return CtCutCell(*ct, from, to, rc);
    });
}

// The disc handle is not examined in this call. The position is the number of the cell after which
// the source goes, with 0 for the front: position 2 makes the source's first cell the third cell
// of the target. The source remains a table of its own, which the caller still has to free.
KISO_CAPI int32_t VRCtInsertCt(VrDiscHandle*, VrCellTable* target, VrCellTable* source, int32_t position, int32_t) {
    return RunLocked([&] {
        LogTrace(kLogCellTable, "VRCtInsertCt cells(%d)", position);
        CtTable* t = CtFindTable(target);
        CtTable* s = CtFindTable(source);
        if (!t || !s) return kErrParam;
        return CtInsertCt(*t, *s, position);
    });
}

KISO_CAPI VrCellTable* VRCtCutPartofCtAt(VrDiscHandle* hVrDisc, VrCellTable* table, int32_t start, int32_t duration,
                                         int32_t* err, int32_t) {
    return RunTable(err, [&](int32_t* rc) -> CtTable* {
        LogTrace(kLogCellTable, "VRCtCutPartofCtAt start(%d)duration(%d)", start, duration);
        if ((*rc = CtCheckDiscHandle(hVrDisc)) != kOk) return nullptr;
        CtTable* ct = CtFindTable(table);
        if (!ct) return (*rc = kErrParam), nullptr;
        // The given table itself is shortened, and the part taken out is returned as a separate
        // listed table that the caller owns.
        return CtCutPartofCtAt(*ct, start, duration, rc);
    });
}

// The disc handle is not examined here either, so the table lookup is the one check made before
// the worker runs.
KISO_CAPI VrCellTable* VRCtSplitCtbyCell(VrDiscHandle*, VrCellTable* table, int32_t cell, int32_t* err, int32_t) {
    return RunTable(err, [&](int32_t* rc) -> CtTable* {
        LogTrace(kLogCellTable, "VRCtSplitCtbyCell");
        CtTable* ct = CtFindTable(table);
        if (!ct) return (*rc = kErrParam), nullptr;
        return CtSplitCtbyCell(*ct, cell, rc);
    });
}

KISO_CAPI VrCellTable* VRCtSplitCtAt(VrDiscHandle* hVrDisc, VrCellTable* table, int32_t frame, int32_t* err,
                                     int32_t) {
    return RunTable(err, [&](int32_t* rc) -> CtTable* {
        LogTrace(kLogCellTable, "VRCtSplitCtAt frame(%d)", frame);
        if ((*rc = CtCheckDiscHandle(hVrDisc)) != kOk) return nullptr;
        CtTable* ct = CtFindTable(table);
        if (!ct) return (*rc = kErrParam), nullptr;
        // The split point is a frame along the table, where VRCtSplitCtbyCell takes a cell number.
        return CtSplitCtAt(*ct, frame, rc);
    });
}

KISO_CAPI int32_t VRCtInsertCtAt(VrDiscHandle* hVrDisc, VrCellTable* target, VrCellTable* source, int32_t frame,
                                 int32_t) {
    return RunLocked([&] {
        LogTrace(kLogCellTable, "VRCtInsertCtAt frame(%d)", frame);
        if (Result rc = CtCheckDiscHandle(hVrDisc); rc != kOk) return rc;
        CtTable* t = CtFindTable(target);
        CtTable* s = CtFindTable(source);
        if (!t || !s) return kErrParam;
        // Here the place is a frame of the target, not a cell number as in VRCtInsertCt, so the
        // two position arguments must not be mixed up.
        return CtInsertCtAt(*t, *s, frame);
    });
}

KISO_CAPI int32_t VRCtSplitCellAt(VrDiscHandle* hVrDisc, VrCellTable* table, int32_t frame, int32_t) {
    return RunLocked([&] {
        LogTrace(kLogCellTable, "VRCtSplitCellAt frame(%d)", frame);
        if (Result rc = CtCheckDiscHandle(hVrDisc); rc != kOk) return rc;
        CtTable* ct = CtFindTable(table);
        // This divides a cell inside the table and returns a code, whereas VRCtSplitCtAt hands out
        // a second table.
        return ct ? CtSplitCellAt(*ct, frame) : kErrParam;
    });
}

KISO_CAPI int32_t VRCtGetNumofEPs(VrDiscHandle* hVrDisc, VrCellTable* table, int32_t) {
    return RunLocked([&] {
        LogTrace(kLogCellTable, "VRCtGetNumofEPs");
        if (Result rc = CtCheckDiscHandle(hVrDisc); rc != kOk) return rc;
        CtTable* ct = CtFindTable(table);
        return ct ? ct->NumEPs() : kErrParam;
    });
}

KISO_CAPI int32_t VRCtGetEPFrame(VrDiscHandle* hVrDisc, VrCellTable* table, int32_t epId, int32_t) {
    return RunLocked([&] {
        LogTrace(kLogCellTable, "VRCtGetEPFrame epId(%d)", epId);
        if (Result rc = CtCheckDiscHandle(hVrDisc); rc != kOk) return rc;
        CtTable* ct = CtFindTable(table);
        // Entry point numbers start at 1. Just the lower end is tested here; a number above the
        // table's count goes through to CtGetEPFrame.
        if (!ct || epId < 1) return kErrParam;
        return CtGetEPFrame(*ct, epId);
    });
}

KISO_CAPI int32_t VRCtSetEP(VrDiscHandle* hVrDisc, VrCellTable* table, int32_t frame, int32_t) {
    return RunLocked([&] {
        LogTrace(kLogCellTable, "VRCtSetEP frame(%d)", frame);
        if (Result rc = CtCheckDiscHandle(hVrDisc); rc != kOk) return rc;
        CtTable* ct = CtFindTable(table);
        return ct ? CtSetEP(*ct, frame) : kErrParam;
    });
}

// The text is two halves of 64 bytes. The log line reads it before any check is made, so a pointer
// that is not null must have all 128 bytes readable, unless a half ends early in a zero byte, even
// when the call is then refused.
KISO_CAPI int32_t VRCtSetEPText(VrDiscHandle* hVrDisc, VrCellTable* table, int32_t epId, const uint8_t* text,
                                int32_t) {
    return RunLocked([&] {
        // The halves need not end in a zero byte.
        LogTrace(kLogCellTable, "VRCtSetEPText epId(%d)ascii(%.64s)last(%.64s)", epId,
                 text ? reinterpret_cast<const char*>(text) : "", text ? reinterpret_cast<const char*>(text + 64) : "");
        if (Result rc = CtCheckDiscHandle(hVrDisc); rc != kOk) return rc;
        CtTable* ct = CtFindTable(table);
        if (!ct || epId < 1 || !text) return kErrParam;
        return CtSetEPText(*ct, epId, text);
    });
}

KISO_CAPI int32_t VRCtGetEPInfo(VrDiscHandle* hVrDisc, VrCellTable* table, int32_t epId, VrEpInfo* out, int32_t) {
    return RunLocked([&] {
        LogTrace(kLogCellTable, "VRCtGetEPInfo epId(%d)", epId);
        if (Result rc = CtCheckDiscHandle(hVrDisc); rc != kOk) return rc;
        CtTable* ct = CtFindTable(table);
        // Both ends of the range are tested here, because the next step indexes the vector
        // directly and no worker function stands between to refuse a high number.
        if (!ct || epId < 1 || !out || epId > ct->NumEPs()) return kErrParam;
        // The caller gets a copy that later edits do not touch. Its frame field counts within the
        // cell's VOB, or is the picture number for a still cell, so it is not a frame along the
        // table.
        std::memcpy(out, &ct->eps[size_t(epId - 1)], sizeof *out);
        return kOk;
    });
}

KISO_CAPI int32_t VRCtDeleteEP(VrDiscHandle* hVrDisc, VrCellTable* table, int32_t epId, int32_t) {
    return RunLocked([&] {
        LogTrace(kLogCellTable, "VRCtDeleteEP epId(%d)", epId);
        if (Result rc = CtCheckDiscHandle(hVrDisc); rc != kOk) return rc;
        CtTable* ct = CtFindTable(table);
        if (!ct || epId < 1) return kErrParam;
        return CtDeleteEP(*ct, epId);
    });
}

KISO_CAPI int32_t VRCtDeleteEPText(VrDiscHandle* hVrDisc, VrCellTable* table, int32_t epId, int32_t) {
    return RunLocked([&] {
        LogTrace(kLogCellTable, "VRCtDeleteEPText epId(%d)", epId);
        if (Result rc = CtCheckDiscHandle(hVrDisc); rc != kOk) return rc;
        CtTable* ct = CtFindTable(table);
        if (!ct || epId < 1) return kErrParam;
        return CtDeleteEPText(*ct, epId);
    });
}

KISO_CAPI int32_t VRCtDeleteAllEP(VrDiscHandle* hVrDisc, VrCellTable* table, int32_t cellId, int32_t) {
    return RunLocked([&] {
        LogTrace(kLogCellTable, "VRCtDeleteAllEP cellId(%d)", cellId);
        if (Result rc = CtCheckDiscHandle(hVrDisc); rc != kOk) return rc;
        CtTable* ct = CtFindTable(table);
        // The call covers the entry points of one cell, numbered from 1. Zero is refused and does
        // not stand for all cells.
        if (!ct || cellId < 1) return kErrParam;
        return DeleteEntryPointInCell(*ct, cellId);
    });
}

KISO_CAPI int32_t VRCtGetDataSizeofCellTable(VrDiscHandle* hVrDisc, VrCellTable* table, int32_t) {
    return RunLocked([&] {
        LogTrace(kLogCellTable, "VRCtGetDataSizeofCellTable");
        if (Result rc = CtCheckDiscHandle(hVrDisc); rc != kOk) return rc;
        CtTable* ct = CtFindTable(table);
        // An empty table is a parameter error here, while VRCtSave reports the same state as
        // kErrCellTable.
        if (!ct || ct->cells.empty()) return kErrParam;
        // Refreshed first, as in VRCtSave, so that the size is worked out from a table whose
        // public structure agrees with its vectors.
        ct->Sync();
        return CtGetDataSize(hVrDisc, *ct);
    });
}
