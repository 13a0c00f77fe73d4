// Completing a recording once the encoder has closed the object it wrote:
// the stop callback hands the recording's entry lists and stop information
// to a queue and returns; one worker thread takes the stops in order under
// the engine mutex, aligns the lists with what was written (tail cuts,
// deletion of a recording too short to keep), adds the VOB or still group
// to the navigation data and calls the host's stop callback.
#include <cstdlib>
#include <cstring>
#include <deque>
#include <system_error>
#include <thread>

#include "dvdvr/engine/VRIfo/ifo_add_vob.h"
#include "dvdvr/engine/VRLib/init_api.h"
#include "dvdvr/engine/VRRecord/rec_resource.h"
#include "dvdvr/engine/common/dbg_log.h"
#include "dvdvr/engine/common/engine_lock.h"

namespace vr {
namespace {

// Compared with <=, and only when a stop asks for a tail cut: a movie left with exactly 45 frames
// is deleted, one left with 46 is kept.
constexpr int32_t kKeepMinFrames = 45;
// These are the object kinds passed to the file-system plug-in; they are distinct from the vobType
// values in the stop information.
constexpr int32_t kObjectMovie = 2;
constexpr int32_t kObjectStill = 3;
constexpr int32_t kObjectAudio = 4;

// One stop on its way from the encoder's callback to the completion. It owns the entry lists moved
// out of the record, and its shared_ptr keeps that record alive even if the registry drops it
// meanwhile. The disc is a raw pointer and is looked up again before use.
struct StopJob {
    std::shared_ptr<RecRecord> rec;
    VrDiscHandle* disc = nullptr;
    PortInfo port{};
    int32_t cause = 0;
    bool hasInfo = false;
    VrRecStopInfo info{};
    intptr_t value = 0;
    RecEntries entries;
};

// The mutex guards jobs, worker and running together. While running is true the worker has yet to
// find the queue empty, so a job pushed under the mutex is sure to be seen by it.
struct CompletionQueue {
    std::mutex mutex;
    std::deque<StopJob> jobs;
    std::thread worker;
    bool running = false;

