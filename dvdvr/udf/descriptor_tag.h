// ECMA-167 building blocks the UDF layer writes into every structure:
// descriptor tags with their CRC, regids (entity identifiers) and
// timestamps. Multi-byte fields on the disc are little-endian.
#pragma once

#include "dvdvr/udf/request_context.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "kiso/byte_order.h"

namespace kiso::udf {

// Tag identifiers.
enum TagId : uint16_t {
    kTagPrimaryVolume = 1,
    kTagAnchor = 2,
    kTagImplementationUse = 4,
    kTagPartition = 5,
    kTagLogicalVolume = 6,
    kTagUnallocatedSpace = 7,
    kTagTerminating = 8,
    kTagIntegrity = 9,
    kTagFileSet = 256,
    kTagFileIdentifier = 257,
    kTagAllocationExtent = 258,
    kTagFileEntry = 261,
    kTagExtendedAttributeHeader = 262,
    kTagSpaceBitmap = 264,
    kTagExtendedFileEntry = 266,
};

inline constexpr size_t kTagSize = 16;
inline constexpr size_t kRegidSize = 32;
inline constexpr size_t kTimestampSize = 12;

// UDF layer error codes of this unit.
inline constexpr uint32_t kErrTagChecksum = 0x1081;
inline constexpr uint32_t kErrTagId = 0x101E;
inline constexpr uint32_t kErrTagCrc = 0x101F;
inline constexpr uint32_t kErrBadObject = 0x1101;

inline uint16_t LE16(const uint8_t* p) { return bytes::LoadLE16(p); }
inline uint32_t LE32(const uint8_t* p) { return bytes::LoadLE32(p); }
inline uint64_t LE64(const uint8_t* p) { return bytes::LoadLE64(p); }
inline void PutLE16(uint8_t* p, uint32_t v) { bytes::StoreLE16(p, static_cast<uint16_t>(v)); }
inline void PutLE32(uint8_t* p, uint32_t v) { bytes::StoreLE32(p, v); }
inline void PutLE64(uint8_t* p, uint64_t v) { bytes::StoreLE64(p, v); }

// CRC-CCITT (polynomial 0x1021, initial 0, MSB first, no final inversion).
uint16_t CrcCcitt(size_t length, const uint8_t* bytes);

// What a new tag takes from the mounted volume.
struct TagStamp {
    uint16_t udf_revision = 0x0200;  // version 3 from 0x0200 on, else 2
    uint16_t serial = 0;             // the anchor's tag serial number
};

// Fills the tag of a descriptor of `total` bytes at `location`. A total
// below 16 or a CRC length above 65535 leaves the buffer untouched.
bool MakeDescriptorTag(const TagStamp& stamp, uint16_t id, size_t total, uint32_t location, uint8_t* buffer);

// Recomputes the CRC (over the tag's own CRC length, as far as `available`
// reaches) and the checksum of a descriptor whose contents changed.
void RefreshDescriptorCrc(size_t available, uint8_t* buffer);

// Checks the tag of a descriptor read from `location`; `available` is
// what the buffer holds. The tag id, or -1 (with the context's error set
// for a bad checksum or location, a wrong id or a CRC mismatch).
int VerifyDescriptorTag(RequestContext& ctx, int expected_id, uint32_t location, size_t available,
                        const uint8_t* buffer);

// Regids.
enum class RegidKind { Domain = 0, Udf = 1, Implementation = 2 };
inline constexpr char kImplementationId[] = "*QEL_KQC";
inline constexpr uint8_t kOsClass = 5;

void FillRegid(std::string_view identifier, int kind, uint16_t udf_revision, uint8_t* out);
void FillImplementationRegid(uint8_t* out);
bool RegidMatches(std::string_view wanted, const uint8_t* regid);

// The current local time as a type-1 timestamp.
void MakeTimestamp(uint8_t* out);
void MakeTimestampAt(std::time_t when, uint8_t* out);

}  // namespace kiso::udf
