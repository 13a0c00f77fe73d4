// The recording exports: allocate and free a recording's encoder resources,
// pass parameters and overlay calls through, start a recording when the
// navigation data can take it, stop it; and the registry of recordings
// with the encoder's entry callback that fills their lists.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <new>
#include <thread>

#include "dvdvr/engine/VRIfo/ifo_add_vob.h"
#include "dvdvr/engine/VRIfo/ifo_facade.h"
#include "dvdvr/engine/VRLib/init_api.h"
#include "dvdvr/engine/VRRecord/rec_resource.h"
#include "dvdvr/engine/common/dbg_log.h"
#include "dvdvr/engine/common/engine_lock.h"
#include "dvdvr/engine/manage/plugin_management.h"
#include "vr/vr_engine.h"

namespace vr {
namespace {

// A module whose resources were freed, terminated by LibAllResourceFree.
struct TermEntry {
    // A copy of the encoder's table, because the recording it came from may be gone when the
    // module is terminated.
    PiEncProcTable enc;
    uint32_t moduleType;
    uint32_t moduleId;
};

// Two lists under different locks: encoder callbacks reach `records` from their own threads, while
// `terminate` is touched only by calls that hold the engine mutex.
struct RecRegistry {
    std::mutex mutex;  // guards `records`; never held while a plug-in is called
    std::vector<std::shared_ptr<RecRecord>> records;
    std::vector<TermEntry> terminate;  // engine mutex
};

RecRegistry& Registry() {
    static RecRegistry registry;
    return registry;
}

// The shortest movie VRRecStart accepts, and also the number of frames it holds back when it
// shortens a recording to fit the disc.
constexpr int32_t kMovieMinFrames = 45;
// Twice the shortest movie: a capacity of 90 less the 45 held back leaves 45, just long enough to
// be accepted.
constexpr int32_t kMinCapacity = 90;
// A movie with this many entries is stopped at once; with fewer, VRRecStop waits for more.
constexpr int32_t kStopWaitEntries = 4;
// Steps of 100 ms, so a stop waits at most about 1.8 seconds.
constexpr int kStopWaitSteps = 18;

template <class Fn, class... Args>
Result CallSlot(Fn* slot, const char* name, Args... args) {
    // Adds the recording log channel to the shared helper, so the calls below name only the slot
    // and its text.
    return vr::CallSlot(kLogRecord, slot, name, args...);
}

// May release the last reference to the record and so destroy it. A caller that still needs the
// record must hold a shared pointer of its own.
void Unregister(const RecRecord* rec) {
    RecRegistry& r = Registry();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.records, [&](const auto& p) { return p.get() == rec; });
}

// A module stays initialised while a recording uses it and, once its
// resources were freed, until the engine terminates it.
bool ModuleInitialised(uint32_t moduleType, uint32_t moduleId) {
    // The terminate list is read without the registry lock because the engine mutex guards it;
    // only the records need the lock below. Either list is enough, since a freed module is still
    // initialised until LibAllResourceFree terminates it.
    RecRegistry& r = Registry();
    if (std::any_of(r.terminate.begin(), r.terminate.end(),
                    [&](const TermEntry& t) { return t.moduleType == moduleType && t.moduleId == moduleId; }))
        return true;
    std::lock_guard lock(r.mutex);
    return std::any_of(r.records.begin(), r.records.end(), [&](const auto& p) {
        return p->port.moduleType == moduleType && p->port.moduleId == moduleId;
    });
}

// Frees a registered recording's encoder resources and drops it; the
// record itself lives on while a completion still refers to it.
Result FreeRecording(RecRecord& rec) {
    // The overlay is taken down before the encoder resources it was set up around. Unregistering
    // comes last, and after it only the saved result is used, because the record may be gone by
    // then unless the caller holds it.
    const PortInfo port = rec.port;
    rec.overlay.Destroy(port);
    const Result rc = CallSlot(rec.enc.FreeEncodeResources, "EncFreeEncodeResources", rec.handle.encodeResource, 0);
    RecRegistry& r = Registry();
    // The module is noted once however many of its recordings are freed; a second entry would have
    // it terminated twice.
    const bool listed = std::any_of(r.terminate.begin(), r.terminate.end(), [&](const TermEntry& t) {
        return t.moduleType == port.moduleType && t.moduleId == port.moduleId;
    });
    if (!listed) {
        try {
            r.terminate.push_back(TermEntry{rec.enc, port.moduleType, port.moduleId});
        } catch (const std::bad_alloc&) {
        }
    }
    rec.handle.tag = 0;  // a stale handle is refused from here on
    Unregister(&rec);
    return rc;
}

Result CheckAddedParams(const VrEncVAddParams& p) {
    constexpr int32_t kMaxRate = 10080000;
    // The cast turns a negative value into a very large one, so a single comparison admits just 0
    // and 1. Both bit rates may be anything from 0 to the limit, the limit included.
    if (uint32_t(p.pf) > 1 || uint32_t(p.enc) > 1 || p.averageBitrate < 0 || p.averageBitrate > kMaxRate ||
        p.maximumBitrate < 0 || p.maximumBitrate > kMaxRate)
        return kErrParam;
    return kOk;
}

// Whether the disc can take a recording of the stream type; the capacity
// (frames) comes back for a movie.
Result EncCanSetStiParams(RecRecord& rec, int32_t streamType, int32_t& capacity) {
    VrEncAttributes attr{};
    VrEncVAddParams added{};
    VrEncVobExtraInfo extra{};
    CallSlot(rec.enc.GetEncodeParameters, "EncGetEncodeParameters", rec.handle.encodeResource,
             static_cast<void*>(&attr), static_cast<void*>(&added), static_cast<void*>(&extra), 0, 0);
    // A disc with a TV system set takes only recordings of that system; one without accepts
    // either.
    const uint8_t discTv = ifo::ImGetDiscTvSystem();
    if (discTv != ifo::kTvNotSet && discTv != attr.video.tvSystem) return kErrGeneral;

    int32_t n = 0;
    if (streamType == kRecMovie) {
        const ifo::VrMVobSti sti = RecMovieSti(attr.video, attr.audio);
        // The answer -1 is turned into the error for a full list of movie stream information; any
        // other negative value is already an error and passes through unchanged.
        n = ifo::ImCanSetStiParams(rec.handle.disc, 1, &sti, nullptr, nullptr);
        if (n == -1) n = kErrMovieStiFull;
    } else {
        // Audio attributes go into the entry only for a still with audio. A null pointer leaves
        // the audio fields at zero, so a silent still is looked up as one without sound.
        const ifo::VrSVobSti sti =
            RecStillSti(attr.video, streamType == kRecStillWithAudio ? &attr.audio : nullptr);
        n = ifo::ImCanSetStiParams(rec.handle.disc, streamType, nullptr, &sti, nullptr);
        if (n == -1) n = kErrStillStiFull;
    }
    if (n < 0) {
        LogError(kLogRecord, "ImCanSetStiParams err(%08x)", unsigned(n));
        return n;
    }
    // Only a movie has a length to fit. For stills the capacity stays as the caller set it, which
    // VRRecStart relies on.
    if (streamType == kRecMovie) {
        const int32_t frames = ifo::ImCanEncode(rec.handle.disc, 1, attr.video.tvSystem == 1 ? 1 : 0);
        if (frames < 0) {
            LogError(kLogRecord, "ImCanEncode err(%08x)", unsigned(frames));
            return frames;
        }
        capacity = frames;
    }
    return kOk;
}

}  // namespace

