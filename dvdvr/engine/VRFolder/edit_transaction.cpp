#include "dvdvr/engine/VRFolder/edit_transaction.h"

namespace vr {

Result CloseFailedEdit(Result rc) {
    ifo::CIfoManager& m = ifo::IfoManager();
    // A commit inside the edit that already failed and protected the disc
    // is answered by the edit's own failure.
    const bool commitFailed = m.discChanged && m.CheckWritable() != kOk;
    const Result closed = m.RollbackEdit();
    return closed != kOk && !commitFailed ? closed : rc;
}

}  // namespace vr
