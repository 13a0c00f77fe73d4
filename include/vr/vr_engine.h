// The C interface of VREngine.so that its host calls. Results are the codes
// of vr/vr_result.h; trailing "reserved" arguments are ignored.
#pragma once

#include <cstdint>

#include "kiso/export.h"
#include "vr/plugin_interface.h"

// --- plug-in manager ----------------------------------------------------------

// The ports of a category: without entries, or with a capacity below their
// number, the number of ports; otherwise the number of entries written.
KISO_CAPI int32_t VRMgGetPortInfoTable(uint32_t category, vr::PiPortInfoEntry* entries, int32_t capacity,
                                       int32_t reserved);

// The module and port names of a port (64 bytes each, zero-terminated).
KISO_CAPI int32_t VRMgGetPortName(uint32_t category, const vr::PortInfo* port, char* moduleName, char* portName,
                                  int32_t reserved);

// Passes a command to the ExtraCommand slot of the plug type's table of the
// plug-in that serves the port. in and out reach the plug-in unchanged and
// unread by the engine: the host hands over only buffers it built itself,
// never addresses that came from another process.
KISO_CAPI int32_t VRMgExtraCommand(uint32_t category, uint32_t plugType, const vr::PortInfo* port, int32_t command,
                                   void* in, void* out);

// Drive control through the file-system plug-in: 1 eject, 2 load, 3 media
// state.
KISO_CAPI int32_t VRMgFsioControlDisc(const vr::PortInfo* port, int32_t command, int32_t* out);
