/*
 * Loads a picture, converts it once for quick drawing and paints it unscaled. LoadBitmap clears
 * the old picture and size first, so after a failed load Draw paints nothing and GetSize gives 0
 * by 0.
 */
#include "tv/app/bitmap_dc.h"

#include <QPainter>

namespace kiso::tvapp {

int CBitmapDC::LoadBitmap(const BitmapResources& resources, const QPaintDevice*, int id) {
    picture_ = QImage();
    width_ = height_ = 0;
    QImage loaded = resources.LoadBitmap(id);
    if (loaded.isNull()) return 0;
    // Premultiplied 32-bit pixels are the raster engine's own form.
    picture_ = loaded.convertToFormat(loaded.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                              : QImage::Format_RGB32);
    if (picture_.isNull()) return 0;
    width_ = picture_.width();
    height_ = picture_.height();
    return 1;
}

void CBitmapDC::Draw(QPainter& painter, int x, int y) const {
    if (!picture_.isNull()) painter.drawImage(x, y, picture_);
}

}  // namespace kiso::tvapp
