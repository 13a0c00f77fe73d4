// Media types: major type, subtype, sample traits and a format block. A
// null identifier in a pattern matches anything. Converts to and from the
// flattened form the stream-encoding filter modules exchange (a 64-byte head
// and the format block after it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/com/guid.h"

namespace kiso::media {

struct MediaType {
    com::Guid majortype;
    com::Guid subtype;
    bool fixed_size_samples = true;
    bool temporal_compression = false;
    uint32_t sample_size = 1;
    com::Guid formattype;
    std::vector<uint8_t> format;

    friend bool operator==(const MediaType&, const MediaType&) = default;

    // True when every non-null identifier of `pattern` equals ours and, if
    // the pattern names a format type and carries a format block, the block.
    bool Matches(const MediaType& pattern) const;
    // No major or subtype left open.
    bool IsFullySpecified() const { return !majortype.IsNull() && !subtype.IsNull(); }
};

// The flattened form.
inline constexpr size_t kFlatHead = 64;
size_t FlattenedSize(const MediaType& type);
// Writes FlattenedSize(type) bytes; false when `capacity` is smaller.
bool Flatten(const MediaType& type, uint8_t* out, size_t capacity);
// False when the bytes are shorter than the head or the format length they
// give.
bool Unflatten(const uint8_t* data, size_t size, MediaType* out);

}  // namespace kiso::media
