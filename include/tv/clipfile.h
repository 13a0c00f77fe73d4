/* The recording side-file library ClipFile.so: the .rcx record that
 * describes a hard-disk recording, its reading, writing and deletion, and
 * background copy and move of a recording with its side file.
 *
 * Results are 0 or the public error values below. Paths are full UTF-8
 * paths with "/" separators. The side file itself (RCX_RECORD_SIZE bytes,
 * little-endian) keeps the title and the media file name as CP932 bytes;
 * the in-memory record is the same image. */
#pragma once

#include <atomic>
#include <stdint.h>

#include "kiso/export.h"

/* The stored image. */
#define RCX_RECORD_SIZE 568
#define RCX_HEADER_TAG 0xF0F0F0F0u
#define RCX_VIDEO_TAG 0x10000u
#define RCX_AUDIO_TAG 0x20000u
#define RCX_EXTRA_TAG 0x40000u

/* Byte offsets of the fields callers set in a record. */
#define RCX_OFS_KIND 8
#define RCX_OFS_RECORD_SIZE 12
#define RCX_OFS_TITLE 16
#define RCX_TITLE_BYTES 32
#define RCX_OFS_MEDIA_NAME 48
#define RCX_MEDIA_NAME_BYTES 256
#define RCX_OFS_MEDIA_SIZE 304
#define RCX_OFS_YEAR 312
#define RCX_OFS_MONTH 314
#define RCX_OFS_DAY 315
#define RCX_OFS_HOUR 316
#define RCX_OFS_MINUTE 317
#define RCX_OFS_SECOND 318
#define RCX_OFS_CHUNK_FLAGS 320
#define RCX_OFS_VIDEO_CODING 520
#define RCX_OFS_VIDEO_ATTR2 521
#define RCX_OFS_VIDEO_ATTR3 522
#define RCX_OFS_PICTURE_SIZE 526
#define RCX_OFS_VIDEO_FLAG 527
#define RCX_OFS_VIDEO_BITRATE 528
#define RCX_OFS_AUDIO_CODING 540
#define RCX_OFS_AUDIO_ATTR2 542
#define RCX_OFS_AUDIO_CHANNELS 543
#define RCX_OFS_AUDIO_BITRATE 544
#define RCX_OFS_AUDIO_ATTR3 548
#define RCX_OFS_AUDIO_FLAG 549

/* Public results. */
#define RCX_OK 0
#define RCX_E_FILE_NOT_FOUND 2
#define RCX_E_BAD_FORMAT 11
#define RCX_E_OUTOFMEMORY 14
#define RCX_E_WRITE_FAULT 29
#define RCX_E_INVALID_PARAMETER 87
#define RCX_E_OPEN_FAILED 110
#define RCX_E_DISK_FULL 112
#define RCX_E_CANNOT_COPY 266
#define RCX_E_FILE_INVALID 1006
#define RCX_E_FAIL ((int32_t)0x80004005u)
#define RCX_E_ACCESSDENIED ((int32_t)0x80070005u)

/* Job states and the codes a job keeps (internal numbering). */
#define RCX_JOB_ENDED 0
#define RCX_JOB_RUNNING 1
#define RCX_JOB_CANCEL 2
#define RCX_JOB_OPEN_FAILED 0xC000FEFFu
#define RCX_JOB_MOVE_FAILED 0xC000FEFAu
#define RCX_JOB_FAILED_BYTES 0xFFFFFFFFFFFFFFFFull

/* RCX_CtrlFile commands. */
#define RCX_CTRL_PROGRESS 0
#define RCX_CTRL_CANCEL 1

/* A copy or move job, owned by the library until it is unloaded. The state,
 * error and byte counters change while the worker runs; read them as the
 * atomics they are. */
struct RcxJob {
    uint32_t record_size; /* sizeof(RcxJob) */
    std::atomic<int32_t> state;
    std::atomic<uint32_t> error;
    uint32_t reserved1;
    std::atomic<uint64_t> bytes_done;
    uint64_t bytes_total;
    uint32_t reserved2;
    int32_t operation; /* 0 copy, 1 move */
    void* worker;      /* the library's handle of the worker thread */
    const char* source_side;
    const char* source_media;
    const char* dest_side;
    const char* dest_media;
    uintptr_t reserved3;
};

KISO_CAPI void* RCX_AllocRcx(uint32_t kind, int32_t* size, const char* title, const char* media_path,
                             int32_t* error, uint32_t reserved);
KISO_CAPI int32_t RCX_FreeRcx(void* record, uint32_t reserved);
KISO_CAPI int32_t RCX_SaveFile(const char* side_path, void* record, int32_t* size, uint32_t reserved);
KISO_CAPI int32_t RCX_LoadFile(const char* side_path, void* buffer, int32_t* size, uint32_t reserved);
KISO_CAPI int32_t RCX_DeleteFile(const char* side_path, uint32_t reserved);
KISO_CAPI RcxJob* RCX_CopyFile(const char* source_side, const char* dest_side, int32_t* error, uint32_t reserved);
KISO_CAPI RcxJob* RCX_MoveFile(const char* source_side, const char* dest_side, int32_t* error, uint32_t reserved);
KISO_CAPI int32_t RCX_CtrlFile(RcxJob* job, int32_t command, uint64_t* done, uint64_t* total, uint32_t reserved);
