// The engine's folder, program and disc-information interface: listing and
// editing the programs (selector 0) and playlists (selector 1) of the
// mounted disc, and reading and setting its disc-wide values. Ids of
// programs, playlists, cells and entry points are 1-based; frames are those
// of the visible timeline (temporarily erased material left out). Texts are
// 128 bytes: 64 in ASCII, then 64 in the disc's other character set. The
// last argument of every call is reserved and ignored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiso/export.h"
#include "vr/vr_handles.h"
#include "vr/vr_pgpl_info.h"
#include "vr/vr_tagged_list.h"

namespace vr {

// A recorded object named by kind (0 a movie VOB, 1 a still VOB group) and
// its 1-based number.
struct VrCellObjectRef {
    int32_t kind;
    int32_t number;
};
static_assert(sizeof(VrCellObjectRef) == 8);

}  // namespace vr

// --- programs and playlists ------------------------------------------------------

KISO_CAPI int32_t VRFldGetNumofPGPL(vr::VrDiscHandle* disc, int32_t selector, int32_t reserved);
KISO_CAPI int32_t VRFldGetPGPLInfo(vr::VrDiscHandle* disc, int32_t selector, int32_t id, vr::VrPgPlInfo* info,
                                   int32_t reserved);
// type: what happens to playlists that play a deleted program (0 refuse,
// 1 delete those left empty, 2 delete them all).
KISO_CAPI int32_t VRFldDeletePGPL(vr::VrDiscHandle* disc, int32_t selector, int32_t id, int32_t type,
                                  vr::VrDeleteResult* result, int32_t reserved);
KISO_CAPI int32_t VRFldMovePGPL(vr::VrDiscHandle* disc, int32_t selector, int32_t id, int32_t destination,
                                int32_t reserved);
KISO_CAPI int32_t VRFldGetNumofCell(vr::VrDiscHandle* disc, int32_t selector, int32_t id, int32_t reserved);
KISO_CAPI int32_t VRFldSetPrimaryText(vr::VrDiscHandle* disc, int32_t selector, int32_t id, const uint8_t* text,
                                      int32_t reserved);
KISO_CAPI int32_t VRFldGetPrimaryText(vr::VrDiscHandle* disc, int32_t selector, int32_t id, uint8_t* text,
                                      int32_t reserved);
// On success the frame actually stored.
KISO_CAPI int32_t VRFldSetRepPict(vr::VrDiscHandle* disc, const vr::VrPgPlPosition* position, int32_t reserved);
KISO_CAPI int32_t VRFldGetRepPict(vr::VrDiscHandle* disc, int32_t selector, int32_t id, int32_t reserved);
KISO_CAPI int32_t VRFldDeleteRepPict(vr::VrDiscHandle* disc, int32_t selector, int32_t id, int32_t reserved);
KISO_CAPI int32_t VRFldMergePGs(vr::VrDiscHandle* disc, int32_t first, int32_t last, int32_t reserved);
// type 0 nearest, 1 next, 2 previous VOBU boundary.
KISO_CAPI int32_t VRFldGetVOBUBoundary(vr::VrDiscHandle* disc, int32_t selector, int32_t id, int32_t type,
                                       int32_t frame, int32_t reserved);
KISO_CAPI int32_t VRFldGetVOBUBoundaryList(vr::VrDiscHandle* disc, int32_t selector, int32_t id, int32_t start,
                                           int32_t duration, int32_t count, int32_t* list, int32_t reserved);
KISO_CAPI int32_t VRFldGetDistanceofFirstFrame(vr::VrDiscHandle* disc, int32_t selector, int32_t id,
                                               int32_t reserved);
KISO_CAPI int32_t VRFldGetItemTextCharCode(vr::VrDiscHandle* disc, int32_t reserved);
KISO_CAPI int32_t VRFldSetItemText(vr::VrDiscHandle* disc, int32_t selector, int32_t id, int32_t length,
                                   const uint8_t* data, int32_t reserved);
KISO_CAPI int32_t VRFldGetItemText(vr::VrDiscHandle* disc, int32_t selector, int32_t id, int32_t bufferSize,
                                   uint8_t* buffer, int32_t reserved);
KISO_CAPI int32_t VRFldDeleteItemText(vr::VrDiscHandle* disc, int32_t selector, int32_t id, int32_t reserved);
KISO_CAPI int32_t VRFldGetNumofEPs(vr::VrDiscHandle* disc, int32_t selector, int32_t id, int32_t reserved);
KISO_CAPI int32_t VRFldGetEPFrame(vr::VrDiscHandle* disc, int32_t selector, int32_t id, int32_t epId,
                                  int32_t reserved);
KISO_CAPI int32_t VRFldGetEPInfo(vr::VrDiscHandle* disc, int32_t selector, int32_t id, int32_t epId,
                                 vr::VrEpInfo* info, int32_t reserved);

// --- programs ---------------------------------------------------------------------

