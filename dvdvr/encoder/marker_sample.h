// The in-band marker of the encoded stream: the 16-byte head
// {kMarkerTag, kind, code, 0} of a marker sample, or of a 2048-byte marker
// pack in a time-shift file.
#pragma once

#include <cstdint>
#include <cstring>

#include "kiso/byte_order.h"
#include "vr/capture_filters.h"

namespace kiso::vr {

// Writes the head into the sample and sets its length to 16.
inline void FillMarker(media::IMediaSample* sample, uint32_t kind, uint32_t code) {
    uint8_t* p = nullptr;
    sample->GetPointer(&p);
    std::memset(p, 0, kMarkerLength);
    bytes::StoreLE32(p, kMarkerTag);
    bytes::StoreLE32(p + 4, kind);
    bytes::StoreLE32(p + 8, code);
    sample->SetActualDataLength(kMarkerLength);
}

// The kind and code of a marker head; false when the bytes are none.
inline bool ReadMarker(const uint8_t* data, int32_t length, uint32_t* kind, uint32_t* code) {
    if (!data || length < 12 || bytes::LoadLE32(data) != kMarkerTag) return false;
    *kind = bytes::LoadLE32(data + 4);
    *code = bytes::LoadLE32(data + 8);
    return true;
}

}  // namespace kiso::vr