// The C library counts years from 1900 and months from 0, so a tm_year of 100 and a tm_mon of 0
// become 2000 and 1. localtime_r fills the local structure instead of one shared between threads.
RecTime RecTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return RecTime{uint16_t(local.tm_year + 1900), uint8_t(local.tm_mon + 1), uint8_t(local.tm_mday),
                   uint8_t(local.tm_hour), uint8_t(local.tm_min), uint8_t(local.tm_sec)};
}

// The shared pointer lets an encoder callback finish with the record even if the host frees the
// recording at that moment.
std::shared_ptr<RecRecord> RecFindByPort(const PortInfo& port) {
    RecRegistry& r = Registry();
    std::lock_guard lock(r.mutex);
    for (const auto& rec : r.records)
        if (SamePort(rec->port, port)) return rec;
    return nullptr;
}

// Compares addresses only, so a pointer the host kept too long is not read. Tag and size are
// checked on the registered record itself. The raw pointer is usable while the engine mutex is
// held, because recordings are dropped under it.
RecRecord* RecFindHandle(const void* handle, bool needEnc) {
    if (!handle) return nullptr;
    RecRegistry& r = Registry();
    std::lock_guard lock(r.mutex);
    for (const auto& rec : r.records)
        if (&rec->handle == handle) {
            if (rec->handle.tag != kTagRecResource || rec->handle.size != sizeof(VrRecResource)) return nullptr;
            if (needEnc && !rec->encBound) return nullptr;
            return rec.get();
        }
    return nullptr;
}

