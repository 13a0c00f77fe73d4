/*
 * Moves pictures between .bmp bytes and DibSection objects. For reading, ReadBmpFileBytes bounds
 * and loads the file, ParseBmp checks the headers, and DibFromBmp copies rows using only the
 * checked layout. For writing, EncodeBmp builds the bytes and WriteWholeFile stores them. Failures
 * come back as false, null or an empty optional.
 */
#include "tv/app/bmp_file_format.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/io/full_io.h"
#include "platform/io/unique_fd.h"

#include "kiso/byte_order.h"

namespace kiso::tvapp {

namespace {

using bytes::LoadLE16;
using bytes::LoadLE32;

// Headers, a colour mask block and the largest picture taken.
constexpr uint64_t kMaxFileSize = 4096 + uint64_t(DibSection::kMaxSide) * DibSection::kMaxSide * 4;


}  // namespace

std::optional<BmpLayout> ParseBmp(const uint8_t* data, size_t size) {
    // The minimum of 58 bytes keeps every fixed header read below, the last ending at byte 54,
    // inside the buffer.
    if (!data || size < kBmpMinFileSize) return std::nullopt;
    if (data[0] != 'B' || data[1] != 'M') return std::nullopt;
    const uint32_t pixelOffset = LoadLE32(data + 10);
    const uint32_t infoSize = LoadLE32(data + 14);
    // BITMAPINFOHEADER and its longer successors (V4 108, V5 124 bytes).
    if (infoSize < kBmpInfoHeaderSize || infoSize > 4096) return std::nullopt;
    if (kBmpFileHeaderSize + infoSize > size) return std::nullopt;

    BmpLayout l;
    const uint8_t* h = data + kBmpFileHeaderSize;
    l.info.size = infoSize;
    l.info.width = static_cast<int32_t>(LoadLE32(h + 4));
    l.info.height = static_cast<int32_t>(LoadLE32(h + 8));
    l.info.planes = LoadLE16(h + 12);
    l.info.bitCount = LoadLE16(h + 14);
    l.info.compression = LoadLE32(h + 16);
    l.info.sizeImage = LoadLE32(h + 20);
    l.info.xPelsPerMeter = static_cast<int32_t>(LoadLE32(h + 24));
    l.info.yPelsPerMeter = static_cast<int32_t>(LoadLE32(h + 28));
    l.info.clrUsed = LoadLE32(h + 32);
    l.info.clrImportant = LoadLE32(h + 36);

    if (l.info.planes != 1) return std::nullopt;
    if (l.info.bitCount != 24 && l.info.bitCount != 32) return std::nullopt;
    if (l.info.compression != 0) return std::nullopt;
    if (l.info.width < 1 || l.info.width > DibSection::kMaxSide) return std::nullopt;
    // Widened so that the smallest int32_t can be compared and negated without overflow.
    const int64_t height = l.info.height;
    if (height == 0 || height > DibSection::kMaxSide || height < -int64_t(DibSection::kMaxSide))
        return std::nullopt;
    l.topDown = height < 0;
    l.rows = static_cast<int32_t>(height < 0 ? -height : height);
    // Stored rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits take 9 bytes and occupy
    // 12.
    l.stride = DibRowStride(l.info.width, l.info.bitCount);

    // A gap between headers and pixels is accepted, an overlap is not. The test against size must
    // come before size - pixelOffset below, which would otherwise wrap.
    if (pixelOffset < kBmpFileHeaderSize + infoSize || pixelOffset > size) return std::nullopt;
    l.pixelOffset = pixelOffset;
    // The 64-bit product keeps a large picture from wrapping to a small size that would pass the
    // check.
    const uint64_t pixelBytes = uint64_t(l.rows) * l.stride;
    if (pixelBytes > size - pixelOffset) return std::nullopt;
    return l;
}

DibPtr DibFromBmp(const uint8_t* data, size_t size) {
    const auto layout = ParseBmp(data, size);
    if (!layout) return nullptr;
    DibPtr dib = DibSection::Make(layout->info.width, layout->rows, layout->info.bitCount);
    if (!dib) return nullptr;
    const uint8_t* pixels = data + layout->pixelOffset;
    for (int32_t y = 0; y < layout->rows; ++y) {
        // Row 0 of the section is the bottom one, so a top-down file is read backwards: with 3
        // rows, y = 0 takes stored row 2.
        const int32_t from = layout->topDown ? layout->rows - 1 - y : y;
        // Copies whole padded rows, so the section's rows must be as long as the stored stride.
        std::memcpy(dib->Row(y), pixels + size_t(from) * layout->stride, layout->stride);
    }
    return dib;
}

// Writes one plane, no compression and the section's own row order, which needs no flipping
// because both are bottom-up. A picture with 4 bytes of pixels gives 54 + 4 = 58 bytes, the least
// ReadBmpFileBytes takes.
std::vector<uint8_t> EncodeBmp(const DibSection& picture) {
    const size_t imageSize = picture.ImageSize();
    std::vector<uint8_t> out(kBmpHeadersSize + imageSize);
    uint8_t* p = out.data();
    p[0] = 'B';
    p[1] = 'M';
    bytes::StoreLE32(p + 2, static_cast<uint32_t>(out.size()));
    bytes::StoreLE32(p + 6, 0);
    bytes::StoreLE32(p + 10, static_cast<uint32_t>(kBmpHeadersSize));
    const DibHeader h = picture.Header();
    uint8_t* i = p + kBmpFileHeaderSize;
    bytes::StoreLE32(i + 0, static_cast<uint32_t>(kBmpInfoHeaderSize));
    bytes::StoreLE32(i + 4, static_cast<uint32_t>(h.width));
    bytes::StoreLE32(i + 8, static_cast<uint32_t>(h.height));
    bytes::StoreLE16(i + 12, 1);
    bytes::StoreLE16(i + 14, h.bitCount);
    bytes::StoreLE32(i + 16, 0);
    bytes::StoreLE32(i + 20, static_cast<uint32_t>(imageSize));
    // Resolutions and colour counts stay 0 (bytes 24..39 of the header).
    if (imageSize) std::memcpy(p + kBmpHeadersSize, picture.Bits(), imageSize);
    return out;
}

// out is emptied first and filled only by the final swap, so a failure leaves it empty, never
// partly read.
bool ReadBmpFileBytes(const std::string& path, std::vector<uint8_t>& out) {
    out.clear();
    io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    struct stat st {};
    // Asking the open descriptor, not the path, ties the type and size to the file that is read.
    // Pipes and devices are refused because their size does not tell how much can be read.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Bounding the size before the resize limits the memory a huge file can claim.
    if (st.st_size < off_t(kBmpMinFileSize) || uint64_t(st.st_size) > kMaxFileSize) return false;
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(static_cast<size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!io::ReadFull(fd.get(), bytes.data(), bytes.size())) return false;  // an error, or the file shrank
    out.swap(bytes);
    return true;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    return io::WriteFileWhole(path, O_TRUNC, 0666, bytes.data(), bytes.size());
}

}  // namespace kiso::tvapp
