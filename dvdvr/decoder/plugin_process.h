// What the decoder plug-in keeps for the process: the module table, built
// by whichever entry point comes first, the graph factory its sessions use,
// and what loading and unloading the library do.
#pragma once

#include <cstdint>

#include "dvdvr/decoder/module_table.h"
#include "vr/port_info.h"

namespace kiso::playback {

// The OS kind the outside decoders' settings are chosen by.
inline constexpr uint32_t kOsKind = 0x800E;

// The process's table; built on first use from the framework's registry.
DecoderModuleTable& ProcessModuleTable();
// Whether the table has been built.
bool ProcessModuleTableBuilt();
// The factory the next build hands its sessions (the framework's playback
// graph unless replaced; tests replace it before the first entry point).
void SetProcessGraphFactory(DecGraphFactory factory);
// Destroys the table; the next entry point builds it again.
void ResetProcessModuleTable();

// The DXVA flag read from the outside decoder's settings at load.
uint32_t ProcessDxvaFlag();

// Load: registers the library's filters, sets NTSC timing and writes the
// outside decoder's defaults. False when the filters cannot be registered.
bool PlaybackAttach();
// Whether the load's filter registration failed: the plug-in then offers
// nothing, and the engine drops it.
bool ProcessAttachFailed();
// Unload: unregisters the filters and destroys the table.
void PlaybackDetach();

// Finding the session of a call: by port (-2 null, -115 wrong module type,
// -116 unknown module; the port is copied into the session), by resource
// record (-2 for anything but a session's own record), by module type and
// id. Null with the code in *error.
DecodeSession* SessionOfPort(const ::vr::PortInfo* port, int32_t* error);
DecodeSession* SessionOfResource(const void* resource, int32_t* error);
DecodeSession* SessionOfModule(uint32_t moduleType, uint32_t moduleId, int32_t* error);

}  // namespace kiso::playback
