// Fake decoder plug-in: modules 1 (thumbnails), 2, 3 and 5, each with one
// port "Overlay"; DEC, PORT and OVLY tables. The DEC slots record what they
// were given and answer the positions, states and stream values a test
// scripts; DecodeOneFrame makes a bitmap whose first pixel carries the
// frame; like the real decoder, the fake keeps the caches block it is given
// without copying it and reads it from a thread of its own until it gets
// another block or its resources are freed. Every DEC slot consults its
// fault ("PiDec<Slot>").
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dvdvr/engine/VRIfo/tagged_list.h"
#include "dvdvr/engine/tests/fakes/fake_dec_control.h"
#include "dvdvr/engine/tests/fakes/fake_plugin.h"
#include "kiso/bitmap.h"

namespace fake {
namespace {

// One decode session; its address is the handle the engine holds. The reader thread uses this
// object, so it must be stopped and joined before the object is destroyed: destroying a
// std::thread that is still joinable ends the process.
struct Resource {
    vr::PiResourceHead head{};   // the engine finds the port at byte 16
    vr::PiCallbackTable callbacks{};

    std::mutex cachesMutex;      // guards `caches` against the reader
    const vr::ifo::VrIfoCaches* caches = nullptr;
    std::atomic<bool> stopReading{false};
    std::thread reader;
};

// State shared by the slots and the control exports. The mutex guards everything but `reads`,
// which is atomic so that the reader thread can count without taking it. Resources are held by
// pointer because handles are raw addresses, which must stay valid when the vector grows.
struct DecState {
    std::mutex mutex;
    std::map<uint32_t, bool> initialised;
    std::map<uint32_t, FakeDecModule> modules;
    std::vector<std::unique_ptr<Resource>> resources;
    void (*startHook)(void*) = nullptr;
    void* startContext = nullptr;
    std::atomic<int64_t> reads{0};
    FakeDecPlayLog play{};
    int32_t (*genericExtra)(const vr::PortInfo*, int32_t, void*, void*) = nullptr;
};

DecState& dec() {
    static DecState s;
    return s;
}

// Must agree with the modules listed in ThisFake. Id 4 is in neither, so InitModule answers
// kErrUnknownModule for it.
constexpr uint32_t kModules[] = {1, 2, 3, 5};

bool KnownModule(uint32_t id) {
    for (uint32_t m : kModules)
        if (m == id) return true;
    return false;
}

// The module record; the caller holds dec().mutex.
FakeDecModule& ModuleOf(uint32_t id) {
    auto [it, added] = dec().modules.try_emplace(id);
    // Only a new record gets these defaults, so later calls keep what a test scripted. seekResult
    // must be -1 here, because 0 would make each seek answer frame 0.
    if (added) {
        it->second = FakeDecModule{};
        it->second.state = int32_t(vr::kModuleStateAllocated);
        it->second.seekResult = -1;
    }
    return it->second;
}

// Takes dec().mutex itself, so a caller must not hold it. The handle is only compared with known
// addresses, so a stale or foreign one gives null without being dereferenced.
Resource* FindResource(const void* handle) {
    std::lock_guard lock(dec().mutex);
    for (auto& r : dec().resources)
        if (r.get() == handle) return r.get();
    return nullptr;
}

// Sums every byte of a list; with nested lists at the given offsets, of
// those too.
uint64_t ReadList(const vr::ifo::VrTaggedList* list, std::initializer_list<size_t> nested = {}) {
    if (!list) return 0;
    // The elements follow the list header directly, elementSize bytes apart: with count 3 and
    // elementSize 16, 48 bytes are summed. Nested lists are summed without offsets of their own,
    // so the walk goes one level deep.
    const auto* bytes = reinterpret_cast<const uint8_t*>(list + 1);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < list->count; ++i) {
        const uint8_t* element = bytes + size_t(i) * list->elementSize;
        for (uint32_t b = 0; b < list->elementSize; ++b) sum += element[b];
        for (size_t offset : nested) {
            const vr::ifo::VrTaggedList* inner = nullptr;
            std::memcpy(&inner, element + offset, sizeof inner);
            sum += ReadList(inner);
        }
    }
    return sum;
}

// Body of the reader thread. Each walk holds cachesMutex from start to end, so a block cannot be
// exchanged halfway through. The lock is dropped before the yield to give SetVobInfoPack a chance
// to take it.
void ReadCaches(Resource* r) {
    using namespace vr::ifo;
    while (!r->stopReading.load()) {
        {
            std::lock_guard lock(r->cachesMutex);
            if (const VrIfoCaches* c = r->caches) {
                // volatile keeps the compiler from dropping the sum and, with it, the reads of the
                // engine's memory that this thread exists to make.
                volatile uint64_t sum = ReadList(c->mVobSti) + ReadList(c->sVobSti) + ReadList(c->sAaSti) +
                                        ReadList(c->mVobi, {offsetof(VrMVobi, tmap), offsetof(VrMVobi, vobu)}) +
                                        ReadList(c->sVogi, {offsetof(VrSVogi, entries)}) +
                                        ReadList(c->sAagi, {offsetof(VrSAagi, entries)});
                (void)sum;
                ++dec().reads;
            }
        }
        std::this_thread::yield();
    }
}

// Records a call of a resource's module.
template <class F>
int32_t WithModule(void* handle, const char* call, F&& body) {
    // The fault is consulted first, so an injected result is answered even for an unknown handle,
    // and the body does not run. The body runs with dec().mutex held and therefore must not call
    // FindResource or lock the mutex again.
    int32_t r;
    if (Hit(call, &r)) return r;
    Resource* res = FindResource(handle);
    if (!res) return -2;
    std::lock_guard lock(dec().mutex);
    return body(*res, ModuleOf(res->head.port.moduleId));
}

int32_t InitModule(uint32_t moduleType, uint32_t moduleId, int32_t, int32_t) {
    int32_t r;
    if (Hit("PiDecInitModule", &r)) return r;
    if (moduleType != vr::kModuleTypeDecoder) return vr::kErrWrongModuleType;
    if (!KnownModule(moduleId)) return vr::kErrUnknownModule;
    std::lock_guard lock(dec().mutex);
    // A second InitModule without a TermModule between them is refused as busy. TermModule is
    // laxer: it answers 0 even for a module that was not initialised.
    if (dec().initialised[moduleId]) return vr::kErrBusy;
    dec().initialised[moduleId] = true;
    return 0;
}

int32_t TermModule(uint32_t moduleType, uint32_t moduleId, int32_t, int32_t) {
    int32_t r;
    if (Hit("PiDecTermModule", &r)) return r;
    if (moduleType != vr::kModuleTypeDecoder) return vr::kErrWrongModuleType;
    std::lock_guard lock(dec().mutex);
    dec().initialised[moduleId] = false;
    return 0;
}

int32_t GetCurrentStatus(const vr::PortInfo* port, vr::PiStatusRecord* status, int32_t) {
    int32_t r;
    if (Hit("PiDecGetCurrentStatus", &r)) return r;
    if (!status || !port) return -2;
    std::lock_guard lock(dec().mutex);
    // Works from the port alone, without a resource. A module not used before gets its default
    // record here and reports the allocated state at position 0.
    const FakeDecModule& m = ModuleOf(port->moduleId);
    *status = vr::PiStatusRecord{vr::kDecStatusTag, sizeof(vr::PiStatusRecord), uint32_t(m.state),
                                 {0, uint32_t(m.position), 0}};
    return 0;
}

void* AllocDecodeResources(const vr::PortInfo* port, const vr::PiCallbackTable* callbacks,
                           const vr::PiStreamIoBlock*, int32_t* error, int32_t) {
    int32_t r, scratch = 0;
    int32_t& err = error ? *error : scratch;
    if (Hit("PiDecAllocDecodeResources", &r)) {
        err = r;
        return nullptr;
    }
    // A larger callback table is accepted, but a shorter one is refused because the whole
    // structure is copied below. The copy means the caller's table need not outlive this call.
    if (!port || !callbacks || callbacks->tag != vr::kDecCallbackTag || callbacks->size < sizeof(vr::PiCallbackTable)) {
        err = -2;
        return nullptr;
    }
    auto res = std::make_unique<Resource>();
    res->head.port = *port;
    res->callbacks = *callbacks;
    std::lock_guard lock(dec().mutex);
    // Resources of the same module share one record. A new one puts the state back to allocated
    // but leaves the counters and scripted values alone.
    ModuleOf(port->moduleId).state = int32_t(vr::kModuleStateAllocated);
    dec().resources.push_back(std::move(res));
    return dec().resources.back().get();
}

int32_t FreeDecodeResources(void* handle, int32_t) {
    int32_t r;
    // An injected result returns before anything is released: the resource stays valid and its
    // reader goes on reading the caches.
    if (Hit("PiDecFreeDecodeResources", &r)) return r;
    Resource* res = FindResource(handle);
    if (!res) return -2;
    // Stop, join, then erase: the thread still uses the resource until the join returns. After
    // that the caller may release the caches block. A resource that was given no caches has no
    // thread to join.
    res->stopReading = true;
    if (res->reader.joinable()) res->reader.join();
    std::lock_guard lock(dec().mutex);
    std::erase_if(dec().resources, [&](const auto& p) { return p.get() == res; });
    return 0;
}

int32_t QueryDecodeStreams(void* handle, int32_t* s1, int32_t* s2, int32_t* s3, int32_t* s4, int32_t* s5, int32_t) {
    return WithModule(handle, "PiDecQueryDecodeStreams", [&](Resource&, FakeDecModule& m) {
        int32_t* out[] = {s1, s2, s3, s4, s5};
        for (int i = 0; i < 5; ++i)
            if (out[i]) *out[i] = m.streams[i];
        return 0;
    });
}

int32_t SelectDecodeStreams(void* handle, int32_t* s1, int32_t* s2, int32_t* s3, int32_t* s4, int32_t s5, int32_t) {
    return WithModule(handle, "PiDecSelectDecodeStreams", [&](Resource&, FakeDecModule& m) {
        // The first four streams come by pointer, and a null one keeps its stored value; the fifth
        // comes by value and is replaced on each call. With s1 pointing to 3, the others null and
        // s5 = 1, only the first and last entries change.
        const int32_t* in[] = {s1, s2, s3, s4};
        for (int i = 0; i < 4; ++i)
            if (in[i]) m.streams[i] = *in[i];
        m.streams[4] = s5;
        ++m.selects;
        return 0;
    });
}

int32_t SetVobInfoPack(void* handle, const void* caches, int32_t) {
    int32_t r;
    if (Hit("PiDecSetVobInfoPack", &r)) return r;
    Resource* res = FindResource(handle);
    if (!res || !caches) return -2;
    {
        // Waits for a walk in progress, so once this slot has returned the reader no longer
        // touches the previous block. The lock is released before dec().mutex is taken, which
        // keeps the two from being nested.
        std::lock_guard lock(res->cachesMutex);
        res->caches = static_cast<const vr::ifo::VrIfoCaches*>(caches);
    }
    std::lock_guard lock(dec().mutex);
    ++ModuleOf(res->head.port.moduleId).vobInfoPacks;
    // The thread is started once per resource, after `caches` is set; later calls just hand it
    // another block.
    if (!res->reader.joinable()) res->reader = std::thread(ReadCaches, res);
    return 0;
}

int32_t SetProgram(void* handle, const void* programList, int32_t) {
    return WithModule(handle, "PiDecSetProgram", [&](Resource&, FakeDecModule& m) {
        vr::ifo::VrTaggedList head{};
        if (!programList) return -2;
        std::memcpy(&head, programList, sizeof head);
        if (head.tag != 0x80002020u || head.elementSize != 16) return -2;
        ++m.programs;
        // programCells keeps the full count although only eight cells are stored: a list of 10
        // gives 10 here and cells 0 to 7 below. Clearing first keeps cells of a longer earlier
        // list from showing through.
        m.programCells = int32_t(head.count);
        std::memset(m.programEntries, 0, sizeof m.programEntries);
        const auto* entries = static_cast<const uint8_t*>(programList) + sizeof head;
        for (uint32_t i = 0; i < head.count && i < 8; ++i) std::memcpy(m.programEntries[i], entries + i * 16, 16);
        return 0;
    });
}

int32_t DecodeStart(void* handle, int32_t start, int32_t count, const void*, int32_t, int32_t flags, int32_t) {
    void (*hook)(void*) = nullptr;
    void* context = nullptr;
    const int32_t rc = WithModule(handle, "PiDecDecodeStart", [&](Resource&, FakeDecModule& m) {
        m.lastStart = start;
        m.lastDuration = count;
        m.lastFlags = flags;
        m.state = int32_t(vr::kModuleStateRunning);
        hook = dec().startHook;
        context = dec().startContext;
        return 0;
    });
    // The hook runs after the mutex is released, so it may itself call slots or control exports
    // that lock it. It already sees the running state, and it is skipped when the start failed.
    if (rc == 0 && hook) hook(context);
    return rc;
}

int32_t DecodeControl(void* handle, int32_t mask, const void*, int32_t*, int32_t*, int32_t*, int32_t, int32_t) {
    return WithModule(handle, "PiDecDecodeControl", [&](Resource&, FakeDecModule& m) {
        m.lastControlMask = mask;
        return 0;
    });
}

int32_t DecodeStop(void* handle, int32_t) {
    return WithModule(handle, "PiDecDecodeStop", [&](Resource&, FakeDecModule& m) {
        m.state = int32_t(vr::kModuleStateAllocated);
        return 0;
    });
}

int32_t DecodeSeek(void* handle, int32_t frame, int32_t, int32_t* error, int32_t) {
    return WithModule(handle, "PiDecDecodeSeek", [&](Resource&, FakeDecModule& m) {
        m.lastSeek = frame;
        // With -1 a seek to 100 answers 100; with 120 it answers 120; with -5 it answers -5 and
        // also stores -5 in *error. Otherwise *error is left as it was.
        if (m.seekResult < -1 && error) *error = m.seekResult;
        return m.seekResult == -1 ? frame : m.seekResult;
    });
}

int32_t DecodeOneFrame(void* handle, int32_t frame, int32_t, int32_t width, int32_t height, uint32_t, void** bitmap,
                       int32_t) {
    return WithModule(handle, "PiDecDecodeOneFrame", [&](Resource&, FakeDecModule& m) {
        m.lastOneFrame = frame;
        if (!bitmap) return -2;
        // A width or height of zero or less becomes 1, so there is a first pixel to write to.
        kiso::BitmapPtr b = kiso::Bitmap::Create(width > 0 ? width : 1, height > 0 ? height : 1);
        if (!b) return int32_t(vr::kErrNoMemory);
        // Only three bytes of the number fit: on a little-endian machine frame 300 gives 2C 01 00,
        // and frames from 16777216 on lose their top byte. The caller owns the bitmap handed out
        // below.
        std::memcpy(b->Bits(), &frame, 3);
        *bitmap = b.release();
        return 0;
    });
}

int32_t CanOverlayWindow(const vr::PortInfo*, vr::PiWindow, int32_t, int32_t, int32_t, vr::PiOverlayCaps* caps,
                         int32_t) {
    int32_t r;
    if (Hit("PiOvlyCanOverlayWindow", &r)) return r;
    if (caps) *caps = vr::PiOverlayCaps{vr::kOverlayCapsTag, sizeof(vr::PiOverlayCaps), 2, {1, 1, 0}};
    return 0;
}

int32_t CreateOverlayWindow(const vr::PortInfo*, vr::PiWindow, int32_t*, int32_t, int32_t, int32_t, int32_t, int32_t,
                            int32_t) {
    int32_t r;
    return Hit("PiOvlyCreateOverlayWindow", &r) ? r : 0;
}

int32_t DestroyOverlayWindow(const vr::PortInfo*, int32_t, int32_t) {
    int32_t r;
    return Hit("PiOvlyDestroyOverlayWindow", &r) ? r : 0;
}

int32_t StartOverlayWindow(const vr::PortInfo*, int32_t, int32_t, int32_t) {
    int32_t r;
    return Hit("PiOvlyStartOverlayWindow", &r) ? r : 0;
}

// The playback extra commands; others go to the shared fake slot.
int32_t DecExtraCommand(const vr::PortInfo* port, int32_t command, void* in, void* out) {
    // Commands handled in the switch are answered without reaching the shared slot. The lock can
    // be released early so that the shared slot runs without dec().mutex.
    std::unique_lock lock(dec().mutex);
    FakeDecPlayLog& l = dec().play;
    switch (command) {
        case 0x31007:
            if (!in) return -2;
            ++l.windowCalls;
            std::memcpy(l.window, in, sizeof l.window);
            return 0;
        case 0x31008: {
            ++l.pictureSizeCalls;
            if (!out) return -2;
            const int32_t size[4] = {720, 480, 2, 0};
            std::memcpy(out, size, sizeof size);
            return 0;
        }
        case 0x120002:
            if (!in) return -2;
            ++l.playFileCalls;
            // The last byte is not written and stays 0 from the start, so a name of 300 characters
            // is kept as its first 255, terminated.
            std::strncpy(l.playFile, static_cast<const char*>(in), sizeof l.playFile - 1);
            return 0;
        case 0x120003:
        case 0x120004:
            if (!in) return -2;
            // Both commands store into the same fileRequest, so the counters are what tells which
            // kind was received.
            ++(command == 0x120003 ? l.fileRangeCalls : l.fileSeekCalls);
            std::memcpy(l.fileRequest, in, sizeof l.fileRequest);
            return 0;
        case 0x120011:
            // Setting comes before reading, so a call with both pointers gets the new volume back.
            // A call with only `out` is a query and is not counted.
            if (in) {
                std::memcpy(&l.volume, in, sizeof l.volume);
                ++l.volumeSets;
            }
            if (out) std::memcpy(out, &l.volume, sizeof l.volume);
            return 0;
        case 0x120013:
            if (in) std::memcpy(l.colorKey, in, sizeof l.colorKey);
            if (out) std::memcpy(out, l.colorKey, sizeof l.colorKey);
            return 0;
        default: break;
    }
    auto generic = dec().genericExtra;
    lock.unlock();
    return generic ? generic(port, command, in, out) : -5;
}

bool FillTable(vr::PiProcTableHeader* header) {
    if (header->plugType == vr::kPlugTypeDec) {
        auto* t = reinterpret_cast<vr::PiDecProcTable*>(header);
        t->InitModule = InitModule;
        t->TermModule = TermModule;
        t->GetCurrentStatus = GetCurrentStatus;
        t->AllocDecodeResources = AllocDecodeResources;
        t->FreeDecodeResources = FreeDecodeResources;
        t->QueryDecodeStreams = QueryDecodeStreams;
        t->SelectDecodeStreams = SelectDecodeStreams;
        t->SetVobInfoPack = SetVobInfoPack;
        t->SetProgram = SetProgram;
        t->DecodeStart = DecodeStart;
        t->DecodeControl = DecodeControl;
        t->DecodeStop = DecodeStop;
        t->DecodeSeek = DecodeSeek;
        t->DecodeOneFrame = DecodeOneFrame;
        // FillExtraCommand has to run first, since the slot it leaves in the table is the one
        // saved as genericExtra. Saving it after DecExtraCommand was installed would make that
        // function forward to itself without end.
        if (!FillExtraCommand(header)) return false;
        {
            std::lock_guard lock(dec().mutex);
            dec().genericExtra = t->ExtraCommand;
        }
        t->ExtraCommand = DecExtraCommand;
        return true;
    } else if (header->plugType == vr::kPlugTypeOvly) {
        auto* t = reinterpret_cast<vr::PiOvlyProcTable*>(header);
        t->CanOverlayWindow = CanOverlayWindow;
        t->CreateOverlayWindow = CreateOverlayWindow;
        t->DestroyOverlayWindow = DestroyOverlayWindow;
        t->StartOverlayWindow = StartOverlayWindow;
    }
    return FillExtraCommand(header);
}

}  // namespace

