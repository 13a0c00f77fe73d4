/*
 * Runs one sheet over the module's own objects, keeps the module's open flag set meanwhile, and
 * turns the way it ended into a result.
 */
#include "tv/app/settings_sheet_open.h"

#include "platform/qt/message_box.h"
#include "tv/app/guide/guide_settings.h"
#include "tv/app/main_module.h"
#include "tv/app/settings_sheet.h"
#include "tv/app/string_table.h"

namespace kiso::tvapp {

int RunSettingsSheet(CKISO_MainModule& module, uint32_t mask, uint32_t caption_id) {
    CKISO_PropertyMainWnd* open = nullptr;
    CKISO_PropertyMainWnd sheet(std::string(LoadString(caption_id)), nullptr);
    SheetParams params;
    params.openSheet = &open;
    params.mask = mask;
    params.channels = &module.channels();
    params.tiles = &module.tiles();
    params.store = &module.settings();
    params.tv = &module.controller();
    params.cairn = &module.cairn();
    sheet.Setup(params);
    module.settings_sheet_open = true;
    int result = sheet.DoModal();
    module.settings_sheet_open = false;
    // Inside the sheet OK runs only OnApply, so the ApplySettings step follows here.
    if (result == qt::IDOK) sheet.ApplyAll();
    // Cancel cannot take back settings applied earlier, so result 2 becomes 1 for the caller.
    if (result != qt::IDOK && sheet.IsApplied()) result = qt::IDOK;
    return result;
}

int RunFirstChannelSheet(CKISO_MainModule& module) {
    return RunSettingsSheet(module, kFirstChannelSheetMask | (guide::HasGuideZipCode() ? kSheetGuideArea : 0), 57442);
}

}  // namespace kiso::tvapp
