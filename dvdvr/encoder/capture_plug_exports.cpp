// The encoder plug-in's exported entry points: the information record, the
// plug types, the port, encoder and overlay tables, and each slot, which
// finds the module object and hands the call on.
#include <cstring>

#include "dvdvr/encoder/enc_plugin_module.h"
#include "kiso/export.h"
#include "vr/plugin_interface.h"

using kiso::vr::CEncPluginModule;
using kiso::vr::EncModuleOfPort;
using kiso::vr::EncModuleOfResource;
using kiso::vr::EncModuleOfType;

namespace {

constexpr char kEncDescription[] = "Encoder Plugin V3";
constexpr char kEncModuleName[] = "Encoder generic module";
constexpr const char* kEncPortNames[] = {"Composite", "S-Video", "Tuner"};
// Codes with the top bit set, so they turn negative as int32_t and can't be taken for a count or a
// size. The two differ by one and belong to different calls: the module table and the overlay
// query.
constexpr int32_t kEncNoModuleTable = static_cast<int32_t>(0xFF7FFFFEu);
constexpr int32_t kEncNoOverlay = static_cast<int32_t>(0xFF7FFFFFu);
constexpr int32_t kEncNoWindow = -1;
constexpr int32_t kEncNotLoaded = -1;

// The module of a port, or the check's code.
template <typename Call>
int32_t OnEncPort(const vr::PortInfo* port, Call call) {
    // The lookup writes its reason into e when it finds no module; call runs only with a module,
    // so the lambdas below can take a reference without a null check.
    int32_t e = 0;
    CEncPluginModule* m = EncModuleOfPort(port, &e);
    return m ? call(*m) : e;
}

// The same pattern for the calls that carry an encode resource in place of a port; the pointer
// serves only to find the module and is not handed to call.
template <typename Call>
int32_t OnEncResource(const void* resource, Call call) {
    int32_t e = 0;
    CEncPluginModule* m = EncModuleOfResource(resource, &e);
    return m ? call(*m) : e;
}

}  // namespace

// --- common entry points --------------------------------------------------------

KISO_CAPI int32_t PiCmQueryPlugInInfo(vr::PiPlugInInfo* info, int32_t count) {
    // Comes first, so that after a failed attach no attempt is made to create the module.
    if (kiso::vr::CapturePlugAttachFailed()) return kEncNotLoaded;
    // This query is the one entry point here that calls EnsureEncPluginModule; the others look the
    // module up and fail without it. A host should therefore ask for this record before anything
    // else.
    if (!kiso::vr::EnsureEncPluginModule()) {
        // The answer is still 1 without a module, so the zeroed records are what tells the host
        // that nothing is there. All count records are cleared here, while the success path below
        // writes the first one only.
        if (info && count > 0) std::memset(info, 0, sizeof *info * static_cast<size_t>(count));
        return 1;
    }
    if (info && count > 0) {
        std::memset(info, 0, sizeof *info);
        const uint8_t flags[8] = {0, 2, 0, 0, 0, 1, 0, 0};
        std::memcpy(info->flags, flags, sizeof flags);
        info->category = vr::kCategoryEncoder;
        info->moduleType = vr::kModuleTypeEncoder;
        // Points at a constant of this library, so the host must not free it, nor use it once the
        // library is unloaded.
        info->description = kEncDescription;
    }
    return 1;
}

KISO_CAPI int32_t PiCmQueryPlugTypeTbl(uint32_t, int32_t* out, int32_t count) {
    if (!kiso::vr::EncPluginModule()) return 0;
    // All or nothing: with room for fewer than three types nothing is written, yet 3 is returned.
    // A host can thus pass null first to learn the size.
    if (out && count >= 3) {
        out[0] = vr::kPlugTypeEnc;
        out[1] = vr::kPlugTypePort;
        out[2] = vr::kPlugTypeOvly;
    }
    return 3;
}

