// Drawing side of the tiled preview on a software canvas: the 640 x 480
// canvas, the still surface every grabbed picture passes through, the tile
// records and their layout, and the picture presented in the view window.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include <QImage>
#include <QSize>

#include "tv/kisoapi.h"
#include "tv/media/TileWall/tile_layout.h"

namespace kiso::tilewall {

struct TilePair {
    int32_t display = 0;
    int32_t tuning = 0;
    bool operator==(const TilePair&) const = default;
};

// One tile: its 320 x 240 surface, the bitmap pixel memory a still is
// grabbed into, and its layout fields.
struct Tile {
    QImage surface;
    std::vector<uint8_t> bits;
    FreeMotion motion;
    int32_t place = 0;
    TileRect dest;
    int stillWidth = 0;
    int stillHeight = 0;
    uint32_t imageBytes = 0;
    TilePair pair;
};

using TileList = std::deque<Tile>;  // oldest first

// A still format the canvas can draw: uncompressed 24- or 32-bit rows.
bool IsDrawableStillFormat(const TVAPI_SURF_FORMAT& format);
// Bytes of a still in the format (rows padded to 4 bytes).
uint32_t StillBytes(const TVAPI_SURF_FORMAT& format);

class TileCanvas {
public:
    // Builds the canvas and the still surface; false when the still format
    // cannot be drawn.
    bool Build(const TVAPI_SURF_FORMAT& stillFormat);
    void Release();
    bool Built() const { return !canvas_.isNull(); }

    // A COLORREF (0x00BBGGRR) as the canvas fill.
    void SetBackground(uint32_t colorref);
    void Fill();

    // A new tile with its surface and pixel memory; nothing when the canvas
    // is not built.
    std::optional<Tile> CreateTile(const TilePair& pair) const;
    // Passes the tile's bitmap through the still surface into its surface.
    void CopyBitmapIntoTile(Tile& tile);

    // Places a new tile by the layout. Grid and ring drop the oldest tiles
    // first; returns true when no tile was left (the channel cursor goes
    // back to 0).
    static bool PlaceNewTile(TileList& tiles, Tile& tile, uint32_t type, const RandomSource& random);
    // Draws the layout of one frame: the free layout moves its tiles by s
    // depth units and drops those gone too deep.
    void DrawLayout(TileList& tiles, uint32_t type, float s);
    void DrawTile(const Tile& tile);

    // The picture shown in a client area of the given size: the canvas
    // stretched into the client area less the margins. With the margin
    // flag set and any margin, the whole area is painted first.
    void Present(QImage& view, QSize client, const ViewMargins& margins, bool& repaintMargins) const;

    const QImage& Canvas() const { return canvas_; }

private:
    QImage canvas_;
    QImage still_;
    TVAPI_SURF_FORMAT format_{};
    QRgb fill_ = 0xFF000000u;
};

// The tile hit by a canvas point, newest first; its index counts from the
// oldest tile.
std::optional<int> HitTile(const TileList& tiles, uint32_t type, CanvasPoint point);

}  // namespace kiso::tilewall
