// The playback exports: allocate and free a playback's decoder resources,
// pass overlay calls through, start, seek, stop and control a playback of
// a program, playlist or cell table, report its position and select its
// streams.
#include <new>
#include <thread>

#include "dvdvr/engine/VRFolder/export_checks.h"
#include "dvdvr/engine/VRLib/init_api.h"
#include "dvdvr/engine/VRPlay/ply_resource.h"
#include "dvdvr/engine/common/dbg_log.h"
#include "dvdvr/engine/common/engine_lock.h"
#include "dvdvr/engine/manage/plugin_management.h"
#include "platform/registry/registry.h"
#include "vr/vr_engine.h"

namespace vr {
namespace {

constexpr char kThumbnailDecoderKey[] = "Software\\Corvane\\VREngine\\Plugin\\Default decoder for thumbnail";

template <class Fn, class... Args>
Result CallPlaySlot(Fn* slot, const char* name, Args... args) {
    return vr::CallSlot(kLogPlay, slot, name, args...);
}

// The port of the thumbnail decoder named in the registry.
Result ThumbnailDecoderPort(PortInfo& port) {
    // All four values must be present, or there is no thumbnail decoder. The two arrays run in
    // parallel, so a new field needs an entry in both and a higher loop limit. After a failure
    // `port` may be partly filled.
    kiso::reg::Key key;
    if (kiso::reg::Key::Open(kiso::reg::Root::LocalMachine, kThumbnailDecoderKey, key) != kiso::reg::kOk)
        return kErrNotOffered;
    port = PortInfo{};
    uint32_t* fields[] = {&port.moduleType, &port.moduleId, &port.portType, &port.subParam};
    const char* names[] = {"moduleType", "moduleId", "portType", "subParam"};
    for (size_t i = 0; i < 4; ++i)
        if (key.QueryDword(names[i], *fields[i]) != kiso::reg::kOk) return kErrNotOffered;
    return kOk;
}

// Dropping the registry's pointer may destroy the record, so a caller that goes on using it needs
// a shared_ptr of its own.
void Unregister(const PlyRecord* ply) {
    PlyRegistryState& r = PlyRegistry();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.records, [&](const auto& p) { return p.get() == ply; });
}

// Notes a module once, however many playbacks used it: a second record with the same type and id
// adds nothing. If memory is short the entry is skipped, and freeing the playback goes on.
void ListForTermination(const PlyRecord& ply) {
    PlyRegistryState& r = PlyRegistry();
    for (const PlyTermEntry& t : r.terminate)
        if (t.moduleType == ply.port.moduleType && t.moduleId == ply.port.moduleId) return;
    try {
        r.terminate.push_back(PlyTermEntry{ply.dec, ply.port.moduleType, ply.port.moduleId});
    } catch (const std::bad_alloc&) {
    }
}

Result DecodeStart(PlyRecord& ply, int32_t start, int32_t duration, const VrPlySpeed* speed, int32_t value,
                   int32_t flags, int32_t reserved) {
    if (!ply.dec.DecodeStart) return kErrNotOffered;
    const Result rc = ply.dec.DecodeStart(ply.handle.decodeResource, start, duration, speed, value, flags, reserved);
    if (rc != kOk) LogError(kLogPlay, "MgDecDecodeStart err(%08x)", unsigned(rc));
    return rc;
}

// Loads a program's or playlist's table for a call that plays it.
CtTable* LoadTable(PlyRecord& ply, int32_t selector, int32_t id, int32_t* err) {
    // `err` must not be null, as the failure log reads it. The table belongs to the caller, who
    // gives it back with FreeTable.
    VrCellTable* t = VRCtLoad(ply.handle.disc, selector, id, err, 0);
    if (!t) LogError(kLogPlay, "VRCtLoad err(%08x)", unsigned(*err));
    return t ? CtFindTable(t) : nullptr;
}

// Takes null, which VRPlySeek passes when no table was loaded.
void FreeTable(CtTable* ct) {
    if (ct) CTFreeCt(&ct->t);
}

// Queries the five stream values; a failure is only logged.
void QueryStreams(PlyRecord& ply, int32_t (&s)[5]) {
    // The order is fixed: s[0] is the still-audio type, s[1] and s[2] are the two audio values,
    // s[3] is the one VRPlySPSelect handles. Callers zero the array first, so a decoder that fills
    // nothing leaves zeros.
    CallPlaySlot(ply.dec.QueryDecodeStreams, "DecQueryDecodeStreams", ply.handle.decodeResource, &s[0], &s[1], &s[2],
             &s[3], &s[4], 0);
}

// The first four go by address and may come back changed, the fifth by value. Callers therefore
// copy their values out of the array afterwards.
Result SelectStreams(PlyRecord& ply, int32_t (&s)[5]) {
    return CallPlaySlot(ply.dec.SelectDecodeStreams, "DecSelectDecodeStreams", ply.handle.decodeResource, &s[0], &s[1],
                    &s[2], &s[3], s[4], 0);
}

}  // namespace

