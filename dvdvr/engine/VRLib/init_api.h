// The engine library frame: the process-wide library state (plug-in list,
// initialised flag, the navigation-image buffer, the disc-handle slots) and
// the internal operations behind the start, stop, mount and unmount
// exports. Callers hold the engine mutex.
#pragma once

#include <cstdint>
#include <string>

#include "vr/vr_handles.h"
#include "vr/vr_result.h"

namespace vr {

inline constexpr int32_t kLibImageBufferSize = 0x80000;

// The registry key and value that name the plug-in folder.
inline constexpr char kPluginKey[] = "Software\\Corvane\\VREngine\\Plugin";
inline constexpr char kPluginFolderValue[] = "Plugin Folder";

// Folder of the engine module, without trailing "/".
std::string LibEngineFolder();
// The plug-in folder: "Plugin Folder" of the registry key ("./x" beside the
// engine), else the engine folder's "PLUGIN".
std::string LibPluginFolder();

// A live disc handle: the slot that holds exactly this pointer, checked for
// tag, size, file-system handle and FSIO table; null otherwise.
VrDiscHandle* LibFindDiscHandle(const void* handle);

// Reads the stored image of the disc into `buffer`; the image size, or a
// negative code (kErrNavData for an image larger than the buffer, which is
// not read).
int32_t LibReadIfo(VrDiscHandle* disc, int32_t kind, uint8_t* buffer, int32_t bufferSize, int32_t* error,
                   int32_t reserved);
// Writes the disc's pending changes; 0 or the error.
Result LibIfoSave(VrDiscHandle* disc);
// Unmounts every disc and releases the slots.
Result LibAllResourceFree();

// What the library does when it is unloaded: unmounts every disc still in a
// slot (saving its changes), terminates the engine if it is initialised,
// frees the plug-in list and the slots and releases the debug-log library.
void LibUnload();

// Slots ever used (freed ones included).
size_t LibDiscSlotCount();

}  // namespace vr
