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
// Every listed table, in the order they were made.
std::vector<CtTable*> CtListedTables();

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

// --- adjustments to program edits and still-time changes ---------------------
// Results of CtModifyPLbyDeletePG.
inline constexpr int32_t kCtModifyUnchanged = 0;
inline constexpr int32_t kCtModifyEmptied = 1;
inline constexpr int32_t kCtModifyChanged = 2;
inline constexpr int32_t kCtModifyError = 4;

// Removes from a playlist table what it uses of the cells of a deleted
// program's table; *removed counts the cells and parts taken out. 4 with
// *err when an argument is bad or a removal fails: the playlist may then
// still hold part of the program, and the caller must not delete it.
int32_t CtModifyPLbyDeletePG(const void* hVrDisc, VrCellTable* pgTable, VrCellTable* plTable, int32_t* removed,
                             int32_t* err);
// Takes out of `pl` every part of its cells that lies in the program cell;
// the number of cells and parts removed, or the first failure's code.
int32_t CtRemoveCellFromCt(CtTable& pl, const VrCellInfo& pgCell);
// Follows the split of VOB (cell type 0) or still VOB group (1) `vobId` at
// `splitPos` (movie: first frame of the new VOB; still: last picture that
// stays); the number of cells changed, or kErrCellTable.
int32_t CtSplitCellbySplitPG(const void* hVrDisc, VrCellTable* table, int32_t cellType, int32_t vobId,
                             int32_t splitPos);
// Moves the entry points of a cell (1-based) at or behind `split` down by it,
// kept inside the cell.
void CtRebaseEPs(CtTable& ct, int32_t cellId, uint32_t split);
// A new listed copy of the table without temporarily erased cells and
// pictures; null with *err when any step fails. A disc handle, when given,
// must be live: its still time and still-audio type time the pictures.
VrCellTable* CtCutPartTE(const void* hVrDisc, VrCellTable* table, int32_t* err);
// Removes the temporarily erased pictures from a table of one still cell.
Result CtCutErasedStills(CtTable& one);
// Bracket a change of the still time or still-audio type: the listed
// tables keep their representative pictures on the same pictures.
Result CtNotifyPreChangeStillTime(const void* hVrDisc, int32_t unused);
Result CtNotifyChangeStillTime(const void* hVrDisc, int32_t unused);

}  // namespace vr