const Offer& ThisFake() {
    static const Offer offer{
        vr::kCategoryDecoder,
        vr::kModuleTypeDecoder,
        "Decoder Plugin V2",
        {vr::kPlugTypeDec, vr::kPlugTypePort, vr::kPlugTypeOvly},
        {{1, "Thumbnail Decoder", {{0, "Overlay"}}},
         {2, "Decoder 2", {{0, "Overlay"}}},
         {3, "Decoder 3", {{0, "Overlay"}}},
         {5, "Decoder 5", {{0, "Overlay"}}}},
        FillTable,
    };
    return offer;
}

}  // namespace fake

using namespace fake;

KISO_CAPI bool FakeDecGetModule(uint32_t moduleId, FakeDecModule* out) {
    // The caller gets a copy, so the values do not change under a test while the engine goes on
    // calling.
    if (!KnownModule(moduleId) || !out) return false;
    std::lock_guard lock(dec().mutex);
    *out = ModuleOf(moduleId);
    return true;
}

KISO_CAPI void FakeDecScript(uint32_t moduleId, int32_t state, int32_t position, int32_t seekResult,
                             const int32_t* streams) {
    std::lock_guard lock(dec().mutex);
    // Forgetting drops the record only: resources and the initialised flag remain, and the next
    // use starts again from the defaults. Otherwise the counters are kept, and null `streams`
    // keeps the stream values.
    if (state < 0) {
        dec().modules.erase(moduleId);
        return;
    }
    FakeDecModule& m = ModuleOf(moduleId);
    m.state = state;
    m.position = position;
    m.seekResult = seekResult;
    if (streams) std::memcpy(m.streams, streams, sizeof m.streams);
}

