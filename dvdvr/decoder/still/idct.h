// The 8x8 inverse DCT used for every coded block.
#pragma once

#include <cstdint>

namespace kiso::still {

// Transforms block (raster order, row by row) in place: a separable integer
// transform, rows then columns, within rounding of an exact transform, with
// results saturated to 16 bits.
void InverseDct(int16_t block[64]);

}  // namespace kiso::still
