/* qelAvudf: the UDF file system and AV stream I/O on DVD-RAM discs.
 * Drives are named by their letter ("D:"); every call returns 0 for
 * failure unless stated otherwise, and the drive's last error is asked
 * with FS_GetLastError. */
#ifndef QELAVUDF_H
#define QELAVUDF_H

#include <stdint.h>

#include "kiso/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FsFile FsFile; /* an open file; only the library looks inside */

/* Extent record of the AV_ calls: 8 bytes. */
typedef struct AvExtent {
    uint32_t length;   /* sectors; bits 30..31 are flags */
    uint32_t position; /* partition-relative sector, bit 31 a failed write; or a position in the file */
} AvExtent;

/* Drive record of FS_GetDriveInfo: 24 bytes. */
typedef struct FsDriveInfo {
    uint32_t kind;         /* 0 none, 1 DVD-RAM drive, 2 DVD-RAM (other), 4 DVD-ROM reader */
    uint32_t drive_index;  /* 0 = A: */
    uint32_t capabilities; /* kind 1: bit 0 vendor stream extensions */
    uint8_t reserved[12];
} FsDriveInfo;

/* Disc record of FS_GetDiscInfo: 56 bytes. */
typedef struct FsDiscInfo {
    uint32_t media_kind;        /* 1 DVD-RAM, 2 DVD-ROM, 3 DVD-R, 4 DVD-RW, 0 other */
    uint32_t flags;             /* bit 0 the drive takes no writes; bit 4 from the AV stream's record */
    uint32_t block_size;
    uint32_t partition_blocks;
    uint32_t free_blocks;
    uint32_t rate_kbps;         /* in: rate for the contiguous-area sum (0 none) */
    uint32_t contiguous_blocks; /* out: blocks of the contiguous areas at that rate */
    uint16_t fs_type;           /* 2 NSR02, 3 NSR03, 0 other */
    uint16_t min_read_revision;
    uint16_t min_write_revision;
    uint16_t max_write_revision;
    uint32_t reserved36;
    uint32_t reserved40;
    uint32_t volume_set_serial;
    char* name;                 /* in: buffer for the volume name, or none */
} FsDiscInfo;

KISO_CAPI int FS_Initialize(void);
KISO_CAPI int FS_Terminate(void);
KISO_CAPI int FS_Mount(const char* drive, uint32_t access);
KISO_CAPI int FS_Umount(const char* drive);
KISO_CAPI FsFile* FS_Open(const char* path, uint32_t mode);
KISO_CAPI int FS_Close(FsFile* file);
KISO_CAPI int FS_FileSeek(FsFile* file, uint32_t offset_low, int32_t offset_high, uint32_t origin);
KISO_CAPI int FS_FileRead(FsFile* file, void* buffer, uint32_t bytes);
KISO_CAPI int FS_FileWrite(FsFile* file, const void* buffer, uint32_t bytes);
KISO_CAPI int FS_CreateDirectory(const char* path);
KISO_CAPI int FS_FileRemove(const char* path);
KISO_CAPI int FS_FileRename(const char* old_path, const char* new_path);
KISO_CAPI int FS_FileStat(FsFile* file, void* stat48);
KISO_CAPI int FS_FileTell(FsFile* file, uint64_t* position);
KISO_CAPI int FS_GetDriveInfo(FsDriveInfo* drives, uint32_t count);
KISO_CAPI int FS_FileSetSize(FsFile* file, uint32_t size_low, uint32_t size_high);
KISO_CAPI int FS_GetDiscInfo(const char* drive, void* disc_info56);
KISO_CAPI int FS_ControlDisc(const char* drive, uint32_t command);
KISO_CAPI uint32_t FS_GetLastError(const char* drive);

KISO_CAPI int AV_InitRead(FsFile* file, uint32_t start_sector);
KISO_CAPI int AV_InitWrite(FsFile* file, uint32_t rate_kbps, int* reserved_total, uint32_t flags);
KISO_CAPI int AV_InitWriteEX(FsFile* file, uint32_t rate_kbps, void* block8, int* reserved_total, uint32_t flags);
KISO_CAPI int AV_Write(FsFile* file, const void* buffer, uint32_t sectors);
KISO_CAPI int AV_Read(FsFile* file, void* buffer, uint32_t sectors);
KISO_CAPI int AV_CheckCDA(FsFile* file, uint32_t length, int* length_out, uint32_t spare);
KISO_CAPI int AV_GetError(FsFile* file, int* kind, AvExtent* extents);
KISO_CAPI int AV_Flush(FsFile* file, uint32_t mode);
KISO_CAPI int AV_GetExtent(FsFile* file, uint32_t sector, AvExtent* extent, int* offset);
KISO_CAPI int AV_GetExtentEX(FsFile* file, const AvExtent* reference, int direction, AvExtent* extent);
KISO_CAPI int AV_EditExtent(FsFile* file, const AvExtent* source, const AvExtent* target, uint32_t mode);
KISO_CAPI int AV_Replace(FsFile* file, uintptr_t a, uintptr_t b, uintptr_t c);
KISO_CAPI int AV_DeleteErrorExtent(FsFile* file, const AvExtent* extent);

#ifdef __cplusplus
}
#endif

#endif
