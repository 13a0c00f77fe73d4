// The filter's in-process server: its one-class table, the filter
// registry entry, and the work of the library's standard entries.
#pragma once

#include <string>

#include "platform/com/class_factory.h"

namespace kiso::ipcnv {

com::HRESULT IPCnvClassObject(const com::Guid& clsid, const com::Guid& iid, void** out);
com::HRESULT IPCnvCanUnloadNow();
// The class under HKEY_CLASSES_ROOT\CLSID and the filter's registry entry.
com::HRESULT IPCnvRegister(const std::string& library_file);
com::HRESULT IPCnvUnregister();
// The class in the process's class table and the filter's entry, from the
// library's load to its unload.
void IPCnvAttach();
void IPCnvDetach();

}  // namespace kiso::ipcnv
