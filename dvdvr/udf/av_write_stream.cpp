// The write side of the AV streams: reservation of contiguous space, the
// stream set-up, queuing in the caller's thread, the worker's write-behind
// steps through the ring and the overflow files, and the stream writes
// that place sectors into the reservation and relocate failed writes.
#include "dvdvr/udf/av_extent_ops.h"
#include "dvdvr/udf/av_streams.h"
#include "dvdvr/udf/descriptor_tag.h"
#include "dvdvr/udf/drive_object.h"
#include "dvdvr/udf/space_bitmap.h"
#include "dvdvr/udf/udf_errors.h"
#include "dvdvr/udf/udf_volume.h"
#include "platform/io/full_io.h"
#include "platform/ipc/private_dir.h"
#include "platform/sync/event.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kiso::udf {

namespace {

constexpr size_t kSector = 2048;
constexpr uint64_t kOverflowFileBytes = uint64_t(kOverflowFileSectors) * kSector;
// Upper bound for one wait in Write when the ring has no room. After it the loop looks again at
// the worker's state, so a stopped or failed worker is noticed even without an announced progress.
constexpr uint32_t kFullRingWaitMs = 50;

// ---- reservation ----

struct Run {
    uint32_t start = 0;   // partition-relative
    uint32_t length = 0;
    uint32_t flags = 0;   // collected: bit 31 a contiguous data area begins, low 24 bits surplus
};

// The usable pieces of the free runs, cut at every area of the drive's map;
// the rest goes to `give`.
std::vector<ReservedEntry> UsablePieces(const UnusableAreaMap& map, uint32_t ps, const std::vector<BlockExtent>& runs,
                                        std::vector<BlockExtent>& give) {
    // The runs count from the partition's start while the map is asked with disc sectors, hence
    // `ps + cur`. A run {100, 50} that meets 20 plain sectors, then an area of 5 with a kind bit
    // set, then plain sectors again yields the pieces {100, 20} and {125, 25}, and {120, 5} goes
    // to `give`.
    std::vector<ReservedEntry> out;
    for (const BlockExtent& r : runs) {
        uint32_t cur = r.first, left = r.count;
        while (left > 0) {
            uint32_t rem = map.RemainingAt(ps + cur);
            uint32_t n = std::min(rem & kAreaLengthMask, left);
            // A length of 0 would leave `cur` where it is and loop forever, so the whole remainder
            // is given back at once.
            if (n == 0) {  // past the map
                give.push_back({cur, left});
                break;
            }
            if (rem & kAreaKindMask) give.push_back({cur, n});
            else out.push_back({cur, n, 0, 0});
            cur += n;
            left -= n;
        }
    }
    return out;
}

// Whole error-correction blocks only: heads and tails are given back.
void AlignToBlocks(std::vector<ReservedEntry>& e, uint32_t ps, std::vector<BlockExtent>& give) {
    // Rounding is done on disc sectors, not partition-relative ones, because the blocks are laid
    // out from the disc's sector 0. With 16-sector blocks, `ps` 10 and an entry {0, 50}, the span
    // 10..60 shrinks to 16..48: {6, 32} is kept, {0, 6} and {38, 12} are given back.
    std::vector<ReservedEntry> kept;
    for (ReservedEntry x : e) {
        uint64_t s = uint64_t(ps) + x.start, t = s + x.length;
        uint64_t a = (s + kEccSectors - 1) / kEccSectors * kEccSectors, b = t / kEccSectors * kEccSectors;
        // A piece without one whole block has `b` at or below `a`: the span 17..30 gives a = 32
        // and b = 16. It must leave here, before the unsigned subtraction `b - a` below could
        // wrap.
        if (b <= a) {
            give.push_back({x.start, x.length});
            continue;
        }
        if (a > s) give.push_back({x.start, static_cast<uint32_t>(a - s)});
        if (t > b) give.push_back({static_cast<uint32_t>(b - ps), static_cast<uint32_t>(t - b)});
        kept.push_back({static_cast<uint32_t>(a - ps), static_cast<uint32_t>(b - a), 0, 0});
    }
    e = std::move(kept);
}

// Skip counts and kinds: the distance to the next piece, with the slipped
// sectors and the zone boundaries of every area that ends on the way.
void SetSkips(std::vector<ReservedEntry>& e, const UnusableAreaMap& map, uint32_t ps) {
    // Needs the pieces and the map's areas in ascending order, since `k` moves only forward. An
    // area that ends exactly at the next piece's start is counted for this piece, and passed over
    // for the next one because that one ends later, so no area counts twice.
    const auto& areas = map.entries();
    size_t k = 0;
    for (size_t i = 0; i < e.size(); ++i) {
        uint64_t end = uint64_t(ps) + e[i].start + e[i].length;
        uint64_t next = i + 1 < e.size() ? uint64_t(ps) + e[i + 1].start : end;
        // This is the plain gap; the extra sectors of the areas are added to it. A piece ending at
        // 1000 with the next one at 1016, and an area ending at 1000 with 8 extra sectors, makes
        // 16 + 8 = 24. The last piece has a gap of 0.
        uint64_t skip = next - end;
        uint32_t kinds = 0;
        while (k < areas.size() && areas[k].end() < end) ++k;
        for (size_t j = k; j < areas.size() && areas[j].end() <= next; ++j) {
            skip += areas[j].extra & kAreaLengthMask;
            kinds |= areas[j].extra & kAreaKindMask;
        }
        // The skip is capped so that a large sum cannot run into the kind bits above it. The mask
        // on the kinds leaves bit 31 clear, which CdaTest sets later to mark where a contiguous
        // data area begins.
        e[i].flags = static_cast<uint32_t>(std::min<uint64_t>(skip, kSkipMask)) | (kinds & 0x07000000);
    }
}

// Whether the group beginning at `cursor` can take the stream at `rate`
// continuously; 64-bit throughout, long runs overflow 32 bits.
bool CdaTest(std::vector<ReservedEntry>& e, size_t cursor, uint32_t rate, size_t& next) {
    const int64_t a = rate;
    // Until J sectors of data have been gathered, no more than K sectors may be skipped. At a rate
    // of 10080, J is 8568000 >> 14 = 522 and K is 52. Since ReserveExtents refuses rates from
    // 11080 on, J stays at 574 or below and K does not go negative.
    const int64_t J = (a * 850) >> 14, K = 574 - J;
    const size_t n = e.size();
    int64_t balance = 0;
    uint64_t sum = 0;
    size_t i = cursor, end = n;
    while (i < n) {
        uint64_t L = 0, S = 0;
        bool ruled_out = false;
        // Looks ahead from piece `i` until J sectors are gathered. The skip after the piece that
        // reaches J is not counted, so a single piece of J sectors or more passes by itself. A
        // zone boundary, or the end of the list, stops the look-ahead without ruling the piece
        // out.
        for (size_t j = i; j < n; ++j) {
            L += e[j].length;
            if (int64_t(L) >= J) {
                ruled_out = int64_t(S) > K;
                break;
            }
            S += e[j].flags & kSkipMask;
            if (e[j].flags & kAreaZoneBoundary) break;
        }
        if (ruled_out) {
            // The group ends before this piece. If that is the piece at `cursor`, nothing has been
            // summed yet and the test below fails.
            end = i;
            break;
        }
        sum += e[i].length;
        // `t` is what the balance gains while this piece is written and `u` what the skip after it
        // costs. At 10080 a piece of 1024 sectors gains 1000 * 1024 / 10 = 102400, and a skip of
        // 10 costs 10080.
        int64_t t = (11080 - a) * int64_t(e[i].length) / 10;
        int64_t u = a * int64_t(e[i].flags & kSkipMask) / 10;
        // When the skip cannot be paid for, the group ends after this piece: its length and its
        // gain still count, its skip does not.
        if (balance + t - u < 0) {
            balance += t;
            end = i + 1;
            break;
        }
        balance += t - u;
        if (e[i].flags & kAreaZoneBoundary) {
            end = i + 1;
            break;
        }
        ++i;
    }
    // One unbroken piece of 16384 sectors at 10080 has a balance of 1638400; divided by 11080 that
    // is 147, so D is 147 << 14 = 2408448. The need is 1512000, and the difference shifted down by
    // 14 leaves a surplus of 54.
    const uint64_t D = uint64_t(balance > 0 ? balance / 11080 : 0) << 14;
    const uint64_t need = uint64_t(a) * 150;
    if (balance > 0 && sum >= 1024 && D >= need) {
        // Only the group's first piece carries the mark and the surplus; the pieces up to `next`
        // belong to the same area because they have no mark. NextReservedRun and CheckCda rely on
        // this to find where an area stops.
        e[cursor].flags |= kCdaBegins;
        e[cursor].surplus = static_cast<uint32_t>(std::min<uint64_t>((D - need) >> 14, kSkipMask));
        next = std::max(end, cursor + 1);
        return true;
    }
    // A failed test says nothing about a group that begins one piece later, so the caller drops
    // just this piece and tries again from the next one.
    next = cursor + 1;
    return false;
}

// The run of the reservation at `offset` (sectors from its first entry):
// physically continuous entries of one contiguous data area, cut to `limit`.
Run NextReservedRun(const AvFile& f, uint64_t offset, uint32_t limit) {
    // The offset counts reserved sectors and leaves out the gaps between entries. With entries
    // {100, 32}, {132, 16} and {200, 64}, offset 0 gives {100, 48} and offset 40 gives {140, 8}. A
    // length of 0 means that the offset is past the reservation's end or that `limit` is 0.
    Run run;
    const auto& e = f.reservation;
    size_t i = 0;
    while (i < e.size() && offset >= e[i].length) {
        offset -= e[i].length;
        ++i;
    }
    if (i == e.size() || limit == 0) return run;
    run.start = e[i].start + static_cast<uint32_t>(offset);
    run.length = e[i].length - static_cast<uint32_t>(offset);
    // The mark is reported only at the very first sector of an area. A run that begins further
    // inside has flags 0, so the area's surplus is not taken up a second time.
    if (offset == 0 && (e[i].flags & kCdaBegins)) run.flags = kCdaBegins | e[i].surplus;
    for (++i; i < e.size() && run.length < limit; ++i) {
        if (e[i].start != run.start + run.length || (e[i].flags & kCdaBegins)) break;
        run.length += e[i].length;
    }
    run.length = std::min(run.length, limit);
    return run;
}

bool GiveBack(RequestContext& ctx, std::unique_ptr<AllocList> list, std::vector<BlockExtent> give) {
    // A list from AllocateBlocks is the vehicle for giving space back: its entries are replaced by
    // the extents to free, `next` points at the first of them, and FinishAllocList takes the list
    // over. Callers with no list at hand ask for one of 0 blocks.
    list->entries = std::move(give);
    list->next = 0;
    return FinishAllocList(ctx, std::move(list));
}

}  // namespace

