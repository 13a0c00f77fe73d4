// The reservation manager KISO_GUIDEMGR.so as the timer's dialogs call it:
// the library loaded by name and the functions they use bound all or none.
#pragma once

#include <string>

#include "platform/dynlib/dynlib.h"
#include "tv/kiso_guidemgr.h"

namespace kiso::timer {

struct GuideManagerApi {
    decltype(&KISO_GUIDEMGR_2) remove = nullptr;
    decltype(&KISO_GUIDEMGR_3) station = nullptr;
    decltype(&KISO_GUIDEMGR_7) last_reason = nullptr;
    decltype(&KISO_GUIDEMGR_8) channel_valid = nullptr;
    decltype(&KISO_GUIDEMGR_10) read = nullptr;
    decltype(&KISO_GUIDEMGR_11) replace = nullptr;
    decltype(&KISO_GUIDEMGR_12) recordable_minutes = nullptr;
    decltype(&KISO_GUIDEMGR_13) add = nullptr;
    decltype(&KISO_GUIDEMGR_14) first = nullptr;
    decltype(&KISO_GUIDEMGR_15) next = nullptr;

    bool bound() const { return remove != nullptr; }
};

// Loads the library (a bare name is looked for beside the program) and
// binds every function; false, with `api` empty, when one is missing.
bool BindGuideManager(dynlib::Library& lib, const std::string& name, GuideManagerApi& api);

}  // namespace kiso::timer
