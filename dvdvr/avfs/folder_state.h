// What a disc slot keeps while it holds a hard-disk folder: the folder, the
// work-file flag and the folder's open-file table of host descriptors. The
// table is guarded by the slot's file-table lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/io/unique_fd.h"

namespace kiso::avfs {

// The size word of an open folder file: sectors in the low 31 bits, the
// writer mark in bit 31.
inline constexpr uint32_t kWriterMark = 0x80000000;
inline constexpr uint32_t kSizeMask = 0x7FFFFFFF;

struct FolderFile {
    std::string name;  // below the folder, e.g. "/DVD_RTAV/VR_MOVIE.VRO01"
    uint32_t id = 0;
    kiso::io::UniqueFd fd;  // holds an exclusive flock while open
    uint32_t mode = 0;
    uint32_t size = 0;  // the size word
};

struct FolderState {
    std::string root;        // the folder, an absolute path without a trailing "/"
    bool work_file = false;  // NavDup.ifo is kept up to date
    std::vector<FolderFile> files;
    uint32_t last_id = 0;
};

}  // namespace kiso::avfs