void SetFileError(FileHandle* h, uint32_t code) {
    // The handle may be null. Without a mount the code goes to the process-wide record, and
    // without a frame it is dropped.
    if (h && h->mount) h->mount->last_error = code;
    else if (Frame* f = Frame::Get()) f->kept_last_error = code;
}

uint32_t OverflowCap(uint64_t free_bytes) {
    // 1 GiB free holds 64 files, so 32 are allowed; 4 GiB holds 256, whose half is cut to 100.
    // Below 32 MiB the result is 0 and no overflow file can be created.
    return static_cast<uint32_t>(std::min<uint64_t>(kMaxOverflowFiles, free_bytes / kOverflowFileBytes / 2));
}

bool ReserveExtents(RequestContext& ctx, uint32_t rate, std::vector<ReservedEntry>& out) {
    out.clear();
    UdfVolume* v = ctx.Volume();
    DriveObject* d = ctx.Drive();
    // At 11080 and above the gain per written piece in CdaTest would be zero or negative, so no
    // area could qualify.
    if (!v || !d || rate == 0 || rate >= 11080 || d->map.count() == 0) return false;
    uint32_t free_blocks = VolumeFreeBlocks(ctx);
    if (free_blocks == 0) return false;
    // Asks for the entire free space at once, so that the choice is made over every free run; what
    // does not serve the stream goes back through this same list further down.
    auto list = AllocateBlocks(ctx, free_blocks, kTransferFileData);
    if (!list) return false;
    std::vector<BlockExtent> runs = list->entries;
    // SetSkips and CdaTest measure the distance from each piece to its successor, so the runs must
    // be in disc order first.
    std::sort(runs.begin(), runs.end(), [](const BlockExtent& x, const BlockExtent& y) { return x.first < y.first; });
    const uint32_t ps = v->partition_start;
    std::vector<BlockExtent> give;
    std::vector<ReservedEntry> e = UsablePieces(d->map, ps, runs, give);
    AlignToBlocks(e, ps, give);
    SetSkips(e, d->map, ps);
    // A group that passes is stepped over whole. A piece that fails is removed and `cursor` stays,
    // since the same index now names the following piece.
    for (size_t cursor = 0; cursor < e.size();) {
        size_t next = cursor + 1;
        if (CdaTest(e, cursor, rate, next)) {
            cursor = next;
        } else {
            give.push_back({e[cursor].start, e[cursor].length});
            e.erase(e.begin() + static_cast<long>(cursor));
        }
    }
    bool ok = GiveBack(ctx, std::move(list), std::move(give));
    // If the unused part cannot be returned, the call fails as a whole: the chosen pieces are
    // given back too, through a fresh list, and `out` stays empty.
    if (!ok) {
        std::vector<BlockExtent> back;
        for (const auto& x : e) back.push_back({x.start, x.length});
        if (auto again = AllocateBlocks(ctx, 0, kTransferFileData)) GiveBack(ctx, std::move(again), back);
        return false;
    }
    out = std::move(e);
    return !out.empty();
}

