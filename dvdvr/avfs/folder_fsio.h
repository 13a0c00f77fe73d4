// The folder bodies of the fsio exports (port module 100): each is called
// after the export's own argument and handle checks and answers what the
// export answers.
#pragma once

#include <cstdint>

#include "dvdvr/avfs/pi_handles.h"

namespace kiso::avfs {

inline constexpr size_t kMaxContentsImage = 1 << 20;  // the largest image the patch library takes

void* FolderMountDisc(const vr::PortInfo& port, uint32_t mode, const char* folder, int32_t* error);
PiResult FolderUnmountDisc(vr::PiDiscHandle& disc);
PiResult FolderGetDiscInfo(const vr::PiDiscHandle& disc, uint8_t* info, uint8_t* contents);
int32_t FolderReadIfoBody(const vr::PiDiscHandle& disc, uint8_t* buffer, int32_t size, int32_t* error);
int32_t FolderWriteIfoBody(const vr::PiDiscHandle& disc, const uint8_t* buffer, int32_t size, int32_t* error);
void* FolderCreateObjectBody(vr::PiDiscHandle* disc, int32_t kind, uint32_t* vob_id, const PiSessionHandle* session,
                             int32_t* error);
void* FolderOpenObjectBody(vr::PiDiscHandle* disc, int32_t kind, uint32_t vob_id, const PiSessionHandle* session,
                           int32_t* error);
int32_t FolderCloseObjectBody(PiObjectHandle& object);
int32_t FolderReadObjectBody(PiObjectHandle& object, uint8_t* buffer, int32_t sectors, int32_t* error);
int32_t FolderWriteObjectBody(PiObjectHandle& object, const uint8_t* buffer, int32_t sectors, int32_t* error);
int32_t FolderCutTailBody(const vr::PiDiscHandle& disc, int32_t kind, uint32_t vob_id, int32_t sectors,
                          int32_t* error);

}  // namespace kiso::avfs
