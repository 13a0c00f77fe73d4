// Big-endian field access for drive answers and disc structures.
#pragma once

#include <cstdint>

#include "kiso/byte_order.h"

namespace kiso::udf {

inline uint32_t ReadBE32(const uint8_t* p) { return bytes::LoadBE32(p); }
inline uint16_t ReadBE16(const uint8_t* p) { return bytes::LoadBE16(p); }
inline void WriteBE32(uint8_t* p, uint32_t v) { bytes::StoreBE32(p, v); }
inline void WriteBE16(uint8_t* p, uint32_t v) { bytes::StoreBE16(p, static_cast<uint16_t>(v)); }

}  // namespace kiso::udf
