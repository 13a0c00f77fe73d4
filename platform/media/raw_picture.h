// The picture an uncompressed I420 or YUY2 video type describes, as the
// renderers take it.
#pragma once

#include <cstdlib>

#include "platform/media/formats.h"
#include "platform/media/guids.h"
#include "platform/media/media_type.h"

namespace kiso::media {

inline constexpr int kMaxRawPictureSide = 4096;

struct RawPicture {
    int width = 0, height = 0;
    bool i420 = true;
};

// The size (even sides of 1 to 4096 pixels, from a VideoInfo or VideoInfo2
// format) and layout of an I420 or YUY2 video type; false for any other.
inline bool RawPictureOf(const MediaType& t, RawPicture* out) {
    if (t.majortype != MEDIATYPE_Video) return false;
    if (t.subtype != MEDIASUBTYPE_I420 && t.subtype != MEDIASUBTYPE_YUY2) return false;
    VIDEOINFOHEADER2 v2;
    VIDEOINFOHEADER v1;
    const BITMAPINFOHEADER* b = nullptr;
    if (t.formattype == FORMAT_VideoInfo2 && Read(t.format, &v2)) b = &v2.bmiHeader;
    else if (t.formattype == FORMAT_VideoInfo && Read(t.format, &v1)) b = &v1.bmiHeader;
    if (!b) return false;
    const int w = b->biWidth, h = std::abs(b->biHeight);
    if (w <= 0 || h <= 0 || w > kMaxRawPictureSide || h > kMaxRawPictureSide || (w & 1) || (h & 1)) return false;
    *out = {w, h, t.subtype == MEDIASUBTYPE_I420};
    return true;
}

}  // namespace kiso::media
