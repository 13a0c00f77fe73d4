// The transfer commands of PiFsioExtraCommand: import from and export to
// a folder, transfer control and transfer settings.
#pragma once

#include <cstdint>

#include "dvdvr/avfs/pi_results.h"
#include "vr/plugin_interface.h"

namespace kiso::avfs {

bool IsTransferCommand(int32_t command);
// Import and export: in the folder text, out the caller's sync::Event (or
// null). Control: in the query, out its u32 answer. Settings: in the
// selector, out the data. The folder port answers "not supported".
PiResult TransferCommand(const vr::PortInfo& port, int32_t command, void* in, void* out);

}  // namespace kiso::avfs
