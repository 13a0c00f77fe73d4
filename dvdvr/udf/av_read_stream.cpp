// The read side of the AV streams: positioning a file for AV reads, the
// worker's read-ahead into the read ring (sectors still in the write ring
// come from there), the caller's copy out of the ring, direct reads of
// other files, and the file's error extents.
#include "dvdvr/udf/av_extent_ops.h"
#include "dvdvr/udf/av_streams.h"
#include "dvdvr/udf/descriptor_tag.h"
#include "dvdvr/udf/drive_object.h"
#include "dvdvr/udf/qelavudf.h"
#include "dvdvr/udf/scsi_commands.h"
#include "dvdvr/udf/udf_errors.h"
#include "dvdvr/udf/udf_volume.h"
#include "platform/sync/event.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace kiso::udf {

namespace {

constexpr size_t kReadSector = 2048;
// One drive read brings at most 64 sectors, 128 KiB, so the worker can look for waiting requests
// in between.
constexpr uint32_t kReadStep = 64;
// A new stream reads this far ahead; the target rises only when the caller wants more.
constexpr uint32_t kFirstTarget = 64;
constexpr uint32_t kReadPollMs = 10;

bool PositionFileSector(RequestContext& ctx, FileHandle* h, uint32_t sector) {
    AvFile& f = *AvOf(h);
    // The flag and both positions are set before the checks, so they hold the new sector even when
    // the result is false, as it is for a position at or past the end.
    f.flags |= kAvPositioned;
    f.sector_position = sector;
    h->state->position = uint64_t(sector) * kReadSector;
    if (!FindExtentAtPosition(f.lists.recorded, sector)) return false;
    DriveObject* d = ctx.Drive();
    if (!d) return false;
    if (d->device && d->device->VendorUsable()) SetReadMode(ctx, *d->device, true);
    EndDriveStream(ctx, *d);
    return true;
}

// Reads sectors of the file from its sector position, passing over failed
// extents; stops at the first run that cannot be read.
uint32_t ReadFileSectors(RequestContext& ctx, FileHandle* h, uint8_t* buffer, uint32_t sectors) {
    AvFile& f = *AvOf(h);
    uint32_t got = 0;
    while (got < sectors) {
        auto hit = FindExtentAtPosition(f.lists.recorded, f.sector_position);
        if (!hit) break;
        const BlockExtent& e = f.lists.recorded[hit->index];
        // A transfer stays within one extent, because the next one may lie elsewhere on the disc.
        uint32_t n = std::min(e.count - hit->offset, sectors - got);
        int r = Volume_ReadLBN(ctx, StartOf(e) + hit->offset, n, kTransferAv, buffer + size_t(got) * kReadSector);
        if (r <= 0) break;
        got += static_cast<uint32_t>(r);
        // Both positions advance by what really arrived, so after a short or failed read the next
        // call resumes at the first missing sector.
        f.sector_position += static_cast<uint32_t>(r);
        h->state->position = uint64_t(f.sector_position) * kReadSector;
        if (static_cast<uint32_t>(r) < n) break;
    }
    return got;
}

int32_t StartReadRequest(RequestContext& ctx, FsRequest& req) {
    FileHandle* h = AvFileOf(ctx, req);
    if (!h) return 0;
    uint32_t sector = static_cast<uint32_t>(req.args[1]);
    Frame* f = Frame::Get();
    AvStreamEngine* e = f ? AvStreamEngine::Of(*f) : nullptr;
    // The engine's own file only has its ring counters reset here; the worker places the drive
    // later. Other files are positioned at once.
    if (e && h == e->ReadStreamFile()) {
        e->StartReadStream(h, sector);
        return 1;
    }
    return PositionFileSector(ctx, h, sector) ? 1 : 0;
}

int32_t ReadRequest(RequestContext& ctx, FsRequest& req) {
    FileHandle* h = AvFileOf(ctx, req);
    if (!h) return 0;
    return static_cast<int32_t>(
        ReadFileSectors(ctx, h, reinterpret_cast<uint8_t*>(req.args[1]), static_cast<uint32_t>(req.args[2])));
}

int32_t GetErrorRequest(RequestContext& ctx, FsRequest& req) {
    FileHandle* h = AvFileOf(ctx, req);
    if (!h) return 0;
    AvFile& f = *AvOf(h);
    auto* kind = reinterpret_cast<int*>(req.args[1]);
    auto* out = reinterpret_cast<AvExtent*>(req.args[2]);
    if (!kind) return 0;
    if (*kind == 1) {
        if (!(f.flags & kAvWriteActive)) return 0;
        if (out) *out = {f.unwritten, 0};
        return 1;
    }
    if (*kind != 2) return 0;
    const uint32_t ps = PartitionStart(ctx);
    // Without a buffer the result is the full length of the error list. The filled list can be
    // shorter, since damage outside the file's live extents is left out, so a buffer of that size
    // is enough.
    if (!out) return static_cast<int32_t>(f.errors.extents.size());
    int32_t n = 0;
    for (const ErrorExtent& x : f.errors.extents) {
        // Keeps the subtraction below from wrapping for sectors ahead of the partition.
        if (x.start < ps) continue;
        int64_t pos = FilePositionOfBlock(f.lists.recorded, x.start - ps);
        if (pos < 0) continue;
        out[n++] = {x.length, static_cast<uint32_t>(pos)};
    }
    return n;
}

// Removes {sector, length} (disc sectors) from the front of the error list.
bool RemoveErrorRange(ErrorList& list, uint32_t sector, uint32_t length) {
    auto& v = list.extents;
    while (!v.empty() && length > 0) {
        ErrorExtent& e = v.front();
        if (e.start != sector) return false;
        if (e.length <= length) {
            sector += e.length;
            length -= e.length;
            v.erase(v.begin());
        } else {
            e.start += length;
            e.length -= length;
            length = 0;
        }
    }
    return true;
}

// Drops the damage before `given` and the damage `given` names.
int32_t DropDamageThrough(RequestContext& ctx, AvFile& f, const AvExtent* given) {
    if (!(f.flags & kAvPositioned) || !given) return 0;
    const uint32_t ps = PartitionStart(ctx);
    auto& v = f.errors.extents;
    while (!v.empty()) {
        // A copy, because the entry at the front is changed or erased further down.
        ErrorExtent e = v.front();
        int64_t pos = e.start >= ps ? FilePositionOfBlock(f.lists.recorded, e.start - ps) : -1;
        if (pos < 0) {
            v.erase(v.begin());
            continue;
        }
        if (pos >= given->position) break;
        // Damage reaching past the given position is cut there. With 10 damaged sectors at file
        // position 40 and a given position of 45, 5 are dropped and the other 5 remain.
        RemoveErrorRange(f.errors, e.start, static_cast<uint32_t>(std::min<int64_t>(e.length, given->position - pos)));
    }
    auto hit = FindExtentAtPosition(f.lists.recorded, given->position);
    if (!hit) return 0;
    uint32_t sector = ps + StartOf(f.lists.recorded[hit->index]) + hit->offset;
    return RemoveErrorRange(f.errors, sector, given->length) ? 1 : 0;
}

int32_t DeleteErrorRequest(RequestContext& ctx, FsRequest& req) {
    FileHandle* h = AvFileOf(ctx, req);
    if (!h) return 0;
    AvFile& f = *AvOf(h);
    const int32_t r = DropDamageThrough(ctx, f, reinterpret_cast<const AvExtent*>(req.args[1]));
    // Called whatever the result, because a drop that returns 0 may already have removed entries.
    f.errors.Changed();
    return r;
}

}  // namespace

