// The .bmp file: a 14-byte file header, a 40-byte (or longer) information
// header and the pixel rows. Files come from outside, so every offset, size
// and dimension is checked against the file's length before a pixel is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tv/app/dib_section.h"

namespace kiso::tvapp {

constexpr size_t kBmpFileHeaderSize = 14;
constexpr size_t kBmpInfoHeaderSize = 40;
constexpr size_t kBmpHeadersSize = kBmpFileHeaderSize + kBmpInfoHeaderSize;
static_assert(kBmpHeadersSize == 54);
// The shortest file taken: the headers and one 24-bit pixel row of 4 bytes.
constexpr size_t kBmpMinFileSize = 58;

// Where the parts of a checked .bmp file lie.
struct BmpLayout {
    DibHeader info;        // as stored (height negative for top-down rows)
    size_t pixelOffset = 0;
    size_t stride = 0;     // bytes in one stored row
    int32_t rows = 0;      // |height|
    bool topDown = false;
};

// Checks a whole .bmp file held in memory: "BM", a known information header
// that fits, an uncompressed 24- or 32-bit picture of sides 1..kMaxSide and
// pixel rows that lie wholly inside the file. Nothing when any check fails.
std::optional<BmpLayout> ParseBmp(const uint8_t* data, size_t size);

// The picture of a checked file as a bottom-up section; null when the file
// does not pass ParseBmp or the memory cannot be had.
DibPtr DibFromBmp(const uint8_t* data, size_t size);

// The file SaveBmp writes: the 54-byte headers then the rows bottom-up.
std::vector<uint8_t> EncodeBmp(const DibSection& picture);

// Reads a whole file of kBmpMinFileSize bytes or more, and not larger than
// any picture this reader takes can make it. False on any failure.
bool ReadBmpFileBytes(const std::string& path, std::vector<uint8_t>& out);

// Writes the bytes as the whole content of the file (created or replaced).
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace kiso::tvapp
