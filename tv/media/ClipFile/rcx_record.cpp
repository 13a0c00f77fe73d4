/*
 * Builds, parses and checks the byte image of a side file: a header chunk, then optional video,
 * audio and extra chunks. FillDefaults lays out a new image, and PutMediaName and PutCreationTime
 * fill in header fields. In the other direction Validate runs the parser, compares the named media
 * file with the stored size and checks the attribute bytes; Write then emits the parsed chunks.
 * Parse must succeed before the parser's other methods or StoredMediaName are used, because they
 * index into the chunks without checking lengths.
 */
#include "tv/media/ClipFile/rcx_record.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

#include "platform/clock/clock.h"
#include "platform/text/cp932.h"

namespace kiso::clipfile {

namespace {

// Each chunk must reach far enough to hold the fields read from it.
constexpr size_t kHeaderMinSize = RCX_OFS_CHUNK_FLAGS + 4;
// Sizes count from the chunk's start, including its 8 bytes of tag and length. The last video byte
// read is v[15] and the last audio byte a[17], which gives 16 and 18.
constexpr size_t kVideoMinSize = RCX_OFS_VIDEO_FLAG - kHeaderChunkSize + 1;
constexpr size_t kAudioMinSize = RCX_OFS_AUDIO_FLAG - kHeaderChunkSize - kVideoChunkSize + 1;
static_assert(kVideoMinSize == 16 && kAudioMinSize == 18);

bool InSet(uint8_t v, std::initializer_list<uint8_t> set) {
    return std::find(set.begin(), set.end(), v) != set.end();
}

}  // namespace

// The mapping loses detail: kBadChunk and kUnknownChunk both become 11. A code without a case
// passes through with its bits unchanged.
int32_t Public(uint32_t internal) {
    switch (internal) {
    case 0: return 0;
    case 0xC000FFFF: return RCX_E_FAIL;
    case 0xC000FFFE: return 1605;
    case 0xC000FFFD: return 87;
    case 0xC000FFFC: return 14;
    case 0xC000FFFB: return 11;
    case 0xC000FFFA: return 11;
    case 0xC000FFF9: return 2;
    case 0xC000FFF8: return 2;
    case 0xC000FFF7: return 170;
    case 0xC000FFF6: return static_cast<int32_t>(0x80028016u);
    case 0xC000FFF5: return 50;
    case 0xC000FFF4: return 1006;
    case 0xC000FEFF: return 110;
    case 0xC000FEFE: return 30;
    case 0xC000FEFD: return 29;
    case 0xC000FEFC: return RCX_E_ACCESSDENIED;
    case 0xC000FEFB: return 266;
    case 0xC000FEFA: return 266;
    case 0xC000FEF9: return 112;
    case 0xFFFFFFFF: return RCX_E_FAIL;
    default: return static_cast<int32_t>(internal);
    }
}

// Assembling single bytes fixes the order as little-endian on any host and needs no alignment: 78
// 56 34 12 reads as 0x12345678.
uint32_t GetU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// The upper half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
uint64_t GetU64(const uint8_t* p) { return GetU32(p) | uint64_t(GetU32(p + 4)) << 32; }
void PutU64(uint8_t* p, uint64_t v) {
    PutU32(p, static_cast<uint32_t>(v));
    PutU32(p + 4, static_cast<uint32_t>(v >> 32));
}

bool ChunkHolder::Take(std::span<const uint8_t> image, size_t offset, uint32_t tag) {
    // Clearing first means a failed Take leaves the chunk absent, even when the holder is reused.
    bytes_.clear();
    if (offset > image.size() || image.size() - offset < 8) return false;
    const uint8_t* p = image.data() + offset;
    int32_t length = static_cast<int32_t>(GetU32(p + 4));
    if (GetU32(p) != tag || length < 0) return false;
    // The length excludes the 8 leading bytes. At offset 552 of a 568-byte image a length of 8
    // just fits and 9 is refused. Subtracting from the image size, already known to be large
    // enough, avoids overflow.
    if (image.size() - offset - 8 < static_cast<size_t>(length)) return false;
    bytes_.assign(p, p + 8 + static_cast<size_t>(length));
    return true;
}

// Reading the tag needs a chunk that is present.
uint32_t ChunkHolder::WriteTo(std::vector<uint8_t>* out) const {
    uint32_t t = tag();
    if (t != RCX_HEADER_TAG && t != RCX_VIDEO_TAG && t != RCX_AUDIO_TAG && t != RCX_EXTRA_TAG) return kUnknownChunk;
    out->insert(out->end(), bytes_.begin(), bytes_.end());
    return kOk;
}

// With all chunks at their default sizes, pos goes 512, 532, 552. If the video chunk is absent,
// pos stays at 512 and the audio chunk is looked for there.
uint32_t RecordParser::Parse(std::span<const uint8_t> image) {
    if (!header_.Take(image, 0, RCX_HEADER_TAG) || header_.size() < kHeaderMinSize) return kBadChunk;
    const uint32_t named = flags();
    size_t pos = header_.size();
    // Each optional chunk stands behind those before it that are present,
    // whether or not the flags name them.
    if (video_.Take(image, pos, RCX_VIDEO_TAG)) pos += video_.size();
    if (audio_.Take(image, pos, RCX_AUDIO_TAG)) pos += audio_.size();
    extra_.Take(image, pos, RCX_EXTRA_TAG);
    // The tag values also serve as masks on the flags. A chunk that is present but not named is
    // tolerated here and dropped by Write. The extra chunk has no minimum size because no field is
    // read from it.
    if ((named & RCX_VIDEO_TAG) && (!video_.present() || video_.size() < kVideoMinSize)) return kBadChunk;
    if ((named & RCX_AUDIO_TAG) && (!audio_.present() || audio_.size() < kAudioMinSize)) return kBadChunk;
    if ((named & RCX_EXTRA_TAG) && !extra_.present()) return kBadChunk;
    return kOk;
}

// Indexes count from the chunk's start, so 8 is the first byte behind tag and length. Chunks the
// flags do not name are not examined.
uint32_t RecordParser::CheckAttributes() const {
    const uint32_t named = flags();
    if (named & RCX_VIDEO_TAG) {
        const uint8_t* v = video_.data();
        if (v[8] > 1 || v[9] > 1 || !InSet(v[10], {0, 1, 2, 4, 7, 8, 11, 13}) || v[14] > 5 || v[15] > 1)
            return kInvalidParameter;
    }
    if (named & RCX_AUDIO_TAG) {
        const uint8_t* a = audio_.data();
        // For a[11] the values 0 to 7 and 9 pass, and 8 is refused.
        if (!InSet(a[8], {0, 2, 3, 4}) || !InSet(a[10], {0, 1, 3}) || !(a[11] <= 7 || a[11] == 9) || a[12] < 1 ||
            a[12] > 14 || a[16] > 2 || a[17] > 1)
            return kInvalidParameter;
    }
    return kOk;
}

uint32_t RecordParser::Write(std::vector<uint8_t>* out) const {
    const uint32_t named = flags();
    uint32_t rc = header_.WriteTo(out);
    if (rc == kOk && (named & RCX_VIDEO_TAG)) rc = video_.WriteTo(out);
    if (rc == kOk && (named & RCX_AUDIO_TAG)) rc = audio_.WriteTo(out);
    if (rc == kOk && (named & RCX_EXTRA_TAG)) rc = extra_.WriteTo(out);
    return rc;
}

uint32_t StoredMediaName(const RecordParser& parser, std::string* utf8_name) {
    const char* field = reinterpret_cast<const char*>(parser.header().data() + RCX_OFS_MEDIA_NAME);
    // A name may fill the field with no terminating zero, so the search for its end is bounded.
    std::string_view cp932(field, strnlen(field, RCX_MEDIA_NAME_BYTES));
    if (!text::Cp932ToUtf8(cp932, utf8_name)) return kInvalidParameter;
    // Callers join this name to a folder and may delete the result, so it must not lead to another
    // folder or to the folder itself.
    if (utf8_name->empty() || *utf8_name == "." || *utf8_name == ".." ||
        utf8_name->find('/') != std::string::npos)
        return kInvalidParameter;
    return kOk;
}

// The order decides which error is reported: a record with both a wrong media size and a bad
// attribute answers kMediaMismatch. The parser stays filled for the caller, as SaveFile needs it
// for Write.
uint32_t Validate(std::span<const uint8_t> image, int dir_fd, RecordParser* parser) {
    uint32_t rc = parser->Parse(image);
    if (rc != kOk) return rc;
    std::string name;
    if ((rc = StoredMediaName(*parser, &name)) != kOk) return rc;
    struct stat st {};
    const uint64_t stored = GetU64(parser->header().data() + RCX_OFS_MEDIA_SIZE);
    if (::fstatat(dir_fd, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<uint64_t>(st.st_size) != stored)
        return kMediaMismatch;
    return parser->CheckAttributes();
}

uint32_t PutMediaName(uint8_t* image, const std::string& utf8_name) {
    std::string cp932;
    // The strict limit keeps at least one zero byte behind the name, and the clearing below
    // removes the rest of a longer earlier name.
    if (utf8_name.empty() || !text::Utf8ToCp932(utf8_name, &cp932) || cp932.size() >= RCX_MEDIA_NAME_BYTES)
        return kInvalidParameter;
    std::memset(image + RCX_OFS_MEDIA_NAME, 0, RCX_MEDIA_NAME_BYTES);
    std::memcpy(image + RCX_OFS_MEDIA_NAME, cp932.data(), cp932.size());
    return kOk;
}

// Fields hold local time. The year takes two bytes, low byte first: 2024 is 0x07E8, stored as E8
// 07.
void PutCreationTime(uint8_t* image, int64_t unix_seconds) {
    std::tm t = clock::LocalTime(std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds)));
    image[RCX_OFS_YEAR] = static_cast<uint8_t>(t.tm_year + 1900);
    image[RCX_OFS_YEAR + 1] = static_cast<uint8_t>((t.tm_year + 1900) >> 8);
    image[RCX_OFS_MONTH] = static_cast<uint8_t>(t.tm_mon + 1);
    image[RCX_OFS_DAY] = static_cast<uint8_t>(t.tm_mday);
    image[RCX_OFS_HOUR] = static_cast<uint8_t>(t.tm_hour);
    image[RCX_OFS_MINUTE] = static_cast<uint8_t>(t.tm_min);
    // tm_sec may be 60 in a leap second, which is stored as 59.
    image[RCX_OFS_SECOND] = static_cast<uint8_t>(std::min(t.tm_sec, 59));
}

