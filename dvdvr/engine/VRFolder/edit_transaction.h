// The edit transaction around the edits that restructure program chains:
// pending changes are committed first, then the edit runs; an edit that
// fails is closed so that the tree and the stored image again describe
// what the disc holds.
#pragma once

#include <cstdint>

#include "dvdvr/engine/VRFolder/export_checks.h"

namespace vr {

// Closes an edit that failed with `rc`. While no object on the disc has
// changed since the opening commit, the tree goes back to what the disc
// holds (a failing rollback answers its code). Once one has, the stored
// image no longer describes the disc but the tree does: the tree is
// committed, and a commit that fails answers its code and leaves the disc
// write protected. Otherwise `rc`.
Result CloseFailedEdit(Result rc);

// The opening commit's failure ends the call before the edit. `values`: the
// edit answers a value on success, so only a negative answer fails it. The
// failure line of `failureTrace`, when given, is written before the edit
// is closed.
template <class Edit>
int32_t RunEditTransaction(bool values, const ExportTrace* failureTrace, Edit&& edit) {
    if (Result rc = ifo::IfoManager().CommitEdit(); rc != kOk) return rc;
    const int32_t rc = edit();
    if (values ? rc >= 0 : rc == kOk) return rc;
    if (failureTrace) failureTrace->Failure();
    return CloseFailedEdit(rc);
}

}  // namespace vr