// flag 0 clears the protection, 0x80 sets it.
KISO_CAPI int32_t VRPgProtect(vr::VrDiscHandle* disc, int32_t id, int32_t flag, int32_t reserved);
// The first part keeps `cells` visible cells.
KISO_CAPI int32_t VRPgSplitPGbyCell(vr::VrDiscHandle* disc, int32_t id, int32_t cells, int32_t reserved);
KISO_CAPI int32_t VRPgSetEP(vr::VrDiscHandle* disc, int32_t id, int32_t frame, int32_t reserved);
KISO_CAPI int32_t VRPgSetEPText(vr::VrDiscHandle* disc, int32_t id, int32_t epId, const uint8_t* text,
                                int32_t reserved);
KISO_CAPI int32_t VRPgDeleteEP(vr::VrDiscHandle* disc, int32_t id, int32_t epId, int32_t reserved);
KISO_CAPI int32_t VRPgDeleteEPText(vr::VrDiscHandle* disc, int32_t id, int32_t epId, int32_t reserved);
KISO_CAPI int32_t VRStlGetInfo(vr::VrDiscHandle* disc, int32_t id, int32_t cell, int32_t still,
                               vr::VrStillInfo* info, int32_t reserved);
KISO_CAPI int32_t VRPgMoveCell(vr::VrDiscHandle* disc, int32_t id, int32_t cell, int32_t destination,
                               int32_t reserved);
// The visible duration of the program after the split, or a code.
KISO_CAPI int32_t VRPgSplitPGAt(vr::VrDiscHandle* disc, int32_t id, int32_t frame, int32_t reserved);
KISO_CAPI int32_t VRPgDeleteCell(vr::VrDiscHandle* disc, int32_t id, int32_t cell, int32_t type,
                                 vr::VrDeleteResult* result, int32_t reserved);
KISO_CAPI int32_t VRPgDeletePartofPGAt(vr::VrDiscHandle* disc, int32_t id, int32_t start, int32_t duration,
                                       int32_t type, vr::VrDeleteResult* result, int32_t reserved);
// The frame at which the cell was split, or a code.
KISO_CAPI int32_t VRPgSplitCellAt(vr::VrDiscHandle* disc, int32_t id, int32_t frame, int32_t reserved);

// --- disc information -------------------------------------------------------------

KISO_CAPI int32_t VRIfoGetPrimaryTextCharCode(vr::VrDiscHandle* disc, int32_t reserved);
KISO_CAPI int32_t VRIfoSetDiscRepPict(vr::VrDiscHandle* disc, vr::VrPgPlPosition* pRepPict, int32_t reserved);
KISO_CAPI int32_t VRIfoGetDiscRepPict(vr::VrDiscHandle* disc, vr::VrPgPlPosition* pRepPict, int32_t reserved);
KISO_CAPI int32_t VRIfoDeleteDiscRepPict(vr::VrDiscHandle* disc, int32_t reserved);
KISO_CAPI int32_t VRIfoSetDiscRepName(vr::VrDiscHandle* disc, const uint8_t* pDiscRepName, int32_t reserved);
KISO_CAPI int32_t VRIfoGetDiscRepName(vr::VrDiscHandle* disc, uint8_t* pDiscRepName, int32_t reserved);
KISO_CAPI int32_t VRIfoGetVersionNumber(vr::VrDiscHandle* disc, uint16_t* pVern, int32_t reserved);
KISO_CAPI int32_t VRIfoGetTimeZone(vr::VrDiscHandle* disc, int32_t* pTimeZone, int32_t reserved);
// Seconds (0..255), or a code.
KISO_CAPI int32_t VRIfoGetStillTime(vr::VrDiscHandle* disc, int32_t reserved);
KISO_CAPI int32_t VRIfoSetResumeMarker(vr::VrDiscHandle* disc, int32_t selector, int32_t id, int32_t frame,
                                       int32_t reserved);
KISO_CAPI int32_t VRIfoGetResumeMarker(vr::VrDiscHandle* disc, vr::VrPgPlPosition* pResumeMarker, int32_t reserved);
// 0 525/60, 1 625/50, 2 both on one disc, 16 not set.
KISO_CAPI int32_t VRIfoGetTvSystem(vr::VrDiscHandle* disc, uint8_t* tvSystem, int32_t reserved);
// Null outputs are skipped; audio receives 16 bytes.
KISO_CAPI int32_t VRIfoGetCellAtr(vr::VrDiscHandle* disc, const vr::VrCellObjectRef* object, vr::ifo::VrVideoAttr8* video,
                                  int32_t* bitRate, int32_t* dataSize, uint8_t* audio, int32_t reserved);
KISO_CAPI int32_t VRMnfSetMNF_ID(vr::VrDiscHandle* disc, const uint8_t* pMnfId, int32_t reserved);
KISO_CAPI int32_t VRMnfGetLast_MNF_ID(vr::VrDiscHandle* disc, uint8_t* pMnfId, int32_t reserved);
