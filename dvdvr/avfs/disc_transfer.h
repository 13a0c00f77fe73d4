// Copies between a mounted DVD-RAM and a folder of the host: the export of
// a disc's DVD-VR set (whole, or the programs of the transfer settings)
// into <folder>/DVD_RTAV, and the import of a folder's set onto a disc,
// replacing what is there or appended behind its programs. Each runs on
// the transfer's worker thread; the start answers in the caller's thread
// and `done` is set when the transfer has ended (at once when it fails to
// start).
#pragma once

#include <cstdint>
#include <vector>

#include "dvdvr/avfs/avfs_status.h"
#include "platform/sync/event.h"

namespace kiso::avfs {

// Export flag: files of the target folder may be overwritten.
inline constexpr uint32_t kExportOverwrite = 2;
// Import flags: bit 0 writes the folder's navigation data unchanged (and
// verifies the AV writes), bit 1 erases the disc first.
inline constexpr uint32_t kImportUnchanged = 1;
inline constexpr uint32_t kImportReplace = 2;

Status AVFS_ExportDisc(const char* device, const char* folder, sync::Event* done, uint32_t flags);
Status AVFS_ImportDisc(const char* device, const char* folder, sync::Event* done, uint32_t flags);

// Sectors moved per block between disc and folder.
inline constexpr uint32_t kTransferBlockSectors = 160;

// The whole navigation image of a mounted disc (its backup when the IFO
// is damaged); `present` is false when the disc holds neither file.
Status ReadDiscImage(uint32_t slot, std::vector<uint8_t>& image, bool* present);

}  // namespace kiso::avfs
