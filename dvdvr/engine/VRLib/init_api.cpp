/*
 * Starts and stops the engine and keeps the list of mounted discs, all in one process-wide state
 * that the exports change under the engine lock. A mount binds the plug-in tables into a new slot,
 * reads the stored navigation image into a shared buffer and has it parsed; an unmount ends the
 * disc's playbacks and recordings, writes the pending changes back and empties the slot.
 * VRSetPluginList comes before VRInitialize, which reads the list, and a mount needs an
 * initialised engine. VRTerminate unmounts what is left before it ends the plug-in management,
 * because the unmounts still call into the plug-ins.
 */
#include "dvdvr/engine/VRLib/init_api.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "dvdvr/engine/VRCellTable/ct_table.h"
#include "dvdvr/engine/VRIfo/ifo_facade.h"
#include "dvdvr/engine/VRPlay/ply_resource.h"
#include "dvdvr/engine/VRRecord/rec_resource.h"
#include "dvdvr/engine/common/dbg_log.h"
#include "dvdvr/engine/common/engine_lock.h"
#include "dvdvr/engine/manage/plugin_management.h"
#include "platform/dynlib/dynlib.h"
#include "platform/registry/registry.h"
#include "vr/vr_engine.h"

namespace vr {
namespace {

// A disc handle with the tables it owns.
struct DiscEntry {
    // The handle points at the three tables beside it, so an entry must stay at one address for
    // its whole life. The slots hold entries by pointer for that reason: growing the vector moves
    // the pointers, not the entries.
    VrDiscHandle handle{};
    PiFsioProcTable fsio{};
    PiFsedProcTable fsed{};
    PiFspcProcTable fspc{};
};

struct LibState {
    std::vector<std::string> pluginNames;
    bool initialised = false;
    std::unique_ptr<uint8_t[]> image;
    std::vector<std::unique_ptr<DiscEntry>> discs;  // null: a freed slot
};

LibState& Lib() {
    static LibState state;
    return state;
}

// Compares addresses only and does not read through `handle`, so a stale or foreign pointer gives
// null instead of a bad read.
DiscEntry* FindEntry(const void* handle) {
    if (!handle) return nullptr;
    for (auto& entry : Lib().discs)
        if (entry && &entry->handle == handle) return entry.get();
    return nullptr;
}

bool HandleUsable(const VrDiscHandle& h) {
    return h.tag == kTagDiscHandle && h.size >= sizeof(VrDiscHandle) && h.fsDisc && h.fsio;
}

bool PortMounted(const PortInfo& port) {
    for (auto& entry : Lib().discs)
        if (entry && entry->handle.fsDisc &&
            SamePort(static_cast<const PiDiscHandle*>(entry->handle.fsDisc)->port, port))
            return true;
    return false;
}

// The image buffer, allocated on first use; null when memory is short.
uint8_t* ImageBuffer() {
    // Mounting and saving share this buffer, so its contents last only until the next such call;
    // the engine lock keeps them apart.
    LibState& lib = Lib();
    if (!lib.image) lib.image.reset(new (std::nothrow) uint8_t[kLibImageBufferSize]);
    return lib.image.get();
}

// Empties the slot but leaves it in the vector. LibAllResourceFree depends on this: it walks the
// vector while VRDiscUnMount calls this function, and an erase would invalidate its iterator.
void FreeEntry(DiscEntry* entry) {
    for (auto& slot : Lib().discs)
        if (slot.get() == entry) slot.reset();
}

// Runs `step` at most twice, 100 ms apart, and answers the last result. VRTerminate holds the
// engine lock across the wait.
template <class Step>
Result WithOneRetry(Step step, const char* text) {
    Result rc = step();
    if (rc == kOk) return rc;
    LogError(kLogLib, text, unsigned(rc));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rc = step();
    if (rc != kOk) LogError(kLogLib, text, unsigned(rc));
    return rc;
}

// The still-time and still-audio changes share their frame: the listed
// cell tables note their representative pictures, the tree changes, the
// handle takes the new value (`store`), the tables follow and every
// playback of the disc selects its streams again.
template <class Change, class Store>
Result ChangeStill(VrDiscHandle* disc, Change change, Store store, const char* text) {
    if (Result rc = CtNotifyPreChangeStillTime(disc, 0); rc != kOk) {
        LogError(kLogLib, "CtNotifyPreChangeStillTime err(%08x)", unsigned(rc));
        return rc;
    }
    if (Result rc = change(); rc != kOk) {
        LogError(kLogLib, text, unsigned(rc));
        return rc;
    }
    store();
    // The change is already made, so an error from here on no longer stops the sequence: the
    // playbacks are told even when the tables failed. If both fail, the table error is the one
    // answered.
    const Result tables = CtNotifyChangeStillTime(disc, 0);
    if (tables != kOk) LogError(kLogLib, "CtNotifyChangeStillTime err(%08x)", unsigned(tables));
    if (Result rc = PlyNotifyChangeStillTime(disc); rc != kOk) {
        LogError(kLogLib, "PlyNotifyChangeStillTime err(%08x)", unsigned(rc));
        if (tables == kOk) return rc;
    }
    return tables;
}

}  // namespace

std::string LibEngineFolder() { return kiso::dynlib::ModuleDir(reinterpret_cast<const void*>(&LibEngineFolder)); }

std::string LibPluginFolder() {
    const std::string engine = LibEngineFolder();
    kiso::reg::Key key;
    std::string value;
    if (kiso::reg::Key::Open(kiso::reg::Root::LocalMachine, kPluginKey, key) == kiso::reg::kOk &&
        key.QueryString(kPluginFolderValue, value) == kiso::reg::kOk && !value.empty()) {
        if (value.rfind("./", 0) == 0) return engine + "/" + value.substr(2);
        return value;
    }
    return engine + "/PLUGIN";
}

VrDiscHandle* LibFindDiscHandle(const void* handle) {
    DiscEntry* entry = FindEntry(handle);
    return entry && HandleUsable(entry->handle) ? &entry->handle : nullptr;
}

size_t LibDiscSlotCount() { return Lib().discs.size(); }

// Asks the plug-in twice: with no buffer for the size, then for the bytes. A null `buffer` stops
// after the first question. `error` is written only at the end, so callers set it beforehand.
int32_t LibReadIfo(VrDiscHandle* disc, int32_t kind, uint8_t* buffer, int32_t bufferSize, int32_t* error, int32_t) {
    if (!LibFindDiscHandle(disc)) return kErrParam;
    int32_t err = 0;
    int32_t size = 0;
    if (disc->fsio->ReadIfo) size = disc->fsio->ReadIfo(disc->fsDisc, 1, nullptr, 0, &err, 0);
    else err = kErrNotOffered;
    // A size query that failed is not a blank disc.
    if (size <= 0 && err != kOk && err != kFsWarnNavMismatch) {
        LogError(kLogLib, "LibReadIfo MgFsioReadIfo size(%d) err(%08x)", size, unsigned(err));
        return size < 0 ? size : err;
    }
    if (size >= 0 && buffer) {
        if (size > bufferSize) {
            LogError(kLogLib, "LibReadIfo image size(%d) exceeds buffer(%d)", size, bufferSize);
            return kErrNavData;
        }
        err = 0;
        // The plug-in is offered `size`, not `bufferSize`, and must deliver exactly that: 4096
        // promised and 4000 delivered is an error even when the plug-in reports none.
        const int32_t n = disc->fsio->ReadIfo ? disc->fsio->ReadIfo(disc->fsDisc, kind, buffer, size, &err, 0) : 0;
        if (n != size) {
            LogError(kLogLib, "LibReadIfo MgFsioReadIfo size(%d != %d) err(%08x)", n, size, unsigned(err));
            return err ? err : kErrNavData;
        }
    }
    if (error) *error = err;
    return size;
}

// Serialises into the shared image buffer, then writes it through the plug-in. A size of 0 counts
// as success, even for a plug-in without WriteIfo.
Result LibIfoSave(VrDiscHandle* disc) {
    if (!LibFindDiscHandle(disc)) return kErrParam;
    uint8_t* image = ImageBuffer();
    if (!image) return kErrNoMemory;
    int32_t size = 0;
    if (Result rc = ifo::ImSaveIfo(disc, image, &size); rc != kOk) return rc;
    if (size <= 0) return kOk;
    if (!disc->fsio->WriteIfo) return kErrNotOffered;
    int32_t error = 0;
    const int32_t n = disc->fsio->WriteIfo(disc->fsDisc, 1, image, size, &error, 0);
    if (error) return error;
    return n == size ? kOk : kErrGeneral;
}

// Goes on after a failed unmount and answers the first error. The unmounts take the engine lock
// again, so the lock has to be re-entrant.
Result LibAllResourceFree() {
    // Playbacks, then recordings: their completions reach the discs before
    // these go.
    PlyFreeAllResources();
    RecFreeAllResources();
    Result result = kOk;
    for (auto& entry : Lib().discs) {
        if (!entry) continue;
        const Result rc = VRDiscUnMount(&entry->handle, 0, 0);
        if (rc != kOk && result == kOk) result = rc;
    }
    if (result == kOk) Lib().discs.clear();
    return result;
}

void LibUnload() {
    {
        // The block ends the lock before the joins below; a worker that waits for the lock could
        // not finish while this thread held it.
        auto lock = LockEngine();
        LibState& lib = Lib();
        if (lib.initialised) {
            LibAllResourceFree();
            VRTerminate(0);
        }
        // Whatever a failed step left behind is given up here.
        std::vector<std::string>().swap(lib.pluginNames);
        std::vector<std::unique_ptr<DiscEntry>>().swap(lib.discs);
        DbgLogRelease();
    }
    // The stop workers run the library's code: they end before the
    // library goes.
    RecJoinCompletionWorker();
    PlyJoinStopWorker();
}

}  // namespace vr

