// Adding a finished recording to the navigation data: the VOB information
// of a movie VOB or still VOB group, its stream information (shared with
// equal entries), and a new program of one cell that plays the whole VOB;
// the add ends with a commit. Also the recording's two lookups (free
// stream-information slots, room for a new VOB) and the purge of stream
// information no VOB uses. Callers hold the engine mutex.
#pragma once

#include <cstdint>

#include "dvdvr/engine/VRIfo/ifo_manager.h"

namespace vr::ifo {

inline constexpr uint32_t kMaxVobs = 999;
// The most pictures the engine puts into one still VOB group.
inline constexpr uint32_t kMaxStillsPerGroup = 64;

// Adds a movie VOB with stream-information number `stin` (0: a new entry)
// and commits. The VOB information's lists stay the caller's.
Result AddMvobInfo(CIfoManager& m, VrDiscHandle* disc, int32_t stin, const VrMVobSti& sti, const VrMVobi& vobi);
// Adds a still VOB group likewise.
Result AddSvogInfo(CIfoManager& m, VrDiscHandle* disc, int32_t stin, const VrSVobSti& sti, const VrSVogi& vogi);
// Removes stream information that no VOB information refers to, and
// renumbers the references; 0 or kErrNoMemory.
Result PurgeUnusedSti(CIfoManager& m);

// --- facades --------------------------------------------------------------

// The stream-information entry equal to a record (kind 1 movie, 2 and 3
// still, 4 additional audio): its 1-based number, 0 for none (or no table
// yet), -1 when the table is full, kErrParam for another kind or disc.
int32_t ImCanSetStiParams(VrDiscHandle* disc, int32_t kind, const VrMVobSti* movie, const VrSVobSti* still,
                          const VrSAaSti* audio);
// Room for a new recording (kind 1 movie, 2 still): the frames that still
// fit in the navigation data at the TV system, or the code that refuses.
int32_t ImCanEncode(VrDiscHandle* disc, int32_t kind, int32_t tvSystem);
// Builds the VOB's time map and adds it (AddMvobInfo).
Result ImAddMvobInfomation(VrDiscHandle* disc, const VrMVobSti* sti, VrMVobi* vobi);
Result ImAddSvogInfomation(VrDiscHandle* disc, const VrSVobSti* sti, VrSVogi* vogi);

// Programs of the original program chain of the disc, or kErrParam.
int32_t ImGetProgramCount(VrDiscHandle* disc);
// The TV system of the loaded disc (kTvNotSet when not yet known).
uint8_t ImGetDiscTvSystem();

}  // namespace vr::ifo