uint32_t ContiguousTotal(RequestContext& ctx, uint32_t rate) {
    std::vector<ReservedEntry> e;
    if (!ReserveExtents(ctx, rate, e)) return 0;
    // Summed in 64 bits and cut to 32 on return, so a very large total shows as the maximum
    // instead of wrapping.
    uint64_t total = 0;
    std::vector<BlockExtent> back;
    for (const auto& x : e) {
        total += x.length;
        back.push_back({x.start, x.length});
    }
    if (auto list = AllocateBlocks(ctx, 0, kTransferFileData)) GiveBack(ctx, std::move(list), back);
    return static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFFu));
}

FileHandle* AvFileOf(RequestContext& ctx, FsRequest& req) {
    Frame* fr = Frame::Get();
    auto* h = reinterpret_cast<FileHandle*>(req.args[0]);
    bool open = false;
    if (fr && h) {
        // The argument is a bare pointer from the request. It is compared with the open files
        // first and read only after a match, so a handle that has been closed ends in
        // kErrInvalidHandle without being dereferenced.
        for (auto& p : fr->files()) open = open || (p.get() == h && h->state && h->mount);
    }
    if (!open) {
        ctx.SetError(kErrInvalidHandle);
        if (fr) fr->kept_last_error = kErrInvalidHandle;
        return nullptr;
    }
    ctx.mount = h->mount;
    if (!(h->state->access & kOpenAvStream) || !h->state->av) {
        ctx.SetError(kErrGeneric);
        return nullptr;
    }
    // A handle without an error list of its own takes the one of its AV file, so `ctx.errors` is
    // set for the handlers that follow.
    if (!h->errors) h->errors = &h->state->av->errors;
    ctx.errors = h->errors;
    return h;
}

