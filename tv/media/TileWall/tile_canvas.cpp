/*
 * Pixels flow one way: a grabbed still lies in a tile's bits, is converted row by row into the
 * shared still surface, scaled into the tile's own surface, drawn onto the 640 x 480 canvas and
 * finally stretched into the view. Build must succeed before any of this, and the drawing calls do
 * nothing until it has. Tiles live in a list owned by the caller, oldest first, which is also the
 * drawing order, so hit testing runs the other way. There is no locking here; the still surface is
 * shared scratch space, so callers must keep calls apart.
 */
#include "tv/media/TileWall/tile_canvas.h"

#include <QPainter>
#include <cstring>

namespace kiso::tilewall {

// A negative height means top-down rows and is accepted. The 4096 bounds also keep StillBytes well
// inside 32 bits: 16384 bytes x 4096 rows is 64 MiB.
bool IsDrawableStillFormat(const TVAPI_SURF_FORMAT& format) {
    return format.biWidth > 0 && format.biHeight != 0 && format.biCompression == 0 &&
           (format.biBitCount == 24 || format.biBitCount == 32) && format.biWidth <= 4096 &&
           format.biHeight <= 4096 && format.biHeight >= -4096;
}

// Expects a format that passed the check above. A 24-bit row of 721 pixels has 2163 bytes and is
// rounded up to 2164.
uint32_t StillBytes(const TVAPI_SURF_FORMAT& format) {
    const uint32_t stride = ((static_cast<uint32_t>(format.biWidth) * format.biBitCount + 31) / 32) * 4;
    const uint32_t rows = static_cast<uint32_t>(format.biHeight < 0 ? -format.biHeight : format.biHeight);
    return stride * rows;
}

// A refused format returns before anything is touched, so an earlier canvas stays. A failed
// allocation releases both images, because Built looks at the canvas alone.
bool TileCanvas::Build(const TVAPI_SURF_FORMAT& stillFormat) {
    if (!IsDrawableStillFormat(stillFormat)) return false;
    format_ = stillFormat;
    canvas_ = QImage(kCanvasWidth, kCanvasHeight, QImage::Format_RGB32);
    const int h = stillFormat.biHeight < 0 ? -stillFormat.biHeight : stillFormat.biHeight;
    still_ = QImage(stillFormat.biWidth, h, QImage::Format_RGB32);
    if (canvas_.isNull() || still_.isNull()) {
        Release();
        return false;
    }
    still_.fill(0);
    Fill();
    return true;
}

void TileCanvas::Release() {
    canvas_ = QImage();
    still_ = QImage();
}

// Red is the low byte of a COLORREF but the high one of a QRgb, so 0x0000FF becomes 0xFFFF0000.
// The canvas keeps its old pixels until Fill.
void TileCanvas::SetBackground(uint32_t colorref) {
    const uint32_t r = colorref & 0xFF;
    const uint32_t g = (colorref >> 8) & 0xFF;
    const uint32_t b = (colorref >> 16) & 0xFF;
    fill_ = 0xFF000000u | r << 16 | g << 8 | b;
}

void TileCanvas::Fill() {
    if (Built()) canvas_.fill(fill_);
}

// Pixel memory is sized by the built format, which CopyBitmapIntoTile checks again. Place, motion
// and rectangle are set later by PlaceNewTile and DrawLayout.
std::optional<Tile> TileCanvas::CreateTile(const TilePair& pair) const {
    if (!Built()) return std::nullopt;
    Tile t;
    t.surface = QImage(kTileWidth, kTileHeight, QImage::Format_RGB32);
    if (t.surface.isNull()) return std::nullopt;
    t.surface.fill(0);
    t.stillWidth = still_.width();
    t.stillHeight = still_.height();
    t.imageBytes = StillBytes(format_);
    t.bits.assign(t.imageBytes, 0);
    t.pair = pair;
    return t;
}

void TileCanvas::CopyBitmapIntoTile(Tile& tile) {
    // The size check keeps every row read below inside the tile's memory.
    if (!Built() || tile.surface.isNull() || tile.bits.size() < StillBytes(format_)) return;
    const int width = still_.width();
    const int height = still_.height();
    const int bytesPerPixel = format_.biBitCount / 8;
    const size_t stride = ((static_cast<size_t>(width) * format_.biBitCount + 31) / 32) * 4;
    const bool bottomUp = format_.biHeight > 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = tile.bits.data() + stride * static_cast<size_t>(bottomUp ? height - 1 - y : y);
        auto* out = reinterpret_cast<QRgb*>(still_.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = row + static_cast<size_t>(x) * bytesPerPixel;  // B G R [X]
            // qRgb sets full alpha, so the fourth byte of 32-bit pixels is ignored.
            out[x] = qRgb(p[2], p[1], p[0]);
        }
    }
    QPainter painter(&tile.surface);
    painter.drawImage(QRect(0, 0, kTileWidth, kTileHeight), still_);
}

