/*
 * Loads the manager library, fills a function table from it and forwards calls through that table;
 * Unload finalizes, clears and closes in that order.
 */
#include "tv/app/cairn_adapter.h"

namespace kiso::tvapp {

CCairnAdapter::~CCairnAdapter() { Unload(); }

int CCairnAdapter::Load(const std::string& library) {
    Unload();
    if (lib_.Open(library) != dynlib::Result::Ok) return 0;
    if (crn::BindApi(lib_, api_)) return 1;
    // A library without the whole set is not used at all.
    crn::FnFinalize* finalize = nullptr;
    if (lib_.Function("KISOCRN_Finalize", finalize) == dynlib::Result::Ok && finalize) finalize();
    lib_.Close();
    return 0;
}

void CCairnAdapter::Unload() {
    if (api_.Finalize) api_.Finalize();
    // Cleared, so a second Unload finalizes nothing.
    api_ = crn::ViewerApi{};
    lib_.Close();
}

int CCairnAdapter::Initialize() { return api_.Initialize ? api_.Initialize() : 0; }

bool CCairnAdapter::IsRecordingReservation() const {
    int32_t recording = 0;
    // An unbound function or a failed call counts as not recording.
    return api_.IsReserveRecording && api_.IsReserveRecording(&recording) && recording != 0;
}

}  // namespace kiso::tvapp
