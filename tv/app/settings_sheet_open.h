// Opening the settings sheet from the main window.
#pragma once

#include <cstdint>

namespace kiso::tvapp {

class CKISO_MainModule;

// Runs the sheet with the given pages over the main window's members,
// captioned by string `caption_id`; answers IDOK (also for a Cancel after
// the sheet applied its settings) or IDCANCEL.
int RunSettingsSheet(CKISO_MainModule& module, uint32_t mask, uint32_t caption_id);

// The first-start channel setting: the channel page alone, with the guide
// program's area when it has one.
int RunFirstChannelSheet(CKISO_MainModule& module);

}  // namespace kiso::tvapp
