/*
 * Keeps pictures in a fixed ring keyed by VOB position, type, offset and value, and converts the
 * ring and its header to and from file bytes. Store and Fetch turn a VOB id into its present table
 * position, so Adjust has to follow an edit that shifts positions or cuts sectors, or records
 * would point at the wrong place. The shared state is next_: its low bits give the next slot to
 * write and its top bit tells that the ring has wrapped. Saving runs from the oldest record to the
 * newest, so a later load keeps the order of replacement.
 */
#include "dvdvr/avfs/thumb_store.h"

#include "platform/io/full_io.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "dvdvr/avfs/avfs_log.h"
#include "dvdvr/avfs/host_files.h"
#include "kiso/byte_order.h"

namespace kiso::avfs {

namespace {

// Strips the wrap flag from next_, leaving the slot number.
constexpr uint32_t kIndexMask = 0x3FFFFFFF;

}  // namespace

std::array<uint8_t, kThumbHeaderSize> ThumbHeader::Serialize() const {
    // Zero-initialised, so the bytes between the fields go out as zeros. The sector counts start
    // at 72 with four bytes each, which leaves room for three before the record count at 84.
    std::array<uint8_t, kThumbHeaderSize> b{};
    using kiso::bytes::StoreLE32;
    StoreLE32(&b[64], magic);
    StoreLE32(&b[68], ifo_bytes);
    for (int k = 0; k < kVobTypes; ++k) StoreLE32(&b[72 + 4 * k], vro_sectors[k]);
    StoreLE32(&b[84], records);
    std::memcpy(&b[256], volume_label.data(), volume_label.size());
    StoreLE32(&b[288], volume_serial);
    return b;
}

// Reads the offsets Serialize() writes, so the two must change together. The magic is taken as it
// stands, for the caller to compare.
ThumbHeader ThumbHeader::Parse(std::span<const uint8_t, kThumbHeaderSize> b) {
    using kiso::bytes::LoadLE32;
    ThumbHeader h;
    h.magic = LoadLE32(&b[64]);
    h.ifo_bytes = LoadLE32(&b[68]);
    for (int k = 0; k < kVobTypes; ++k) h.vro_sectors[k] = LoadLE32(&b[72 + 4 * k]);
    h.records = LoadLE32(&b[84]);
    std::memcpy(h.volume_label.data(), &b[256], h.volume_label.size());
    h.volume_serial = LoadLE32(&b[288]);
    return h;
}

uint32_t ThumbStore::Counted() const {
    // Without the flag next_ can reach 400 itself: the flag is set by the store after the one that
    // filled slot 399.
    return (next_ & kThumbWrapped) ? kThumbRecords : std::min(next_ & kIndexMask, kThumbRecords);
}

// Can be lower than Counted(), since Adjust() empties records in the middle of the ring and leaves
// next_ alone.
uint32_t ThumbStore::InUse() const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < Counted(); ++i)
        if (records_[i].vob_number != 0) ++n;
    return n;
}

void ThumbStore::Clear() {
    // Assigning a fresh record also frees the picture it held.
    for (ThumbRecord& r : records_) r = ThumbRecord{};
    next_ = 0;
}

Status ThumbStore::Store(const VobTable& vobs, uint32_t type, uint32_t vob_id, uint32_t offset, uint32_t value,
                         const uint8_t* picture) {
    if (!picture) return kBadArgument;
    uint32_t index = next_ & kIndexMask;
    if (index >= kThumbRecords) {
        // Slot 399 is behind us, so this store starts over at slot 0. Doing it before the lookup
        // loses nothing if that fails: Counted() is 400 either way.
        next_ = kThumbWrapped;
        index = 0;
    }
    uint32_t position = 0;
    if (vobs.Find(type, vob_id, &position, nullptr) != kOk) return kNotFound;
    ThumbRecord& r = records_[index];
    // A slot being overwritten keeps its buffer. When a new one cannot be had, the record stays as
    // it was.
    if (!r.picture) {
        r.picture.reset(new (std::nothrow) uint8_t[kThumbPictureBytes]);
        if (!r.picture) {
            AvfsLogPrintf(kLogAllocFlags, "thumbnail malloc failed!! dataSize:%d\n", static_cast<int>(kThumbPictureBytes));
            return kNoMemory;
        }
    }
    r.file_type = type;
    r.vob_number = position;
    r.offset = offset;
    r.value = value;
    std::memcpy(r.picture.get(), picture, kThumbPictureBytes);
    // The flag survives the increment: 0x80000000 becomes 0x80000001, with slot 1 next.
    ++next_;
    AVFS_LOG(kLogThumbnail, "set thumbnail info. fileType = %d, vobSeqNum = %3d, lenght = %3d", static_cast<int>(type),
             static_cast<int>(position), static_cast<int>(offset));
    return kOk;
}

