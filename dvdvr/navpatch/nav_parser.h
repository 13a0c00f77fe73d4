// Turns a VR_MANGR.IFO image into the parsed tables of a slot, and frees
// them again. The image's size bounds every step: a table address, search
// pointer or count that leads past the end fails the table it belongs to.
#pragma once

#include <cstdint>
#include <span>

#include "dvdvr/navpatch/nav_result.h"
#include "dvdvr/navpatch/nav_tables.h"

namespace vr::navpatch {

// The validating mode also checks, before each record reached through a
// search pointer, that the pointers so far lie back to back.
enum class LoadMode : uint32_t { kPlain = 0, kValidating = 0x10001 };

// 0, kParseSlotBusy when the slot is in use, or the code of the first table
// that failed (kParseRtrVmgi .. kParseMnfit); a failed parse leaves the slot
// free and empty.
Result ParseImage(ImageSlot& slot, std::span<const uint8_t> image, LoadMode mode);

// Frees the slot's tables and marks it free; a free slot is left as it is.
Result ReleaseSlot(ImageSlot& slot);

}  // namespace vr::navpatch
