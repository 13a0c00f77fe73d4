// The process-wide table of class factories: each module adds the classes
// it serves when it is loaded and removes them when it is unloaded; any
// module creates an object by class identifier. The table lives in
// kiso_media.so, so that a process has one.
#pragma once

#include <cstdint>

#include "kiso/export.h"
#include "platform/com/unknown.h"

extern "C" {
// Creates an object and answers the asked interface on it, with one
// reference for the caller.
typedef int32_t (*KisoCreateFn)(const kiso::com::Guid* iid, void** out);

// S_OK when added, S_FALSE when it replaced an earlier creator of the class.
KISO_CAPI int32_t KisoCom_RegisterClass(const kiso::com::Guid* clsid, KisoCreateFn create);
// Removes the class when it is still served by `create`; S_FALSE otherwise.
KISO_CAPI int32_t KisoCom_UnregisterClass(const kiso::com::Guid* clsid, KisoCreateFn create);
// REGDB_E_CLASSNOTREG for an unknown class.
KISO_CAPI int32_t KisoCom_CreateInstance(const kiso::com::Guid* clsid, const kiso::com::Guid* iid, void** out);
}

namespace kiso::com {

template <typename I>
ComPtr<I> CreateInstance(const Guid& clsid, HRESULT* result = nullptr) {
    ComPtr<I> out;
    HRESULT hr = KisoCom_CreateInstance(&clsid, &I::kIid, out.put_void());
    if (result) *result = hr;
    return out;
}

// A creator for a class T made with no arguments.
template <typename T>
int32_t CreateOf(const Guid* iid, void** out) {
    if (!iid || !out) return E_POINTER;
    *out = nullptr;
    ComPtr<T> obj = MakeObject<T>();
    return obj->QueryInterface(*iid, out);
}

}  // namespace kiso::com