void RecFreeDiscResources(const VrDiscHandle* disc) {
    // The records are collected first and freed after the lock is released. Freeing takes the same
    // lock to unregister and calls the encoder, so doing it inside the loop would deadlock and
    // change the list being walked. The collected pointers keep the records alive meanwhile.
    std::vector<std::shared_ptr<RecRecord>> mine;
    {
        RecRegistry& r = Registry();
        std::lock_guard lock(r.mutex);
        for (const auto& rec : r.records)
            if (!disc || rec->handle.disc == disc) mine.push_back(rec);
    }
    for (const auto& rec : mine) FreeRecording(*rec);
    // Runs after the frees, so completions left over from the recordings just dropped are dealt
    // with too.
    RecRunPendingCompletions(disc);
}

void RecFreeAllResources() {
    // Recordings first: freeing them is also what puts their modules on the list that the loop
    // below terminates.
    RecFreeDiscResources(nullptr);
    RecRegistry& r = Registry();
    for (const TermEntry& t : r.terminate)
        CallSlot(t.enc.TermModule, "EncTermModule", t.moduleType, t.moduleId, 0, 0);
    // Emptied so that the modules count as uninitialised again and the next allocation calls
    // InitModule.
    r.terminate.clear();
}

Result RecCheckVideoAttr(const VrEncVideoAttributes& v) {
    // Each limit is the highest value accepted. The fields are unsigned, so no lower bound is
    // needed, and the first one over its limit is logged and ends the check.
    const struct {
        uint8_t value, limit;
        const char* name;
    } checks[] = {{v.compressionMode, 1, "videoCompressionMode"}, {v.tvSystem, 1, "tvSystem"},
                  {v.aspectRatio, 1, "aspectRatio"},             {v.appFlag, 1, "appFlag"},
                  {v.line21Switch1, 1, "line21_sw1"},            {v.line21Switch2, 1, "line21_sw2"},
                  {v.resolution, 5, "videoResolution"}};
    for (const auto& c : checks)
        if (c.value > c.limit) {
            LogError(kLogRecord, "CheckVideoAttr %s=%d", c.name, c.value);
            return kErrParam;
        }
    return kOk;
}

Result RecCheckAudioAttr(const VrEncAudioAttributes& a) {
    const char* failed = nullptr;
    int value = 0;
    // Each branch uses the comma operator to note both the name and the value of the first field
    // that fails. Accepted are coding modes 0 and 2 to 4, quantDrc 0, 1 and 3, up to 7 channels or
    // exactly 9, and bit rates 1 to 14. A bit rate of 0 fails here, so VRRecSetParams replaces it
    // beforehand.
    if (a.codingMode != 0 && (a.codingMode < 2 || a.codingMode > 4)) failed = "audioCodingMode", value = a.codingMode;
    else if (a.appFlag > 1) failed = "appFlag", value = a.appFlag;
    else if (a.quantDrc != 0 && a.quantDrc != 1 && a.quantDrc != 3) failed = "quantDRC", value = a.quantDrc;
    else if (a.numChannels > 7 && a.numChannels != 9) failed = "numChannels", value = a.numChannels;
    else if (a.bitrate < 1 || a.bitrate > 14) failed = "audioBitrate", value = a.bitrate;
    if (!failed) return kOk;
    LogError(kLogRecord, "CheckAudioAttr %s=%d", failed, value);
    return kErrParam;
}

// Describes a movie with one audio stream and no sub-pictures. The structure starts zeroed, so the
// fields not set here hold 0 and equal parameters give equal entries.
ifo::VrMVobSti RecMovieSti(const VrEncVideoAttributes& v, const VrEncAudioAttributes& a) {
    ifo::VrMVobSti sti{};
    sti.video = ifo::VrVideoAttr8{v.compressionMode, v.tvSystem, v.aspectRatio, v.appFlag,
                                  v.line21Switch1,   v.line21Switch2, v.resolution, 0};
    sti.numAudioStreams = 1;
    sti.numSubPictureStreams = 0;
    sti.audio[0] = ifo::VrMVobAudioAttr{a.codingMode, a.appFlag, a.quantDrc, a.numChannels, a.bitrate, {}};
    return sti;
}

// Null audio attributes leave the three audio fields at 0, which describes a still without sound.
ifo::VrSVobSti RecStillSti(const VrEncVideoAttributes& v, const VrEncAudioAttributes* a) {
    ifo::VrSVobSti sti{};
    sti.video = ifo::VrVideoAttr8{v.compressionMode, v.tvSystem, v.aspectRatio, v.appFlag,
                                  v.line21Switch1,   v.line21Switch2, v.resolution, 0};
    if (a) {
        // The still audio attribute keeps coding mode, quantisation and
        // channels only, as a loaded entry does.
        sti.AcMode = a->codingMode;
        sti.QuantDRC = a->quantDrc;
        sti.NumChannel = a->numChannels;
    }
    return sti;
}

}  // namespace vr

