// Lays a slot's tables out as a VR_MANGR.IFO image in the caller's buffer.
#pragma once

#include <cstdint>

#include "dvdvr/navpatch/nav_result.h"
#include "dvdvr/navpatch/nav_tables.h"

namespace vr::navpatch {

// The number of bytes WriteImage emits for the image.
size_t WrittenLength(const NavImage& image);

// Writes the tables back to back in image order, big-endian, with the
// fields that are not kept as zeros. On entry size is the buffer's size,
// on return the number of bytes written. An image that does not fit is
// refused with kOutputTooSmall before the buffer is touched, and size then
// holds the length it needs. On success the first min(size, 1 MiB) bytes
// of the buffer are cleared before the image goes in.
Result WriteImage(const NavImage& image, uint8_t* buffer, uint32_t& size);

}  // namespace vr::navpatch
