// Exports of the unload-hook probe library (unload_probe.cpp).
#pragma once

#include "kiso/export.h"

enum : int { kUnloadProbeStateAlive = 1, kUnloadProbeStateGone = 2 };

// Called by the library's unload work with what it found.
typedef void (*UnloadProbeReport)(int what);

// Makes the library's state (as a first call into a library does) and
// sets where its unload work reports.
KISO_CAPI void UnloadProbeUse(UnloadProbeReport report);
