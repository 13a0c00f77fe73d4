// The one engine mutex. Every export holds it while it works on engine state
// (plug-in list, handles, navigation data); so do the engine's stop workers.
// It is recursive so that an export may call another export. Callbacks that
// a plug-in may make from inside an engine call never take it.
#pragma once

#include <cstdint>
#include <mutex>
#include <new>

#include "vr/vr_result.h"

namespace vr {

std::recursive_mutex& EngineMutex();

inline std::unique_lock<std::recursive_mutex> LockEngine() { return std::unique_lock(EngineMutex()); }

// Runs an export's body under the engine mutex; memory exhaustion answers -18.
template <class F>
int32_t RunLocked(F&& body) {
    auto lock = LockEngine();
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
}

}  // namespace vr
