// Tile layouts of the tiled preview: the display-type word, the places of
// the grid and ring layouts, the flying tiles of the free layout, clipping
// to the canvas and the mapping of a mouse press to a tile. Everything here
// is arithmetic in canvas units (the canvas is always 640 x 480).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include <QImage>

namespace kiso::tilewall {

inline constexpr int kCanvasWidth = 640;
inline constexpr int kCanvasHeight = 480;
inline constexpr int kTileWidth = 320;
inline constexpr int kTileHeight = 240;

// A rectangle with exclusive right and bottom edges.
struct TileRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const TileRect&) const = default;
};

// The four margins of the view, in window pixels.
struct ViewMargins {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool Any() const { return left != 0 || top != 0 || right != 0 || bottom != 0; }
};

enum class TileLayout : uint32_t { Free = 0, Grid = 1, Ring = 2, Single = 3 };

inline constexpr uint32_t kTypeColumnsRows = 1u << 20;
inline constexpr uint32_t kTypeIndexInClick = 1u << 31;

TileLayout LayoutOf(uint32_t type);
uint32_t SubTypeOf(uint32_t type);  // bits 0-15
// Places of the grid or ring; 0 for the free and single layouts.
int PlaceCount(uint32_t type);
// False for a layout that has no valid cell size: a grid with n = 0, a
// columns-and-rows grid with 0 columns or rows, a ring with fewer than 2
// places, or an unknown layout.
bool IsUsableType(uint32_t type);

// Cell of a place in the grid layout; nothing while columns or rows is 0.
std::optional<TileRect> GridCell(uint32_t type, int place);
// Cell of a place in the ring layout (n >= 2).
TileRect RingCell(uint32_t type, int place);

// Free layout: position in canvas units from the centre (y upward), depth,
// orbit angle in degrees and radius.
struct FreeMotion {
    float x = 0;
    float y = 0;
    float z = 0;
    float angle = 0;
    float radius = 0;
};
inline constexpr int kRandomMax = 32767;
using RandomSource = std::function<int()>;  // 0 .. kRandomMax

FreeMotion NewFreeMotion(uint32_t subType, int stillWidth, int stillHeight, const RandomSource& random);
bool IsFreeVisible(const FreeMotion& m);
// One step of the free layout by depth s; returns false when the tile has
// gone too deep and must be dropped.
bool AdvanceFreeMotion(FreeMotion& m, uint32_t subType, float s);
TileRect FreeRect(const FreeMotion& m, int stillWidth, int stillHeight);

// Destination cut to the canvas and the matching part of a 320 x 240 tile.
struct ClippedCopy {
    TileRect dest;
    TileRect source;
};
ClippedCopy ClipToCanvas(TileRect dest, int sourceWidth, int sourceHeight);

// The canvas point of a press at (x, y) in a client area of the given size;
// nothing when the point hits no band or the client area is empty.
struct CanvasPoint {
    int x = 0;
    int y = 0;
    bool operator==(const CanvasPoint&) const = default;
};
std::optional<CanvasPoint> MapClickToCanvas(int x, int y, int clientWidth, int clientHeight,
                                            const ViewMargins& margins, uint32_t lastAppliedType);

// The click code of a button-down message (1 left, 3 right, 2 middle), or 0
// when the message is no press or another button or key is held.
int ClickCode(uint32_t message, uint64_t wparam);

inline constexpr uint32_t kMsgDestroy = 2;
inline constexpr uint32_t kMsgMove = 3;
inline constexpr uint32_t kMsgSize = 5;
inline constexpr uint32_t kMsgPaint = 15;
inline constexpr uint32_t kMsgLeftDown = 513;
inline constexpr uint32_t kMsgRightDown = 516;
inline constexpr uint32_t kMsgMiddleDown = 519;

}  // namespace kiso::tilewall