// Declared ahead because the table query below takes their addresses, while the definitions follow
// in groups after it. Each declaration must keep the exact signature of its definition, as C
// linkage allows no overloads.
KISO_CAPI int32_t PiPortGetModuleIdTable(uint32_t, int32_t*, int32_t, int32_t);
KISO_CAPI const char* PiPortGetModuleName(uint32_t, uint32_t, int32_t*, int32_t);
KISO_CAPI int32_t PiPortGetPortTypeTable(uint32_t, uint32_t, int32_t*, int32_t, int32_t);
KISO_CAPI const char* PiPortGetPortName(uint32_t, uint32_t, uint32_t, int32_t*, int32_t);
KISO_CAPI int32_t PiPortGetPortParameters(const vr::PortInfo*, void*, int32_t, int32_t, int32_t);
KISO_CAPI int32_t PiPortSetPortParameters(const vr::PortInfo*, const void*, int32_t, int32_t);
KISO_CAPI int32_t PiPortExtraCommand(const vr::PortInfo*, int32_t, void*, void*);
KISO_CAPI int32_t PiEncInitModule(uint32_t, uint32_t, int32_t, int32_t);
KISO_CAPI int32_t PiEncTermModule(uint32_t, uint32_t, int32_t, int32_t);
KISO_CAPI int32_t PiEncGetCurrentStatus(const vr::PortInfo*, vr::PiStatusRecord*, void*);
KISO_CAPI void* PiEncAllocEncodeResources(const vr::PortInfo*, const vr::PiCallbackTable*, const vr::PiStreamIoBlock*,
                                          int32_t*, int32_t);
KISO_CAPI int32_t PiEncFreeEncodeResources(void*, int32_t);
KISO_CAPI int32_t PiEncQueryEncoderCapability(void*, void*, int32_t);
KISO_CAPI int32_t PiEncQueryParamCandidates(void*, int32_t, int32_t, const void*, int32_t, int32_t, uint32_t*, int32_t,
                                            int32_t);
KISO_CAPI int32_t PiEncGetEncodeParameters(void*, void*, void*, void*, int32_t, int32_t);
KISO_CAPI int32_t PiEncSetEncodeParameters(void*, const void*, const void*, const void*, int32_t);
KISO_CAPI int32_t PiEncEncodeStart(void*, int32_t, int32_t, void*, intptr_t, intptr_t, int32_t, int32_t, int32_t);
KISO_CAPI int32_t PiEncEncodeStop(void*, int32_t);
KISO_CAPI int32_t PiEncEncodeStartByTrigger();
KISO_CAPI int32_t PiEncEncodePause();
KISO_CAPI int32_t PiEncExtraCommand(const vr::PortInfo*, int32_t, void*, void*);
KISO_CAPI int32_t PiOvlyCanOverlayWindow(const vr::PortInfo*, vr::PiWindow, int32_t, int32_t, int32_t,
                                         vr::PiOverlayCaps*, int32_t);
KISO_CAPI int32_t PiOvlyCreateOverlayWindow(const vr::PortInfo*, vr::PiWindow, int32_t*, int32_t, int32_t, int32_t,
                                            int32_t, int32_t, int32_t);
KISO_CAPI int32_t PiOvlyDestroyOverlayWindow(const vr::PortInfo*, int32_t, int32_t);
KISO_CAPI int32_t PiOvlyStartOverlayWindow(const vr::PortInfo*, int32_t, int32_t, int32_t);
KISO_CAPI int32_t PiOvlySetOverlayWindowPos(const vr::PortInfo*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                            int32_t, int32_t);
KISO_CAPI int32_t PiOvlyEditOverlayParameters();