using namespace vr;

// --- callbacks ------------------------------------------------------------------

int32_t OnEncVobuEntryCallback(const PortInfo* port, int32_t, int32_t a, int32_t b, int32_t c, void*) {
    // The answer is the number of entries so far, counting this one, or 0 when nothing was stored:
    // no port, no recording on it, none started, or no memory.
    if (!port) return 0;
    const auto rec = RecFindByPort(*port);
    if (!rec) return 0;
    // The encoder's thread fills the lists here while VRRecStart and VRRecStop use them on the
    // host's thread. The engine mutex is not taken, since VRRecStop holds it while it waits for
    // entries to arrive.
    std::lock_guard lock(rec->listMutex);
    RecEntries& e = rec->entries;
    try {
        if (e.still) {
            // VRRecStart normally adds the entry when it starts the picture, and this call fills
            // in its sizes. entryCount is the number already filled and therefore the index of the
            // next one; the list grows here only if no prepared entry is left.
            if (size_t(e.entryCount) >= e.stills.size()) e.stills.emplace_back();
            ifo::VrStillVobEntry& entry = e.stills[size_t(e.entryCount)];
            entry.videoSize = uint8_t(a);
            // MAP_TY was set when the picture was started and tells whether it has audio; for a
            // picture without it the encoder's other two values are ignored.
            if (entry.MAP_TY == 0) {
                entry.audioSize = 0;
                entry.audioPlaybackTime = 0;
            } else if (entry.MAP_TY == 1) {
                // The third value covers picture and audio together, so the picture's share is
                // taken off: with a = 30 and c = 50 the audio size is 20.
                entry.audioSize = uint16_t(c - a);
                entry.audioPlaybackTime = uint16_t(b);
            } else {
                return int32_t(entry.MAP_TY) - 1;
            }
            return ++e.entryCount;
        }
        if (e.movie) {
            // A movie simply gains one entry per call, in the order the encoder reports them.
            e.vobus.push_back(ifo::VrVobuEntry{uint8_t(a), uint8_t(b), uint16_t(c)});
            return ++e.entryCount;
        }
    } catch (const std::bad_alloc&) {
        // The exception must not leave through the plug-in's call. The entry is dropped and the
        // count stays as it was.
        LogError(kLogRecord, "OnEncVobuEntryCallback err(%08x)", unsigned(kErrNoMemory));
    }
    return 0;
}

int32_t OnEncCheckResourceCallback(const PortInfo* port, int32_t, int32_t, int32_t) {
    // Tells the encoder whether a recording is still registered for the port.
    return port && RecFindByPort(*port) ? kOk : kErrParam;
}

// --- exports --------------------------------------------------------------------

