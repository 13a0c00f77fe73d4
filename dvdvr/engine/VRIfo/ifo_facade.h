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

}  // namespace vr::ifo
