/*
 * Finds, reports and edits the extents of an AV file's recorded list, whose order is the order of
 * the file's data. The lookups convert between file positions and disc blocks and skip failed
 * extents, while the edits keep the committed count in step and set the changed mark for the next
 * commit. An edit request finds its extent by exact position and length, changes the list, then
 * has the write stream finished before the new file size is shared. Indexes and references into
 * the list hold only until the next split, insert or erase.
 */
#include "dvdvr/udf/av_extent_ops.h"

#include "dvdvr/udf/av_streams.h"
#include "dvdvr/udf/file_operations.h"
#include "dvdvr/udf/qelavudf.h"
#include "dvdvr/udf/space_bitmap.h"
#include "dvdvr/udf/udf_errors.h"
#include "dvdvr/udf/udf_volume.h"

#include <algorithm>

namespace kiso::udf {

// Requests cast the caller's pointers to this type, so its size is part of the interface.
static_assert(sizeof(AvExtent) == 8);

// Subtracts the length of each live extent until the position falls inside one. With {100, 10} and
// {200, 5}, position 12 gives index 1 and offset 2; position 15 is past the end and gives none.
std::optional<ExtentHit> FindExtentAtPosition(const std::vector<BlockExtent>& list, uint64_t position) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (IsFailed(list[i])) continue;
        if (position < list[i].count) return ExtentHit{i, static_cast<uint32_t>(position)};
        position -= list[i].count;
    }
    return std::nullopt;
}

// The reverse of FindExtentAtPosition: in a list of {100, 10} and {200, 5}, block 203 is file
// position 13. A block inside a failed extent gives -1.
int64_t FilePositionOfBlock(const std::vector<BlockExtent>& list, uint32_t block) {
    int64_t before = 0;
    for (const BlockExtent& e : list) {
        if (IsFailed(e)) continue;
        if (block >= e.first && uint64_t(block) < uint64_t(e.first) + e.count) return before + (block - e.first);
        before += e.count;
    }
    return -1;
}

std::optional<size_t> FindExactExtent(const std::vector<BlockExtent>& list, uint32_t position, uint32_t length) {
    for (size_t i = 0; i < list.size(); ++i) {
        // The position is compared with its failed bit, so a failed extent matches only if the
        // caller passes that bit too.
        if (list[i].first == position && list[i].count == length) return i;
    }
    return std::nullopt;
}

bool SplitExtent(AvFile& f, size_t i, uint32_t b) {
    auto& l = f.lists.recorded;
    if (i >= l.size() || b > l[i].count) return false;
    // A cut at either end is a success that changes nothing, so no empty extent enters the list.
    if (b == 0 || b == l[i].count) return true;
    BlockExtent tail{l[i].first + b, l[i].count - b};
    l[i].count = b;
    l.insert(l.begin() + static_cast<long>(i) + 1, tail);
    // Both halves of a committed extent stay committed; otherwise the count would cut off the last
    // committed entry.
    if (i < f.lists.recorded_committed) ++f.lists.recorded_committed;
    f.lists.changed |= kListsChanged;
    return true;
}

void AppendRecordedExtent(AvFile& f, uint32_t start, uint32_t length, uint32_t partition_start) {
    if (!length) return;
    auto& l = f.lists.recorded;
    // Only an uncommitted extent may grow. The commit does not take the blocks of committed
    // entries out of the reservation, so blocks joined to one would stay reserved.
    if (l.size() > f.lists.recorded_committed) {
        BlockExtent& last = l.back();
        bool continues = !IsFailed(last) && last.first + last.count == start;
        bool same_area = !f.areas || f.areas->count() == 0 || start == 0 ||
                         (f.areas->ExtraAt(partition_start + start) == 0 && f.areas->Continues(partition_start + start - 1));
        if (continues && same_area) {
            last.count += length;
            f.lists.changed |= kListsChanged;
            return;
        }
    }
    l.push_back({start, length});
    f.lists.changed |= kListsChanged;
}

