// The C interface of VREngine.so that its host calls. Results are the codes
// of vr/vr_result.h; trailing "reserved" arguments are ignored.
#pragma once

#include <cstdint>

#include "kiso/export.h"
#include "vr/plugin_interface.h"
#include "vr/vr_handles.h"

// --- plug-in manager ----------------------------------------------------------

// The ports of a category: without entries, or with a capacity below their
// number, the number of ports; otherwise the number of entries written.
KISO_CAPI int32_t VRMgGetPortInfoTable(uint32_t category, vr::PiPortInfoEntry* entries, int32_t capacity,
                                       int32_t reserved);

// The module and port names of a port (64 bytes each, zero-terminated).
KISO_CAPI int32_t VRMgGetPortName(uint32_t category, const vr::PortInfo* port, char* moduleName, char* portName,
                                  int32_t reserved);

// Passes a command to the ExtraCommand slot of the plug type's table of the
// plug-in that serves the port. in and out reach the plug-in unchanged and
// unread by the engine: the host hands over only buffers it built itself,
// never addresses that came from another process.
KISO_CAPI int32_t VRMgExtraCommand(uint32_t category, uint32_t plugType, const vr::PortInfo* port, int32_t command,
                                   void* in, void* out);

// Drive control through the file-system plug-in: 1 eject, 2 load, 3 media
// state.
KISO_CAPI int32_t VRMgFsioControlDisc(const vr::PortInfo* port, int32_t command, int32_t* out);

// --- library frame ------------------------------------------------------------

// Names the plug-in files the next VRInitialize loads (bare names from the
// plug-in folder, or paths); replaces an earlier list.
KISO_CAPI int32_t VRSetPluginList(int32_t count, const char* const* names, int32_t reserved);

// Loads the plug-ins (the list, or every "*.so" of the plug-in folder).
KISO_CAPI int32_t VRInitialize(int32_t reserved);

// Unmounts what is still mounted, unloads the plug-ins and drops the
// navigation data.
KISO_CAPI int32_t VRTerminate(int32_t reserved);

// Mounts the disc (or hard-disk folder) of a port and loads its navigation
// data. Null on failure with *error set; a handle may come with a non-zero
// *error that tells the disc's condition (-39 read-only, 0xFEFFFF9E
// repaired, 0xFEFFFF9F write protected).
KISO_CAPI vr::VrDiscHandle* VRDiscMount(const vr::PortInfo* port, uint32_t openMode, int32_t* error,
                                        const char* folder);

// Writes pending changes and unmounts; the handle is freed whatever the
// steps answered. The result is the save's error when changes could not be
// written, else the file-system plug-in's unmount result.
KISO_CAPI int32_t VRDiscUnMount(vr::VrDiscHandle* disc, int32_t a, int32_t b);

// The disc's still time (seconds, 0..10).
KISO_CAPI int32_t VRSetStillTime(vr::VrDiscHandle* disc, int32_t stillTime, int32_t reserved);

// Reads (get non-zero) or sets the still-audio type of the disc.
KISO_CAPI int32_t VRSelectStillAudio(vr::VrDiscHandle* disc, int32_t get, int32_t* type, int32_t reserved);

// --- recording ------------------------------------------------------------------

#include "vr/vr_record.h"

// Binds the encoder plug-in of the port, hands it the engine's callbacks
// and the disc's file-system table and allocates its encode resources.
// Null on failure with *error set. A port that is still recording or whose
// recording is still being completed is refused with -21.
KISO_CAPI vr::VrRecResource* VRRecAllocResources(vr::VrDiscHandle* disc, const vr::PortInfo* port,
                                                 const vr::VrRecClientBlock* client,
                                                 vr::VrOverlayBlock* overlay, int32_t* error, int32_t reserved);
// Frees the encode resources; the encoder's result.
KISO_CAPI int32_t VRRecFreeResources(vr::VrRecResource* rec, int32_t reserved);
KISO_CAPI int32_t VRRecChangeOverlayWindow(int32_t a, int32_t b, int32_t c);
KISO_CAPI int32_t VRRecStartOverlayWindow(vr::VrRecResource* rec, int32_t show, int32_t v1, int32_t v2);
KISO_CAPI int32_t VRRecSetOverlayWindowPos(vr::VrRecResource* rec, int32_t v1, int32_t v2, int32_t v3, int32_t v4,
                                           int32_t v5, int32_t v6, int32_t v7);
// The first value of the encoder's status record, or its error.
KISO_CAPI int32_t VRRecGetStatus(vr::VrRecResource* rec, vr::PiStatusRecord* status, void* value);
KISO_CAPI int32_t VRRecQueryEncoderCapability(vr::VrRecResource* rec, void* capability, int32_t value);
KISO_CAPI int32_t VRRecQueryParamCandidates(vr::VrRecResource* rec, int32_t paramType, int32_t a, const void* block,
                                            int32_t b, int32_t c, uint32_t* out, int32_t count, int32_t d);
// Checks and applies the encoding parameters; an audio bit rate index 0 is
// replaced by 9 in the caller's record.
KISO_CAPI int32_t VRRecSetParams(vr::VrRecResource* rec, vr::VrEncAttributes* attributes,
                                 const vr::VrEncVAddParams* added, const vr::VrEncVobExtraInfo* extra, int32_t value);
KISO_CAPI int32_t VRRecGetParams(vr::VrRecResource* rec, vr::VrEncAttributes* attributes, vr::VrEncVAddParams* added,
                                 vr::VrEncVobExtraInfo* extra, int32_t flags, int32_t reserved);
