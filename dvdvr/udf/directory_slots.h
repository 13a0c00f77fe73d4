// What the library knows of each directory's identifiers between calls:
// where the live identifiers end and where deleted ones lie, so that a new
// entry takes a deleted identifier's place or goes to the end without a
// walk through the whole directory.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

namespace kiso::udf {

struct DirectorySlots {
    bool known = false;      // filled by a walk of the directory
    uint64_t unique_id = 0;  // of the directory's file entry: a reused block is another directory
    uint64_t size = 0;       // the directory's length when last seen here
    int64_t end = 0;         // after the last identifier that is not deleted
    std::map<int64_t, uint32_t> deleted;             // position -> length, all before `end`
    std::map<uint32_t, std::set<int64_t>> by_length; // the same, by length

    void AddDeleted(int64_t position, uint32_t length);
    void RemoveDeleted(int64_t position);
    // The position of a deleted identifier of exactly `length` bytes.
    std::optional<int64_t> TakeDeleted(uint32_t length);
};

// The slots of every directory of a volume that has been edited, by the
// block of its file entry.
class DirectorySlotTable {
public:
    // Runs fn(slots) under the table's lock. Slots that no longer describe
    // the directory (another entry at the block, a length changed
    // elsewhere) are handed over empty and not known.
    template <typename Fn>
    auto With(uint32_t block, uint64_t unique_id, uint64_t size, Fn fn) {
        std::lock_guard lock(mu_);
        auto [at, added] = slots_.try_emplace(block);
        DirectorySlots& s = at->second;
        if (added || s.unique_id != unique_id || s.size != size) {
            s = DirectorySlots{};
            s.unique_id = unique_id;
            s.size = size;
        }
        return fn(s);
    }

private:
    std::mutex mu_;
    std::unordered_map<uint32_t, DirectorySlots> slots_;
};

}  // namespace kiso::udf