KISO_CAPI void FakeDecSetStartHook(void (*hook)(void*), void* context) {
    // Hook and context change under one lock, so DecodeStart cannot pair a new hook with an old
    // context.
    std::lock_guard lock(dec().mutex);
    dec().startHook = hook;
    dec().startContext = context;
}

KISO_CAPI void FakeDecPlayRead(FakeDecPlayLog* out) {
    std::lock_guard lock(fake::dec().mutex);
    *out = fake::dec().play;
}

KISO_CAPI int32_t FakeDecSendStop(uint32_t moduleId, int32_t frame, int32_t cause, int32_t value) {
    vr::PortInfo port{};
    vr::OnDecStopCallbackFn* stop = nullptr;
    {
        std::lock_guard lock(dec().mutex);
        // The loop does not stop at a match, so the newest resource of the module supplies the
        // callback. Port and function are copied out and called without the lock, because the
        // engine may call decoder slots from inside its callback.
        for (auto& r : dec().resources)
            if (r->head.port.moduleId == moduleId) {
                port = r->head.port;
                stop = r->callbacks.dec.stop;
            }
    }
    return stop ? stop(&port, frame, cause, value) : -2;
}

// A walk is counted while cachesMutex is still held. With a single reader, a rise seen after
// SetVobInfoPack has returned therefore means the new block was read in full.
KISO_CAPI int64_t FakeDecCacheReads(void) { return dec().reads.load(); }
