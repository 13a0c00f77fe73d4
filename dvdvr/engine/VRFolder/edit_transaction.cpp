#include "dvdvr/engine/VRFolder/edit_transaction.h"

namespace vr {

Result CloseFailedEdit(Result rc) {
    ifo::CIfoManager& m = ifo::IfoManager();
    if (!m.discChanged) {
        const Result rolledBack = m.RollbackEdit();
        return rolledBack != kOk ? rolledBack : rc;
    }
    // A commit inside the edit already failed and protected the disc.
    if (m.CheckWritable() != kOk) return rc;
    m.dirty = 1;
    const Result committed = m.CommitEdit();
    if (committed != kOk && committed != kErrRepaired) m.state = ifo::kStateWriteProtected;
    return committed != kOk ? committed : rc;
}

}  // namespace vr
