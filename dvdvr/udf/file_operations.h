// The request handlers of the FS_ file operations: mounting and
// unmounting drive letters, opening, reading, writing, seeking, measuring
// and closing files, and creating, removing and renaming entries, on the
// UDF volume of a mounted drive.
#pragma once

#include "dvdvr/udf/av_extent_lists.h"
#include "dvdvr/udf/directory.h"
#include "dvdvr/udf/file_entry.h"
#include "dvdvr/udf/library_frame.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kiso::udf {

inline constexpr uint32_t kErrFileNotFound = 2;  // a directory opened as a file
inline constexpr uint32_t kErrWriteProtect = 19;
inline constexpr uint32_t kErrAlreadyMounted = 85;  // the letter is in use

// File attribute bits.
inline constexpr uint32_t kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04, kAttrDirectory = 0x10,
                          kAttrArchive = 0x20;

// Open modes.
inline constexpr uint32_t kOpenRead = 1, kOpenWrite = 2, kOpenAvStream = 0x100;

struct OpenFileState {
    std::unique_ptr<LockHandle> lock;
    IcbObject* icb = nullptr;  // shared through the lock node
    uint32_t use = 0;          // bit 0 written, bit 1 read or written
    uint32_t access = 0;       // 1 read, 0x11 write, | 0x100 AV stream file
    uint32_t attributes = 0;
    PathComponents path;
    IcbInfo info;
    FidInfo fid;
    uint64_t position = 0;
    uint64_t size = 0;
    std::unique_ptr<AvFile> av;
};

// The volume name as text: at most as many bytes as the identifier holds.
std::string VolumeNameText(const DriveMount& m);
// Writes the name, with its terminating zero, into a caller's buffer (none:
// nothing is written).
void PutVolumeName(const std::string& text, char* out);

// Fills a disc-information record for the mount from the drive and the
// volume; its rate and name buffer are taken as given. False when the
// volume summary cannot be read.
bool FillDiscInfo(RequestContext& ctx, DriveMount& m, FsDiscInfo& info);

// Every open handle of the file whose entry is `icb` takes `size` as the
// file's size (its position kept inside it), after a change of the file
// through one of them; `grow_only` leaves larger sizes as they are.
void ShareFileSize(Frame& frame, const IcbObject* icb, uint64_t size, bool grow_only = false);

void InstallFileOperationHandlers(Frame& frame);

}  // namespace kiso::udf
