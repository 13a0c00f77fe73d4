// The plug-in's exported entry points: the information record, the plug
// types, the port, decoder and overlay tables, and each slot, which finds
// its session and hands the call on.
#include <cstring>

#include "dvdvr/decoder/plugin_process.h"
#include "kiso/export.h"
#include "vr/plugin_interface.h"
#include "vr/vr_result.h"

using kiso::playback::DecodeSession;
using kiso::playback::ProcessModuleTable;
using kiso::playback::SessionOfModule;
using kiso::playback::SessionOfPort;
using kiso::playback::SessionOfResource;

namespace {

constexpr char kDescription[] = "Decoder Plugin V2";
constexpr char kPortName[] = "Overlay";
// The cast makes this -8388610, a negative number that cannot be taken for a count of modules.
constexpr int32_t kNoModules = static_cast<int32_t>(0xFF7FFFFEu);
// The answer for a port type other than 0, the one type PiPortGetPortTypeTable lists.
constexpr int32_t kUnknownPortType = -117;
constexpr int32_t kBadArgument = -2;
constexpr int32_t kNotSupported = -5;
constexpr int32_t kNotLoaded = -1;

// Fits a slot function into a table field of the reserved type. The cast changes the pointer's
// type only, so whoever calls through the field must first convert it back to the function's real
// signature. The step through void (*)() is the form GCC accepts without a warning about
// mismatched function types.
template <typename Fn>
vr::PiReservedFn* Reserved(Fn* fn) {
    return reinterpret_cast<vr::PiReservedFn*>(reinterpret_cast<void (*)()>(fn));
}

}  // namespace

// --- common entry points --------------------------------------------------------

KISO_CAPI int32_t PiCmQueryPlugInInfo(vr::PiPlugInInfo* info, int32_t count) {
    // A failed process attach is reported before the module table is touched.
    if (kiso::playback::ProcessAttachFailed()) return kNotLoaded;
    // The returned table is dropped, so the call matters here only for what it does itself.
    ProcessModuleTable();
    if (info && count > 0) {
        // Fields not filled below read as zero. The description points at a constant string, which
        // the caller must not free.
        std::memset(info, 0, sizeof *info);
        const uint8_t flags[8] = {0, 2, 0, 0, 0, 1, 0, 0};
        std::memcpy(info->flags, flags, sizeof flags);
        info->category = vr::kCategoryDecoder;
        info->moduleType = vr::kModuleTypeDecoder;
        info->description = kDescription;
    }
    // The number of records, given even when info is null or count is zero, so a caller can ask
    // first and pass a buffer afterwards.
    return 1;
}

KISO_CAPI int32_t PiCmQueryPlugTypeTbl(uint32_t, int32_t* out, int32_t count) {
    ProcessModuleTable();
    // The table is written whole or not at all: with room for two entries nothing is stored, and
    // the returned 3 tells the caller how much room to bring.
    if (out && count > 2) {
        out[0] = vr::kPlugTypeDec;
        out[1] = vr::kPlugTypePort;
        out[2] = vr::kPlugTypeOvly;
    }
    return 3;
}

// The slots are declared ahead of their definitions because PiCmQueryPlugProcTable, which comes
// first, takes their addresses. A changed parameter list has to be changed here, at the definition
// and in the table's field type together.
KISO_CAPI int32_t PiPortGetModuleIdTable(uint32_t, int32_t*, int32_t, int32_t);
KISO_CAPI const char* PiPortGetModuleName(uint32_t, uint32_t, int32_t*, int32_t);
KISO_CAPI int32_t PiPortGetPortTypeTable(uint32_t, uint32_t, int32_t*, int32_t, int32_t);
KISO_CAPI const char* PiPortGetPortName(uint32_t, uint32_t, uint32_t, int32_t*, int32_t);
KISO_CAPI int32_t PiPortSetPortParameters(const vr::PortInfo*, const void*, int32_t, int32_t);
KISO_CAPI int32_t PiPortExtraCommand(const vr::PortInfo*, int32_t, void*, void*);
KISO_CAPI int32_t PiDecInitModule(uint32_t, uint32_t, int32_t, int32_t);
KISO_CAPI int32_t PiDecTermModule(uint32_t, uint32_t, int32_t, int32_t);
KISO_CAPI int32_t PiDecGetCurrentStatus(const vr::PortInfo*, vr::PiStatusRecord*, int32_t);
KISO_CAPI void* PiDecAllocDecodeResources(const vr::PortInfo*, const vr::PiCallbackTable*, const vr::PiStreamIoBlock*,
                                          int32_t*, int32_t);
