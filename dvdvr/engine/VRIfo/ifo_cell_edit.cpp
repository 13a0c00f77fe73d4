// Cell edits of the original program chain: not written yet.
#include "dvdvr/engine/VRIfo/ifo_manager.h"

namespace vr::ifo {

int32_t CIfoManager::SplitCellAt(int32_t, int32_t, int32_t* error) {
    if (error) *error = kErrNotOffered;
    return kErrNotOffered;
}
int32_t CIfoManager::SplitPGAt(VrDiscHandle*, int32_t, int32_t) { return kErrNotOffered; }
Result CIfoManager::DeletePartofPGAt(VrDiscHandle*, int32_t, int32_t, int32_t, int32_t, VrDeleteResult*) {
    return kErrNotOffered;
}
Result CIfoManager::DeleteCell(VrDiscHandle*, int32_t, int32_t, int32_t, VrDeleteResult*) { return kErrNotOffered; }
Result CIfoManager::MoveCell(int32_t, int32_t, int32_t) { return kErrNotOffered; }

}  // namespace vr::ifo
