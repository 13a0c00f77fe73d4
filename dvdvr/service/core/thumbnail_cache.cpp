/*
 * Keeps thumbnail pictures on disk, one folder per disc. PrepareMount saves the disc's navigation
 * data at the top, Open compares it with the copy in the disc's folder and either loads the index
 * or starts the folder afresh, Lookup and Store then work on the open data file, and Close writes
 * the index and prunes old folders. New entries and use counts live in memory until Close. While
 * no data file is open, Lookup finds nothing and Store does nothing yet reports success, so a
 * failed Open does not stop the callers.
 */
#include "dvdvr/service/core/thumbnail_cache.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/home/home.h"
#include "platform/io/full_io.h"
#include "vr/vr_service.h"

namespace vr::service {
namespace {

constexpr size_t kCompareBlock = 2048;
constexpr const char* kDiscFiles[] = {kCacheNavigationFile, kCacheIndexFile, kCacheDataFile};
static_assert(kCacheEntrySize == 4 * sizeof(uint32_t));

// Falls back on kCacheFailure when a failed call left errno at 0.
int32_t SystemError() { return errno ? int32_t(errno) : kCacheFailure; }

UniqueFd OpenRead(const std::string& path) { return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)); }

// Anything but a regular file gives -1 too, which the callers' lower bounds turn away.
off_t SizeOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

// Copies the bytes into a new file of that name (replacing one that is there).
bool WriteCopy(const std::string& path, std::span<const uint8_t> bytes) {
    ::unlink(path.c_str());
    return kiso::io::WriteFileWhole(path, O_TRUNC | O_NOFOLLOW, 0600, bytes.data(), bytes.size());
}

bool CopyFile(const std::string& from, const std::string& to) {
    UniqueFd in = OpenRead(from);
    if (!in) return false;
    ::unlink(to.c_str());
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out) return false;
    uint8_t block[kCompareBlock];
    while (true) {
        const ssize_t n = ::read(in.get(), block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!kiso::io::WriteFull(out.get(), block, size_t(n))) return false;
    }
}