KISO_CAPI int32_t PiDecFreeDecodeResources(void*, int32_t);
KISO_CAPI int32_t PiDecQueryDecodeStreams(void*, int32_t*, int32_t*, int32_t*, int32_t*, int32_t*, int32_t);
KISO_CAPI int32_t PiDecSelectDecodeStreams(void*, int32_t*, int32_t*, int32_t*, int32_t*, int32_t, int32_t);
KISO_CAPI int32_t PiDecSetVobInfoPack(void*, const void*, int32_t);
KISO_CAPI int32_t PiDecSetProgram(void*, const void*, int32_t);
KISO_CAPI int32_t PiDecDecodeStart(void*, int32_t, int32_t, const void*, int32_t, int32_t, int32_t);
KISO_CAPI int32_t PiDecDecodeControl(void*, int32_t, const void*, int32_t*, int32_t*, int32_t*, int32_t, int32_t);
KISO_CAPI int32_t PiDecDecodeStop(void*, int32_t);
KISO_CAPI int32_t PiDecDecodeSeek(void*, int32_t, int32_t, int32_t*, int32_t);
KISO_CAPI int32_t PiDecDecodeOneFrame(void*, int32_t, int32_t, int32_t, int32_t, uint32_t, void**, int32_t);
KISO_CAPI int32_t PiDecDecodeStartByTrigger(void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
KISO_CAPI int32_t PiDecExtraCommand(const vr::PortInfo*, int32_t, void*, void*);
KISO_CAPI int32_t PiOvlyCanOverlayWindow(const vr::PortInfo*, vr::PiWindow, int32_t, int32_t, int32_t,
                                         vr::PiOverlayCaps*, int32_t);
KISO_CAPI int32_t PiOvlyCreateOverlayWindow(const vr::PortInfo*, vr::PiWindow, int32_t*, int32_t, int32_t, int32_t,
                                            int32_t, int32_t, int32_t);
KISO_CAPI int32_t PiOvlyDestroyOverlayWindow(const vr::PortInfo*, int32_t, int32_t);
KISO_CAPI int32_t PiOvlyStartOverlayWindow(const vr::PortInfo*, int32_t, int32_t, int32_t);
KISO_CAPI int32_t PiOvlySetOverlayWindowPos(const vr::PortInfo*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                            int32_t, int32_t);
KISO_CAPI int32_t PiOvlyEditOverlayParameters(const vr::PortInfo*, int32_t, int32_t, int32_t, int32_t);
KISO_CAPI int32_t PiOvlyGetOverlayParameters(const vr::PortInfo*, int32_t, int32_t, int32_t);
KISO_CAPI int32_t PiPortGetPortParameters(const vr::PortInfo*, void*, int32_t, int32_t, int32_t);

// Fills the caller's table for one plug type. The caller sets version, category, plugType and size
// in the header beforehand; a wrong version or category, or a null table, gives -2 and an unknown
// plug type -5. Otherwise the bytes needed are returned.
KISO_CAPI int32_t PiCmQueryPlugProcTable(vr::PiProcTableHeader* table) {
    ProcessModuleTable();
    if (!table || table->version != vr::kProcTableVersion || table->category != vr::kCategoryDecoder)
        return kBadArgument;
    const uint32_t size = vr::ProcTableSize(table->plugType);
    switch (table->plugType) {
    case vr::kPlugTypePort:
    case vr::kPlugTypeDec:
    case vr::kPlugTypeOvly: break;
    default: return kNotSupported;
    }
    // A table that is too small gets the needed size back and is left unwritten. Success returns
    // the same number, so the caller tells the two apart by comparing it with the size it passed;
    // a header with size 0 serves as a pure size query.
    if (table->size < size) return static_cast<int32_t>(size);
    switch (table->plugType) {
    case vr::kPlugTypePort: {
        auto* t = reinterpret_cast<vr::PiPortProcTable*>(table);
        t->GetModuleIdTable = PiPortGetModuleIdTable;
        t->GetModuleName = PiPortGetModuleName;
        t->GetPortTypeTable = PiPortGetPortTypeTable;
        t->GetPortName = PiPortGetPortName;
        t->GetPortParameters = PiPortGetPortParameters;
        t->SetPortParameters = PiPortSetPortParameters;
        // Editing shares the routine for getting: both come down to checking the port.
        t->EditPortParameters = PiPortGetPortParameters;
        t->ExtraCommand = PiPortExtraCommand;
        break;
    }
    case vr::kPlugTypeDec: {
        auto* t = reinterpret_cast<vr::PiDecProcTable*>(table);
        t->InitModule = PiDecInitModule;
        t->TermModule = PiDecTermModule;
        t->GetCurrentStatus = PiDecGetCurrentStatus;
        t->AllocDecodeResources = PiDecAllocDecodeResources;
        t->FreeDecodeResources = PiDecFreeDecodeResources;
        t->QueryDecodeStreams = PiDecQueryDecodeStreams;
        t->SelectDecodeStreams = PiDecSelectDecodeStreams;
        t->SetVobInfoPack = PiDecSetVobInfoPack;
        t->SetProgram = PiDecSetProgram;
        t->DecodeStart = PiDecDecodeStart;
        t->DecodeControl = PiDecDecodeControl;
        t->DecodeStop = PiDecDecodeStop;
        t->DecodeSeek = PiDecDecodeSeek;
        t->DecodeOneFrame = PiDecDecodeOneFrame;
        // This field has the reserved type, so the function goes in through Reserved while its
        // neighbours are assigned directly and have their signatures checked by the compiler.
        t->DecodeStartByTrigger = Reserved(PiDecDecodeStartByTrigger);
        t->ExtraCommand = PiDecExtraCommand;
        break;
    }
    case vr::kPlugTypeOvly: {
        auto* t = reinterpret_cast<vr::PiOvlyProcTable*>(table);
        t->CanOverlayWindow = PiOvlyCanOverlayWindow;
        t->CreateOverlayWindow = PiOvlyCreateOverlayWindow;
        t->DestroyOverlayWindow = PiOvlyDestroyOverlayWindow;
        t->StartOverlayWindow = PiOvlyStartOverlayWindow;
        t->SetOverlayWindowPos = PiOvlySetOverlayWindowPos;
        // Getting, setting and the extra command below all lead to one routine, which checks the
        // port and then answers that the call is not supported.
        t->GetOverlayParameters = Reserved(PiOvlyGetOverlayParameters);
        t->SetOverlayParameters = Reserved(PiOvlyGetOverlayParameters);
        t->EditOverlayParameters = Reserved(PiOvlyEditOverlayParameters);
        // Reserved yields only the reserved type, so the cast to this field's own type is spelled
        // out.
        t->ExtraCommand = reinterpret_cast<vr::PiExtraCommandFn*>(
            reinterpret_cast<void (*)()>(PiOvlyGetOverlayParameters));
        break;
    }
    // Not reached: the first switch has already turned other plug types away.
    default: break;
    }
    return static_cast<int32_t>(size);
}

// --- port ---------------------------------------------------------------------

KISO_CAPI int32_t PiPortGetModuleIdTable(uint32_t moduleType, int32_t* ids, int32_t count, int32_t) {
    const auto& modules = ProcessModuleTable().modules();
    if (moduleType != vr::kModuleTypeDecoder) return vr::kErrWrongModuleType;
    if (modules.empty()) return kNoModules;
    for (int32_t i = 0; ids && i < count && i < static_cast<int32_t>(modules.size()); ++i)
        ids[i] = modules[static_cast<size_t>(i)]->id();
    return static_cast<int32_t>(modules.size());
}

// The name belongs to the session and is not the caller's to free. Since the result is a pointer,
// the lookup code travels through error, which is set to 0 on success and may be null.
KISO_CAPI const char* PiPortGetModuleName(uint32_t moduleType, uint32_t moduleId, int32_t* error, int32_t) {
    int32_t e = 0;
    DecodeSession* s = SessionOfModule(moduleType, moduleId, &e);
    if (error) *error = s ? 0 : e;
    return s ? s->name().c_str() : nullptr;
}

KISO_CAPI int32_t PiPortGetPortTypeTable(uint32_t moduleType, uint32_t moduleId, int32_t* out, int32_t count,
                                         int32_t) {
    int32_t e = 0;
    // The session itself is not needed; the lookup only validates the module and supplies the code
    // for a bad one.
    if (!SessionOfModule(moduleType, moduleId, &e)) return e;
    // One port type exists, number 0, and the count of 1 is returned whether or not there was room
    // to store it.
    if (out && count > 0) out[0] = 0;
    return 1;
}

KISO_CAPI const char* PiPortGetPortName(uint32_t moduleType, uint32_t moduleId, uint32_t portType, int32_t* error,
                                        int32_t) {
    int32_t e = 0;
    if (!SessionOfModule(moduleType, moduleId, &e)) {
        if (error) *error = e;
        return nullptr;
    }
    // Checked after the module, so an unknown module is reported in preference to an unknown port
    // type.
    if (portType != 0) {
        if (error) *error = kUnknownPortType;
        return nullptr;
    }
    if (error) *error = 0;
    return kPortName;
}

// Only the port is validated. The parameter buffer is neither read nor written, and 0 means no
// more than that the port was found.
KISO_CAPI int32_t PiPortGetPortParameters(const vr::PortInfo* port, void*, int32_t, int32_t, int32_t) {
    int32_t e = 0;
    return SessionOfPort(port, &e) ? 0 : e;
}

// Accepts any parameters for a known port and stores nothing.
KISO_CAPI int32_t PiPortSetPortParameters(const vr::PortInfo* port, const void*, int32_t, int32_t) {
    int32_t e = 0;
    return SessionOfPort(port, &e) ? 0 : e;
}

// No extra command exists for ports, but a bad port is still reported with its own lookup code
// rather than -5.
KISO_CAPI int32_t PiPortExtraCommand(const vr::PortInfo* port, int32_t, void*, void*) {
    int32_t e = 0;
    return SessionOfPort(port, &e) ? kNotSupported : e;
}

// --- decoder ----------------------------------------------------------------------

KISO_CAPI int32_t PiDecInitModule(uint32_t moduleType, uint32_t moduleId, int32_t, int32_t) {
    int32_t e = 0;
    DecodeSession* s = SessionOfModule(moduleType, moduleId, &e);
    return s ? s->InitModule() : e;
}

// Of the two trailing integers only the flags reach the session; the last one is ignored, as in
// the other slots of this table that leave it unnamed.
KISO_CAPI int32_t PiDecTermModule(uint32_t moduleType, uint32_t moduleId, int32_t flags, int32_t) {
    int32_t e = 0;
    DecodeSession* s = SessionOfModule(moduleType, moduleId, &e);
    return s ? s->TermModule(flags) : e;
}

KISO_CAPI int32_t PiDecGetCurrentStatus(const vr::PortInfo* port, vr::PiStatusRecord* status, int32_t) {
    int32_t e = 0;
    DecodeSession* s = SessionOfPort(port, &e);
    return s ? s->GetCurrentStatus(status) : e;
}

// Gives back the resource pointer that the resource-bound slots below take as their first
// argument. A null result needs a reason, so a failed port lookup puts its code into error; after
// a successful lookup the session receives the same error pointer and may set it itself.
KISO_CAPI void* PiDecAllocDecodeResources(const vr::PortInfo* port, const vr::PiCallbackTable* callbacks,
                                          const vr::PiStreamIoBlock* streamIo, int32_t* error, int32_t) {
    if (error) *error = 0;
    int32_t e = 0;
    DecodeSession* s = SessionOfPort(port, &e);
    if (!s) {
        if (error) *error = e;
        return nullptr;
    }
    return s->AllocDecodeResources(callbacks, streamIo, error);
}

namespace {

// The session of a resource-bound slot does the call; otherwise the lookup
// code is the answer.
template <class F>
int32_t OnResource(const void* resource, F call) {
    // The callable runs before this function returns, which is why the slots' lambdas may capture
    // their parameters by reference. If one were kept for later, those references would dangle.
    int32_t lookup = 0;
    DecodeSession* s = SessionOfResource(resource, &lookup);
    return s ? call(*s) : lookup;
}

// The same for a slot that names its port.
template <class F>
int32_t OnPort(const vr::PortInfo* port, F call) {
    int32_t lookup = 0;
    DecodeSession* s = SessionOfPort(port, &lookup);
    return s ? call(*s) : lookup;
}

}  // namespace

KISO_CAPI int32_t PiDecFreeDecodeResources(void* resource, int32_t) {
    return OnResource(resource, [&](DecodeSession& s) { return s.FreeDecodeResources(); });
}

KISO_CAPI int32_t PiDecQueryDecodeStreams(void* resource, int32_t* s1, int32_t* s2, int32_t* s3, int32_t* s4,
                                          int32_t* s5, int32_t) {
    return OnResource(resource, [&](DecodeSession& s) { return s.QueryDecodeStreams(s1, s2, s3, s4, s5); });
}

KISO_CAPI int32_t PiDecSelectDecodeStreams(void* resource, int32_t* s1, int32_t* s2, int32_t* s3, int32_t* s4,
                                           int32_t s5, int32_t) {
    return OnResource(resource, [&](DecodeSession& s) { return s.SelectDecodeStreams(s1, s2, s3, s4, s5); });
}

KISO_CAPI int32_t PiDecSetVobInfoPack(void* resource, const void* pack, int32_t) {
    // Refused before the lookup, so a null pack gives -2 even when the resource is unknown too.
    if (!pack) return kBadArgument;
    return OnResource(resource, [&](DecodeSession& s) {
        // Nothing checks the type behind the untyped pointer: the caller must pass a VrIfoCaches.
        return s.SetVobInfoPack(static_cast<const vr::ifo::VrIfoCaches*>(pack));
    });
}

KISO_CAPI int32_t PiDecSetProgram(void* resource, const void* program, int32_t) {
    // The same order as in PiDecSetVobInfoPack: a null argument first, then the resource. The
    // pointer must lead to a VrTaggedList.
    if (!program) return kBadArgument;
    return OnResource(resource, [&](DecodeSession& s) {
        return s.SetProgram(static_cast<const vr::ifo::VrTaggedList*>(program));
    });
}

KISO_CAPI int32_t PiDecDecodeStart(void* resource, int32_t start, int32_t count, const void* speed,
                                   int32_t userValue, int32_t flags, int32_t) {
    return OnResource(resource, [&](DecodeSession& s) {
        // The speed comes untyped and is read as 32-bit integers. A null is passed on as it is, so
        // its meaning is left to the session.
        return s.DecodeStart(start, count, static_cast<const int32_t*>(speed), userValue, flags);
    });
}

KISO_CAPI int32_t PiDecDecodeControl(void* resource, int32_t mask, const void* speed, int32_t* s2, int32_t* s3,
                                     int32_t* s4, int32_t flags, int32_t) {
    return OnResource(resource, [&](DecodeSession& s) {
        // mask and flags go through unchanged, and s2 to s4 are handed over as pointers, so the
        // session sees the caller's own variables and any of them may be null.
        return s.DecodeControl(mask, static_cast<const int32_t*>(speed), s2, s3, s4, flags);
    });
}

KISO_CAPI int32_t PiDecDecodeStop(void* resource, int32_t) {
    return OnResource(resource, [](DecodeSession& s) { return s.DecodeStop(); });
}

// The pointer argument is ignored and not written, so a caller must not expect a result in it.
KISO_CAPI int32_t PiDecDecodeSeek(void* resource, int32_t frame, int32_t flags, int32_t*, int32_t) {
    return OnResource(resource, [&](DecodeSession& s) { return s.DecodeSeek(frame, flags); });
}

KISO_CAPI int32_t PiDecDecodeOneFrame(void* resource, int32_t frame, int32_t flags, int32_t width, int32_t height,
                                      uint32_t format, void** out, int32_t) {
    return OnResource(resource, [&](DecodeSession& s) {
        return s.DecodeOneFrame(frame, flags, width, height, format, out);
    });
}

// Answers without looking at the resource, so even an invalid one gets -5; the port and overlay
// slots that are not supported check their port first.
KISO_CAPI int32_t PiDecDecodeStartByTrigger(void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    return kNotSupported;
}

KISO_CAPI int32_t PiDecExtraCommand(const vr::PortInfo* port, int32_t code, void* in, void* out) {
    // Decoding a still buffer is a static routine that works from in and out alone. It is tested
    // before the lookup, so this one code works with a null or unknown port.
    if (code == kiso::playback::kCmdDecodeStillBuffer) return DecodeSession::DecodeStillBuffer(in, out);
    int32_t e = 0;
    DecodeSession* s = SessionOfPort(port, &e);
    return s ? s->ExtraCommand(code, in, out) : e;
}

// --- overlay -----------------------------------------------------------------------

KISO_CAPI int32_t PiOvlyCanOverlayWindow(const vr::PortInfo* port, vr::PiWindow, int32_t, int32_t, int32_t,
                                         vr::PiOverlayCaps* caps, int32_t) {
    return OnPort(port, [&](DecodeSession& s) { return s.CanOverlayWindow(caps); });
}

// When the port lookup fails, its code is the return value and error is not written; only the
// session's own call receives that pointer.
KISO_CAPI int32_t PiOvlyCreateOverlayWindow(const vr::PortInfo* port, vr::PiWindow owner, int32_t* error, int32_t x,
                                            int32_t y, int32_t width, int32_t height, int32_t, int32_t) {
    return OnPort(port, [&](DecodeSession& s) { return s.CreateOverlayWindow(owner, error, x, y, width, height); });
}

// Neither integer is passed on, so the port alone decides whose overlay goes away.
KISO_CAPI int32_t PiOvlyDestroyOverlayWindow(const vr::PortInfo* port, int32_t, int32_t) {
    return OnPort(port, [&](DecodeSession& s) { return s.DestroyOverlayWindow(); });
}

KISO_CAPI int32_t PiOvlyStartOverlayWindow(const vr::PortInfo* port, int32_t show, int32_t, int32_t) {
    return OnPort(port, [&](DecodeSession& s) { return s.StartOverlayWindow(show); });
}

KISO_CAPI int32_t PiOvlySetOverlayWindowPos(const vr::PortInfo* port, int32_t x, int32_t y, int32_t width,
                                            int32_t height, int32_t flags, int32_t, int32_t) {
    return OnPort(port, [&](DecodeSession& s) { return s.SetOverlayWindowPos(x, y, width, height, flags); });
}

// Stands behind the get, set and extra-command slots of the overlay table. It touches no
// parameters: a known port gives -5, a bad one its lookup code.
KISO_CAPI int32_t PiOvlyGetOverlayParameters(const vr::PortInfo* port, int32_t, int32_t, int32_t) {
    int32_t e = 0;
    return SessionOfPort(port, &e) ? kNotSupported : e;
}

KISO_CAPI int32_t PiOvlyEditOverlayParameters(const vr::PortInfo* port, int32_t, int32_t, int32_t, int32_t) {
    int32_t e = 0;
    return SessionOfPort(port, &e) ? kNotSupported : e;
}

// One routine serves several slots, under each of their names.
KISO_CAPI int32_t PiOvlySetOverlayParameters(const vr::PortInfo* port, int32_t, int32_t, int32_t)
    __attribute__((alias("PiOvlyGetOverlayParameters")));
// The alias attribute takes the symbol name as a string, so it needs the target to have C linkage
// and to be defined in this same source file. Renaming PiOvlyGetOverlayParameters means changing
// the string as well, which the compiler cannot do through the identifier.
KISO_CAPI int32_t PiOvlyExtraCommand(const vr::PortInfo* port, int32_t, int32_t, int32_t)
    __attribute__((alias("PiOvlyGetOverlayParameters")));
// Exports under its own name the routine that the port table already stores in its
// EditPortParameters field.
KISO_CAPI int32_t PiPortEditPortParameters(const vr::PortInfo* port, void*, int32_t, int32_t, int32_t)
    __attribute__((alias("PiPortGetPortParameters")));
