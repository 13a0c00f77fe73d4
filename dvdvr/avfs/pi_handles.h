// The handles the file-system tables hand out (disc, session, object), the
// registry of the live ones, and the checks every export runs on what a
// caller hands back. A handle is looked up in the registry before its tag is
// read, so a closed or unmounted handle is refused, never dereferenced.
#pragma once

#include <cstdint>

#include "dvdvr/avfs/pi_results.h"
#include "vr/plugin_interface.h"

namespace kiso::avfs {

inline constexpr uint32_t kDiscHandleTag = 0x101;
inline constexpr uint32_t kSessionTag = 0x103;
inline constexpr uint32_t kObjectTag = 0x104;
inline constexpr uint32_t kFileHandleTag = 0x121;

inline constexpr uint32_t kFolderModule = 100;

// PiSessionHandle: the field order of the record; the disc is a pointer.
struct PiSessionHandle {
    uint32_t tag = kSessionTag;
    uint32_t size = sizeof(PiSessionHandle);
    uint32_t reserved = 0;
    vr::PiDiscHandle* disc = nullptr;
    uint32_t direction = 0;
    int32_t rate = 0;  // bit/s
    int32_t peak = 0;
    uint32_t zero = 0;
};

// PiObjectHandle: one open VOB between two calls.
struct PiObjectHandle {
    uint32_t tag = kObjectTag;
    uint32_t size = sizeof(PiObjectHandle);
    int32_t last_error = 0;  // plug-in code of the last read, write or seek
    vr::PiDiscHandle* disc = nullptr;
    uint32_t kind = 0;  // 2 movie, 3 still, 4 audio
    uint32_t file_id = 0;
    uint32_t access = 0;
    uint32_t vob_id = 0;
    uint32_t sectors = 0;   // VOB size
    uint32_t position = 0;  // sectors from the VOB's start
    uint32_t direction = 0;
    int32_t rate = 0;
    int32_t peak = 0;
    uint32_t ticket = 0;  // folder: sectors of the part files before file_id
    uint32_t damaged_packs = 0;
};

// PiFileHandle: a plain file of a disc, opened through the fspc table.
struct PiFileHandle {
    uint32_t tag = kFileHandleTag;
    uint32_t size = sizeof(PiFileHandle);
    uint32_t reserved = 0;
    vr::PiDiscHandle* disc = nullptr;
    uint32_t file_id = 0;  // in the slot's open-file table
    uint32_t mode = 0;     // 1 read, 3 write; bit 31: an AV stream file
    uint32_t zero = 0;
};

// Object access kinds of the checks.
inline constexpr uint32_t kCheckRead = 1;
inline constexpr uint32_t kCheckWrite = 3;
inline constexpr uint32_t kCheckReadWrite = 16;

// Registry. Make* returns null when memory runs out.
vr::PiDiscHandle* MakeDiscHandle(uint32_t mode, uint32_t slot, const vr::PortInfo& port);
PiSessionHandle* MakeSession(vr::PiDiscHandle* disc, uint32_t direction, int32_t rate, int32_t peak);
PiObjectHandle* MakeObject(const PiObjectHandle& init);
PiFileHandle* MakeFileHandle(vr::PiDiscHandle* disc, uint32_t file_id, uint32_t mode);
// Frees a registered handle; a disc handle takes its sessions and objects
// with it.
void FreeHandle(const void* handle);
// Frees every handle (the plug-in's unload).
void FreeAllHandles();

// Checks; 0 or the code the export answers.
PiResult CheckPort(const vr::PortInfo* port);
PiResult CheckDisc(void* handle, vr::PiDiscHandle** disc);
PiResult CheckSession(void* handle, PiSessionHandle** session);
PiResult CheckObject(void* handle, uint32_t access_kind, PiObjectHandle** object);
// -2 for a handle that is not a live file handle, else the disc check's code.
PiResult CheckFile(void* handle, PiFileHandle** file);

inline bool IsFolder(const vr::PiDiscHandle& disc) { return disc.port.moduleId == kFolderModule; }
inline bool IsFolderPort(const vr::PortInfo& port) { return port.moduleId == kFolderModule; }

// True for the object kinds that are VOBs.
inline bool IsVobKind(int32_t kind) { return kind >= 2 && kind <= 4; }

}  // namespace kiso::avfs
