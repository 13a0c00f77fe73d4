// Big-endian byte access for the navigation image and the node archive.
// Every multi-byte number of VR_MANGR.IFO is stored most significant byte
// first; these helpers read and write such numbers byte by byte, so no
// record is ever punned onto disc bytes.
#pragma once

#include <cstdint>

#include "kiso/byte_order.h"

namespace vr::ifo {

using kiso::bytes::LoadBE16;
using kiso::bytes::LoadBE32;
using kiso::bytes::StoreBE16;
using kiso::bytes::StoreBE32;

// Reads a big-endian number of 1 to 4 bytes.
inline uint32_t LoadBE(const uint8_t* p, int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | p[i];
    return v;
}

// Writes the low `width` bytes (1 to 4) of v big-endian.
inline void StoreBE(uint8_t* p, uint32_t v, int width) {
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

}  // namespace vr::ifo
