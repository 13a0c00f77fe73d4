/*
 * Tests media types against partly open patterns and converts them to and from one flat
 * little-endian record. Flatten and Unflatten share the offsets below, so a change to one offset
 * alters both directions at once. A caller sizes its buffer with FlattenedSize, and Flatten checks
 * that size before it writes. Unflatten checks the stored format length before it copies, and sets
 * its output only on success.
 */
#include "platform/media/media_type.h"

#include <cstring>

#include "kiso/byte_order.h"

namespace kiso::media {
namespace {

// Three 16-byte identifiers and four 32-bit fields with no gaps: the last field ends at 60 + 4 =
// 64, which must stay equal to kFlatHead.
constexpr size_t kMajor = 0, kSubtype = 16, kFixed = 32, kTemporal = 36, kSampleSize = 40, kFormatType = 44,
                 kFormatLength = 60;

com::Guid GuidAt(const uint8_t* p) {
    com::Guid g;
    std::memcpy(g.bytes, p, 16);
    return g;
}

}  // namespace

bool MediaType::Matches(const MediaType& pattern) const {
    if (!pattern.majortype.IsNull() && pattern.majortype != majortype) return false;
    if (!pattern.subtype.IsNull() && pattern.subtype != subtype) return false;
    // The block is compared only under a named format type; a pattern with a block but a null
    // format type matches any block.
    if (!pattern.formattype.IsNull()) {
        if (pattern.formattype != formattype) return false;
        if (!pattern.format.empty() && pattern.format != format) return false;
    }
    return true;
}

size_t FlattenedSize(const MediaType& type) { return kFlatHead + type.format.size(); }

bool Flatten(const MediaType& type, uint8_t* out, size_t capacity) {
    if (!out || capacity < FlattenedSize(type)) return false;
    std::memset(out, 0, kFlatHead);
    std::memcpy(out + kMajor, type.majortype.bytes, 16);
    std::memcpy(out + kSubtype, type.subtype.bytes, 16);
    bytes::StoreLE32(out + kFixed, type.fixed_size_samples ? 1 : 0);
    bytes::StoreLE32(out + kTemporal, type.temporal_compression ? 1 : 0);
    bytes::StoreLE32(out + kSampleSize, type.sample_size);
    std::memcpy(out + kFormatType, type.formattype.bytes, 16);
    bytes::StoreLE32(out + kFormatLength, static_cast<uint32_t>(type.format.size()));
    if (!type.format.empty()) std::memcpy(out + kFlatHead, type.format.data(), type.format.size());
    return true;
}

bool Unflatten(const uint8_t* data, size_t size, MediaType* out) {
    if (!data || !out || size < kFlatHead) return false;
    const uint32_t length = bytes::LoadLE32(data + kFormatLength);
    // The size check above keeps this subtraction from wrapping. With 70 bytes given, a length of
    // 6 passes and 7 is refused; bytes past the block are ignored.
    if (length > size - kFlatHead) return false;
    MediaType t;
    t.majortype = GuidAt(data + kMajor);
    t.subtype = GuidAt(data + kSubtype);
    t.fixed_size_samples = bytes::LoadLE32(data + kFixed) != 0;
    t.temporal_compression = bytes::LoadLE32(data + kTemporal) != 0;
    t.sample_size = bytes::LoadLE32(data + kSampleSize);
    t.formattype = GuidAt(data + kFormatType);
    t.format.assign(data + kFlatHead, data + kFlatHead + length);
    *out = std::move(t);
    return true;
}

}  // namespace kiso::media
