// CBitmapDC: a skin picture loaded by resource id and drawn whole. The
// pictures come from whatever source of bitmap resources is current (the
// skin's resource library while it is switched in).
#pragma once

#include <QImage>

#include "tv/app/dib_bitmap.h"

class QPainter;
class QPaintDevice;

namespace kiso::tvapp {

// A source of bitmap resources by id.
class BitmapResources {
public:
    virtual ~BitmapResources() = default;
    // The bitmap with that id, or a null image when there is none.
    virtual QImage LoadBitmap(int id) const = 0;
};

class CBitmapDC {
public:
    // Drops the previous picture and loads the one with that id in a form
    // that draws quickly on the given device (or the screen's usual form
    // without one); 0 when the bitmap does not load.
    int LoadBitmap(const BitmapResources& resources, const QPaintDevice* compatible, int id);
    // The same for drawing into a window.
    int LoadBitmapForWindow(const BitmapResources& resources, const QPaintDevice& window, int id) {
        return LoadBitmap(resources, &window, id);
    }
    void Draw(QPainter& painter, int x, int y) const;
    PictureSize GetSize() const { return {width_, height_}; }

private:
    QImage picture_;
    int32_t width_ = 0;
    int32_t height_ = 0;
};

}  // namespace kiso::tvapp
