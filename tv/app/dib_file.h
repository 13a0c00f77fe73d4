// CDibFile: a .bmp file held whole in memory and drawn stretched (the telop
// logo and the still-picture preview).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QSize>

#include "tv/app/bmp_file_format.h"
#include "tv/app/dib_bitmap.h"

namespace kiso::tvapp {

class CDibFile {
public:
    // Reads the file; 1 when it is a .bmp file this reader takes (see
    // ParseBmp), else 0 and nothing is kept.
    int Load(const std::string& path);
    // The same for a file already in memory.
    int LoadBytes(std::vector<uint8_t> bytes);

    bool IsLoaded() const { return layout_.has_value(); }
    // The information header (offset 14) and the pixels of the kept file.
    const uint8_t* InfoHeader() const;
    const uint8_t* Pixels() const;
    PictureSize Size() const;
    // The kept picture, top-down (null when nothing is kept).
    const QImage& Image() const { return image_; }

    // Stretches the source rectangle (picture coordinates from the top-left,
    // the whole picture by default) smoothly into the destination rectangle
    // (at (0, 0) and of the picture's size by default).
    void Draw(QPainter& painter, std::optional<QPoint> sourceOrigin, std::optional<QSize> sourceSize,
              std::optional<QPoint> destinationOrigin, std::optional<QSize> destinationSize,
              QPainter::CompositionMode mode = QPainter::CompositionMode_Source) const;

private:
    std::vector<uint8_t> bytes_;
    std::optional<BmpLayout> layout_;
    QImage image_;
};

}  // namespace kiso::tvapp
