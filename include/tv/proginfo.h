// KISO_PROGINFO: programme-information files (.epg) beside recordings.
// Callers load the library by name for each use and pass its caller code.
#pragma once

#include <stdint.h>

#include "kiso/export.h"

// The one caller code the library accepts, and the record version.
#define KISO_PROGINFO_CALLER 0x4B504946u
#define KISO_PROGINFO_RECORD_VERSION 1

// Sizes of the record handed to Create and of the one Get fills.
#define KISO_PROGINFO_WRITE_RECORD_SIZE 6719
#define KISO_PROGINFO_READ_RECORD_SIZE 6716

// Results: 0 success.
#define KISO_PROGINFO_OK 0
#define KISO_PROGINFO_BAD_ARGUMENT 1  // null pointer, unknown caller or version
#define KISO_PROGINFO_FILE_ERROR 2    // the file could not be read or written

// Writes the file at path from a write record.
KISO_CAPI int EPGINFO_CreateEPGInfo(const char* path, uint32_t caller, int32_t version, const void* record);
// Fills a read record (exactly KISO_PROGINFO_READ_RECORD_SIZE bytes) from the file.
KISO_CAPI int EPGINFO_GetEPGInfo(const char* path, uint32_t caller, int32_t version, void* record);
// Stores a new title in the file.
KISO_CAPI int EPGINFO_EditTitle(const char* path, const char* title, uint32_t caller);

typedef int (*EPGINFO_CreateEPGInfo_fn)(const char*, uint32_t, int32_t, const void*);
typedef int (*EPGINFO_GetEPGInfo_fn)(const char*, uint32_t, int32_t, void*);
typedef int (*EPGINFO_EditTitle_fn)(const char*, const char*, uint32_t);
