// The plug-in's own software MPEG-1/MPEG-2 video decoder for single
// pictures: it turns a run of 2048-byte program-stream packs held in memory
// into one decoded picture and hands it out as a 24-bit bitmap or as packed
// 4:2:2 samples. One decoder serves the whole process; each call is
// serialised by its mutex and leaves it reset for the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dvdvr/decoder/still/bit_reader.h"
#include "dvdvr/decoder/still/frame_store.h"
#include "dvdvr/decoder/still/picture_output.h"
#include "dvdvr/decoder/still/stream_headers.h"
#include "kiso/bitmap.h"

namespace kiso::still {

class ThumbnailDecoder {
public:
    // The first I-picture of the packs, scaled to width x height (0 takes
    // the picture's own size; sizes must be even) in output mode 1 (odd
    // lines), 2 (even lines) or 3 (whole frame). *picture_count, when given,
    // receives 0. Null when there is no such picture or it cannot be made.
    BitmapPtr DecodeStillBitmap(const uint8_t* packs, size_t size, int width, int height, int mode,
                                int* picture_count);

    // The picture at index in display order, as DecodeStillBitmap.
    BitmapPtr DecodeFrameBitmap(const uint8_t* packs, size_t size, int index, int width, int height,
                                int mode);

    // The picture at index in display order as rows of pitch pixels of
    // Y0 Cb Y1 Cr samples in dst. Answers height x pitch x 2, or 0 (also
    // when pitch is below the width or dst is too small).
    int DecodeFrameYuy2(const uint8_t* packs, size_t size, int index, int width, int height, int pitch,
                        int mode, uint8_t* dst, size_t dst_size);

    // Text of the fault that stopped the last call, or empty.
    std::string LastError();

private:
    enum class Event { kEnd, kSequence, kGop, kPicture };

    bool Begin(const uint8_t* packs, size_t size);
    void Reset();
    Event NextEvent();
    bool DecodeCurrentPicture();
    void DecodeFrameOrFields(FrameStore* target, FrameStore* forward, FrameStore* backward);
    FrameStore* FirstIntraPicture();
    FrameStore* PictureAt(int index);
    bool Render(FrameStore* picture, int width, int height, int mode);

    std::mutex mutex_;
    std::string last_error_;
    std::vector<uint8_t> stream_;  // elementary stream, kept between calls
    BitReader reader_;
    StreamParams params_;
    std::unique_ptr<FrameStore> newest_;  // newest reference picture
    std::unique_ptr<FrameStore> older_;   // the reference before it
    std::vector<std::unique_ptr<FrameStore>> spare_stores_;  // reference memory between calls
    FrameStore b_store_;
    bool b_store_fresh_ = false;  // cleared in this call
    PictureOutput output_;
};

// The process's decoder.
ThumbnailDecoder& ProcessThumbnailDecoder();

// The entry points, on the process's decoder.
BitmapPtr DecodeStillBitmap(const uint8_t* packs, size_t size, int width, int height, int mode,
                            int* picture_count);
BitmapPtr DecodeFrameBitmap(const uint8_t* packs, size_t size, int index, int width, int height, int mode);
int DecodeFrameYuy2(const uint8_t* packs, size_t size, int index, int width, int height, int pitch, int mode,
                    uint8_t* dst, size_t dst_size);

}  // namespace kiso::still
