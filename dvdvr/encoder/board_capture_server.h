// The board encoder module as an in-process server: its one-class table,
// the class objects it hands out, whether it may be unloaded, and its
// registration as the in-process server of its own library file.
#pragma once

#include <string>

#include "platform/com/class_factory.h"

namespace kiso::vr {

// The class object of the module's class.
com::HRESULT BoardCaptureClassObject(const com::Guid& clsid, const com::Guid& iid, void** out);
// S_OK when no object, class object or server lock is left, else S_FALSE.
com::HRESULT BoardCaptureCanUnloadNow();
// Registers the class as the in-process server of `library_file` ("Both"
// threading model); no filter is registered.
com::HRESULT BoardCaptureRegister(const std::string& library_file);
com::HRESULT BoardCaptureUnregister();
// The class enters and leaves the process's class table.
void BoardCaptureAttach();
void BoardCaptureDetach();

}  // namespace kiso::vr
