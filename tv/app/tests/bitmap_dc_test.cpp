/*
 * Checks loading a picture by number and drawing it at an offset, with an in-memory picture source
 * and canvas, and that a failed load drops the earlier picture.
 */
#include "tv/app/bitmap_dc.h"

#include <gtest/gtest.h>

#include <map>

#include <QPainter>

namespace kiso::tvapp {
namespace {

class FakeResources : public BitmapResources {
public:
    QImage LoadBitmap(int id) const override {
        const auto it = pictures.find(id);
        // A null image stands for a picture the skin does not have.
        return it == pictures.end() ? QImage() : it->second;
    }
    std::map<int, QImage> pictures;
};

TEST(BitmapDC, LoadsByIdAndDrawsWhole) {
    FakeResources skin;
    QImage picture(3, 2, QImage::Format_RGB888);
    picture.fill(QColor(10, 20, 30));
    // Marks the last pixel. Drawn at (1, 1) it lands on (3, 2), which shows that the whole picture
    // is copied; (4, 3) lies just outside.
    picture.setPixel(2, 1, qRgb(200, 0, 0));
    skin.pictures[10001] = picture;

    CBitmapDC dc;
    QImage canvas(5, 4, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    ASSERT_EQ(dc.LoadBitmapForWindow(skin, canvas, 10001), 1);
    EXPECT_EQ(dc.GetSize().width, 3);
    EXPECT_EQ(dc.GetSize().height, 2);
    {
        QPainter painter(&canvas);
        dc.Draw(painter, 1, 1);
    }
    EXPECT_EQ(canvas.pixel(1, 1), qRgb(10, 20, 30));
    EXPECT_EQ(canvas.pixel(3, 2), qRgb(200, 0, 0));
    EXPECT_EQ(canvas.pixel(4, 3), qRgb(255, 255, 255));

    // A missing picture drops the previous one.
    EXPECT_EQ(dc.LoadBitmap(skin, nullptr, 10002), 0);
    EXPECT_EQ(dc.GetSize().width, 0);
    // Cleared first, so that a picture kept by mistake would show at (1, 1).
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        dc.Draw(painter, 0, 0);
    }
    EXPECT_EQ(canvas.pixel(1, 1), qRgb(255, 255, 255));
}

}  // namespace
}  // namespace kiso::tvapp
