// What playback does behind its exports: the registry of playbacks, the
// copies of the navigation caches handed to decoders (sent again after
// every reload of the tree), preparing a decode (caches, streams, program,
// commercial skip), the position mappings, the still-time notification and
// the decoder's stop callback with the worker that tells the host.
#include <cstring>
#include <deque>
#include <new>
#include <system_error>
#include <thread>

#include "dvdvr/engine/VRIfo/ifo_facade.h"
#include "dvdvr/engine/VRLib/init_api.h"
#include "dvdvr/engine/VRPlay/ply_resource.h"
#include "dvdvr/engine/common/dbg_log.h"

namespace vr {
namespace {

// A playback stop on its way to the host.
struct PlyStopJob {
    // Null when the client block has no stop callback; the worker then drops the job without a
    // call.
    HostPlyStopCallbackFn* host = nullptr;
    // Copied by value, so the job does not depend on the decoder's pointer once its callback has
    // returned.
    PortInfo port{};
    // Already on the host's timeline: OnDecStopCallback maps it before the job is queued.
    int32_t frame = 0;
    int32_t cause = 0;
    int32_t value = 0;
};

// Stops are queued in the order the decoders report them; one worker
// thread, started when a stop arrives and none runs, hands them to the
// host. Stops that arrive together wait their turn; none overwrites another.
struct StopQueue {
    // Guards the jobs, the thread object and the flag together. It is not held while the host is
    // called.
    std::mutex mutex;
    std::deque<PlyStopJob> jobs;
    std::thread worker;
    // True from the start of a worker until that worker finds the queue empty. It is cleared under
    // the lock of that same check, so a stop queued just afterwards sees false and starts a new
    // worker instead of being stranded.
    bool running = false;

