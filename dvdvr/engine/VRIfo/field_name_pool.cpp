/*
 * Stores equal texts once and hands out references that stay valid because the lists and maps
 * behind them keep entries in place. A text given by address first tries a lock-free slot chosen
 * by that address; on a miss it goes through the mutex to its hash bucket, and the slot is
 * refilled. Descriptors pair two pooled texts and are found by the addresses of those texts, so
 * the texts are interned first. Methods ending in Locked expect the mutex to be held already,
 * since it is not recursive.
 */
#include "dvdvr/engine/VRIfo/field_name_pool.h"

#include <charconv>
#include <cstring>
#include <iterator>

#include "dvdvr/engine/VRIfo/nd_diagnostics.h"

namespace vr::ifo {
namespace {

constexpr uint32_t kWeights[] = {13, 107, 43, 271, 73, 509, 821, 1447};
constexpr uint32_t kLogFlags = 0x01u << 16;  // module: name pool, level: plain

}  // namespace

// The weights repeat after eight bytes and the length is added last. For "AB" the sum is 65 * 13 +
// 66 * 107 + 2 = 7909, and 7909 % 4099 gives bucket 3810.
uint32_t FieldNamePool::BucketOf(std::string_view text) {
    uint32_t sum = 0;
    size_t w = 0;
    for (char c : text) {
        // Each byte counts as a signed 8-bit number.
        sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c))) * kWeights[w];
        w = (w + 1) % std::size(kWeights);
    }
    sum += static_cast<uint32_t>(text.size());
    return sum % kBuckets;
}

const std::string& FieldNamePool::Intern(std::string_view text) {
    const uint32_t b = BucketOf(text);
    std::lock_guard lock(mutex_);
    return InternLocked(text, b);
}

const std::string& FieldNamePool::InternLocked(std::string_view text, uint32_t b) {
    auto& bucket = buckets_[b];
    int entries = 0;
    for (const std::string& s : bucket) {
        if (s == text) return s;
        ++entries;
    }
    if (entries > 0) {
        // A string_view need not end in NUL, so the %s gets a copy that does.
        const std::string copy(text);
        NaviLog(kLogFlags, "append(%s) / %d([%d])\n", copy.c_str(), entries, static_cast<int>(b));
    }
    bucket.emplace_front(text);
    ++count_;
    return bucket.front();
}

const std::string& FieldNamePool::InternCText(const char* text) {
    std::atomic<const std::string*>& slot = recent_[RecentSlotOf<kRecentSlots>(text)];
    // The text is compared too, since several addresses can share a slot and the memory at one
    // address can change. The acquire load pairs with the release store below, so a reader that
    // sees the pointer also sees the finished string.
    if (const std::string* seen = slot.load(std::memory_order_acquire); seen && std::strcmp(seen->c_str(), text) == 0)
        return *seen;
    const std::string& pooled = Intern(std::string_view(text));
    slot.store(&pooled, std::memory_order_release);
    return pooled;
}

// The entry of `index` in the table of `key` (kept in `cached` between
// calls for one key), made by `make` when it is not there yet; an index
// beyond the tables' limit is made every time.
template <class Key, class T, class Make>
const T& FieldNamePool::IndexedEntryLocked(std::unordered_map<const Key*, std::vector<const T*>>& tables,
                                           const Key& key, int32_t index, std::vector<const T*>*& cached,
                                           Make make) {
    if (index < 0 || index >= kIndexedTableLimit) return make();
    // Map values keep their address when other bases are added, so the cached pointer stays good
    // until the map is cleared.
    if (!cached) cached = &tables[&key];
    std::vector<const T*>& table = *cached;
    if (size_t(index) < table.size() && table[size_t(index)]) return *table[size_t(index)];
    const T& made = make();
    // Gaps are filled with null: index 5 in an empty table makes six places, and 0 to 4 count as
    // not made yet.
    if (table.size() <= size_t(index)) table.resize(size_t(index) + 1, nullptr);
    table[size_t(index)] = &made;
    return made;
}

const std::string& FieldNamePool::InternIndexed(const std::string& base, int32_t index) {
    std::lock_guard lock(mutex_);
    std::vector<const std::string*>* table = nullptr;
    return IndexedEntryLocked(indexed_, base, index, table,
                              [&]() -> const std::string& { return MakeIndexedLocked(base, index); });
}

const std::string& FieldNamePool::MakeIndexedLocked(const std::string& base, int32_t index) {
    char small[64];
    std::string large;
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, index).ptr;
    // The 2 is for the brackets: base "Cell" with index 12 needs 4 + 2 + 2 = 8 bytes.
    const size_t length = base.size() + size_t(end - digits) + 2;
    char* out = length <= sizeof small ? small : (large.resize(length), large.data());
    std::memcpy(out, base.data(), base.size());
    out[base.size()] = '[';
    std::memcpy(out + base.size() + 1, digits, size_t(end - digits));
    out[length - 1] = ']';
    const std::string_view text(out, length);
    return InternLocked(text, BucketOf(text));
}

const NodeTexts& FieldNamePool::IndexedTextsLocked(const NodeTexts& base, int32_t index,
                                                   std::vector<const NodeTexts*>*& cached) {
    return IndexedEntryLocked(indexedTexts_, base, index, cached, [&]() -> const NodeTexts& {
        return TextsLocked(MakeIndexedLocked(*base.name, index), *base.comment);
    });
}

const NodeTexts& FieldNamePool::TextsLocked(const std::string& name, const std::string& comment) {
    // The key is the two addresses, not the characters, so both strings must be pooled for equal
    // pairs to meet in one entry.
    auto [it, added] = texts_.try_emplace({&name, &comment});
    if (added) it->second = NodeTexts{&name, &comment, name.c_str(), comment.c_str()};
    return it->second;
}

const NodeTexts& FieldNamePool::Texts(const std::string& name, const std::string& comment) {
    std::lock_guard lock(mutex_);
    return TextsLocked(name, comment);
}

const NodeTexts& FieldNamePool::TextsOf(const char* name, const char* comment) {
    // The salt keeps the two hashes from cancelling out to slot 0 when name and comment have the
    // same address.
    std::atomic<const NodeTexts*>& slot =
        recentTexts_[(RecentSlotOf<kRecentSlots>(name) ^ RecentSlotOf<kRecentSlots>(comment, 1)) & (kRecentSlots - 1)];
    if (const NodeTexts* seen = slot.load(std::memory_order_acquire);
        seen && std::strcmp(seen->name->c_str(), name) == 0 && std::strcmp(seen->comment->c_str(), comment) == 0)
        return *seen;
    const std::string& pooledName = InternCText(name);
    const std::string& pooledComment = InternCText(comment);
    const NodeTexts& texts = Texts(pooledName, pooledComment);
    slot.store(&texts, std::memory_order_release);
    return texts;
}

void FieldNamePool::RemoveAll() {
    std::lock_guard lock(mutex_);
    // The slots and the last-base pointers refer to the containers emptied below. The mutex does
    // not hold back the lock-free readers, so InternCText and TextsOf must not run meanwhile.
    for (auto& slot : recent_) slot.store(nullptr, std::memory_order_relaxed);
    for (auto& slot : recentTexts_) slot.store(nullptr, std::memory_order_relaxed);
    indexed_.clear();
    indexedTexts_.clear();
    lastIndexedBase_ = nullptr;
    lastIndexedTable_ = nullptr;
    texts_.clear();
    for (auto& bucket : buckets_) bucket.clear();
    count_ = 0;
}

int32_t FieldNamePool::GetCount() const {
    std::lock_guard lock(mutex_);
    return count_;
}

}  // namespace vr::ifo
