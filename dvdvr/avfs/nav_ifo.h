// The navigation data on the disc: VR_MANGR.IFO and its copy
// VR_MANGR.BUP, read and written as one byte image for the engine. Every
// image read or written rebuilds the disc's VOB tables. On an offline
// mount the image lives in the offline folder instead.
#pragma once

#include <cstdint>
#include <memory>

#include "dvdvr/avfs/avfs_status.h"

namespace kiso::avfs {

inline constexpr uint32_t kIfoRead = 1;
inline constexpr uint32_t kIfoWrite = 3;

// RTRIFO: an open IFO (or BUP). Owned by the caller from AVFS_OpenIFO to
// AVFS_CloseIFO.
struct RtrIfo {
    uint32_t disc_id = 0;
    uint32_t file = 0;  // id in the slot's open-file table; 0 offline
    uint32_t access = 0;
    uint32_t reserved0 = 0;
    uint32_t size_low = 0;
    uint32_t size_high = 0;
    uint32_t last_error = 0;
    uint32_t reserved1 = 0;

    uint64_t size() const { return uint64_t{size_high} << 32 | size_low; }
};
static_assert(sizeof(RtrIfo) == 32);

// Opens the IFO, or the BUP when the IFO cannot be opened, or when for
// reading the IFO is empty or holds no usable image while the BUP holds one.
std::unique_ptr<RtrIfo> AVFS_OpenIFO(uint32_t disc_id, uint32_t access, Status* status);
// Bytes delivered (size, which must equal the file's), 0 on failure.
uint32_t AVFS_ReadIFO(RtrIfo* ifo, uint8_t* buffer, uint32_t size);
// size on success (12 for a test image), 0 on failure. The file is
// written in place and then given its exact size; the BUP follows.
uint32_t AVFS_WriteIFO(RtrIfo* ifo, const uint8_t* buffer, uint32_t size);
// 0, or a status with the handle left open.
Status AVFS_CloseIFO(std::unique_ptr<RtrIfo>& ifo);

}  // namespace kiso::avfs