// Reads up to a block; the count, or -1.
ssize_t ReadBlock(int fd, uint8_t* block) {
    size_t got = 0;
    // A read may return fewer bytes than asked. Filling the block means a short count comes at the
    // end of the file, which lets SameFileContent compare counts and blocks directly.
    while (got < kCompareBlock) {
        const ssize_t n = ::read(fd, block + got, kCompareBlock - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += size_t(n);
    }
    return ssize_t(got);
}

void Put(uint8_t* p, uint32_t v) { Put32(p, 0, v); }

// Removes the three files of a disc folder and the folder; links are
// removed as links, never followed.
void RemoveDiscFolder(int parent, const char* name) {
    const int dir = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir >= 0) {
        // Any other file in the folder is left, and then the folder stays as well, since a
        // directory that is not empty cannot be removed.
        for (const char* file : kDiscFiles) ::unlinkat(dir, file, 0);
        ::close(dir);
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

bool SameFileContent(const std::string& a, const std::string& b) {
    UniqueFd fa = OpenRead(a), fb = OpenRead(b);
    if (!fa || !fb) return false;
    uint8_t ba[kCompareBlock], bb[kCompareBlock];
    while (true) {
        const ssize_t na = ReadBlock(fa.get(), ba), nb = ReadBlock(fb.get(), bb);
        if (na < 0 || nb < 0 || na != nb) return false;
        if (na == 0) return true;
        if (std::memcmp(ba, bb, size_t(na)) != 0) return false;
    }
}

ThumbnailCache::ThumbnailCache(std::string folder, int32_t width, int32_t height)
    : folder_(std::move(folder)), width_(width), height_(height) {
    // An empty folder gets no slash, which would make it the root directory.
    if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
    if (width_ < 1 || height_ < 1 || width_ > kiso::Bitmap::kMaxSide || height_ > kiso::Bitmap::kMaxSide)
        folder_.clear();
}

ThumbnailCache::~ThumbnailCache() = default;

size_t ThumbnailCache::PictureSize() const { return kiso::Bitmap::RowStride(width_) * size_t(height_); }

// Must come before Open, which compares against this copy. Errors are not reported here; without
// the copy Open ends in a failed Reset.
void ThumbnailCache::PrepareMount(std::span<const uint8_t> navigation) {
    if (!enabled()) return;
    if (!kiso::home::MakeDirs(folder_)) return;
    (void)WriteCopy(folder_ + kCacheNavigationFile, navigation);
}

void ThumbnailCache::Drop() {
    data_.reset();
    entries_.clear();
}

int32_t ThumbnailCache::Open(uint32_t discId) {
    Drop();
    discFolder_.clear();
    if (!enabled()) return kOk;
    char name[16];
    std::snprintf(name, sizeof name, "%08X/", unsigned(discId));
    discFolder_ = folder_ + name;
    // Equal navigation data is taken to mean that the disc has not changed since the folder was
    // written, so its stored frames still match.
    if (SameFileContent(discFolder_ + kCacheNavigationFile, folder_ + kCacheNavigationFile) && LoadIndex())
        return kOk;
    return Reset();
}

// Reads the index and opens the data file; true when the two hold together.
bool ThumbnailCache::LoadIndex() {
    UniqueFd index = OpenRead(discFolder_ + kCacheIndexFile);
    if (!index) return false;
    const off_t indexSize = SizeOf(index.get());
    uint8_t head[4];
    if (indexSize < 4 || !kiso::io::ReadFull(index.get(), head, 4)) return false;
    // An index of 52 bytes leaves 48 after the count, room for 3 entries of 16 bytes; a count of 4
    // is refused before memory is sized by it.
    const uint64_t count = Get32(head, 0);
    // The count cannot exceed what the file holds.
    if (count > uint64_t(indexSize - 4) / kCacheEntrySize) return false;
    std::vector<uint8_t> bytes(size_t(count) * kCacheEntrySize);
    if (!kiso::io::ReadFull(index.get(), bytes.data(), bytes.size())) return false;

    data_.reset(::open((discFolder_ + kCacheDataFile).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!data_) return false;
    const off_t dataSize = SizeOf(data_.get());
    uint8_t tail[4];
    // The data file ends with the number of entries at the last Store, which must equal the
    // index's count. A data file without a record is too short to pass, so a cache closed empty is
    // set up anew.
    if (dataSize < 4 || !kiso::io::PreadFull(data_.get(), tail, 4, dataSize - 4) || Get32(tail, 0) != count) {
        data_.reset();
        return false;
    }
    // Every record lies whole before the trailing count and has the size
    // of the cache's pictures.
    const uint64_t recordEnd = kCacheRecordHead + PictureSize();
    entries_.reserve(size_t(count) + 10);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = bytes.data() + i * kCacheEntrySize;
        const ThumbnailEntry entry{Get32(e, 0), Get32(e, 4), Get32(e, 8), Get32(e, 12)};
        uint8_t record[kCacheRecordHead];
        // Added in 64 bits, so a large offset cannot wrap. One record of another picture size
        // refuses the whole cache.
        if (uint64_t(entry.offset) + recordEnd + 4 > uint64_t(dataSize) ||
            !kiso::io::PreadFull(data_.get(), record, sizeof record, entry.offset) || Get32(record, 0) != 0 ||
            Get32(record, 4) != PictureSize()) {
            Drop();
            return false;
        }
        entries_.push_back(entry);
    }
    return true;
}

int32_t ThumbnailCache::Reset() {
    // The folder name is kept aside and set again at the end, so a failure on the way leaves the
    // cache closed. The index is removed ahead of the rebuilding: without it a half-built folder
    // cannot load later.
    const std::string disc = discFolder_;
    Drop();
    discFolder_.clear();
    ::unlink((disc + kCacheIndexFile).c_str());
    if (!kiso::home::MakeDirs(disc) || !CopyFile(folder_ + kCacheNavigationFile, disc + kCacheNavigationFile))
        return kCacheFailure;
    ::unlink((disc + kCacheDataFile).c_str());
    data_.reset(::open((disc + kCacheDataFile).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!data_) return kCacheFailure;
    discFolder_ = disc;
    return kOk;
}

kiso::BitmapPtr ThumbnailCache::Lookup(uint32_t vob, uint32_t frame) {
    if (!data_) return nullptr;
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const ThumbnailEntry& e) { return e.vob == vob && e.frame == frame; });
    if (it == entries_.end()) return nullptr;
    if (it->uses < kCacheLargestUseCount) ++it->uses;
    const size_t size = PictureSize();
    const off_t dataSize = SizeOf(data_.get());
    uint8_t head[kCacheRecordHead];
    kiso::BitmapPtr picture = kiso::Bitmap::Create(width_, height_);
    // The size is tested for -1 before the cast, which would make it huge.
    bool ok = picture && dataSize >= 0 && uint64_t(it->offset) + sizeof head + size <= uint64_t(dataSize) &&
              kiso::io::PreadFull(data_.get(), head, sizeof head, it->offset) && Get32(head, 4) == size;
    std::vector<uint8_t> pixels;
    if (ok) {
        pixels.resize(size);
        ok = kiso::io::PreadFull(data_.get(), pixels.data(), size, off_t(it->offset) + off_t(sizeof head));
    }
    // One unreadable record discards the whole cache, not just its entry; Reset also empties the
    // list the iterator points into.
    if (!ok) {
        (void)Reset();
        return nullptr;
    }
    // Stored bottom row first; the bitmap runs top-down.
    const size_t stride = picture->Stride();
    for (int y = 0; y < height_; ++y)
        std::memcpy(picture->Row(height_ - 1 - y), pixels.data() + size_t(y) * stride, stride);
    return picture;
}

int32_t ThumbnailCache::Store(uint32_t vob, uint32_t frame, const kiso::Bitmap& picture) {
    if (!data_) return kOk;
    if (picture.Width() != width_ || picture.Height() != height_) return kInvalidParameter;
    const off_t end = SizeOf(data_.get());
    // Offsets are 32-bit in the index.
    if (end < 0 || uint64_t(end) + kCacheRecordHead + PictureSize() + 4 > 0xFFFFFFFFull) return kCacheFailure;
    const size_t stride = picture.Stride();
    std::vector<uint8_t> record(kCacheRecordHead + PictureSize() + 4);
    Put(record.data(), 0);
    Put(record.data() + 4, uint32_t(PictureSize()));
    for (int y = 0; y < height_; ++y)
        std::memcpy(record.data() + kCacheRecordHead + size_t(y) * stride, picture.Row(height_ - 1 - y), stride);
    // Becomes the new end of the file. If the process ends after a fourth Store but before Close,
    // an index on disk that says 3 no longer agrees with this 4, and the next Open starts anew.
    Put(record.data() + record.size() - 4, uint32_t(entries_.size() + 1));
    size_t written = 0;
    while (written < record.size()) {
        const ssize_t n = ::pwrite(data_.get(), record.data() + written, record.size() - written, end + off_t(written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Taken before ftruncate, which may change errno.
            const int32_t error = n < 0 ? SystemError() : kCacheFailure;
            // Nothing of a failed append stays behind.
            (void)::ftruncate(data_.get(), end);
            return error;
        }
        written += size_t(n);
    }
    if (entries_.size() == entries_.capacity()) entries_.reserve(entries_.size() + 10);
    // The offset is the old end of the file. Counts of earlier records stay between the records
    // and are not read again.
    entries_.push_back(ThumbnailEntry{vob, frame, uint32_t(end), 0});
    return kOk;
}

void ThumbnailCache::RemoveFromVob(uint32_t vob) {
    // Later objects go too: 5 drops 5 and 6 and keeps 4. The pixels stay in the data file, where
    // no entry points to them any more.
    std::erase_if(entries_, [&](const ThumbnailEntry& e) { return e.vob >= vob; });
}

// With navigation given, the disc's folder keeps that as its copy, so the next Open compares with
// the disc as it was left; with null the earlier copy remains.
int32_t ThumbnailCache::Close(const std::vector<uint8_t>* navigation) {
    if (!enabled()) return kOk;
    int32_t result = kOk;
    if (data_) {
        std::vector<uint8_t> index(4 + entries_.size() * kCacheEntrySize);
        Put(index.data(), uint32_t(entries_.size()));
        for (size_t i = 0; i < entries_.size(); ++i) {
            uint8_t* e = index.data() + 4 + i * kCacheEntrySize;
            const ThumbnailEntry& entry = entries_[i];
            Put(e, entry.vob);
            Put(e + 4, entry.frame);
            Put(e + 8, entry.offset);
            Put(e + 12, entry.uses);
        }
        const std::string path = discFolder_ + kCacheIndexFile;
        ::unlink(path.c_str());
        // Cleared so that SystemError does not report an error from an earlier call, such as the
        // unlink of a missing file.
        errno = 0;
        if (!kiso::io::WriteFileWhole(path, O_TRUNC | O_NOFOLLOW, 0600, index.data(), index.size())) {
            result = SystemError();
            ::unlink(path.c_str());
            // Without an index the folder cannot load, so the next Open builds it again.
            Drop();
            discFolder_.clear();
            return result;
        }
        if (navigation) (void)WriteCopy(discFolder_ + kCacheNavigationFile, *navigation);
    }
    Drop();
    discFolder_.clear();
    Prune();
    return result;
}

// Run between Open and Close it could remove the current disc's folder, which has no index after a
// Reset. A run drops at most one folder for its age, so a larger surplus shrinks by one each time.
void ThumbnailCache::Prune() {
    if (!enabled()) return;
    const int top = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) return;
    // closedir closes the descriptor it was given, and top is still needed after it.
    DIR* dir = ::fdopendir(::dup(top));
    if (dir) {
        std::vector<std::string> kept;
        std::string oldest;
        timespec oldestTime{};
        while (dirent* d = ::readdir(dir)) {
            if (d->d_name[0] == '.') continue;
            struct stat st {};
            if (::fstatat(top, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
            const int sub = ::openat(top, d->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) continue;
            struct stat index {};
            const bool hasIndex =
                ::fstatat(sub, kCacheIndexFile, &index, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(index.st_mode);
            ::close(sub);
            if (!hasIndex) {
                RemoveDiscFolder(top, d->d_name);
                continue;
            }
            kept.emplace_back(d->d_name);
            const timespec t = index.st_mtim;
            // The first folder kept starts the search; nanoseconds decide within the same second.
            if (kept.size() == 1 || t.tv_sec < oldestTime.tv_sec ||
                (t.tv_sec == oldestTime.tv_sec && t.tv_nsec < oldestTime.tv_nsec)) {
                oldest = d->d_name;
                oldestTime = t;
            }
        }
        ::closedir(dir);
        if (kept.size() > kCacheDiscFolders) RemoveDiscFolder(top, oldest.c_str());
    }
    ::unlinkat(top, kCacheNavigationFile, 0);
    ::close(top);
}

}  // namespace vr::service
