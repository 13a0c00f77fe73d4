/*
 * Computes a planar picture with half-size chroma, and interleaved 16-bit stereo sound, from a
 * running position alone: no state is kept between calls, so the same frame number or start sample
 * gives the same result again. DrawPattern writes the bars and the black strip straight into the
 * caller's planes and passes the strip on to DrawCaption, which finds each character through
 * FindGlyph and touches luma only. The caption must come last, as the strip's fill would wipe it
 * out. MakeTone works apart from the picture.
 */
#include "platform/board/test_pattern.h"

#include <array>
#include <cmath>
#include <cstring>

#include "platform/board/board.h"

namespace kiso::board {
namespace {

struct Yuv {
    uint8_t y, u, v;
};
// 75 % bars: white, yellow, cyan, green, magenta, red, blue.
constexpr std::array<Yuv, 7> kBars{{{180, 128, 128},
                                    {162, 44, 142},
                                    {131, 156, 44},
                                    {112, 72, 58},
                                    {84, 184, 198},
                                    {65, 100, 212},
                                    {35, 212, 114}}};

// 5 x 7 glyphs, a row a byte (bit 4 leftmost).
struct Glyph {
    char c;
    std::array<uint8_t, 7> rows;
};
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}}, {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}}, {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}}, {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'k', {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12}},
};

// Returns a pointer into the constant table, so it stays valid, or null for a character without a
// glyph, such as a space.
const std::array<uint8_t, 7>* FindGlyph(char c) {
    for (const Glyph& g : kFont) {
        if (g.c == c) return &g.rows;
    }
    return nullptr;
}

void Fill(uint8_t* plane, int stride, int w, int h, uint8_t value) {
    for (int y = 0; y < h; ++y) std::memset(plane + static_cast<ptrdiff_t>(y) * stride, value, static_cast<size_t>(w));
}

void DrawCaption(const YuvPlanes& p, int top, int height, const std::string& text) {
    // The largest whole scale that fits both ways: 7 glyph rows plus margin in 9, and 6 columns a
    // character (5 and a gap) plus 2. For 16 characters at 720 x 480 the strip is 120 high, so
    // min(120 / 9 = 13, 720 / 98 = 7) gives 7. The floor of 1 still draws when nothing fits.
    const int scale = std::max(1, std::min(height / 9, p.width / std::max<int>(1, static_cast<int>(text.size()) * 6 + 2)));
    int x0 = scale;
    const int y0 = top + (height - 7 * scale) / 2;
    for (char c : text) {
        const auto* rows = FindGlyph(c);
        if (rows != nullptr) {
            for (int r = 0; r < 7; ++r) {
                for (int b = 0; b < 5; ++b) {
                    if (((*rows)[static_cast<size_t>(r)] >> (4 - b) & 1) == 0) continue;
                    for (int dy = 0; dy < scale; ++dy) {
                        const int y = y0 + r * scale + dy;
                        // At the minimum scale a long caption can be wider than the picture, and
                        // unclipped pixels would land in the next line or outside the plane.
                        if (y < 0 || y >= p.height) continue;
                        uint8_t* line = p.y + static_cast<ptrdiff_t>(y) * p.y_stride;
                        for (int dx = 0; dx < scale; ++dx) {
                            const int x = x0 + b * scale + dx;
                            if (x >= 0 && x < p.width) line[x] = 235;
                        }
                    }
                }
            }
        }
        // Advances for characters without a glyph too, so a space leaves an empty cell.
        x0 += 6 * scale;
    }
}

}  // namespace

void DrawPattern(const YuvPlanes& p, int64_t frame, const std::string& caption, bool black) {
    const int cw = p.width / 2, ch = p.height / 2;
    if (black) {
        Fill(p.y, p.y_stride, p.width, p.height, 16);
        Fill(p.u, p.uv_stride, cw, ch, 128);
        Fill(p.v, p.uv_stride, cw, ch, 128);
        return;
    }
    // Rounded down to an even row so that half of it is exactly where the bars end in the chroma
    // planes: 482 lines give 361, then 360 luma and 180 chroma rows.
    const int bars_height = (p.height * 3 / 4) & ~1;
    const int bar_width = std::max(1, p.width / 7);
    // Four pixels a frame, wrapped at one cycle of seven bars. At width 720 a bar is 102 wide and
    // the cycle 714, so frame 200 shifts by 800 % 714 = 86.
    const int shift = static_cast<int>((frame * 4) % (bar_width * 7));
    for (int x = 0; x < p.width; ++x) {
        // The modulo also covers columns left over by the division: unshifted at width 720,
        // columns 714 to 719 give index 7, which is the first bar again.
        const Yuv& c = kBars[static_cast<size_t>(((x + shift) / bar_width) % 7)];
        for (int y = 0; y < bars_height; ++y) p.y[static_cast<ptrdiff_t>(y) * p.y_stride + x] = c.y;
        if (x % 2 == 0) {
            for (int y = 0; y < bars_height / 2; ++y) {
                p.u[static_cast<ptrdiff_t>(y) * p.uv_stride + x / 2] = c.u;
                p.v[static_cast<ptrdiff_t>(y) * p.uv_stride + x / 2] = c.v;
            }
        }
    }
    for (int y = bars_height; y < p.height; ++y)
        std::memset(p.y + static_cast<ptrdiff_t>(y) * p.y_stride, 16, static_cast<size_t>(p.width));
    for (int y = bars_height / 2; y < ch; ++y) {
        std::memset(p.u + static_cast<ptrdiff_t>(y) * p.uv_stride, 128, static_cast<size_t>(cw));
        std::memset(p.v + static_cast<ptrdiff_t>(y) * p.uv_stride, 128, static_cast<size_t>(cw));
    }
    DrawCaption(p, bars_height, p.height - bars_height, caption);
}

void MakeTone(int16_t* out, int frames, int64_t start, StationSound sound, int tv_sound_mode, bool silent) {
    if (silent) {
        std::memset(out, 0, static_cast<size_t>(frames) * 4);
        return;
    }
    constexpr double kRate = 48000.0;
    double left = 1000.0, right = 1000.0;
    if (sound == StationSound::Stereo) right = 1500.0;
    if (sound == StationSound::Bilingual) {
        constexpr double kMain = 1000.0, kSub = 700.0;
        if (tv_sound_mode == kSoundLangB) left = right = kSub;
        else if (tv_sound_mode == kSoundLangC) left = kMain, right = kSub;
        else left = right = kMain;
    }
    // Comes after the station's choice so that it wins: a stereo station in mono mode plays 1000
    // Hz on both sides.
    if (tv_sound_mode == kSoundMono) right = left;
    for (int i = 0; i < frames; ++i) {
        // Time counts from the absolute sample number, so blocks join without a click when the
        // next start is this start plus frames.
        const double t = static_cast<double>(start + i) / kRate;
        out[2 * i] = static_cast<int16_t>(8000.0 * std::sin(2 * M_PI * left * t));
        out[2 * i + 1] = static_cast<int16_t>(8000.0 * std::sin(2 * M_PI * right * t));
    }
}

}  // namespace kiso::board