using namespace vr;

// Replaces the whole list. It is emptied before the arguments are checked, so a call with count 0
// clears it and still answers kErrParam. A null name becomes an empty string and keeps its place.
KISO_CAPI int32_t VRSetPluginList(int32_t count, const char* const* names, int32_t) {
    auto lock = LockEngine();
    LibState& lib = Lib();
    lib.pluginNames.clear();
    if (count <= 0 || !names) return kErrParam;
    try {
        for (int32_t i = 0; i < count; ++i) lib.pluginNames.emplace_back(names[i] ? names[i] : "");
    } catch (const std::bad_alloc&) {
        lib.pluginNames.clear();
        return kErrNoMemory;
    }
    return kOk;
}

KISO_CAPI int32_t VRInitialize(int32_t) {
    auto lock = LockEngine();
    LibState& lib = Lib();
    if (lib.initialised) return kOk;
    const std::string folder = LibPluginFolder();
    const Result rc = MgInitPluginManagement(folder.c_str(), lib.pluginNames);
    if (rc != kOk) {
        LogError(kLogLib, "MgInitPluginManagement folder(%s) err(%08x)", folder.c_str(), unsigned(rc));
        return kErrGeneral;
    }
    lib.initialised = true;
    return kOk;
}

// Drops the plug-in list even when the engine is not initialised, so it has to be set again before
// the next start. If a step fails twice the engine stays initialised, and the caller may call
// again.
KISO_CAPI int32_t VRTerminate(int32_t) {
    auto lock = LockEngine();
    LibState& lib = Lib();
    lib.pluginNames.clear();
    if (!lib.initialised) return kErrGeneral;
    if (Result rc = WithOneRetry(LibAllResourceFree, "LibAllResourceFree err(%08x)"); rc != kOk) return rc;
    if (Result rc = WithOneRetry(MgTermPluginManagement, "MgTermPluginManagement err(%08x)"); rc != kOk) return rc;
    ifo::ImFreeIfo();
    lib.initialised = false;
    return kOk;
}

