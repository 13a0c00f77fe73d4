// What the pack source keeps so that a still picture can be made in
// software when the outside decoder renders through hardware and no frame
// can be read back: the video packs of the last complete I-picture of a
// GOP (its sequence and GOP headers included), in one of two buffers while
// the other collects the next GOP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "kiso/bitmap.h"
#include "platform/media/interfaces.h"

namespace kiso::playback {

using media::REFERENCE_TIME;

// Finds, across the payloads of consecutive video packs, the start of a
// picture that is not an I-picture. Its state carries over from one pack to
// the next; each filter has its own.
class PictureEndScanner {
public:
    // True when a picture that is not an I-picture starts in this payload.
    bool StartsNonIPicture(const uint8_t* payload, size_t length);

private:
    uint32_t register_ = 0xFFFFFFFF;
    size_t pending_ = 0;  // where the coding type lies in the next payload
};

class StillBuffers {
public:
    // The router's video pack of a GOP being collected; gop_start is the
    // pack time of the GOP's first pack, or negative for the later ones.
    void Append(media::IMediaSample* sample, REFERENCE_TIME gop_start);
    // The I-picture is complete: the filled buffer becomes the last complete
    // one (unless held) and the other is emptied to collect the next GOP.
    void Swap();
    // Keeps the last complete picture through the next swap.
    void Hold();
    // Decodes the last complete picture (null when it cannot be decoded).
    // S_FALSE when there is none; E_FAIL without memory for the copy.
    // *gop_start receives its GOP's start time.
    com::HRESULT Grab(BitmapPtr* out, REFERENCE_TIME* gop_start);
    // Packs in the buffer being filled and in the complete one.
    size_t FillingCount() const;
    size_t CompleteCount() const;

private:
    struct Buffer {
        std::vector<com::ComPtr<media::IMediaSample>> packs;
        bool hold = false;
        REFERENCE_TIME gop_start = 0;
    };
    mutable std::mutex mu_;
    Buffer buffers_[2];
    int filling_ = 0;
};

}  // namespace kiso::playback