// The overlay and the decoder resources are released while the record is still whole, and
// Unregister comes last because it can destroy `ply`. The caller holds a shared_ptr across the
// call. The record goes even when the decoder reports an error; that code is only passed on.
Result PlyFreeRecord(PlyRecord& ply) {
    ply.overlay.Destroy(ply.port);
    const Result rc = CallPlaySlot(ply.dec.FreeDecodeResources, "DecFreeDecodeResources", ply.handle.decodeResource, 0);
    ListForTermination(ply);
    ply.handle.tag = 0;  // a stale handle is refused from here on
    ply.caches.reset();
    Unregister(&ply);
    return rc;
}

// Selecting sets all five values at once, so the current ones are queried first, and s[3] and s[4]
// go back as they were. s[0] is taken from PlyStillAudioType, not from the caller. The outputs
// then show the values as the decoder left them.
Result PlyAudioSelect(PlyRecord& ply, bool get, int32_t* first, int32_t* second) {
    int32_t s[5] = {};
    QueryStreams(ply, s);
    if (get) {
        *first = s[1];
        *second = s[2];
        return kOk;
    }
    s[0] = PlyStillAudioType(ply);
    s[1] = *first;
    s[2] = *second;
    const Result rc = SelectStreams(ply, s);
    *first = s[1];
    *second = s[2];
    return rc;
}

}  // namespace vr

using namespace vr;

