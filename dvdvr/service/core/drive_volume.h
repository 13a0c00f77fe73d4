// The drive of a port reached directly through the UDF library, by its
// letter, outside any mount of the engine: whether its medium carries a
// readable volume, and a copy of its navigation file.
#pragma once

#include <cstdint>
#include <vector>

namespace vr::service {

// Whether the medium in the drive (0 = A:) holds a volume that mounts.
bool DriveVolumeReadable(uint32_t driveIndex);

// The drive's DVD_RTAV/VR_MANGR.IFO; false when the volume or the file
// cannot be read, or the file is larger than a navigation file can be.
bool ReadDriveNavigation(uint32_t driveIndex, std::vector<uint8_t>& out);

}  // namespace vr::service
