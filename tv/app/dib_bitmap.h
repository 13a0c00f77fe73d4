// CDibBitmap: the viewer's still picture. It owns one DibSection (the
// "handle"), built from the engine's raw picture, filtered, resized and
// written as a .bmp file. Every operation leaves the current picture in
// place until its replacement exists.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tv/app/dib_section.h"

class QPainter;

namespace kiso::tvapp {

struct PictureSize {
    int32_t width = 0;
    int32_t height = 0;
};

// Called with the picture's header, its pixels and a zeroed buffer of the
// same size to fill; non-zero to take the filled buffer.
using PixelFilter = std::function<int(const DibHeader&, const uint8_t* source, uint8_t* destination)>;

class CDibBitmap {
public:
    CDibBitmap() = default;
    virtual ~CDibBitmap() = default;
    CDibBitmap(const CDibBitmap&) = delete;
    CDibBitmap& operator=(const CDibBitmap&) = delete;

    // Takes the picture in place of the current one; 0 for none.
    virtual int Attach(DibPtr picture);
    // Gives the picture away and forgets it.
    virtual DibPtr Detach();
    // 0 for a negative width or height; depths other than 24 and 32 become 24.
    virtual int CreateFromBits(int32_t width, int32_t height, int bitsPerPixel, const uint8_t* pixels);
    // For width > 0 and height != 0 at 24 or 32 bits, uncompressed: a picture
    // with the header's rows (|height| x stride bytes from the pixels, black
    // without them). Rows of a negative height are top-down and are stored
    // bottom-up here.
    virtual int Create(const DibHeader& header, const uint8_t* pixels);
    // The source stretched (bilinear, centres aligned) to width x height in
    // the source's depth.
    virtual int StretchFrom(const DibSection* source, int32_t width, int32_t height);
    // A copy of the source at 24 bits (32 when the source has 32).
    virtual int CopyFrom(const DibSection* source);
    virtual void Delete();
    // Writes a .bmp file in one piece at the low byte of the depth when that
    // is 24 or 32, else at 24.
    virtual int SaveBmp(const std::string& path, int bitsPerPixel) const;
    // Loads a 24- or 32-bit uncompressed .bmp file.
    virtual int LoadBmpFile(const std::string& path);
    virtual void Draw(QPainter& painter, int x, int y) const;
    // 1 at once when already that size, else StretchFrom of itself.
    virtual int Resize(int32_t width, int32_t height);
    // Shrinks by area average; enlarges by a stretch to the larger of each
    // side first, then shrinks what is still too large.
    virtual int ResizeSmooth(int32_t width, int32_t height);
    virtual int ApplyFilter(const PixelFilter& filter);
    virtual PictureSize GetSize() const;
    const DibSection* GetHandle() const { return picture_.get(); }
    virtual int IsValid() const { return picture_ != nullptr; }

private:
    DibPtr picture_;
};

}  // namespace kiso::tvapp
