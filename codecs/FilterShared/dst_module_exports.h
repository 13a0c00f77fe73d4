// A filter module's exports as its host (and a test standing in for one)
// calls them, resolved by name.
#pragma once

#include <cstdint>
#include <string>

#include "codecs/dst_filter.h"
#include "platform/dynlib/dynlib.h"

namespace kiso::dst {

// Table of function pointers that Load fills by looking up the "Dst_" names. The pointers are
// usable only while the library passed to Load stays loaded, so that object must outlive the
// calls. A lookup by name does not check types, so each signature here has to agree with the
// function the module exports.
struct DstModuleExports {
    int32_t (*Open)(int32_t*) = nullptr;
    int32_t (*CheckInputMediaType)(int32_t, const uint8_t*) = nullptr;
    int32_t (*CheckOutputMediaType)(int32_t, const uint8_t*) = nullptr;
    int32_t (*GetMediaType)(int32_t, int32_t, uint8_t*) = nullptr;
    int32_t (*CompleteConnect)(int32_t, int32_t) = nullptr;
    int32_t (*BreakConnect)(int32_t) = nullptr;
    int32_t (*DecideBufferSize)(int32_t, int32_t*, int32_t*) = nullptr;
    int32_t (*Receive)(int32_t, const uint8_t*, int32_t) = nullptr;
    int32_t (*Start)() = nullptr;
    int32_t (*Run)() = nullptr;
    int32_t (*Pause)() = nullptr;
    int32_t (*Flush)(int32_t) = nullptr;
    int32_t (*Stop)() = nullptr;
    // Guid is passed by value here, while DstModule::Set takes a reference. Two pointer and size
    // pairs follow the id; the test driver passes null and 0 for the first and the property data
    // in the second.
    int32_t (*Set)(int32_t, Guid, uint32_t, const void*, uint32_t, const void*, uint32_t) = nullptr;
    // Same layout as Set, with the second pair as the output buffer and a last argument for the
    // byte count returned.
    int32_t (*Get)(int32_t, Guid, uint32_t, const void*, uint32_t, void*, uint32_t, uint32_t*) = nullptr;
    int32_t (*QuerySupported)(int32_t, Guid, uint32_t, uint32_t*) = nullptr;
    int32_t (*GetPages)(int32_t, const Guid**, int32_t*) = nullptr;
    int32_t (*GetGUID)(uint8_t*) = nullptr;
    int32_t (*GetFilterName)(char16_t*) = nullptr;

    // Loads folder/file into `library` and resolves every export; false
    // when the library or one export is missing.
    bool Load(dynlib::Library& library, const std::string& folder, const std::string& file) {
        // Returns before any lookup, so the pointers keep the values they had, null in a new
        // object.
        if (library.OpenIn(folder, file) != dynlib::Result::Ok) return false;
        bool ok = true;
        // The lookup comes before "&& ok", so one missing export does not stop the others from
        // being resolved.
        auto get = [&](const char* name, auto& fn) { ok = library.Function(name, fn) == dynlib::Result::Ok && ok; };
        get("Dst_Open", Open);
        get("Dst_CheckInputMediaType", CheckInputMediaType);
        get("Dst_CheckOutputMediaType", CheckOutputMediaType);
        get("Dst_GetMediaType", GetMediaType);
        get("Dst_CompleteConnect", CompleteConnect);
        get("Dst_BreakConnect", BreakConnect);
        get("Dst_DecideBufferSize", DecideBufferSize);
        get("Dst_Receive", Receive);
        get("Dst_Start", Start);
        get("Dst_Run", Run);
        get("Dst_Pause", Pause);
        get("Dst_Flush", Flush);
        get("Dst_Stop", Stop);
        get("Dst_Set", Set);
        get("Dst_Get", Get);
        get("Dst_QuerySupported", QuerySupported);
        get("Dst_GetPages", GetPages);
        get("Dst_GetGUID", GetGUID);
        get("Dst_GetFilterName", GetFilterName);
        return ok;
    }
};

}  // namespace kiso::dst