KISO_CAPI int32_t PiCmQueryPlugProcTable(vr::PiProcTableHeader* table) {
    // The caller fills in version, plug type and size before the call; these header fields choose
    // the layout written below.
    if (!table || table->version != vr::kProcTableVersion) return kiso::vr::kEncBadArgument;
    if (!kiso::vr::EncPluginModule()) return kiso::vr::kEncNotSupported;
    // Unknown types are turned away before their size is asked for, so the size compared below
    // belongs to one of the three known tables.
    switch (table->plugType) {
        case vr::kPlugTypePort:
        case vr::kPlugTypeEnc:
        case vr::kPlugTypeOvly: break;
        default: return kiso::vr::kEncNotSupported;
    }
    const uint32_t size = vr::ProcTableSize(table->plugType);
    // Too small a table is left untouched and the needed size returned. Success returns that same
    // number, so the caller must compare it with its own size to tell the two apart.
    if (table->size < size) return static_cast<int32_t>(size);
    switch (table->plugType) {
        case vr::kPlugTypePort: {
            // The header is the start of the full table, and the size check above is what permits
            // writing past it. This holds for all three casts.
            auto* t = reinterpret_cast<vr::PiPortProcTable*>(table);
            t->GetModuleIdTable = PiPortGetModuleIdTable;
            t->GetModuleName = PiPortGetModuleName;
            t->GetPortTypeTable = PiPortGetPortTypeTable;
            t->GetPortName = PiPortGetPortName;
            t->GetPortParameters = PiPortGetPortParameters;
            t->SetPortParameters = PiPortSetPortParameters;
            // The edit slot holds the get routine itself, so both check the port and answer 0. A
            // change to PiPortGetPortParameters changes editing as well.
            t->EditPortParameters = PiPortGetPortParameters;
            t->ExtraCommand = PiPortExtraCommand;
            break;
        }
        case vr::kPlugTypeEnc: {
            auto* t = reinterpret_cast<vr::PiEncProcTable*>(table);
            t->InitModule = PiEncInitModule;
            t->TermModule = PiEncTermModule;
            t->GetCurrentStatus = PiEncGetCurrentStatus;
            t->AllocEncodeResources = PiEncAllocEncodeResources;
            t->FreeEncodeResources = PiEncFreeEncodeResources;
            t->QueryEncoderCapability = PiEncQueryEncoderCapability;
            t->QueryParamCandidates = PiEncQueryParamCandidates;
            t->GetEncodeParameters = PiEncGetEncodeParameters;
            t->SetEncodeParameters = PiEncSetEncodeParameters;
            t->EncodeStart = PiEncEncodeStart;
            t->EncodeStop = PiEncEncodeStop;
            t->EncodeStartByTrigger = PiEncEncodeStartByTrigger;
            t->EncodePause = PiEncEncodePause;
            t->ExtraCommand = PiEncExtraCommand;
            break;
        }
        case vr::kPlugTypeOvly: {
            auto* t = reinterpret_cast<vr::PiOvlyProcTable*>(table);
            t->CanOverlayWindow = PiOvlyCanOverlayWindow;
            t->CreateOverlayWindow = PiOvlyCreateOverlayWindow;
            t->DestroyOverlayWindow = PiOvlyDestroyOverlayWindow;
            t->StartOverlayWindow = PiOvlyStartOverlayWindow;
            t->SetOverlayWindowPos = PiOvlySetOverlayWindowPos;
            // The get, set and extra command slots share one stub, so the host finds a function to
            // call in each of them instead of a null pointer.
            t->GetOverlayParameters = PiEncEncodePause;
            t->SetOverlayParameters = PiEncEncodePause;
            t->EditOverlayParameters = PiOvlyEditOverlayParameters;
            // This slot has the type of an extra command with arguments, which the stub does not
            // declare, so it needs a cast; the two slots above take the stub as it is.
            t->ExtraCommand = reinterpret_cast<vr::PiExtraCommandFn*>(reinterpret_cast<void (*)()>(PiEncEncodePause));
            break;
        }
        default: break;
    }
    return static_cast<int32_t>(size);
}

// --- port ---------------------------------------------------------------------

KISO_CAPI int32_t PiPortGetModuleIdTable(uint32_t, int32_t* ids, int32_t count, int32_t) {
    // Answers a code of its own here, where the plug type query answers 0 for the same state.
    if (!kiso::vr::EncPluginModule()) return kEncNoModuleTable;
    // There is one module and its id is 0; the count of 1 is returned even when the caller gave no
    // room for it.
    if (ids && count > 0) ids[0] = 0;
    return 1;
}

KISO_CAPI const char* PiPortGetModuleName(uint32_t moduleType, uint32_t, int32_t* error, int32_t) {
    int32_t e = 0;
    const bool ok = EncModuleOfType(moduleType, &e) != nullptr;
    // Written on success too, so the caller need not clear it first. The returned name is a
    // constant that the caller must not free.
    if (error) *error = e;
    return ok ? kEncModuleName : nullptr;
}

KISO_CAPI int32_t PiPortGetPortTypeTable(uint32_t, uint32_t, int32_t* out, int32_t count, int32_t) {
    if (out && count > 0) {
        // Unlike the plug type query this fills as much as fits: a count of 2 writes 0 and 1 and
        // still returns 3. The numbers are the indexes into kEncPortNames, so the two must grow
        // together. No module is needed for the answer.
        const int32_t n = count < 3 ? count : 3;
        for (int32_t i = 0; i < n; ++i) out[i] = i;
    }
    return 3;
}

KISO_CAPI const char* PiPortGetPortName(uint32_t moduleType, uint32_t, uint32_t portType, int32_t* error, int32_t) {
    int32_t e = 0;
    // The index check keeps types of 3 and above out of the name array; being unsigned, portType
    // can't be negative.
    const bool ok = EncModuleOfType(moduleType, &e) != nullptr && portType < std::size(kEncPortNames);
    // A wrong module type and a wrong port type give the same code here; the reason the lookup
    // left in e is not passed on.
    if (error) *error = ok ? 0 : kiso::vr::kEncNoModule;
    return ok ? kEncPortNames[portType] : nullptr;
}