// Builds the record in a fixed order: decoder module, overlay, decoder resources, registry. The
// other exports find a playback through the registry, so registration comes after the parts they
// need. A null `port` means the thumbnail decoder; a null `disc` gives a playback without a file
// system. On plain success `error` is not written.
KISO_CAPI VrPlyResource* VRPlyAllocResources(VrDiscHandle* disc, const PortInfo* port, const VrPlyClientBlock* client,
                                             VrOverlayBlock* overlay, int32_t* error, int32_t) {
    auto lock = LockEngine();
    int32_t scratch = 0;
    int32_t& err = error ? *error : scratch;
    PortInfo own{};
    if (!port) {
        if (Result rc = ThumbnailDecoderPort(own); rc != kOk) {
            err = rc;
            return nullptr;
        }
        port = &own;
    }
    LogTrace(kLogPlay, "VRPlyAllocResources hVrDisc(%p) moduleType(%08x) moduleId(%d) portType(%d)",
             static_cast<void*>(disc), port->moduleType, port->moduleId, port->portType);
    if (disc && !LibFindDiscHandle(disc)) {
        err = kErrParam;
        return nullptr;
    }
    // A port carries one playback. The old one is freed before the new one is built, so a later
    // failure leaves the port with none. `old` keeps the record alive while PlyFreeRecord
    // unregisters it.
    if (const auto old = PlyFindByPort(*port)) PlyFreeRecord(*old);

    std::shared_ptr<PlyRecord> ply;
    try {
        ply = std::make_shared<PlyRecord>();
    } catch (const std::bad_alloc&) {
        err = kErrNoMemory;
        return nullptr;
    }
    ply->handle = VrPlyResource{kTagPlyResource, sizeof(VrPlyResource), 0, nullptr, disc};
    ply->port = *port;
    if (client) ply->client = *client;
    ply->decBound = BindProcTable(port->moduleType, kCategoryDecoder, ply->dec) == kOk;
    BindProcTable(port->moduleType, kCategoryDecoder, ply->portTable);
    ply->overlay.Bind(kLogPlay, kCategoryDecoder, *port, overlay);
    const Result init = ply->dec.InitModule ? ply->dec.InitModule(port->moduleType, port->moduleId, 0, 0)
                                            : kErrNotOffered;
    // kErrBusy is accepted like kOk; every other code ends the call before decoder resources are
    // asked for.
    if (init != kOk && init != kErrBusy) {
        LogError(kLogPlay, "MgDecInitModule err(%08x)", unsigned(init));
        err = init;
        return nullptr;
    }

    ply->overlay.BeforeResources(*port, overlay);

    PiCallbackTable callbacks{};
    callbacks.tag = kDecCallbackTag;
    callbacks.size = sizeof(PiCallbackTable);
    callbacks.dec = PiDecCallbacks{OnDecStopCallback, {}};
    auto streamIo = std::make_unique<PiStreamIoBlock>();
    *streamIo = PiStreamIoBlock{};
    // The block carries the disc's file-system handle and a copy of its FSIO table for the
    // decoder's reads. Without a disc both stay zeroed and only the rates are set.
    if (disc) {
        streamIo->fsDisc = disc->fsDisc;
        streamIo->fsio = *disc->fsio;
    }
    streamIo->rate = kStreamRateDefault;
    streamIo->peakRate = kStreamRateDefault;
    int32_t allocError = 0;
    ply->handle.decodeResource = ply->dec.AllocDecodeResources
                                     ? ply->dec.AllocDecodeResources(port, &callbacks, streamIo.get(), &allocError, 0)
                                     : nullptr;
    // A missing slot and a refusing plug-in both end here. A plug-in that gives null without a
    // code is reported as kErrGeneral, so the caller does not see null with a zero code.
    if (!ply->handle.decodeResource) {
        if (!ply->dec.AllocDecodeResources) allocError = kErrNotOffered;
        ply->overlay.Destroy(*port);
        err = allocError ? allocError : kErrGeneral;
        return nullptr;
    }
    // The decoder resource starts with a head that names its port. That port replaces the
    // requested one in the record, and later lookups by port go by it.
    ply->port = static_cast<const PiResourceHead*>(ply->handle.decodeResource)->port;

    {
        if (Result rc = ply->overlay.AfterResources(*port, overlay); rc != kOk) {
            CallPlaySlot(ply->dec.FreeDecodeResources, "DecFreeDecodeResources", ply->handle.decodeResource, 0);
            err = rc;
            return nullptr;
        }
    }
    bool registered = false;
    {
        PlyRegistryState& r = PlyRegistry();
        std::lock_guard reg(r.mutex);
        try {
            r.records.push_back(ply);
            registered = true;
        } catch (const std::bad_alloc&) {
            err = kErrNoMemory;
        }
    }
    if (!registered) {
        CallPlaySlot(ply->dec.FreeDecodeResources, "DecFreeDecodeResources", ply->handle.decodeResource, 0);
        return nullptr;
    }
    PlyListenForReloads();
    if (ply->overlay.HasWindow()) {
        // This export finds the handle through the registry, so it must follow the registration.
        // Its failure does not undo the playback: the handle is returned together with the error.
        if (Result rc = VRPlyStartOverlayWindow(&ply->handle, 1, 0, 0); rc != kOk) {
            LogError(kLogPlay, "VRPlyStartOverlayWindow err(%08x)", unsigned(rc));
            err = rc;
        }
    }
    return &ply->handle;
}