namespace {

// Failed writes the drive reports are marked in the file's list; data we
// still hold is written again into the next reserved sectors and placed
// where the failed extent stood, so the file reads back whole.
struct WrittenPiece {
    uint32_t start, length;
    const uint8_t* data;
};

void RelocateFailedWrites(RequestContext& ctx, AvFile& f, std::vector<WrittenPiece>& pieces) {
    DriveObject& d = *ctx.Drive();
    const uint32_t ps = PartitionStart(ctx);
    PollFailedWrites(ctx, d);
    uint32_t sector = 0, length = 0;
    while (TakeFailedWrite(d, sector, length)) {
        if (sector < ps || length == 0) continue;
        uint32_t block = sector - ps;
        // The result is the place in the recorded list right behind the failed extent, where the
        // rewritten parts have to go to keep the file's order. Without it the range cannot be
        // replaced.
        auto after = MarkFailedRange(f, block, length);
        const uint8_t* data = nullptr;
        // One piece has to cover the whole failed range. For a piece {500, 32} and a failure at
        // block 508 of length 16 the data begins 8 sectors into the piece. The last match wins, so
        // a rewritten copy added later is preferred.
        for (const auto& p : pieces) {
            if (block >= p.start && uint64_t(block) + length <= uint64_t(p.start) + p.length) {
                data = p.data + size_t(block - p.start) * kSector;
            }
        }
        if (!after || !data) continue;  // nothing held to write again
        size_t at = *after;
        for (uint32_t left = length; left > 0;) {
            // The new place is taken at `written_offset`, the same position the stream writes
            // from, so ordinary data continues behind the rewritten sectors. Several rounds may be
            // needed when the next reserved run is shorter than the failed range.
            Run r = NextReservedRun(f, f.written_offset, left);
            if (!r.length) break;
            uint32_t k = WriteDriveSectors(ctx, d, ps + r.start, r.length, kTransferAv, data);
            if (k == 0) break;
            // `at` moves on with every part, so the parts stand in the list in the order of their
            // data.
            f.lists.recorded.insert(f.lists.recorded.begin() + static_cast<long>(at++), BlockExtent{r.start, k});
            f.lists.changed |= kListsChanged;
            // Remembered like any other write, so that a later report about the new place finds
            // the data again.
            pieces.push_back({r.start, k, data});
            f.written_offset += k;
            // Rewritten sectors use up the surplus of the contiguous area, which `margin` counts
            // down to 0 but not below.
            f.margin -= std::min(f.margin, k);
            data += size_t(k) * kSector;
            left -= k;
        }
    }
}

// Writes the partial block, waits for the drive's buffer, records what the
// drive still reports as failed and ends the drive's stream.
void FinishDriveStream(RequestContext& ctx, AvFile& f) {
    DriveObject* d = ctx.Drive();
    if (!d) return;
    // The order matters: the drive can report failures for data in its buffer only once that has
    // been written, so the poll follows the wait. No data is held at this point, hence the empty
    // list; failed ranges are marked but not written again.
    WritePartialAvBlock(ctx, *d);
    WaitWriteBufferEmpty(ctx, *d);
    std::vector<WrittenPiece> none;
    RelocateFailedWrites(ctx, f, none);
    EndDriveStream(ctx, *d);
}

int32_t SetupWriteStream(RequestContext& ctx, FileHandle* h, uint32_t rate, void* block8, int* total_out,
                         uint32_t flags) {
    AvFile& f = *AvOf(h);
    DriveMount& m = *h->mount;
    if (!m.drive) {
        ctx.SetError(kErrGeneric);
        return 0;
    }
    StartUnit(ctx, m.drive_index);
    // An error left by starting the unit does not count against the set-up.
    ctx.error = 0;
    bool accepted = true;
    // A rate other than 0 ends whatever stream the file had and builds a new reservation. Rate 0
    // goes on with the reservation at hand, which is how WriteStreamSectors resumes after a read.
    if (rate != 0) {
        FlushAndDropDriveCache(ctx, *m.drive);
        FinishDriveStream(ctx, f);
        CommitExtentLists(ctx, f);
        // The old reservation is released before ReserveExtents runs, so that its sectors can be
        // reserved anew.
        ReleaseReservation(ctx, f);
        f.reservation.clear();
        SetVerify(*m.drive, flags & 1);
        // The disc information answered while the stream runs, taken
        // before the reservation.
        m.disc_info = FsDiscInfo{};
        FillDiscInfo(ctx, m, m.disc_info);
        // A failure to read the disc information is not a failure of the set-up. Left standing, it
        // would also keep kErrDiscFull from being set below.
        ctx.error = 0;
        // Frees the unrecorded extent that directly follows the last recorded one, before the
        // reservation is made, so that its sectors can be part of it. With the last extent at 1000
        // and 20 sectors long, the one beginning at 1020 is looked for.
        if ((flags & kExtendedSetup) && !f.lists.recorded.empty()) {
            const BlockExtent& last = f.lists.recorded.back();
            uint32_t end = StartOf(last) + last.count;
            auto& u = f.lists.unrecorded;
            for (size_t i = 0; i < u.size(); ++i) {
                if (u[i].first != end) continue;
                BlockExtent gone = u[i];
                u.erase(u.begin() + static_cast<long>(i));
                // The entries behind `i` have moved down by one, so no more than the first `i` can
                // still count as committed.
                f.lists.unrecorded_committed = std::min(f.lists.unrecorded_committed, i);
                f.lists.changed |= kListsChanged;
                if (auto list = AllocateBlocks(ctx, 0, kTransferFileData)) GiveBack(ctx, std::move(list), {gone});
                break;
            }
        }
        std::vector<ReservedEntry> e;
        if (!ReserveExtents(ctx, rate, e)) {
            if (!ctx.error) ctx.SetError(kErrDiscFull);
            return 0;
        }
        uint64_t total = 0;
        f.lists.reserved.clear();
        for (const auto& x : e) {
            total += x.length;
            f.lists.reserved.push_back({x.start, x.length});
        }
        f.reservation = std::move(e);
        // The total leaves through an `int`, hence the cap at the largest positive value.
        uint32_t t = static_cast<uint32_t>(std::min<uint64_t>(total, 0x7FFFFFFF));
        if (total_out) *total_out = static_cast<int>(t);
        // These offsets count from the first sector of the new reservation, not from the start of
        // the file.
        f.written_offset = f.announced_offset = f.margin = 0;
        f.reserved_total = t;
        // Kept a second time on the mount, where Write counts it down and DiscInfoFromStream reads
        // it; the file's own copy keeps the full amount and is compared with `accepted`.
        m.reserved_total = t;
        m.disc_info.rate_kbps = rate;
        m.disc_info.contiguous_blocks = t;
        if ((flags & kExtendedSetup) && block8) {
            std::memset(block8, 0, 8);
            accepted = false;
        }
    } else {
        // Moves the announced mark back to the written one, so that WriteStreamSectors announces
        // the areas ahead to the drive once more.
        f.announced_offset = f.written_offset;
        f.margin = 0;
        if ((flags & kExtendedSetup) || f.reservation.empty()) accepted = false;
    }
    // A refused set-up keeps no reservation, neither one made above nor one carried over from
    // before.
    if (!accepted) {
        ctx.SetError(kErrGeneric);
        ReleaseReservation(ctx, f);
        f.reservation.clear();
        return 0;
    }
    EndDriveStream(ctx, *m.drive);
    // This bit and kAvWriteActive are set together here and cleared together in FinishWriteStream.
    m.av_flags |= 0x10;
    f.flags |= kAvWriteActive;
    return 1;
}

int32_t SetupRequest(RequestContext& ctx, FsRequest& req) {
    FileHandle* h = AvFileOf(ctx, req);
    if (!h) return 0;
    // The arguments stand in the order in which BeginAvWrite submits them: handle, rate, block8,
    // total_out, flags.
    return SetupWriteStream(ctx, h, static_cast<uint32_t>(req.args[1]), reinterpret_cast<void*>(req.args[2]),
                            reinterpret_cast<int*>(req.args[3]), static_cast<uint32_t>(req.args[4]));
}

uint32_t WriteStreamSectors(RequestContext& ctx, FileHandle* h, const uint8_t* data, uint32_t sectors) {
    AvFile& f = *AvOf(h);
    OpenFileState& s = *h->state;
    DriveObject* d = ctx.Drive();
    if (!d) {
        ctx.SetError(kErrGeneric);
        return 0;
    }
    if (f.flags & kAvPositioned) {
        // A read moved the drive meanwhile: the stream goes on where it was.
        if (!SetupWriteStream(ctx, h, 0, nullptr, nullptr, 0)) {
            ctx.SetError(kErrGeneric);
            return 0;
        }
        // Cleared only after the set-up has succeeded, so a failed attempt is made again by the
        // next write.
        f.flags &= ~kAvPositioned;
    }
    f.flags |= kAvListsChanged;
    const uint32_t ps = PartitionStart(ctx);
    // Points into the caller's data, which therefore has to stay in place until this call returns.
    // It outlives the single rounds, since the drive may report a failure some writes later.
    std::vector<WrittenPiece> pieces;
    uint32_t written = 0;
    while (written < sectors) {
        Run run = NextReservedRun(f, f.written_offset, sectors - written);
        if (!run.length) {
            ctx.SetError(kErrDiscFull);
            break;
        }
        // Keeps the drive told about the run to be written plus the surplus that relocation may
        // need. With a first area of 16384 sectors and a surplus of 54, one announcement lasts
        // until `written_offset` is 16320: a run of 32 then needs 16406 sectors, so the next area
        // is announced early and its surplus becomes the margin.
        while (uint64_t(f.announced_offset) < uint64_t(f.written_offset) + f.margin + run.length) {
            Run a = NextReservedRun(f, f.announced_offset, 0x7FFFFFFF);
            // Nothing left to announce is no error: the run itself lies inside the reservation and
            // is still written.
            if (!a.length) break;
            bool cda = a.flags & kCdaBegins;
            if (cda) f.margin = a.flags & kSkipMask;
            if (!AnnounceDriveStream(ctx, *d, ps + a.start, a.length, cda ? 10 : 0, cda ? f.margin : 0)) break;
            f.announced_offset += a.length;
        }
        const uint8_t* at = data + size_t(written) * kSector;
        uint32_t k = WriteDriveSectors(ctx, *d, ps + run.start, run.length, kTransferAv, at);
        // Everything here counts `k`, the sectors the drive took, so the extent list, the offset
        // and the file size agree even after a short write.
        if (k) {
            AppendRecordedExtent(f, run.start, k, ps);
            pieces.push_back({run.start, k, at});
            f.written_offset += k;
            s.size += uint64_t(k) * kSector;
            written += k;
        }
        // Also runs when nothing was written, since the drive may be reporting an earlier write.
        RelocateFailedWrites(ctx, f, pieces);
        if (k < run.length) break;
    }
    return written;
}

int32_t StreamWriteRequest(RequestContext& ctx, FsRequest& req) {
    FileHandle* h = AvFileOf(ctx, req);
    if (!h) return 0;
    return static_cast<int32_t>(
        WriteStreamSectors(ctx, h, reinterpret_cast<const uint8_t*>(req.args[1]), static_cast<uint32_t>(req.args[2])));
}

int32_t CheckCda(RequestContext& ctx, FsRequest& req) {
    FileHandle* h = AvFileOf(ctx, req);
    if (!h) return 0;
    AvFile& f = *AvOf(h);
    if (f.reservation.empty()) {
        ctx.SetError(kErrGeneric);
        return 0;
    }
    // Counts what is left of the current contiguous area, across its gaps. The first run is taken
    // before the loop because it may carry the begin mark itself; a later mark ends the count.
    // Pieces of 64 and 32 with 16 sectors written leave 48 + 32 = 80.
    uint64_t offset = f.written_offset;
    Run r = NextReservedRun(f, offset, 0x7FFFFFFF);
    uint64_t total = r.length;
    offset += r.length;
    for (;;) {
        Run n = NextReservedRun(f, offset, 0x7FFFFFFF);
        if (!n.length || (n.flags & kCdaBegins)) break;
        total += n.length;
        offset += n.length;
    }
    if (auto* out = reinterpret_cast<int*>(req.args[2])) *out = static_cast<int>(std::min<uint64_t>(total, 0x7FFFFFFF));
    return total >= static_cast<uint32_t>(req.args[1]) ? 1 : 0;
}

int32_t FlushRequest(RequestContext& ctx, FsRequest& req) {
    FileHandle* h = AvFileOf(ctx, req);
    if (!h) return 0;
    return FinishWriteStream(ctx, h) ? 1 : 0;
}

}  // namespace