    // A program that ends without unloading the library (exit) ends the
    // worker here, as the unload would.
    ~StopQueue() {
        // The thread is moved out under the lock but joined after it is released. The worker needs
        // the lock to take its next job and to finish, so joining with the lock held would
        // deadlock.
        std::thread t;
        {
            std::lock_guard lock(mutex);
            t = std::move(worker);
        }
        if (t.joinable()) t.join();
    }
};

StopQueue& Stops() {
    static StopQueue queue;
    return queue;
}

// Runs on the worker thread until the queue is empty. A job is copied out under the lock and
// delivered without it, so decoders can go on queueing stops while the host is still busy with an
// earlier one.
void StopWorkerLoop() {
    StopQueue& q = Stops();
    for (;;) {
        PlyStopJob job;
        {
            std::lock_guard lock(q.mutex);
            if (q.jobs.empty()) {
                q.running = false;
                return;
            }
            job = q.jobs.front();
            q.jobs.pop_front();
        }
        if (job.host) job.host(&job.port, job.frame, job.cause, job.value);
    }
}

// Reports only whether the job was stored. When no thread can be started the job stays queued and
// the answer is still kOk; the next stop tries again and its worker then delivers both, oldest
// first.
Result QueueStop(const PlyStopJob& job) {
    StopQueue& q = Stops();
    std::lock_guard lock(q.mutex);
    try {
        q.jobs.push_back(job);
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
    if (!q.running) {
        // The worker before has left its loop; it ends without the lock.
        if (q.worker.joinable()) q.worker.join();
        try {
            // Assigning to a std::thread that is still joinable terminates the program, which is
            // why the finished worker is joined first. The new thread blocks on the queue's lock
            // until this function returns, so it finds the job and the flag already set.
            q.worker = std::thread(StopWorkerLoop);
            q.running = true;
        } catch (const std::system_error&) {
            // The stop waits for the next one to start a worker.
            LogError(kLogPlay, "OnDecStopCallback worker err(%08x)", unsigned(kErrGeneral));
        }
    }
    return kOk;
}

// Hands every playback of the disc that holds a caches copy a new one.
void CachesReloaded(VrDiscHandle* disc) {
    // Works on a snapshot, so the decoders are called without the registry lock and no record
    // disappears during the walk.
    std::vector<std::shared_ptr<PlyRecord>> playbacks;
    try {
        playbacks = PlyRegistry().Snapshot();
    } catch (const std::bad_alloc&) {
        // The decoders go on with the blocks they hold.
        LogError(kLogPlay, "MgDecSetVobInfoPack err(%08x)", unsigned(kErrNoMemory));
        return;
    }
    // Made at the first playback that needs it and then shared by the others, so a disc with no
    // prepared playback costs no copy.
    std::shared_ptr<PlyCachesCopy> fresh;
    for (const auto& ply : playbacks) {
        if (!ply->caches || ply->handle.disc != disc || !ply->dec.SetVobInfoPack) continue;
        if (!fresh) fresh = PlyCachesCopy::Of(ifo::ImGetIfoCaches(disc));
        // Memory is short: the playbacks not yet reached keep their old copy and go on reading it.
        if (!fresh) return;
        const Result rc = ply->dec.SetVobInfoPack(ply->handle.decodeResource, fresh->Block(), 0);
        if (rc != kOk) {
            // The decoder goes on with the block it holds.
            LogError(kLogPlay, "MgDecSetVobInfoPack err(%08x)", unsigned(rc));
            continue;
        }
        // The old copy is released only after the decoder has accepted the new block. Releasing it
        // earlier would leave the decoder reading freed lists.
        ply->caches = fresh;
    }
}

}  // namespace

// --- caches copies -------------------------------------------------------------------

PlyCachesCopy::PlyCachesCopy()
    : mVobSti_(ifo::kTagMVobSti), mVobi_(ifo::kTagMVobi), sVobSti_(ifo::kTagSVobSti), sVogi_(ifo::kTagSVogi),
      sAaSti_(ifo::kTagSAaSti), sAagi_(ifo::kTagSAagi) {}

// Fills one slot for each list the source has; a missing list leaves its slot as the constructor
// tagged it. If one Assign fails the whole copy is given up, so a decoder does not get a mixture
// of filled and unfilled lists.
std::shared_ptr<PlyCachesCopy> PlyCachesCopy::Of(const ifo::VrIfoCaches* live) {
    std::shared_ptr<PlyCachesCopy> copy(new (std::nothrow) PlyCachesCopy);
    if (!copy) return nullptr;
    if (live) {
        const std::pair<ifo::VrTaggedListSlot*, const ifo::VrTaggedList*> lists[] = {
            {&copy->mVobSti_, live->mVobSti}, {&copy->mVobi_, live->mVobi},   {&copy->sVobSti_, live->sVobSti},
            {&copy->sVogi_, live->sVogi},     {&copy->sAaSti_, live->sAaSti}, {&copy->sAagi_, live->sAagi}};
        for (const auto& [slot, source] : lists)
            if (source && slot->Ref().Assign(source) != kOk) return nullptr;
    }
    // The block only points into the slots of this same object, so it is built after the lists are
    // filled and is valid just as long as the copy lives.
    copy->block_ = ifo::VrIfoCaches{copy->mVobSti_.Get(), copy->mVobi_.Get(),  copy->sVobSti_.Get(),
                                    copy->sVogi_.Get(),   copy->sAaSti_.Get(), copy->sAagi_.Get()};
    return copy;
}

// --- registry -------------------------------------------------------------------------

PlyRegistryState& PlyRegistry() {
    static PlyRegistryState registry;
    return registry;
}

// Copies the shared pointers, which keeps each record alive for the caller even if it is
// unregistered meanwhile.
std::vector<std::shared_ptr<PlyRecord>> PlyRegistryState::Snapshot() {
    std::lock_guard lock(mutex);
    return records;
}

// Hands out a shared pointer because the decoder's thread calls this without the engine mutex, and
// the record may be dropped while it is in use.
std::shared_ptr<PlyRecord> PlyFindByPort(const PortInfo& port) {
    PlyRegistryState& r = PlyRegistry();
    std::lock_guard lock(r.mutex);
    for (const auto& ply : r.records)
        if (SamePort(ply->port, port)) return ply;
    return nullptr;
}

// The host's pointer is compared with the addresses of registered handles and is not dereferenced,
// so a stale or foreign pointer merely finds nothing. The raw pointer returned keeps nothing
// alive.
PlyRecord* PlyFindHandle(const void* handle, bool needDec) {
    if (!handle) return nullptr;
    PlyRegistryState& r = PlyRegistry();
    std::lock_guard lock(r.mutex);
    for (const auto& ply : r.records)
        if (&ply->handle == handle) {
            if (ply->handle.tag != kTagPlyResource || ply->handle.size != sizeof(VrPlyResource)) return nullptr;
            if (needDec && !ply->decBound) return nullptr;
            return ply.get();
        }
    return nullptr;
}

// There is one listener slot; setting the same function again changes nothing, so the call may be
// repeated.
void PlyListenForReloads() { ifo::IfoManager().reloadListener = CachesReloaded; }

// Freeing a playback drops it from the registry, so the loop runs over a snapshot rather than the
// list being changed.
void PlyFreeDiscResources(const VrDiscHandle* disc) {
    for (const auto& ply : PlyRegistry().Snapshot())
        if (!disc || ply->handle.disc == disc) PlyFreeRecord(*ply);
}

// The playbacks go first, since their decoder resources belong to the modules terminated
// afterwards. A failing module is logged and the rest are still terminated; the list is then
// cleared, so a second call terminates nothing twice.
void PlyFreeAllResources() {
    PlyFreeDiscResources(nullptr);
    PlyRegistryState& r = PlyRegistry();
    for (const PlyTermEntry& t : r.terminate)
        if (t.dec.TermModule) {
            const Result rc = t.dec.TermModule(t.moduleType, t.moduleId, 0, 0);
            if (rc != kOk) LogError(kLogPlay, "MgDecTermModule err(%08x)", unsigned(rc));
        }
    r.terminate.clear();
}

// The worker may be inside the host's callback, and the host may call an export from there. An
// export waiting for the engine mutex would not return if the caller held it during this join.
void PlyJoinStopWorker() {
    StopQueue& q = Stops();
    std::thread t;
    {
        std::lock_guard lock(q.mutex);
        t = std::move(q.worker);
    }
    if (t.joinable()) t.join();
}

// --- preparing a decode -----------------------------------------------------------------

int32_t PlyStillAudioType(const PlyRecord& ply) {
    return ply.handle.disc ? ply.handle.disc->stillAudioType : kNoDiscStillAudioType;
}

// A negative answer is an error code, not a time, and is replaced by the default of 3 just like a
// missing disc; 0 is passed on as a real value.
int32_t PlyStillTime(const PlyRecord& ply) {
    if (!ply.handle.disc) return kNoDiscStillTime;
    const int32_t t = ifo::ImGetStillTime(ply.handle.disc);
    return t < 0 ? kNoDiscStillTime : t;
}

// Builds the list in a local buffer and touches the record only when it is complete, so a failure
// before the swap leaves the list last sent in place. The cut table belongs to this function and
// is freed on each path.
Result SetDecodeProgram(PlyRecord& ply, CtTable* table) {
    if (!table) return kErrParam;
    int32_t err = kOk;
    VrCellTable* visible = CtCutPartTE(ply.handle.disc, &table->t, &err);
    if (!visible) return err != kOk ? err : kErrGeneral;
    CtTable* copy = CtFindTable(visible);
    if (!copy || copy->cells.empty()) {
        CTFreeCt(visible);
        return kErrCellTable;
    }
    const size_t count = copy->cells.size();
    std::vector<uint8_t> list;
    try {
        // One slot more than there are cells: the head takes slot 0 and cell i goes to slot i + 1.
        // With 3 cells there are 4 slots; the head's size covers all 4 while its count says 3.
        list.assign((count + 1) * sizeof(VrPlyProgramEntry), 0);
    } catch (const std::bad_alloc&) {
        CTFreeCt(visible);
        return kErrNoMemory;
    }
    const ifo::VrTaggedList head{kTagProgramList, uint32_t(list.size()), uint32_t(count), sizeof(VrPlyProgramEntry)};
    std::memcpy(list.data(), &head, sizeof head);
    for (size_t i = 0; i < count; ++i) {
        const VrCellInfo& c = copy->cells[i];
        const VrPlyProgramEntry entry{c.cellType, c.vobId, c.startPos, c.endPos};
        std::memcpy(list.data() + (i + 1) * sizeof entry, &entry, sizeof entry);
    }
    CTFreeCt(visible);
    // The decoder gets a pointer into the record's own buffer. After the swap the local holds the
    // previous list, which is thus freed only after SetProgram has returned.
    ply.programList.swap(list);
    if (!ply.dec.SetProgram) return kErrNotOffered;
    return ply.dec.SetProgram(ply.handle.decodeResource, ply.programList.data(), 0);
}

// Without a disc the engine's own current caches are copied. When the decoder refuses, the new
// copy dies here and the record keeps the one the decoder still reads.
Result PlySendCaches(PlyRecord& ply) {
    VrDiscHandle* disc = ply.handle.disc;
    const ifo::VrIfoCaches* live = disc ? ifo::ImGetIfoCaches(disc) : ifo::IfoManager().Caches();
    std::shared_ptr<PlyCachesCopy> copy = PlyCachesCopy::Of(live);
    if (!copy) return kErrNoMemory;
    if (!ply.dec.SetVobInfoPack) return kErrNotOffered;
    const Result rc = ply.dec.SetVobInfoPack(ply.handle.decodeResource, copy->Block(), 0);
    // The block the decoder held goes once it holds the new one.
    if (rc == kOk) ply.caches = std::move(copy);
    return rc;
}

// Only a failure to send the caches ends the preparation early. Trouble with the streams is logged
// and playback goes on, so the result returned there is that of the program alone.
Result PrepareDecode(PlyRecord& ply, int32_t flags, CtTable* table) {
    if (Result rc = PlySendCaches(ply); rc != kOk) {
        LogError(kLogPlay, "MgDecSetVobInfoPack err(%08x)", unsigned(rc));
        return rc;
    }
    int32_t s[5] = {};
    Result rc = ply.dec.QueryDecodeStreams
                    ? ply.dec.QueryDecodeStreams(ply.handle.decodeResource, &s[0], &s[1], &s[2], &s[3], &s[4], 0)
                    : kErrNotOffered;
    if (rc != kOk) LogError(kLogPlay, "MgDecQueryDecodeStreams err(%08x)", unsigned(rc));
    // The first and last values come from the disc, or from the defaults; the three between go
    // back as the decoder reported them, or as 0 if the query failed.
    s[0] = PlyStillAudioType(ply);
    s[4] = PlyStillTime(ply);
    rc = ply.dec.SelectDecodeStreams
             ? ply.dec.SelectDecodeStreams(ply.handle.decodeResource, &s[0], &s[1], &s[2], &s[3], s[4], 0)
             : kErrNotOffered;
    if (rc != kOk) LogError(kLogPlay, "MgDecSelectDecodeStreams err(%08x)", unsigned(rc));
    {
        // The old table is dropped before a new program is sent. The lock is released again before
        // the decoder is called, because its stop callback takes the same lock to map a position.
        std::lock_guard lock(ply.skipMutex);
        ply.hasSkip = false;
        ply.skip.clear();
    }
    if (flags & kPlyFlagCmSkip) {
        VrCmSkipMap map;
        int32_t err = kOk;
        CtTable* skipped = CtGetCMSkipCellTable(table, &map, &err);
        if (skipped) {
            rc = SetDecodeProgram(ply, skipped);
            CTFreeCt(&skipped->t);
        } else {
            // Without a skip table the full table is sent and the map emptied, which maps each
            // position to itself.
            rc = SetDecodeProgram(ply, table);
            map.entries.clear();
        }
        std::lock_guard lock(ply.skipMutex);
        ply.hasSkip = true;
        ply.skip.swap(map.entries);
    } else {
        rc = SetDecodeProgram(ply, table);
    }
    if (rc != kOk) LogError(kLogPlay, "SetDecodeProgram err(%08x)", unsigned(rc));
    return rc;
}

// --- positions ------------------------------------------------------------------------

int32_t PlyMapDecoderToHost(const std::vector<VrCmSkipEntry>& skip, int32_t frame) {
    // Take kept parts 0 to 100 with 0 frames skipped before, and 100 to 250 with 50. Frame 99
    // stays 99 and frame 100 becomes 150. An end belongs to the next part, except the last one:
    // 250 becomes 300. A frame outside all parts comes back unchanged.
    for (size_t i = 0; i < skip.size(); ++i) {
        const VrCmSkipEntry& e = skip[i];
        if ((e.keptStart <= frame && frame < e.keptEnd) || (i + 1 == skip.size() && frame == e.keptEnd))
            return frame + e.skippedBefore;
    }
    return frame;
}

int32_t PlyMapHostToDecoder(const std::vector<VrCmSkipEntry>& skip, int32_t frame) {
    // The reverse, with the same parts: host frame 200 gives 150. Host frame 120 lies in the
    // skipped stretch; less 50 it is 70, below the second part's start, so it moves on to 100.
    // Past the last part the last offset still applies, so 300 gives 250.
    int32_t d = frame;
    for (const VrCmSkipEntry& e : skip) {
        d = frame - e.skippedBefore;
        if (d < e.keptStart) return e.keptStart;
        if (d < e.keptEnd) return d;
    }
    return d;
}

// The lock is needed because the decoder's thread maps positions while PrepareDecode may be
// exchanging the table.
int32_t PlyToHost(PlyRecord& ply, int32_t frame) {
    std::lock_guard lock(ply.skipMutex);
    return ply.hasSkip ? PlyMapDecoderToHost(ply.skip, frame) : frame;
}

int32_t PlyToDecoder(PlyRecord& ply, int32_t frame) {
    std::lock_guard lock(ply.skipMutex);
    return ply.hasSkip ? PlyMapHostToDecoder(ply.skip, frame) : frame;
}

// --- still time ----------------------------------------------------------------------------

Result PlyNotifyChangeStillTime(VrDiscHandle* disc) {
    // An unknown disc is refused; after that the result is kOk even when a playback fails, since
    // one failure is logged and must not keep the others from being updated.
    if (!LibFindDiscHandle(disc)) return kErrParam;
    for (const auto& ply : PlyRegistry().Snapshot()) {
        if (ply->handle.disc != disc || !ply->decBound) continue;
        ply->mark.store(kMarkNone);
        int32_t first = 0, second = 0;
        // Reads the current audio values and selects the same ones again; the second call is what
        // makes the decoder take over the changed setting.
        if (Result rc = PlyAudioSelect(*ply, true, &first, &second); rc != kOk) {
            LogError(kLogPlay, "AudioeSelect(Get) err(%08x)", unsigned(rc));
            continue;
        }
        if (Result rc = PlyAudioSelect(*ply, false, &first, &second); rc != kOk)
            LogError(kLogPlay, "AudioeSelect(Set) err(%08x)", unsigned(rc));
    }
    return kOk;
}

}  // namespace vr

using namespace vr;

// Runs on the plug-in's thread, so it takes only the short registry, skip and queue locks and
// leaves the call to the host to the worker. A port without a registered playback gets kErrParam.
int32_t OnDecStopCallback(const PortInfo* port, int32_t frame, int32_t stopCause, int32_t value) {
    const auto ply = port ? PlyFindByPort(*port) : nullptr;
    if (!ply) return kErrParam;
    LogTrace(kLogPlay, "OnDecStopCallback moduleType(%08x) moduleId(%d) portType(%d) stopCause(%08x) frame(%d)",
             port->moduleType, port->moduleId, port->portType, unsigned(stopCause), frame);
    // The frame is mapped now, with the table in force when the decoder stopped; by the time the
    // worker delivers the job another program may have replaced it.
    return QueueStop(PlyStopJob{ply->client.stopCallback, *port, PlyToHost(*ply, frame), stopCause, value});
}