    // The thread is moved out under the lock but joined after it is released: the worker needs the
    // same mutex to find the queue empty and leave, so joining inside would deadlock. Destroying a
    // joinable std::thread would terminate the process.
    ~CompletionQueue() {
        std::thread t;
        {
            std::lock_guard lock(mutex);
            t = std::move(worker);
        }
        if (t.joinable()) t.join();
    }
};

CompletionQueue& Queue() {
    static CompletionQueue queue;
    return queue;
}

struct ListFree {
    void operator()(ifo::VrTaggedList* l) const { std::free(l); }
};
using ListPtr = std::unique_ptr<ifo::VrTaggedList, ListFree>;

// A tagged list holding a copy of the entries.
template <class T>
ListPtr MakeList(uint32_t tag, const std::vector<T>& entries) {
    // The byte count covers the header and the entries behind it in one block. The block comes
    // from calloc, so it must go back through free, which ListFree does. The result is null when
    // memory runs out.
    const size_t bytes = sizeof(ifo::VrTaggedList) + entries.size() * sizeof(T);
    ListPtr list(static_cast<ifo::VrTaggedList*>(std::calloc(1, bytes)));
    if (!list) return list;
    *list = ifo::VrTaggedList{tag, uint32_t(bytes), uint32_t(entries.size()), uint32_t(sizeof(T))};
    if (!entries.empty()) std::memcpy(list.get() + 1, entries.data(), entries.size() * sizeof(T));
    return list;
}

// VOBU_PB_TM counts fields. The whole sum is halved once, rounding up, so 29 fields give 15 frames
// and an empty list gives 0.
int32_t FramesOf(const std::vector<ifo::VrVobuEntry>& vobus) {
    uint32_t fields = 0;
    for (const auto& e : vobus) fields += e.VOBU_PB_TM;
    return int32_t((fields + 1) / 2);
}

// The audio size counts only for an entry with MAP_TY 1; for others the field is ignored, so cuts
// and size checks cover just the picture.
uint32_t SectorsOf(const ifo::VrStillVobEntry& e) { return e.videoSize + (e.MAP_TY == 1 ? e.audioSize : 0u); }

// Ticks of the 90 kHz clock in one frame: 3600 at 25 frames per second, 3003 at 29.97.
uint32_t PtmPerFrameOf(const VrRecStopInfo& info) { return info.video.tvSystem == 1 ? 3600 : 3003; }

// The file-system plug-in's answers; 0 or the failure's code.
Result FsDelete(const VrDiscHandle* disc, int32_t kind, int32_t id) {
    LogTrace(kLogRecord, "VobCutTail_MgFsioDeleteObject vroType[%d],vobId[%d]", kind, id);
    // The disc is null when the handle was not found again at completion; the step then fails with
    // kErrParam and the completion still goes on to tell the host.
    if (!disc) return kErrParam;
    const Result rc = disc->fsio->DeleteObject ? disc->fsio->DeleteObject(disc->fsDisc, kind, uint32_t(id), 0)
                                               : kErrNotOffered;
    if (rc != kOk) LogError(kLogRecord, "MgFsioDeleteObject err[%08x]", unsigned(rc));
    return rc;
}

// Cuts sectors from the object's tail; the sectors cut (the answer) and 0,
// or the failure's code.
Result FsCutTail(const VrDiscHandle* disc, int32_t kind, int32_t id, int32_t sectors, int32_t* cut) {
    *cut = 0;
    if (!disc) return kErrParam;
    if (!disc->fsio->CutTailOfObject) return kErrNotOffered;
    int32_t error = 0;
    const int32_t n = disc->fsio->CutTailOfObject(disc->fsDisc, kind, uint32_t(id), sectors, &error, 0);
    // Only a cut of exactly the requested length counts as success; the plug-in's error value is
    // not consulted then.
    if (n == sectors) {
        *cut = n;
        return kOk;
    }
    LogError(kLogRecord, "MgFsioCutTailOfObject err[%08x]", unsigned(error ? error : n));
    // A short cut is still reported, so that the caller can drop the entries whose sectors are
    // gone although the step failed.
    if (n > 0 && n < sectors) *cut = n;
    // The plug-in's own error code comes first, then a negative answer; a short cut without either
    // becomes kErrGeneral.
    return error ? error : n < 0 ? n : kErrGeneral;
}

// After a cut that took fewer sectors than asked: the entries whose sectors
// stay on the disc are the ones before the sectors really cut.
template <class T, class Size>
void KeepAfterPartialCut(std::vector<T>& list, size_t asked, int32_t cut, Size sizeOf) {
    // `asked` is the number of entries a full cut would have left, and the list does not shrink
    // below it. Whole entries go from the back while they fit in the cut: with three of 10 sectors
    // to remove and 25 cut, two go and the third stays.
    int32_t left = cut;
    while (list.size() > asked && left > 0 && int32_t(sizeOf(list.back())) <= left) {
        left -= int32_t(sizeOf(list.back()));
        list.pop_back();
    }
}

// Cuts the last cutCount frames of a movie in whole VOBUs, then rewrites the size and end time in
// the stop information to match the entries left. These are rewritten after a failed cut too, so
// the later steps and the host see figures that agree with the list.
Result VobCutTail(StopJob& job) {
    auto& vobus = job.entries.vobus;
    VrRecStopInfo& info = job.info;
    const int32_t total = FramesOf(vobus);
    int32_t b = info.cutCount;
    size_t keep = vobus.size();
    int32_t sectors = 0;
    // Walks back until the VOBUs passed cover the frames asked for, so more may go than asked.
    // With VOBUs of 30 fields (15 frames) and a cut of 20, b goes 20, 5, -10 and two VOBUs are
    // removed.
    while (b > 0 && keep > 0) {
        --keep;
        b -= (vobus[keep].VOBU_PB_TM + 1) / 2;
        sectors += vobus[keep].VOBU_SZ;
    }
    Result failure = kOk;
    // The test uses the frames asked for, not the whole VOBUs counted above. Of 150 frames, a cut
    // of 105 leaves 45 and deletes the object.
    if (total - info.cutCount <= kKeepMinFrames) {
        failure = FsDelete(job.disc, kObjectMovie, info.vobId);
        if (failure == kOk) vobus.clear();  // else the object stays and is described
    } else {
        LogTrace(kLogRecord, "VobCutTail_MgFsioCutTailOfObject vroType[%d],vobId[%d],cutSector[%d]", kObjectMovie,
                 info.vobId, sectors);
        int32_t cut = 0;
        failure = FsCutTail(job.disc, kObjectMovie, info.vobId, sectors, &cut);
        if (failure == kOk) vobus.resize(keep);
        else KeepAfterPartialCut(vobus, keep, cut, [](const ifo::VrVobuEntry& e) { return e.VOBU_SZ; });
    }
    uint32_t kept = 0;
    for (const auto& e : vobus) kept += e.VOBU_SZ;
    // With the size equal to the sum of the entries, CheckEntries later finds no entry crossing it
    // and makes no second cut.
    info.writtenSize = int32_t(kept);
    // Ten VOBUs of 15 frames less two leave 120 frames; at 3003 ticks each the end lies 360360
    // after the start.
    info.endPtm[0] = info.startPtm[0] + uint32_t(FramesOf(vobus)) * PtmPerFrameOf(info);
    info.endPtm[1] = 0;
    return failure;
}

// The still counterpart of VobCutTail: here cutCount counts entries, not frames, and there is no
// end time to correct. Of 5 entries with a cut of 2, the sectors of indexes 3 and 4 are summed and
// 3 entries stay.
Result VobCutTailStill(StopJob& job, int32_t kind) {
    auto& stills = job.entries.stills;
    VrRecStopInfo& info = job.info;
    const int32_t n = int32_t(stills.size());
    const int32_t b = info.cutCount;
    int32_t sectors = 0;
    // The cut may ask for more entries than exist; the lower bound of 0 keeps the index valid.
    for (int32_t i = std::max(0, n - b); i < n; ++i) sectors += int32_t(SectorsOf(stills[size_t(i)]));
    Result failure = kOk;
    if (n - b <= 0) {
        failure = FsDelete(job.disc, kind, info.vobId);
        if (failure == kOk) stills.clear();
    } else {
        LogTrace(kLogRecord, "VobCutTailStill_MgFsioCutTailOfObject vroType[%d],vobId[%d],cutSector[%d]", kind,
                 info.vobId, sectors);
        int32_t cut = 0;
        failure = FsCutTail(job.disc, kind, info.vobId, sectors, &cut);
        if (failure == kOk) stills.resize(size_t(n - b));
        else KeepAfterPartialCut(stills, size_t(n - b), cut, SectorsOf);
    }
    uint32_t kept = 0;
    for (const auto& e : stills) kept += SectorsOf(e);
    info.writtenSize = int32_t(kept);
    return failure;
}

// Aligns a list with the written size: the entry that crosses it and those
// behind it go, and the written part of that entry is cut from the object.
// `failure` receives a failed cut; the result is kErrGeneral when the
// entries add up to less than was written.
template <class T, class Size>
Result CheckEntries(StopJob& job, std::vector<T>& list, int32_t kind, const char* line, Size sizeOf,
                    Result& failure) {
    // Signed 64-bit sums keep the comparison right for a negative size as well: the first entry
    // then crosses it, the list is emptied and nothing is cut.
    const int64_t written = job.info.writtenSize;
    int64_t sum = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const int64_t next = sum + sizeOf(list[i]);
        // An entry ending exactly at the written size stays. With three entries of 100 sectors and
        // 250 written, the third goes, its 50 written sectors are cut and the size becomes 200.
        if (next > written) {
            list.resize(i);
            const int32_t partial = int32_t(written - sum);
            if (partial > 0) {
                LogTrace(kLogRecord, "%s vroType[%d],vobId[%d],cutSector[%d]", line, kind, job.info.vobId, partial);
                int32_t cut = 0;
                // A failed cut is reported through `failure`, but the list stays shortened and the
                // size is still set to what its entries hold.
                failure = FsCutTail(job.disc, kind, job.info.vobId, partial, &cut);
            }
            job.info.writtenSize = int32_t(sum);
            return kOk;
        }
        sum = next;
    }
    return sum < written ? kErrGeneral : kOk;
}

Result SetMvobInfo_Ifo(StopJob& job) {
    VrRecStopInfo& info = job.info;
    if (RecCheckVideoAttr(info.video) != kOk || RecCheckAudioAttr(info.audio) != kOk) return kErrGeneral;
    ifo::VrMVobSti sti = RecMovieSti(info.video, info.audio);

    const RecTime& t = job.entries.start;
    ifo::VrMVobi vobi{};
    vobi.recYear = t.year;
    vobi.recMonth = t.month, vobi.recDay = t.day, vobi.recHour = t.hour;
    vobi.recMinute = t.minute, vobi.recSecond = t.second;
    vobi.vStartPtmBase = info.startPtm[0];
    const uint32_t end = info.startPtm[0] + uint32_t(FramesOf(job.entries.vobus)) * PtmPerFrameOf(info);
    // The end computed from the entries wins over the encoder's; writing it back to the stop
    // information means the host's callback receives the corrected value.
    if (end != info.endPtm[0] || info.endPtm[1] != 0) {
        LogError(kLogRecord, "CheckEndPtm err[callback=%u:%u / calc=%u:%u", info.endPtm[1], info.endPtm[0], 0u, end);
        LogTrace(kLogRecord, "CheckEndPtm modified endPTM");
        info.endPtm[0] = end;
        info.endPtm[1] = 0;
    }
    vobi.vEndPtmBase = end;
    if (job.entries.vobus.empty()) {
        LogError(kLogRecord, "CheckTmapi vobuEntTbl");
        return kErrGeneral;
    }
    // vobi.vobu merely borrows this block, so the list must outlive the call that adds the
    // recording.
    ListPtr vobus = MakeList(ifo::kTagVobuEntry, job.entries.vobus);
    if (!vobus) return kErrNoMemory;
    vobi.vobu = vobus.get();
    const Result rc = ifo::ImAddMvobInfomation(job.disc, &sti, &vobi);
    if (rc != kOk) LogError(kLogRecord, "ImAddMvobInfomation err(%08x)", unsigned(rc));
    return rc;
}

Result SetSVobInfo_Ifo(StopJob& job) {
    const VrRecStopInfo& info = job.info;
    if (RecCheckVideoAttr(info.video) != kOk) return kErrGeneral;
    // Audio attributes are passed on only for stills with audio; a null pointer marks a group
    // without them.
    const ifo::VrSVobSti sti = RecStillSti(info.video, info.vobType == kRecStillWithAudio ? &info.audio : nullptr);
    const RecTime& first = job.entries.start;
    // The last time is taken when the completion runs, not when the stop arrived, so time spent
    // waiting in the queue is included.
    const RecTime last = RecTimeNow();
    ifo::VrSVogi vogi{};
    vogi.firstYear = first.year, vogi.lastYear = last.year;
    vogi.firstMonth = first.month, vogi.lastMonth = last.month;
    vogi.firstDay = first.day, vogi.lastDay = last.day;
    vogi.firstHour = first.hour, vogi.lastHour = last.hour;
    vogi.firstMinute = first.minute, vogi.lastMinute = last.minute;
    vogi.firstSecond = first.second, vogi.lastSecond = last.second;
    if (job.entries.stills.empty()) {
        LogError(kLogRecord, "CheckSvogInfo svobEntTbl");
        return kErrGeneral;
    }
    ListPtr entries = MakeList(ifo::kTagStillVobEntry, job.entries.stills);
    if (!entries) return kErrNoMemory;
    vogi.entries = entries.get();
    const Result rc = ifo::ImAddSvogInfomation(job.disc, &sti, &vogi);
    if (rc != kOk) LogError(kLogRecord, "ImAddSvogInfomation err(%08x)", unsigned(rc));
    return rc;
}

Result AddToNavigationData(StopJob& job, bool movie) {
    const int32_t type = job.info.vobType;
    Result rc;
    // Tested before `movie`, so additional audio is answered with kErrNotOffered; that failure
    // reaches the host as the cause unless an earlier step failed.
    if (type == kRecAdditionalAudio) rc = kErrNotOffered;
    else if (movie) rc = SetMvobInfo_Ifo(job);
    else if (type == kRecStill || type == kRecStillWithAudio) rc = SetSVobInfo_Ifo(job);
    else rc = kErrGeneral;
    if (rc != kOk) LogError(kLogRecord, "OnEncStopCallback SetMvob[SVob/Aa]Info_Ifo err(%08x)", unsigned(rc));
    return rc;
}

// The work of one stop; engine mutex held.
void RunCompletion(StopJob& job) {
    RecEntries& e = job.entries;
    VrRecStopInfo& info = job.info;
    job.disc = LibFindDiscHandle(job.disc);
    // The stop information decides the type; without it, the list the encoder started does.
    const bool movie = job.hasInfo ? info.vobType == kRecMovie : e.movie;
    // A picture gets its entry when it is started, so entries beyond the delivered count are
    // dropped: 5 started and 4 delivered leave 4.
    if (!movie && e.stills.size() > size_t(e.entryCount)) e.stills.resize(size_t(e.entryCount));
    // If the type does not match the list that was started, the list is emptied, and nothing is
    // then described.
    if (movie && !e.movie) e.vobus.clear();
    if (!movie && !e.still) e.stills.clear();
    const int32_t stillKind = info.vobType == kRecAdditionalAudio ? kObjectAudio : kObjectStill;

    // The first failure of a step is what the host learns.
    Result failure = kOk;
    auto note = [&](Result rc) {
        if (failure == kOk) failure = rc;
    };
    if (job.hasInfo && info.cutCount > 0) note(movie ? VobCutTail(job) : VobCutTailStill(job, stillKind));

    size_t n = movie ? e.vobus.size() : e.stills.size();
    // After the tail cut a movie needs at least 4 VOBUs to be described, while a single still is
    // enough.
    bool describe = n > 3 || (!movie && n >= 1);
    if (movie && n >= 1 && n <= 3) {
        const Result rc = FsDelete(job.disc, kObjectMovie, info.vobId);
        if (rc != kOk) {
            LogError(kLogRecord, "OnEncStopCallback DeleteVrObject err(%d) vobType(%d) vobId(%d)", rc, info.vobType,
                     info.vobId);
            note(rc);
            describe = true;  // the object stays on the disc
        } else {
            e.vobus.clear();
            n = 0;
        }
    }
    if (describe) {
        // A cut that fails during alignment counts as a failure for the host; entries that add up
        // to less than was written are just logged, and the recording is added all the same.
        Result cutFailure = kOk;
        const Result aligned =
            movie ? CheckEntries(job, e.vobus, kObjectMovie, "CheckVobuEnt_MgFsioCutTailOfObject",
                                 [](const ifo::VrVobuEntry& v) { return uint32_t(v.VOBU_SZ); }, cutFailure)
                  : CheckEntries(job, e.stills, stillKind, "CheckVobuEntStill_MgFsioCutTailOfObject", SectorsOf,
                                 cutFailure);
        if (aligned != kOk) LogError(kLogRecord, "OnEncStopCallback CheckVobuEnt err(%08x)", unsigned(aligned));
        note(cutFailure);
        // Counted again because alignment can remove the last entry, and an empty list must not be
        // added.
        n = movie ? e.vobus.size() : e.stills.size();
        if (n > 0) note(AddToNavigationData(job, movie));
    }
    int32_t cause = job.cause;
    // Only causes 1 and 2 turn into kErrTooShort when nothing is left; others pass unchanged. A
    // failed step then overrides either.
    if (n == 0 && (cause == 1 || cause == 2)) cause = kErrTooShort;
    if (failure != kOk) cause = failure;

    // The port is free for a new recording once the host hears of this one;
    // the job keeps the record alive until it ends.
    --job.rec->pendingCompletions;
    // The host is called with the engine mutex still held. The port and stop information point
    // into the job, so they are valid only during the call.
    if (HostRecStopCallbackFn* host = job.rec->client.stopCallback)
        host(&job.port, cause, job.hasInfo ? &info : nullptr, job.value);
}

void WorkerLoop() {
    CompletionQueue& q = Queue();
    for (;;) {
        // The engine mutex is taken before the queue's, and before a job is removed. Whoever holds
        // it therefore finds a job either still queued or fully completed. It is released after
        // each job, so other engine calls can get in between.
        auto engine = LockEngine();
        StopJob job;
        {
            std::lock_guard lock(q.mutex);
            if (q.jobs.empty()) {
                // Cleared under the same lock as the empty test: a stop that queues its job
                // afterwards sees false and starts a new worker, so no job is left between the
                // two.
                q.running = false;
                return;
            }
            job = std::move(q.jobs.front());
            q.jobs.pop_front();
        }
        RunCompletion(job);
    }
}

}  // namespace

