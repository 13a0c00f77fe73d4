// Stretching a 24-bit picture to another size, each colour averaged over the
// area an output pixel covers.
#pragma once

#include "kiso/bitmap.h"

namespace vr::service {

// The picture at width x height, or null when it cannot be made.
kiso::BitmapPtr StretchPicture(const kiso::Bitmap& source, int width, int height);

}  // namespace vr::service