// With {100, 50} and a failure of 20 blocks at 110, the first round splits off {110, 40}, the next
// cuts that to {110, 20} and marks it. The list then holds three extents and the result is 2.
std::optional<size_t> MarkFailedRange(AvFile& f, uint32_t start, uint32_t length) {
    auto& l = f.lists.recorded;
    std::optional<size_t> after;
    uint64_t end = uint64_t(start) + length;
    for (size_t i = 0; i < l.size(); ++i) {
        if (IsFailed(l[i])) continue;
        uint64_t s = l[i].first, t = s + l[i].count;
        if (t <= start || s >= end) continue;
        if (s < start) {
            SplitExtent(f, i, static_cast<uint32_t>(start - s));
            continue;  // the next round meets the part that starts at `start`
        }
        if (t > end) SplitExtent(f, i, static_cast<uint32_t>(end - s));
        l[i].first |= kFailedExtent;
        f.lists.changed |= kListsChanged;
        after = i + 1;
    }
    return after;
}

namespace {

// The failed bit stays in the position, so the caller can hand the same pair back to name the
// extent.
AvExtent ToAv(const BlockExtent& e) { return {e.count, e.first}; }

int32_t GetExtent(RequestContext& ctx, FsRequest& req) {
    FileHandle* h = AvFileOf(ctx, req);
    if (!h) return 0;
    AvFile& f = *AvOf(h);
    auto* out = reinterpret_cast<AvExtent*>(req.args[2]);
    auto* offset = reinterpret_cast<int*>(req.args[3]);
    auto hit = FindExtentAtPosition(f.lists.recorded, static_cast<uint32_t>(req.args[1]));
    if (!hit || !out) {
        ctx.SetError(kErrInvalidParameter);
        return 0;
    }
    *out = ToAv(f.lists.recorded[hit->index]);
    if (offset) *offset = static_cast<int>(hit->offset);
    return 1;
}

int32_t GetExtentEx(RequestContext& ctx, FsRequest& req) {
    FileHandle* h = AvFileOf(ctx, req);
    if (!h) return 0;
    AvFile& f = *AvOf(h);
    auto* ref = reinterpret_cast<const AvExtent*>(req.args[1]);
    auto* out = reinterpret_cast<AvExtent*>(req.args[3]);
    auto at = ref ? FindExactExtent(f.lists.recorded, ref->position, ref->length) : std::nullopt;
    if (!at || !out) {
        ctx.SetError(kErrInvalidParameter);
        return 0;
    }
    int direction = static_cast<int>(static_cast<uint32_t>(req.args[2]));
    // 1 asks for the next extent, 2 for the previous one, and other values for the extent itself.
    // Stepping off either end returns 0 without setting an error, unlike a reference that is not
    // found.
    int64_t index = static_cast<int64_t>(*at) + (direction == 1 ? 1 : direction == 2 ? -1 : 0);
    if (index < 0 || index >= static_cast<int64_t>(f.lists.recorded.size())) return 0;
    *out = ToAv(f.lists.recorded[static_cast<size_t>(index)]);
    return 1;
}

// `skip` leaves out the extent being deleted. Failed extents count by their true start, since they
// hold their blocks until the commit.
bool EndsAt(const AvFile& f, uint32_t block, size_t skip) {
    for (size_t i = 0; i < f.lists.recorded.size(); ++i) {
        const BlockExtent& e = f.lists.recorded[i];
        if (i != skip && StartOf(e) + e.count == block) return true;
    }
    return std::any_of(f.lists.unrecorded.begin(), f.lists.unrecorded.end(),
                       [&](const BlockExtent& e) { return e.first + e.count == block; });
}

bool StartsAt(const AvFile& f, uint32_t block, size_t skip) {
    for (size_t i = 0; i < f.lists.recorded.size(); ++i) {
        if (i != skip && StartOf(f.lists.recorded[i]) == block) return true;
    }
    return std::any_of(f.lists.unrecorded.begin(), f.lists.unrecorded.end(),
                       [&](const BlockExtent& e) { return e.first == block; });
}

// Takes extent i out of the list, giving back only whole error-correction
// blocks that no other extent of the file shares.
bool DeleteExtent(RequestContext& ctx, AvFile& f, size_t i) {
    BlockExtent e = f.lists.recorded[i];
    const uint32_t ps = PartitionStart(ctx);
    const uint32_t start = StartOf(e);
    const uint64_t abs = uint64_t(ps) + start, abs_end = abs + e.count;
    uint32_t head = 0, tail = 0;
    // A partly used block at either end stays with the file if a neighbour shares it. With the
    // partition at sector 0, deleting {100, 50} between two neighbours gives a head of 12 and a
    // tail of 6, and gives back {112, 32}.
    if (abs % kEccSectors && EndsAt(f, start, i)) {
        head = static_cast<uint32_t>(std::min<uint64_t>(kEccSectors - abs % kEccSectors, e.count));
    }
    if (abs_end % kEccSectors && StartsAt(f, start + e.count, i)) {
        tail = static_cast<uint32_t>(std::min<uint64_t>(abs_end % kEccSectors, e.count));
    }
    f.lists.recorded.erase(f.lists.recorded.begin() + static_cast<long>(i));
    if (i < f.lists.recorded_committed) --f.lists.recorded_committed;
    // Written by a recording that still runs, the extent's blocks are still
    // held by its reservation, which gives back what it holds when it ends:
    // they leave it here, so that they are given back once.
    ConsumeReservation(f, start, e.count);
    bool ok = true;
    // Head and tail meet or overlap, so no whole block is free between them; testing first also
    // keeps the subtraction below from wrapping.
    if (head + tail >= e.count) {
        AddUnrecordedExtent(f, start, e.count);
    } else {
        AddUnrecordedExtent(f, start, head);
        AddUnrecordedExtent(f, start + e.count - tail, tail);
        auto list = AllocateBlocks(ctx, 0, kTransferFileData);
        ok = list && AddExtent(ctx, *list, {start + head, e.count - head - tail}) && FinishAllocList(ctx, std::move(list));
    }
    // Runs after the erase, because it keeps only leftovers that touch extents still in the
    // recorded list, and runs even when giving back failed.
    return TidyUnrecordedExtents(ctx, f) && ok;
}

int32_t EditExtent(RequestContext& ctx, FsRequest& req) {
    FileHandle* h = AvFileOf(ctx, req);
    if (!h) return 0;
    AvFile& f = *AvOf(h);
    auto* src = reinterpret_cast<const AvExtent*>(req.args[1]);
    auto* dst = reinterpret_cast<const AvExtent*>(req.args[2]);
    uint32_t mode = static_cast<uint32_t>(req.args[3]);
    f.flags |= kAvListsChanged;
    auto& l = f.lists.recorded;
    auto at = src ? FindExactExtent(l, src->position, src->length) : std::nullopt;
    if (!at || mode < 1 || mode > 4 || (mode != 1 && !dst)) {
        ctx.SetError(kErrInvalidParameter);
        return 0;
    }
    bool ok = false;
    switch (mode) {
        case 1:
            ok = DeleteExtent(ctx, f, *at);
            f.lists.changed |= kListsChanged;
            break;
        case 2:
            // For a split, the position field carries the offset inside the extent, and the length
            // field is not read.
            ok = SplitExtent(f, *at, dst->position);
            break;
        default: {
            auto to = FindExactExtent(l, dst->position, dst->length);
            if (!to) return 0;
            if (*to == *at) {
                ok = true;
                break;
            }
            BlockExtent moved = l[*at];
            l.erase(l.begin() + static_cast<long>(*at));
            // Erasing an earlier entry shifts the target down by one. Moving index 1 to target 4
            // inserts at 3, just before the target, or at 4 in mode 4, just after it.
            size_t index = *to - (*at < *to ? 1 : 0) + (mode == 4 ? 1 : 0);
            l.insert(l.begin() + static_cast<long>(index), moved);
            // The count falls to the first disturbed index, so the next commit treats the entries
            // from there on as new. Taking blocks that are not reserved out of the reservation
            // changes nothing.
            f.lists.recorded_committed = std::min({f.lists.recorded_committed, *at, index});
            f.lists.changed |= kListsChanged;
            ok = true;
        }
    }
    if (!ok) return 0;
    if (!FinishWriteStream(ctx, h)) return 0;
    // The committed lists set the file's length; every open handle of the
    // file follows it.
    ShareFileSize(*Frame::Get(), h->state->icb, h->state->icb->info_length());
    return 1;
}

int32_t Replace(RequestContext& ctx, FsRequest& req) {
    if (AvFileOf(ctx, req)) ctx.SetError(kErrGeneric);
    return 0;
}

}  // namespace

void InstallAvExtentHandlers(Frame& frame) {
    frame.SetHandler(kReqAvGetExtent, GetExtent);
    frame.SetHandler(kReqAvGetExtentEx, GetExtentEx);
    frame.SetHandler(kReqAvEditExtent, EditExtent);
    frame.SetHandler(kReqAvReplace, Replace);
}

}  // namespace kiso::udf