KISO_CAPI int32_t VRPlyFreeResources(VrPlyResource* handle, int32_t) {
    auto lock = LockEngine();
    LogTrace(kLogPlay, "VRPlyFreeResources");
    PlyRecord* ply = PlyFindHandle(handle);
    if (!ply) return kErrParam;
    const auto keep = PlyFindByPort(ply->port);  // lives through the free
    return PlyFreeRecord(*ply);
}

KISO_CAPI int32_t VRPlyChangeOverlayWindow(int32_t, int32_t, int32_t) {
    LogTrace(kLogRecord, "VRPlyChangeOverlayWindow");
    return kErrNotOffered;
}

KISO_CAPI int32_t VRPlyStartOverlayWindow(VrPlyResource* handle, int32_t show, int32_t v1, int32_t v2) {
    auto lock = LockEngine();
    PlyRecord* ply = PlyFindHandle(handle, false);
    if (!ply) return kErrParam;
    return ply->overlay.Start(ply->port, show, v1, v2);
}

KISO_CAPI int32_t VRPlySetOverlayWindowPos(VrPlyResource* handle, int32_t v1, int32_t v2, int32_t v3, int32_t v4,
                                           int32_t v5, int32_t v6, int32_t v7) {
    auto lock = LockEngine();
    PlyRecord* ply = PlyFindHandle(handle, false);
    if (!ply) return kErrParam;
    return ply->overlay.SetPos(ply->port, v1, v2, v3, v4, v5, v6, v7);
}

// Once the decoder has answered, `status` is filled even when the result is kDevBusy, so the
// caller can still read the state.
KISO_CAPI int32_t VRPlyGetStatus(VrPlyResource* handle, PiStatusRecord* status, int32_t value) {
    auto lock = LockEngine();
    PlyRecord* ply = PlyFindHandle(handle);
    if (!ply || !status) return kErrParam;
    if (!ply->dec.GetCurrentStatus) return kErrNotOffered;
    if (Result rc = ply->dec.GetCurrentStatus(&ply->port, status, value); rc != kOk) return rc;
    int32_t r = int32_t(status->values[1]);
    const int32_t mark = ply->mark.load();
    if (mark == kMarkStarting) return kDevBusy;
    // After a seek the decoder may still report 0, and then the frame kept by that seek stands in:
    // with mark 120, state kModuleStateAllocated and 0 reported, r becomes 120 and goes through
    // PlyToHost. A non-zero position from the decoder is kept.
    if (r == 0 && mark >= 0 && (status->state == kModuleStateAllocated || status->state == 18)) r = mark;
    if (status->state == 4 || status->state == 16 || status->state == 17) return kDevBusy;
    return PlyToHost(*ply, r);
}

KISO_CAPI int32_t VRPlyStartCellTable(VrPlyResource* handle, VrCellTable* table, int32_t start, int32_t duration,
                                      const VrPlySpeed* speed, int32_t value, int32_t flags, int32_t reserved) {
    auto lock = LockEngine();
    LogTrace(kLogPlay, "VRPlyStartCellTable start(%d)duration(%d)", start, duration);
    PlyRecord* ply = PlyFindHandle(handle);
    CtTable* ct = CtFindTable(table);
    if (!ply || !ct) return kErrParam;
    if (ply->mark.load() >= 0) std::this_thread::yield();
    // Marks the playback as starting until the decoder has answered. Each way out below sets
    // kMarkNone again; a path that left it would keep VRPlyGetStatus at kDevBusy.
    ply->mark.store(kMarkStarting);
    if (Result rc = PrepareDecode(*ply, flags, ct); rc != kOk) {
        ply->mark.store(kMarkNone);
        return rc;
    }
    const Result rc = DecodeStart(*ply, PlyToDecoder(*ply, start), duration, speed, value, flags, reserved);
    std::this_thread::yield();
    ply->mark.store(kMarkNone);
    return rc;
}