KISO_CAPI VrRecResource* VRRecAllocResources(VrDiscHandle* disc, const PortInfo* port, const VrRecClientBlock* client,
                                             VrOverlayBlock* overlay, int32_t* error, int32_t) {
    auto lock = LockEngine();
    // Gives the error a place to go when the host passes no pointer, so the code below can write
    // it without testing.
    int32_t scratch = 0;
    int32_t& err = error ? *error : scratch;
    if (!port) {
        err = kErrNotOffered;
        return nullptr;
    }
    LogTrace(kLogRecord, "VRRecAllocResources hVrDisc(%p) moduleType(%08x) moduleId(%d) portType(%d)",
             static_cast<void*>(disc), port->moduleType, port->moduleId, port->portType);
    // A null disc is allowed and gives a recording without a disc; one that is given must be live.
    if (disc && !LibFindDiscHandle(disc)) {
        err = kErrParam;
        return nullptr;
    }
    // A recording left on the port is freed as VRRecFreeResources does;
    // one that records or is being completed keeps the port.
    if (const auto old = RecFindByPort(*port)) {
        // A completion still running refers to the record, and a movie or still group that is open
        // has data not yet finished, so either keeps the port occupied.
        bool busy = old->pendingCompletions.load() > 0;
        {
            std::lock_guard lists(old->listMutex);
            busy = busy || old->entries.movie || old->entries.still;
        }
        if (busy) {
            err = kErrBusy;
            return nullptr;
        }
        // The pointer found above keeps the old record alive through the free. Its module goes on
        // the terminate list, so the new recording does not initialise it again.
        FreeRecording(*old);
    }

    std::shared_ptr<RecRecord> rec;
    try {
        rec = std::make_shared<RecRecord>();
    } catch (const std::bad_alloc&) {
        err = kErrNoMemory;
        return nullptr;
    }
    // The handle lives inside the record, so the pointer given to the host is good only while the
    // record is registered. The encoder's resource is filled in further down.
    rec->handle = VrRecResource{kTagRecResource, sizeof(VrRecResource), 0, nullptr, disc};
    rec->port = *port;
    if (client) rec->client = *client;
    // A failed bind does not end the call here; the slots are tested one by one before use, and
    // RecFindHandle later refuses the handle where the encoder is needed.
    rec->encBound = BindProcTable(port->moduleType, kCategoryEncoder, rec->enc) == kOk;
    BindProcTable(port->moduleType, kCategoryEncoder, rec->portTable);
    rec->overlay.Bind(kLogRecord, kCategoryEncoder, *port, overlay);
    // Asked before the new record is registered; otherwise it would find itself on the list and
    // the module would not be initialised.
    if (!ModuleInitialised(port->moduleType, port->moduleId)) {
        const Result rc = rec->enc.InitModule ? rec->enc.InitModule(port->moduleType, port->moduleId, 0, 0)
                                              : kErrNotOffered;
        // The answers kErrBusy and -4 do not stop the allocation; any other error does, before
        // there are resources to give back.
        if (rc != kOk && rc != kErrBusy && rc != -4) {
            LogError(kLogRecord, "MgEncInitModule err(%08x)", unsigned(rc));
            err = rc;
            return nullptr;
        }
    }

    // The overlay is prepared in two halves, one before and one after the encoder's allocation;
    // the second half can fail and then the allocation is undone.
    rec->overlay.BeforeResources(*port, overlay);

    PiCallbackTable callbacks{};
    callbacks.tag = kEncCallbackTag;
    callbacks.size = sizeof(PiCallbackTable);
    callbacks.enc = PiEncCallbacks{OnEncVobuEntryCallback, OnEncStopCallback, OnEncCheckResourceCallback, nullptr};
    auto streamIo = std::make_unique<PiStreamIoBlock>();
    *streamIo = PiStreamIoBlock{};
    // Without a disc these fields stay zero, as the block was cleared above.
    if (disc) {
        streamIo->fsDisc = disc->fsDisc;
        streamIo->fsio = *disc->fsio;
    }
    streamIo->rate = kStreamRateDefault;
    streamIo->peakRate = kStreamRateDefault;
    int32_t allocError = 0;
    rec->handle.encodeResource = rec->enc.AllocEncodeResources
                                     ? rec->enc.AllocEncodeResources(port, &callbacks, streamIo.get(), &allocError, 0)
                                     : nullptr;
    // A null return carries a reason: kErrNotOffered when the encoder has no such function, its
    // own error if it gave one, and kErrGeneral when it gave none.
    if (!rec->handle.encodeResource) {
        if (!rec->enc.AllocEncodeResources) allocError = kErrNotOffered;
        LogError(kLogRecord, "MgEncAllocEncodeResources err(%08x)", unsigned(allocError));
        rec->overlay.Destroy(*port);
        err = allocError ? allocError : kErrGeneral;
        return nullptr;
    }
    // From here on the port is the one in the head of the encoder's resource, which may differ
    // from the host's. It is taken over before the record is registered, since callbacks look the
    // recording up by port.
    rec->port = static_cast<const PiResourceHead*>(rec->handle.encodeResource)->port;

    {
        if (Result rc = rec->overlay.AfterResources(*port, overlay); rc != kOk) {
            CallSlot(rec->enc.FreeEncodeResources, "EncFreeEncodeResources", rec->handle.encodeResource, 0);
            err = rc;
            return nullptr;
        }
    }
    {
        // Registered only when the encoder and overlay are ready. A callback arriving earlier
        // finds no recording on the port and is turned away.
        RecRegistry& r = Registry();
        std::lock_guard reg(r.mutex);
        try {
            r.records.push_back(rec);
        } catch (const std::bad_alloc&) {
            err = kErrNoMemory;
            rec.reset();
        }
    }
    if (!rec) return nullptr;
    // Must follow the registration, because the export looks the handle up. It also locks the
    // engine a second time on this thread, so LockEngine has to allow that. A failure here sets
    // the error, yet the handle is still returned and usable.
    if (rec->overlay.HasWindow()) {
        if (Result rc = VRRecStartOverlayWindow(&rec->handle, 1, 0, 0); rc != kOk) {
            LogError(kLogRecord, "VRRecStartOverlayWindow err(%08x)", unsigned(rc));
            err = rc;
        }
    }
    return &rec->handle;
}