// Moves the matching jobs out under the queue mutex and runs them after releasing it, in their
// queued order. The encoder's stop callback can thus keep queueing while the host callbacks run.
void RecRunPendingCompletions(const VrDiscHandle* disc) {
    CompletionQueue& q = Queue();
    std::deque<StopJob> mine;
    {
        std::lock_guard lock(q.mutex);
        for (auto it = q.jobs.begin(); it != q.jobs.end();) {
            if (!disc || it->disc == disc) {
                mine.push_back(std::move(*it));
                it = q.jobs.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (StopJob& job : mine) RunCompletion(job);
}

// The worker takes the engine mutex on each round, even to find the queue empty, so a caller
// holding it would wait forever. Moving the thread out first leaves the queue unlocked during the
// join.
void RecJoinCompletionWorker() {
    CompletionQueue& q = Queue();
    std::thread t;
    {
        std::lock_guard lock(q.mutex);
        t = std::move(q.worker);
    }
    if (t.joinable()) t.join();
}

}  // namespace vr

using namespace vr;

int32_t OnEncStopCallback(const PortInfo* port, int32_t stopCause, const void* stopInfo, intptr_t value) {
    auto rec = port ? RecFindByPort(*port) : nullptr;
    if (!rec) {
        LogError(kLogRecord, "OnEncStopCallback: Invalid value");
        return kErrParam;
    }
    LogTrace(kLogRecord, "OnEncStopCallback moduleType(%08x) moduleId(%d) portType(%d) stopCause(%08x)",
             port->moduleType, port->moduleId, port->portType, unsigned(stopCause));
    StopJob job;
    if (stopInfo) {
        // Copied, since the work is done on another thread after this callback has returned.
        std::memcpy(&job.info, stopInfo, sizeof job.info);
        job.hasInfo = true;
        LogTrace(kLogRecord, "OnEncStopCallback vobType(%d) vobId(%d) numFrameCutTail(%d) retValCloseObject(%d)",
                 job.info.vobType, job.info.vobId, job.info.cutCount, job.info.writtenSize);
    }
    {
        std::lock_guard lists(rec->listMutex);
        // Neither flag set means no list was started since the last stop, so a repeated stop for
        // the same recording is refused here.
        if (!rec->entries.movie && !rec->entries.still) {
            LogError(kLogRecord, "OnEncStopCallback: Invalid value");
            return kErrParam;
        }
        job.entries = std::move(rec->entries);
        // Moving empties the vectors but leaves the flags and the count as they were; assigning a
        // fresh value resets them for the next recording.
        rec->entries = RecEntries{};
    }
    job.disc = rec->handle.disc;
    job.port = *port;
    job.cause = stopCause;
    job.value = value;
    job.rec = rec;
    // Raised before the job is queued, so the count already covers it when the worker lowers it.
    // `rec` remains a separate reference, which keeps the rollback below valid after the job is
    // moved.
    ++rec->pendingCompletions;

    CompletionQueue& q = Queue();
    // Held from the push to the thread start, so a new worker cannot look at the queue before
    // `running` is set.
    std::lock_guard lock(q.mutex);
    try {
        q.jobs.push_back(std::move(job));
    } catch (const std::bad_alloc&) {
        --rec->pendingCompletions;
        return kErrNoMemory;
    }
    if (!q.running) {
        // The worker before has left its loop; it ends without the lock.
        if (q.worker.joinable()) q.worker.join();
        try {
            q.worker = std::thread(WorkerLoop);
            q.running = true;
        } catch (const std::system_error&) {
            // The job waits for the next stop or for its disc's unmount.
            LogError(kLogRecord, "OnEncStopCallback worker err(%08x)", unsigned(kErrGeneral));
        }
    }
    return kOk;
}
