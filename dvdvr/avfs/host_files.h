// Whole files of the host's file system that the plug-in reads and writes
// (the offline copy, thumbnail files): opened without following a link in
// the last component, read and written to the end.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dvdvr/avfs/avfs_status.h"

namespace kiso::avfs {


// kHostOpenFailed, kHostShortRead, kNoMemory.
Status ReadHostFile(const std::string& path, std::vector<uint8_t>& out);
// Created or replaced with mode 0600; kHostOpenFailed, kHostShortWrite.
Status WriteHostFile(const std::string& path, std::span<const uint8_t> data);
// Byte size of a regular file; -1 when it is missing.
int64_t HostFileSize(const std::string& path);

}  // namespace kiso::avfs
