/*
 * Turns a YUY2 snapshot into a 24-bit picture and draws channel numbers on such pictures, in
 * integer arithmetic and with no state kept between calls. ConvertYuy2ToRgb24 picks the source row
 * for each output row, ConvertYuy2Row spreads the shared chroma over the pixels, and YuvToBgr
 * brings each pixel through the clamp table. DrawChannelNumber asks the glyph source for one
 * character at a time and plots it through PutPixelPair, which does the clipping. The caller must
 * size the pixel buffers for the whole picture.
 */
#include "tv/api/graph/still_picture.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kiso::tvapi {
namespace {

// Results of the colour arithmetic lie in -320..575; the table clamps them
// to a byte.
constexpr int kClampLow = -320;
constexpr std::array<uint8_t, 896> kClampTable = [] {
    std::array<uint8_t, 896> t{};
    for (int i = 0; i < 896; ++i) {
        const int v = i + kClampLow;
        t[static_cast<size_t>(i)] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    return t;
}();

// The 16.16 value is rounded by adding a half, then moved up by 320 to index the table. There is
// no bounds check here: byte inputs to YuvToBgr give -277 to 535, which the table covers.
uint8_t ClampFixed(int32_t value) {
    const int32_t index = ((value + 0x8000) >> 16) - kClampLow;
    return kClampTable[static_cast<size_t>(index)];
}

}  // namespace

const StillSize* StillSizeBySnapshotBytes(size_t bytes) {
    for (const StillSize& s : kStillSizes)
        if (s.yuy2_bytes == bytes) return &s;
    return nullptr;
}

const StillSize* StillSizeByPictureBytes(size_t bytes) {
    for (const StillSize& s : kStillSizes)
        if (s.rgb24_bytes == bytes) return &s;
    return nullptr;
}

// The constants are scaled by 65536 and fold in the offsets: with cb and cr at 128, y 16 makes all
// three sums exactly 0, and y 235 makes them 16711671, which rounds to 255.
void YuvToBgr(int y, int cb, int cr, uint8_t* bgr) {
    const int32_t luma = 76309 * y;
    bgr[0] = ClampFixed(luma + 132252 * cb - 18149200);
    bgr[1] = ClampFixed(luma - 53281 * cr - 25625 * cb + 8879024);
    bgr[2] = ClampFixed(luma + 104595 * cr - 14609104);
}

void ConvertYuy2Row(uint8_t* dst, const uint8_t* src, int width) {
    if (width < 1) return;
    YuvToBgr(src[0], src[1], src[3], dst);
    if (width >= 2) YuvToBgr(src[2], src[1], src[3], dst + 3);
    if (width < 3) return;
    // Pairs after the first: width 5 gives 2, and the second of them holds only pixel 4, since 2 *
    // 2 + 1 is not below 5.
    const int pairs = (width - 1) / 2;
    for (int k = 1; k <= pairs; ++k) {
        const uint8_t* prev = src + 4 * (k - 1);
        const uint8_t* pair = src + 4 * k;
        uint8_t* out = dst + 6 * k;
        YuvToBgr(pair[0], (prev[1] + pair[1]) >> 1, (prev[3] + pair[3]) >> 1, out);
        if (2 * k + 1 < width) YuvToBgr(pair[2], pair[1], pair[3], out + 3);
    }
}

int ConvertYuy2ToRgb24(int width, int height, const uint8_t* src, uint8_t* dst) {
    if (height == 0 || width <= 0) return 1;
    const int rows = std::abs(height);
    const size_t src_pitch = static_cast<size_t>(width) * 2;
    const size_t dst_pitch = static_cast<size_t>(width) * 3;
    for (int r = 0; r < rows; ++r) {
        const int from = height < 0 ? rows - 1 - r : r;
        ConvertYuy2Row(dst + dst_pitch * static_cast<size_t>(r), src + src_pitch * static_cast<size_t>(from), width);
    }
    return 1;
}

int CopyBitmapBits(const BitmapCopyTarget& target, const Bitmap* bitmap) {
    if (bitmap == nullptr || target.bits == nullptr) return 0;
    const size_t stride = Bitmap::RowStride(bitmap->Width());
    const size_t image = stride * static_cast<size_t>(bitmap->Height());
    if (target.size < image) return 0;
    for (int y = 0; y < bitmap->Height(); ++y)
        std::memcpy(target.bits + stride * static_cast<size_t>(bitmap->Height() - 1 - y), bitmap->Row(y), stride);
    return bitmap->Height();
}

void PutPixelPair(uint8_t* picture, int width, int height, int x, int y, bool left, bool right) {
    if (y < 0 || y >= height) return;
    // Row y of the drawing is memory row height - 1 - y of the picture.
    uint8_t* row = picture + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(width) * 3;
    auto put = [&](int px) {
        // Each pixel is clipped alone, so x = -1 still draws its right one in column 0.
        if (px < 0 || px >= width) return;
        uint8_t* p = row + static_cast<size_t>(px) * 3;
        p[0] = 0x00;
        p[1] = 0xFF;
        p[2] = 0x00;
    };
    if (left) put(x);
    if (right) put(x + 1);
}

void DrawChannelNumber(uint8_t* picture, int width, int height, int right_x, int top_y, int32_t channel,
                       std::optional<int32_t> on_cable, GlyphSource& font) {
    const int32_t cable = on_cable.value_or(0);
    if (picture == nullptr || width <= 0 || height <= 0 || (cable != 0 && cable != 1)) return;
    char text[16];
    std::snprintf(text, sizeof text, cable == 1 ? "C%d" : "%d", static_cast<int>(channel));
    // Characters go from right to left, with x as the right edge of the next one: a 10-pixel glyph
    // at 100 starts at 90 and leaves x at 86.
    int x = right_x;
    for (size_t n = std::strlen(text); n-- > 0;) {
        Glyph g;
        // A glyph whose rows or bits are too short for its size counts as missing, which keeps
        // Glyph::Bit inside the vector.
        if (!font.RenderGlyph(static_cast<unsigned char>(text[n]), &g) || g.width <= 0 || g.height <= 0 ||
            g.pitch * 8 < g.width || g.bits.size() < static_cast<size_t>(g.pitch) * static_cast<size_t>(g.height)) {
            x -= 4;
            continue;
        }
        const int left = x - g.width;
        const int top = top_y + kChannelFontHeight - g.height;
        for (int i = 0; i < g.height; ++i)
            for (int j = 0; j < g.width; j += 2)
                PutPixelPair(picture, width, height, left + j, top + i, g.Bit(i, j), j + 1 < g.width && g.Bit(i, j + 1));
        x -= g.width + 4;
    }
}

}  // namespace kiso::tvapi