// The new tile must not be in the list yet. Free tiles get a motion and push nobody out.
bool TileCanvas::PlaceNewTile(TileList& tiles, Tile& tile, uint32_t type, const RandomSource& random) {
    if (LayoutOf(type) == TileLayout::Free) {
        tile.motion = NewFreeMotion(SubTypeOf(type), tile.stillWidth, tile.stillHeight, random);
        return false;
    }
    const int places = PlaceCount(type);
    while (!tiles.empty() && static_cast<int>(tiles.size()) >= places) tiles.pop_front();
    if (tiles.empty()) {
        tile.place = 0;
        return true;
    }
    tile.place = places > 0 ? (tiles.back().place + 1) % places : 0;
    return false;
}

void TileCanvas::DrawTile(const Tile& tile) {
    if (!Built() || tile.surface.isNull()) return;
    // A tile wholly outside the canvas clips to an empty rectangle and is left out.
    const ClippedCopy c = ClipToCanvas(tile.dest, tile.surface.width(), tile.surface.height());
    if (c.dest.right <= c.dest.left || c.dest.bottom <= c.dest.top || c.source.right <= c.source.left ||
        c.source.bottom <= c.source.top)
        return;
    QPainter painter(&canvas_);
    painter.drawImage(QRect(c.dest.left, c.dest.top, c.dest.right - c.dest.left, c.dest.bottom - c.dest.top),
                      tile.surface,
                      QRect(c.source.left, c.source.top, c.source.right - c.source.left,
                            c.source.bottom - c.source.top));
}

void TileCanvas::DrawLayout(TileList& tiles, uint32_t type, float s) {
    switch (LayoutOf(type)) {
    case TileLayout::Free:
        for (auto it = tiles.begin(); it != tiles.end();) {
            // Motion advances before the visibility test, so a tile that is not visible yet still
            // moves towards being so.
            if (!AdvanceFreeMotion(it->motion, SubTypeOf(type), s)) {
                it = tiles.erase(it);
                continue;
            }
            if (IsFreeVisible(it->motion)) {
                it->dest = FreeRect(it->motion, it->stillWidth, it->stillHeight);
                DrawTile(*it);
            }
            ++it;
        }
        break;
    case TileLayout::Grid:
        // Just the newest tile is drawn; the older cells live on as canvas pixels, which is why a
        // change of layout needs a Fill first.
        if (!tiles.empty()) {
            if (const auto cell = GridCell(type, tiles.back().place)) {
                tiles.back().dest = *cell;
                DrawTile(tiles.back());
            }
        }
        break;
    case TileLayout::Ring:
        if (!IsUsableType(type)) break;
        for (Tile& t : tiles) {
            t.dest = RingCell(type, t.place);
            DrawTile(t);
        }
        break;
    case TileLayout::Single: break;
    }
}

void TileCanvas::Present(QImage& view, QSize client, const ViewMargins& margins, bool& repaintMargins) const {
    if (!Built() || client.isEmpty()) return;
    if (view.size() != client) {
        view = QImage(client, QImage::Format_RGB32);
        view.fill(0);
    }
    QPainter painter(&view);
    if (repaintMargins && margins.Any()) {
        // The whole canvas goes under the margins first, then the inner picture covers its middle.
        // Later frames leave the strips alone until the flag is set again.
        painter.drawImage(QRect(QPoint(0, 0), client), canvas_);
        repaintMargins = false;
    }
    const QRect inner(margins.left, margins.top, client.width() - margins.left - margins.right,
                      client.height() - margins.top - margins.bottom);
    // Margins wider than the client area leave no inner picture.
    if (inner.width() > 0 && inner.height() > 0) painter.drawImage(inner, canvas_);
}

std::optional<int> HitTile(const TileList& tiles, uint32_t type, CanvasPoint point) {
    const bool free = LayoutOf(type) == TileLayout::Free;
    for (int i = static_cast<int>(tiles.size()) - 1; i >= 0; --i) {
        const Tile& t = tiles[static_cast<size_t>(i)];
        // An invisible tile may hold an old rectangle, so it must not catch the click.
        if (free && !IsFreeVisible(t.motion)) continue;
        if (t.dest.Contains(point.x, point.y)) return i;
    }
    return std::nullopt;
}

}  // namespace kiso::tilewall
