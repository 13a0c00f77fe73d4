// The unusable-area map of a DVD-RAM disc: which runs of sectors are
// usable, replaced or slipped, and where zone boundaries lie, so that a
// stream reservation can stay on continuous, undisturbed space.
#pragma once

#include "dvdvr/udf/drive_device.h"
#include "dvdvr/udf/request_context.h"

#include <cstdint>
#include <vector>

namespace kiso::udf {

inline constexpr uint32_t kAreaLengthMask = 0x00FFFFFF;
inline constexpr uint32_t kAreaKindMask = 0xFF000000;
inline constexpr uint32_t kAreaSlipped = 0x01000000;
inline constexpr uint32_t kAreaReplaced = 0x02000000;
inline constexpr uint32_t kAreaZoneBoundary = 0x04000000;

struct UnusableArea {
    uint32_t start = 0;
    uint32_t length_kind = 0;  // low 24 bits length, high byte kind
    uint32_t extra = 0;        // slipped sectors at the end, + kAreaZoneBoundary
    uint32_t reserved = 0;

    uint32_t length() const { return length_kind & kAreaLengthMask; }
    uint32_t kind() const { return length_kind & kAreaKindMask; }
    bool usable() const { return kind() == 0; }
    uint64_t end() const { return uint64_t(start) + length(); }
};
static_assert(sizeof(UnusableArea) == 16);

class UnusableAreaMap {
public:
    // One usable entry over the whole disc.
    void Reset(uint32_t last_sector);
    void Clear() { entries_.clear(); }

    // Merges a list of {start, length} descriptors of one kind
    // (kAreaSlipped, kAreaReplaced or kAreaZoneBoundary).
    void Merge(uint32_t kind, const std::vector<std::pair<uint32_t, uint32_t>>& descriptors);

    // Sectors left in the area holding `sector`, with the area's kind in
    // the high byte; 0 past the map.
    uint32_t RemainingAt(uint32_t sector) const;
    // The extra word of the area that ends exactly at `sector`, else 0.
    uint32_t ExtraAt(uint32_t sector) const;
    // `sector` + 1 lies in the same area as `sector`.
    bool Continues(uint32_t sector) const { return (RemainingAt(sector) & kAreaLengthMask) > 1; }

    const std::vector<UnusableArea>& entries() const { return entries_; }
    size_t count() const { return entries_.size(); }

private:
    size_t FindAtOrBefore(uint32_t sector) const;  // index, or npos
    void MergeOne(uint32_t kind, uint32_t start, uint32_t length);

    std::vector<UnusableArea> entries_;
};

// Reads the disc's unusable-area data (zone boundaries, slipped and
// replaced areas) into the map. A drive without stream writing, or a
// read-only one, gets an empty map; when the zone list cannot be read or is
// empty the map is dropped and the drive is marked read-only.
void BuildUnusableAreaMap(RequestContext& ctx, DriveDevice& dev, UnusableAreaMap& map);

}  // namespace kiso::udf
