// The still-picture deinterlace filter: repairs the odd stored lines of a
// captured frame where they stand out from the lines above and below.
#pragma once

#include <cstdint>

#include "tv/app/dib_section.h"

namespace kiso::tvapp {

// A pixel filter for CDibBitmap::ApplyFilter: reads the source pixels
// described by the header and fills the (zeroed) destination of the same
// size; non-zero when the destination is to be taken.
//
// DeinterlaceStillFilter: for each line i = 0, 2, 4, ... with a line i + 2,
// a pixel of line i + 1 is blended from lines i and i + 2 when those two
// differ by less than 128 in each colour byte and it (as captured) differs
// from line i by more than 8 in one: byte = (above + below + weight x byte) / (weight + 2),
// and its left (from the third pixel on) and right neighbours likewise, each
// from its current destination value. 32-bit pixels are walked 4 bytes at a
// time and keep their fourth byte. A negative weight counts as 0.
int DeinterlaceStillFilter(const DibHeader& header, const uint8_t* source, uint8_t* destination,
                           int weight);

}  // namespace kiso::tvapp
