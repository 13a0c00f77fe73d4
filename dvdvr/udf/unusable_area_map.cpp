/*
 * Builds a sorted list of disc areas from the drive's unusable-area lists and answers questions
 * about single sectors from it. BuildUnusableAreaMap fetches the lists, lays out the whole disc as
 * usable entries, then has each descriptor cut or annotate the entry it falls in. Replaced sectors
 * become entries of their own, while slips and zone boundaries are noted in the extra field of the
 * area ending there. Lookups depend on the entries staying ordered by start.
 */
#include "dvdvr/udf/unusable_area_map.h"

#include "dvdvr/udf/byte_order.h"
#include "dvdvr/udf/scsi_commands.h"

#include <algorithm>

namespace kiso::udf {

namespace {
constexpr size_t npos = static_cast<size_t>(-1);
}

void UnusableAreaMap::Reset(uint32_t last_sector) {
    entries_.clear();
    // Counted in 64 bits so that a last sector of 0xFFFFFFFF does not wrap the total to 0.
    uint64_t total = uint64_t(last_sector) + 1;
    // Lengths are 24-bit: a larger disc is covered by several usable entries.
    uint64_t at = 0;
    while (at < total) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(total - at, kAreaLengthMask));
        entries_.push_back({static_cast<uint32_t>(at), n, 0, 0});
        at += n;
    }
}

// Index of the last entry starting at or before the sector, or npos. The entry may end before the
// sector, so callers check that themselves.
size_t UnusableAreaMap::FindAtOrBefore(uint32_t sector) const {
    auto it = std::upper_bound(entries_.begin(), entries_.end(), sector,
                               [](uint32_t s, const UnusableArea& e) { return s < e.start; });
    if (it == entries_.begin()) return npos;
    return static_cast<size_t>(it - entries_.begin()) - 1;
}

void UnusableAreaMap::Merge(uint32_t kind, const std::vector<std::pair<uint32_t, uint32_t>>& descriptors) {
    entries_.reserve(entries_.size() + descriptors.size() + 16);
    for (const auto& [start, length] : descriptors) MergeOne(kind, start, length);
}

void UnusableAreaMap::MergeOne(uint32_t kind, uint32_t start, uint32_t length) {
    // Zone boundaries and slips are given by the sector before them.
    uint64_t d64 = uint64_t(start) + (kind == kAreaReplaced ? 0 : 1);
    // A boundary after sector 0xFFFFFFFF is dropped; narrowed, it would wrap to sector 0.
    if (d64 > 0xFFFFFFFFu) return;
    uint32_t d = static_cast<uint32_t>(d64);
    length &= kAreaLengthMask;
    size_t i = FindAtOrBefore(d);
    if (i == npos) return;
    if (!entries_[i].usable()) {
        entries_.insert(entries_.begin() + i + 1, UnusableArea{d, length | (kind & kAreaKindMask), 0, 0});
        return;
    }
    if (d >= entries_[i].end()) return;  // past the disc

    // Replacing 10 sectors at 100 in a usable area 0-999 leaves 0-99 usable, 100-109 replaced and
    // 110-999 usable. The old extra goes to the last part, since it describes what follows the
    // area's end.
    if (kind == kAreaReplaced) {
        uint32_t left = length;
        while (left > 0 && i < entries_.size() && entries_[i].usable() && d < entries_[i].end()) {
            UnusableArea e = entries_[i];
            uint32_t rest = static_cast<uint32_t>(e.end() - d);
            uint32_t piece = std::min(rest, left);
            std::vector<UnusableArea> parts;
            if (d > e.start) parts.push_back({e.start, d - e.start, 0, 0});
            parts.push_back({d, piece | kAreaReplaced, 0, 0});
            if (rest > piece) parts.push_back({d + piece, rest - piece, e.extra, 0});
            else parts.back().extra = e.extra;
            entries_.erase(entries_.begin() + i);
            entries_.insert(entries_.begin() + i, parts.begin(), parts.end());
            i += parts.size();
            left -= piece;
            d += piece;
            // A length running past the entry continues in the next one.
            while (left > 0 && i < entries_.size() && entries_[i].start != d) ++i;
        }
        return;
    }

    // Slipped area or zone boundary: cut the usable area at d and note the
    // slipped sectors (and the boundary) at the end of its head.
    uint32_t note = length | (kind == kAreaZoneBoundary ? kAreaZoneBoundary : 0);
    // A slip of 16 given by sector 499 in area 0-999 yields 0-499 with extra 16, and 500-999 with
    // the old extra.
    UnusableArea e = entries_[i];
    if (d == e.start) {
        // The cut falls on an existing boundary: add to the area ending there.
        if (i == 0) return;
        UnusableArea& prev = entries_[i - 1];
        // The boundary flag is kept out of the sum, so adding lengths cannot disturb it.
        uint32_t flags = (prev.extra | note) & kAreaZoneBoundary;
        prev.extra = (((prev.extra & kAreaLengthMask) + length) & kAreaLengthMask) | flags;
        return;
    }
    UnusableArea head{e.start, d - e.start, note, 0};
    UnusableArea rest{d, static_cast<uint32_t>(e.end() - d), e.extra, 0};
    entries_[i] = head;
    entries_.insert(entries_.begin() + i + 1, rest);
}