// The worker finds no file on its next read-ahead step and goes idle.
void AvStreamEngine::DropReadStream() { read_file_.store(nullptr); }

void AvStreamEngine::RefreshStreamStat(FileHandle* h) {
    // A running write stream keeps its own count of the size.
    if (!h || h != read_file_.load() || h == write_file_.load()) return;
    uint8_t stat[48] = {};
    if (SubmitRequest(kReqStat, {reinterpret_cast<uintptr_t>(h), reinterpret_cast<uintptr_t>(stat)}) != 1) return;
    std::lock_guard lock(frame_.stream_lock());
    // Checked again under the lock, because the read stream may have passed to another file while
    // the request ran.
    if (h == read_file_.load()) std::memcpy(read_stat_, stat, 48);
}

int AvStreamEngine::InitRead(FileHandle* h, uint32_t sector) {
    uint8_t stat[48] = {};
    FileHandle* current = read_file_.load();
    // The read stream is taken only when it is free or already belongs to this file; otherwise its
    // current owner keeps it.
    if (!current || current == h) {
        bool have = SubmitRequest(kReqStat, {reinterpret_cast<uintptr_t>(h), reinterpret_cast<uintptr_t>(stat)}) == 1;
        std::lock_guard lock(frame_.stream_lock());
        if (have) std::memcpy(read_stat_, stat, 48);
        read_file_.store(h);
    }
    uint32_t size = 0;
    {
        std::lock_guard lock(frame_.stream_lock());
        ForgetDiscInfo();
        // The file being written takes its size from the write stream's running count, which is
        // ahead of the stat of the file.
        if (h == write_file_.load()) {
            size = static_cast<uint32_t>(LE64(write_stat_ + 40) / kReadSector);
        } else {
            size = static_cast<uint32_t>(LE64(read_stat_ + 40) / kReadSector);
        }
        if (h == read_file_.load()) read_size_ = size;
        // While a write stream exists, these values map file sectors to write ring slots, so they
        // must be left alone.
        if (!write_file_.load()) {
            base_sector_ = size;
            queued_.store(0);
            done_.store(0);
        }
    }
    // A start past the end is moved to the end, where there is nothing left to read.
    SubmitRequest(kReqAvInitRead, {reinterpret_cast<uintptr_t>(h), std::min(sector, size)});
    return 1;
}

