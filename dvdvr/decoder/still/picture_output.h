// Scaling a decoded picture to the size and lines a caller asks for, and
// handing it out as a 24-bit bitmap or as packed 4:2:2 samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dvdvr/decoder/still/frame_store.h"
#include "kiso/bitmap.h"

namespace kiso::still {

enum OutputMode { kOddLines = 1, kEvenLines = 2, kWholeFrame = 3 };

// Area-averaging scaler for one plane: each output sample is the mean of
// the source area it covers, each source sample weighted by the part of it
// inside that area.
class AreaScaler {
public:
    // Each source sample is a cell of precision x precision units; an
    // output sample covers sx x sy units. The precision is the largest
    // power of two from 65536 down at which that area rounds to zero in
    // units of 2^24, so that every weighted sum fits in 32 bits.
    struct Footprint {
        uint64_t precision, sx, sy;
    };
    static Footprint FootprintFor(int src_width, int src_height, int dst_width, int dst_height);

    // False when a size is not positive.
    bool Scale(const PlaneView& src, const PlaneView& dst);

private:
    void ReduceRow(const uint8_t* row);

    std::vector<int> first_column_;   // per output column
    std::vector<uint32_t> weights_;   // per output column, kMaxSpan each
    int span_ = 0;
    std::vector<uint32_t> row_sums_;  // one source row reduced horizontally
    std::vector<uint32_t> acc_;       // one output row being gathered (below 2^31)
};

// The output image: a frame store of the requested size, kept between calls.
class PictureOutput {
public:
    // Scales the shown part of pic into the output image. width and height
    // of 0 take the shown size; both must then be even. Mode 1 takes the
    // odd lines (bottom field), 2 the even lines (top field), 3 all lines;
    // chroma always comes from the whole picture. When the whole picture is
    // asked for at its shown size the output image is pic itself, which
    // must then stay as it is until the output has been taken.
    bool Scale(FrameStore& pic, int width, int height, int mode);

    // The output image as a 24-bit top-down bitmap (BT.601 studio range),
    // or null when it cannot be made.
    BitmapPtr MakeBitmap();

    // Copies the output image as Y0 Cb Y1 Cr rows of pitch pixels into dst.
    // Answers height x pitch x 2, or 0 when the pitch is smaller than the
    // width or the rows do not fit in dst_size bytes.
    int CopyPacked(uint8_t* dst, size_t dst_size, int pitch);

private:
    FrameStore image_;
    PlaneView planes_[3];  // the output image: luma, Cb, Cr
    AreaScaler scaler_;
};

}  // namespace kiso::still
