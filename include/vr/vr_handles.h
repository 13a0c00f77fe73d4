// Engine handles that the exports hand to their host. Each begins with
// {type tag, byte size}; an export looks a handle up among the engine's
// live handles before it reads either word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vr/plugin_interface.h"

namespace vr {

inline constexpr uint32_t kTagDiscHandle = 0x1101;

// A mounted disc (or hard-disk folder): the file-system plug-in's disc
// handle and the three tables bound for the port it was mounted on.
struct VrDiscHandle {
    uint32_t tag;           // kTagDiscHandle
    uint32_t size;          // sizeof(VrDiscHandle)
    uint32_t reserved;      // 0
    void* fsDisc;           // what FSIO MountDisc returned (a PiDiscHandle)
    PiFsioProcTable* fsio;  // owned with the handle
    PiFsedProcTable* fsed;
    PiFspcProcTable* fspc;
    int32_t stillTime;
    int32_t stillAudioType;
};
static_assert(offsetof(VrDiscHandle, reserved) == 8 && offsetof(VrDiscHandle, fsDisc) == 16);

// Open mode of a file-system disc handle: 1 = mounted read-only.
inline uint8_t FsOpenMode(const void* fsDisc) {
    return fsDisc ? static_cast<uint8_t>(static_cast<const PiDiscHandle*>(fsDisc)->openMode & 0xFF) : 0;
}

}  // namespace vr

namespace vr {

inline constexpr uint32_t kTagRecResource = 0x1201;

// A recording resource (VRRecAllocResources): the encoder plug-in's encode
// resource for one port and the disc it records onto. The engine keeps the
// rest of the recording's state behind it.
struct VrRecResource {
    uint32_t tag;             // kTagRecResource
    uint32_t size;            // sizeof(VrRecResource)
    uint32_t reserved;        // 0
    void* encodeResource;     // what ENC AllocEncodeResources returned
    VrDiscHandle* disc;       // may be null
};
static_assert(offsetof(VrRecResource, encodeResource) == 16);

}  // namespace vr

namespace vr {

inline constexpr uint32_t kTagPlyResource = 0x1301;

// A playback resource (VRPlyAllocResources): the decoder plug-in's decode
// resource for one port and the disc it plays from. The engine keeps the
// rest of the playback's state behind it.
struct VrPlyResource {
    uint32_t tag;             // kTagPlyResource
    uint32_t size;            // sizeof(VrPlyResource)
    uint32_t reserved;        // 0
    void* decodeResource;     // what DEC AllocDecodeResources returned
    VrDiscHandle* disc;       // may be null
};
static_assert(offsetof(VrPlyResource, decodeResource) == 16);

}  // namespace vr