// Sectors left in the area from this one on, with the area's kind bits; 105 in a replaced 100-109
// gives 5 plus that kind.
uint32_t UnusableAreaMap::RemainingAt(uint32_t sector) const {
    for (const auto& e : entries_) {
        if (e.end() <= sector) continue;
        if (sector < e.start) return 0;
        return (static_cast<uint32_t>(e.end() - sector) & kAreaLengthMask) | e.kind();
    }
    return 0;
}

// The sector is the first one after an area, so after a cut at 500 only 500 itself returns the
// note, not 499.
uint32_t UnusableAreaMap::ExtraAt(uint32_t sector) const {
    for (const auto& e : entries_) {
        if (e.end() < sector) continue;
        return e.end() == sector ? e.extra : 0;
    }
    return 0;
}

namespace {

// One unusable-area list: asked first for its size, then in full.
bool ReadAreaList(RequestContext& ctx, DriveDevice& dev, uint8_t data_type,
                  std::vector<std::pair<uint32_t, uint32_t>>& out) {
    out.clear();
    uint8_t head[8] = {};
    if (!GetPerformance(ctx, dev, data_type, 0, 0, 1, head)) return false;
    uint32_t n = ReadBE32(head + 4);
    if (n == 0) return true;
    // The request takes a 16-bit count.
    n = std::min<uint32_t>(n, 0xFFFF);
    std::vector<uint8_t> d(PerformanceLength(1, data_type, n), 0);
    if (!GetPerformance(ctx, dev, data_type, 0, static_cast<uint16_t>(n), 1, d.data())) return false;
    // Capped by the requested count, which sized the buffer.
    uint32_t got = std::min<uint32_t>(ReadBE16(d.data() + 6), n);
    for (uint32_t k = 0; k < got; ++k) {
        const uint8_t* p = d.data() + 8 + size_t(k) * 8;
        out.emplace_back(ReadBE32(p), ReadBE32(p + 4));
    }
    return true;
}

}  // namespace

void BuildUnusableAreaMap(RequestContext& ctx, DriveDevice& dev, UnusableAreaMap& map) {
    map.Clear();
    if (!dev.HasStreamWriting() || (dev.state & kStateReadOnly)) return;
    std::vector<std::pair<uint32_t, uint32_t>> list;
    // Without zone boundaries the device is marked read-only and the map stays empty; failures of
    // the later two lists are tolerated.
    if (!ReadAreaList(ctx, dev, 0, list) || list.empty()) {
        dev.state |= kStateReadOnly;
        return;
    }
    map.Reset(dev.last_sector);
    map.Merge(kAreaZoneBoundary, list);
    if (ReadAreaList(ctx, dev, 1, list)) map.Merge(kAreaSlipped, list);
    // Merged last because boundaries and slips can only cut areas that are still usable.
    if (ReadAreaList(ctx, dev, 2, list)) map.Merge(kAreaReplaced, list);
}

}  // namespace kiso::udf