KISO_CAPI int32_t VRRecFreeResources(VrRecResource* handle, int32_t) {
    auto lock = LockEngine();
    LogTrace(kLogRecord, "VRRecFreeResources");
    RecRecord* rec = RecFindHandle(handle);
    if (!rec) return kErrParam;
    // FreeRecording drops the registry's reference and may otherwise destroy the record while
    // working on it.
    const auto keep = RecFindByPort(rec->port);  // lives through the free
    return FreeRecording(*rec);
}

// Not supported: the arguments are ignored and the refusal is the same for each call.
KISO_CAPI int32_t VRRecChangeOverlayWindow(int32_t, int32_t, int32_t) {
    LogTrace(kLogRecord, "VRRecChangeOverlayWindow");
    return kErrNotOffered;
}

KISO_CAPI int32_t VRRecStartOverlayWindow(VrRecResource* handle, int32_t show, int32_t v1, int32_t v2) {
    auto lock = LockEngine();
    // False because showing the window does not use the encoder's table, so a recording whose
    // table was not bound is accepted too.
    RecRecord* rec = RecFindHandle(handle, false);
    if (!rec) return kErrParam;
    return rec->overlay.Start(rec->port, show, v1, v2);
}

KISO_CAPI int32_t VRRecSetOverlayWindowPos(VrRecResource* handle, int32_t v1, int32_t v2, int32_t v3, int32_t v4,
                                           int32_t v5, int32_t v6, int32_t v7) {
    auto lock = LockEngine();
    RecRecord* rec = RecFindHandle(handle, false);
    if (!rec) return kErrParam;
    return rec->overlay.SetPos(rec->port, v1, v2, v3, v4, v5, v6, v7);
}

// Success is answered with the first status value instead of kOk, so the host gets it without
// reading the block; a failure returns the encoder's error.
KISO_CAPI int32_t VRRecGetStatus(VrRecResource* handle, PiStatusRecord* status, void* value) {
    auto lock = LockEngine();
    RecRecord* rec = RecFindHandle(handle);
    if (!rec || !status) return kErrParam;
    if (!rec->enc.GetCurrentStatus) return kErrNotOffered;
    const Result rc = rec->enc.GetCurrentStatus(&rec->port, status, value);
    return rc == kOk ? int32_t(status->values[0]) : rc;
}

KISO_CAPI int32_t VRRecQueryEncoderCapability(VrRecResource* handle, void* capability, int32_t value) {
    auto lock = LockEngine();
    RecRecord* rec = RecFindHandle(handle);
    if (!rec || !capability) return kErrParam;
    return CallSlot(rec->enc.QueryEncoderCapability, "EncQueryEncoderCapability", rec->handle.encodeResource,
                    capability, value);
}

KISO_CAPI int32_t VRRecQueryParamCandidates(VrRecResource* handle, int32_t paramType, int32_t a, const void* block,
                                            int32_t b, int32_t c, uint32_t* out, int32_t count, int32_t d) {
    auto lock = LockEngine();
    RecRecord* rec = RecFindHandle(handle);
    // The block and the two values after it are required to be non-zero; the output pointer and
    // count are passed on untested.
    if (!rec || !block || !b || !c) return kErrParam;
    if (!rec->enc.QueryParamCandidates) return kErrNotOffered;
    // Does not go through CallSlot because a non-negative answer is a value for the host, and only
    // a negative one is an error to log.
    const int32_t n = rec->enc.QueryParamCandidates(rec->handle.encodeResource, paramType, a, block, b, c, out, count, d);
    if (n < 0) LogError(kLogRecord, "MgEncQueryParamCandidates err(%08x)", unsigned(n));
    return n;
}

