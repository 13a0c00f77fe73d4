// The VOB tables of a mounted disc: for each VRO file the VOBs (VOGs,
// audio groups) it holds, in file order, with their sizes in sectors. A
// VOB's start is the sum of the sizes before it. The tables are rebuilt
// from every navigation image read or written, and changed by recording
// and edits in between.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "dvdvr/avfs/avfs_status.h"
#include "dvdvr/avfs/nav_info.h"

namespace kiso::avfs {

inline constexpr uint32_t kMaxVobsPerType = 999;
inline constexpr uint32_t kSectorBytes = 2048;

// Entry states: idle, or the access flags of the VOB object that has it.
inline constexpr uint32_t kVobIdle = 0;
inline constexpr uint32_t kVobBeingWritten = 3;

struct VobEntry {
    uint32_t id = 0;
    uint32_t size = 0;  // sectors
    uint32_t state = kVobIdle;
};

enum EditMode : uint32_t { kEditResize = 1, kEditRemove = 3, kEditInsertAfter = 4, kEditInsertBefore = 5 };

// "FSIO_RECTEST": a stand-in for the navigation data that lists only the
// VOB sizes, so the recording path can run without the engine's image.
inline constexpr char kTestImageId[] = "FSIO_RECTEST";
inline constexpr size_t kTestImageIdSize = 12;
bool IsTestImage(std::span<const uint8_t> data);

using VobSizes = std::array<std::vector<uint32_t>, kVobTypes>;

// The sizes a test record lists; kBadNavData when it is shorter than its
// counts say or lists more than 999 VOBs of a type.
Status ParseTestRecord(std::span<const uint8_t> data, VobSizes& sizes);

class VobTable {
public:
    // Recursive: an edit computes the largest id while holding it.
    std::recursive_mutex& lock() const { return mu_; }

    void Reset();
    uint16_t version() const;
    void set_version(uint16_t v);
    std::array<uint8_t, kDiscNameSize> disc_name() const;

    // Count of a type; kBadArgument (and 0) for a type outside 2..4.
    uint32_t Count(uint32_t type, Status* status = nullptr) const;
    // 1-based position and size of a VOB; kNotFound when the id is absent.
    Status Find(uint32_t type, uint32_t id, uint32_t* position, uint32_t* size) const;
    // Id and size at a 1-based position; kBadArgument beyond the count.
    Status EntryAt(uint32_t type, uint32_t position, uint32_t* id, uint32_t* size) const;
    uint32_t LargestId(uint32_t type) const;
    // Sectors before the VOB; the end of the file when the id is absent.
    uint32_t StartSector(uint32_t type, uint32_t id) const;
    bool IsLast(uint32_t type, uint32_t id) const;
    bool AllIdle() const;
    bool NoneBeingWritten() const;
    bool SetState(uint32_t type, uint32_t id, uint32_t state);
    // The state of a VOB; false when the id is absent.
    bool GetState(uint32_t type, uint32_t id, uint32_t* state) const;
    // Puts a new entry behind the last; kTableFull at 999 entries.
    Status Append(uint32_t type, const VobEntry& entry);
    bool UpdateSize(uint32_t type, uint32_t id, uint32_t size);
    // Modes 1 (resize to `value`, new id), 3 (remove), 4 and 5 (insert a
    // VOB of `value` sectors after or before the id). The new id is given
    // back for 1, 4 and 5. kNotFound when the id is absent, kTableFull for
    // an insert into a table of 999 entries, kBadArgument for a bad type
    // or mode.
    Status Edit(uint32_t type, uint32_t id, uint32_t value, uint32_t mode, uint32_t* new_id);

    // Rebuilds all three tables from an image and the VRO files' byte
    // sizes; the tables change only when the whole image is usable.
    // `vro_without_vobs` is set when a type has no VOBs but its VRO file
    // holds data.
    Status Rebuild(std::span<const uint8_t> image, const std::array<uint64_t, kVobTypes>& vro_bytes,
                   bool* vro_without_vobs);
    // Tables {n, size, idle} for n = 1..count from a test record's sizes;
    // the version becomes 0x10.
    void RebuildFromTest(const VobSizes& sizes);
    // The test record of the current tables.
    std::vector<uint8_t> TestRecord() const;

private:
    std::vector<VobEntry>* Table(uint32_t type);
    const std::vector<VobEntry>* Table(uint32_t type) const;
    VobEntry* Entry(uint32_t type, uint32_t id);

    mutable std::recursive_mutex mu_;
    uint16_t version_ = 0;
    std::array<uint8_t, kDiscNameSize> disc_name_{};
    std::array<std::vector<VobEntry>, kVobTypes> tables_;
};

}  // namespace kiso::avfs
