/*
 * Keeps the raw bytes of a .bmp file beside its parsed layout and an image ready for drawing. Load
 * reads the bytes and hands them to LoadBytes, which empties the object first and sets bytes_ and
 * layout_ only after the last check. A set layout_ therefore means that all three members are
 * usable, and the accessors and Draw test nothing else.
 */
#include "tv/app/dib_file.h"

#include <QRect>

namespace kiso::tvapp {

int CDibFile::Load(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!ReadBmpFileBytes(path, bytes)) {
        *this = CDibFile();
        return 0;
    }
    return LoadBytes(std::move(bytes));
}

int CDibFile::LoadBytes(std::vector<uint8_t> bytes) {
    *this = CDibFile();
    auto layout = ParseBmp(bytes.data(), bytes.size());
    if (!layout) return 0;
    DibPtr picture = DibFromBmp(bytes.data(), bytes.size());
    if (!picture) return 0;
    image_ = picture->ToImage();
    if (image_.isNull()) return 0;
    // Moved only now, since parsing and decoding both read the bytes. The layout's pixelOffset
    // counts from the start of the file, so it holds for the moved buffer as well.
    bytes_ = std::move(bytes);
    layout_ = layout;
    return 1;
}

const uint8_t* CDibFile::InfoHeader() const {
    return layout_ ? bytes_.data() + kBmpFileHeaderSize : nullptr;
}

const uint8_t* CDibFile::Pixels() const { return layout_ ? bytes_.data() + layout_->pixelOffset : nullptr; }

PictureSize CDibFile::Size() const {
    if (!layout_) return {};
    // Uses the row count and not the header's height, which is negative in a top-down .bmp file.
    return {layout_->info.width, layout_->rows};
}

void CDibFile::Draw(QPainter& painter, std::optional<QPoint> sourceOrigin, std::optional<QSize> sourceSize,
                    std::optional<QPoint> destinationOrigin, std::optional<QSize> destinationSize,
                    QPainter::CompositionMode mode) const {
    if (!layout_) return;
    const QSize own(image_.width(), image_.height());
    const QRect source(sourceOrigin.value_or(QPoint(0, 0)), sourceSize.value_or(own));
    const QRect target(destinationOrigin.value_or(QPoint(0, 0)), destinationSize.value_or(own));
    // Saved and restored so that the composition mode and the smoothing hint do not carry over
    // into the caller's later drawing.
    painter.save();
    painter.setCompositionMode(mode);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, image_, source);
    painter.restore();
}

}  // namespace kiso::tvapp
