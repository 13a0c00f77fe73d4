// The .rcx side-file image: its chunks, the parser that holds a copy of
// each chunk, the validation against the media file, and the defaults of a
// new record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tv/clipfile.h"

namespace kiso::clipfile {

// Internal result codes; Public() maps them to what the exports return.
enum : uint32_t {
    kOk = 0,
    kJobFailed = 0xC000FFFF,
    kInvalidParameter = 0xC000FFFD,
    kOutOfMemory = 0xC000FFFC,
    kBadChunk = 0xC000FFFB,
    kUnknownChunk = 0xC000FFFA,
    kMediaMismatch = 0xC000FFF8,
    kSideFileInvalid = 0xC000FFF4,
    kOpenFailed = 0xC000FEFF,
    kWriteFault = 0xC000FEFD,
    kDeleteFailed = 0xC000FEFC,
    kMoveFailed = 0xC000FEFA,
    kDiskFull = 0xC000FEF9,
};
int32_t Public(uint32_t internal);

constexpr size_t kRecordSize = RCX_RECORD_SIZE;
constexpr size_t kHeaderChunkSize = 512;
constexpr size_t kVideoChunkSize = 20;
constexpr size_t kAudioChunkSize = 20;
constexpr size_t kExtraChunkSize = 16;
static_assert(kHeaderChunkSize + kVideoChunkSize + kAudioChunkSize + kExtraChunkSize == kRecordSize);
static_assert(RCX_OFS_VIDEO_BITRATE + 4 + kAudioChunkSize + kExtraChunkSize == kRecordSize);

uint32_t GetU32(const uint8_t* p);
void PutU32(uint8_t* p, uint32_t v);
uint64_t GetU64(const uint8_t* p);
void PutU64(uint8_t* p, uint64_t v);

// One chunk, copied out of an image.
class ChunkHolder {
public:
    // Copies the chunk at `offset` if it stands wholly within the image with
    // the expected tag and a non-negative length.
    bool Take(std::span<const uint8_t> image, size_t offset, uint32_t tag);
    bool present() const { return !bytes_.empty(); }
    size_t size() const { return bytes_.size(); }
    const uint8_t* data() const { return bytes_.data(); }
    uint32_t tag() const { return GetU32(bytes_.data()); }
    // Appends the whole chunk; kUnknownChunk for a tag that is not ours.
    uint32_t WriteTo(std::vector<uint8_t>* out) const;

private:
    std::vector<uint8_t> bytes_;
};

// The chunks of one image, found in their fixed order.
class RecordParser {
public:
    // Finds the header and the chunks its flags name; kBadChunk when one of
    // them is missing or does not fit.
    uint32_t Parse(std::span<const uint8_t> image);
    // Checks the attribute bytes of the chunks found (kInvalidParameter).
    uint32_t CheckAttributes() const;
    // The chunks in file order: header, then video, audio, extra as named.
    uint32_t Write(std::vector<uint8_t>* out) const;

    uint32_t flags() const { return GetU32(header_.data() + RCX_OFS_CHUNK_FLAGS); }
    const ChunkHolder& header() const { return header_; }

private:
    ChunkHolder header_, video_, audio_, extra_;
};

// The stored media name, checked to be one plain name in the side file's
// folder: kInvalidParameter for an empty name, ".", "..", one holding "/",
// or bytes that are not CP932.
uint32_t StoredMediaName(const RecordParser& parser, std::string* utf8_name);

// Parses, checks the media file in the folder open as `dir_fd` (it must be
// a regular file of exactly the stored, non-zero size) and the attributes.
uint32_t Validate(std::span<const uint8_t> image, int dir_fd, RecordParser* parser);

// Writes the media name (CP932, at most 255 bytes) into the image.
uint32_t PutMediaName(uint8_t* image, const std::string& utf8_name);
// Writes the creation-time fields.
void PutCreationTime(uint8_t* image, int64_t unix_seconds);
// Fills a zeroed image with header, chunks and their defaults.
void FillDefaults(uint8_t* image, uint32_t kind, uint32_t record_size);

// Path helpers: the folder part (without the last "/"; "." when there is
// none) and the last component.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);

// A media file's creation time in seconds: its birth time where the file
// system keeps one, else its modification time.
bool CreationTime(int dir_fd, const char* path, int64_t* unix_seconds);

}  // namespace kiso::clipfile
