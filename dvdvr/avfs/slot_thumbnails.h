// The thumbnail store and offline state of a disc slot: preparing it at
// mount, saving it (with the disc's navigation data) at unmount into the
// private offline-test folder, the offline copy of the navigation data,
// and the thumbnail calls by disc id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dvdvr/avfs/avfs_status.h"

namespace kiso::avfs {

struct DiscSlot;

enum ThumbPrepareMode : uint32_t { kThumbPrepareDisc = 0, kThumbPrepareFolder = 1, kThumbPrepareFolderFile = 2 };

inline constexpr size_t kMaxFolderPath = 260;

// Mode 2 loads `folder`/DVD_RTAV/VrThumb.ifo when it belongs to the
// folder's navigation data; 1 on success, 0 when it could not be loaded.
int PrepareThumbnails(DiscSlot& slot, uint32_t mode, const std::string& folder = {});
// Writes VrThumb.ifo (and, for a drive mount, the disc's navigation data)
// into the offline-test folder, then empties the store. Never fails.
void SaveThumbnails(DiscSlot& slot, uint32_t disc_id);

// The offline copy at an offline mount: creates VR_MANGR.ORG and
// VR_MANGR.IFO in an empty folder, else compares VR_MANGR.ORG with the
// disc's image (kOfflineMismatch when they differ).
Status CompareOfflineCopy(uint32_t disc_id, const std::string& folder);
Status SetOfflineFolder(uint32_t disc_id, const char* path);
// The offline image file of a slot: its folder and "/VR_MANGR.IFO".
std::string OfflineImagePath(const DiscSlot& slot);

// The disc's whole VR_MANGR.IFO.
Status ReadDiscIfo(uint32_t disc_id, std::vector<uint8_t>& image);

Status StoreThumbnail(uint32_t disc_id, uint32_t type, uint32_t vob_id, uint32_t offset, uint32_t value,
                      const uint8_t* picture);
Status FetchThumbnail(uint32_t disc_id, uint32_t type, uint32_t vob_id, uint32_t offset, uint32_t value,
                      uint8_t* picture);
void AdjustThumbnails(uint32_t disc_id, uint32_t type, uint32_t vob_number, uint32_t operation, uint32_t offset,
                      uint32_t sectors);

}  // namespace kiso::avfs
