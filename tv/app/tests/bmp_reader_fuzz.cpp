// Fuzz target of the .bmp readers: the file check, the picture it yields,
// and CDibFile's load and draw.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <QImage>
#include <QPainter>

#include "tv/app/bmp_file_format.h"
#include "tv/app/dib_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kiso::tvapp;
    if (DibPtr picture = DibFromBmp(data, size)) {
        // Every row of the picture is readable.
        volatile uint32_t sum = 0;
        for (size_t i = 0; i < picture->ImageSize(); i += 61) sum = sum + picture->Bits()[i];
    }
    CDibFile file;
    if (file.LoadBytes(std::vector<uint8_t>(data, data + size)) && file.Size().width <= 256 &&
        file.Size().height <= 256) {
        QImage canvas(16, 16, QImage::Format_RGB32);
        QPainter painter(&canvas);
        file.Draw(painter, std::nullopt, std::nullopt, std::nullopt, QSize(16, 16));
    }
    return 0;
}
