// Registers the host filter's class when the host library is loaded;
// DST_HOST_CLSID, DST_HOST_MODULE and DST_HOST_OUTPUT_SET tell the two
// hosts apart.
#include "codecs/FilterHost/dst_host_filter.h"
#include "platform/com/factory.h"

namespace {

constexpr kiso::dst::DstHostConfig kThisHost{kiso::com::MakeGuid(DST_HOST_CLSID), DST_HOST_MODULE,
                                             kiso::dst::DST_HOST_OUTPUT_SET};

int32_t CreateThisHostFilter(const kiso::com::Guid* iid, void** out) {
    return kiso::dst::DstHostFilter::Create(kThisHost, iid, out);
}

struct HostClassRegistration {
    HostClassRegistration() { KisoCom_RegisterClass(&kThisHost.clsid, CreateThisHostFilter); }
    ~HostClassRegistration() { KisoCom_UnregisterClass(&kThisHost.clsid, CreateThisHostFilter); }
} g_host_class_registration;

}  // namespace
