/*
 * Moves sectors between callers and an open drive along two paths that share one mutex per
 * DriveObject. Ordinary transfers use a cache of 16-sector blocks with valid and dirty bits; small
 * writes wait there for a flush, large ones go straight to the disc. AV writes gather odd sectors
 * in one pending block, and AV reads use a one-block window and list damage in the request.
 * CloseDrive flushes the cache but not the pending AV block, so WritePartialAvBlock has to come
 * first. Drives with usable vendor commands are also polled for writes that failed after being
 * accepted.
 */
#include "dvdvr/udf/drive_object.h"

#include "dvdvr/udf/byte_order.h"
#include "dvdvr/udf/drive_discovery.h"
#include "dvdvr/udf/scsi_commands.h"
#include "dvdvr/udf/udf_errors.h"
#include "platform/dynlib/library_lifetime.h"
#include "platform/sync/event.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>

namespace kiso::udf {

namespace {

// The open drives of the process. exit() never destroys them: an unmount
// at process exit still closes its drive (see library_main.cpp).
struct OpenDrives {
    // Guards the list alone; the data of a drive is under that drive's own mutex.
    std::mutex mu;
    std::list<std::unique_ptr<DriveObject>> list;
};
OpenDrives& TheOpenDrives() {
    static dynlib::Immortal<OpenDrives> drives;
    return *drives;
}

// AV sectors written since the failed-write ring was last found empty.
std::atomic<uint32_t> g_av_written{0};

// Widened before the multiplication, since 2,097,152 sectors already make 4 GiB, one more than 32
// bits can hold.
size_t Bytes(uint32_t sectors) { return size_t(sectors) * 2048; }

// Appends without merging neighbours, growing the list 128 entries at a time. Without a list
// nothing is recorded, so callers test ctx.errors themselves where that makes the read a failure.
void NoteError(RequestContext& ctx, uint32_t start, uint32_t length) {
    if (!ctx.errors) return;
    auto& v = ctx.errors->extents;
    if (v.size() == v.capacity()) v.reserve(v.size() + 128);
    v.push_back({start, length});
    ctx.errors->Changed();
}

// ---- block cache ----

CacheBlock* FindBlock(DriveObject& d, uint32_t first) {
    // The sector loops in WriteOrdinary ask for the same block up to 16 times in a row, so the
    // last one found is tried before the map.
    if (d.last_used && d.last_used->first == first) return d.last_used;
    auto it = d.blocks.find(first);
    if (it == d.blocks.end()) return nullptr;
    d.last_used = it->second.get();
    return d.last_used;
}

// The shortcut pointer goes first, or it would point at freed memory. Unwritten data is dropped
// with the block, so the caller must pick a clean one.
void DropBlock(DriveObject& d, uint32_t first) {
    if (d.last_used && d.last_used->first == first) d.last_used = nullptr;
    d.dirty.erase(first);
    d.blocks.erase(first);
}

enum class BlockUse { kRead, kWrite };

// FindBlock must have returned null for this block before the call: the map would refuse a second
// entry, and last_used would be left pointing at a destroyed block.
CacheBlock* CreateBlock(RequestContext& ctx, DriveObject& d, uint32_t first, BlockUse use) {
    if (d.blocks.size() >= kMaxCacheBlocks) {
        // Evict the least used block that holds nothing unwritten.
        CacheBlock* victim = nullptr;
        for (auto& [f, b] : d.blocks) {
            // On equal counts the block met first goes. If all blocks are dirty there is no
            // victim, and the cache grows past its limit rather than lose data.
            if (b->dirty == 0 && (!victim || b->use_count < victim->use_count)) victim = b.get();
        }
        if (victim) DropBlock(d, victim->first);
    }
    auto b = std::make_unique<CacheBlock>();
    b->first = first;
    // The nothrow form gives null on failure, which becomes an error below. The empty parentheses
    // zero the data, which the whole-block write of free space relies on.
    b->data.reset(new (std::nothrow) uint8_t[Bytes(kBlockSectors)]());
    if (!b->data) {
        ctx.SetError(kErrNoMemory);
        return nullptr;
    }
    // A block written to over free space is written out whole (zeros where
    // nothing was written), so it counts as read and dirty from the start.
    // A read never does that: it takes what the disc holds and writes
    // nothing, whatever the bitmap says.
    if (use == BlockUse::kWrite && d.is_free_sector) {
        // One used sector is enough to stop this: the block then starts with no valid bits, and
        // its unwritten sectors aren't put on the disc as zeros over live data.
        bool all_free = true;
        for (uint32_t i = 0; i < kBlockSectors && all_free; ++i) all_free = d.is_free_sector(first + i);
        if (all_free) {
            b->valid = b->dirty = 0xFFFF;
            d.dirty.insert(first);
        }
    }
    // Taken before the move empties b. The block stays at this address for as long as the map owns
    // it.
    CacheBlock* raw = b.get();
    d.blocks.emplace(first, std::move(b));
    d.last_used = raw;
    return raw;
}

// Reads the sectors from..to-1 of the block that it does not hold yet, a
// run of them per command; sectors past the disc's last stay out. False
// when a read fails.
bool FillSectors(RequestContext& ctx, DriveObject& d, CacheBlock& b, uint32_t from, uint32_t to) {
    // With sectors 4 and 5 valid, a fill from 0 to 16 issues two reads: sectors 0 to 3, then 6 to
    // 15.
    uint32_t i = from;
    while (i < to) {
        if (b.valid & (1u << i)) {
            ++i;
            continue;
        }
        uint32_t j = i;
        while (j < to && !(b.valid & (1u << j)) && b.first + j <= d.last_sector) ++j;
        // This still ends as a success, so a caller that needs certain sectors has to test the
        // valid bits itself, as ReadOrdinary does.
        if (j == i) break;  // past the disc
        if (Read12(ctx, *d.device, b.first + i, j - i, false, b.data.get() + Bytes(i)) != j - i) return false;
        for (uint32_t k = i; k < j; ++k) b.valid |= static_cast<uint16_t>(1u << k);
        i = j;
    }
    return true;
}

// Reads the block's invalid sectors (not beyond the disc) from the drive.
bool FillBlock(RequestContext& ctx, DriveObject& d, CacheBlock& b) { return FillSectors(ctx, d, b, 0, kBlockSectors); }

// Writes each run of dirty sectors with one command: a mask of 0x00F3 gives two sectors at offset
// 0 and four at offset 4. After a failure the runs not yet written stay dirty and the block stays
// in the dirty set, so a later flush tries them again.
bool FlushBlock(RequestContext& ctx, DriveObject& d, CacheBlock& b) {
    uint32_t i = 0;
    while (i < kBlockSectors) {
        if (!(b.dirty & (1u << i))) {
            ++i;
            continue;
        }
        uint32_t j = i;
        while (j < kBlockSectors && (b.dirty & (1u << j))) ++j;
        if (!Write12(ctx, *d.device, b.first + i, j - i, 0, b.data.get() + Bytes(i))) return false;
        for (uint32_t k = i; k < j; ++k) b.dirty &= static_cast<uint16_t>(~(1u << k));
        i = j;
    }
    d.dirty.erase(b.first);
    return true;
}

bool FlushAllLocked(RequestContext& ctx, DriveObject& d) {
    bool ok = true;
    // A copy, because FlushBlock erases from the set that would otherwise be walked.
    std::vector<uint32_t> firsts(d.dirty.begin(), d.dirty.end());
    for (uint32_t f : firsts) {
        // FlushBlock stands before `ok`, so one failure doesn't keep the other blocks from being
        // written.
        if (CacheBlock* b = FindBlock(d, f)) ok = FlushBlock(ctx, d, *b) && ok;
    }
    return ok;
}

// Sectors of [sector, sector+count) that the cache holds dirty are newer
// than the disc: lay them over a buffer read from the disc.
void OverlayDirty(DriveObject& d, uint32_t sector, uint32_t count, uint8_t* buffer) {
    for (uint32_t first : d.dirty) {
        // Skips blocks that don't overlap the range; the 64-bit sums can't wrap near the top of
        // the sector numbers.
        if (uint64_t(first) + kBlockSectors <= sector || first >= uint64_t(sector) + count) continue;
        CacheBlock* b = FindBlock(d, first);
        if (!b) continue;
        for (uint32_t i = 0; i < kBlockSectors; ++i) {
            uint32_t s = first + i;
            if ((b->dirty & (1u << i)) && s >= sector && s - sector < count) {
                std::memcpy(buffer + Bytes(s - sector), b->data.get() + Bytes(i), Bytes(1));
            }
        }
    }
}

uint32_t DirectRead(RequestContext& ctx, DriveObject& d, uint32_t sector, uint32_t count, uint8_t* buffer) {
    return ReadRun12(ctx, *d.device, sector, count, kMaxCommandSectors, buffer);
}

// Requests below kMaxCommandSectors bring their blocks into the cache; larger ones use blocks
// already there and read the rest directly. A failure anywhere leads to one direct read of the
// whole request, and only then can the result be short.
uint32_t ReadOrdinary(RequestContext& ctx, DriveObject& d, uint32_t sector, uint32_t count, uint8_t* buffer) {
    if (!d.device->HasStreamingRead() && d.rc_marked) {
        // The mark stays if the drive refuses, so the next ordinary read tries again. ReadAv sets
        // it in the same way.
        if (SetReadContinuous(ctx, *d.device, false)) d.rc_marked = false;
    }
    bool ok = true;
    uint32_t s = sector;
    while (ok && s < sector + count) {
        uint32_t first = s - s % kBlockSectors;
        uint32_t end = std::min(first + kBlockSectors, sector + count);
        uint8_t* out = buffer + Bytes(s - sector);
        CacheBlock* b = FindBlock(d, first);
        if (!b && count < kMaxCommandSectors) {
            b = CreateBlock(ctx, d, first, BlockUse::kRead);
            ok = b && FillBlock(ctx, d, *b);
        }
        if (ok && b) {
            // The sectors the block lacks come in runs, one command each.
            const uint32_t from = s - first, to = end - first;
            // One bit per wanted sector: from 4 to 16 gives 0xFFFF & ~0x000F = 0xFFF0. FillSectors
            // also succeeds when it stops at the disc's end, so these bits decide.
            const uint32_t wanted = ((1u << to) - 1) & ~((1u << from) - 1);
            ok = FillSectors(ctx, d, *b, from, to) && (b->valid & wanted) == wanted;
            if (ok) std::memcpy(out, b->data.get() + Bytes(from), Bytes(to - from));
            ++b->use_count;
        } else if (ok) {
            // Blocks the cache does not hold are read straight from the
            // disc, with the following ones that it does not hold either
            // in one run of commands.
            while (end < sector + count && !FindBlock(d, end)) end = std::min(end + kBlockSectors, sector + count);
            // For a start at 40 with block 80 cached, a long enough request reads 40 to 79 here
            // and takes 80 onwards from the cache on the next pass.
            ok = ReadRun12(ctx, *d.device, s, end - s, kMaxCommandSectors, out) == end - s;
        }
        s = end;
    }
    if (ok) return count;
    // Fall back to plain reads of the whole request; what the cache holds
    // unwritten still wins over the disc.
    uint32_t got = DirectRead(ctx, d, sector, count, buffer);
    OverlayDirty(d, sector, got, buffer);
    return got;
}

// Small writes end in the cache and reach the disc with a flush, so success doesn't yet mean that
// the data is on the disc.
uint32_t WriteOrdinary(RequestContext& ctx, DriveObject& d, uint32_t sector, uint32_t count, const uint8_t* buffer) {
    if (count >= kMaxCommandSectors) {
        // Cached copies follow the new data; the sectors go straight out.
        for (uint32_t s = sector; s < sector + count; ++s) {
            // Sector 37 belongs to the block of sector 32, at offset 5.
            uint32_t first = s - s % kBlockSectors;
            if (CacheBlock* b = FindBlock(d, first)) {
                uint32_t i = s - first;
                std::memcpy(b->data.get() + Bytes(i), buffer + Bytes(s - sector), Bytes(1));
                b->valid |= static_cast<uint16_t>(1u << i);
                b->dirty &= static_cast<uint16_t>(~(1u << i));
                if (!b->dirty) d.dirty.erase(first);
            }
        }
        return WriteRun12(ctx, *d.device, sector, count, kMaxCommandSectors, buffer) == count ? count : 0;
    }
    for (uint32_t s = sector; s < sector + count; ++s) {
        uint32_t first = s - s % kBlockSectors;
        CacheBlock* b = FindBlock(d, first);
        if (!b) b = CreateBlock(ctx, d, first, BlockUse::kWrite);
        if (!b) return 0;
        uint32_t i = s - first;
        std::memcpy(b->data.get() + Bytes(i), buffer + Bytes(s - sector), Bytes(1));
        // The sector counts as valid although the block may never have been read; its neighbours
        // are fetched when a read asks for them.
        b->valid |= static_cast<uint16_t>(1u << i);
        b->dirty |= static_cast<uint16_t>(1u << i);
        ++b->use_count;
        d.dirty.insert(first);
    }
    return count;
}

// ---- AV path ----

int PollLocked(RequestContext& ctx, DriveObject& d);

// Needs a drive with stream writing; for another one it returns 0 without sending a command.
uint32_t AvWriteCommand(RequestContext& ctx, DriveObject& d, uint32_t sector, uint32_t count, const uint8_t* data) {
    DriveDevice& dev = *d.device;
    uint8_t flags;
    if (dev.VendorUsable()) flags = 0xC0;
    else if (dev.HasStreamWriting()) flags = 0x80;
    else return 0;
    bool ok;
    if (d.verify) {
        ok = WriteAndVerify12(ctx, dev, sector, count, flags, data);
    } else if (dev.state & kStateReadOnlyProduct) {
        ctx.SetError(kErrAccessDenied);
        return 0;
    } else {
        ok = Write12(ctx, dev, sector, count, flags, data);
    }
    if (!ok) return 0;
    // The drive can report a failure after it accepted the write, so it is asked once more than 32
    // sectors have gone out. With 16-sector commands the third one, at 48, polls. The count is
    // reset only when the poll finds nothing, so until then each further command polls again.
    if (g_av_written.fetch_add(count) + count > 32) {
        if (PollLocked(ctx, d) == 0) g_av_written = 0;
    }
    return count;
}

// Writes all 16 sectors even if fewer were filled; those beyond the fill are zeros from
// PutPartial.
bool WritePartialLocked(RequestContext& ctx, DriveObject& d) {
    if (d.partial_fill == 0) return true;
    bool ok = AvWriteCommand(ctx, d, d.partial_first, kBlockSectors, d.partial.data()) == kBlockSectors;
    d.partial_fill = 0;
    return ok;
}

// Puts n sectors at offset `at` of the partial block of `first`, writing a
// pending block of another 16-sector block out first so none of its
// sectors is lost.
bool PutPartial(RequestContext& ctx, DriveObject& d, uint32_t first, uint32_t at, uint32_t n, const uint8_t* data) {
    if (d.partial_fill && d.partial_first != first && !WritePartialLocked(ctx, d)) return false;
    if (!d.partial_fill) {
        // Clears what the previous block left behind, so the unfilled sectors go out as zeros.
        std::fill(d.partial.begin(), d.partial.end(), uint8_t(0));
        d.partial_first = first;
    } else if (at > d.partial_fill) {
        std::fill(d.partial.begin() + Bytes(d.partial_fill), d.partial.begin() + Bytes(at), uint8_t(0));
    }
    std::memcpy(d.partial.data() + Bytes(at), data, Bytes(n));
    // The larger end is kept, since data put lower in the block must not shorten what is already
    // pending.
    d.partial_fill = std::max(d.partial_fill, at + n);
    if (d.partial_fill == kBlockSectors) return WritePartialLocked(ctx, d);
    return true;
}

// Splits the range at 16-sector borders. For a = 20 and b = 30, 12 sectors go to offset 4 of block
// 16, which completes and writes it; 32 to 47 are written directly, and 48 and 49 stay pending.
// The result counts pending sectors too, so the tail needs a later write or WritePartialAvBlock to
// reach the disc.
uint32_t AvWriteSectors(RequestContext& ctx, DriveObject& d, uint32_t a, uint32_t b, const uint8_t* data) {
    uint32_t total = b;
    // A read window over sectors written now would hand out old data.
    if (d.window_count && uint64_t(d.window_first) + d.window_count > a && d.window_first < uint64_t(a) + b) {
        d.window_count = 0;
    }
    uint32_t c = a % kBlockSectors;
    if (c) {
        uint32_t n = std::min(kBlockSectors - c, b);
        if (!PutPartial(ctx, d, a - c, c, n, data)) return 0;
        a += n;
        b -= n;
        data += Bytes(n);
    }
    uint32_t whole = b - b % kBlockSectors;
    if (whole && d.partial_fill && d.partial_first >= a && d.partial_first < a + whole) {
        d.partial_fill = 0;  // these whole blocks replace the pending one
    }
    for (uint32_t done = 0; done < whole;) {
        uint32_t n = std::min(whole - done, kMaxCommandSectors);
        if (AvWriteCommand(ctx, d, a + done, n, data + Bytes(done)) == 0) return 0;
        done += n;
    }
    a += whole;
    b -= whole;
    data += Bytes(whole);
    if (b && !PutPartial(ctx, d, a, 0, b, data)) return 0;
    return total;
}

// Reads whole blocks [s, s+n) on the AV path. Damaged sectors become error
// extents of the request; a read that fails outright is an error extent
// too when the request keeps a list, else a failure. False: nothing usable.
bool AvBlockRead(RequestContext& ctx, DriveObject& d, uint32_t s, uint32_t n, uint8_t* out) {
    DriveDevice& dev = *d.device;
    // Zeros the range so that no stale data reaches the caller, and lets the read go on only if
    // the request's list can carry the error.
    auto hard_failure = [&](uint32_t at, uint32_t len, uint8_t* where) {
        std::memset(where, 0, Bytes(len));
        if (!ctx.errors) return false;
        NoteError(ctx, at, len);
        return true;
    };
    if (!dev.HasStreamingRead()) {
        if (Read12(ctx, dev, s, n, false, out) == n) return true;
        return hard_failure(s, n, out);
    }
    if (!dev.VendorUsable()) {
        uint32_t r = Read12(ctx, dev, s, n, true, out);
        if (r == n) return true;
        if (r == (n | kReadStreamingError)) {
            // The drive went on over damage somewhere in the run: the data
            // is not to be trusted. Find the damaged blocks one by one.
            if (!ctx.errors) return false;
            for (uint32_t done = 0; done < n; done += kBlockSectors) {
                uint32_t len = std::min(kBlockSectors, n - done);
                // A run of one block is known to be the damaged one and isn't read again. In a
                // longer run, a block that now reads without the flag counts as good, with its
                // fresh data already in place.
                if (n > kBlockSectors && Read12(ctx, dev, s + done, len, true, out + Bytes(done)) == len) continue;
                NoteError(ctx, s + done, len);
            }
            return true;
        }
        return hard_failure(s, n, out);
    }
    bool with_report = dev.capabilities & kCapReadErrorReport;
    uint32_t step = with_report ? 32 : kBlockSectors;
    for (uint32_t done = 0; done < n; done += step) {
        uint32_t len = std::min(step, n - done);
        uint8_t* where = out + Bytes(done);
        uint32_t r = Read12(ctx, dev, s + done, len, true, where);
        // The damage flag is masked out, so the count alone decides whether the read failed
        // outright.
        if ((r & ~kReadStreamingError) != len) {
            if (!hard_failure(s + done, len, where)) return false;
            continue;
        }
        bool bad;
        if (!with_report) {
            bad = r & kReadStreamingError;
        } else {
            auto damaged = [&]() {
                uint8_t rep[32] = {};
                // A report that can't be fetched counts as damage, since nothing then vouches for
                // the data.
                if (!VendorFA(ctx, dev, 0, 0, 3, 32, rep)) return true;
                return ReadBE16(rep) >= 14;  // at least one entry
            };
            bad = damaged();
            if (bad) {
                // A second read gives a passing error one chance to clear before the extent is
                // noted.
                Read12(ctx, dev, s + done, len, true, where);
                bad = damaged();
            }
        }
        if (bad) {
            if (!ctx.errors) return false;  // damaged data is never handed out as good
            NoteError(ctx, s + done, len);
        }
    }
    return true;
}

// Each pass serves the next stretch from the first source that has it: the pending block, the
// window, whole blocks read straight into the caller's buffer, or else a refill of the window.
// With nothing buffered, sector 20 and count 30 load the window with 16 to 31, read 32 to 47
// directly, and load 48 to 63 for the last two.
uint32_t ReadAv(RequestContext& ctx, DriveObject& d, uint32_t sector, uint32_t count, uint8_t* buffer) {
    if (!d.device->HasStreamingRead() && !d.rc_marked) {
        if (SetReadContinuous(ctx, *d.device, true)) d.rc_marked = true;
    }
    uint32_t s = sector;
    uint32_t end = sector + count;
    while (s < end) {
        uint32_t first = s - s % kBlockSectors;
        uint8_t* out = buffer + Bytes(s - sector);
        // What waits in the partial block is newer than the disc.
        if (d.partial_fill && first == d.partial_first && s - first < d.partial_fill) {
            uint32_t n = std::min(first + d.partial_fill, end) - s;
            std::memcpy(out, d.partial.data() + Bytes(s - first), Bytes(n));
            s += n;
            continue;
        }
        if (d.window_count && s >= d.window_first && s - d.window_first < d.window_count) {
            uint32_t n = std::min(d.window_first + d.window_count, end) - s;
            std::memcpy(out, d.window.data() + Bytes(s - d.window_first), Bytes(n));
            s += n;
            continue;
        }
        if (s == first && end - s >= kBlockSectors) {
            uint32_t n = (end - s) - (end - s) % kBlockSectors;
            // Stop before a block the partial block holds newer data for.
            if (d.partial_fill && d.partial_first >= s && d.partial_first < s + n) n = d.partial_first - s;
            if (n) {
                if (!AvBlockRead(ctx, d, s, n, out)) return s - sector;
                s += n;
                continue;
            }
        }
        if (!AvBlockRead(ctx, d, first, kBlockSectors, d.window.data())) {
            // The failed read may have overwritten part of the window, so its old contents can't
            // be used either.
            d.window_count = 0;
            return 0;
        }
        // Nothing is copied here; the next pass finds the sector in the window.
        d.window_first = first;
        d.window_count = kBlockSectors;
    }
    return count;
}

}  // namespace

// The pointer is used after the lock is released, so it is good only until CloseDrive destroys
// that drive.
DriveObject* FindOpenDrive(uint8_t drive_index) {
    OpenDrives& open = TheOpenDrives();
    std::lock_guard lock(open.mu);
    for (auto& d : open.list) {
        if (d->drive_index == drive_index) return d.get();
    }
    return nullptr;
}

// An open drive is shared: a further call returns the same object, and its mount options have no
// effect.
DriveObject* OpenDrive(RequestContext& ctx, uint8_t drive_index, uint32_t mount_options) {
    if (DriveObject* d = FindOpenDrive(drive_index)) {
        if (ctx.mount) ctx.mount->drive = d;
        return d;
    }
    auto d = std::make_unique<DriveObject>();
    d->drive_index = drive_index;
    DriveDevice* dev = OpenDriveDevice(ctx, drive_index, mount_options);
    if (!dev) return nullptr;
    // OpenDriveDevice already holds the volume lock, so LockVolume returns at once. A refused
    // removal lock has to undo the whole open.
    if (!LockVolume(ctx, *dev) || !PreventRemoval(ctx, *dev)) {
        CloseDriveDevice(ctx, *dev);
        return nullptr;
    }
    d->device = dev;
    EndStream(ctx, *dev);
    d->last_sector = dev->last_sector;
    d->sector_size = dev->sector_size;
    d->partial.assign(Bytes(kBlockSectors), 0);
    d->window.assign(Bytes(kBlockSectors), 0);
    // A failure of EndStream doesn't count against the open.
    ctx.error = 0;
    BuildUnusableAreaMap(ctx, *dev, d->map);
    if (ctx.mount) ctx.mount->drive = d.get();
    OpenDrives& open = TheOpenDrives();
    std::lock_guard lock(open.mu);
    open.list.push_back(std::move(d));
    return open.list.back().get();
}

void CloseDrive(RequestContext& ctx, DriveObject* drive) {
    if (!drive) return;
    {
        // The inner scope ends before remove_if destroys the drive, because the mutex is part of
        // it. The flush comes first, while the blocks and the device handle still exist.
        std::lock_guard lock(drive->mu);
        FlushAllLocked(ctx, *drive);
        drive->blocks.clear();
        drive->dirty.clear();
        drive->last_used = nullptr;
        CloseDriveDevice(ctx, *drive->device);
    }
    if (ctx.mount && ctx.mount->drive == drive) ctx.mount->drive = nullptr;
    OpenDrives& open = TheOpenDrives();
    std::lock_guard lock(open.mu);
    open.list.remove_if([drive](const auto& p) { return p.get() == drive; });
}

// Returns the sectors delivered, which may be fewer than asked; WriteDriveSectors turns a short
// result into 0.
uint32_t ReadDriveSectors(RequestContext& ctx, DriveObject& drive, uint32_t sector, uint32_t count, uint32_t kind,
                          uint8_t* buffer) {
    if (count == 0) return 0;
    std::lock_guard lock(drive.mu);
    drive.busy = true;
    uint32_t r = kind == kTransferAv ? ReadAv(ctx, drive, sector, count, buffer)
                                     : ReadOrdinary(ctx, drive, sector, count, buffer);
    drive.busy = false;
    return r;
}

uint32_t WriteDriveSectors(RequestContext& ctx, DriveObject& drive, uint32_t sector, uint32_t count, uint32_t kind,
                           const uint8_t* buffer) {
    if (count == 0) return 0;
    std::lock_guard lock(drive.mu);
    if (!drive.device->Writable()) {
        ctx.SetError(kErrAccessDenied);
        return 0;
    }
    drive.busy = true;
    uint32_t r = kind == kTransferAv ? AvWriteSectors(ctx, drive, sector, count, buffer)
                                     : WriteOrdinary(ctx, drive, sector, count, buffer);
    drive.busy = false;
    return r == count ? count : 0;
}

bool FlushDriveCache(RequestContext& ctx, DriveObject& drive) {
    std::lock_guard lock(drive.mu);
    return FlushAllLocked(ctx, drive);
}

bool FlushAndDropDriveCache(RequestContext& ctx, DriveObject& drive) {
    std::lock_guard lock(drive.mu);
    bool ok = FlushAllLocked(ctx, drive);
    // Blocks that could not be written stay, so their data is not lost.
    for (auto it = drive.blocks.begin(); it != drive.blocks.end();) {
        if (it->second->dirty) {
            ++it;
        } else {
            // The shortcut must not outlive its block, or the next FindBlock would read freed
            // memory.
            if (drive.last_used == it->second.get()) drive.last_used = nullptr;
            it = drive.blocks.erase(it);
        }
    }
    return ok;
}

bool WritePartialAvBlock(RequestContext& ctx, DriveObject& drive) {
    std::lock_guard lock(drive.mu);
    return WritePartialLocked(ctx, drive);
}

// Asks every 5 ms until the answer changes or the query fails. The mutex is held throughout, so no
// other transfer on this drive gets in between.
bool WaitWriteBufferEmpty(RequestContext& ctx, DriveObject& drive) {
    std::lock_guard lock(drive.mu);
    if (!drive.device->VendorUsable()) return true;
    for (;;) {
        uint8_t head[16] = {};
        if (!VendorFA(ctx, *drive.device, 0, 0, 0, 16, head)) return false;
        if (head[3] != 16) return true;
        sync::SleepMs(5);
    }
}

int PollFailedWrites(RequestContext& ctx, DriveObject& d) {
    std::lock_guard lock(d.mu);
    return PollLocked(ctx, d);
}

namespace {
int PollLocked(RequestContext& ctx, DriveObject& d) {
    if (!d.device->VendorUsable()) return 0;
    // Both counters keep counting up and are reduced modulo the ring size on access, so their
    // difference is the number of entries waiting. With 8 or more waiting the drive isn't asked,
    // and -1 keeps that apart from 0, no failures.
    if (d.failed_write - d.failed_read >= 8) return -1;  // not asked
    constexpr uint32_t kAsk = 24;
    std::vector<uint8_t> rep(VendorReportLength(16, 0, kAsk), 0);
    if (!VendorFA(ctx, *d.device, 0, 0, kAsk, 16, rep.data())) return -1;
    // Capped at the number asked for, which is what rep was sized for.
    uint32_t n = std::min<uint32_t>(ReadBE16(rep.data() + 8), kAsk);
    for (uint32_t i = 0; i < n; ++i) {
        // Entries of 8 bytes follow a 16-byte head, so entry 2 starts at byte 32.
        const uint8_t* e = rep.data() + 16 + size_t(i) * 8;
        d.failed[d.failed_write % kFailedWriteRing] = {ReadBE16(e + 6), ReadBE32(e)};
        ++d.failed_write;
    }
    return static_cast<int>(n);
}
}  // namespace

// Hands out the oldest entry first; false means that none is waiting and leaves the outputs
// unchanged.
bool TakeFailedWrite(DriveObject& drive, uint32_t& sector, uint32_t& length) {
    std::lock_guard lock(drive.mu);
    if (drive.failed_read == drive.failed_write) return false;
    const auto& e = drive.failed[drive.failed_read % kFailedWriteRing];
    sector = e.sector;
    length = e.length;
    ++drive.failed_read;
    return true;
}

bool AnnounceDriveStream(RequestContext& ctx, DriveObject& drive, uint32_t start, uint32_t length, int mode_value,
                         uint32_t margin) {
    std::lock_guard lock(drive.mu);
    return AnnounceStream(ctx, *drive.device, start, length, mode_value, margin);
}

bool EndDriveStream(RequestContext& ctx, DriveObject& drive) {
    std::lock_guard lock(drive.mu);
    // The next stream must read the disc anew instead of getting sectors of this one, and it
    // starts with an empty error list.
    drive.window_count = 0;
    if (ctx.errors) {
        ctx.errors->extents.clear();
        ctx.errors->Changed();
    }
    return EndStream(ctx, *drive.device);
}

void SetVerify(DriveObject& drive, bool on) {
    std::lock_guard lock(drive.mu);
    drive.verify = on;
}

namespace {
// Runs fn with the drive's handle open. A handle that was open before, as on a mounted drive,
// stays open, since closing it would also release the volume lock.
template <typename Fn>
bool WithDevice(RequestContext& ctx, uint8_t drive_index, Fn fn) {
    DriveDevice* dev = DriveList::Get().Find(drive_index);
    if (!dev) {
        ctx.SetError(kErrDriveNotFound);
        return false;
    }
    bool had = dev->device != nullptr;
    if (!had && !OpenDeviceHandle(*dev)) {
        ctx.SetError(kErrDriveNotFound);
        return false;
    }
    bool ok = fn(*dev);
    if (!had) CloseDeviceHandle(*dev);
    return ok;
}
}  // namespace

bool StartUnit(RequestContext& ctx, uint8_t drive_index) {
    return WithDevice(ctx, drive_index, [&](DriveDevice& dev) { return StartStopUnit(ctx, dev, true, false); });
}

// An open drive is refused here with kErrInvalidParameter, before EjectDrive would refuse it with
// kErrGeneric.
bool EjectByIndex(RequestContext& ctx, uint8_t drive_index) {
    if (FindOpenDrive(drive_index)) {
        ctx.SetError(kErrInvalidParameter);
        return false;
    }
    return EjectDrive(ctx, drive_index);
}

// OpenForTray refuses a drive open for mounting, so no check is needed here.
bool LoadByIndex(RequestContext& ctx, uint8_t drive_index) { return LoadDrive(ctx, drive_index); }

bool TrayOpenByIndex(RequestContext& ctx, uint8_t drive_index, bool& open) {
    return WithDevice(ctx, drive_index, [&](DriveDevice& dev) { return TrayOpen(ctx, dev, open); });
}

bool DriveBookTypeByte(RequestContext& ctx, DriveObject& drive, uint8_t& byte4) {
    std::lock_guard lock(drive.mu);
    return DiscBookType(ctx, *drive.device, byte4);
}

bool DriveWritable(const DriveObject& drive) { return drive.device && drive.device->Writable(); }

// Works on the bit that OpenDriveDevice derives from the disc. WriteDriveSectors tests it through
// Writable() before ordinary and AV writes alike, so a change takes effect with the next write.
void ForceReadOnly(DriveObject& drive, bool on) {
    std::lock_guard lock(drive.mu);
    if (on) drive.device->state |= kStateReadOnly;
    else drive.device->state &= static_cast<uint8_t>(~kStateReadOnly);
}

size_t ErrorCount(const RequestContext& ctx) { return ctx.errors ? ctx.errors->extents.size() : 0; }

bool ErrorEntry(const RequestContext& ctx, size_t index, ErrorExtent& out) {
    if (!ctx.errors || index >= ctx.errors->extents.size()) return false;
    out = ctx.errors->extents[index];
    return true;
}

void RemoveErrorsFront(RequestContext& ctx, size_t count) {
    if (!ctx.errors) return;
    auto& v = ctx.errors->extents;
    // Clamped to the list's size: removing 5 of 3 entries just empties it.
    v.erase(v.begin(), v.begin() + static_cast<ptrdiff_t>(std::min(count, v.size())));
    ctx.errors->Changed();
}

}  // namespace kiso::udf