Status ThumbStore::Fetch(const VobTable& vobs, uint32_t type, uint32_t vob_id, uint32_t offset, uint32_t value,
                         uint8_t* picture) const {
    uint32_t position = 0;
    if (!picture || vobs.Find(type, vob_id, &position, nullptr) != kOk) return kNotFound;
    for (uint32_t i = 0; i < Counted(); ++i) {
        const ThumbRecord& r = records_[i];
        if (r.vob_number == position && r.file_type == type && r.offset == offset && r.value == value && r.picture) {
            std::memcpy(picture, r.picture.get(), kThumbPictureBytes);
            return kOk;
        }
    }
    return kNotFound;
}

void ThumbStore::Adjust(uint32_t type, uint32_t vob, uint32_t operation, uint32_t offset, uint32_t sectors) {
    // Summed in 64 bits so that a range near the top of the 32-bit space does not wrap.
    const uint64_t end = uint64_t{offset} + sectors;
    for (uint32_t i = 0; i < Counted(); ++i) {
        ThumbRecord& r = records_[i];
        if (r.vob_number == 0 || r.file_type != type) continue;
        auto drop = [&r] { r = ThumbRecord{}; };
        switch (operation) {
            // With offset 100 and 20 sectors cut, a picture at 110 is dropped and one at 150 moves
            // to 130. The VOB stays one piece, so positions do not change.
            case kThumbCutEnd:
                if (r.vob_number != vob || r.offset < offset) break;
                if (r.offset < end) drop();
                else r.offset -= sectors;
                break;
            // A split of VOB 3 at 100 turns its picture at 130 into VOB 4, offset 30; pictures of
            // later VOBs move up one position.
            case kThumbSplit:
                if (r.vob_number > vob) ++r.vob_number;
                else if (r.vob_number == vob && r.offset >= offset) {
                    ++r.vob_number;
                    r.offset -= offset;
                }
                break;
            case kThumbVobDeleted:
                if (r.vob_number == vob) drop();
                else if (r.vob_number > vob) --r.vob_number;
                break;
            // A cut and a split in one: with 100 to 119 gone from VOB 3, its picture at 150
            // becomes VOB 4, offset 30.
            case kThumbCutInside:
                if (r.vob_number > vob) ++r.vob_number;
                else if (r.vob_number == vob && r.offset >= offset) {
                    if (r.offset < end) {
                        drop();
                    } else {
                        ++r.vob_number;
                        // The cast loses nothing, because `end` is at most r.offset here.
                        r.offset -= static_cast<uint32_t>(end);
                    }
                }
                break;
            default:
                break;
        }
    }
}

bool ThumbStore::LoadRecords(int fd, uint32_t count) {
    Clear();
    count = std::min(count, kThumbRecords);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t fields[kThumbRecordFieldsSize];
        ThumbRecord& r = records_[i];
        r.picture.reset(new (std::nothrow) uint8_t[kThumbPictureBytes]);
        if (!r.picture || !kiso::io::ReadFull(fd, fields, sizeof fields) || !kiso::io::ReadFull(fd, r.picture.get(), kThumbPictureBytes)) {
            Clear();
            return false;
        }
        r.file_type = kiso::bytes::LoadLE32(fields);
        r.vob_number = kiso::bytes::LoadLE32(fields + 4);
        r.offset = kiso::bytes::LoadLE32(fields + 8);
        r.value = kiso::bytes::LoadLE32(fields + 12);
        // Counted one by one without the flag. After 400 records the next Store() wraps to slot 0,
        // which holds the oldest one of a saved ring.
        ++next_;
    }
    return true;
}

bool ThumbStore::SaveRecords(int fd) const {
    const uint32_t counted = Counted();
    // After a wrap the slot to be written next holds the oldest record: with next_ at 0x80000005,
    // saving runs from slot 5 through 399 and then 0 to 4.
    const uint32_t first = (next_ & kThumbWrapped) ? (next_ & kIndexMask) % kThumbRecords : 0;
    for (uint32_t k = 0; k < counted; ++k) {
        const ThumbRecord& r = records_[(first + k) % kThumbRecords];
        if (r.vob_number == 0 || !r.picture) continue;
        uint8_t fields[kThumbRecordFieldsSize];
        kiso::bytes::StoreLE32(fields, r.file_type);
        kiso::bytes::StoreLE32(fields + 4, r.vob_number);
        kiso::bytes::StoreLE32(fields + 8, r.offset);
        kiso::bytes::StoreLE32(fields + 12, r.value);
        if (!kiso::io::WriteFull(fd, fields, sizeof fields) || !kiso::io::WriteFull(fd, r.picture.get(), kThumbPictureBytes)) return false;
    }
    return true;
}

// Codes outside the table, 0 among them, become kDriveError, so call this for a failure.
Status ConvertDriveError(uint32_t drive_error) {
    switch (drive_error) {
        case 0xF0000001: return 0xC0000032;
        case 0xF0000002: return 0xC0000033;
        case 0xF0000010: return 0xC0000043;
        case 0xF0000020: return 0xC0000022;
        case 0xF0000040: return 0xC0000040;
        case 0xF0000080: return 0xC0000021;
        default: return kDriveError;
    }
}


}  // namespace kiso::avfs
