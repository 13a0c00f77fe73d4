// The hard-disk folder as a medium: a folder that holds the DVD-VR file set
// below "DVD_RTAV" like a disc, with the VRO data of a kind in one file or
// in part files 01..09, and the work file NavDup.ifo that ties the folder
// to this back-end between mounts. Mounting, the folder's open-file table,
// the navigation data, and erasing the folder.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dvdvr/avfs/avfs_status.h"
#include "dvdvr/avfs/nav_info.h"

namespace kiso::avfs {

inline constexpr uint32_t kFolderFileSectors = 1000000;  // per VRO file or part file
inline constexpr uint32_t kFolderMediumSectors = 2100000;
inline constexpr uint32_t kMaxPart = 9;
inline constexpr size_t kWorkFileSize = 14796;
inline constexpr uint32_t kWorkFileTag = 274;
inline constexpr size_t kWorkTagOffset = 64, kWorkIfoOffset = 68, kWorkVobsOffset = 72;
// The longest folder text: the names below it must fit 260 characters.
inline constexpr size_t kMaxFolderText = 238;
// Mount mode bit: no work-file checks (the work file is then not kept).
inline constexpr uint32_t kFolderSkipChecks = 0x80000000;

inline constexpr char kWorkFileName[] = "/DVD_RTAV/NavDup.ifo";
inline constexpr char kThumbFileName[] = "/DVD_RTAV/VrThumb.ifo";

// The folder used when a mount names none: the setting "FolderPath" of
// HKEY_LOCAL_MACHINE\Software\kiso\qelAvfs; empty when it is not set.
std::string DefaultFolder();

// Mounts a folder (an absolute path; null or empty takes the default
// folder, and without one the mount is cancelled with kNotFound). Mode low
// byte 1 read or 3 read-write, kFolderSkipChecks.
Status FolderMount(uint32_t mode, const char* folder, uint32_t* disc_id);
Status FolderUnmount(uint32_t disc_id);

// The folder's VR_MANGR.IFO byte size and the sectors of its three VRO
// kinds together (part files included); 0 when absent.
uint32_t FolderIfoBytes(const std::string& root);
uint64_t FolderVroSectors(const std::string& root);
// Sectors of one VRO kind: its single file, or its parts 01.. up to the
// first missing one.
uint64_t FolderKindSectors(const std::string& root, uint32_t type);
// The name below the folder of a VRO kind's single file (part 0) or part.
std::string FolderVroName(uint32_t type, uint32_t part);
// The whole image the navigation-data read takes (IFO, or BUP as below).
Status FolderImage(const std::string& root, std::vector<uint8_t>& image);
// True when a regular file is at the path (a link is not followed).
bool IsRegularFile(const std::string& path);
struct DiscSlot;
// The slot of a disc id when it holds a folder, else null.
DiscSlot* FolderSlot(uint32_t disc_id);
// The folder of a mounted folder slot, or empty.
std::string FolderRoot(uint32_t disc_id);

// The open-file table. Mode 1 opens an existing file, any other mode opens
// or creates it; the descriptor holds an exclusive lock so no other process
// can change the file. kOpenFailed when the file cannot be opened or is
// locked elsewhere, kBadArgument for a bad slot.
Status FolderOpenFile(uint32_t disc_id, const std::string& name, uint32_t mode, uint32_t* file_id);
Status FolderCloseFile(uint32_t disc_id, uint32_t file_id);

// The navigation data. The read gives the byte size of the image it would
// read (VR_MANGR.IFO, or VR_MANGR.BUP when the IFO is missing, empty or not
// usable) and, when `buffer` is given with exactly that size, reads and
// parses it into the VOB tables. The write parses, writes the IFO and then
// the BUP, and brings the work file and the thumbnail file up to date.
uint32_t FolderReadIfo(uint32_t disc_id, uint8_t* buffer, uint32_t size, Status* status);
uint32_t FolderWriteIfo(uint32_t disc_id, const uint8_t* buffer, uint32_t size, Status* status);

// Deletes the folder's navigation data and VRO files (the work file stays)
// when they all are DVD-VR files; kNotFound and nothing deleted otherwise.
Status FolderErase(uint32_t disc_id);

}  // namespace kiso::avfs
