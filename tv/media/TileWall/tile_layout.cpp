/*
 * Turns a display-type word and a place number into rectangles on the canvas, and a press in the
 * window back into a canvas point. Grid and ring cells follow from the type and place alone, while
 * a free tile carries its own motion state, which is created once, advanced step by step and
 * projected to a rectangle by its depth. The functions keep no state between calls. A type should
 * pass IsUsableType before its cells are asked for, since the ring arithmetic divides by half the
 * place count.
 */
#include "tv/media/TileWall/tile_layout.h"

#include <cmath>
#include <numbers>

namespace kiso::tilewall {

// The mask leaves out bit 20 and bit 31, which are flags. 0x110302 is a grid (1) with the
// columns-and-rows flag: 3 columns, 2 rows, 6 places. 0x10003 has no flag and is a 3 by 3 grid.
TileLayout LayoutOf(uint32_t type) { return static_cast<TileLayout>((type >> 16) & 0xF); }

uint32_t SubTypeOf(uint32_t type) { return type & 0xFFFF; }

namespace {

int GridColumns(uint32_t type) {
    return (type & kTypeColumnsRows) ? static_cast<int>((type >> 8) & 0xFF) : static_cast<int>(SubTypeOf(type));
}

int GridRows(uint32_t type) {
    return (type & kTypeColumnsRows) ? static_cast<int>(type & 0xFF) : static_cast<int>(SubTypeOf(type));
}

float DegreesToRadians(float degrees) { return degrees * std::numbers::pi_v<float> / 180.0f; }

}  // namespace

int PlaceCount(uint32_t type) {
    switch (LayoutOf(type)) {
    case TileLayout::Grid: return GridColumns(type) * GridRows(type);
    case TileLayout::Ring: return static_cast<int>(SubTypeOf(type));
    default: return 0;
    }
}

bool IsUsableType(uint32_t type) {
    switch (LayoutOf(type)) {
    case TileLayout::Free:
    case TileLayout::Single: return true;
    case TileLayout::Grid: return GridColumns(type) > 0 && GridRows(type) > 0;
    // A ring of 1 would make half 0 in RingCell and divide by zero.
    case TileLayout::Ring: return SubTypeOf(type) >= 2;
    }
    // Reached by layout values 4 to 15, which the mask lets through but the enum does not name.
    return false;
}

std::optional<TileRect> GridCell(uint32_t type, int place) {
    const int columns = GridColumns(type);
    const int rows = GridRows(type);
    if (columns <= 0 || rows <= 0) return std::nullopt;
    // Whole-number division: 3 columns are 213 wide and leave one canvas column over at the right.
    // Place 4 of 0x110302 is column 1, row 1, so its cell is (213, 240) to (426, 480).
    const int width = kCanvasWidth / columns;
    const int height = kCanvasHeight / rows;
    const int column = place % columns;
    // With the flag, places past the last row wrap to the top: place 6 of a 3 by 2 grid is row 0
    // again. Without it they run on below the canvas, so the caller must keep place under
    // PlaceCount.
    const int row = (type & kTypeColumnsRows) ? (place / columns) % rows : place / columns;
    TileRect r{column * width, row * height, 0, 0};
    r.right = r.left + width;
    r.bottom = r.top + height;
    return r;
}

TileRect RingCell(uint32_t type, int place) {
    const int n = static_cast<int>(SubTypeOf(type));
    const int half = n / 2;
    const int width = kCanvasWidth / half;
    const int height = kCanvasHeight / half;
    const int hw = width / 2;
    const int hh = height / 2;
    // The orbit is half a cell short of the canvas edge, so cells touch the edge without crossing
    // it. For n = 8 a cell is 160 x 120 and rx is 240; for n = 2 or 3 a cell is the whole canvas
    // and rx is 0.
    const int rx = kCanvasWidth / 2 - hw;
    const int ry = kCanvasHeight / 2 - hh;
    // The -90 puts place 0 at the top centre, and as y grows downward the places run clockwise.
    // For n = 8, place 2 has angle 0 and lands at (480, 180).
    const float angle = DegreesToRadians(static_cast<float>(place) * (1.0f / static_cast<float>(n)) * 360.0f - 90.0f);
    TileRect r;
    r.left = static_cast<int32_t>(std::cos(angle) * static_cast<float>(rx)) - hw + kCanvasWidth / 2;
    r.top = static_cast<int32_t>(std::sin(angle) * static_cast<float>(ry)) - hh + kCanvasHeight / 2;
    r.right = r.left + width;
    r.bottom = r.top + height;
    return r;
}

FreeMotion NewFreeMotion(uint32_t subType, int stillWidth, int stillHeight, const RandomSource& random) {
    FreeMotion m;
    m.z = 1.0f;
    const float spanX = static_cast<float>(kCanvasWidth - stillWidth);
    const float spanY = static_cast<float>(kCanvasHeight - stillHeight);
    // x falls within half the span either side of the centre: -160 to 160 for a 320-wide still.
    // For sub-types 1 and 2 the first visible step replaces x and y with a point on the orbit.
    m.x = static_cast<float>(random()) * spanX / kRandomMax - spanX / 2;
    m.y = static_cast<float>(random()) * spanY / kRandomMax - spanY / 2;
    if (subType == 1) {
        m.angle = static_cast<float>(random()) * 360.0f / kRandomMax;
        m.radius = 0.5f + static_cast<float>(random()) * 0.5f / kRandomMax;
    } else if (subType == 2) {
        m.angle = -30.0f;
        m.radius = 1.5f;
    }
    return m;
}

bool IsFreeVisible(const FreeMotion& m) { return m.z >= 1.0f && m.z <= 20.0f; }

bool AdvanceFreeMotion(FreeMotion& m, uint32_t subType, float s) {
    m.z += s;
    // A tile still nearer than depth 1 is kept but not moved along its orbit; one deeper than 20
    // is dropped.
    if (!IsFreeVisible(m)) return m.z <= 20.0f;
    if (subType == 1 || subType == 2) {
        m.angle += s * 50.0f;
        if (m.angle > 360.0f) m.angle -= 360.0f;
        const float a = DegreesToRadians(m.angle);
        m.x = std::cos(a) * m.radius * 320.0f - 640.0f / 3.0f;
        m.y = std::sin(a) * m.radius * 320.0f;
    }
    return true;
}

TileRect FreeRect(const FreeMotion& m, int stillWidth, int stillHeight) {
    // Size shrinks with depth: a still has its own size at z = 1.5 and half of it at z = 3, where
    // a centred 320 x 240 still covers (240, 180) to (400, 300). z must not be 0; IsFreeVisible
    // keeps it at 1 or more.
    const float scale = 1.5f / m.z;
    const float w = static_cast<float>(stillWidth);
    const float h = static_cast<float>(stillHeight);
    TileRect r;
    r.left = static_cast<int32_t>(320.0f + (m.x - w / 2) * scale);
    r.right = static_cast<int32_t>(320.0f + (m.x + w / 2) * scale);
    r.top = static_cast<int32_t>(240.0f - (m.y + h / 2) * scale);
    r.bottom = static_cast<int32_t>(240.0f - (m.y - h / 2) * scale);
    return r;
}

ClippedCopy ClipToCanvas(TileRect dest, int sourceWidth, int sourceHeight) {
    // Source and destination are cut by the same number of pixels, so the source must already have
    // the destination's size. A left edge of -40 becomes 0 and the source then starts at column
    // 40.
    ClippedCopy c{dest, {0, 0, sourceWidth, sourceHeight}};
    if (c.dest.left < 0) {
        c.source.left -= c.dest.left;
        c.dest.left = 0;
    }
    if (c.dest.top < 0) {
        c.source.top -= c.dest.top;
        c.dest.top = 0;
    }
    if (c.dest.right >= kCanvasWidth) {
        c.source.right -= c.dest.right - kCanvasWidth + 1;
        c.dest.right = kCanvasWidth - 1;
    }
    if (c.dest.bottom >= kCanvasHeight) {
        c.source.bottom -= c.dest.bottom - kCanvasHeight + 1;
        c.dest.bottom = kCanvasHeight - 1;
    }
    return c;
}

namespace {

// Band of a coordinate in [first, last] split into `count` equal parts.
std::optional<int> BandOf(int v, int first, int last, int count) {
    if (v < first || v > last) return std::nullopt;
    const int length = last - first + 1;
    if (length <= 0) return std::nullopt;
    // The product is taken in 64 bits so that it cannot overflow. With 0 to 639 in 3 bands, 213
    // gives band 0 and 214 gives band 1.
    const int band = static_cast<int>(static_cast<int64_t>(v - first) * count / length);
    return band < count ? band : count - 1;
}

}  // namespace

std::optional<CanvasPoint> MapClickToCanvas(int x, int y, int clientWidth, int clientHeight,
                                            const ViewMargins& margins, uint32_t lastAppliedType) {
    if (clientWidth <= 0 || clientHeight <= 0) return std::nullopt;
    // Without margins the picture fills the client area, so the press is just scaled: (1000, 300)
    // in 1280 x 960 becomes (500, 150).
    if (!margins.Any()) return CanvasPoint{x * kCanvasWidth / clientWidth, y * kCanvasHeight / clientHeight};
    struct Bands {
        uint32_t type;
        int count;
        int xs[4];
        int ys[4];
    };
    // With margins a press is moved to a fixed point inside the grid cell it hit. For 0x10002 in
    // an 840-wide client with 100 left and right, x = 500 is 400 * 2 / 641 = band 1, so 440.
    static constexpr Bands kBandTable[] = {
        {0x10002, 2, {160, 440}, {120, 360}},
        {0x10003, 3, {106, 319, 532}, {80, 240, 400}},
        {0x10004, 4, {80, 240, 400, 560}, {60, 180, 300, 420}},
    };
    for (const Bands& b : kBandTable) {
        // The whole word is compared, flag bits included, so other types give no point while a
        // margin is set.
        if (b.type != lastAppliedType) continue;
        const auto bx = BandOf(x, margins.left, clientWidth - margins.right, b.count);
        const auto by = BandOf(y, margins.top, clientHeight - margins.bottom, b.count);
        if (!bx || !by) return std::nullopt;
        return CanvasPoint{b.xs[*bx], b.ys[*by]};
    }
    return std::nullopt;
}

int ClickCode(uint32_t message, uint64_t wparam) {
    switch (message) {
    // wparam must be 0 or the pressed button's own bit; a left press with Shift is 5 and gives 0.
    case kMsgLeftDown: return (wparam == 0 || wparam == 1) ? 1 : 0;
    case kMsgRightDown: return (wparam == 0 || wparam == 2) ? 3 : 0;
    case kMsgMiddleDown: return (wparam == 0 || wparam == 16) ? 2 : 0;
    default: return 0;
    }
}

}  // namespace kiso::tilewall