KISO_CAPI int32_t VRPlyStart(VrPlyResource* handle, int32_t selector, int32_t id, int32_t start, int32_t duration,
                             const VrPlySpeed* speed, int32_t value, int32_t flags, int32_t reserved) {
    auto lock = LockEngine();
    LogTrace(kLogPlay, "VRPlyStart (%d_%s)id(%d)start(%d)duration(%d)", selector, SelectorName(selector), id, start,
             duration);
    PlyRecord* ply = PlyFindHandle(handle);
    if (!ply) return kErrParam;
    // With this flag no table is loaded: `selector` and `id` serve only the log, and `start` is
    // passed without conversion.
    if (flags & kPlyFlagProgramSet) {
        const Result rc = DecodeStart(*ply, start, duration, speed, value, flags, reserved);
        ply->mark.store(kMarkNone);
        return rc;
    }
    int32_t err = kOk;
    CtTable* ct = LoadTable(*ply, selector, id, &err);
    if (!ct) return err;
    // The table lives only for this call and is freed whether or not the start succeeded.
    const Result rc = VRPlyStartCellTable(handle, &ct->t, start, duration, speed, value, flags, reserved);
    FreeTable(ct);
    return rc;
}

KISO_CAPI int32_t VRPlyStartPGPL(VrPlyResource* handle, int32_t selector, int32_t id, const VrPlySpeed* speed,
                                 int32_t value, int32_t flags, int32_t reserved) {
    auto lock = LockEngine();
    LogTrace(kLogPlay, "VRPlyStartPGPL (%d_%s)id(%d)", selector, SelectorName(selector), id);
    PlyRecord* ply = PlyFindHandle(handle);
    if (!ply) return kErrParam;
    int32_t err = kOk;
    CtTable* ct = LoadTable(*ply, selector, id, &err);
    if (!ct) return err;
    const int32_t duration = CtGetTotalDuration(*ct);
    // Plays from frame 0 over the whole length. A negative duration is an error code: it is
    // answered without a start, and the table is still freed.
    const Result rc = duration < 0 ? duration
                                   : VRPlyStartCellTable(handle, &ct->t, 0, duration, speed, value, flags, reserved);
    FreeTable(ct);
    return rc;
}

KISO_CAPI int32_t VRPlyStop(VrPlyResource* handle, int32_t value) {
    auto lock = LockEngine();
    LogTrace(kLogPlay, "VRPlyStop");
    PlyRecord* ply = PlyFindHandle(handle);
    if (!ply) return kErrParam;
    return CallPlaySlot(ply->dec.DecodeStop, "DecDecodeStop", ply->handle.decodeResource, value);
}

KISO_CAPI int32_t VRPlySeekCellTable(VrPlyResource* handle, VrCellTable* table, int32_t frame, int32_t flags,
                                     int32_t) {
    auto lock = LockEngine();
    LogTrace(kLogPlay, "VRPlySeekCellTable frame(%d)", frame);
    PlyRecord* ply = PlyFindHandle(handle);
    if (!ply) return kErrParam;
    if (!(flags & kPlyFlagProgramSet)) {
        CtTable* ct = CtFindTable(table);
        if (!ct) return kErrParam;
        // A seek ends commercial skipping.
        if (Result rc = PrepareDecode(*ply, flags & ~kPlyFlagCmSkip, ct); rc != kOk) return rc;
    }
    if (!ply->dec.DecodeSeek) return kErrNotOffered;
    int32_t error = 0;
    // The decoder gets the caller's full flags; kPlyFlagCmSkip is taken out only for the
    // preparation.
    const int32_t rc = ply->dec.DecodeSeek(ply->handle.decodeResource, frame, flags, &error, 0);
    if (rc < 0) LogError(kLogPlay, "MgDecDecodeSeek err(%08x)", unsigned(error));
    // Keeps the frame reached for VRPlyGetStatus. A seek that answers 120 leaves 120; one that
    // fails with a negative code leaves 0, while the code itself is returned.
    ply->mark.store(rc >= 0 ? rc : 0);
    return rc;
}

