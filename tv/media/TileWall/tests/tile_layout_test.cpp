// Tile layouts read back from the canvas, clipping and click mapping.
#include <gtest/gtest.h>

#include <cmath>

#include "tv/media/TileWall/tile_canvas.h"

namespace kiso::tilewall {
namespace {

// A zeroed header with the fields the canvas checks filled in. The image size has no row padding,
// which fits 720 x 24 bits: 2160 bytes a row is already a multiple of 4, so 720 x 480 gives
// 1,036,800 bytes, the same as StillBytes.
TVAPI_SURF_FORMAT LayoutTestStillFormat(int width = 720, int height = 480, uint16_t bits = 24) {
    TVAPI_SURF_FORMAT f{};
    f.biSize = 40;
    f.biWidth = width;
    f.biHeight = height;
    f.biPlanes = 1;
    f.biBitCount = bits;
    f.biSizeImage = static_cast<uint32_t>(width * height * bits / 8);
    return f;
}

// Each index up to 12 gets its own colour within 0 to 255, so a pixel read from the canvas names
// the tile that painted it. Index 0 is (10, 255, 0) and index 9 is (190, 75, 77), since 333 & 0xFF
// is 77.
QRgb LayoutTestColour(int i) { return qRgb(10 + i * 20, 255 - i * 20, (i * 37) & 0xFF); }

// Adds `count` tiles of distinct colours, drawing a frame after each.
void AddColouredTiles(TileCanvas& canvas, TileList& tiles, uint32_t type, int count, int firstColour = 0) {
    // A frame must follow each tile because the grid draws just the newest one. Several tiles
    // added before one frame would leave the earlier cells blank.
    for (int i = 0; i < count; ++i) {
        auto tile = canvas.CreateTile({i + firstColour, i + firstColour});
        ASSERT_TRUE(tile);
        tile->surface.fill(LayoutTestColour(i + firstColour));
        // PlaceNewTile counts on from the last tile in the list, so it has to run before the new
        // one is pushed. The random source returns 0 to keep free tiles repeatable.
        TileCanvas::PlaceNewTile(tiles, *tile, type, [] { return 0; });
        tiles.push_back(std::move(*tile));
        // Zero depth units, so free tiles stay where they were placed.
        canvas.DrawLayout(tiles, type, 0.0f);
    }
}

TEST(TileLayout, GridFillsRowsAndTheTenthTileReplacesTheFirst) {
    TileCanvas canvas;
    ASSERT_TRUE(canvas.Build(LayoutTestStillFormat()));
    TileList tiles;
    AddColouredTiles(canvas, tiles, 0x10003, 9);
    for (int place = 0; place < 9; ++place) {
        // Centre of a 213 x 160 cell: place 4 is column 1, row 1 and gives (319, 240), place 8
        // gives (532, 400).
        const int cx = (place % 3) * 213 + 106;
        const int cy = (place / 3) * 160 + 80;
        EXPECT_EQ(canvas.Canvas().pixel(cx, cy), LayoutTestColour(place)) << "place " << place;
    }
    // With nine tiles in nine places the front one is popped, and the new place is (8 + 1) % 9 =
    // 0. The canvas is not cleared in between, so the eight other cells keep their pixels.
    AddColouredTiles(canvas, tiles, 0x10003, 1, 9);
    ASSERT_EQ(tiles.size(), 9u);
    EXPECT_EQ(tiles.front().pair.display, 1);  // the oldest was dropped
    EXPECT_EQ(tiles.back().place, 0);
    EXPECT_EQ(canvas.Canvas().pixel(100, 80), LayoutTestColour(9));
    EXPECT_EQ(canvas.Canvas().pixel(319, 240), LayoutTestColour(4));
}

TEST(TileLayout, ColumnsAndRowsGridHasCellsOf213By240) {
    // The second byte holds the columns and the low byte the rows, here 3 and 2. Place 5 is
    // therefore column 2, row 1, and starts at (426, 240).
    const uint32_t type = 0x10000 | kTypeColumnsRows | (3 << 8) | 2;
    EXPECT_EQ(PlaceCount(type), 6);
    EXPECT_EQ(GridCell(type, 0), (TileRect{0, 0, 213, 240}));
    EXPECT_EQ(GridCell(type, 5), (TileRect{426, 240, 639, 480}));
    TileCanvas canvas;
    ASSERT_TRUE(canvas.Build(LayoutTestStillFormat()));
    TileList tiles;
    AddColouredTiles(canvas, tiles, type, 7);
    // Six places and seven tiles, so the last one wraps round to the top left cell and paints over
    // colour 0.
    EXPECT_EQ(tiles.back().place, 0);
    EXPECT_EQ(canvas.Canvas().pixel(5, 5), LayoutTestColour(6));
    EXPECT_EQ(canvas.Canvas().pixel(215, 5), LayoutTestColour(1));
    EXPECT_EQ(canvas.Canvas().pixel(5, 475), LayoutTestColour(3));
    EXPECT_EQ(canvas.Canvas().pixel(639, 5), qRgb(0, 0, 0));  // 3 x 213 leaves a column
}

TEST(TileLayout, RingOfEightStartsAtTopCentreClockwise) {
    const uint32_t type = 0x20008;
    // Cells are 160 x 120 and centred on an ellipse round (320, 240). Place 0 sits 180 above the
    // centre, so its left is 320 - 80 = 240 and its top is 240 - 180 - 60 = 0.
    EXPECT_EQ(RingCell(type, 0), (TileRect{240, 0, 400, 120}));
    EXPECT_EQ(RingCell(type, 2), (TileRect{480, 180, 640, 300}));
    EXPECT_EQ(RingCell(type, 4), (TileRect{240, 360, 400, 480}));
    EXPECT_EQ(RingCell(type, 6), (TileRect{0, 180, 160, 300}));
    const TileRect r1 = RingCell(type, 1);  // 45 degrees on the ellipse 240 x 180
    // The cosine term is cut to an integer before the shifts are added: 169.7 becomes 169, and 169
    // - 80 + 320 is 409. The expected value must round in that same order.
    EXPECT_EQ(r1.left, static_cast<int>(std::cos(-45.0 * M_PI / 180) * 240) - 80 + 320);
    TileCanvas canvas;
    ASSERT_TRUE(canvas.Build(LayoutTestStillFormat()));
    TileList tiles;
    AddColouredTiles(canvas, tiles, type, 8);
    EXPECT_EQ(canvas.Canvas().pixel(320, 60), LayoutTestColour(0));
    EXPECT_EQ(canvas.Canvas().pixel(600, 240), LayoutTestColour(2));
    // The right edge is cut at 639, which stays background.
    EXPECT_EQ(canvas.Canvas().pixel(638, 240), LayoutTestColour(2));
    // Right edges are exclusive, so a cell clipped at 639 paints up to column 638.
    EXPECT_EQ(canvas.Canvas().pixel(639, 240), qRgb(0, 0, 0));
    // The middle of the ring is covered by no cell and shows the fill colour.
    EXPECT_EQ(canvas.Canvas().pixel(320, 240), qRgb(0, 0, 0));
}

TEST(TileLayout, FreeSubTypeTwoFollowsOneCircle) {
    FreeMotion m = NewFreeMotion(2, 720, 480, [] { return 16000; });
    EXPECT_EQ(m.z, 1.0f);
    EXPECT_EQ(m.angle, -30.0f);
    // Thirty steps of 0.25 take the depth from 1 to 8.5, and at each one the tile stays 480 from
    // the point (-640/3, 0). A small tolerance allows for float rounding.
    for (int step = 0; step < 30; ++step) {
        ASSERT_TRUE(AdvanceFreeMotion(m, 2, 0.25f));
        const double dx = m.x + 640.0 / 3.0;
        EXPECT_NEAR(std::hypot(dx, static_cast<double>(m.y)), 480.0, 0.01);
    }
    // Depth 1 + 38 s x 0.5 = 20 is the last visible; beyond it the tile goes.
    FreeMotion deep = NewFreeMotion(0, 720, 480, [] { return 0; });
    // The limit is inclusive: 1 + 19 = 20 still passes, and the next half unit makes 20.5 and
    // fails.
    EXPECT_TRUE(AdvanceFreeMotion(deep, 0, 19.0f));
    EXPECT_FALSE(AdvanceFreeMotion(deep, 0, 0.5f));
    // A new tile is one and a half times the still's size.
    const TileRect r = FreeRect(NewFreeMotion(0, 320, 240, [] { return kRandomMax; }), 320, 240);
    EXPECT_EQ(r.right - r.left, 480);
    EXPECT_EQ(r.bottom - r.top, 360);
}

TEST(TileLayout, ClippingAtTheCanvasEdges) {
    struct Case {
        TileRect dest;
        TileRect wantDest;
        TileRect wantSource;
    };
    // Rectangles are half open. A left edge of -10 moves to 0 and the source starts at column 10
    // instead. A tile from 400 to 720 is cut at 639, which leaves 239 source columns, and one
    // ending exactly at 640 x 480 still loses its last column and row.
    const Case cases[] = {
        {{10, 20, 330, 260}, {10, 20, 330, 260}, {0, 0, 320, 240}},
        {{-10, -20, 310, 220}, {0, 0, 310, 220}, {10, 20, 320, 240}},
        {{400, 300, 720, 540}, {400, 300, 639, 479}, {0, 0, 239, 179}},
        {{320, 240, 640, 480}, {320, 240, 639, 479}, {0, 0, 319, 239}},
    };
    for (const Case& c : cases) {
        const ClippedCopy got = ClipToCanvas(c.dest, 320, 240);
        EXPECT_EQ(got.dest, c.wantDest);
        EXPECT_EQ(got.source, c.wantSource);
    }
}

TEST(TileLayout, UnusableTypesAreRecognised) {
    struct Case {
        uint32_t type;
        bool usable;
    };
    // The layout sits above the low 16 bits. In the columns and rows form 3 << 8 alone leaves the
    // row byte at 0, and 2 alone leaves the column byte at 0, so neither has a cell. The index
    // flag does not affect usability.
    const Case cases[] = {
        {0x10000, false},                         // grid n = 0
        {0x20001, false},                         // ring below 2
        {0x20002, true},
        {0x10000 | kTypeColumnsRows | 3 << 8, false},  // 0 rows
        {0x10000 | kTypeColumnsRows | 2, false},       // 0 columns
        {0x10003 | kTypeIndexInClick, true},
        {0x00001, true},
        {0x30000, true},
        {0x40000, false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsUsableType(c.type), c.usable) << std::hex << c.type;
}

TEST(TileLayout, ClickMappingAndCodes) {
    // The second argument is the mouse key state: 1 left, 2 right, 8 control, 16 middle. A button
    // message counts when the state agrees with it, so a right press with state 1 gives 0. Codes
    // are 1 left, 2 middle, 3 right.
    EXPECT_EQ(ClickCode(kMsgLeftDown, 9), 0);  // control key held
    EXPECT_EQ(ClickCode(kMsgLeftDown, 1), 1);
    EXPECT_EQ(ClickCode(kMsgRightDown, 2), 3);
    EXPECT_EQ(ClickCode(kMsgRightDown, 1), 0);
    EXPECT_EQ(ClickCode(kMsgMiddleDown, 16), 2);
    EXPECT_EQ(ClickCode(kMsgPaint, 0), 0);

    struct Case {
        int x, y, w, h;
        ViewMargins margins;
        uint32_t type;
        std::optional<CanvasPoint> want;
    };
    // Margins are left, top, right, bottom. Without any, the point is just scaled: (100, 100) in
    // 320 x 240 doubles to (200, 200). With margins the click picks a cell. For 610 x 610 less 10
    // at the left and top, four cells share 600, so 300 gives (300 - 10) / 150 = column 1, whose
    // canvas centre is 160 + 80 = 240. A click inside a margin, or an empty client area, maps to
    // nothing.
    const Case cases[] = {
        {100, 100, 320, 240, {}, 0x10003, CanvasPoint{200, 200}},
        {100, 100, 0, 240, {}, 0x10003, std::nullopt},
        {500, 100, 800, 600, {0, 0, 100, 0}, 0x10002, CanvasPoint{440, 120}},
        {349, 100, 800, 600, {0, 0, 100, 0}, 0x10002, CanvasPoint{160, 120}},
        {700, 100, 800, 600, {0, 0, 100, 0}, 0x10002, CanvasPoint{440, 120}},
        {701, 100, 800, 600, {0, 0, 100, 0}, 0x10002, std::nullopt},
        {5, 5, 600, 600, {10, 10, 0, 0}, 0x10003, std::nullopt},
        {10, 590, 610, 600, {10, 0, 0, 0}, 0x10003, CanvasPoint{106, 400}},
        {300, 300, 610, 610, {10, 10, 0, 0}, 0x10004, CanvasPoint{240, 180}},
        {320, 320, 610, 610, {10, 10, 0, 0}, 0x10004, CanvasPoint{400, 300}},
        {300, 300, 610, 610, {10, 10, 0, 0}, 0x10005, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MapClickToCanvas(c.x, c.y, c.w, c.h, c.margins, c.type), c.want) << c.x << "," << c.y;
}

TEST(TileLayout, HitTileCountsFromTheOldest) {
    TileCanvas canvas;
    ASSERT_TRUE(canvas.Build(LayoutTestStillFormat()));
    TileList tiles;
    AddColouredTiles(canvas, tiles, 0x10003, 9);
    // The point lies in place 4, which is also index 4 because no tile has been dropped. Column
    // 639 is outside the three 213 wide cells.
    EXPECT_EQ(HitTile(tiles, 0x10003, {319, 240}), 4);
    EXPECT_EQ(HitTile(tiles, 0x10003, {639, 240}), std::nullopt);
    TileList free;
    AddColouredTiles(canvas, free, 0, 2);
    free[1].motion.z = 0.5f;  // not yet visible
    // Both tiles get the same rectangle, so visibility alone decides: the newer one is passed over
    // and the older one answers.
    free[0].dest = free[1].dest = {0, 0, 640, 480};
    EXPECT_EQ(HitTile(free, 0, {10, 10}), 0);
}

TEST(TileCanvasDrawing, StillPassesIntoTheTileAndTheBackgroundIsAColorref) {
    TileCanvas canvas;
    // A refused format does not spoil the object; the next Build on it succeeds.
    ASSERT_FALSE(canvas.Build(LayoutTestStillFormat(720, 480, 16)));
    ASSERT_TRUE(canvas.Build(LayoutTestStillFormat()));
    canvas.SetBackground(0x000000FF);  // red as a COLORREF
    canvas.Fill();
    EXPECT_EQ(canvas.Canvas().pixel(0, 0), qRgb(255, 0, 0));
    auto tile = canvas.CreateTile({1, 1});
    ASSERT_TRUE(tile);
    ASSERT_EQ(tile->bits.size(), 720u * 480 * 3);
    // Bottom-up rows: the first half of memory is the picture's lower half.
    for (size_t row = 0; row < 480; ++row)
        for (size_t x = 0; x < 720; ++x) {
            // This offset holds because the rows carry no padding at this width. Pixels are stored
            // blue, green, red.
            uint8_t* p = tile->bits.data() + (row * 720 + x) * 3;
            p[0] = row < 240 ? 255 : 0;  // blue below
            p[2] = row < 240 ? 0 : 255;  // red above
        }
    canvas.CopyBitmapIntoTile(*tile);
    // Row 10 of the small surface comes from near the top of the picture, which is the end of
    // memory, hence red.
    EXPECT_EQ(tile->surface.pixel(160, 10), qRgb(255, 0, 0));
    EXPECT_EQ(tile->surface.pixel(160, 230), qRgb(0, 0, 255));
}

TEST(TileCanvasDrawing, PresentKeepsTheMarginsAndPaintsThemOnce) {
    TileCanvas canvas;
    ASSERT_TRUE(canvas.Build(LayoutTestStillFormat()));
    canvas.SetBackground(0x00FF00);  // green
    canvas.Fill();
    QImage view(700, 500, QImage::Format_RGB32);
    view.fill(qRgb(1, 2, 3));
    bool repaint = true;
    canvas.Present(view, view.size(), {}, repaint);
    EXPECT_TRUE(repaint);  // no margins: the flag stays
    view.fill(qRgb(1, 2, 3));
    const ViewMargins margins{10, 20, 30, 40};
    // The canvas is first stretched over all 700 x 500, then over the inner 660 x 440 from (10,
    // 20). The inner area thus ends at (669, 459), and (670, 460) is margin again.
    canvas.Present(view, view.size(), margins, repaint);
    EXPECT_FALSE(repaint);
    EXPECT_EQ(view.pixel(2, 2), qRgb(0, 255, 0));  // margin strip painted
    canvas.SetBackground(0xFF0000);  // blue
    canvas.Fill();
    canvas.Present(view, view.size(), margins, repaint);
    EXPECT_EQ(view.pixel(2, 2), qRgb(0, 255, 0));  // margins untouched now
    EXPECT_EQ(view.pixel(10, 20), qRgb(0, 0, 255));
    EXPECT_EQ(view.pixel(669, 459), qRgb(0, 0, 255));
    EXPECT_EQ(view.pixel(670, 460), qRgb(0, 255, 0));
}

}  // namespace
}  // namespace kiso::tilewall
