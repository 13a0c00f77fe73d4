// The 8x8 inverse DCT used for every coded block.
//
// A separable transform, rows then columns, in single-precision floating
// point (no rounding between the passes), rounded half up to integers at
// the end and saturated to 16 bits. Blocks holding only the DC term, or
// only terms at frequencies 0 and 4, come out exactly as an exact transform
// rounds them. SSE2 on x86-64, AVX2 where the processor has it; elsewhere
// a scalar path that performs the same operations in the same order and so
// gives the same results. The vector paths leave out the operations on
// terms that are zero in the blocks most pictures are made of (the DC
// term or the top row, with the corner term of mismatch control), which
// changes no result.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiso::still {

// Transforms block (raster order, row by row) in place.
void InverseDct(int16_t block[64]);
// The same through one given path; false when the machine lacks it. All
// paths give the same samples.
enum class IdctPath { kPortable, kSse2, kAvx2 };
bool InverseDctVia(IdctPath path, int16_t block[64]);

// The decoder keeps its coefficients transposed, column by column
// (coefficients[8 * u + v] holds horizontal frequency u of vertical
// frequency v), which spares the transform a transposition. These write
// the 8x8 samples to dst: Put saturates them to 0..255, Add adds them to
// what dst holds (a prediction) and saturates the sum. Both leave the
// coefficients zero, ready for the next block.
void InverseDctPut(int16_t coefficients[64], uint8_t* dst, ptrdiff_t stride);
void InverseDctAdd(int16_t coefficients[64], uint8_t* dst, ptrdiff_t stride);

// Raster position -> position in the transposed layout (and back).
constexpr int TransposedPosition(int raster) { return (raster & 7) * 8 + (raster >> 3); }

}  // namespace kiso::still
