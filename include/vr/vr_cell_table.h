// Cell tables: the engine's editable picture of what a program or playlist
// plays. The engine owns every table; its host holds the pointer and passes
// it back. Positions inside a cell are frames from the start of its VOB
// (movie) or 1-based picture numbers of its still VOB group (still).
#pragma once

#include <cstddef>
#include <cstdint>

#include "vr/vr_pgpl_info.h"

namespace vr {

// One cell of a table.
struct VrCellInfo {
    int32_t cellType;    // 0 movie, 1 still pictures
    int32_t vobId;       // M_VOBI_SRPN or S_VOGI_SRPN, 1..999
    uint32_t startPos;   // first position of the cell
    uint32_t endPos;     // movie: the frame after the last one; still: the last picture
    uint32_t minCellPos; // lowest position the cell may be widened to
    uint32_t maxCellPos; // highest position the cell may be widened to
    int32_t duration;    // frames; recomputed from the positions whenever read
    int32_t te;          // 0, 1 the whole cell temporarily erased, 2 some pictures erased
};
static_assert(sizeof(VrCellInfo) == 32);

// A table of cells and entry points (VrEpInfo: frame is a position in its
// cell, cellId 1-based).
struct VrCellTable {
    int32_t repPictFrame;   // table frame of the representative picture, -1 none
    int32_t numCells;
    VrCellInfo* pCellInfo;  // null when empty
    int32_t numEPs;
    VrEpInfo* pEpInfo;      // null when empty
};
static_assert(offsetof(VrCellTable, pCellInfo) == 8 && offsetof(VrCellTable, pEpInfo) == 24);

// One kept segment of a commercial-skip table.
struct VrCmSkipEntry {
    int32_t keptStart;      // first frame in the skip table
    int32_t keptEnd;        // end frame (exclusive) in the skip table
    int32_t skippedBefore;  // frames of the source removed before it
};
static_assert(sizeof(VrCmSkipEntry) == 12);

}  // namespace vr

// --- the cell-table exports ---------------------------------------------------
// hVrDisc is a live disc handle; tables are those the engine handed out.
// Exports that return a table answer null and put the code into *err
// (err may be null). The trailing argument is reserved.
#include "kiso/export.h"
#include "vr/vr_handles.h"

KISO_CAPI vr::VrCellTable* VRCtLoad(vr::VrDiscHandle* hVrDisc, int32_t selector, int32_t id, int32_t* err,
                                    int32_t reserved);
KISO_CAPI int32_t VRCtSave(vr::VrDiscHandle* hVrDisc, int32_t plId, vr::VrCellTable* table, int32_t reserved);
KISO_CAPI vr::VrCellTable* VRCtCreateEmptyCellTable(vr::VrDiscHandle* hVrDisc, int32_t* err, int32_t reserved);
KISO_CAPI int32_t VRCtVerifyCellTable(vr::VrDiscHandle* hVrDisc, int32_t plId, vr::VrCellTable* table,
                                      int32_t reserved);
KISO_CAPI int32_t VRCtFree(vr::VrDiscHandle* hVrDisc, vr::VrCellTable* table, int32_t reserved);
KISO_CAPI int32_t VRCtGetCellDuration(vr::VrDiscHandle* hVrDisc, vr::VrCellTable* table, int32_t cellId,
                                      int32_t reserved);
KISO_CAPI int32_t VRCtGetMaxCellPos(vr::VrDiscHandle* hVrDisc, vr::VrCellTable* table, int32_t cellId,
                                    int32_t reserved);
KISO_CAPI int32_t VRCtGetMinCellPos(vr::VrDiscHandle* hVrDisc, vr::VrCellTable* table, int32_t cellId,
                                    int32_t reserved);
KISO_CAPI int32_t VRCtGetDistanceofFirstFrame(vr::VrDiscHandle* hVrDisc, vr::VrCellTable* table, int32_t third);
KISO_CAPI int32_t VRCtGetCellId(vr::VrDiscHandle* hVrDisc, vr::VrCellTable* table, int32_t frame, int32_t reserved);
KISO_CAPI int32_t VRCtGetNumofCell(vr::VrDiscHandle* hVrDisc, vr::VrCellTable* table, int32_t reserved);
KISO_CAPI int32_t VRCtSetRepPict(vr::VrDiscHandle* hVrDisc, vr::VrCellTable* table, int32_t frame, int32_t reserved);
KISO_CAPI int32_t VRCtGetRepPict(vr::VrDiscHandle* hVrDisc, vr::VrCellTable* table, int32_t reserved);
KISO_CAPI int32_t VRCtDeleteRepPict(vr::VrDiscHandle* hVrDisc, vr::VrCellTable* table, int32_t reserved);
KISO_CAPI int32_t VRCtGetVOBUBoundary(vr::VrDiscHandle* hVrDisc, vr::VrCellTable* table, int32_t type, int32_t frame,
                                      int32_t reserved);