KISO_CAPI int32_t VRRecSetParams(VrRecResource* handle, VrEncAttributes* attributes, const VrEncVAddParams* added,
                                 const VrEncVobExtraInfo* extra, int32_t value) {
    auto lock = LockEngine();
    RecRecord* rec = RecFindHandle(handle);
    if (!rec || !attributes || !added || !extra) return kErrParam;
    const VrEncVideoAttributes& v = attributes->video;
    // A reference into the host's own block, so the default bit rate set below is also seen by the
    // host afterwards.
    VrEncAudioAttributes& a = attributes->audio;
    LogTrace(kLogRecord, "VrVideoAttributes vm(%d)tv(%d)ar(%d)af(%d)sw1(%d)sw2(%d)vr(%d)rsv(%d)", v.compressionMode,
             v.tvSystem, v.aspectRatio, v.appFlag, v.line21Switch1, v.line21Switch2, v.resolution, v.reserved);
    LogTrace(kLogRecord, "VrAudioAttributes am(%d)af(%d)DRC(%d)num_ch(%d)aBR(%d)rsv(%d:%d:%d)", a.codingMode, a.appFlag,
             a.quantDrc, a.numChannels, a.bitrate, a.reserved[0], a.reserved[1], a.reserved[2]);
    LogTrace(kLogRecord, "VrEncVAddParams pf(%d)enc(%d)aveBR(%d)maxBR(%d)", added->pf, added->enc,
             added->averageBitrate, added->maximumBitrate);
    LogTrace(kLogRecord, "VrEncVobExtraInfo flg(%08x)RDI(%08x)numSP(%d)SPI(%08x)", extra->flags, extra->rdi,
             extra->numSubPictures, extra->subPictureInfo);
    if (RecCheckVideoAttr(v) != kOk) return kErrParam;
    // Zero means no choice was made and becomes 9. This has to happen before the audio check,
    // which refuses 0. The video attributes are checked first, so a refusal there leaves the
    // host's block unchanged.
    if (a.bitrate == 0) {
        a.bitrate = 9;
        LogTrace(kLogRecord, "SetMvobInfo_Ifo modified audio bitrate 0->%d", a.bitrate);
    }
    if (RecCheckAudioAttr(a) != kOk || CheckAddedParams(*added) != kOk) return kErrParam;
    return CallSlot(rec->enc.SetEncodeParameters, "EncSetEncodeParameters", rec->handle.encodeResource,
                    static_cast<const void*>(attributes), static_cast<const void*>(added),
                    static_cast<const void*>(extra), value);
}

KISO_CAPI int32_t VRRecGetParams(VrRecResource* handle, VrEncAttributes* attributes, VrEncVAddParams* added,
                                 VrEncVobExtraInfo* extra, int32_t flags, int32_t reserved) {
    auto lock = LockEngine();
    RecRecord* rec = RecFindHandle(handle);
    if (!rec || !attributes || !added || !extra) return kErrParam;
    // Unlike setting, reading does no range checks: the encoder fills the host's three blocks and
    // its result is returned.
    return CallSlot(rec->enc.GetEncodeParameters, "EncGetEncodeParameters", rec->handle.encodeResource,
                    static_cast<void*>(attributes), static_cast<void*>(added), static_cast<void*>(extra), flags,
                    reserved);
}

