/*
 * Serves the library's class object, unload, registration and class table calls from one constant
 * table of classes. The functions walk or pass on that table, so a class added as a row reaches
 * them all.
 */
#include "dvdvr/encoder/board_capture_server.h"

#include "dvdvr/encoder/vr_enc_module.h"

namespace kiso::vr {
namespace {

constexpr com::ServerClass kBoardCaptureClasses[] = {
    {kBoardCaptureClassName, CLSID_BoardCaptureEncoder, CreateBoardEncoderObject, "Both"},
};

}  // namespace

// BoardCaptureCounts is the same counter the unload answer reads, so class objects must be made
// with it.
com::HRESULT BoardCaptureClassObject(const com::Guid& clsid, const com::Guid& iid, void** out) {
    return com::GetServerClassObject(kBoardCaptureClasses, BoardCaptureCounts(), clsid, iid, out);
}

com::HRESULT BoardCaptureCanUnloadNow() { return BoardCaptureCounts().CanUnloadNow(); }

com::HRESULT BoardCaptureRegister(const std::string& library_file) {
    return com::RegisterServerClasses(kBoardCaptureClasses, library_file);
}

com::HRESULT BoardCaptureUnregister() { return com::UnregisterServerClasses(kBoardCaptureClasses); }

void BoardCaptureAttach() {
    for (const com::ServerClass& c : kBoardCaptureClasses) KisoCom_RegisterClass(&c.clsid, c.create);
}

// Passes the same class id and create function as the attach did.
void BoardCaptureDetach() {
    for (const com::ServerClass& c : kBoardCaptureClasses) KisoCom_UnregisterClass(&c.clsid, c.create);
}

}  // namespace kiso::vr
