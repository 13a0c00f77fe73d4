/*
 * Resizes an interleaved picture of three bytes per pixel one colour at a time: each colour is
 * gathered into a plane, scaled by AreaScaler, and spread back into the output bitmap.
 */
#include "dvdvr/service/core/picture_stretch.h"

#include <cstring>
#include <vector>

#include "dvdvr/decoder/still/picture_output.h"

namespace vr::service {

kiso::BitmapPtr StretchPicture(const kiso::Bitmap& source, int width, int height) {
    kiso::BitmapPtr out = kiso::Bitmap::Create(width, height);
    if (!out) return nullptr;
    const int sw = source.Width(), sh = source.Height();
    std::vector<uint8_t> from(size_t(sw) * size_t(sh)), to(size_t(width) * size_t(height));
    kiso::still::AreaScaler scaler;
    for (int colour = 0; colour < 3; ++colour) {
        for (int y = 0; y < sh; ++y) {
            const uint8_t* row = source.Row(y);
            uint8_t* plane = from.data() + size_t(y) * size_t(sw);
            // Colour c of pixel x sits at byte 3x + c, so colour 1 of pixel 2 is read from byte 7.
            for (int x = 0; x < sw; ++x) plane[x] = row[size_t(x) * 3 + size_t(colour)];
        }
        const kiso::still::PlaneView src{from.data(), sw, sw, sh};
        const kiso::still::PlaneView dst{to.data(), width, width, height};
        // A colour that fails drops the whole picture, colours already written included.
        if (!scaler.Scale(src, dst)) return nullptr;
        for (int y = 0; y < height; ++y) {
            uint8_t* row = out->Row(y);
            const uint8_t* plane = to.data() + size_t(y) * size_t(width);
            for (int x = 0; x < width; ++x) row[size_t(x) * 3 + size_t(colour)] = plane[x];
        }
    }
    return out;
}

}  // namespace vr::service
