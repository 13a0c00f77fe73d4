// Directories: the file identifier descriptors (FIDs) a directory's data
// holds, read and edited through a cursor; path walks from the file set's
// root; and the creation, removal and renaming of entries with their link
// counts, unique ids and the volume's file and directory counts.
#pragma once

#include "dvdvr/udf/dstring.h"
#include "dvdvr/udf/file_entry.h"
#include "dvdvr/udf/name_cache.h"
#include "dvdvr/udf/request_context.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace kiso::udf {

inline constexpr uint32_t kErrNotFound = 0x1012;
inline constexpr uint32_t kErrAlreadyExists = 0x1013;
inline constexpr uint32_t kErrNotDirectory = 0x1015;
inline constexpr uint32_t kErrEndOfDirectory = 0x1018;
inline constexpr uint32_t kErrNameTooLong = 0x1019;
inline constexpr uint32_t kErrDirectoryNotEmpty = 145;  // the system's "directory not empty"
inline constexpr uint32_t kErrBadFid = 0x2204;
inline constexpr uint32_t kErrFidMoved = 0x2205;

// FID characteristics.
inline constexpr uint8_t kFidHidden = 0x01, kFidDirectory = 0x02, kFidDeleted = 0x04, kFidParent = 0x08;
inline constexpr size_t kFidFixedSize = 38;
inline constexpr uint16_t kFidImplUseSize = 32;

// Seek targets of `FID_Seek`.
inline constexpr int64_t kSeekStay = -7, kSeekNext = -6, kSeekEnd = -5, kSeekRewind = -4;

struct DirCursor {
    IcbObject* dir = nullptr;
    int64_t position = 0;
    int64_t end = 0;        // after the last FID that is not deleted, as far as seen
    uint32_t length = 0;    // of the current FID
    bool loaded = false;
    FidInfo current;
};

std::unique_ptr<DirCursor> OpenDirCursor(RequestContext& ctx, IcbObject& dir);
int64_t FID_Seek(RequestContext& ctx, DirCursor& cursor, int64_t where);
bool ReadFidInfo(RequestContext& ctx, DirCursor& cursor, FidInfo& out);
bool UpdateFid(RequestContext& ctx, DirCursor& cursor, const FidInfo& fid);
bool DeleteFid(RequestContext& ctx, DirCursor& cursor);
bool AppendFid(RequestContext& ctx, DirCursor& cursor, FidInfo& fid);

using PathComponents = std::vector<DString>;
// Splits a "\"-separated path into its components.
PathComponents SplitPath(std::string_view path);

// Looks the path up from the root: the entry's FID (the root's own for an
// empty path). Errors: 0x1012 last component missing, 0x1018 an
// intermediate one, 0x1015 a component below a file.
bool LookupPath(RequestContext& ctx, const PathComponents& path, FidInfo& out);

bool CreateEntry(RequestContext& ctx, const PathComponents& path, uint16_t strategy, uint8_t file_type, bool hidden);
bool RemoveEntry(RequestContext& ctx, const PathComponents& path);
bool RenameEntry(RequestContext& ctx, const PathComponents& from, const PathComponents& to);

// Every live entry of a directory, in order.
bool ListDirectory(RequestContext& ctx, uint32_t directory_block, std::vector<FidInfo>& out);

}  // namespace kiso::udf
