// Settings a filter keeps for its interfaces' put_/get_ calls, read and
// written under the filter's own lock; a getter checks its pointer first.
#pragma once

#include <mutex>

#include "platform/com/result.h"

namespace kiso::media {

template <class T>
com::HRESULT StoreLocked(std::mutex& mu, T* field, T value) {
    std::lock_guard lk(mu);
    *field = value;
    return com::S_OK;
}

template <class T>
com::HRESULT LoadLocked(std::mutex& mu, const T& field, T* out) {
    if (!out) return com::E_POINTER;
    std::lock_guard lk(mu);
    *out = field;
    return com::S_OK;
}

}  // namespace kiso::media
