// The exports of CorvIPCnv.so and its load and unload: while the library
// is loaded its filter class is in the process's class table and its entry
// in the filter registry.
#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "kiso/export.h"
#include "platform/dynlib/library_lifetime.h"
#include "tv/media/CorvIPCnv/ipcnv_server.h"

namespace {

// The library's own file, resolved at load; plain storage.
char ipcnv_library_file[PATH_MAX];

__attribute__((constructor)) void AttachIPCnv() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&AttachIPCnv), &info) != 0 && info.dli_fname &&
        !::realpath(info.dli_fname, ipcnv_library_file))
        std::snprintf(ipcnv_library_file, sizeof ipcnv_library_file, "%s", info.dli_fname);
    kiso::ipcnv::IPCnvAttach();
}

void DetachIPCnv() { kiso::ipcnv::IPCnvDetach(); }

}  // namespace

KISO_ON_LIBRARY_UNLOAD(DetachIPCnv)

KISO_CAPI int32_t DllGetClassObject(const kiso::com::Guid* clsid, const kiso::com::Guid* iid, void** out) {
    if (!clsid || !iid || !out) return kiso::com::E_POINTER;
    return kiso::ipcnv::IPCnvClassObject(*clsid, *iid, out);
}

KISO_CAPI int32_t DllCanUnloadNow() { return kiso::ipcnv::IPCnvCanUnloadNow(); }

KISO_CAPI int32_t DllRegisterServer() {
    if (ipcnv_library_file[0] == '\0') return kiso::com::SELFREG_E_CLASS;
    return kiso::ipcnv::IPCnvRegister(ipcnv_library_file);
}

KISO_CAPI int32_t DllUnregisterServer() { return kiso::ipcnv::IPCnvUnregister(); }
