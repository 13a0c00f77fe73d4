// Cell tables inside the engine: the list that owns every live table, the
// disc check and position arithmetic every cell-table call starts with,
// and the operations behind the VRCt exports. Callers hold the engine mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vr/vr_cell_table.h"
#include "vr/vr_handles.h"
#include "vr/vr_result.h"

namespace vr {

// A listed table: the record handed out (`t`) and the arrays behind it.
// The engine's own arrays are authoritative; Sync points the record at them.
struct CtTable {
    VrCellTable t{-1, 0, nullptr, 0, nullptr};
    std::vector<VrCellInfo> cells;
    std::vector<VrEpInfo> eps;

    void Sync() {
        t.numCells = int32_t(cells.size());
        t.pCellInfo = cells.empty() ? nullptr : cells.data();
        t.numEPs = int32_t(eps.size());
        t.pEpInfo = eps.empty() ? nullptr : eps.data();
    }
    int32_t NumCells() const { return int32_t(cells.size()); }
    int32_t NumEPs() const { return int32_t(eps.size()); }
    int32_t& RepPict() { return t.repPictFrame; }
};

// The kept segments of a commercial-skip table (see CtGetCMSkipCellTable).
struct VrCmSkipMap {
    std::vector<VrCmSkipEntry> entries;
};

// --- the list ---------------------------------------------------------------
// A new empty listed table (repPictFrame -1); throws std::bad_alloc.
CtTable& CtNewTable();
// The listed table behind a client's pointer, or null.
CtTable* CtFindTable(const VrCellTable* table);
// kErrParam when the table is not listed.
Result CTFreeCt(const VrCellTable* table);
Result CtAllCellTableFree();
int32_t CtGetCellTableNum();

// --- the disc check -------------------------------------------------------------
// 0, or kErrParam for a handle that is no live disc; records the disc's still
// time and still-audio type for the arithmetic below.
Result CtCheckDiscHandle(const void* hVrDisc);
VrDiscHandle* CtCurrentDisc();

// --- position arithmetic (frames) ----------------------------------------------
int32_t CtGetStillDuration(int32_t group, int32_t picture);
int32_t CtPosToFrames(const VrCellInfo& cell, uint32_t position);
int32_t CtCalcCellDuration(const VrCellInfo& cell);
// Recomputes and stores a cell's duration; 1-based cell.
int32_t CtGetCellDuration(CtTable& ct, int32_t cell);
int32_t CtGetCellsDuration(CtTable& ct, int32_t from, int32_t to);
int32_t CtGetTotalDuration(CtTable& ct);
int32_t GetCellId(CtTable& ct, int32_t frame);
int32_t CtGetEPFrame(CtTable& ct, int32_t ep);
int32_t CtGetOffsetInCell(CtTable& ct, int32_t frame);
int32_t CtIsCellStart(CtTable& ct, int32_t frame);

// As VRCtLoad, keeping temporarily erased cells and entry points.
VrCellTable* VRCtLoad_withTE(VrDiscHandle* hVrDisc, int32_t selector, int32_t id, int32_t* err, int32_t reserved);

// --- loading and checking ---------------------------------------------------------
CtTable* CtLoadCellTable(VrDiscHandle* disc, int32_t selector, int32_t id, bool withTE, int32_t* err);
Result CtVerifyCellTable(VrDiscHandle* disc, int32_t plId, CtTable& ct);
Result CTCheck(CtTable* ct);
void CtDumpCellTable(const CtTable* ct);
int32_t CtGetDataSize(VrDiscHandle* disc, CtTable& ct);

// --- editing ----------------------------------------------------------------------
CtTable* CtCopyCellRange(CtTable& ct, int32_t from, int32_t to, int32_t* err);
Result DeleteCell(CtTable& ct, int32_t from, int32_t to);
Result AppendCell(CtTable& destination, const CtTable& source);
Result CtCopyCellTable(const CtTable& source, CtTable& destination);
Result DeleteEntryPointInCell(CtTable& ct, int32_t cell);
Result CtSplitCell(CtTable& ct, int32_t frame);
int32_t CtAddEP(CtTable& ct, int32_t frame);
Result CtDeleteEP(CtTable& ct, int32_t ep);
Result CtSetEPText(CtTable& ct, int32_t ep, const uint8_t* text);
Result CtDeleteEPText(CtTable& ct, int32_t ep);

CtTable* CtCutCell(CtTable& ct, int32_t from, int32_t to, int32_t* err);
CtTable* CtSplitCtbyCell(CtTable& ct, int32_t cell, int32_t* err);
Result CtSplitCellAt(CtTable& ct, int32_t frame);
CtTable* CtSplitCtAt(CtTable& ct, int32_t frame, int32_t* err);
CtTable* CtCutPartofCtAt(CtTable& ct, int32_t start, int32_t duration, int32_t* err);
CtTable* CtCopyPartofCtAt(CtTable& ct, int32_t start, int32_t duration, int32_t* err);
Result CtAppendPartOfCt(CtTable& destination, CtTable& source, int32_t start, int32_t end);
Result CtInsertCt(CtTable& target, const CtTable& source, int32_t position);
Result CtInsertCtAt(CtTable& target, const CtTable& source, int32_t frame);
int32_t CtSetRepPict(CtTable& ct, int32_t frame);
int32_t CtSetEP(CtTable& ct, int32_t frame);
int32_t CtGetVOBUBoundaryList(CtTable& ct, int32_t capacity, int32_t* list);
int32_t CtGetVOBUBoundary(CtTable& ct, int32_t type, int32_t frame);

// --- commercial skip --------------------------------------------------------------
int32_t CtFindEPByText(const CtTable* ct, int32_t from, const char* pattern);
CtTable* CtGetCMSkipCellTable(CtTable* ct, VrCmSkipMap* map, int32_t* err);

}  // namespace vr
