/*
 * Builds the mutex on first use, independent of static initialisation order.
 */
#include "dvdvr/engine/common/engine_lock.h"

namespace vr {

std::recursive_mutex& EngineMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

}  // namespace vr
