/*
 * Publishes the filter class in two ways: for the process, through attach and detach, and in the
 * registry, through register and unregister. Both use the same class table and the same filter
 * entry, so a change to either table reaches both paths.
 */
#include "tv/media/CorvIPCnv/ipcnv_server.h"

#include "platform/media/guids.h"
#include "platform/media/kiso_media.h"
#include "tv/media/CorvIPCnv/ipcnv_filter.h"

namespace kiso::ipcnv {

namespace {

constexpr com::ServerClass kIPCnvClasses[] = {
    {kIPCnvName, CLSID_CorvaneIPCnv, CreateIPCnvFilter, "Both"},
};

// Registered pins "Input" and "Output": video of any subtype.
constexpr KisoRegPinType kIPCnvPinTypes[] = {{media::MEDIATYPE_Video, com::Guid{}}};
constexpr KisoRegPin kIPCnvPins[] = {{0, 1, kIPCnvPinTypes}, {1, 1, kIPCnvPinTypes}};

com::HRESULT AddFilterEntry() {
    const KisoRegFilter entry{CLSID_CorvaneIPCnv, kIPCnvName, nullptr, kIPCnvMerit, 2, kIPCnvPins};
    return KisoMedia_RegisterFilter(nullptr, &entry);
}

}  // namespace

com::HRESULT IPCnvClassObject(const com::Guid& clsid, const com::Guid& iid, void** out) {
    return com::GetServerClassObject(kIPCnvClasses, IPCnvServerCounts(), clsid, iid, out);
}

com::HRESULT IPCnvCanUnloadNow() { return IPCnvServerCounts().CanUnloadNow(); }

com::HRESULT IPCnvRegister(const std::string& library_file) {
    // The classes go first; if that fails, no filter entry is added.
    if (com::HRESULT hr = com::RegisterServerClasses(kIPCnvClasses, library_file); com::Failed(hr)) return hr;
    return com::Failed(AddFilterEntry()) ? com::SELFREG_E_CLASS : com::S_OK;
}

com::HRESULT IPCnvUnregister() {
    // The result of this call is not looked at; the answer is that of removing the classes.
    KisoMedia_UnregisterFilter(nullptr, &CLSID_CorvaneIPCnv);
    return com::UnregisterServerClasses(kIPCnvClasses);
}

void IPCnvAttach() {
    for (const com::ServerClass& c : kIPCnvClasses) KisoCom_RegisterClass(&c.clsid, c.create);
    AddFilterEntry();
}

// Undoes IPCnvAttach in reverse order, so the filter entry is gone before the class it names.
void IPCnvDetach() {
    KisoMedia_UnregisterFilter(nullptr, &CLSID_CorvaneIPCnv);
    for (const com::ServerClass& c : kIPCnvClasses) KisoCom_UnregisterClass(&c.clsid, c.create);
}

}  // namespace kiso::ipcnv
