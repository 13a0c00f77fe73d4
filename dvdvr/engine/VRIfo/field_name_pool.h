// The field-name pool: every field name and comment text of the navigation
// tree is stored once, process-wide, and nodes hold references to it. A
// pooled text keeps its address until the pool is emptied, which happens
// only when the process ends.
#pragma once

#include <array>
#include <cstdint>
#include <forward_list>
#include <mutex>
#include <string>
#include <string_view>

namespace vr::ifo {

class FieldNamePool {
public:
    static constexpr uint32_t kBuckets = 4099;  // a prime

    FieldNamePool() = default;
    FieldNamePool(const FieldNamePool&) = delete;
    FieldNamePool& operator=(const FieldNamePool&) = delete;

    // The process-wide pool used by every node.
    static FieldNamePool& Instance();

    // Answers the pooled copy of the text, adding it when new.
    const std::string& Intern(std::string_view text);

    // Empties every bucket. Only for a pool that no node refers to.
    void RemoveAll();

    // Number of texts added since the pool was last emptied.
    int32_t GetCount() const;

    // The bucket a text falls into.
    static uint32_t BucketOf(std::string_view text);

private:
    mutable std::mutex mutex_;
    int32_t count_ = 0;
    // Newest entry at the head of its bucket.
    std::array<std::forward_list<std::string>, kBuckets> buckets_;
};

}  // namespace vr::ifo
