// What file system a drive's medium holds, read from the medium itself:
// the UDF volume recognition sequence and the FAT boot sector. It stands in
// for the file-system name of a drive's volume information, which a mount
// that found no DVD-VR UDF volume reports to the user.
#pragma once

#include <span>
#include <string>

#include "dvdvr/avfs/pi_results.h"

namespace kiso::avfs {

enum class ForeignFs { kUnknown, kUdf, kFat32, kFat };

// The file system of the first sectors of a medium (at least the boot
// sector; the UDF recognition sequence from 32 KiB on).
ForeignFs ProbeFileSystem(std::span<const uint8_t> head);
// The device or image file behind a drive letter of the UDF library's
// drive list; empty when it cannot be told.
std::string DrivePath(char letter);
// The mount answer for a medium without a DVD-VR UDF volume.
PiResult ForeignFsCode(char letter);

}  // namespace kiso::avfs
