// The stream and extent operations of the disc slots: stream tickets,
// positioning, the recovery read that repairs damaged sectors, AV writes
// and extent edits of a VOB object's VRO file.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "dvdvr/avfs/avfs_log.h"
#include "dvdvr/avfs/disc_slots.h"

namespace kiso::avfs {

namespace {

constexpr int kErrorExtents = 2;

struct Located {
    DiscSlot* slot = nullptr;
    FsFile* file = nullptr;
};

// The slot and library file of an object; both null when the slot is not
// mounted or the file is not in its table.
Located Locate(const AvFileObject& obj) {
    Located at;
    DiscSlot* s = MountedSlot(obj.disc_id);
    if (!s) return at;
    // The lock covers the table search alone. Callers go on using the returned FsFile after it is
    // released, so the file has to stay open until their call is done.
    std::lock_guard l(s->files_mu);
    for (const OpenFile& f : s->files)
        if (f.id == obj.file_id) return {s, f.file};
    return at;
}

// obj.position counts sectors from the start of its VOB. AVFS_SeekStream and AVFS_RecoveryRead add
// this value to get a sector of the file: a VOB starting at 1000 and position 10 give 1010.
uint32_t VobStart(const AvFileObject& obj) {
    DiscSlot* s = SlotOf(obj.disc_id);
    return s ? s->vobs.StartSector(obj.file_type, obj.vob_id) : 0;
}

bool IsAudioStartCode(const uint8_t* p) {
    return p[0] == 0 && p[1] == 0 && p[2] == 1 && (p[3] == 0xBD || p[3] == 0xC0 || p[3] == 0xC1);
}

bool IsDamagedAudioPack(const uint8_t* sector) {
    static constexpr uint8_t kPack[4] = {0, 0, 1, 0xBA};
    static constexpr uint8_t kSystem[4] = {0, 0, 1, 0xBB};
    if (std::memcmp(sector, kPack, 4) != 0) return false;
    // The packet's start code follows the 14-byte pack header. When a system header stands there,
    // its 24 bytes are skipped as well, which gives offset 38.
    const uint8_t* code = sector + 14;
    if (std::memcmp(code, kSystem, 4) == 0) code = sector + 38;
    return IsAudioStartCode(code);
}

void Fill(uint8_t* sector, uint32_t mode) {
    switch (mode) {
        case kFillZeros: std::memset(sector, 0, kSectorBytes); break;
        case kFillOnes: std::memset(sector, 0xFF, kSectorBytes); break;
        case kFillPadding: WritePaddingPack(sector); break;
        default: break;  // the data stays as read
    }
}

}  // namespace

FsFile* ObjectFile(const AvFileObject& obj) {
    return Locate(obj).file;
}

void WritePaddingPack(uint8_t* sector) {
    std::memset(sector, 0, kSectorBytes);
    std::memcpy(sector, kPaddingPackHead, sizeof kPaddingPackHead);
}

// Numbers come from one counter per slot. Read tickets can be held side by side and need no table
// entry; a write ticket adds kWriteTicket and needs the file to be open without a writer. Any
// other kind clears the ticket and still returns true. On false the ticket keeps its old value.
bool AVFS_GetStreamID(AvFileObject& obj, uint32_t kind) {
    DiscSlot* s = MountedSlot(obj.disc_id);
    if (!s) return false;
    std::lock_guard l(s->files_mu);
    if (kind == kTicketRead) {
        obj.ticket = ++s->stream_counter;
        return true;
    }
    if (kind != kTicketWrite) {
        obj.ticket = 0;
        return true;
    }
    auto e = std::find_if(s->files.begin(), s->files.end(), [&](const OpenFile& f) { return f.id == obj.file_id; });
    if (e == s->files.end() || (e->stream_state & kWriteTicket)) return false;
    e->stream_state |= kWriteTicket;
    obj.ticket = kWriteTicket + ++s->stream_counter;
    return true;
}

bool AVFS_ReleaseStreamID(AvFileObject& obj) {
    DiscSlot* s = MountedSlot(obj.disc_id);
    if (!s) return false;
    FsFile* file = nullptr;
    {
        std::lock_guard l(s->files_mu);
        auto e = std::find_if(s->files.begin(), s->files.end(), [&](const OpenFile& f) { return f.id == obj.file_id; });
        if (e == s->files.end()) return false;
        file = e->file;
        if (obj.ticket == 0) return true;
        // The counter steps back only for the newest ticket. With 1, 2 and 3 given out, returning
        // 3 makes 3 the next number again, while returning 2 first changes nothing, so a number
        // still held is not given out twice.
        if ((obj.ticket & ~kWriteTicket) == s->stream_counter) --s->stream_counter;
    }
    if (obj.ticket & kWriteTicket) {
        // The flush runs without the lock but with the write flag still set, so a new writer is
        // refused until the buffered data is out. The entry is then searched again, because the
        // table may have changed meanwhile.
        AV_Flush(file, 2);
        std::lock_guard l(s->files_mu);
        for (OpenFile& f : s->files)
            if (f.id == obj.file_id) f.stream_state &= ~kWriteTicket;
    }
    obj.ticket = 0;
    return true;
}

// start_sector goes to the library unchanged, so it is a sector of the file and not one relative
// to the VOB. Success also restarts the count of damaged audio packs.
int AVFS_InitRead(AvFileObject& obj, uint32_t start_sector) {
    if (!AVFS_GetStreamID(obj, kTicketRead)) return 0;
    Located at = Locate(obj);
    if (!at.file || !AV_InitRead(at.file, start_sector)) {
        AVFS_ReleaseStreamID(obj);
        return 0;
    }
    obj.damaged_packs = 0;
    return 1;
}

// On success the file's single write ticket stays with obj until AVFS_ReleaseStreamID, which also
// flushes. If the library refuses, the ticket is handed back here so that another writer can try.
int AVFS_InitWrite(AvFileObject& obj, uint32_t flags, int* reserved_total) {
    if (!AVFS_GetStreamID(obj, kTicketWrite)) return 0;
    Located at = Locate(obj);
    if (!at.file || !AV_InitWrite(at.file, obj.rate_kbps, reserved_total, flags)) {
        AVFS_ReleaseStreamID(obj);
        return 0;
    }
    return 1;
}

// Brings the file to VOB start plus obj.position. A file already standing exactly there is left
// alone, so reads that follow one another do not start the library's read stream anew.
bool AVFS_SeekStream(AvFileObject& obj) {
    Located at = Locate(obj);
    if (!at.file) return false;
    uint64_t position = 0, size = 0;
    if (!AVFS_TellFile(obj.disc_id, obj.file_id, &position) || !AVFS_GetFileSize(obj.disc_id, obj.file_type, &size))
        return false;
    const uint32_t target = VobStart(obj) + obj.position;
    if (position % kSectorBytes == 0 && position / kSectorBytes == target) return true;
    // The byte offset is passed as a low and a high half, since it can exceed 32 bits: sector
    // 3000000 is byte 6144000000, which is high 1 and low 1849032704.
    FS_FileSeek(at.file, static_cast<uint32_t>(uint64_t{target} * kSectorBytes),
                static_cast<int32_t>((uint64_t{target} * kSectorBytes) >> 32), 0);
    if (obj.ticket & kWriteTicket) {
        uint32_t vob_size = 0;
        at.slot->vobs.Find(obj.file_type, obj.vob_id, nullptr, &vob_size);
        // A writer standing at the end of its VOB is about to append, so no read stream is started
        // for it.
        if (obj.position == vob_size) return true;
    } else if (obj.ticket == 0 && !AVFS_GetStreamID(obj, kTicketRead)) {
        return false;
    }
    return AV_InitRead(at.file, target) != 0;
}

// obj.position is not advanced here; the caller adds the returned count before the next call.
uint32_t AVFS_ReadStream(AvFileObject& obj, uint8_t* buffer, uint32_t sectors) {
    if (obj.ticket == 0 || !AVFS_SeekStream(obj)) return 0;
    return AVFS_RecoveryRead(obj, buffer, sectors);
}

// Reads sectors and then asks the library which extents failed. The parts of those extents that
// lie inside this read are filled according to fill_mode and taken off the library's error list.
// base is the file sector of buffer[0], and the buffer must have room for the full count, because
// filling is bounded by sectors and not by the number read.
uint32_t ReadRepaired(FsFile* file, uint64_t base, uint8_t* buffer, uint32_t sectors, uint32_t fill_mode,
                      uint32_t* damaged_packs, bool* damaged) {
    if (damaged) *damaged = false;
    const int got = AV_Read(file, buffer, sectors);
    const uint32_t n = got > 0 ? static_cast<uint32_t>(got) : 0;
    int kind = kErrorExtents;
    const int count = AV_GetError(file, &kind, nullptr);
    if (count <= 0) return n;
    if (damaged) *damaged = true;
    std::unique_ptr<AvExtent[]> extents(new (std::nothrow) AvExtent[static_cast<size_t>(count)]);
    if (!extents) return n;
    // AV_GetError takes kind by pointer, so it is set again before the second call. The smaller of
    // the two counts keeps the loop inside the array.
    kind = kErrorExtents;
    const int listed = std::min(AV_GetError(file, &kind, extents.get()), count);
    AVFS_LOG(kLogWarning, "AV_Read() read error : %d count, operation = %d\n", listed, kind);
    for (int k = 0; k < listed; ++k) {
        const uint64_t length = extents[k].length & kExtentLengthMask;
        const uint64_t start = extents[k].position;
        AVFS_LOG(kLogWarning, "AV_Read() error extent pos = %d, len = %d\n", static_cast<int>(start),
                 static_cast<int>(length));
        if (start >= base + sectors || start + length <= base) continue;
        // Clips the extent to the read. With base 100, 32 sectors, and an extent of 16 at 96,
        // first is 0, skip is 4 and m is 12: buffer sectors 0 to 11 are filled and 12 sectors from
        // 100 are cleared from the list.
        const uint64_t first = start > base ? start - base : 0;
        const uint64_t skip = base > start ? base - start : 0;
        const uint64_t m = std::min(length - skip, sectors - first);
        for (uint64_t i = first; i < first + m; ++i) {
            uint8_t* sector = buffer + i * kSectorBytes;
            // The pack has to be judged before Fill, which may overwrite the start codes it is
            // recognised by.
            if (damaged_packs && IsDamagedAudioPack(sector)) ++*damaged_packs;
            Fill(sector, fill_mode);
        }
        const AvExtent repaired{static_cast<uint32_t>(m), static_cast<uint32_t>(start + skip)};
        AV_DeleteErrorExtent(file, &repaired);
    }
    return n;
}

uint32_t AVFS_RecoveryRead(AvFileObject& obj, uint8_t* buffer, uint32_t sectors) {
    obj.last_error = kOk;
    Located at = Locate(obj);
    if (!at.file || !buffer) return 0;
    // The limit is tested against the count from earlier reads. A read that itself passes the
    // limit still ends with kOk, and the next damaged one reports kDamagedAudio. Either way the
    // sectors are delivered and n is returned.
    const uint32_t before = obj.damaged_packs;
    bool damaged = false;
    const uint32_t n = ReadRepaired(at.file, uint64_t{VobStart(obj)} + obj.position, buffer, sectors, obj.fill_mode,
                                    &obj.damaged_packs, &damaged);
    // Damage in this read after more damaged audio packs than the limit
    // is reported, and the count starts again with this read's packs.
    if (damaged && before > kDamagedAudioLimit) {
        obj.damaged_packs -= before;
        obj.last_error = kDamagedAudio;
    }
    return n;
}

uint32_t AVFS_WriteStream(AvFileObject& obj, const uint8_t* buffer, uint32_t sectors, bool writer_only) {
    if (writer_only && !(obj.ticket & kWriteTicket)) return 0;
    Located at = Locate(obj);
    if (!at.file) return 0;
    const int taken = AV_Write(at.file, buffer, sectors);
    const uint32_t n = taken > 0 ? static_cast<uint32_t>(taken) : 0;
    // last_error is set on a short write only; a full write leaves the earlier value in place.
    if (n < sectors) {
        obj.last_error = ConvertDriveError(FS_GetLastError(at.slot->Volume().c_str()));
        AVFS_LOG(kLogWarning, "AV_Write() short : %d of %d sectors\n", static_cast<int>(n), static_cast<int>(sectors));
    }
    return n;
}

int AVFS_CheckCDA(AvFileObject& obj, uint32_t length, int* out, uint32_t extra) {
    Located at = Locate(obj);
    return at.file ? AV_CheckCDA(at.file, length, out, extra) : 0;
}

int AVFS_Replace(AvFileObject& obj, uint32_t offset, const void* buffer, uint32_t size) {
    Located at = Locate(obj);
    return at.file ? AV_Replace(at.file, offset, reinterpret_cast<uintptr_t>(buffer), size) : 0;
}

int AVFS_Flush(AvFileObject& obj, uint32_t mode) {
    Located at = Locate(obj);
    return at.file ? AV_Flush(at.file, mode) : 0;
}

bool AVFS_GetExtent(AvFileObject& obj, uint32_t position, AvExtent* extent, int* offset) {
    Located at = Locate(obj);
    if (!at.file || !extent) return false;
    int off = 0;
    if (!AV_GetExtent(at.file, position, extent, &off)) {
        AVFS_LOG(kLogError, "_AVFS_GetExtent() Error : vobID = %d, size = %d, offset = %d\n",
                 static_cast<int>(obj.vob_id), static_cast<int>(obj.size), static_cast<int>(position));
        return false;
    }
    // The bits outside the mask are not part of the length, so they are removed before the test
    // for an empty extent.
    if ((extent->length & kExtentLengthMask) == 0) {
        AVFS_LOG(kLogError, "_AVFS_GetExtent() Error : extent.length = 0\n");
        return false;
    }
    if (offset) *offset = off;
    return true;
}

// Makes position the first sector of an extent and returns that extent. If it already is one,
// nothing is edited. In an extent of 64 sectors, position 20 gives k = 20: the split target is
// {44, 20}, and the result has length 44 and starts 20 further on.
bool AVFS_SplitAt(AvFileObject& obj, uint32_t position, AvExtent* extent) {
    AvExtent e{};
    int k = 0;
    if (!AVFS_GetExtent(obj, position, &e, &k)) return false;
    if (k > 0) {
        const uint32_t length = e.length & kExtentLengthMask;
        // The split's target: the second part's length, at the offset.
        const AvExtent target{length - static_cast<uint32_t>(k), static_cast<uint32_t>(k)};
        if (AVFS_EditExtent(obj, e, target, 2) != 1) return false;
        e = {length - static_cast<uint32_t>(k), e.position + static_cast<uint32_t>(k)};
    }
    if (extent) *extent = e;
    return true;
}

bool AVFS_GetExtentEX(AvFileObject& obj, const AvExtent& reference, int direction, AvExtent* extent) {
    if ((direction != 1 && direction != 2) || !extent) return false;
    Located at = Locate(obj);
    if (!at.file) return false;
    if (!AV_GetExtentEX(at.file, &reference, direction, extent)) {
        AVFS_LOG(kLogError, "_AVFS_GetExtentEX() Error : direction = %d, orig = %d, %d\n", direction,
                 static_cast<int>(reference.position), static_cast<int>(reference.length));
        return false;
    }
    return (extent->length & kExtentLengthMask) != 0;
}

int AVFS_EditExtent(AvFileObject& obj, const AvExtent& source, const AvExtent& target, uint32_t mode) {
    if (mode < 1 || mode > 4) return 0;
    if (mode == 2 && (source.length & kExtentLengthMask) < target.position) return 0;
    Located at = Locate(obj);
    if (!at.file) return 0;
    // A countdown above zero makes a chosen edit fail without reaching the library. Starting at 3,
    // two edits pass and the third returns 0; after that edits work normally. Calls refused by the
    // checks above do not count.
    const int32_t countdown = at.slot->edit_failure_countdown.load();
    if (countdown > 0) at.slot->edit_failure_countdown = countdown - 1;
    const int r = countdown == 1 ? 0 : AV_EditExtent(at.file, &source, &target, mode);
    if (!r)
        AVFS_LOG(kLogError, "_AVFS_EditExtent() Error : mode = %d, src = %d, %d, dest = %d, %d\n",
                 static_cast<int>(mode), static_cast<int>(source.position), static_cast<int>(source.length),
                 static_cast<int>(target.position), static_cast<int>(target.length));
    return r;
}

// Moves count sectors from `from` so that they stand before `to`, by relinking extents. Both
// places are split first so that whole extents can be moved. A failure midway leaves the splits
// and moves made so far.
Status AVFS_MoveExtents(AvFileObject& obj, uint32_t from, uint32_t to, uint32_t count) {
    AvExtent target{};
    uint32_t mode = 3;
    if (!AVFS_SplitAt(obj, to, &target)) {
        // `to` may be the end of the file, where no extent begins. The extent holding the sector
        // before it becomes the target then, and mode 4 places the moved extent after it instead
        // of before.
        if (to == 0 || !AVFS_GetExtent(obj, to - 1, &target, nullptr)) return kMoveFailed;
        mode = 4;
    }
    AvExtent source{};
    if (!AVFS_SplitAt(obj, from, &source)) return kMoveFailed;
    while (count > 0) {
        AvExtent next{};
        // The following extent is fetched before the edit, because moving source changes its
        // neighbours.
        const bool has_next = AVFS_GetExtentEX(obj, source, 1, &next);
        const uint32_t length = source.length & kExtentLengthMask;
        // The last extent may be longer than what is left to move. With 16 to go and a length of
        // 20, it is split into 16 and 4 and the first part moves.
        if (count < length) {
            if (AVFS_EditExtent(obj, source, AvExtent{length - count, count}, 2) != 1) return kMoveFailed;
            source = {count, source.position};
        }
        if (AVFS_EditExtent(obj, source, target, mode) != 1) return kMoveFailed;
        const uint32_t moved = source.length & kExtentLengthMask;
        count = has_next && count > moved ? count - moved : 0;
        // When placing after the target, the extent just moved becomes the next target; otherwise
        // the extents would end up in reverse order. Placing before a fixed target keeps the order
        // by itself.
        if (mode == 4) target = source;
        source = next;
    }
    return kOk;
}

}  // namespace kiso::avfs