KISO_CAPI int32_t VRCtGetVOBUBoundaryList(vr::VrDiscHandle* hVrDisc, vr::VrCellTable* table, int32_t capacity,
                                          int32_t* list, int32_t reserved);
KISO_CAPI vr::VrCellTable* VRCtCopyCell(vr::VrDiscHandle* hVrDisc, vr::VrCellTable* table, int32_t from, int32_t to,
                                        int32_t* err, int32_t reserved);
KISO_CAPI vr::VrCellTable* VRCtCopyPartofCtAt(vr::VrDiscHandle* hVrDisc, vr::VrCellTable* table, int32_t start,
                                              int32_t duration, int32_t* err, int32_t reserved);
KISO_CAPI vr::VrCellTable* VRCtCutCell(vr::VrDiscHandle* hVrDisc, vr::VrCellTable* table, int32_t from, int32_t to,
                                       int32_t* err, int32_t reserved);
KISO_CAPI int32_t VRCtInsertCt(vr::VrDiscHandle* hVrDisc, vr::VrCellTable* target, vr::VrCellTable* source,
                               int32_t position, int32_t reserved);
KISO_CAPI vr::VrCellTable* VRCtCutPartofCtAt(vr::VrDiscHandle* hVrDisc, vr::VrCellTable* table, int32_t start,
                                             int32_t duration, int32_t* err, int32_t reserved);
KISO_CAPI vr::VrCellTable* VRCtSplitCtbyCell(vr::VrDiscHandle* hVrDisc, vr::VrCellTable* table, int32_t cell,
                                             int32_t* err, int32_t reserved);
KISO_CAPI vr::VrCellTable* VRCtSplitCtAt(vr::VrDiscHandle* hVrDisc, vr::VrCellTable* table, int32_t frame,
                                         int32_t* err, int32_t reserved);
KISO_CAPI int32_t VRCtInsertCtAt(vr::VrDiscHandle* hVrDisc, vr::VrCellTable* target, vr::VrCellTable* source,
                                 int32_t frame, int32_t reserved);
KISO_CAPI int32_t VRCtSplitCellAt(vr::VrDiscHandle* hVrDisc, vr::VrCellTable* table, int32_t frame, int32_t reserved);
KISO_CAPI int32_t VRCtGetNumofEPs(vr::VrDiscHandle* hVrDisc, vr::VrCellTable* table, int32_t reserved);
KISO_CAPI int32_t VRCtGetEPFrame(vr::VrDiscHandle* hVrDisc, vr::VrCellTable* table, int32_t epId, int32_t reserved);
KISO_CAPI int32_t VRCtSetEP(vr::VrDiscHandle* hVrDisc, vr::VrCellTable* table, int32_t frame, int32_t reserved);
// text: 128 bytes, the ASCII half then the other half.
KISO_CAPI int32_t VRCtSetEPText(vr::VrDiscHandle* hVrDisc, vr::VrCellTable* table, int32_t epId, const uint8_t* text,
                                int32_t reserved);
KISO_CAPI int32_t VRCtGetEPInfo(vr::VrDiscHandle* hVrDisc, vr::VrCellTable* table, int32_t epId, vr::VrEpInfo* out,
                                int32_t reserved);
KISO_CAPI int32_t VRCtDeleteEP(vr::VrDiscHandle* hVrDisc, vr::VrCellTable* table, int32_t epId, int32_t reserved);
KISO_CAPI int32_t VRCtDeleteEPText(vr::VrDiscHandle* hVrDisc, vr::VrCellTable* table, int32_t epId,
                                   int32_t reserved);
KISO_CAPI int32_t VRCtDeleteAllEP(vr::VrDiscHandle* hVrDisc, vr::VrCellTable* table, int32_t cellId,
                                  int32_t reserved);
KISO_CAPI int32_t VRCtGetDataSizeofCellTable(vr::VrDiscHandle* hVrDisc, vr::VrCellTable* table, int32_t reserved);
