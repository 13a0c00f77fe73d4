// Resizing of still pictures: the exact area-average shrink measured in
// tenths of a source pixel, and a bilinear stretch with pixel centres aligned
// (source pixel i covers i .. i + 1, its centre at i + 0.5).
#pragma once

#include <cstdint>

#include "tv/app/dib_section.h"

namespace kiso::tvapp {

// Shrinks to width x height, neither larger than the source's. Each
// destination byte is the weighted sum of the source bytes under its span
// divided by the sum of the weights. The result has the source's depth;
// null for sizes out of range or without memory.
DibPtr AreaAverageShrink(const DibSection& source, int32_t width, int32_t height);

// Resamples to width x height in the source's depth: a triangle filter as
// wide as one source pixel when enlarging, widened to the scale factor when
// reducing, first along the rows and then along the columns.
DibPtr BilinearStretch(const DibSection& source, int32_t width, int32_t height);

}  // namespace kiso::tvapp
