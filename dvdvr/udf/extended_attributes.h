// A file's extended attribute space: the header descriptor and its three
// regions (ECMA attributes, implementation-use and application-use
// attributes), read from the file entry or from an extended attribute
// file, checked, edited and written back. New files and directories carry
// a File Times attribute (creation time), a free-space attribute that
// keeps room for later attributes, and a DVD CGMS attribute.
#pragma once

#include "dvdvr/udf/file_entry.h"
#include "dvdvr/udf/request_context.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kiso::udf {

inline constexpr uint32_t kErrEaSpaceSize = 0x10FF;
inline constexpr uint32_t kErrNoExtendedAttributes = 0x101D;
inline constexpr uint32_t kErrEaInconsistent = 0x2208;

inline constexpr size_t kEaHeaderSize = 24;
inline constexpr uint32_t kEaTypeFileTimes = 5;
inline constexpr uint32_t kEaTypeImplementation = 2048;
inline constexpr uint32_t kEaTypeApplication = 65536;
inline constexpr char kFreeEaSpaceId[] = "*UDF FreeEASpace";
inline constexpr char kCgmsInfoId[] = "*UDF DVD CGMS Info";
inline constexpr uint32_t kNewFileFreeEaSpace = 128;

struct EaSpace {
    IcbObject* icb = nullptr;
    uint32_t block_size = 2048;
    int64_t free_position = -1;  // the free-space attribute, -1 when none
    uint32_t free_data = 0;      // its data bytes
    uint32_t ecma_start = kEaHeaderSize, impl_start = kEaHeaderSize, app_start = kEaHeaderSize,
             total = kEaHeaderSize;
    std::vector<uint8_t> buffer;  // one block
};

std::unique_ptr<EaSpace> OpenEaSpace(RequestContext& ctx, IcbObject& icb);
bool PutExtendedAttribute(RequestContext& ctx, EaSpace& space, const std::vector<uint8_t>& attribute);
bool SetFreeEaSpace(RequestContext& ctx, EaSpace& space, uint32_t data_size);
bool SetCgmsInfo(RequestContext& ctx, EaSpace& space, const uint8_t* six_bytes);
bool SetFileTimesAttribute(RequestContext& ctx, EaSpace& space, const uint8_t* timestamp, int bit);

// The space's bytes: its length, 0 when the file has none, -1 on failure.
int ReadEaSpace(RequestContext& ctx, IcbObject& icb, size_t maximum, uint8_t* buffer);
// Writes a space (its header is tagged here): its length or -1.
int WriteEaSpace(RequestContext& ctx, IcbObject& icb, size_t length, uint8_t* buffer);

// The three attributes of a new file or directory, in their order.
bool AddNewEntryAttributes(RequestContext& ctx, IcbObject& icb, const uint8_t* creation_time);

// An implementation-use attribute with its header checksum; `data` holds
// what follows the checksum.
std::vector<uint8_t> MakeImplementationAttribute(const char* identifier, uint32_t data_length,
                                                 const uint8_t* data, uint16_t udf_revision);

}  // namespace kiso::udf
