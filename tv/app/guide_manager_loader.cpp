/*
 * Opens the reservation library at construction and looks its function up again on each query, so
 * a failure at either step becomes a plain 0.
 */
#include "tv/app/guide_manager_loader.h"

#include "tv/kiso_guidemgr.h"

namespace kiso::tvapp {

// lib_ is declared before loaded_, so it is already constructed when this initialiser opens it.
CGuideManagerLoader::CGuideManagerLoader() : loaded_(lib_.Open("KISO_GUIDEMGR.dll") == dynlib::Result::Ok) {}

int CGuideManagerLoader::GetNextReservationSpan(int32_t* minutes) {
    if (!loaded_ || !minutes) return 0;
    decltype(&KISO_EPGGetNextResSpan) span = nullptr;
    if (lib_.Function("KISO_EPGGetNextResSpan", span) != dynlib::Result::Ok || !span) return 0;
    return span(0, minutes, 0, 0, 0, 0) != 0 ? 1 : 0;
}

}  // namespace kiso::tvapp
