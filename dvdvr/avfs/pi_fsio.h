// The exported calls of the file-system tables: the entry points, the port
// table, the fsio, fsed and fspc tables. Every one takes the
// arguments of its table slot, reserved ones included.
#pragma once

#include <cstdint>
#include <span>

#include "dvdvr/udf/qelavudf.h"
#include "kiso/export.h"
#include "vr/plugin_interface.h"

// Entry points.
KISO_CAPI int32_t PiCmQueryPlugInInfo(vr::PiPlugInInfo* info, int32_t count);
KISO_CAPI int32_t PiCmQueryPlugTypeTbl(uint32_t moduleType, int32_t* types, int32_t count);
KISO_CAPI int32_t PiCmQueryPlugProcTable(vr::PiProcTableHeader* table);

// Port table.
KISO_CAPI int32_t PiPortGetModuleIdTable(uint32_t moduleType, int32_t* ids, int32_t count, int32_t reserved);
KISO_CAPI const char* PiPortGetModuleName(uint32_t moduleType, uint32_t moduleId, int32_t* error, int32_t reserved);
KISO_CAPI int32_t PiPortGetPortTypeTable(uint32_t moduleType, uint32_t moduleId, int32_t* types, int32_t count,
                                         int32_t reserved);
KISO_CAPI const char* PiPortGetPortName(uint32_t moduleType, uint32_t moduleId, uint32_t portType, int32_t* error,
                                        int32_t reserved);
KISO_CAPI int32_t PiPortGetPortParameters(const vr::PortInfo* port, void* buffer, int32_t size, int32_t r1, int32_t r2);
KISO_CAPI int32_t PiPortSetPortParameters(const vr::PortInfo* port, const void* label, int32_t size, int32_t reserved);
KISO_CAPI int32_t PiPortEditPortParameters(const vr::PortInfo* port, void* buffer, int32_t size, int32_t r1,
                                           int32_t r2);
KISO_CAPI int32_t PiPortExtraCommand(const vr::PortInfo* port, int32_t command, void* in, void* out);

// Fsio table.
KISO_CAPI int32_t PiFsioGetDiscInfo(void* disc, const void* rateSpec, void* discInfo, void* discContents);
// Works on a port and not on a disc handle, so no mount is needed. out is not written.
KISO_CAPI int32_t PiFsioControlDisc(const vr::PortInfo* port, int32_t command, int32_t* out);
// Returns a handle to be given back with PiFsioUnmountDisc, or null with the reason in *error.
// Without error nothing is mounted and the result is null.
KISO_CAPI void* PiFsioMountDisc(const vr::PortInfo* port, uint32_t mode, int32_t* error, const char* folder);
// After kPiOk the disc handle is no longer valid. Object handles keep a pointer to it, so close
// them first.
KISO_CAPI int32_t PiFsioUnmountDisc(void* disc, int32_t a, int32_t b);
// Call it with a null buffer and size 0 to learn the size, then again with a buffer of that size.
// On a drive, asking for more bytes than there are counts as a failure and returns 0.
KISO_CAPI int32_t PiFsioReadIfo(void* disc, int32_t kind, void* buffer, int32_t size, int32_t* error,
                                int32_t reserved);
// Takes the complete data in one call: buffer must not be null and size must be above 0. kind has
// to be 1. Returns size, or 0 with the reason in *error.
KISO_CAPI int32_t PiFsioWriteIfo(void* disc, int32_t kind, const void* buffer, int32_t size, int32_t* error,
                                 int32_t reserved);
// direction is 0 or 1 and both rates must be positive. The session only holds these values for the
// objects made with it; close it with PiFsioCloseSession.
KISO_CAPI void* PiFsioOpenSession(void* disc, int32_t direction, int32_t rate, int32_t peakRate, int32_t r1,
                                  int32_t* error, int32_t r2);
KISO_CAPI int32_t PiFsioCloseSession(void* session, int32_t r1, int32_t r2);
// Needs a valid session. *vobId is an output; on a drive it is set only when a handle is returned.
// flags may be null.
KISO_CAPI void* PiFsioCreateObject(void* disc, int32_t kind, uint32_t* vobId, void* session, int32_t* error,
                                   uint32_t* flags);
// vobId must not be 0. session may be null if access is 1, for reading; the other access values
// need one, and a folder accepts only 1.
KISO_CAPI void* PiFsioOpenObject(void* disc, int32_t kind, uint32_t vobId, uint32_t access, void* session,
                                 int32_t* error, int32_t reserved);
// Success on a drive returns the object's length in sectors and not kPiOk. The handle is freed
// only then; after an error it is still open.
KISO_CAPI int32_t PiFsioCloseObject(void* object, int32_t r1, int32_t r2);
// sectors must be above 0 and the buffer must hold that many whole sectors. Fewer may come back,
// so look at both the result and *error.
KISO_CAPI int32_t PiFsioReadObject(void* object, void* buffer, int32_t sectors, int32_t fillMode, int32_t* error,
                                   int32_t reserved);
