// Entries of a device category (a friendly name, the class that serves
// it and the instance it stands for) and their binding to a filter, over
// the registry in kiso_media.so.
#pragma once

#include <string>
#include <vector>

#include "platform/com/factory.h"
#include "platform/media/interfaces.h"
#include "platform/media/kiso_media.h"

namespace kiso::media {

// A filter that serves several devices learns which one it stands for.
class IDeviceInstance : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("6D1E0000-5B2A-4C11-9A70-2D0C1E5F7A01");
    virtual HRESULT Load(const std::string& friendly_name, const std::string& instance) = 0;
};

struct DeviceEntry {
    Guid clsid;
    uint32_t merit = 0;
    std::string friendly_name;
    std::string instance;
};

inline std::vector<DeviceEntry> EnumDevices(const Guid& category) {
    std::vector<DeviceEntry> out;
    char name[256], instance[1024];
    DeviceEntry e;
    for (uint32_t i = 0; KisoMedia_EnumCategory(&category, i, &e.clsid, &e.merit, name, sizeof name, instance,
                                                sizeof instance) == com::S_OK;
         ++i) {
        e.friendly_name = name;
        e.instance = instance;
        out.push_back(e);
    }
    return out;
}

// Creates the entry's filter and tells it its instance when it asks.
inline ComPtr<IBaseFilter> BindDevice(const DeviceEntry& entry, HRESULT* result = nullptr) {
    HRESULT hr = com::S_OK;
    ComPtr<IBaseFilter> filter = com::CreateInstance<IBaseFilter>(entry.clsid, &hr);
    if (filter) {
        if (auto device = com::QueryAs<IDeviceInstance>(filter.get())) {
            hr = device->Load(entry.friendly_name, entry.instance);
            if (com::Failed(hr)) filter.reset();
        }
    }
    if (result) *result = hr;
    return filter;
}

}  // namespace kiso::media
