// The plain functions through which the rest of the engine reaches the one
// IFO manager of the process. Callers hold the engine mutex. A function
// that takes a disc handle works only on the disc whose tree the manager
// holds; another disc's handle is refused with kErrParam.
#pragma once

#include <cstdint>

#include "dvdvr/engine/VRIfo/ifo_manager.h"

namespace vr::ifo {

// The manager of the process.
CIfoManager& IfoManager();

// Drops the tree.
Result ImFreeIfo();
int32_t ImGetIfoState();

// Loads a disc's image (size 0: a new empty tree). Pending changes of the
// disc loaded before are committed first; when that fails the load is
// refused with its code. The file-system warning kFsWarnNavMismatch makes
// even a new empty tree write protected.
Result ImLoadIfo(VrDiscHandle* disc, const uint8_t* image, int32_t size, Result fsReadResult, int32_t reserved);
// Serialises pending changes of the disc into `image`; `size` 0 when there
// is nothing to write (also for a disc that is not the manager's).
Result ImSaveIfo(VrDiscHandle* disc, uint8_t* image, int32_t* size);
// The disc was unmounted: the manager forgets it and its tree.
void ImDiscUnmounted(VrDiscHandle* disc);

Result ImCreateEmptyIfo(VrDiscHandle* disc, int32_t stillTime, const VrTimeZone* timeZone, uint8_t charSet);
Result ImSetStillTime(VrDiscHandle* disc, int32_t stillTime);
Result ImSelectStillAudioType(VrDiscHandle* disc, int32_t type);
// STILL_TM of the disc's tree (0..255), or kErrParam.
int32_t ImGetStillTime(VrDiscHandle* disc);
VrIfoCaches* ImGetIfoCaches(VrDiscHandle* disc);
// Gives the loaded disc a character set when it has none (see
// CIfoManager::ApplyDiscCharSet); kErrParam for another disc.
Result ImSetDiscCharSet(VrDiscHandle* disc, uint8_t charSet);

// --- programs, playlists, entry points and boundaries for cell tables ------
// Visible cells and visible entry points of a program or playlist; the
// first negative count is answered.
Result ImGetNumofCTElements(VrDiscHandle* disc, int32_t selector, int32_t id, int32_t* cells, int32_t* eps);
// All cells and all entry points, temporarily erased ones included.
Result ImGetNumofCTElements_withTE(VrDiscHandle* disc, int32_t selector, int32_t id, int32_t* cells, int32_t* eps);
// Visible entry points of every program (0) or playlist (1); kErrNavData
// above 999.
int32_t ImGetNumofEPsOnDisc(VrDiscHandle* disc, int32_t selector);
int32_t ImGetNumofUserMarkers(VrDiscHandle* disc);
int32_t ImGetNumofMovieCells(VrDiscHandle* disc, int32_t selector);
int32_t ImGetNumofStillCells(VrDiscHandle* disc, int32_t selector);
// Boundaries of a movie VOB (kind 0) or still VOB group (1); capacity 0
// asks for an upper bound of their number.
int32_t ImGetCellVOBUBoundaries(VrDiscHandle* disc, int32_t kind, int32_t number, int32_t first, int32_t length,
                                int32_t capacity, int32_t* values);
Result ImGetStillInfo(int32_t group, int32_t still, VrStillInfo* out);
// kErrProtected when a program of first .. first + count - 1 is protected
// (or is no program); kErrParam for a first id outside 1..99.
Result ImCheckProtectedPGs(int32_t first, int32_t count);

// --- cell tables -----------------------------------------------------------
Result ImGetCellTableContents(VrDiscHandle* disc, int32_t selector, int32_t id, VrCellTable* table);
Result ImGetCellTableContents_withTE(VrDiscHandle* disc, int32_t selector, int32_t id, VrCellTable* table);
Result ImSaveCellTable(VrDiscHandle* disc, int32_t id, const VrCellTable* table);
int32_t ImGetCellDataSize(VrDiscHandle* disc, const VrCellTable* table, int32_t cellId, int32_t unused);

}  // namespace vr::ifo
