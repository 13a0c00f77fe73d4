// VOB objects: creating a VOB at the end of its VRO file and appending
// packs to it, opening, reading and seeking a VOB, the two edit modes that
// write new packs at the head or behind the tail of a VOB that is not the
// last, and the edits that remove sectors from a VOB or split it. All data
// moves through the AV streams of the slot's open VRO file.
#pragma once

#include <cstdint>
#include <memory>

#include "dvdvr/avfs/avfile.h"
#include "dvdvr/avfs/avfs_status.h"

namespace kiso::avfs {

// Access flags: the low byte, and the write mode in bits 8..11.
inline constexpr uint32_t kVobRead = 1;
inline constexpr uint32_t kVobWrite = 3;
inline constexpr uint32_t kVobEdit = 7;
inline constexpr uint32_t kWriteAppend = 0;
inline constexpr uint32_t kWriteBehindTail = 0x100;
inline constexpr uint32_t kWriteAtHead = 0x200;
inline constexpr uint32_t kWriteModeMask = 0xF00;

// Contents flags of a still write.
inline constexpr uint32_t kStillStart = 0x10;
inline constexpr uint32_t kStillContinue = 0x20;

// Seek origins.
inline constexpr uint32_t kSeekStart = 1;
inline constexpr uint32_t kSeekCurrent = 2;
inline constexpr uint32_t kSeekEnd = 3;

inline constexpr uint32_t kMovieRate = 10080;
inline constexpr uint32_t kStillRate = 1500;

// The shortest contiguous run (sectors) that playback of a VOB of this
// type and rate needs.
uint32_t AvfsGetMinExtent(uint32_t file_type, uint32_t rate_kbps);
// Copies `sectors` sectors of the object's VRO file from `source` to the
// end of its write stream, beginning that stream at `rate` (0: go on in the
// current reservation). 1 when all went through, 0 otherwise.
int AvfsCopyData(AvFileObject& obj, uint32_t source, uint32_t sectors, uint32_t rate);

std::unique_ptr<AvFileObject> AVFS_CreateVOB(uint32_t disc_id, uint32_t file_type, uint32_t* vob_id, Status* status);
std::unique_ptr<AvFileObject> AVFS_OpenVOB(uint32_t disc_id, uint32_t file_type, uint32_t vob_id, uint32_t access,
                                           Status* status);
// Ends the stream and makes the VOB idle; the caller frees the object.
Status AVFS_CloseVOB(AvFileObject& obj);
// Sectors delivered; 0 with the last error set.
uint32_t AVFS_ReadVOB(AvFileObject& obj, uint8_t* buffer, uint32_t sectors);
// Sectors taken; 0 with the last error set.
uint32_t AVFS_WriteVOB(AvFileObject& obj, const uint8_t* buffer, uint32_t sectors, uint32_t contents);
// The offset is a signed sector count; 0 or kSeekFailed.
Status AVFS_SeekVOB(AvFileObject& obj, uint32_t offset, uint32_t origin);

// Removes `sectors` sectors at `offset` of the object's VOB (0 splits it
// there). On success the object is freed and the ids name the pieces
// before and behind the range (0 for none); on failure the caller keeps it.
Status AVFS_DeleteVOB(std::unique_ptr<AvFileObject>& obj, uint32_t offset, uint32_t sectors, uint32_t* first_id,
                      uint32_t* second_id);

// Removes the DVD-VR file set of a mounted disc; option bit 0 skips the
// check that the files are DVD-VR files.
Status AVFS_InitializeDisc(uint32_t disc_id, uint32_t option);

}  // namespace kiso::avfs
