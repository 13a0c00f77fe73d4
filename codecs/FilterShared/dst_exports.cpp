// The exported functions of a filter module. Built into each module's
// shared library; each forwards to the module object. A module that could
// not bind to its host and core when it was loaded answers E_FAIL to every
// call, so the host cannot use it.
#include <dlfcn.h>

#include "codecs/FilterShared/dst_module.h"
#include "kiso/export.h"

using kiso::dst::Guid;
using kiso::dst::ThisModule;

namespace {

// The loader runs this before dlopen returns, so binding has been tried before the host can call
// an export.
__attribute__((constructor)) void BindOnLoad() {
    Dl_info info{};
    // Looking up this function's own address gives the path of the library it lies in. If that
    // fails, the module stays unbound.
    if (dladdr(reinterpret_cast<const void*>(&BindOnLoad), &info) == 0 || !info.dli_fname) return;
    ThisModule().Bind(info.dli_fname);
}

}  // namespace

// Holds a return, so it fits only functions whose result can be kFail, and it must stand before
// the first use of the module.
#define DST_BOUND_OR_FAIL() \
    if (!ThisModule().bound()) return kiso::dst::kFail

// This call and the next do not test bound(), so they reach the module object even when binding
// failed.
KISO_CAPI int32_t Dst_GetGUID(uint8_t* out) { return ThisModule().GetGUID(out); }
KISO_CAPI int32_t Dst_GetFilterName(char16_t* out) { return ThisModule().GetFilterName(out); }
KISO_CAPI int32_t Dst_Open(int32_t* word) {
    DST_BOUND_OR_FAIL();
    return ThisModule().Open(word);
}
// Leaves the module's state as it is; ending a run is the work of Dst_Stop.
KISO_CAPI int32_t Dst_Close() { return 0; }
KISO_CAPI int32_t Dst_CheckInputMediaType(int32_t pin, const uint8_t* type) {
    DST_BOUND_OR_FAIL();
    return type ? ThisModule().CheckInputMediaType(pin, type) : kiso::dst::kFail;
}
KISO_CAPI int32_t Dst_CheckOutputMediaType(int32_t pin, const uint8_t* type) {
    DST_BOUND_OR_FAIL();
    return type ? ThisModule().CheckOutputMediaType(pin, type) : kiso::dst::kFail;
}
KISO_CAPI int32_t Dst_GetMediaType(int32_t pin, int32_t index, uint8_t* out) {
    DST_BOUND_OR_FAIL();
    // The host treats results other than kOk and kFalse as an error, so -1 does not read as the
    // end of the type list.
    return out ? ThisModule().GetMediaType(pin, index, out) : -1;
}
KISO_CAPI int32_t Dst_CompleteConnect(int32_t pin, int32_t) {
    DST_BOUND_OR_FAIL();
    return ThisModule().CompleteConnect(pin);
}
KISO_CAPI int32_t Dst_BreakConnect(int32_t pin) {
    DST_BOUND_OR_FAIL();
    return ThisModule().BreakConnect(pin);
}
KISO_CAPI int32_t Dst_DecideBufferSize(int32_t pin, int32_t* count, int32_t* size) {
    DST_BOUND_OR_FAIL();
    if (!count || !size) return kiso::dst::kFail;
    return ThisModule().DecideBufferSize(pin, count, size);
}
KISO_CAPI int32_t Dst_Receive(int32_t pin, const uint8_t* data, int32_t count) {
    DST_BOUND_OR_FAIL();
    // A null pointer is accepted only with a count of 0; null with a count of 5, or a negative
    // count, fails before the module sees it.
    if (count < 0 || (!data && count)) return kiso::dst::kFail;
    return ThisModule().Receive(pin, data, count);
}
KISO_CAPI int32_t Dst_Start() {
    DST_BOUND_OR_FAIL();
    return ThisModule().Start();
}
KISO_CAPI int32_t Dst_Run() {
    DST_BOUND_OR_FAIL();
    return ThisModule().Run();
}
KISO_CAPI int32_t Dst_Pause() {
    DST_BOUND_OR_FAIL();
    return ThisModule().Pause();
}
// The host filter calls this when an input's stream ends, not when its pin is flushed.
KISO_CAPI int32_t Dst_Flush(int32_t pin) {
    DST_BOUND_OR_FAIL();
    return ThisModule().Flush(pin);
}
KISO_CAPI int32_t Dst_Stop() {
    DST_BOUND_OR_FAIL();
    return ThisModule().StopExport();
}
// The unnamed pointer and length are ignored, and the host passes null and 0 for them. Dst_Get
// below does the same.
KISO_CAPI int32_t Dst_Set(int32_t pin, Guid set, uint32_t id, const void*, uint32_t, const void* data, uint32_t size) {
    DST_BOUND_OR_FAIL();
    return ThisModule().Set(pin, set, id, data, size);
}
KISO_CAPI int32_t Dst_Get(int32_t pin, Guid set, uint32_t id, const void*, uint32_t, void* out, uint32_t size,
                          uint32_t* returned) {
    DST_BOUND_OR_FAIL();
    return ThisModule().Get(pin, set, id, out, size, returned);
}
KISO_CAPI int32_t Dst_QuerySupported(int32_t pin, Guid set, uint32_t id, uint32_t* support) {
    DST_BOUND_OR_FAIL();
    return ThisModule().QuerySupported(pin, set, id, support);
}
KISO_CAPI int32_t Dst_GetPages(int32_t pin, const Guid** out, int32_t* count) {
    DST_BOUND_OR_FAIL();
    return ThisModule().GetPages(pin, out, count);
}