// A null buffer is accepted only with 0 sectors. The result is the number of sectors written,
// which can be smaller than asked for.
KISO_CAPI int32_t PiFsioWriteObject(void* object, const void* buffer, int32_t sectors, int32_t writeKind,
                                    int32_t* error, int32_t reserved);
// origin runs from 1 to 3; other values give kPiBadArgument and leave the position alone.
KISO_CAPI int32_t PiFsioSeekObject(void* object, int32_t offset, int32_t origin, int32_t reserved);
// Takes the id of a VOB and not an open object: on a drive it opens the VOB for editing, deletes
// it and closes it again within the call.
KISO_CAPI int32_t PiFsioDeleteObject(void* disc, int32_t kind, uint32_t vobId, int32_t reserved);
// sectors counts back from the end of the object. Returns the same number on success and 0 with
// the reason in *error otherwise.
KISO_CAPI int32_t PiFsioCutTailOfObject(void* disc, int32_t kind, uint32_t vobId, int32_t sectors, int32_t* error,
                                        int32_t reserved);
// What in and out point to depends on the command, and out can be an input as well, so check the
// command before passing null. Unknown commands give kPiBadArgument.
KISO_CAPI int32_t PiFsioExtraCommand(const vr::PortInfo* port, int32_t command, void* in, void* out);

// Fsed table.
KISO_CAPI int32_t PiFsedSplitObject(void* disc, int32_t kind, uint32_t vobId, int32_t offset, int32_t* firstId,
                                    int32_t* secondId, int32_t reserved);
KISO_CAPI int32_t PiFsedDeleteObject(void* disc, int32_t kind, uint32_t vobId, int32_t offset, int32_t sectors,
                                     uint32_t* headId, uint32_t* tailId, int32_t reserved);
KISO_CAPI int32_t PiFsedReplaceObject(void* disc, int32_t a, int32_t b, int32_t c, int32_t* error, int32_t reserved);
KISO_CAPI int32_t PiFsedConcatenateObject(void* disc, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e,
                                          int32_t reserved);
KISO_CAPI int32_t PiFsedMoveObject(void* disc, int32_t a, int32_t b, int32_t c, int32_t d, int32_t reserved);
KISO_CAPI void* PiFsedWriteObject(void* disc, int32_t a, int32_t b, int32_t c, int32_t* error, int32_t reserved);
KISO_CAPI int32_t PiFsedInitialize(void* disc, int32_t mode, int32_t option, int32_t reserved);
KISO_CAPI int32_t PiFsedExtraCommand(const vr::PortInfo* port, int32_t kind, void* object, void* query);

// Fspc table.
KISO_CAPI void* PiFspcOpenFile(void* disc, const char* path, uint32_t mode, int32_t* error, int32_t reserved);
KISO_CAPI int32_t PiFspcCloseFile(void* file, int32_t reserved);
KISO_CAPI int32_t PiFspcCreateDirectory(void* disc, const char* path, int32_t reserved);
// The offset comes in two 32-bit halves, which allows positions beyond 4 GB.
KISO_CAPI int32_t PiFspcSeekFile(void* file, int32_t offsetLow, int32_t offsetHigh, int32_t origin, int32_t reserved);
KISO_CAPI int32_t PiFspcReadFile(void* file, void* buffer, int32_t bytes, int32_t* error, int32_t reserved);
KISO_CAPI int32_t PiFspcWriteFile(void* file, const void* buffer, int32_t bytes, int32_t* error, int32_t reserved);
KISO_CAPI int32_t PiFspcRemoveFile(void* disc, const char* path, int32_t reserved);
KISO_CAPI int32_t PiFspcRenameFile(void* disc, const char* oldPath, const char* newPath, int32_t reserved);
KISO_CAPI int32_t PiFspcStatFile(void* disc, const char* path, void* out, int32_t reserved);
KISO_CAPI int64_t PiFspcTellFile(void* file, int32_t* error, int32_t reserved);
KISO_CAPI int32_t PiFspcExtraCommand(const vr::PortInfo* port, int32_t command, void* in, void* out);

namespace kiso::avfs {
// The module table over the UDF library's drive list: with room for all
// drives, the ids (drive number) of the DVD-RAM and DVD-ROM drives and
// their number; with less room, the number of drives; without drives 0
// (and id 100 for a caller that gave room for one).
int32_t ModuleIdTable(std::span<const FsDriveInfo> drives, int32_t* ids, int32_t count);
// Process attach and detach of the plug-in.
void AvfsAttach();
void AvfsDetach();
}  // namespace kiso::avfs