// Goes from cheap refusals to the encoder call: handle, write state, number of programs, stream
// type, encoder state, room on the disc. The lists are touched only after these have passed, so a
// refusal among them leaves an open still group as it was.
KISO_CAPI int32_t VRRecStart(VrRecResource* handle, int32_t streamType, int32_t duration, void* userValue,
                             int32_t recordFlag, int32_t, int32_t value) {
    auto lock = LockEngine();
    LogTrace(kLogRecord, "VRRecStart streamType(%d) duration(%d) recFlag(%d)", streamType, duration, recordFlag);
    RecRecord* rec = RecFindHandle(handle);
    if (!rec) return kErrParam;
    if (ifo::ImGetIfoState() != ifo::kStateWritable) return kErrWriteProtected;
    const int32_t programs = ifo::ImGetProgramCount(rec->handle.disc);
    if (programs < 0) return programs;
    // With 98 programs another recording may start; with 99 it may not.
    if (programs >= 99) return kErrProgramListFull;
    // Tested before the range check, which would let it through because it is the highest type in
    // the range.
    if (streamType == kRecAdditionalAudio) return kErrNotOffered;
    if (streamType < kRecMovie || streamType > kRecAdditionalAudio) return kErrParam;
    const bool movie = streamType == kRecMovie;

    // Tag and size are filled in before the call; the encoder must then report the allocated
    // state. A missing function or a failed query also counts as busy.
    PiStatusRecord status{kEncStatusTag, sizeof(PiStatusRecord), 0, {}};
    if (!rec->enc.GetCurrentStatus || rec->enc.GetCurrentStatus(&rec->port, &status, nullptr) != kOk ||
        status.state != kModuleStateAllocated)
        return kErrBusy;
    {
        std::lock_guard lists(rec->listMutex);
        // A movie does not start into an open still group, whose pictures
        // are on the disc until the group is stopped.
        if (movie && rec->entries.still) return kErrBusy;
        // A still VOB group holds at most 64 pictures.
        if (!movie && rec->entries.still && rec->entries.stills.size() >= ifo::kMaxStillsPerGroup)
            return kErrNoCapacity;
    }

    // Starts out equal to the duration, and only a movie replaces it with what the disc can hold.
    // For stills the comparison below is therefore false and their duration is not shortened.
    int32_t capacity = duration;
    if (Result rc = EncCanSetStiParams(*rec, streamType, capacity); rc != kOk) {
        LogError(kLogRecord, "EncCanSetStiParams err(%08x)", unsigned(rc));
        return rc;
    }
    // A request of 1000 frames with room for 600 becomes 555. With room for 90 it becomes 45, the
    // shortest movie allowed; with 89 or less the start is refused.
    if (duration > capacity) {
        if (capacity < kMinCapacity) return kErrNoCapacity;
        LogTrace(kLogRecord, "recDuration modofied[%d -> %d]", duration, capacity - kMovieMinFrames);
        duration = capacity - kMovieMinFrames;
    }
    // Stored before EncodeStart, because callbacks may come in on the encoder's thread from then
    // on.
    rec->userValue = userValue;
    rec->secondValue = 0;

    {
        std::lock_guard lists(rec->listMutex);
        RecEntries& e = rec->entries;
        try {
            if (movie) {
                // Applies to the duration after any shortening, and before the old lists are
                // cleared.
                if (duration < kMovieMinFrames) {
                    LogError(kLogRecord, "VRRecStart: short VOB(duration=%d)", duration);
                    return kErrTooShort;
                }
                e = RecEntries{};
                e.movie = true;
                // An estimate, so that the callback rarely has to allocate while encoding: 900
                // frames reserve 70 entries. The list can still grow beyond it.
                e.vobus.reserve(size_t(duration) / 15 + 10);
            } else {
                // The first picture opens the group and gives it its start time; later ones join
                // it and leave both the time and the earlier entries alone.
                if (!e.still) {
                    e = RecEntries{};
                    e.still = true;
                    e.start = RecTimeNow();
                }
                e.stills.emplace_back();
                // Set before the picture is encoded, because the entry callback reads it to decide
                // whether to store audio values.
                e.stills.back().MAP_TY = streamType == kRecStillWithAudio ? 1 : 0;
            }
        } catch (const std::bad_alloc&) {
            e = RecEntries{};
            return kErrNoMemory;
        }
    }

    // The still list is not handed out: it grows on the encoder's thread
    // under its own lock, and the encoder reports pictures through the
    // entry callback.
    const Result rc = rec->enc.EncodeStart
                          ? rec->enc.EncodeStart(rec->handle.encodeResource, streamType, duration, nullptr,
                                                 reinterpret_cast<intptr_t>(userValue), 0, 0, 0, value)
                          : kErrNotOffered;
    // Taken again only after EncodeStart has returned. The entry callback needs this lock on the
    // encoder's thread, so holding it across the call could block both.
    std::lock_guard lists(rec->listMutex);
    if (rc != kOk) {
        LogError(kLogRecord, "MgEncEncodeStart err(%08x)", unsigned(rc));
        rec->entries = RecEntries{};
        return rc;
    }
    // A movie's time is that of the encoder's acceptance, not of the request. The flag is tested
    // again because the lists were unlocked during the call and may have changed.
    if (movie && rec->entries.movie) rec->entries.start = RecTimeNow();
    return kOk;
}

KISO_CAPI int32_t VRRecStop(VrRecResource* handle, int32_t value) {
    auto lock = LockEngine();
    LogTrace(kLogRecord, "VRRecStop");
    RecRecord* rec = RecFindHandle(handle);
    if (!rec) return kErrParam;
    // Gives a movie that was only just started time to gather a few entries. Stills, and movies
    // with enough entries, leave at once. When the time runs out the stop goes ahead with whatever
    // has arrived.
    for (int step = 0; step < kStopWaitSteps; ++step) {
        {
            std::lock_guard lists(rec->listMutex);
            if (!rec->entries.movie || rec->entries.entryCount >= kStopWaitEntries) break;
        }
        // Sleeps with the lists unlocked, otherwise the callback could not add the entries being
        // waited for. The engine mutex stays held throughout, so other exports wait as well.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!rec->enc.EncodeStop) return kErrNotOffered;
    // Only asks the encoder to stop. The recording's lists are left untouched here, and
    // OnEncStopCallback, given to the encoder at allocation, is how the encoder reports the stop.
    const Result rc = rec->enc.EncodeStop(rec->handle.encodeResource, value);
    if (rc != kOk) LogError(kLogRecord, "MgEncEncodeStop err(%08x)", unsigned(rc));
    return rc;
}