bool FinishWriteStream(RequestContext& ctx, FileHandle* h) {
    AvFile* f = AvOf(h);
    if (!f) return true;
    // Sets the context up from the handle, so the function can run on a close without AvFileOf
    // before it.
    ctx.mount = h->mount;
    if (!h->errors) h->errors = &f->errors;
    ctx.errors = h->errors;
    bool ok = true;
    if (f->flags & kAvWriteActive) {
        // Ending the drive's stream can still mark failed extents, so the lists are committed only
        // afterwards.
        FinishDriveStream(ctx, *f);
        PadToEccBlock(ctx, *f);
        ok = CommitExtentLists(ctx, *f);
        // The call stands left of `&& ok` so that it runs even after a failed commit; the cache
        // flush below is written the same way.
        ok = ReleaseReservation(ctx, *f) && ok;
        f->reservation.clear();
        f->flags &= ~kAvWriteActive;
        h->mount->av_flags &= ~0x10u;
    } else {
        ok = CommitExtentLists(ctx, *f);
    }
    if (ctx.Drive()) ok = FlushDriveCache(ctx, *ctx.Drive()) && ok;
    return ok;
}

// ---- engine: write side ----

AvStreamEngine::~AvStreamEngine() {
    if (write_fd_ >= 0) ::close(write_fd_);
    if (drain_fd_ >= 0) ::close(drain_fd_);
}

// Null when the frame's stream engine is of another type.
AvStreamEngine* AvStreamEngine::Of(Frame& frame) { return dynamic_cast<AvStreamEngine*>(&frame.streams()); }

std::string AvStreamEngine::OverflowPath(uint32_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "%s.%03u", kOverflowPrefix, index % 1000);
    // The number wraps at 1000. At most 100 files wait and one more is being drained, so a reused
    // name cannot meet a file still in use.
    return folder_ + "/" + name;
}

StreamCounters AvStreamEngine::Counters() {
    StreamCounters c;
    // The counters run on without being reset at the ring's end. Subtracting them as unsigned
    // values gives the right distance even across a wrap, and the cast makes a read-ahead beyond
    // the target negative.
    c.need = static_cast<int32_t>(target_.load() - filled_.load());
    c.buffered = static_cast<int32_t>(buffered());
    c.pending = static_cast<int32_t>(Pending());
    c.overflow_waiting = files_created_.load() > files_opened_.load();
    c.draining = drain_fd_ >= 0;
    if (!read_file_.load()) c.need = 0;
    return c;
}

uint32_t AvStreamEngine::Unwritten() { return Pending() + overflow_sectors_.load(); }

void AvStreamEngine::UpdateCachedSize() {
    // The size as the caller sees it, with sectors that are accepted but not yet on disc. A base
    // of 100, 64 queued and 32 spilled make 196 sectors, or 401408 bytes. Write calls this with
    // the stream lock held, since the stat records are copied out under it.
    uint64_t size = (uint64_t(base_sector_) + queued_.load() + spilled_.load()) * kSector;
    PutLE64(write_stat_ + 40, size);
    // When the same file is also being read, its readable size grows along with the writes.
    if (read_file_.load() == write_file_.load()) {
        PutLE64(read_stat_ + 40, size);
        read_size_ = static_cast<uint32_t>(size / kSector);
    }
}

bool AvStreamEngine::StatStream(FileHandle* h, uint8_t* stat48) {
    if (!h || !stat48) return false;
    std::lock_guard lock(frame_.stream_lock());
    if (h == write_file_.load()) std::memcpy(stat48, write_stat_, 48);
    else if (h == read_file_.load()) std::memcpy(stat48, read_stat_, 48);
    else return false;
    return true;
}

bool AvStreamEngine::TellStream(FileHandle* h, uint64_t* position) {
    // The stream only appends, so its position is the cached size.
    if (!h || !position || h != write_file_.load()) return false;
    std::lock_guard lock(frame_.stream_lock());
    *position = LE64(write_stat_ + 40);
    return true;
}

void AvStreamEngine::ForgetDiscInfo() {
    kept_disc_info_.reset();
    kept_volume_name_.clear();
    // A request already under way carries the older count, so KeepDiscInfo drops its answer
    // instead of bringing back a forgotten state.
    ++disc_info_epoch_;
}

void AvStreamEngine::ClearWriteStream() {
    std::lock_guard lock(frame_.stream_lock());
    ForgetDiscInfo();
    write_file_.store(nullptr);
}

// Leaves the writer token held, unlike EndWriteStream.
void AvStreamEngine::DropWriteStream() { ClearWriteStream(); }

void AvStreamEngine::EndWriteStream(FileHandle* h) {
    if (h && h == write_file_.load()) {
        ClearWriteStream();
        frame_.writer_token().Give();
    }
}

uint64_t AvStreamEngine::DiscInfoEpoch() {
    std::lock_guard lock(frame_.stream_lock());
    return disc_info_epoch_;
}

