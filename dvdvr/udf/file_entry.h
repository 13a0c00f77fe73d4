// File entries (ICBs) and their allocation descriptors: reading a file
// entry, its list of extents (continued in allocation extent descriptors),
// reading and writing file data, growing and cutting files, embedded
// data, link counts, the attribute setters and new file entries.
//
// An ICB is read into an `IcbObject`: the fixed fields in the extended
// file entry layout (a plain file entry's fields are mapped into it), the
// extended attribute and descriptor area as on disc, and the file's
// extents as a list in memory. Edits change the list; `StoreAllocation`
// lays it out again into the area and as many allocation extent
// descriptors as it needs, and writes the file entry.
#pragma once

#include "dvdvr/udf/request_context.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kiso::udf {

inline constexpr uint32_t kErrEndOfFile = 0x101A;
inline constexpr uint32_t kErrUnsupportedAdType = 0x101B;
inline constexpr uint32_t kErrForbiddenIcbFlags = 0x101C;
inline constexpr uint32_t kErrBadArgument = 0x1102;
inline constexpr uint32_t kErrExtentsShort = 0x2207;
inline constexpr uint32_t kErrFileEntryInconsistent = 0x2209;

// Allocation descriptor forms (ICB flags & 7).
enum AdForm : uint8_t { kShortAd = 0, kLongAd = 1, kExtAd = 2, kEmbedded = 3 };
// Extent types (the top two bits of an extent length word).
enum ExtentType : uint8_t { kRecorded = 0, kAllocatedOnly = 1, kNotAllocated = 2, kContinuation = 3 };

// File types and ICB flags the library writes.
inline constexpr uint8_t kFileTypeDirectory = 4;
inline constexpr uint8_t kFileTypeFile = 5;
inline constexpr uint8_t kFileTypeEaFile = 8;
inline constexpr uint8_t kFileTypeRealTime = 249;
inline constexpr uint16_t kIcbFlagArchive = 0x0020;

// Fixed-part sizes of the two file entry forms.
inline constexpr size_t kFileEntrySize = 176;
inline constexpr size_t kExtFileEntrySize = 216;
inline constexpr size_t kAedHeaderSize = 24;

// Field offsets in the working copy (extended file entry layout).
namespace efe {
inline constexpr size_t kStrategy = 20, kFileType = 27, kFlags = 34, kUid = 36, kGid = 40, kPermissions = 44,
                        kLinks = 48, kInfoLength = 56, kObjectSize = 64, kBlocksRecorded = 72, kAccessTime = 80,
                        kModificationTime = 92, kCreationTime = 104, kAttributeTime = 116, kEaIcb = 136,
                        kStreamIcb = 152, kImplementation = 168, kUniqueId = 200, kEaLength = 208, kAdLength = 212;
}

struct Extent {
    uint8_t type = kRecorded;
    uint32_t length = 0;    // bytes
    uint32_t position = 0;  // logical block
};

struct IcbObject {
    uint32_t icb_block = 0;
    uint32_t block_size = 2048;
    bool extended = false;          // the disc form is an extended file entry
    std::vector<uint8_t> fe;        // the plain file entry as on disc (FE form)
    std::vector<uint8_t> work;      // fixed fields in the extended layout
    std::vector<Extent> extents;    // every descriptor of the file (no continuations)
    std::vector<uint32_t> aed_blocks;  // allocation extent descriptors, in chain order
    uint8_t ad_size = 8;
    std::vector<uint8_t> block;     // one block for partial transfers

    uint8_t* area() { return extended ? work.data() + kExtFileEntrySize : fe.data() + kFileEntrySize; }
    uint32_t area_size() const {
        return block_size - static_cast<uint32_t>(extended ? kExtFileEntrySize : kFileEntrySize);
    }
    uint16_t flags() const;
    uint8_t ad_form() const { return flags() & 7; }
    uint64_t info_length() const;
    uint32_t ea_length() const;
    uint32_t ad_length() const;
    void set_info_length(uint64_t v);
    void set_ea_length(uint32_t v);
    void set_ad_length(uint32_t v);
    uint64_t blocks_recorded() const;
    void set_blocks_recorded(uint64_t v);
};

struct IcbInfo {
    uint32_t icb_block = 0;
    uint8_t extended = 0;
    uint8_t file_type = 0;
    uint16_t strategy = 0;
    uint16_t flags = 0;
    uint32_t uid = 0, gid = 0, permissions = 0;
    uint16_t links = 0;
    uint8_t access_time[12] = {}, modification_time[12] = {}, creation_time[12] = {}, attribute_time[12] = {};
    uint8_t stream_icb[16] = {};
    uint64_t unique_id = 0;
    uint32_t ea_length = 0;
    uint64_t info_length = 0;
    uint64_t blocks_recorded = 0;
};

struct AdTriple {
    uint32_t type = 0;
    uint32_t length = 0;
    uint32_t position = 0;
    bool operator==(const AdTriple&) const = default;
};

// Reads the ICB at `block`; null on failure. A file entry whose extents
// disagree with its lengths is returned, but the volume is marked damaged.
std::unique_ptr<IcbObject> ReadIcb(RequestContext& ctx, uint32_t block);

bool ICB_Create(RequestContext& ctx, uint32_t block, uint16_t strategy, uint8_t file_type, uint64_t unique_id);
bool WriteFileEntry(RequestContext& ctx, IcbObject& icb);
// Lays the extents out into the area and allocation extent descriptors and
// writes them and the file entry.
bool StoreAllocation(RequestContext& ctx, IcbObject& icb);
void GetIcbInfo(const IcbObject& icb, IcbInfo& out);

int64_t ReadFileData(RequestContext& ctx, IcbObject& icb, uint64_t offset, int64_t bytes, uint32_t kind,
                     uint8_t* buffer);
int64_t WriteFileData(RequestContext& ctx, IcbObject& icb, uint64_t offset, int64_t bytes, uint32_t kind,
                      const uint8_t* buffer);
bool SetFileSize(RequestContext& ctx, IcbObject& icb, uint64_t size, uint32_t kind);
bool TruncateFile(RequestContext& ctx, IcbObject& icb, uint64_t size);
bool ExtendFile(RequestContext& ctx, IcbObject& icb, uint64_t size, uint32_t kind);
bool ConvertEmbeddedToShortAds(RequestContext& ctx, IcbObject& icb, uint32_t kind);

int ReleaseLink(RequestContext& ctx, uint32_t block);
int AdjustLinkCount(RequestContext& ctx, IcbObject& icb, int delta);
bool SetFileTime(RequestContext& ctx, IcbObject& icb, const uint8_t* timestamp, int kind);
bool SetFilePermissions(RequestContext& ctx, IcbObject& icb, uint32_t mask, uint32_t value);
bool SetIcbFlags(RequestContext& ctx, IcbObject& icb, uint16_t mask, uint16_t value);
int GetAdList(RequestContext& ctx, IcbObject& icb, int maximum, AdTriple* out);
int ReplaceAdList(RequestContext& ctx, IcbObject& icb, int count, const AdTriple* triples);

// Holds the volume's integrity descriptor open for one change.
class IntegrityBracket {
public:
    explicit IntegrityBracket(RequestContext& ctx);
    ~IntegrityBracket();
    IntegrityBracket(const IntegrityBracket&) = delete;
    IntegrityBracket& operator=(const IntegrityBracket&) = delete;
    bool ok() const { return open_; }

private:
    RequestContext& ctx_;
    bool open_ = false;
};

}  // namespace kiso::udf
