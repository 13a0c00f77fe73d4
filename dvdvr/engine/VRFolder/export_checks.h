// What the folder, program and disc-information exports share: the engine
// mutex around each call, its trace line, and the argument checks every
// export runs in its own order, the first failure ending the call.
#pragma once

#include <cstdint>
#include <new>

#include "dvdvr/engine/VRIfo/ifo_facade.h"
#include "dvdvr/engine/common/dbg_log.h"
#include "dvdvr/engine/common/engine_lock.h"
#include "vr/vr_result.h"

namespace vr {

// "PG" or "PL" for a trace line.
inline const char* SelectorName(int32_t selector) { return selector == 0 ? "PG" : "PL"; }

// The disc information the exports read and edit.
inline ifo::CIfoManager& M() { return ifo::IfoManager(); }

// An export's entry line, written at trace level when it is made; Failure
// writes the same line again at failure level.
class ExportTrace {
public:
    ExportTrace(const LogModule& module, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void Failure() const;
    // Failure when `failed`; `rc` either way.
    int32_t Answer(int32_t rc, bool failed) const {
        if (failed) Failure();
        return rc;
    }

private:
    const LogModule& module_;
    char text_[256];
};

// The checks, in the order they are called; once one has failed the later
// ones do nothing and rc() answers the first failure.
class ExportChecks {
public:
    // H: a live disc handle (it becomes the cell-table module's current
    // disc) whose navigation data the manager holds.
    ExportChecks& Disc(const VrDiscHandle* disc);
    // W: the navigation data may be changed.
    ExportChecks& Writable();
    // S: selector 0 or 1 and id 1 .. the number of programs or playlists.
    ExportChecks& SelectorAndId(int32_t selector, int32_t id);
    // P: program id (selector 0 only) is not protected.
    ExportChecks& NotProtected(int32_t selector, int32_t id);
    // C: no cell table is loaded.
    ExportChecks& NoCellTables();
    // T: a 128-byte text whose first half is ASCII and which is not empty.
    ExportChecks& Text(const uint8_t* text);
    // kErrParam unless `ok` (null pointers, ranges).
    ExportChecks& That(bool ok);

    Result rc() const { return rc_; }

private:
    template <class F>
    ExportChecks& Then(F&& check) {
        if (rc_ == kOk) rc_ = check();
        return *this;
    }
    Result rc_ = kOk;
};

}  // namespace vr
