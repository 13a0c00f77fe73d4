// Still pictures of the TV engine: the picture sizes a still may have, the
// conversion of the interlace filter's YUY2 snapshot into a 24-bit
// bottom-up picture, the copy of a bitmap into a caller's buffer, and the
// channel number drawn onto a tiled-surface picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "kiso/bitmap.h"

namespace kiso::tvapi {

// A still's dimensions and its bytes as a YUY2 snapshot and as a 24-bit
// picture (every width × 3 is a multiple of 4, so rows have no padding).
struct StillSize {
    int32_t width;
    int32_t height;
    size_t yuy2_bytes;
    size_t rgb24_bytes;
};
inline constexpr StillSize kStillSizes[] = {
    {320, 240, 153600, 230400}, {352, 240, 168960, 253440}, {352, 480, 337920, 506880},
    {480, 480, 460800, 691200}, {640, 480, 614400, 921600}, {704, 480, 675840, 1013760},
    {720, 480, 691200, 1036800},
};

// The size whose snapshot (or 24-bit picture) has that many bytes; null
// for any other count.
const StillSize* StillSizeBySnapshotBytes(size_t bytes);
const StillSize* StillSizeByPictureBytes(size_t bytes);

// One pixel of video-range BT.601 Y'CbCr as blue, green, red.
void YuvToBgr(int y, int cb, int cr, uint8_t* bgr);
// One row of `width` pixels from YUY2 (Y0 Cb Y1 Cr per pair) to 24 bits;
// an even pixel after the first pair takes the mean of its pair's chroma
// and the previous pair's.
void ConvertYuy2Row(uint8_t* dst, const uint8_t* src, int width);
// A picture of width × |height|; a negative height reads the source from
// its last row up, so the result is bottom-up. Answers 1.
int ConvertYuy2ToRgb24(int width, int height, const uint8_t* src, uint8_t* dst);

// Where CopyBitmapBits writes: the buffer and the bytes it holds.
struct BitmapCopyTarget {
    uint8_t* bits = nullptr;
    size_t size = 0;
};
// Copies every row of the bitmap into the target as a bottom-up
// device-independent bitmap (rows padded to 4 bytes); answers the number
// of rows, or 0 without a bitmap or when the target cannot hold the image.
int CopyBitmapBits(const BitmapCopyTarget& target, const Bitmap* bitmap);

// A 1-bit glyph: its black box, rows top first, the leftmost pixel in the
// most significant bit, `pitch` bytes a row.
struct Glyph {
    int width = 0;
    int height = 0;
    int pitch = 0;
    std::vector<uint8_t> bits;
    bool Bit(int row, int column) const {
        return (bits[static_cast<size_t>(row) * static_cast<size_t>(pitch) + static_cast<size_t>(column / 8)] >>
                (7 - column % 8)) & 1;
    }
};

class GlyphSource {
public:
    virtual ~GlyphSource() = default;
    // False when the character has no glyph.
    virtual bool RenderGlyph(char32_t character, Glyph* glyph) = 0;
};

// The channel font's cell height in pixels.
inline constexpr int kChannelFontHeight = 32;

// The channel font: a Japanese Gothic face that fontconfig finds, rendered
// by FreeType at a cell height of kChannelFontHeight.
class ChannelFont final : public GlyphSource {
public:
    ChannelFont();
    ~ChannelFont() override;
    ChannelFont(const ChannelFont&) = delete;
    ChannelFont& operator=(const ChannelFont&) = delete;
    bool RenderGlyph(char32_t character, Glyph* glyph) override;
    bool loaded() const { return face_ != nullptr; }

private:
    void* library_ = nullptr;  // FT_Library
    void* face_ = nullptr;     // FT_Face
};

// Sets the pixel at (x, y) of a top-down drawing in a bottom-up 24-bit
// picture of width × height when `left` is set, and (x + 1, y) when
// `right` is; pixels outside the picture are left alone. The colour is
// green (0x00, 0xFF, 0x00 as blue, green, red).
void PutPixelPair(uint8_t* picture, int width, int height, int x, int y, bool left, bool right);

// Draws the channel number into a bottom-up 24-bit picture of width ×
// height: "C<n>" when `on_cable` is 1, "<n>" when it is 0 or unknown
// (the input could not be asked), nothing for another answer. The last
// character's right edge is at `right_x`, each glyph's bottom at `top_y` +
// kChannelFontHeight, glyphs 4 pixels apart; a character without a glyph
// leaves a 4-pixel gap.
void DrawChannelNumber(uint8_t* picture, int width, int height, int right_x, int top_y, int32_t channel,
                       std::optional<int32_t> on_cable, GlyphSource& font);

}  // namespace kiso::tvapi