KISO_CAPI int32_t VRPlySeek(VrPlyResource* handle, int32_t selector, int32_t id, int32_t frame, int32_t flags,
                            int32_t reserved) {
    auto lock = LockEngine();
    LogTrace(kLogPlay, "VRPlySeek (%d_%s)id(%d)frame(%d)", selector, SelectorName(selector), id, frame);
    PlyRecord* ply = PlyFindHandle(handle);
    if (!ply) return kErrParam;
    CtTable* ct = nullptr;
    if (!(flags & kPlyFlagProgramSet)) {
        int32_t err = kOk;
        ct = LoadTable(*ply, selector, id, &err);
        if (!ct) return err;
    }
    // With kPlyFlagProgramSet the null table does no harm, because the callee tests the same flag
    // before it looks the table up.
    const int32_t rc = VRPlySeekCellTable(handle, ct ? &ct->t : nullptr, frame, flags, reserved);
    FreeTable(ct);
    return rc;
}

KISO_CAPI int32_t VRPlyControllCellTable(VrPlyResource* handle, const VrPlySpeed* speed, int32_t flags, int32_t) {
    auto lock = LockEngine();
    LogTrace(kLogPlay, "VRPlyControllCellTable speed(%d/%d)", speed ? speed->numerator : 0,
             speed ? speed->denominator : 0);
    PlyRecord* ply = PlyFindHandle(handle);
    if (!ply) return kErrParam;
    ply->mark.store(kMarkStarting);
    // The decoder is given places for these three values; they are dropped after the call.
    int32_t audio = 0, subPicture = 0, line21 = 0;
    const Result rc = CallPlaySlot(ply->dec.DecodeControl, "DecDecodeControl", ply->handle.decodeResource, 1,
                               static_cast<const void*>(speed), &audio, &subPicture, &line21, flags, 0);
    std::this_thread::yield();
    ply->mark.store(kMarkNone);
    return rc;
}

// Takes no lock of its own; the call below takes it.
KISO_CAPI int32_t VRPlyControl(VrPlyResource* handle, const VrPlySpeed* speed, int32_t flags, int32_t reserved) {
    LogTrace(kLogPlay, "VRPlyControl speed(%d/%d)", speed ? speed->numerator : 0, speed ? speed->denominator : 0);
    return VRPlyControllCellTable(handle, speed, flags, reserved);
}

KISO_CAPI int32_t VRPlyAudioSelect(VrPlyResource* handle, int32_t get, int32_t* first, int32_t* second, int32_t) {
    auto lock = LockEngine();
    LogTrace(kLogPlay, "VRPlyAudioSelect");
    PlyRecord* ply = PlyFindHandle(handle);
    if (!ply || !first || !second) return kErrParam;
    return PlyAudioSelect(*ply, get != 0, first, second);
}

KISO_CAPI int32_t VRPlySPSelect(VrPlyResource* handle, int32_t get, int32_t* value, int32_t) {
    auto lock = LockEngine();
    LogTrace(kLogPlay, "VRPlySPSelect");
    PlyRecord* ply = PlyFindHandle(handle);
    if (!ply || !value) return kErrParam;
    int32_t s[5] = {};
    QueryStreams(*ply, s);
    if (get) {
        *value = s[3];
        return kOk;
    }
    // Only s[3] changes; the other four go back as queried, so the audio choice is kept.
    s[3] = *value;
    const Result rc = SelectStreams(*ply, s);
    *value = s[3];
    return rc;
}
