#include "dvdvr/engine/VRIfo/field_name_pool.h"

#include <iterator>

#include "dvdvr/engine/VRIfo/nd_diagnostics.h"

namespace vr::ifo {
namespace {

constexpr uint32_t kWeights[] = {13, 107, 43, 271, 73, 509, 821, 1447};
constexpr uint32_t kLogFlags = 0x01u << 16;  // module: name pool, level: plain

}  // namespace

FieldNamePool& FieldNamePool::Instance() {
    static FieldNamePool pool;
    return pool;
}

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
    auto& bucket = buckets_[b];
    int entries = 0;
    for (const std::string& s : bucket) {
        if (s == text) return s;
        ++entries;
    }
    if (entries > 0) {
        const std::string copy(text);
        NaviLog(kLogFlags, "append(%s) / %d([%d])\n", copy.c_str(), entries, static_cast<int>(b));
    }
    bucket.emplace_front(text);
    ++count_;
    return bucket.front();
}

void FieldNamePool::RemoveAll() {
    std::lock_guard lock(mutex_);
    for (auto& bucket : buckets_) bucket.clear();
    count_ = 0;
}

int32_t FieldNamePool::GetCount() const {
    std::lock_guard lock(mutex_);
    return count_;
}

}  // namespace vr::ifo