KISO_CAPI int32_t PiPortGetPortParameters(const vr::PortInfo* port, void*, int32_t, int32_t, int32_t) {
    // Only the port is checked. The caller's buffer is left as it was, so an answer of 0 does not
    // mean that it was filled.
    return OnEncPort(port, [](CEncPluginModule&) { return 0; });
}

KISO_CAPI int32_t PiPortSetPortParameters(const vr::PortInfo* port, const void*, int32_t, int32_t) {
    // Accepts a valid port and stores nothing.
    return OnEncPort(port, [](CEncPluginModule&) { return 0; });
}

KISO_CAPI int32_t PiPortExtraCommand(const vr::PortInfo* port, int32_t, void*, void*) {
    // A bad port gives the lookup's code and a good one "not supported", so the caller can tell
    // them apart.
    return OnEncPort(port, [](CEncPluginModule&) { return kiso::vr::kEncNotSupported; });
}

// One routine serves slots 4 and 6 of the port table.
KISO_CAPI int32_t PiPortEditPortParameters(const vr::PortInfo* port, void*, int32_t, int32_t, int32_t)
    __attribute__((alias("PiPortGetPortParameters")));

// --- overlay: the plug-in has no overlay window ---------------------------------

KISO_CAPI int32_t PiOvlyCanOverlayWindow(const vr::PortInfo*, vr::PiWindow, int32_t, int32_t, int32_t,
                                         vr::PiOverlayCaps* caps, int32_t) {
    // The caller must set tag and size beforehand; a block of another layout is refused before
    // anything is written to it.
    if (!caps || caps->tag != vr::kOverlayCapsTag || caps->size != sizeof(vr::PiOverlayCaps))
        return kiso::vr::kEncBadArgument;
    // The block is filled in although the answer is a refusal. Neither the port nor the module is
    // looked at, so the result is the same before the module exists.
    caps->mode = 4;
    caps->values[0] = caps->values[1] = caps->values[2] = 0;
    return kEncNoOverlay;
}

KISO_CAPI int32_t PiOvlyCreateOverlayWindow(const vr::PortInfo* port, vr::PiWindow, int32_t*, int32_t, int32_t,
                                            int32_t, int32_t, int32_t, int32_t) {
    // With a valid port the window calls from here to the position call all answer -1, and a bad
    // port gives the lookup's code. The caller's out pointer is not written.
    return OnEncPort(port, [](CEncPluginModule&) { return kEncNoWindow; });
}

KISO_CAPI int32_t PiOvlyDestroyOverlayWindow(const vr::PortInfo* port, int32_t, int32_t) {
    return OnEncPort(port, [](CEncPluginModule&) { return kEncNoWindow; });
}

KISO_CAPI int32_t PiOvlyStartOverlayWindow(const vr::PortInfo* port, int32_t, int32_t, int32_t) {
    return OnEncPort(port, [](CEncPluginModule&) { return kEncNoWindow; });
}

KISO_CAPI int32_t PiOvlySetOverlayWindowPos(const vr::PortInfo* port, int32_t, int32_t, int32_t, int32_t, int32_t,
                                            int32_t, int32_t) {
    return OnEncPort(port, [](CEncPluginModule&) { return kEncNoWindow; });
}

// Takes no port, so it answers the same whether or not the module exists.
KISO_CAPI int32_t PiOvlyEditOverlayParameters() { return kiso::vr::kEncNotSupported; }

// The one stub that answers "not supported", under each of its names.
KISO_CAPI int32_t PiEncEncodePause() { return kiso::vr::kEncNotSupported; }
// An alias needs its target defined in this same source file, and gives a further exported name to
// the same code. Changing the stub therefore changes encoder pause and these overlay calls
// together.
KISO_CAPI int32_t PiOvlyGetOverlayParameters() __attribute__((alias("PiEncEncodePause")));
KISO_CAPI int32_t PiOvlySetOverlayParameters() __attribute__((alias("PiEncEncodePause")));
KISO_CAPI int32_t PiOvlyExtraCommand() __attribute__((alias("PiEncEncodePause")));

// --- encoder --------------------------------------------------------------------

KISO_CAPI int32_t PiEncInitModule(uint32_t moduleType, uint32_t, int32_t, int32_t) {
    // Init and term come without a port or a resource, so the module is found by its type alone;
    // the other arguments are ignored except the flags of term.
    int32_t e = 0;
    CEncPluginModule* m = EncModuleOfType(moduleType, &e);
    return m ? m->InitModule() : e;
}

KISO_CAPI int32_t PiEncTermModule(uint32_t moduleType, uint32_t, int32_t flags, int32_t) {
    int32_t e = 0;
    CEncPluginModule* m = EncModuleOfType(moduleType, &e);
    return m ? m->TermModule(flags) : e;
}

