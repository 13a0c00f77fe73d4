// Erasing every recording of a disc through its file-system plug-in, as
// the disc initialisation and the deletion of the last program do.
#pragma once

#include "vr/vr_handles.h"
#include "vr/vr_result.h"

namespace vr {

// kErrNotOffered without the plug-in's slot, or the plug-in's code; the
// disc is unchanged when this fails. The navigation data is the caller's.
Result FsEraseDisc(VrDiscHandle* disc);

}  // namespace vr
