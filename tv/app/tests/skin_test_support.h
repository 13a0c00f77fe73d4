// Test support: skin files and picture folders made on the spot, and a
// source of pictures held in memory.
#pragma once

#include "tv/app/bitmap_dc.h"
#include "tv/app/bmp_file_format.h"
#include "tv/app/dib_section.h"
#include "tv/app/skin_file.h"

#include "platform/msg/message.h"

#include <QColor>
#include <QImage>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace kiso::tvapp::test {

// A message a recording window received.
struct WindowMessage {
    uint32_t message;
    msg::WParam wparam;
    msg::LParam lparam;
    bool operator==(const WindowMessage&) const = default;
};

// A picture of the current skin, as 32-bit RGB (null when there is none).
inline QImage CurrentSkinPicture(int id) {
    QImage picture;
    if (CSkinFile* skin = CSkinFile::Acquire()) {
        if (skin->LoadResourceDll(0)) {
            picture = CurrentBitmapResources().LoadBitmap(id);
            skin->FreeResourceDll();
        }
        CSkinFile::Release();
    }
    return picture.convertToFormat(QImage::Format_RGB32);
}

// The bytes of a skin file: the signature, name entries and the value
// table up to the highest index given.
inline std::vector<uint8_t> SkinBytes(const std::map<int, int32_t>& values, const std::vector<std::string>& names = {}) {
    size_t entries = values.empty() ? 0 : static_cast<size_t>(values.rbegin()->first) + 1;
    std::vector<uint8_t> b(144 + 4 * entries, 0);
    b[0] = 'q', b[1] = 's', b[2] = 's', b[3] = '3';
    for (size_t k = 0; k < names.size() && k < 4; ++k)
        for (size_t i = 0; i < names[k].size() && i < 32; ++i) b[4 + 32 * k + i] = static_cast<uint8_t>(names[k][i]);
    for (const auto& [index, v] : values) {
        const uint32_t u = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i) b[144 + 4 * static_cast<size_t>(index) + i] = static_cast<uint8_t>(u >> (8 * i));
    }
    return b;
}

inline int32_t Pair(int low, int high) {
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16) |
                                static_cast<uint16_t>(low));
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// A 24-bit .bmp file of one colour.
inline void WriteSolidBmp(const std::string& path, int width, int height, QColor colour) {
    DibPtr dib = DibSection::Make(width, height, 24);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = dib->Row(y) + 3 * x;
            p[0] = static_cast<uint8_t>(colour.blue());
            p[1] = static_cast<uint8_t>(colour.green());
            p[2] = static_cast<uint8_t>(colour.red());
        }
    WriteWholeFile(path, EncodeBmp(*dib));
}

class MemoryPictures : public BitmapResources {
public:
    QImage LoadBitmap(int id) const override {
        const auto it = pictures.find(id);
        return it == pictures.end() ? QImage() : it->second;
    }
    void Add(int id, QColor colour, int width = 8, int height = 6) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(colour);
        pictures[id] = image;
    }
    std::map<int, QImage> pictures;
};

}  // namespace kiso::tvapp::test
