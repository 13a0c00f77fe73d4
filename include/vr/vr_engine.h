// The C interface of VREngine.so that its host calls. Results are the codes
// of vr/vr_result.h; trailing "reserved" arguments are ignored.
#pragma once

#include <cstdint>

#include "kiso/export.h"
#include "vr/plugin_interface.h"
#include "vr/vr_handles.h"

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

// --- library frame ------------------------------------------------------------

// Names the plug-in files the next VRInitialize loads (bare names from the
// plug-in folder, or paths); replaces an earlier list.
KISO_CAPI int32_t VRSetPluginList(int32_t count, const char* const* names, int32_t reserved);

// Loads the plug-ins (the list, or every "*.so" of the plug-in folder).
KISO_CAPI int32_t VRInitialize(int32_t reserved);

// Unmounts what is still mounted, unloads the plug-ins and drops the
// navigation data.
KISO_CAPI int32_t VRTerminate(int32_t reserved);

// Mounts the disc (or hard-disk folder) of a port and loads its navigation
// data. Null on failure with *error set; a handle may come with a non-zero
// *error that tells the disc's condition (-39 read-only, 0xFEFFFF9E
// repaired, 0xFEFFFF9F write protected).
KISO_CAPI vr::VrDiscHandle* VRDiscMount(const vr::PortInfo* port, uint32_t openMode, int32_t* error,
                                        const char* folder);

// Writes pending changes and unmounts; the handle is freed whatever the
// steps answered. The result is the save's error when changes could not be
// written, else the file-system plug-in's unmount result.
KISO_CAPI int32_t VRDiscUnMount(vr::VrDiscHandle* disc, int32_t a, int32_t b);

// The disc's still time (seconds, 0..10).
KISO_CAPI int32_t VRSetStillTime(vr::VrDiscHandle* disc, int32_t stillTime, int32_t reserved);

// Reads (get non-zero) or sets the still-audio type of the disc.
KISO_CAPI int32_t VRSelectStillAudio(vr::VrDiscHandle* disc, int32_t get, int32_t* type, int32_t reserved);
