// The board's raw outputs, decoded from its program stream: YUY2 pictures
// of the capture size and 16-bit stereo PCM at 48 kHz (from Layer II or
// AC-3 sound).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/board/board.h"

namespace kiso::board {

class RawDecoder {
public:
    // Each callback is optional; a stream without one is not decoded.
    RawDecoder(int width, int height, int64_t frame_time, Sink video, Sink audio);
    ~RawDecoder();
    RawDecoder(const RawDecoder&) = delete;
    RawDecoder& operator=(const RawDecoder&) = delete;

    // One whole pack; a pack that does not parse is skipped.
    void Push(const uint8_t* pack, size_t size);
    // The next picture starts a new stream (a source switch).
    void Reset();

    struct State;

private:
    std::unique_ptr<State> s_;
};

}  // namespace kiso::board