// Answers the handle, or null with the reason in `error`. A non-null handle can come with a
// non-zero code, such as kErrReadOnly or kErrRepaired, so callers test the pointer first.
KISO_CAPI vr::VrDiscHandle* VRDiscMount(const vr::PortInfo* port, uint32_t openMode, int32_t* error,
                                        const char* folder) {
    auto lock = LockEngine();
    int32_t scratch = 0;
    int32_t& err = error ? *error : scratch;
    LibState& lib = Lib();
    if (!lib.initialised) {
        err = kErrGeneral;
        return nullptr;
    }
    if (!port) {
        err = kErrParam;
        return nullptr;
    }
    if (PortMounted(*port)) {
        err = kErrBusy;
        LogError(kLogLib, "VRDiscMount port is already mounted. (%08x)", unsigned(kErrBusy));
        return nullptr;
    }

    std::unique_ptr<DiscEntry> owned(new (std::nothrow) DiscEntry);
    uint8_t* image = ImageBuffer();
    if (!owned || !image) {
        err = kErrNoMemory;
        return nullptr;
    }
    DiscEntry& e = *owned;
    e.handle = VrDiscHandle{kTagDiscHandle, sizeof(VrDiscHandle), 0, nullptr, &e.fsio, &e.fsed, &e.fspc, 0, 0};
    BindProcTable(port->moduleType, kCategoryFileSystem, e.fsio);
    BindProcTable(port->moduleType, kCategoryFileSystem, e.fsed);
    BindProcTable(port->moduleType, kCategoryFileSystem, e.fspc);

    if (!e.fsio.MountDisc) {
        err = kErrNotOffered;
        LogError(kLogLib, "MgFsioMountDisc err(%08x)", unsigned(err));
        return nullptr;
    }
    e.handle.fsDisc = e.fsio.MountDisc(port, openMode, &err, folder);
    if (!e.handle.fsDisc) {
        LogError(kLogLib, "MgFsioMountDisc err(%08x)", unsigned(err));
        return nullptr;
    }
    // From here the slot holds the handle, so the lookups know it.
    lib.discs.push_back(std::move(owned));
    VrDiscHandle* disc = &e.handle;
    // Undoes the mount: navigation data, file system, then slot. pop_back removes the right slot
    // because nothing else is added under the lock, and it destroys `e`, so the plug-in call has
    // to come before it.
    auto fail = [&](Result rc) -> VrDiscHandle* {
        ifo::ImDiscUnmounted(disc);
        if (e.fsio.UnmountDisc) e.fsio.UnmountDisc(e.handle.fsDisc, 0, 0);
        lib.discs.pop_back();
        err = rc;
        return nullptr;
    };

    int32_t readError = 0;
    const int32_t size = LibReadIfo(disc, 1, image, kLibImageBufferSize, &readError, 0);
    // Size 0 is a blank disc and goes on to ImLoadIfo. kFsWarnNavMismatch is let through as well
    // and is turned into a result below.
    if (size < 0 || (size > 0 && readError != kOk && readError != kFsWarnNavMismatch)) {
        const Result rc = size < 0 ? size : kErrGeneral;
        LogError(kLogLib, "LibReadIfo err(%08x)", unsigned(rc));
        return fail(rc);
    }
    Result rc = ifo::ImLoadIfo(disc, image, size, readError, 0);
    if (readError == kFsWarnNavMismatch && rc == kOk) rc = kErrWriteProtected;
    if (rc != kOk && rc != kErrReadOnly && rc != kErrRepaired && rc != kErrWriteProtected) {
        LogError(kLogLib, "ImLoadIfo err(%08x)", unsigned(rc));
        return fail(rc);
    }
    LogTrace(kLogLib, "ImLoadIfo result(%08x)", unsigned(rc));
    err = rc;
    const int32_t stillTime = ifo::ImGetStillTime(disc);
    e.handle.stillTime = stillTime < 0 ? 0 : stillTime;
    e.handle.stillAudioType = 0;
    return disc;
}

