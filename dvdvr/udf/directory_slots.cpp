/*
 * Keeps deleted identifiers indexed by position, to pull the end back, and by length, to find a
 * slot to reuse.
 */
#include "dvdvr/udf/directory_slots.h"

namespace kiso::udf {

void DirectorySlots::AddDeleted(int64_t position, uint32_t length) {
    if (position >= end) return;
    deleted[position] = length;
    by_length[length].insert(position);
    // Deleted identifiers at the end are no longer before it.
    while (!deleted.empty()) {
        auto last = std::prev(deleted.end());
        // With `end` 120 and 40 bytes deleted at 40 and 80, `end` drops to 80, then 40.
        if (last->first + int64_t(last->second) != end) break;
        end = last->first;
        RemoveDeleted(last->first);
    }
}

void DirectorySlots::RemoveDeleted(int64_t position) {
    auto at = deleted.find(position);
    if (at == deleted.end()) return;
    auto same = by_length.find(at->second);
    if (same != by_length.end()) {
        same->second.erase(position);
        if (same->second.empty()) by_length.erase(same);
    }
    deleted.erase(at);
}

// Picks the lowest position and removes it from both maps, so it isn't handed out twice.
std::optional<int64_t> DirectorySlots::TakeDeleted(uint32_t length) {
    auto same = by_length.find(length);
    if (same == by_length.end() || same->second.empty()) return std::nullopt;
    int64_t position = *same->second.begin();
    RemoveDeleted(position);
    return position;
}

}  // namespace kiso::udf
