// The two disc slots of the plug-in: mounting a DVD-RAM disc through the
// UDF library, the open-file table of each slot, and the thin file,
// stream and extent operations every higher layer uses instead of the
// library's FS_ and AV_ calls. Slots are numbered 1 and 2 (the disc id).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "dvdvr/avfs/avfile.h"
#include "dvdvr/avfs/avfs_status.h"
#include "dvdvr/avfs/folder_state.h"
#include "dvdvr/avfs/thumb_store.h"
#include "dvdvr/avfs/vob_table.h"
#include "dvdvr/udf/qelavudf.h"

namespace kiso::avfs {

inline constexpr uint32_t kSlotCount = 2;
inline constexpr int32_t kSlotFree = -1;

// Mount modes: the low byte 1 read or 3 read-write, and the offline flag.
inline constexpr uint32_t kMountRead = 1;
inline constexpr uint32_t kMountReadWrite = 3;
inline constexpr uint32_t kMountOffline = 0x40000000;

enum MountKind : int32_t { kKindDisc = 0, kKindOffline = 1, kKindFolder = 16 };

// Open modes of the open-file table; the sign bit marks an AV stream file.
inline constexpr uint32_t kFileRead = 1;
inline constexpr uint32_t kFileWrite = 3;
inline constexpr uint32_t kFileReadWrite = 7;
inline constexpr uint32_t kFileStream = 0x80000000;

inline constexpr char kRtavDir[] = "\\DVD_RTAV";
inline constexpr char kIfoPath[] = "\\DVD_RTAV\\VR_MANGR.IFO";
inline constexpr char kBupPath[] = "\\DVD_RTAV\\VR_MANGR.BUP";
// The path of a file type 1..4; null for another.
const char* FileTypePath(uint32_t type);

// Size of FS_FileStat's record and the place of its 64-bit size.
inline constexpr size_t kFileStatSize = 48;
inline constexpr size_t kFileStatSizeOffset = 40;

// AvfsOpenFile.
struct OpenFile {
    std::string name;
    uint32_t id = 0;
    FsFile* file = nullptr;
    uint32_t mode = 0;
    uint32_t stream_state = 0;  // sign bit: an AV writer holds the file
    uint32_t size = 0;
};

// AvfsDiscSlot.
struct DiscSlot {
    std::mutex files_mu;  // the open-file table and the stream counter
    std::string drive;    // the drive letter as a one-letter text
    std::atomic<int32_t> mode{kSlotFree};  // read without the table lock
    uint32_t stream_counter = 0;
    std::vector<OpenFile> files;
    VobTable vobs;
    ThumbStore thumbs;
    ThumbHeader thumb_header;
    int32_t mount_kind = kKindDisc;
    // Test seam: when above 0, counts extent edits down and fails the one
    // that brings it to 0.
    std::atomic<int32_t> edit_failure_countdown{0};
    std::string offline_folder;
    FolderState folder;  // mount kind 16 only

