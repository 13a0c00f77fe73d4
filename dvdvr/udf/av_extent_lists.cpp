/*
 * Keeps an open file's allocation in memory as lists of block extents and turns them into
 * allocation descriptors on commit. File_GetExtentList loads the recorded and unrecorded lists
 * from the file entry, later edits touch the lists alone, and CommitExtentLists writes them back
 * when the changed mark asks for it. The committed counts divide each list into a front part the
 * descriptors already cover and a tail of new entries, whose blocks the commit still has to take
 * out of the reservation.
 */
#include "dvdvr/udf/av_extent_lists.h"

#include "dvdvr/udf/space_bitmap.h"
#include "dvdvr/udf/udf_errors.h"
#include "dvdvr/udf/udf_volume.h"

#include <algorithm>
#include <limits>

namespace kiso::udf {

namespace {

// Holds the handle's locks for one operation.
class HeldLocks {
public:
    HeldLocks(RequestContext& ctx, LockHandle* h, uint32_t flags) : ctx_(ctx), h_(h), flags_(flags) {
        // A file without a lock handle counts as locked, so callers test ok() alone.
        ok_ = !h_ || LockIcb(ctx, *h_, flags);
    }
    ~HeldLocks() {
        if (h_ && ok_) UnlockIcb(ctx_, *h_, flags_);
    }
    HeldLocks(const HeldLocks&) = delete;
    HeldLocks& operator=(const HeldLocks&) = delete;
    bool ok() const { return ok_; }

private:
    RequestContext& ctx_;
    LockHandle* h_;
    uint32_t flags_;
    bool ok_ = false;
};

bool GiveBackAll(RequestContext& ctx, const std::vector<BlockExtent>& extents) {
    if (extents.empty()) return true;
    auto list = AllocateBlocks(ctx, 0, kTransferFileData);
    if (!list) return false;
    bool ok = true;
    // AddExtent stands before `&& ok` so that one failure does not keep the later extents from
    // being added.
    for (const BlockExtent& e : extents) ok = AddExtent(ctx, *list, e) && ok;
    return FinishAllocList(ctx, std::move(list)) && ok;
}

// Sectors left in the drive's area that holds `sector`.
uint32_t AreaLeft(const AvFile& f, uint32_t sector) {
    // The maximum value means no limit. Zero left is reported the same way, because a step of 0
    // would keep the loop in CommitExtentLists from ending.
    if (!f.areas || f.areas->count() == 0) return std::numeric_limits<uint32_t>::max();
    uint32_t left = f.areas->RemainingAt(sector) & kAreaLengthMask;
    return left ? left : std::numeric_limits<uint32_t>::max();
}

bool AreaContinues(const AvFile& f, uint32_t sector) {
    return !f.areas || f.areas->count() == 0 || f.areas->Continues(sector);
}

void SortByPosition(std::vector<BlockExtent>& v) {
    std::sort(v.begin(), v.end(), [](const BlockExtent& a, const BlockExtent& b) { return a.first < b.first; });
}

}  // namespace

bool File_GetExtentList(RequestContext& ctx, AvFile& f) {
    if (!f.icb) {
        ctx.SetError(kErrInvalidHandle);
        return false;
    }
    HeldLocks locks(ctx, f.lock, kLockRead | kLockWrite);
    if (!locks.ok()) return false;
    BlockExtentLists& l = f.lists;
    l.recorded.clear();
    l.unrecorded.clear();
    // The first call, with no buffer, only asks for the number of descriptors; the second must
    // return exactly that many or the load fails.
    int n = GetAdList(ctx, *f.icb, 0, nullptr);
    if (n < 0) return false;
    std::vector<AdTriple> ads(static_cast<size_t>(n));
    if (GetAdList(ctx, *f.icb, n, ads.data()) != n) return false;
    const uint32_t bs = f.icb->block_size;
    for (const AdTriple& a : ads) {
        if (a.type == kRecorded) l.recorded.push_back({a.position, a.length / bs});
        else if (a.type == kAllocatedOnly) l.unrecorded.push_back({a.position, (a.length & 0x3FFFFFFF) / bs});
    }
    // Everything just read is on disc already, so only entries added behind these counts are new
    // to the next commit.
    l.recorded_committed = l.recorded.size();
    l.unrecorded_committed = l.unrecorded.size();
    return true;
}

void AddUnrecordedExtent(AvFile& f, uint32_t position, uint32_t blocks) {
    if (blocks) f.lists.unrecorded.push_back({position, blocks});
}

// Cuts the range out of each reserved piece it overlaps and keeps what sticks out on either side.
// With {100, 50} reserved, taking 20 blocks at 110 leaves {100, 10} and {130, 20}.
bool ConsumeReservation(AvFile& f, uint32_t position, uint32_t blocks) {
    auto& r = f.lists.reserved;
    // The ends are 64-bit so that a range reaching the top of the 32-bit space does not wrap and
    // miss its overlap.
    const uint64_t end = uint64_t(position) + blocks;
    bool found = false;
    std::vector<BlockExtent> kept;
    kept.reserve(r.size() + 1);
    for (const BlockExtent& e : r) {
        const uint64_t s = e.first, t = s + e.count;
        if (t <= position || s >= end) {
            kept.push_back(e);
            continue;
        }
        found = true;
        if (s < position) kept.push_back({e.first, static_cast<uint32_t>(position - s)});
        if (t > end) kept.push_back({static_cast<uint32_t>(end), static_cast<uint32_t>(t - end)});
    }
    r = std::move(kept);
    return found;
}

bool ReleaseReservation(RequestContext& ctx, AvFile& f) {
    if (f.lists.reserved.empty()) return true;
    // The integrity descriptor is closed again over the space given back,
    // so that its free count is the bitmap's once more.
    IntegrityBracket bracket(ctx);
    bool ok = GiveBackAll(ctx, f.lists.reserved);
    // Cleared even when giving back failed, so a second call does not give the same blocks back
    // twice.
    f.lists.reserved.clear();
    return ok;
}

bool PadToEccBlock(RequestContext& ctx, AvFile& f) {
    auto& rec = f.lists.recorded;
    for (auto it = rec.rbegin(); it != rec.rend(); ++it) {
        if (it->first & kDiscardExtent) continue;
        uint32_t next = it->first + it->count;
        // Error-correction blocks are counted in disc sectors, not from the partition start. If
        // the last live extent ends before disc sector 1005, 1005 % 16 is 13 and 3 blocks are
        // added.
        uint32_t sector = PartitionStart(ctx) + next;
        if (sector % kEccSectors) AddUnrecordedExtent(f, next, kEccSectors - sector % kEccSectors);
        return true;
    }
    return true;
}

bool CommitExtentLists(RequestContext& ctx, AvFile& f) {
    BlockExtentLists& l = f.lists;
    if (!f.icb) {
        ctx.SetError(kErrInvalidHandle);
        return false;
    }
    uint32_t mark = l.changed;
    l.changed = 0;
    // The lists are declared to match the disc already, so only the counts move and nothing is
    // written.
    if (mark & kListsTakenAsCommitted) {
        l.recorded_committed = l.recorded.size();
        l.unrecorded_committed = l.unrecorded.size();
        return true;
    }
    if (!mark) return true;

    const uint32_t bs = f.icb->block_size;
    // A descriptor's length has 30 bits. With 2048-byte blocks that is 524287 blocks, rounded down
    // to 524272 so that a full descriptor holds whole groups of 16.
    const uint32_t most = (0x3FFFFFFFu / bs) & ~(kEccSectors - 1);
    const uint32_t ps = PartitionStart(ctx);
    std::vector<AdTriple> out;
    std::vector<BlockExtent> discarded;
    bool open = false;
    uint32_t run_start = 0, run_blocks = 0;
    auto emit = [&]() {
        if (open && run_blocks) out.push_back({kRecorded, run_blocks * bs, run_start});
        open = false;
    };
    for (size_t i = 0; i < l.recorded.size(); ++i) {
        BlockExtent& e = l.recorded[i];
        if (e.first & kDiscardExtent) {
            uint32_t pos = e.first & ~kDiscardExtent;
            // Taken out of the reservation before being given back, or ReleaseReservation would
            // give the same blocks back again.
            ConsumeReservation(f, pos, e.count);
            discarded.push_back({pos, e.count});
            // Emptied rather than erased here, because the loop compares its index with
            // recorded_committed; the zero-length entries are removed after the loops.
            e = {};
            continue;
        }
        if (i >= l.recorded_committed) ConsumeReservation(f, e.first, e.count);
        uint32_t cur = e.first, left = e.count;
        while (left > 0) {
            uint32_t step = std::min({left, AreaLeft(f, ps + cur), most});
            // A run grows only when the next block follows it and the drive's area goes on past
            // the run's last sector. The test for cur > 0 keeps cur - 1 from wrapping.
            bool joins = open && cur == run_start + run_blocks && cur > 0 && AreaContinues(f, ps + cur - 1);
            if (joins) {
                run_blocks += step;
                // Run and step are each no longer than `most`, so one full descriptor is enough
                // here. A run of 524270 joined by 10 blocks writes 524272 and carries 8 over.
                if (run_blocks >= most) {
                    out.push_back({kRecorded, most * bs, run_start});
                    run_start += most;
                    run_blocks -= most;
                }
            } else {
                emit();
                open = true;
                run_start = cur;
                run_blocks = step;
            }
            cur += step;
            left -= step;
        }
    }
    emit();
    for (size_t i = 0; i < l.unrecorded.size(); ++i) {
        const BlockExtent& e = l.unrecorded[i];
        if (i >= l.unrecorded_committed) ConsumeReservation(f, e.first, e.count);
        if (e.count) out.push_back({kAllocatedOnly, e.count * bs, e.first});
    }
    l.recorded.erase(std::remove_if(l.recorded.begin(), l.recorded.end(), [](const BlockExtent& e) { return e.count == 0; }),
                     l.recorded.end());
    bool given = GiveBackAll(ctx, discarded);
    {
        HeldLocks locks(ctx, f.lock, kLockWrite);
        if (!locks.ok() || ReplaceAdList(ctx, *f.icb, static_cast<int>(out.size()), out.data()) < 0) {
            l.changed = mark;  // written again at the next commit
            return false;
        }
    }
    l.recorded_committed = l.recorded.size();
    l.unrecorded_committed = l.unrecorded.size();
    // False here means the descriptors were written but some discarded space could not be given
    // back.
    return given;
}

bool TidyUnrecordedExtents(RequestContext& ctx, AvFile& f) {
    auto& u = f.lists.unrecorded;
    SortByPosition(u);
    // Neighbours that continue each other become one.
    std::vector<BlockExtent> merged;
    for (const BlockExtent& e : u) {
        if (!e.count) continue;
        // Relies on the sort above: only the directly preceding extent can be continued.
        if (!merged.empty() && merged.back().first + merged.back().count == e.first) merged.back().count += e.count;
        else merged.push_back(e);
    }
    const uint32_t ps = PartitionStart(ctx);
    std::vector<BlockExtent> kept, release;
    for (const BlockExtent& e : merged) {
        uint32_t s = ps + e.first, t = s + e.count;
        // Rounds the start up and the end down to whole blocks of 16. Disc sectors 5 to 44 release
        // 16 to 31 and keep 5 to 15 and 32 to 44 for the test below.
        uint32_t inner_start = (s + kEccSectors - 1) / kEccSectors * kEccSectors;
        uint32_t inner_end = t / kEccSectors * kEccSectors;
        if (inner_end > inner_start && inner_end - inner_start > kEccSectors - 1) {
            release.push_back({inner_start - ps, inner_end - inner_start});
            if (inner_start > s) kept.push_back({e.first, inner_start - s});
            if (t > inner_end) kept.push_back({inner_end - ps, t - inner_end});
        } else {
            kept.push_back(e);
        }
    }
    // Only what touches recorded data stays with the file.
    u.clear();
    // A partial block next to recorded data shares its error-correction block with that data or
    // continues it; the other leftovers are released too.
    for (const BlockExtent& e : kept) {
        bool touches = std::any_of(f.lists.recorded.begin(), f.lists.recorded.end(), [&](const BlockExtent& r) {
            if (r.first & kDiscardExtent) return false;
            return r.first + r.count == e.first || e.first + e.count == r.first;
        });
        (touches ? u : release).push_back(e);
    }
    bool ok = GiveBackAll(ctx, release);
    SortByPosition(u);
    f.lists.unrecorded_committed = u.size();
    return ok;
}

}  // namespace kiso::udf