// Once the handle is accepted the unmount runs to its end whatever fails, and the handle is gone
// afterwards even when an error is answered.
KISO_CAPI int32_t VRDiscUnMount(vr::VrDiscHandle* disc, int32_t a, int32_t b) {
    auto lock = LockEngine();
    if (!Lib().initialised) return kErrGeneral;
    DiscEntry* entry = FindEntry(disc);
    if (!entry || !HandleUsable(entry->handle)) return kErrParam;

    // The disc's playbacks and recordings end here; the recordings'
    // completions are added first.
    PlyFreeDiscResources(disc);
    RecFreeDiscResources(disc);
    // Read now, because fsDisc is not to be used after UnmountDisc.
    const bool readOnly = FsOpenMode(disc->fsDisc) == 1;
    Result saved = LibIfoSave(disc);
    if (saved != kOk && readOnly) saved = kOk;  // a refused write is expected
    if (saved != kOk) LogError(kLogLib, "LibIfoSave err(%08x)", unsigned(saved));
    Result unmounted = disc->fsio->UnmountDisc ? disc->fsio->UnmountDisc(disc->fsDisc, a, b) : kErrNotOffered;
    if (unmounted != kOk) LogError(kLogLib, "MgFsioUnmountDisc err(%08x)", unsigned(unmounted));
    ifo::ImDiscUnmounted(disc);
    CtAllCellTableFree();
    // `disc` points into this entry, so nothing may use it from here on.
    FreeEntry(entry);
    return saved != kOk ? saved : unmounted;
}

KISO_CAPI int32_t VRSetStillTime(vr::VrDiscHandle* disc, int32_t stillTime, int32_t) {
    auto lock = LockEngine();
    if (!LibFindDiscHandle(disc)) return kErrParam;
    return ChangeStill(
        disc, [&] { return ifo::ImSetStillTime(disc, stillTime); }, [&] { disc->stillTime = stillTime; },
        "ImSetStillTime err(%08x)");
}

KISO_CAPI int32_t VRSelectStillAudio(vr::VrDiscHandle* disc, int32_t get, int32_t* type, int32_t) {
    auto lock = LockEngine();
    if (!LibFindDiscHandle(disc) || !type) return kErrParam;
    if (get) {
        *type = disc->stillAudioType;
        return kOk;
    }
    const int32_t chosen = *type;
    return ChangeStill(
        disc, [&] { return ifo::ImSelectStillAudioType(disc, chosen); }, [&] { disc->stillAudioType = chosen; },
        "ImSelectStillAudioType err(%08x)");
}
