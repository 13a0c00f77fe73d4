// The field-name pool: every field name and comment text of the navigation
// tree is stored once, process-wide, and nodes hold references to it. A
// pooled text keeps its address until the pool is emptied, which happens
// only when the process ends.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <forward_list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vr::ifo {

// A node's field name and comment, both pooled. A declaration keeps one of
// its own (a function-local static made once) and nodes built from it point
// at it; `nameText` and `commentText` are the texts it was made from, so a
// node built with exactly those texts takes it without looking anything up.
// Any other pair a node is given is kept by the pool.
struct NodeTexts {
    const std::string* name = nullptr;
    const std::string* comment = nullptr;
    const char* nameText = nullptr;
    const char* commentText = nullptr;
};

class FieldNamePool {
public:
    static constexpr uint32_t kBuckets = 4099;  // a prime

    FieldNamePool() = default;
    FieldNamePool(const FieldNamePool&) = delete;
    FieldNamePool& operator=(const FieldNamePool&) = delete;

    // The process-wide pool used by every node.
    static FieldNamePool& Instance() {
        static FieldNamePool pool;
        return pool;
    }

    // Answers the pooled copy of the text, adding it when new.
    const std::string& Intern(std::string_view text);
    // The same for a NUL-terminated text. Nodes are built from a few
    // hundred texts at fixed addresses, so the text's address is looked up
    // first (lock-free) and the text compared with what it found.
    const std::string& InternCText(const char* text);
    // Pooled texts for a declaration: both texts interned, with the texts
    // themselves kept as given.
    NodeTexts Declare(const char* name, const char* comment) {
        return NodeTexts{&InternCText(name), &InternCText(comment), name, comment};
    }
    // The pool's descriptor of a pooled name and comment, added when new;
    // it keeps its address until the pool is emptied.
    const NodeTexts& Texts(const std::string& name, const std::string& comment);
    // The same for NUL-terminated texts.
    const NodeTexts& TextsOf(const char* name, const char* comment);

    // The pooled "<base>[<index>]" for a pooled base text (the names of
    // array elements), looked up first by base address and index in a
    // table per base.
    const std::string& InternIndexed(const std::string& base, int32_t index);
    // The texts of array elements: for the indexes first..end-1 under one
    // lock, base(i) answers the texts element i was built with, and
    // texts(i, t) receives the pool's descriptor of "<base name>[i]" with
    // the same comment. Looked up by base descriptor and index in a table
    // per base that is kept for the next elements of that base.
    template <class Base, class Out>
    void ForIndexed(Base base, uint32_t first, uint32_t end, Out texts) {
        std::lock_guard lock(mutex_);
        // Arrays of one element class follow each other (the entry points
        // of cell after cell): the last base's table is kept.
        const NodeTexts*& tableBase = lastIndexedBase_;
        std::vector<const NodeTexts*>*& table = lastIndexedTable_;
        for (uint32_t i = first; i < end; ++i) {
            const NodeTexts& b = base(i);
            if (&b != tableBase) {
                tableBase = &b;
                table = nullptr;
            }
            texts(i, IndexedTextsLocked(b, int32_t(i), table));
        }
    }

    // Empties every bucket. Only for a pool that no node refers to.
    void RemoveAll();

    // Number of texts added since the pool was last emptied.
    int32_t GetCount() const;

    // The bucket a text falls into.
    static uint32_t BucketOf(std::string_view text);

private:
    // A power of two: texts at fixed addresses number a few hundred.
    static constexpr uint32_t kRecentSlots = 2048;
    // Indexes below this are kept in the table of their base.
    static constexpr int32_t kIndexedTableLimit = 65536;

    const std::string& InternLocked(std::string_view text, uint32_t bucket);
    template <class Key, class T, class Make>
    const T& IndexedEntryLocked(std::unordered_map<const Key*, std::vector<const T*>>& tables, const Key& key,
                                int32_t index, std::vector<const T*>*& cached, Make make);

    // The descriptor of "<base name>[index]" with the base's comment; `table`
    // caches the base's table between calls of one base (null at first).
    const NodeTexts& IndexedTextsLocked(const NodeTexts& base, int32_t index,
                                        std::vector<const NodeTexts*>*& table);
    const NodeTexts& TextsLocked(const std::string& name, const std::string& comment);
    // The indexed name "<base>[<index>]", pooled (without a table).
    const std::string& MakeIndexedLocked(const std::string& base, int32_t index);

    struct PairHash {
        size_t operator()(const std::pair<const std::string*, const std::string*>& p) const {
            return std::hash<const void*>()(p.first) * 31 + std::hash<const void*>()(p.second);
        }
    };

    template <uint32_t Slots>
    static uint32_t RecentSlotOf(const void* text, uint32_t salt = 0) {
        const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(text)) + salt * 0x10001ull;
        return static_cast<uint32_t>((address * 0x9E3779B97F4A7C15ull) >> 40) & (Slots - 1);
    }

    mutable std::mutex mutex_;
    int32_t count_ = 0;
    // Newest entry at the head of its bucket.
    std::array<std::forward_list<std::string>, kBuckets> buckets_;
    // By text address: a pooled text last interned from that address
    // (none of them holds a NUL byte).
    std::array<std::atomic<const std::string*>, kRecentSlots> recent_{};
    // By base address, then by index: the pooled indexed names.
    std::unordered_map<const std::string*, std::vector<const std::string*>> indexed_;
    // Descriptors by name and comment (their addresses stay put).
    std::unordered_map<std::pair<const std::string*, const std::string*>, NodeTexts, PairHash> texts_;
    // By base descriptor, then by index: the descriptors of indexed names.
    std::unordered_map<const NodeTexts*, std::vector<const NodeTexts*>> indexedTexts_;
    // By the addresses of a name and a comment text: the descriptor last
    // made from them.
    std::array<std::atomic<const NodeTexts*>, kRecentSlots> recentTexts_{};
    // The base whose table of indexed descriptors was used last, and that
    // table (null until it is looked up).
    const NodeTexts* lastIndexedBase_ = nullptr;
    std::vector<const NodeTexts*>* lastIndexedTable_ = nullptr;
};

}  // namespace vr::ifo