void AvStreamEngine::StartReadStream(FileHandle*, uint32_t sector) {
    read_start_ = sector;
    // These counters run from the stream's start sector, not from the ring's start; a slot is the
    // counter modulo the ring size. Setting both to zero empties the ring.
    filled_.store(0);
    consumed_.store(0);
    target_.store(kFirstTarget);
    positioned_ = false;
    frame_.set_worker_state(WorkerState::ReadAhead);
}

int AvStreamEngine::Read(FileHandle* h, uint8_t* buffer, uint32_t sectors) {
    if (!h || h != read_file_.load()) {
        return SubmitRequest(kReqAvRead, {reinterpret_cast<uintptr_t>(h), reinterpret_cast<uintptr_t>(buffer), sectors});
    }
    if (buffered() > kReadRingSectors) return 0;
    const uint32_t size = read_size_;
    const uint32_t end = size > read_start_ ? size - read_start_ : 0;
    // A caller that stays within the first 64 sectors does not start a long read-ahead. With 48
    // consumed, asking for 32 more reaches 80 and raises the target, up to the end of the file.
    if (target_.load() > kFirstTarget || consumed_.load() + sectors > kFirstTarget) {
        // The worker reads ahead as far as the ring has room, so that the
        // drive is read while the caller deals with what it got.
        uint32_t room = kReadRingSectors - buffered();
        uint32_t f = std::max(room, sectors);
        uint32_t want = std::min(consumed_.load() + f, end);
        uint32_t t = target_.load();
        // The target may only grow here. A failed exchange reloads t, and the loop ends if another
        // thread has already set it as high.
        while (want > t && !target_.compare_exchange_weak(t, want)) {
        }
    }
    if (frame_.worker_state() == WorkerState::Idle) frame_.Kick();
    // A request for 0 sectors just wakes the worker and does not wait.
    if (sectors == 0) return 0;
    uint32_t copied = 0;
    while (copied < sectors) {
        // Nothing more can come past the end of the file.
        if (buffered() == 0 && consumed_.load() >= std::min(end, read_size_ > read_start_ ? read_size_ - read_start_ : 0)) break;
        // Polls of 10 ms, at most 1000; a sector the worker brings ends
        // the wait at once.
        int polls = 0;
        const auto began = std::chrono::steady_clock::now();
        for (;;) {
            // Taken before the ring is tested, so progress made between the test and the wait is
            // noticed and not slept through.
            const uint64_t seen = frame_.StreamProgress();
            if (buffered() != 0 || polls >= 1000) break;
            frame_.AwaitStreamProgress(seen, kReadPollMs);
            // Worked out from elapsed time, since wake-ups can come early: 250 ms count as 25
            // polls however often the loop ran.
            polls = static_cast<int>((std::chrono::steady_clock::now() - began) / std::chrono::milliseconds(kReadPollMs));
            if (frame_.worker_state() == WorkerState::Idle) frame_.Kick();
        }
        uint32_t have = buffered();
        if (have == 0) break;
        uint32_t c = consumed_.load();
        uint32_t slot = c % kReadRingSectors;
        // A copy stops at the ring's end; the next round goes on at slot 0.
        uint32_t n = std::min({have, sectors - copied, kReadRingSectors - slot});
        std::memcpy(buffer + size_t(copied) * kReadSector, frame_.read_ring() + size_t(slot) * kReadSector, size_t(n) * kReadSector);
        // Moved only after the copy, because it frees the slots for the worker to overwrite.
        consumed_.fetch_add(n);
        copied += n;
        // After a wait of 5 seconds or more the caller gets what has arrived and does not wait
        // again.
        if (polls >= 500) break;
    }
    return static_cast<int>(copied);
}