void AvStreamEngine::KeepDiscInfo(const char* drive, const FsDiscInfo& answer, uint64_t epoch) {
    if (!(answer.flags & 0x10)) return;  // answered from the disc
    const int index = DriveIndexOf(drive);
    std::lock_guard lock(frame_.stream_lock());
    FileHandle* h = write_file_.load();
    // The answer is kept only if nothing changed while the request ran and it belongs to the drive
    // of the stream file.
    if (epoch != disc_info_epoch_ || !h || !h->mount || index != h->mount->drive_index) return;
    kept_disc_info_ = answer;
    kept_disc_info_->name = nullptr;  // the caller's buffer stays the caller's
    kept_volume_name_ = VolumeNameText(*h->mount);
}

bool AvStreamEngine::DiscInfoFromStream(const char* drive, FsDiscInfo* out) {
    if (!out) return false;
    const int index = DriveIndexOf(drive);
    // The handle and its mount stay while the lock is held: the stream file
    // is cleared under it before a close or an unmount frees them.
    std::lock_guard lock(frame_.stream_lock());
    FileHandle* h = write_file_.load();
    if (!kept_disc_info_ || !h || !h->mount || index != h->mount->drive_index) return false;
    FsDiscInfo info = *kept_disc_info_;
    // The kept record is as old as the first answer; the reservation left is read fresh because
    // Write lowers it with each call.
    info.contiguous_blocks = h->mount->reserved_total.load();
    // The whole record is copied over `*out` below, so the caller's name pointer has to be carried
    // across; the kept one is null.
    info.name = out->name;
    PutVolumeName(kept_volume_name_, info.name);
    *out = info;
    return true;
}

bool AvStreamEngine::CloseStreamsOf(FileHandle* h) {
    if (!h) return true;
    if (h == read_file_.load()) DropReadStream();
    if (h != write_file_.load()) return true;
    // This thread is the worker (or there is none): the write-behind steps
    // run here until everything accepted is on the disc or the flush gives
    // up after its retries.
    flush_.store(true);
    for (int idle = 0; flush_.load() && idle < 64;) {
        // A step without progress counts as idle and any progress starts the count anew, so a long
        // backlog is written out while a stalled one ends after 64 steps.
        const uint32_t before = Unwritten();
        WriteBehindStep();
        idle = Unwritten() < before ? 0 : idle + 1;
    }
    const bool whole = Unwritten() == 0;
    if (!whole) DiscardUnwritten();
    flush_.store(false);
    flush_failures_ = 0;
    ClearWriteStream();
    frame_.set_worker_state(WorkerState::Idle);
    // Given up after the handle is cleared, so this process no longer has a stream file when
    // another one can take the token.
    frame_.writer_token().Give();
    if (!whole) SetFileError(h, kErrWriteFault);
    return whole;
}

void AvStreamEngine::DiscardUnwritten() {
    std::lock_guard lock(frame_.overflow_lock());
    // Files not yet drained, the one being written among them; the one
    // being drained goes with the buffering.
    for (uint32_t i = files_opened_.load(); i < files_created_.load(); ++i) ::unlink(OverflowPath(i).c_str());
    // Comes after the loop because it sets both file counters to 0, and the loop needs them to
    // name the files.
    StopFileBuffering();
    overflow_sectors_.store(0);
    // Makes Pending() 0, which together with the line above brings Unwritten() to 0.
    done_.store(queued_.load());
}

int AvStreamEngine::BeginAvWrite(FileHandle* h, uint32_t rate, void* block8, int* total_out, uint32_t flags) {
    ipc::NamedToken& token = frame_.writer_token();
    FileHandle* current = write_file_.load();
    if (current && current != h) {
        SetFileError(h, kErrGeneric);
        return 0;
    }
    // A token this process already holds is kept, so a running stream can be set up again.
    // Otherwise one attempt is made, without waiting for another holder.
    if (!token.held() && !token.TryTake()) {
        SetFileError(h, kErrGeneric);
        return 0;
    }
    // Both buffers are allocated on the first use and kept for later streams. If either fails, the
    // ring is reset as well, because the ring alone decides whether the next call tries again.
    if (!write_ring_) {
        write_ring_ = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size_t(kWriteRingSectors) * kSector]);
        bounce_ = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size_t(kOverflowBounceSectors) * kSector]);
        if (!write_ring_ || !bounce_) {
            write_ring_.reset();
            if (!current) token.Give();  // no stream holds it
            SetFileError(h, kErrNoMemory);
            return 0;
        }
    }
    // Whatever a running stream still holds goes to the disc first, with
    // or without a new reservation: the counts start again below.
    if (current) frame_.FlushWriteRing();
    uint8_t stat[48] = {};
    // Asked for before the stream lock is taken: the worker takes that lock itself, for example in
    // ClearWriteStream, and could not finish a request while this thread held it.
    bool have_stat = SubmitRequest(kReqStat, {reinterpret_cast<uintptr_t>(h), reinterpret_cast<uintptr_t>(stat)}) == 1;
    {
        std::lock_guard lock(frame_.stream_lock());
        folder_ = frame_.OverflowFolder();
        struct statvfs vfs {};
        uint64_t free_bytes = 0;
        if (!folder_.empty() && ::statvfs(folder_.c_str(), &vfs) == 0) free_bytes = uint64_t(vfs.f_bavail) * vfs.f_frsize;
        // Without a folder, or when its free space cannot be read, the cap is 0: a full ring then
        // ends a Write short instead of spilling.
        overflow_cap_ = folder_.empty() ? 0 : OverflowCap(free_bytes);
        flush_.store(false);
        files_created_.store(0);
        files_opened_.store(0);
        fill_ = 0;
        drain_position_ = 0;
        overflow_sectors_.store(0);
        spilled_.store(0);
        ring_offset_ = 0;
        no_overflow_ = flags & kNoOverflowFiles;
        ForgetDiscInfo();
        AvFile* f = AvOf(h);
        if (f) f->accepted = 0;
        // Counted in whole sectors; the cached size is built up from here while the counters below
        // start at 0.
        base_sector_ = static_cast<uint32_t>(h && h->state ? h->state->size / kSector : 0);
        queued_.store(0);
        done_.store(0);
        if (!current) {
            if (have_stat) std::memcpy(write_stat_, stat, 48);
            // Stored after the counters are reset, so that a worker step which finds a new stream
            // file does not meet the counts of the previous stream.
            write_file_.store(h);
        }
    }
    int r = SubmitRequest(kReqAvInitWrite, {reinterpret_cast<uintptr_t>(h), rate, reinterpret_cast<uintptr_t>(block8),
                                            reinterpret_cast<uintptr_t>(total_out), flags});
    if (!r) {
        // A refused set-up holds nothing: the stream and the token go.
        ClearWriteStream();
        token.Give();
    }
    return r;
}

