// Registration of the encoder plug-in's filters: their class factories and
// their entries in the filter registry. The plug-in calls this when it is
// loaded and the removal when it is unloaded.
#pragma once

#include "platform/com/result.h"

namespace kiso::vr {

// VRSplitter, EncDump, LPCMFilter and AVSynchronizer. S_OK, or the first failure.
com::HRESULT RegisterCaptureFilters();
void UnregisterCaptureFilters();

}  // namespace kiso::vr
