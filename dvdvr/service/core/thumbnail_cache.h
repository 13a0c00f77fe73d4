// The per-disc thumbnail cache below the thumbnail folder:
//   VR_MANGR.IFO              the drive's navigation data, copied before a mount
//   %08X/VR_MANGR.IFO         the navigation data the disc's cache belongs to
//   %08X/THUMBNAIL.IDX        u32 count, then count entries {vob, frame, offset, uses}
//   %08X/THUMBNAIL.DAT        records {u32 flags 0, u32 size, pixels} each followed
//                             by the u32 entry count after its append
// Pixels are rows of width x 3 bytes (blue, green, red) padded to four
// bytes, bottom row first. The files come from an earlier run and are not
// trusted: a cache that does not hold together is started afresh.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dvdvr/service/core/unique_fd.h"
#include "kiso/bitmap.h"

namespace vr::service {

inline constexpr const char* kCacheNavigationFile = "VR_MANGR.IFO";
inline constexpr const char* kCacheIndexFile = "THUMBNAIL.IDX";
inline constexpr const char* kCacheDataFile = "THUMBNAIL.DAT";
// Disc folders kept by the pruning.
inline constexpr size_t kCacheDiscFolders = 10;
inline constexpr uint32_t kCacheLargestUseCount = 2147483647u;
inline constexpr int32_t kCacheFailure = int32_t(0x80004005);

struct ThumbnailEntry {
    uint32_t vob;
    uint32_t frame;
    uint32_t offset;  // of the record in THUMBNAIL.DAT
    uint32_t uses;
};
inline constexpr size_t kCacheEntrySize = 16;
inline constexpr size_t kCacheRecordHead = 8;

class ThumbnailCache {
public:
    // folder: the thumbnail folder (empty: no cache is kept); the size of
    // the pictures the cache holds.
    ThumbnailCache(std::string folder, int32_t width, int32_t height);
    ~ThumbnailCache();
    ThumbnailCache(const ThumbnailCache&) = delete;
    ThumbnailCache& operator=(const ThumbnailCache&) = delete;

    bool enabled() const { return !folder_.empty(); }
    bool open() const { return bool(data_); }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    const std::vector<ThumbnailEntry>& entries() const { return entries_; }
    // The folder of the disc whose cache is open ("" when none).
    const std::string& discFolder() const { return discFolder_; }

    // Before a mount: makes the thumbnail folder and keeps the drive's
    // navigation data in it.
    void PrepareMount(std::span<const uint8_t> navigation);
    // After the mount: opens the cache of the disc, or starts it afresh
    // when it belongs to other navigation data or does not hold together.
    // 0, or 0x80004005 when no cache can be kept for the disc.
    int32_t Open(uint32_t discId);
    // The picture of the keys, or null (a miss). A cache that cannot be
    // read is started afresh.
    kiso::BitmapPtr Lookup(uint32_t vob, uint32_t frame);
    // Adds a picture of the cache's size; 0, or the system error with
    // nothing added.
    int32_t Store(uint32_t vob, uint32_t frame, const kiso::Bitmap& picture);
    // Forgets every entry of this object or a later one.
    void RemoveFromVob(uint32_t vob);
    // At release: writes the index, closes the cache, keeps the drive's
    // navigation data (when given) beside it and prunes. 0 or the error of
    // the index write.
    int32_t Close(const std::vector<uint8_t>* navigation);
    // Removes disc folders without an index, and the least recently
    // written one when more than ten remain; removes the navigation copy.
    void Prune();

    // Bytes of one record's pixels.
    size_t PictureSize() const;

private:
    int32_t Reset();
    bool LoadIndex();
    void Drop();

    std::string folder_;  // with a trailing '/'
    int32_t width_;
    int32_t height_;
    std::string discFolder_;  // with a trailing '/'
    std::vector<ThumbnailEntry> entries_;
    UniqueFd data_;
};

// Whether two files hold the same bytes (compared block by block).
bool SameFileContent(const std::string& a, const std::string& b);

}  // namespace vr::service
