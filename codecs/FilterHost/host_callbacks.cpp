// The fourteen callbacks a filter module resolves in its host library,
// handed to the live host filter.
#include "codecs/FilterHost/dst_host_filter.h"
#include "kiso/export.h"

using kiso::dst::DstHostFilter;
using kiso::dst::SampleProperties;

// Pin numbers start at 0, so -1 tells the module that no filter is live.
KISO_CAPI int32_t Dst_AddInputPin(const char16_t* name) {
    DstHostFilter* f = DstHostFilter::Current();
    return f ? f->AddPin(name, false) : -1;
}
KISO_CAPI int32_t Dst_AddOutputPin(const char16_t* name) {
    DstHostFilter* f = DstHostFilter::Current();
    return f ? f->AddPin(name, true) : -1;
}
// Here and in the type and buffer callbacks below, 0 is success and 1 failure, so a call without a
// live filter looks like any other refusal.
KISO_CAPI int32_t Dst_CurrentMediaType(int32_t pin, uint8_t* buffer, int32_t size) {
    DstHostFilter* f = DstHostFilter::Current();
    return f ? f->CurrentMediaType(pin, buffer, size) : 1;
}
KISO_CAPI int32_t Dst_ChangeMediaType(int32_t pin, const uint8_t* type, int32_t size) {
    DstHostFilter* f = DstHostFilter::Current();
    return f ? f->ChangeMediaType(pin, type, size) : 1;
}
// Does nothing: the module cannot break a connection through this call.
KISO_CAPI void Dst_Disconnect(int32_t) {}
KISO_CAPI int32_t Dst_GetDeliveryBuffer(int32_t pin, uint8_t** buffer, int32_t* size) {
    DstHostFilter* f = DstHostFilter::Current();
    return f ? f->GetDeliveryBuffer(pin, buffer, size) : 1;
}
KISO_CAPI int32_t Dst_Deliver(int32_t pin, uint8_t* buffer, int32_t count, const SampleProperties* props) {
    DstHostFilter* f = DstHostFilter::Current();
    return f ? f->Deliver(pin, buffer, count, props) : 1;
}
KISO_CAPI int32_t Dst_ReleaseDeliveryBuffer(int32_t pin, uint8_t* buffer) {
    DstHostFilter* f = DstHostFilter::Current();
    return f ? f->ReleaseDeliveryBuffer(pin, buffer) : 1;
}
// The module's reference counting has no effect; references to the filter object alone decide how
// long it lives.
KISO_CAPI int32_t Dst_AddRef() { return 1; }
KISO_CAPI int32_t Dst_Release() { return 1; }
// Reports success but removes nothing, so the numbers of the other pins, which are indexes, stay
// valid.
KISO_CAPI int32_t Dst_DeleteInputPin(int32_t) { return 0; }
KISO_CAPI int32_t Dst_DeleteOutputPin(int32_t) { return 0; }
KISO_CAPI int32_t Dst_XRetryBufferEnable(int32_t) { return 0; }
// Without a live filter the event is dropped and the answer is 0, not 1.
KISO_CAPI int32_t Dst_NotifyEvent(int32_t code, intptr_t param1, intptr_t param2) {
    DstHostFilter* f = DstHostFilter::Current();
    return f ? f->Notify(code, param1, param2) : 0;
}