    std::string Volume() const { return drive + ":"; }
    std::string Path(const char* path) const { return drive + ":" + path; }
};

// The slot of a disc id, or null outside 1..2.
DiscSlot* SlotOf(uint32_t disc_id);
// The slot when it is in use, else null.
DiscSlot* MountedSlot(uint32_t disc_id);

// Mount and unmount.
Status AVFS_Initalize(const char* drive, uint32_t mode, uint32_t* disc_id, const char* offline_folder);
Status AVFS_Terminate(uint32_t disc_id);
void AVFS_TerminateAll();
Status AVFS_GetDiscInfo(uint32_t disc_id, uint32_t rate_kbps, FsDiscInfo* out);
Status AVFS_ControlDisc(const char* drive, uint32_t command);
// The drive list is searched again on the next mount.
void AVFS_ForgetDrives();
// Runs the library's drive search once (until forgotten); true when it
// found a drive.
bool AVFS_FindDrives();
bool AVFS_AnyMounted();
// Takes a free slot for a medium that is not a drive (mount kind 16) in
// the given access mode; kBusy when both are in use. AVFS_ReleaseSlot
// gives it back.
Status AVFS_TakeSlot(uint32_t access_mode, uint32_t* disc_id);
void AVFS_ReleaseSlot(uint32_t disc_id);

// Files; paths are given without the drive.
Status AVFS_OpenFile(uint32_t disc_id, const char* path, uint32_t mode, uint32_t* file_id);
Status AVFS_CloseFile(uint32_t disc_id, uint32_t file_id);
Status AVFS_RemoveFile(uint32_t disc_id, const char* path);
Status AVFS_RenameFile(uint32_t disc_id, const char* old_path, const char* new_path);
Status AVFS_CreateDirectory(uint32_t disc_id, const char* path);
int AVFS_SeekFile(uint32_t disc_id, uint32_t file_id, uint32_t low, int32_t high, uint32_t origin);
int AVFS_ReadFile(uint32_t disc_id, uint32_t file_id, void* buffer, uint32_t bytes);
int AVFS_WriteFile(uint32_t disc_id, uint32_t file_id, const void* buffer, uint32_t bytes);
int AVFS_TellFile(uint32_t disc_id, uint32_t file_id, uint64_t* position);
int AVFS_SetFileSize(uint32_t disc_id, uint32_t file_id, uint32_t low, uint32_t high);
// 1 and the byte size of the IFO or of a VRO, or 0.
int AVFS_GetFileSize(uint32_t disc_id, uint32_t type, uint64_t* size);
Status AVFS_StatFile(uint32_t disc_id, const char* path, uint8_t* stat48);
// The library file of an open file id, or null.
FsFile* FileOf(uint32_t disc_id, uint32_t file_id);
// The id of an open file by its name, 0 when it is not open.
uint32_t OpenFileId(uint32_t disc_id, const char* path);
// True while an AV writer holds any file of the slot.
bool AnyAvWriter(uint32_t disc_id);

// Streams of a VOB object.
bool AVFS_GetStreamID(AvFileObject& obj, uint32_t kind);
bool AVFS_ReleaseStreamID(AvFileObject& obj);
int AVFS_InitRead(AvFileObject& obj, uint32_t start_sector);
int AVFS_InitWrite(AvFileObject& obj, uint32_t flags, int* reserved_total);
bool AVFS_SeekStream(AvFileObject& obj);
uint32_t AVFS_ReadStream(AvFileObject& obj, uint8_t* buffer, uint32_t sectors);
// Reads and repairs the damaged sectors the drive reported inside the
// buffer by the object's error-fill mode.
uint32_t AVFS_RecoveryRead(AvFileObject& obj, uint8_t* buffer, uint32_t sectors);
// Reads from a file's running read stream whose next sector is `base` of
// the file and fills the damaged sectors the drive reported among them by
// `fill_mode`, taking them off the file's error list; `damaged` tells
// whether the drive reported any.
uint32_t ReadRepaired(FsFile* file, uint64_t base, uint8_t* buffer, uint32_t sectors, uint32_t fill_mode,
                      uint32_t* damaged_packs, bool* damaged);
uint32_t AVFS_WriteStream(AvFileObject& obj, const uint8_t* buffer, uint32_t sectors, bool writer_only);
int AVFS_CheckCDA(AvFileObject& obj, uint32_t length, int* out, uint32_t extra);
int AVFS_Replace(AvFileObject& obj, uint32_t offset, const void* buffer, uint32_t size);
int AVFS_Flush(AvFileObject& obj, uint32_t mode);

// The length bits of an extent record; the top two are flags.
inline constexpr uint32_t kExtentLengthMask = 0x3FFFFFFF;
inline uint32_t ExtentLength(const AvExtent& e) { return e.length & kExtentLengthMask; }

// The library file of an object's open-file entry, or null.
FsFile* ObjectFile(const AvFileObject& obj);

// Extents of a VOB object's file.
bool AVFS_GetExtent(AvFileObject& obj, uint32_t position, AvExtent* extent, int* offset);
bool AVFS_SplitAt(AvFileObject& obj, uint32_t position, AvExtent* extent);
bool AVFS_GetExtentEX(AvFileObject& obj, const AvExtent& reference, int direction, AvExtent* extent);
int AVFS_EditExtent(AvFileObject& obj, const AvExtent& source, const AvExtent& target, uint32_t mode);
Status AVFS_MoveExtents(AvFileObject& obj, uint32_t from, uint32_t to, uint32_t count);

// A padding pack: a pack header and a padding packet that fill a sector.
inline constexpr uint8_t kPaddingPackHead[20] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x02, 0x00, 0x02, 0x01,
                                                 0x01, 0x89, 0xC3, 0xF8, 0x00, 0x00, 0x01, 0xBE, 0x07, 0xEC};
void WritePaddingPack(uint8_t* sector);

}  // namespace kiso::avfs