bool AvStreamEngine::ReadStreamUndamaged(FileHandle* h) {
    // For a file that is not the read stream, false only means that nothing is known here.
    if (!h || h != read_file_.load()) return false;
    const AvFile* f = AvOf(h);
    // The worker lists damage before it hands over the sectors it met it
    // in, so a caller that got them sees the list's new size.
    return f && f->errors.count.load(std::memory_order_acquire) == 0;
}

// Fills the read ring for at most 8 rounds per call, each from the write ring or from the drive.
// The state goes to Idle when the target is reached, the ring is full or a read brings nothing; if
// it stays ReadAhead, there is more to do.
void AvStreamEngine::ReadAheadStep() {
    for (int round = 0; round < 8; ++round) {
        FileHandle* h = read_file_.load();
        if (!h) {
            frame_.set_worker_state(WorkerState::Idle);
            return;
        }
        const uint32_t filled = filled_.load();
        const uint32_t buf = buffered();
        // Limited by the free room and by the distance to the ring's end, so that one transfer is
        // contiguous. The inner minimum keeps the room from wrapping below zero.
        uint32_t d = std::min(kReadRingSectors - std::min(buf, kReadRingSectors), kReadRingSectors - filled % kReadRingSectors);
        if (d == 0 || filled >= target_.load()) {
            frame_.set_worker_state(WorkerState::Idle);
            return;
        }
        {
            std::unique_lock lock(frame_.stream_lock());
            uint32_t n = read_start_ + filled;
            // Sectors still in the write ring: ring counter c holds file
            // sector base + spill before the ring's run + c.
            const uint64_t ring0 = uint64_t(base_sector_) + ring_offset_;
            // Only counters from done_ up to queued_ are taken from the write ring. With ring0 at
            // 1000, done_ at 200 and queued_ at 500, those are file sectors 1200 to 1499.
            if (h == write_file_.load() && n >= ring0 + done_.load() && n < ring0 + queued_.load()) {
                uint32_t got = 0;
                while (got < d && filled_.load() < target_.load() && n - ring0 < queued_.load()) {
                    uint32_t from = static_cast<uint32_t>((n - ring0) % kWriteRingSectors);
                    uint32_t to = filled_.load() % kReadRingSectors;
                    std::memcpy(frame_.read_ring() + size_t(to) * kReadSector, write_ring_.get() + size_t(from) * kReadSector,
                                kReadSector);
                    filled_.fetch_add(1);
                    ++n;
                    ++got;
                }
                // Copies from the write ring do not move the file's sector position, so the next
                // drive read has to set it again.
                positioned_ = false;
                lock.unlock();
                if (got != 0) frame_.AnnounceStreamProgress();
                if (got == 0) {
                    frame_.set_worker_state(WorkerState::Idle);
                    return;
                }
                continue;
            }
        }
        d = std::min(d, kReadStep);
        if (!positioned_) {
            // The write stream gets a turn before the drive is moved. If it leaves the state other
            // than Idle, the read-ahead gives way; otherwise its own state is put back.
            if (write_file_.load()) {
                WriteBehindStep();
                if (frame_.worker_state() != WorkerState::Idle) return;
                frame_.set_worker_state(WorkerState::ReadAhead);
            }
            FsRequest req;
            req.code = kReqAvInitRead;
            req.args[0] = reinterpret_cast<uintptr_t>(h);
            req.args[1] = read_start_ + filled;
            // Positioning a file that is not the read-stream file.
            RequestContext ctx;
            // The file is positioned directly because StartReadRequest, given the read stream's
            // file, would restart the stream and clear its counters.
            if (AvFileOf(ctx, req) && PositionFileSector(ctx, h, read_start_ + filled)) positioned_ = true;
        }
        FsRequest req;
        req.code = kReqAvRead;
        req.args[0] = reinterpret_cast<uintptr_t>(h);
        req.args[1] = reinterpret_cast<uintptr_t>(frame_.read_ring() + size_t(filled % kReadRingSectors) * kReadSector);
        req.args[2] = d;
        frame_.Dispatch(req);
        // The end of the file and a failed read look the same here. A waiting Read wakes the
        // worker again, which tries once more from the same sector.
        if (req.result <= 0) {
            positioned_ = false;  // the next step places the drive afresh
            frame_.set_worker_state(WorkerState::Idle);
            return;
        }
        // Advanced only when the sectors are in the ring, since the reader copies whatever this
        // counter covers.
        filled_.fetch_add(static_cast<uint32_t>(req.result));
        frame_.AnnounceStreamProgress();
        if (filled_.load() >= target_.load()) {
            frame_.set_worker_state(WorkerState::Idle);
            return;
        }
        // Both limits must be passed: the read-ahead pauses for pending work only when the reader
        // has more than 1152 sectors, 2.25 MiB, in hand.
        if (Pending() > 1536 && buffered() > 1152) {
            frame_.set_worker_state(WorkerState::Idle);
            return;
        }
        // The state stays ReadAhead, so reading can go on once the waiting request is served.
        if (frame_.RequestWaiting()) return;
    }
}

void InstallAvReadHandlers(Frame& frame) {
    frame.SetHandler(kReqAvInitRead, StartReadRequest);
    frame.SetHandler(kReqAvRead, ReadRequest);
    frame.SetHandler(kReqAvGetError, GetErrorRequest);
    frame.SetHandler(kReqAvDeleteErrorExtent, DeleteErrorRequest);
}

void InstallAvStreamHandlers(Frame& frame) {
    // The frame takes ownership of the engine; StartReadRequest looks it up through the frame on
    // each call.
    frame.SetStreamEngine(std::make_unique<AvStreamEngine>(frame));
    InstallAvWriteHandlers(frame);
    InstallAvReadHandlers(frame);
    InstallAvExtentHandlers(frame);
}

}  // namespace kiso::udf
