// Extent surgery on a VOB object's VRO file: removing a range of sectors
// by splitting and deleting extents, without copying AV data.
#pragma once

#include <cstdint>

#include "dvdvr/avfs/avfile.h"
#include "dvdvr/avfs/avfs_status.h"

namespace kiso::avfs {

// Removes `sectors` sectors of the file from `first` on. Every extent of
// the range is fetched and checked before the first edit; `removed` tells
// how many went when an edit fails part way. kEditFailed on any failure.
Status RemoveSectors(AvFileObject& obj, uint32_t first, uint32_t sectors, uint32_t* removed);

}  // namespace kiso::avfs
