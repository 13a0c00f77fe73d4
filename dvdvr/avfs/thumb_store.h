// The thumbnail store of a disc slot (up to 400 pictures of 80 x 60 pixels
// the engine hands over for VOBs), its file VrThumb.ifo, the offline copy
// of a disc's navigation data in a folder, and the table that turns the
// UDF library's error classes into statuses.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dvdvr/avfs/avfs_status.h"
#include "dvdvr/avfs/vob_table.h"

namespace kiso::avfs {

inline constexpr uint32_t kThumbRecords = 400;
inline constexpr size_t kThumbPictureBytes = 80 * 60 * 3;
inline constexpr uint32_t kThumbWrapped = 0x80000000;
inline constexpr uint32_t kThumbMagic = 0x12000078;
inline constexpr uint32_t kThumbMagicFolderWithout = 0x12005600;
inline constexpr size_t kThumbHeaderSize = 420;
inline constexpr size_t kThumbRecordFieldsSize = 16;

// Adjust operations, after edits of a VOB's data.
enum ThumbAdjust : uint32_t { kThumbCutEnd = 3, kThumbSplit = 6, kThumbVobDeleted = 8, kThumbCutInside = 9 };

struct ThumbRecord {
    uint32_t file_type = 0;
    uint32_t vob_number = 0;  // 1-based position in its table; 0 = free
    uint32_t offset = 0;      // sectors into the VOB
    uint32_t value = 0;
    std::unique_ptr<uint8_t[]> picture;
};

// VrThumbHeader, the 420 bytes at the start of VrThumb.ifo (little-endian).
struct ThumbHeader {
    uint32_t magic = 0;
    uint32_t ifo_bytes = 0;
    std::array<uint32_t, kVobTypes> vro_sectors{};
    uint32_t records = 0;
    std::array<uint8_t, 32> volume_label{};
    uint32_t volume_serial = 0;

    std::array<uint8_t, kThumbHeaderSize> Serialize() const;
    static ThumbHeader Parse(std::span<const uint8_t, kThumbHeaderSize> bytes);
};

class ThumbStore {
public:
    // Stores a picture for the VOB at its current table position.
    // kNotFound when the VOB is not in its table, kNoMemory.
    Status Store(const VobTable& vobs, uint32_t type, uint32_t vob_id, uint32_t offset, uint32_t value,
                 const uint8_t* picture);
    // The first stored picture that matches all four keys; kNotFound.
    Status Fetch(const VobTable& vobs, uint32_t type, uint32_t vob_id, uint32_t offset, uint32_t value,
                 uint8_t* picture) const;
    void Adjust(uint32_t type, uint32_t vob_number, uint32_t operation, uint32_t offset, uint32_t sectors);

    // Records counted: the first `next`, or all 400 once the ring wrapped.
    uint32_t Counted() const;
    uint32_t InUse() const;
    const ThumbRecord& record(uint32_t i) const { return records_[i]; }
    void Clear();

    // Reads the records after a header from a VrThumb.ifo; false (and an
    // empty store) on a short file. A header announcing more than 400
    // records loads 400.
    bool LoadRecords(int fd, uint32_t count);
    // Writes the records in use, in ring order.
    bool SaveRecords(int fd) const;

private:
    uint32_t next_ = 0;
    std::array<ThumbRecord, kThumbRecords> records_;
};

// FS_GetLastError class -> internal status.
Status ConvertDriveError(uint32_t drive_error);

}  // namespace kiso::avfs
