/*
 * Holds two display settings between reading them from the store at construction and writing them
 * back at destruction; changes stay in memory until Save runs, and last_chosen is never stored.
 */
#include "tv/app/tile_settings.h"

#include "tv/app/settings_store.h"

namespace kiso::tvapp {

CTileSettings::CTileSettings(Journal* j)
    : MemberTrace(j, "CTileSettings"),
      display_type(static_cast<int>(CSettingsStore::Get(values::multimode))),
      interval_ms(static_cast<int>(CSettingsStore::Get(values::multiinttime))) {}

CTileSettings::~CTileSettings() { Save(); }

void CTileSettings::Save() const {
    CSettingsStore::Set(values::multimode, static_cast<uint32_t>(display_type));
    CSettingsStore::Set(values::multiinttime, static_cast<uint32_t>(interval_ms));
}

}  // namespace kiso::tvapp
