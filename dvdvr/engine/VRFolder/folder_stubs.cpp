// The folder, program and disc-information calls: not written yet; each
// answers that it is not offered.
#include "vr/vr_folder.h"
#include "vr/vr_result.h"

// Answers every folder, program, disc-information and manufacturer id call with kErrNotOffered.
// The arguments are unnamed because none is read: no handle is checked, no lock taken, no trace
// written and no output filled. Names and parameters match the exports in folder_api.cpp and
// ifo_api.cpp, so callers compile unchanged against either set. One program can link only one of
// the two, since a function defined twice breaks the link, and a changed signature has to be
// changed in both.
KISO_CAPI int32_t VRFldGetNumofPGPL(vr::VrDiscHandle*, int32_t, int32_t) { return vr::kErrNotOffered; }
// The info block keeps whatever the caller had in it, so the return value must be tested before
// the block is read.
KISO_CAPI int32_t VRFldGetPGPLInfo(vr::VrDiscHandle*, int32_t, int32_t, vr::VrPgPlInfo*, int32_t) { return vr::kErrNotOffered; }
// Nothing is deleted and the result block stays unwritten; a caller must not take old contents for
// the outcome.
KISO_CAPI int32_t VRFldDeletePGPL(vr::VrDiscHandle*, int32_t, int32_t, int32_t, vr::VrDeleteResult*, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRFldMovePGPL(vr::VrDiscHandle*, int32_t, int32_t, int32_t, int32_t) { return vr::kErrNotOffered; }
// For the calls that return a count or a frame, the error arrives in the same value. A caller has
// to recognise it before using it, for example as a loop bound.
KISO_CAPI int32_t VRFldGetNumofCell(vr::VrDiscHandle*, int32_t, int32_t, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRFldSetPrimaryText(vr::VrDiscHandle*, int32_t, int32_t, const uint8_t*, int32_t) { return vr::kErrNotOffered; }
// The buffer is not even terminated, so an uninitialised one must not be read as a string after
// this call.
KISO_CAPI int32_t VRFldGetPrimaryText(vr::VrDiscHandle*, int32_t, int32_t, uint8_t*, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRFldSetRepPict(vr::VrDiscHandle*, const vr::VrPgPlPosition*, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRFldGetRepPict(vr::VrDiscHandle*, int32_t, int32_t, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRFldDeleteRepPict(vr::VrDiscHandle*, int32_t, int32_t, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRFldMergePGs(vr::VrDiscHandle*, int32_t, int32_t, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRFldGetVOBUBoundary(vr::VrDiscHandle*, int32_t, int32_t, int32_t, int32_t, int32_t) { return vr::kErrNotOffered; }
// No list entry is written, whatever count the caller passes.
KISO_CAPI int32_t VRFldGetVOBUBoundaryList(vr::VrDiscHandle*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t*, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRFldGetDistanceofFirstFrame(vr::VrDiscHandle*, int32_t, int32_t, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRFldGetItemTextCharCode(vr::VrDiscHandle*, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRFldSetItemText(vr::VrDiscHandle*, int32_t, int32_t, int32_t, const uint8_t*, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRFldGetItemText(vr::VrDiscHandle*, int32_t, int32_t, int32_t, uint8_t*, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRFldDeleteItemText(vr::VrDiscHandle*, int32_t, int32_t, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRFldGetNumofEPs(vr::VrDiscHandle*, int32_t, int32_t, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRFldGetEPFrame(vr::VrDiscHandle*, int32_t, int32_t, int32_t, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRFldGetEPInfo(vr::VrDiscHandle*, int32_t, int32_t, int32_t, vr::VrEpInfo*, int32_t) { return vr::kErrNotOffered; }
// The program's protection stays as it was, whichever flag is given.
KISO_CAPI int32_t VRPgProtect(vr::VrDiscHandle*, int32_t, int32_t, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRPgSplitPGbyCell(vr::VrDiscHandle*, int32_t, int32_t, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRPgSetEP(vr::VrDiscHandle*, int32_t, int32_t, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRPgSetEPText(vr::VrDiscHandle*, int32_t, int32_t, const uint8_t*, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRPgDeleteEP(vr::VrDiscHandle*, int32_t, int32_t, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRPgDeleteEPText(vr::VrDiscHandle*, int32_t, int32_t, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRStlGetInfo(vr::VrDiscHandle*, int32_t, int32_t, int32_t, vr::VrStillInfo*, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRPgMoveCell(vr::VrDiscHandle*, int32_t, int32_t, int32_t, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRPgSplitPGAt(vr::VrDiscHandle*, int32_t, int32_t, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRPgDeleteCell(vr::VrDiscHandle*, int32_t, int32_t, int32_t, vr::VrDeleteResult*, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRPgDeletePartofPGAt(vr::VrDiscHandle*, int32_t, int32_t, int32_t, int32_t, vr::VrDeleteResult*, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRPgSplitCellAt(vr::VrDiscHandle*, int32_t, int32_t, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRIfoGetPrimaryTextCharCode(vr::VrDiscHandle*, int32_t) { return vr::kErrNotOffered; }
// The position is an in and out parameter in the real export, which converts and rereads its
// frame. Here it comes back exactly as passed.
KISO_CAPI int32_t VRIfoSetDiscRepPict(vr::VrDiscHandle*, vr::VrPgPlPosition*, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRIfoGetDiscRepPict(vr::VrDiscHandle*, vr::VrPgPlPosition*, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRIfoDeleteDiscRepPict(vr::VrDiscHandle*, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRIfoSetDiscRepName(vr::VrDiscHandle*, const uint8_t*, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRIfoGetDiscRepName(vr::VrDiscHandle*, uint8_t*, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRIfoGetVersionNumber(vr::VrDiscHandle*, uint16_t*, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRIfoGetTimeZone(vr::VrDiscHandle*, int32_t*, int32_t) { return vr::kErrNotOffered; }
// The still time would be the return value itself, so the error code takes its place and must not
// be used as a time.
KISO_CAPI int32_t VRIfoGetStillTime(vr::VrDiscHandle*, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRIfoSetResumeMarker(vr::VrDiscHandle*, int32_t, int32_t, int32_t, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRIfoGetResumeMarker(vr::VrDiscHandle*, vr::VrPgPlPosition*, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRIfoGetTvSystem(vr::VrDiscHandle*, uint8_t*, int32_t) { return vr::kErrNotOffered; }
// None of the four outputs is written. The type from the ifo namespace has to be declared through
// the two headers included above, as no ifo header is included here.
KISO_CAPI int32_t VRIfoGetCellAtr(vr::VrDiscHandle*, const vr::VrCellObjectRef*, vr::ifo::VrVideoAttr8*, int32_t*, int32_t*, uint8_t*, int32_t) { return vr::kErrNotOffered; }
// The id is not copied or remembered, so a later save cannot pick it up from this call.
KISO_CAPI int32_t VRMnfSetMNF_ID(vr::VrDiscHandle*, const uint8_t*, int32_t) { return vr::kErrNotOffered; }
KISO_CAPI int32_t VRMnfGetLast_MNF_ID(vr::VrDiscHandle*, uint8_t*, int32_t) { return vr::kErrNotOffered; }