bool AvStreamEngine::CreateOverflowFile() {
    // overflow lock held
    std::string path = OverflowPath(files_created_.load());
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    write_fd_ = fd;
    fill_ = 0;
    files_created_.fetch_add(1);
    return true;
}

int AvStreamEngine::Write(FileHandle* h, const uint8_t* data, uint32_t sectors) {
    if (!h || h != write_file_.load() || !AvOf(h)) {
        SetFileError(h, kErrInvalidHandle);
        return 0;
    }
    AvFile& f = *AvOf(h);
    // A request that does not fit is refused whole. With 1000 sectors reserved and 980 accepted,
    // 20 are left and a write of 32 places nothing.
    if (f.reserved_total - std::min(f.accepted, f.reserved_total) < sectors) {
        SetFileError(h, kErrDiscFull);
        while (frame_.worker_state() == WorkerState::WriteBehind) sync::SleepMs(100);
        // Read after the worker has left its write-behind state, so the number has settled.
        f.unwritten = Unwritten();
        return 0;
    }
    if (frame_.worker_state() == WorkerState::WriteFailed) {
        f.unwritten = Unwritten();
        return 0;
    }
    f.unwritten = 0;
    uint32_t placed = 0;
    bool failed = false;
    while (placed < sectors && !failed) {
        // Taken before the ring is looked at: a full ring waits for the
        // worker's next write instead of a whole poll period.
        const uint64_t seen = frame_.StreamProgress();
        const uint32_t rest = sectors - placed;
        const uint8_t* src = data + size_t(placed) * kSector;
        {
            std::unique_lock lock(frame_.overflow_lock());
            // While an overflow file is being written, new data goes there even if the ring has
            // room; otherwise it would overtake older data still in the file.
            if (write_fd_ >= 0) {
                uint32_t n = std::min(rest, kOverflowFileSectors - fill_);
                if (!kiso::io::WriteFull(write_fd_, src, size_t(n) * kSector)) {
                    // Nothing of this write counts: the file is cut back to
                    // what it held and the stream stops.
                    if (::ftruncate(write_fd_, off_t(fill_) * off_t(kSector)) != 0) { /* the drainer reads by size */ }
                    ::lseek(write_fd_, off_t(fill_) * off_t(kSector), SEEK_SET);
                    frame_.set_worker_state(WorkerState::WriteFailed);
                    SetFileError(h, kErrWriteFault);
                    failed = true;
                    break;
                }
                fill_ += n;
                overflow_sectors_.fetch_add(n);
                spilled_.fetch_add(n);
                placed += n;
                if (fill_ == kOverflowFileSectors) {
                    ::close(write_fd_);
                    write_fd_ = -1;
                }
                // Released first, so the two locks are not held at the same time here.
                lock.unlock();
                std::lock_guard s(frame_.stream_lock());
                UpdateCachedSize();
                continue;
            }
        }
        const uint32_t pending = Pending();
        const uint32_t room = kWriteRingSectors - std::min(pending, kWriteRingSectors);
        // Wakes an idle worker once more than half of the 2048 ring sectors are queued.
        if (pending > 1024 && frame_.worker_state() == WorkerState::Idle) frame_.Kick();
        // The ring is used only if the whole rest fits and no file waits to be opened. A file
        // already being drained does not matter: WriteBehindStep empties it before it returns to
        // the ring, so the order holds.
        if (rest <= room && files_created_.load() == files_opened_.load()) {
            if (Pending() == 0) {
                // A new run of ring data: it follows everything spilled so far.
                std::lock_guard s(frame_.stream_lock());
                ring_offset_ = spilled_.load();
            }
            uint32_t q = queued_.load();
            uint32_t slot = q % kWriteRingSectors;
            // The copy stops at the end of the ring and the next round continues at its start: 16
            // sectors with `queued_` at 2040 go as 8 to slot 2040 and 8 to slot 0. The counter
            // moves after the copy, so the worker does not read sectors that are not filled in
            // yet.
            uint32_t n = std::min(rest, kWriteRingSectors - slot);
            std::memcpy(write_ring_.get() + size_t(slot) * kSector, src, size_t(n) * kSector);
            queued_.fetch_add(n);
            placed += n;
            std::lock_guard s(frame_.stream_lock());
            UpdateCachedSize();
            continue;
        }
        if (!no_overflow_) {
            std::lock_guard lock(frame_.overflow_lock());
            if (write_fd_ >= 0) continue;
            // Limits the files that wait, not those created in total. Once a file exists, the next
            // round of the loop writes into it; at the cap the call returns what it has placed.
            if (files_created_.load() - files_opened_.load() < overflow_cap_) {
                if (!CreateOverflowFile()) {
                    SetFileError(h, kErrWriteFault);
                    failed = true;
                }
                continue;
            }
            SetFileError(h, kErrBufferOverflow);
            break;
        }
        // Without overflow files the caller waits for the worker, so a failed or stopped one has
        // to end the loop.
        if (frame_.worker_state() == WorkerState::WriteFailed || !frame_.worker_running()) break;
        frame_.Kick();
        frame_.AwaitStreamProgress(seen, kFullRingWaitMs);
    }
    // Only what was placed is taken from the reservation.
    f.accepted += placed;
    if (h->mount) {
        std::atomic<uint32_t>& left = h->mount->reserved_total;
        // Several threads may touch this count, so it is lowered by compare and exchange, and
        // stops at 0 where a plain subtraction could wrap.
        uint32_t now = left.load();
        while (!left.compare_exchange_weak(now, now - std::min(now, placed))) {
        }
    }
    if (placed < sectors) f.unwritten = Unwritten();
    return static_cast<int>(placed);
}

uint32_t AvStreamEngine::StreamWrite(FileHandle* h, const uint8_t* data, uint32_t sectors) {
    FsRequest req;
    req.code = kReqAvStreamWrite;
    req.args[0] = reinterpret_cast<uintptr_t>(h);
    req.args[1] = reinterpret_cast<uintptr_t>(data);
    req.args[2] = sectors;
    frame_.Dispatch(req);
    // A negative result is turned into 0, so the callers can treat the value as a number of
    // sectors written.
    return static_cast<uint32_t>(std::max(req.result, 0));
}

void AvStreamEngine::StopFileBuffering() {
    // overflow lock held
    if (write_fd_ >= 0) ::close(write_fd_);
    write_fd_ = -1;
    fill_ = 0;
    if (drain_fd_ >= 0) {
        ::close(drain_fd_);
        ::unlink(OverflowPath(files_opened_.load() - 1).c_str());
    }
    drain_fd_ = -1;
    drain_position_ = 0;
    // Reset after the unlink above, which takes the file's number from `files_opened_`. Equal
    // counters and no open file let Write return to the ring, and file numbers start at 0 again.
    files_created_.store(0);
    files_opened_.store(0);
    frame_.set_worker_state(WorkerState::Idle);
}

