// The contract between the DVD-VR engine and its plug-ins (file system,
// encoder, decoder): the three entry points every plug-in exports, the
// information record, the procedure tables with their header and slot
// orders, the records the engine hands to an encoder or decoder plug-in,
// and the callbacks plug-ins make into the engine.
//
// Laid out for a 64-bit build: records keep their tags, field order and the
// offsets of the fields before their first pointer; pointers take their
// native size; a table is its 16-byte header plus one pointer per slot, and
// every size that a caller or callee checks is the sizeof of the definition
// here. A slot the plug-in leaves null answers kErrNotOffered at call time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vr/port_info.h"

namespace vr {

// --- categories, module types, plug types ----------------------------------

inline constexpr uint32_t kCategoryFileSystem = 0x10001;
inline constexpr uint32_t kCategoryEncoder = 0x10011;
inline constexpr uint32_t kCategoryDecoder = 0x10021;

// Module types of the plug-ins of this system.
inline constexpr uint32_t kModuleTypeFileSystem = 0x10001;
inline constexpr uint32_t kModuleTypeEncoder = 0x128001;
inline constexpr uint32_t kModuleTypeDecoder = 0x210003;

inline constexpr uint32_t kPlugTypePort = 0x100;
inline constexpr uint32_t kPlugTypeFsio = 0x200;
inline constexpr uint32_t kPlugTypeFsed = 0x210;
inline constexpr uint32_t kPlugTypeFspc = 0x220;
inline constexpr uint32_t kPlugTypeEnc = 0x300;
inline constexpr uint32_t kPlugTypeDec = 0x400;
inline constexpr uint32_t kPlugTypeOvly = 0x500;

inline constexpr uint32_t kProcTableVersion = 1;

// --- records ----------------------------------------------------------------

// One information record; a plug-in fills as many as it offers.
struct PiPlugInInfo {
    uint8_t flags[8];          // 0, 2, 0, 0, 0, 1, 0, 0; not read by the engine
    uint32_t category;
    uint32_t moduleType;
    const char* description;   // owned by the plug-in; not read by the engine
    uint32_t reserved[2];
};
static_assert(sizeof(PiPlugInInfo) == 32);
static_assert(offsetof(PiPlugInInfo, category) == 8 && offsetof(PiPlugInInfo, description) == 16);

// Heads every procedure table.
struct PiProcTableHeader {
    uint32_t version;   // 1
    uint32_t size;      // byte size of the whole table, header included
    uint32_t category;
    uint32_t plugType;
};
static_assert(sizeof(PiProcTableHeader) == 16);

// One port in the list the engine hands its host.
struct PiPortInfoEntry {
    PortInfo port;
    char moduleName[64];   // zero-terminated, at most 63 characters
    char portName[64];     // zero-terminated, at most 63 characters
};
static_assert(sizeof(PiPortInfoEntry) == 160);
static_assert(offsetof(PiPortInfoEntry, moduleName) == 32 && offsetof(PiPortInfoEntry, portName) == 96);

// Overlay capability record, prepared by the engine and filled by OVLY
// CanOverlayWindow.
inline constexpr uint32_t kOverlayCapsTag = 0x401;
struct PiOverlayCaps {
    uint32_t tag;    // 0x401
    uint32_t size;   // 24
    uint32_t mode;   // 1 window before the stream resources, 2 or 3 after them
    uint32_t values[3];
};
static_assert(sizeof(PiOverlayCaps) == 24);

// Status record filled by ENC and DEC GetCurrentStatus.
inline constexpr uint32_t kEncStatusTag = 0x203;
inline constexpr uint32_t kDecStatusTag = 0x303;
inline constexpr uint32_t kModuleStateNone = 0;
inline constexpr uint32_t kModuleStateInitialised = 1;
inline constexpr uint32_t kModuleStateAllocated = 2;
inline constexpr uint32_t kModuleStateRunning = 8;
struct PiStatusRecord {
    uint32_t tag;
    uint32_t size;    // 24
    uint32_t state;   // module state above; the decoder also reports 4, 16, 17, 18
    uint32_t values[3];   // [0] recording value, [1] play position in frames
};
static_assert(sizeof(PiStatusRecord) == 24);

// The file-system plug-in's disc handle (FSIO MountDisc). The engine reads
// the low byte of openMode (1 = read-only) and the port it was mounted with.
inline constexpr uint32_t kFsDiscHandleTag = 0x101;
struct PiDiscHandle {
    uint32_t tag;        // 0x101
    uint32_t size;       // 56
    uint32_t reserved;   // 0
    uint32_t openMode;   // low byte 1 read, 3 read-write
    uint32_t one;        // 1
    uint32_t slot;
    PortInfo port;
};
static_assert(sizeof(PiDiscHandle) == 56);
static_assert(offsetof(PiDiscHandle, openMode) == 12 && offsetof(PiDiscHandle, port) == 24);

// The head of an encode or decode resource: the engine finds the port of a
// resource, and its own record for a callback, through this copy.
struct PiResourceHead {
    uint32_t words[4];
    PortInfo port;
};
static_assert(offsetof(PiResourceHead, port) == 16);

// An owner window for the overlay (an X11 window id).
using PiWindow = uintptr_t;

// --- entry points every plug-in exports ------------------------------------

using PiCmQueryPlugInInfoFn = int32_t(PiPlugInInfo* info, int32_t count);
using PiCmQueryPlugTypeTblFn = int32_t(uint32_t category, int32_t* types, int32_t count);
using PiCmQueryPlugProcTableFn = int32_t(PiProcTableHeader* table);

inline constexpr const char kPiCmQueryPlugInInfo[] = "PiCmQueryPlugInInfo";
inline constexpr const char kPiCmQueryPlugTypeTbl[] = "PiCmQueryPlugTypeTbl";
inline constexpr const char kPiCmQueryPlugProcTable[] = "PiCmQueryPlugProcTable";

// --- slot signatures --------------------------------------------------------

// A slot the engine never calls and whose arguments are the plug-in's own.
using PiReservedFn = int32_t();

// The last slot of every table.
using PiExtraCommandFn = int32_t(const PortInfo* port, int32_t command, void* in, void* out);

// PORT
using PiPortGetModuleIdTableFn = int32_t(uint32_t moduleType, int32_t* ids, int32_t count, int32_t reserved);
using PiPortGetModuleNameFn = const char*(uint32_t moduleType, uint32_t moduleId, int32_t* error, int32_t reserved);
using PiPortGetPortTypeTableFn = int32_t(uint32_t moduleType, uint32_t moduleId, int32_t* types, int32_t count,
                                         int32_t reserved);
using PiPortGetPortNameFn = const char*(uint32_t moduleType, uint32_t moduleId, uint32_t portType, int32_t* error,
                                        int32_t reserved);
using PiPortGetPortParametersFn = int32_t(const PortInfo* port, void* buffer, int32_t size, int32_t r1, int32_t r2);
using PiPortSetPortParametersFn = int32_t(const PortInfo* port, const void* buffer, int32_t size, int32_t reserved);
using PiPortEditPortParametersFn = PiPortGetPortParametersFn;

// FSIO
using PiFsioGetDiscInfoFn = int32_t(void* disc, const void* rateSpec, void* discInfo, void* discContents);
using PiFsioControlDiscFn = int32_t(const PortInfo* port, int32_t command, int32_t* out);
using PiFsioMountDiscFn = void*(const PortInfo* port, uint32_t openMode, int32_t* error, const char* folder);
using PiFsioUnmountDiscFn = int32_t(void* disc, int32_t a, int32_t b);
using PiFsioReadIfoFn = int32_t(void* disc, int32_t kind, void* buffer, int32_t size, int32_t* error,
                                int32_t reserved);
using PiFsioWriteIfoFn = int32_t(void* disc, int32_t kind, const void* buffer, int32_t size, int32_t* error,
                                 int32_t reserved);
using PiFsioOpenSessionFn = void*(void* disc, int32_t direction, int32_t rate, int32_t peakRate, int32_t r1,
                                  int32_t* error, int32_t r2);
using PiFsioCloseSessionFn = int32_t(void* session, int32_t r1, int32_t r2);
using PiFsioCreateObjectFn = void*(void* disc, int32_t kind, uint32_t* vobId, void* session, int32_t* error,
                                   uint32_t* flags);
using PiFsioOpenObjectFn = void*(void* disc, int32_t kind, uint32_t vobId, uint32_t access, void* session,
                                 int32_t* error, int32_t reserved);
using PiFsioCloseObjectFn = int32_t(void* object, int32_t r1, int32_t r2);
using PiFsioReadObjectFn = int32_t(void* object, void* buffer, int32_t sectors, int32_t fillMode, int32_t* error,
                                   int32_t reserved);
using PiFsioWriteObjectFn = int32_t(void* object, const void* buffer, int32_t sectors, int32_t writeKind,
                                    int32_t* error, int32_t reserved);
using PiFsioSeekObjectFn = int32_t(void* object, int32_t offset, int32_t origin, int32_t reserved);
using PiFsioDeleteObjectFn = int32_t(void* disc, int32_t kind, uint32_t vobId, int32_t reserved);
using PiFsioCutTailOfObjectFn = int32_t(void* disc, int32_t kind, uint32_t vobId, int32_t sectors, int32_t* error,
                                        int32_t reserved);

// FSED
using PiFsedSplitObjectFn = int32_t(void* disc, int32_t kind, uint32_t number, int32_t offset, int32_t* firstPart,
                                    int32_t* secondPart, int32_t reserved);
using PiFsedDeleteObjectFn = int32_t(void* disc, int32_t kind, uint32_t vobId, int32_t offset, int32_t sectors,
                                     uint32_t* headId, uint32_t* tailId, int32_t reserved);
using PiFsedInitializeFn = int32_t(void* disc, int32_t mode, int32_t r1, int32_t r2);

// FSPC
using PiFspcOpenFileFn = void*(void* disc, const char* path, uint32_t mode, int32_t* error, int32_t reserved);
using PiFspcCloseFileFn = int32_t(void* file, int32_t reserved);
using PiFspcCreateDirectoryFn = int32_t(void* disc, const char* path, int32_t reserved);
using PiFspcSeekFileFn = int32_t(void* file, int32_t offsetLow, int32_t offsetHigh, int32_t origin,
                                 int32_t reserved);
using PiFspcReadFileFn = int32_t(void* file, void* buffer, int32_t bytes, int32_t* error, int32_t reserved);
using PiFspcWriteFileFn = int32_t(void* file, const void* buffer, int32_t bytes, int32_t* error, int32_t reserved);
using PiFspcRemoveFileFn = int32_t(void* disc, const char* path, int32_t reserved);
using PiFspcRenameFileFn = int32_t(void* disc, const char* oldPath, const char* newPath, int32_t reserved);
using PiFspcStatFileFn = int32_t(void* disc, const char* path, void* out, int32_t reserved);
using PiFspcTellFileFn = int64_t(void* file, int32_t* error, int32_t reserved);

struct PiCallbackTable;
struct PiStreamIoBlock;

// ENC
using PiEncInitModuleFn = int32_t(uint32_t moduleType, uint32_t moduleId, int32_t r1, int32_t r2);
using PiEncTermModuleFn = int32_t(uint32_t moduleType, uint32_t moduleId, int32_t flags, int32_t reserved);
using PiEncGetCurrentStatusFn = int32_t(const PortInfo* port, PiStatusRecord* status, void* value);
using PiEncAllocEncodeResourcesFn = void*(const PortInfo* port, const PiCallbackTable* callbacks,
                                          const PiStreamIoBlock* streamIo, int32_t* error, int32_t reserved);
using PiEncFreeEncodeResourcesFn = int32_t(void* resource, int32_t reserved);
using PiEncQueryEncoderCapabilityFn = int32_t(void* resource, void* capability, int32_t value);
using PiEncQueryParamCandidatesFn = int32_t(void* resource, int32_t paramType, int32_t a, const void* block,
                                            int32_t b, int32_t c, uint32_t* out, int32_t count, int32_t d);
using PiEncGetEncodeParametersFn = int32_t(void* resource, void* attributes, void* added, void* extra,
                                           int32_t flags, int32_t reserved);
using PiEncSetEncodeParametersFn = int32_t(void* resource, const void* attributes, const void* added,
                                           const void* extra, int32_t reserved);
// userValue1 comes back as the last argument of every VOBU-entry callback,
// userValue2 as the last argument of the stop callback.
using PiEncEncodeStartFn = int32_t(void* resource, int32_t streamType, int32_t frames, void* userValue1,
                                   intptr_t userValue2, intptr_t userValue3, int32_t r1, int32_t r2, int32_t r3);
using PiEncEncodeStopFn = int32_t(void* resource, int32_t value);

// DEC
using PiDecInitModuleFn = PiEncInitModuleFn;
using PiDecTermModuleFn = PiEncTermModuleFn;
using PiDecGetCurrentStatusFn = int32_t(const PortInfo* port, PiStatusRecord* status, int32_t value);
using PiDecAllocDecodeResourcesFn = void*(const PortInfo* port, const PiCallbackTable* callbacks,
                                          const PiStreamIoBlock* streamIo, int32_t* error, int32_t reserved);
using PiDecFreeDecodeResourcesFn = int32_t(void* resource, int32_t reserved);
using PiDecQueryDecodeStreamsFn = int32_t(void* resource, int32_t* s1, int32_t* s2, int32_t* s3, int32_t* s4,
                                          int32_t* s5, int32_t reserved);
using PiDecSelectDecodeStreamsFn = int32_t(void* resource, int32_t* s1, int32_t* s2, int32_t* s3, int32_t* s4,
                                           int32_t s5, int32_t reserved);
using PiDecSetVobInfoPackFn = int32_t(void* resource, const void* caches, int32_t reserved);
using PiDecSetProgramFn = int32_t(void* resource, const void* programList, int32_t reserved);
using PiDecDecodeStartFn = int32_t(void* resource, int32_t startFrame, int32_t frameCount, const void* speed,
                                   int32_t value, int32_t flags, int32_t value2);
using PiDecDecodeControlFn = int32_t(void* resource, int32_t mask, const void* speed, int32_t* audio,
                                     int32_t* subPicture, int32_t* line21, int32_t flags, int32_t reserved);
using PiDecDecodeStopFn = int32_t(void* resource, int32_t value);
using PiDecDecodeSeekFn = int32_t(void* resource, int32_t frame, int32_t flags, int32_t* error, int32_t reserved);
using PiDecDecodeOneFrameFn = int32_t(void* resource, int32_t frame, int32_t field, int32_t width, int32_t height,
                                      uint32_t format, void** bitmap, int32_t value);

// OVLY. "Overlay value n" is the 32-bit value n bytes into the host's
// 28-byte overlay block.
using PiOvlyCanOverlayWindowFn = int32_t(const PortInfo* port, PiWindow owner, int32_t value16, int32_t value20,
                                         int32_t value24, PiOverlayCaps* caps, int32_t reserved);
using PiOvlyCreateOverlayWindowFn = int32_t(const PortInfo* port, PiWindow owner, int32_t* out, int32_t x,
                                            int32_t y, int32_t width, int32_t height, int32_t value24,
                                            int32_t reserved);
using PiOvlyDestroyOverlayWindowFn = int32_t(const PortInfo* port, int32_t value, int32_t reserved);
using PiOvlyStartOverlayWindowFn = int32_t(const PortInfo* port, int32_t show, int32_t v1, int32_t v2);
using PiOvlySetOverlayWindowPosFn = int32_t(const PortInfo* port, int32_t v1, int32_t v2, int32_t v3, int32_t v4,
                                            int32_t v5, int32_t v6, int32_t v7);

// --- procedure tables ---------------------------------------------------------
// Each table names its plug type and its slot count; sizeof(table) is the
// size the engine writes into the header and wants answered.

struct PiPortProcTable {
    static constexpr uint32_t kPlugType = kPlugTypePort;
    static constexpr size_t kSlots = 8;
    PiProcTableHeader header;
    PiPortGetModuleIdTableFn* GetModuleIdTable;
    PiPortGetModuleNameFn* GetModuleName;
    PiPortGetPortTypeTableFn* GetPortTypeTable;
    PiPortGetPortNameFn* GetPortName;
    PiPortGetPortParametersFn* GetPortParameters;
    PiPortSetPortParametersFn* SetPortParameters;
    PiPortEditPortParametersFn* EditPortParameters;
    PiExtraCommandFn* ExtraCommand;
};

struct PiFsioProcTable {
    static constexpr uint32_t kPlugType = kPlugTypeFsio;
    static constexpr size_t kSlots = 17;
    PiProcTableHeader header;
    PiFsioGetDiscInfoFn* GetDiscInfo;
    PiFsioControlDiscFn* ControlDisc;
    PiFsioMountDiscFn* MountDisc;
    PiFsioUnmountDiscFn* UnmountDisc;
    PiFsioReadIfoFn* ReadIfo;
    PiFsioWriteIfoFn* WriteIfo;
    PiFsioOpenSessionFn* OpenSession;
    PiFsioCloseSessionFn* CloseSession;
    PiFsioCreateObjectFn* CreateObject;
    PiFsioOpenObjectFn* OpenObject;
    PiFsioCloseObjectFn* CloseObject;
    PiFsioReadObjectFn* ReadObject;
    PiFsioWriteObjectFn* WriteObject;
    PiFsioSeekObjectFn* SeekObject;
    PiFsioDeleteObjectFn* DeleteObject;
    PiFsioCutTailOfObjectFn* CutTailOfObject;
    PiExtraCommandFn* ExtraCommand;
};

struct PiFsedProcTable {
    static constexpr uint32_t kPlugType = kPlugTypeFsed;
    static constexpr size_t kSlots = 8;
    PiProcTableHeader header;
    PiFsedSplitObjectFn* SplitObject;
    PiFsedDeleteObjectFn* DeleteObject;
    PiReservedFn* ReplaceObject;
    PiReservedFn* ConcatenateObject;
    PiReservedFn* MoveObject;
    PiReservedFn* WriteObject;
    PiFsedInitializeFn* Initialize;
    PiExtraCommandFn* ExtraCommand;
};

struct PiFspcProcTable {
    static constexpr uint32_t kPlugType = kPlugTypeFspc;
    static constexpr size_t kSlots = 11;
    PiProcTableHeader header;
    PiFspcOpenFileFn* OpenFile;
    PiFspcCloseFileFn* CloseFile;
    PiFspcCreateDirectoryFn* CreateDirectory;
    PiFspcSeekFileFn* SeekFile;
    PiFspcReadFileFn* ReadFile;
    PiFspcWriteFileFn* WriteFile;
    PiFspcRemoveFileFn* RemoveFile;
    PiFspcRenameFileFn* RenameFile;
    PiFspcStatFileFn* StatFile;
    PiFspcTellFileFn* TellFile;
    PiExtraCommandFn* ExtraCommand;
};

struct PiEncProcTable {
    static constexpr uint32_t kPlugType = kPlugTypeEnc;
    static constexpr size_t kSlots = 14;
    PiProcTableHeader header;
    PiEncInitModuleFn* InitModule;
    PiEncTermModuleFn* TermModule;
    PiEncGetCurrentStatusFn* GetCurrentStatus;
    PiEncAllocEncodeResourcesFn* AllocEncodeResources;
    PiEncFreeEncodeResourcesFn* FreeEncodeResources;
    PiEncQueryEncoderCapabilityFn* QueryEncoderCapability;
    PiEncQueryParamCandidatesFn* QueryParamCandidates;
    PiEncGetEncodeParametersFn* GetEncodeParameters;
    PiEncSetEncodeParametersFn* SetEncodeParameters;
    PiEncEncodeStartFn* EncodeStart;
    PiEncEncodeStopFn* EncodeStop;
    PiReservedFn* EncodeStartByTrigger;
    PiReservedFn* EncodePause;
    PiExtraCommandFn* ExtraCommand;
};

struct PiDecProcTable {
    static constexpr uint32_t kPlugType = kPlugTypeDec;
    static constexpr size_t kSlots = 16;
    PiProcTableHeader header;
    PiDecInitModuleFn* InitModule;
    PiDecTermModuleFn* TermModule;
    PiDecGetCurrentStatusFn* GetCurrentStatus;
    PiDecAllocDecodeResourcesFn* AllocDecodeResources;
    PiDecFreeDecodeResourcesFn* FreeDecodeResources;
    PiDecQueryDecodeStreamsFn* QueryDecodeStreams;
    PiDecSelectDecodeStreamsFn* SelectDecodeStreams;
    PiDecSetVobInfoPackFn* SetVobInfoPack;
    PiDecSetProgramFn* SetProgram;
    PiDecDecodeStartFn* DecodeStart;
    PiDecDecodeControlFn* DecodeControl;
    PiDecDecodeStopFn* DecodeStop;
    PiDecDecodeSeekFn* DecodeSeek;
    PiDecDecodeOneFrameFn* DecodeOneFrame;
    PiReservedFn* DecodeStartByTrigger;
    PiExtraCommandFn* ExtraCommand;
};

struct PiOvlyProcTable {
    static constexpr uint32_t kPlugType = kPlugTypeOvly;
    static constexpr size_t kSlots = 9;
    PiProcTableHeader header;
    PiOvlyCanOverlayWindowFn* CanOverlayWindow;
    PiOvlyCreateOverlayWindowFn* CreateOverlayWindow;
    PiOvlyDestroyOverlayWindowFn* DestroyOverlayWindow;
    PiOvlyStartOverlayWindowFn* StartOverlayWindow;
    PiOvlySetOverlayWindowPosFn* SetOverlayWindowPos;
    PiReservedFn* GetOverlayParameters;
    PiReservedFn* SetOverlayParameters;
    PiReservedFn* EditOverlayParameters;
    PiExtraCommandFn* ExtraCommand;
};

template <typename Table>
constexpr bool ProcTableLayoutHolds() {
    return sizeof(Table) == sizeof(PiProcTableHeader) + Table::kSlots * sizeof(void*) &&
           offsetof(Table, ExtraCommand) == sizeof(Table) - sizeof(void*);
}
static_assert(ProcTableLayoutHolds<PiPortProcTable>());
static_assert(ProcTableLayoutHolds<PiFsioProcTable>());
static_assert(ProcTableLayoutHolds<PiFsedProcTable>());
static_assert(ProcTableLayoutHolds<PiFspcProcTable>());
static_assert(ProcTableLayoutHolds<PiEncProcTable>());
static_assert(ProcTableLayoutHolds<PiDecProcTable>());
static_assert(ProcTableLayoutHolds<PiOvlyProcTable>());

// Byte size of the table of a plug type; 0 for a plug type that has none.
constexpr uint32_t ProcTableSize(uint32_t plugType) {
    switch (plugType) {
    case kPlugTypePort: return sizeof(PiPortProcTable);
    case kPlugTypeFsio: return sizeof(PiFsioProcTable);
    case kPlugTypeFsed: return sizeof(PiFsedProcTable);
    case kPlugTypeFspc: return sizeof(PiFspcProcTable);
    case kPlugTypeEnc: return sizeof(PiEncProcTable);
    case kPlugTypeDec: return sizeof(PiDecProcTable);
    case kPlugTypeOvly: return sizeof(PiOvlyProcTable);
    default: return 0;
    }
}

// --- callbacks into the engine -------------------------------------------------

// One written VOBU of a movie (a = FIRSTREF_SZ, b = VOBU_PB_TM in fields,
// c = VOBU_SZ in sectors) or one still picture; userValue1 of EncodeStart
// comes back last. The result is not an error code.
using OnEncVobuEntryCallbackFn = int32_t(const PortInfo* port, int32_t vobId, int32_t a, int32_t b, int32_t c,
                                         void* userValue1);
// The 48-byte stop information is copied before the call returns.
using OnEncStopCallbackFn = int32_t(const PortInfo* port, int32_t stopCause, const void* stopInfo,
                                    intptr_t userValue2);
using OnEncCheckResourceCallbackFn = int32_t(const PortInfo* port, int32_t r1, int32_t r2, int32_t r3);
using OnDecStopCallbackFn = int32_t(const PortInfo* port, int32_t frame, int32_t stopCause, int32_t value);

inline constexpr uint32_t kEncCallbackTag = 0x202;
inline constexpr uint32_t kDecCallbackTag = 0x302;

struct PiEncCallbacks {
    OnEncVobuEntryCallbackFn* vobuEntry;
    OnEncStopCallbackFn* stop;
    OnEncCheckResourceCallbackFn* checkResource;
    void* reserved;
};
struct PiDecCallbacks {
    OnDecStopCallbackFn* stop;
    void* reserved[3];
};

// Argument 2 of the resource allocations; the plug-in checks the tag and a
// size of at least sizeof(PiCallbackTable) and keeps a copy.
struct PiCallbackTable {
    uint32_t tag;    // 0x202 encoder, 0x302 decoder
    uint32_t size;
    union {
        PiEncCallbacks enc;
        PiDecCallbacks dec;
    };
};
static_assert(offsetof(PiCallbackTable, enc) == 8);
static_assert(sizeof(PiCallbackTable) == 8 + 4 * sizeof(void*));

// Argument 3 of the resource allocations: direct access to the mounted disc.
inline constexpr uint32_t kStreamRateDefault = 6000000;   // bit/s
struct PiStreamIoBlock {
    void* fsDisc;          // FSIO MountDisc's handle; null without a disc (the block is then ignored)
    uint32_t direction;    // for FSIO OpenSession, 0
    uint32_t rate;         // 6000000
    uint32_t peakRate;     // 6000000
    uint8_t zero[8];
    PiFsioProcTable fsio;  // copy of the disc's table; all zero without a disc
};
static_assert(offsetof(PiStreamIoBlock, direction) == sizeof(void*));
static_assert(offsetof(PiStreamIoBlock, fsio) % alignof(void*) == 0);

}  // namespace vr