// The image must hold at least 568 bytes. Chunks start at 0, 512, 532 and 552, with length fields
// of 504, 12, 12 and 8. The stored record size is the caller's and may be larger than their sum.
void FillDefaults(uint8_t* image, uint32_t kind, uint32_t record_size) {
    PutU32(image, RCX_HEADER_TAG);
    PutU32(image + 4, kHeaderChunkSize - 8);
    PutU32(image + RCX_OFS_KIND, kind);
    PutU32(image + RCX_OFS_RECORD_SIZE, record_size);
    PutU32(image + RCX_OFS_CHUNK_FLAGS, RCX_VIDEO_TAG | RCX_AUDIO_TAG | RCX_EXTRA_TAG);
    uint8_t* video = image + kHeaderChunkSize;
    PutU32(video, RCX_VIDEO_TAG);
    PutU32(video + 4, kVideoChunkSize - 8);
    image[RCX_OFS_VIDEO_CODING] = 1;
    uint8_t* audio = video + kVideoChunkSize;
    PutU32(audio, RCX_AUDIO_TAG);
    PutU32(audio + 4, kAudioChunkSize - 8);
    image[RCX_OFS_AUDIO_CODING] = 2;
    image[RCX_OFS_AUDIO_CHANNELS] = 1;
    image[RCX_OFS_AUDIO_BITRATE] = 8;
    uint8_t* extra = audio + kAudioChunkSize;
    PutU32(extra, RCX_EXTRA_TAG);
    PutU32(extra + 4, kExtraChunkSize - 8);
}

// "/a/b.rcx" gives "/a", "b.rcx" gives "." and "/b.rcx" gives "/", where a plain cut would leave
// an empty string.
std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A path ending in "/" gives an empty name, which PutMediaName refuses.
std::string NameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool CreationTime(int dir_fd, const char* path, int64_t* unix_seconds) {
    struct statx stx {};
    // The returned mask tells whether the birth time was really supplied, so it is tested before
    // that field is used.
    if (::statx(dir_fd, path, 0, STATX_BTIME | STATX_MTIME, &stx) != 0) return false;
    *unix_seconds = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime.tv_sec : stx.stx_mtime.tv_sec;
    return true;
}

}  // namespace kiso::clipfile