void AvStreamEngine::DrainStep() {
    FileHandle* h = write_file_.load();
    // The file has been written out completely. The next one is opened by WriteBehindStep, after
    // it has emptied the ring.
    if (drain_position_ >= kOverflowFileSectors) {
        std::lock_guard lock(frame_.overflow_lock());
        ::close(drain_fd_);
        drain_fd_ = -1;
        ::unlink(OverflowPath(files_opened_.load() - 1).c_str());
        return;
    }
    // Write appends under this lock, so the size read here does not contain half of a write, and
    // no new file appears between the size and the `last` test.
    std::unique_lock lock(frame_.overflow_lock());
    struct stat st {};
    uint32_t in_file = ::fstat(drain_fd_, &st) == 0 ? static_cast<uint32_t>(st.st_size / off_t(kSector)) : 0;
    uint32_t raw = in_file > drain_position_ ? in_file - drain_position_ : 0;
    // Nothing comes after the last file but what the writer adds to it:
    // a remainder below a block is taken too, so the drain catches up.
    const bool last = files_created_.load() == files_opened_.load();
    uint32_t avail = raw;
    // Whole blocks are preferred. With 16-sector blocks, 24 waiting sectors go as 16 first; the
    // other 8 follow if this is still the last file or a flush is raised.
    if (!flush_.load() && !(last && avail < kEccSectors)) avail -= avail % kEccSectors;
    avail = std::min(avail, kOverflowBounceSectors);
    if (avail > 0) {
        // Released for the slow part, so that Write can go on appending while the disc is written.
        lock.unlock();
        if (!h || !kiso::io::PreadFull(drain_fd_, bounce_.get(), size_t(avail) * kSector, off_t(drain_position_) * off_t(kSector))) {
            frame_.set_worker_state(WorkerState::WriteFailed);
            return;
        }
        uint32_t r = StreamWrite(h, bounce_.get(), avail);
        // Moves by what reached the disc, so a retry begins at the first sector that did not.
        drain_position_ += r;
        overflow_sectors_.fetch_sub(std::min(r, overflow_sectors_.load()));
        if (r < avail) frame_.set_worker_state(WorkerState::WriteFailed);
        return;
    }
    if (raw != 0 || !last) return;
    // Everything spilled is on disc: new data goes to the ring again.
    StopFileBuffering();
}

void AvStreamEngine::WriteBehindStep() {
    FileHandle* h = write_file_.load();
    if (!h || !write_ring_) {
        frame_.set_worker_state(WorkerState::Idle);
        // With no stream there is nothing to flush, so a raised flush counts as done.
        if (!h) flush_.store(false);
        return;
    }
    if (frame_.worker_state() == WorkerState::WriteFailed) {
        if (!flush_.load()) return;
        // A flush retries a failed write a few times, then gives up with
        // the data kept: the caller learns of it as unwritten sectors.
        if (++flush_failures_ > 3) {
            flush_failures_ = 0;
            flush_.store(false);
            return;
        }
    }
    // A step goes on while there is work, giving way to requests.
    if (drain_fd_ >= 0) {
        // An open overflow file goes before the ring. It was opened when the ring was empty, so
        // whatever the ring holds now was queued later and must follow it.
        for (int steps = 0; steps < 256 && drain_fd_ >= 0; ++steps) {
            uint32_t before = drain_position_;
            DrainStep();
            // No movement means that nothing can be taken yet or that the file has just been
            // finished; both are left to the next step.
            if (frame_.worker_state() == WorkerState::WriteFailed || drain_position_ == before) return;
            frame_.set_worker_state(WorkerState::WriteBehind);
            if (frame_.RequestWaiting()) return;
        }
        return;
    }
    for (int steps = 0; steps < 256; ++steps) {
        const uint32_t done = done_.load();
        const bool waiting = files_created_.load() > files_opened_.load();
        // The piece must be contiguous in memory, so it stops at the ring's end: with `done_` at
        // 2040, at most 8 sectors go out.
        uint32_t n = std::min({Pending(), kWriteRingSectors - done % kWriteRingSectors, kStreamStep});
        // In normal running only full steps of 64 are written: of 100 pending sectors 64 go and 36
        // stay. A flush or a waiting file takes the 36 as well, because the ring has to be empty
        // before the file is opened.
        if (!flush_.load() && !waiting) {
            n -= n % kEccSectors;
            if (n != kStreamStep) n = 0;
        }
        if (n == 0) {
            if (waiting) {
                std::lock_guard lock(frame_.overflow_lock());
                drain_fd_ = ::open(OverflowPath(files_opened_.load()).c_str(), O_RDONLY | O_CLOEXEC);
                if (drain_fd_ < 0) {
                    frame_.set_worker_state(WorkerState::WriteFailed);
                    return;
                }
                drain_position_ = 0;
                // From here the file no longer counts as waiting, so Write may use the ring again
                // once the file is closed for writing.
                files_opened_.fetch_add(1);
                frame_.set_worker_state(WorkerState::WriteBehind);
                return;
            }
            if (Pending() == 0 && overflow_sectors_.load() == 0) flush_.store(false);
            frame_.set_worker_state(WorkerState::Idle);
            return;
        }
        frame_.set_worker_state(WorkerState::WriteBehind);
        uint32_t r = StreamWrite(h, write_ring_.get() + size_t(done % kWriteRingSectors) * kSector, n);
        if (r == 0) {
            frame_.set_worker_state(WorkerState::WriteFailed);
            return;
        }
        // Moved only after the disc write, since it frees the ring slots for Write; the
        // announcement then wakes a caller waiting for room.
        done_.fetch_add(r);
        frame_.AnnounceStreamProgress();
        flush_failures_ = 0;
        if (r < n) {
            frame_.set_worker_state(WorkerState::WriteFailed);
            return;
        }
        // Gives the worker over to the reader when the read ring is less than half full and the
        // write ring less than a quarter full, so that writing does not starve the read-ahead.
        if (read_file_.load() && buffered() < 768 && Pending() < 512) {
            frame_.set_worker_state(WorkerState::Idle);
            return;
        }
        if (frame_.RequestWaiting()) return;
    }
}

void InstallAvWriteHandlers(Frame& frame) {
    frame.SetHandler(kReqAvInitWrite, SetupRequest);
    frame.SetHandler(kReqAvStreamWrite, StreamWriteRequest);
    frame.SetHandler(kReqAvCheckCda, CheckCda);
    frame.SetHandler(kReqAvFlush, FlushRequest);
}

}  // namespace kiso::udf