KISO_CAPI int32_t PiEncGetCurrentStatus(const vr::PortInfo* port, vr::PiStatusRecord* status, void* graphStatus) {
    // Both blocks go to the module as they are; this wrapper does not check them for null.
    return OnEncPort(port, [&](CEncPluginModule& m) { return m.GetCurrentStatus(status, graphStatus); });
}

KISO_CAPI void* PiEncAllocEncodeResources(const vr::PortInfo* port, const vr::PiCallbackTable* callbacks,
                                          const vr::PiStreamIoBlock* streamIo, int32_t* error, int32_t) {
    int32_t e = 0;
    CEncPluginModule* m = EncModuleOfPort(port, &e);
    // The return value is a pointer, so the lookup's code has to travel through error, which may
    // be null. Once a module is found, error is handed on and reporting is up to the module;
    // nothing is written to it here.
    if (!m) {
        if (error) *error = e;
        return nullptr;
    }
    return m->AllocEncodeResources(port, callbacks, streamIo, error);
}

KISO_CAPI int32_t PiEncFreeEncodeResources(void* resource, int32_t) {
    // The module's method takes no argument: the resource only proves which module is meant, and
    // the module frees what it holds itself.
    return OnEncResource(resource, [](CEncPluginModule& m) { return m.FreeEncodeResources(); });
}

KISO_CAPI int32_t PiEncQueryEncoderCapability(void* resource, void* capability, int32_t) {
    return OnEncResource(resource, [&](CEncPluginModule& m) {
        // The type is taken on trust from the untyped interface, so the host must pass a block
        // laid out as PiEncCapability.
        return m.QueryCapability(static_cast<kiso::vr::PiEncCapability*>(capability));
    });
}

KISO_CAPI int32_t PiEncQueryParamCandidates(void* resource, int32_t type, int32_t, const void* block, int32_t,
                                            int32_t, uint32_t* out, int32_t count, int32_t) {
    return OnEncResource(resource, [&](CEncPluginModule& m) {
        // The block travels as bytes because its layout depends on the caller's request. The
        // unnamed numbers around it are dropped, so the module sees no length for it.
        return m.QueryParamCandidates(type, static_cast<const uint8_t*>(block), out, count);
    });
}

KISO_CAPI int32_t PiEncGetEncodeParameters(void* resource, void* attributes, void* added, void* extra, int32_t flags,
                                           int32_t) {
    // Three separate blocks are filled by one call. They are cast without a check of size or null
    // here, and flags goes along unchanged.
    return OnEncResource(resource, [&](CEncPluginModule& m) {
        return m.GetEncodeParameters(static_cast<vr::VrEncAttributes*>(attributes),
                                     static_cast<vr::VrEncVAddParams*>(added),
                                     static_cast<vr::VrEncVobExtraInfo*>(extra), flags);
    });
}

KISO_CAPI int32_t PiEncSetEncodeParameters(void* resource, const void* attributes, const void* added,
                                           const void* extra, int32_t) {
    return OnEncResource(resource, [&](CEncPluginModule& m) {
        // The same three blocks in the same order as the get call, but read only and without
        // flags.
        return m.SetEncodeParameters(static_cast<const vr::VrEncAttributes*>(attributes),
                                     static_cast<const vr::VrEncVAddParams*>(added),
                                     static_cast<const vr::VrEncVobExtraInfo*>(extra));
    });
}

KISO_CAPI int32_t PiEncEncodeStart(void* resource, int32_t, int32_t frames, void* user1, intptr_t user2,
                                   intptr_t user3, int32_t, int32_t, int32_t) {
    return OnEncResource(resource,
                         [&](CEncPluginModule& m) { return m.EncodeStart(frames, user1, user2, user3); });
}

KISO_CAPI int32_t PiEncEncodeStop(void* resource, int32_t) {
    return OnEncResource(resource, [](CEncPluginModule& m) { return m.EncodeStop(); });
}

// Answers without looking for a module, and ignores whether an encode is running.
KISO_CAPI int32_t PiEncEncodeStartByTrigger() { return kiso::vr::kEncNotSupported; }

KISO_CAPI int32_t PiEncExtraCommand(const vr::PortInfo* port, int32_t code, void* in, void* out) {
    // The meaning of in and out depends on the code, so they stay untyped up to the module. The
    // port version of this call, in contrast, refuses every code.
    return OnEncPort(port, [&](CEncPluginModule& m) { return m.ExtraCommand(code, in, out); });
}