// Starts a recording of a stream type (1 movie, 2 still, 3 still with
// audio) for a duration in video frames.
KISO_CAPI int32_t VRRecStart(vr::VrRecResource* rec, int32_t streamType, int32_t duration, void* userValue,
                             int32_t recordFlag, int32_t reserved, int32_t value);
// Ends the recording; the completion follows on the engine's worker and
// ends with the host's stop callback.
KISO_CAPI int32_t VRRecStop(vr::VrRecResource* rec, int32_t value);

// --- playback ---------------------------------------------------------------------

#include "vr/vr_cell_table.h"
#include "vr/vr_play.h"

// Binds the decoder plug-in of the port (without a port: the thumbnail
// decoder named in the registry), hands it the engine's stop callback and
// the disc's file-system table and allocates its decode resources. Null on
// failure with *error set. A disc may be null (thumbnails of tables only).
KISO_CAPI vr::VrPlyResource* VRPlyAllocResources(vr::VrDiscHandle* disc, const vr::PortInfo* port,
                                                 const vr::VrPlyClientBlock* client, vr::VrOverlayBlock* overlay,
                                                 int32_t* error, int32_t reserved);
KISO_CAPI int32_t VRPlyFreeResources(vr::VrPlyResource* ply, int32_t reserved);
KISO_CAPI int32_t VRPlyChangeOverlayWindow(int32_t a, int32_t b, int32_t c);
KISO_CAPI int32_t VRPlyStartOverlayWindow(vr::VrPlyResource* ply, int32_t show, int32_t v1, int32_t v2);
KISO_CAPI int32_t VRPlySetOverlayWindowPos(vr::VrPlyResource* ply, int32_t v1, int32_t v2, int32_t v3, int32_t v4,
                                           int32_t v5, int32_t v6, int32_t v7);
// The play position in frames of the host's timeline, or a code
// (0xFF7FFFF9 while a start or speed change is under way).
KISO_CAPI int32_t VRPlyGetStatus(vr::VrPlyResource* ply, vr::PiStatusRecord* status, int32_t value);
// Plays a program (selector 0) or playlist (1) from a frame for a number of
// frames.
KISO_CAPI int32_t VRPlyStart(vr::VrPlyResource* ply, int32_t selector, int32_t id, int32_t start, int32_t duration,
                             const vr::VrPlySpeed* speed, int32_t value, int32_t flags, int32_t reserved);
KISO_CAPI int32_t VRPlyStartCellTable(vr::VrPlyResource* ply, vr::VrCellTable* table, int32_t start,
                                      int32_t duration, const vr::VrPlySpeed* speed, int32_t value, int32_t flags,
                                      int32_t reserved);
// Plays a whole program or playlist.
KISO_CAPI int32_t VRPlyStartPGPL(vr::VrPlyResource* ply, int32_t selector, int32_t id, const vr::VrPlySpeed* speed,
                                 int32_t value, int32_t flags, int32_t reserved);
KISO_CAPI int32_t VRPlyStop(vr::VrPlyResource* ply, int32_t value);
// The new position, or a code.
KISO_CAPI int32_t VRPlySeek(vr::VrPlyResource* ply, int32_t selector, int32_t id, int32_t frame, int32_t flags,
                            int32_t reserved);
KISO_CAPI int32_t VRPlySeekCellTable(vr::VrPlyResource* ply, vr::VrCellTable* table, int32_t frame, int32_t flags,
                                     int32_t reserved);
KISO_CAPI int32_t VRPlyControl(vr::VrPlyResource* ply, const vr::VrPlySpeed* speed, int32_t flags, int32_t reserved);
KISO_CAPI int32_t VRPlyControllCellTable(vr::VrPlyResource* ply, const vr::VrPlySpeed* speed, int32_t flags,
                                         int32_t reserved);
// Reads (get non-zero) or selects the two audio values.
KISO_CAPI int32_t VRPlyAudioSelect(vr::VrPlyResource* ply, int32_t get, int32_t* first, int32_t* second,
                                   int32_t unused);
// Reads (get non-zero) or selects the sub-picture value.
KISO_CAPI int32_t VRPlySPSelect(vr::VrPlyResource* ply, int32_t get, int32_t* value, int32_t unused);

// --- thumbnails and disc services ---------------------------------------------------

#include "kiso/bitmap.h"

// A picture of a program (selector 0) or playlist (1) as a 24-bit bitmap
// that the caller owns; 0 with *error set on failure.
KISO_CAPI kiso::Bitmap* VROtGetThumbnailHBMP(vr::VrPlyResource* ply, int32_t selector, int32_t id, int32_t frame,
                                             int32_t width, int32_t height, int32_t field, int32_t* error,
                                             int32_t value);
KISO_CAPI kiso::Bitmap* VROtGetThumbnailHBMPCellTable(vr::VrPlyResource* ply, vr::VrCellTable* table,
                                                      int32_t frame, int32_t width, int32_t height, int32_t field,
                                                      int32_t* error, int32_t value);
// The file-system plug-in's disc information (and contents, when asked).
KISO_CAPI int32_t VRFsGetDiscInfo(vr::VrDiscHandle* disc, int32_t type, int32_t maxRate, int32_t aveRate,
                                  void* discInfo, void* discContents);
// Without an option: erases every recording and gives the disc new empty
// navigation data. Option 1: applies the time zone (when given) to new
// navigation data and the character set to the loaded disc. Other options
// change nothing.
KISO_CAPI int32_t VRFsInitializeDisc(vr::VrDiscHandle* disc, int32_t stillTime, const int32_t* timeZone,
                                     int32_t charSet, const int32_t* option);

// --- programs, playlists and disc information ----------------------------------------

#include "vr/vr_folder.h"
