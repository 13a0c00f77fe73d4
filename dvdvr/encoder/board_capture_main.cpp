// The exports of BoardCapture.so and its process attach and detach. When
// the library is loaded its class enters the process's class table, and
// its own full file name is kept for the registration; when a host unloads
// it, the class leaves the table again. At process exit nothing is done
// here (see library_lifetime.h).
#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "dvdvr/encoder/board_capture_server.h"
#include "dvdvr/encoder/vr_enc_module.h"
#include "kiso/export.h"
#include "platform/dynlib/library_lifetime.h"

namespace {

// The library's own file, resolved; set once at attach. Plain storage:
// nothing to free when the library goes.
char board_capture_file[PATH_MAX];

__attribute__((constructor)) void AttachBoardCapture() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&AttachBoardCapture), &info) != 0 && info.dli_fname &&
        !::realpath(info.dli_fname, board_capture_file))
        std::snprintf(board_capture_file, sizeof board_capture_file, "%s", info.dli_fname);
    kiso::vr::BoardCaptureAttach();
}

void DetachBoardCapture() { kiso::vr::BoardCaptureDetach(); }

}  // namespace

KISO_ON_LIBRARY_UNLOAD(DetachBoardCapture)

// A new encoder object with one reference; the result word is not written.
KISO_CAPI kiso::vr::IVREncoder* CreateEncoder(int32_t* /*result*/) { return kiso::vr::CreateBoardEncoder(); }

KISO_CAPI int32_t DllGetClassObject(const kiso::com::Guid* clsid, const kiso::com::Guid* iid, void** out) {
    if (!clsid || !iid || !out) return kiso::com::E_POINTER;
    return kiso::vr::BoardCaptureClassObject(*clsid, *iid, out);
}

KISO_CAPI int32_t DllCanUnloadNow() { return kiso::vr::BoardCaptureCanUnloadNow(); }

KISO_CAPI int32_t DllRegisterServer() {
    if (board_capture_file[0] == '\0') return kiso::com::SELFREG_E_CLASS;
    return kiso::vr::BoardCaptureRegister(board_capture_file);
}

KISO_CAPI int32_t DllUnregisterServer() { return kiso::vr::BoardCaptureUnregister(); }
