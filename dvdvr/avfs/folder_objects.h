// VOB objects of a hard-disk folder: a VOB is a run of sectors of its
// kind's VRO data, which is one file or a chain of part files of at most
// 1000000 sectors each; the VOBs of a kind lie end to end in the order of
// their table. The object's state travels in its handle: the file that held
// its start (or that it last wrote) and the sectors of the parts before
// that file, kept in the handle's ticket word.
#pragma once

#include <cstdint>

#include "dvdvr/avfs/avfs_status.h"
#include "dvdvr/avfs/pi_handles.h"

namespace kiso::avfs {

// Opens the handle's VOB; an object that writes (access low byte not 1)
// takes a new VOB id at the end of its table. kHostOpenFailed when no file
// can hold it or the folder is mounted read-only, kBusy while another
// object writes, kTableFull at 999 VOBs, kNotFound for a VOB not in its table.
Status FolderOpenObject(PiObjectHandle& h);
// Sectors read; a short count leaves the handle's last error.
uint32_t FolderReadObject(PiObjectHandle& h, uint8_t* buffer, uint32_t sectors);
// Sectors written at the end of the VRO data, into a new part file when the
// current one fills; the folder takes 2100000 sectors in all (then -52).
uint32_t FolderWriteObject(PiObjectHandle& h, const uint8_t* buffer, uint32_t sectors);
// Origins 1 start, 2 position, 3 end; the position stays within 0..size.
void FolderSeekObject(PiObjectHandle& h, int32_t offset, uint32_t origin);
Status FolderCloseObject(PiObjectHandle& h);
// Cuts `sectors` off the end of the kind's last VOB, deleting part files
// that held only those sectors. Every check is made before anything is
// cut: kBadArgument when the VOB is not the last or smaller than the cut,
// kNotFound when the files do not end where the VOB does.
Status FolderCutTail(uint32_t disc_id, uint32_t type, uint32_t vob_id, uint32_t sectors);

}  // namespace kiso::avfs
