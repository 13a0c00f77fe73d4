// The interlace-to-progressive line conversion of a YUY2 picture (groups of
// four bytes Y0 U Y1 V). Even lines are copied. An odd line with a line
// below it is blended where it moves: in each group whose first luma differs
// from the line above by more than 24, Y0 = (2 x above + own + below) >> 2
// and likewise Y1, chroma kept; other groups are copied. The last line of an
// even height has no line below and is copied.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiso::ipcnv {

// Converts width x height pixels (width a multiple of 2) from source rows of
// sourcePitch bytes into destination rows of destinationPitch bytes; both
// pitches are at least width x 2.
void ConvertYuy2Lines(const uint8_t* source, size_t sourcePitch, uint8_t* destination,
                      size_t destinationPitch, uint32_t width, uint32_t height);

// The same, a byte at a time: the reference the fast form is held to.
void ConvertYuy2LinesPlain(const uint8_t* source, size_t sourcePitch, uint8_t* destination,
                           size_t destinationPitch, uint32_t width, uint32_t height);

}  // namespace kiso::ipcnv
