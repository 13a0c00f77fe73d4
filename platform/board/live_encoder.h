// The board's hardware encoder, done in software: pictures and sound are
// encoded by libavcodec (MPEG-2 video, MPEG-1 Layer II audio) and multiplexed
// by libavformat's DVD muxer into 2048-byte packs, each GOP opening a VOBU
// with a system header and navigation packs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/board/board.h"

namespace kiso::board {

struct YuvPlanes {
    uint8_t* y = nullptr;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    int y_stride = 0, uv_stride = 0;
    int width = 0, height = 0;  // of the luma plane; chroma is half in both directions
};

class LiveEncoder {
public:
    using PackSink = std::function<void(uint8_t* pack)>;

    // Opens the codecs and the muxer at the settings; null with a reason
    // when the settings cannot be encoded.
    static std::unique_ptr<LiveEncoder> Open(const EncoderSettings& settings, TvSystem system, PackSink sink,
                                             std::string* error);
    ~LiveEncoder();
    LiveEncoder(const LiveEncoder&) = delete;
    LiveEncoder& operator=(const LiveEncoder&) = delete;

    // The picture to fill before the next EncodePicture.
    YuvPlanes Picture();
    bool EncodePicture();
    // Interleaved 16-bit stereo at the audio rate, any number of frames.
    bool EncodeSound(const int16_t* samples, int frames);
    // Drains the codecs and ends the stream.
    bool Finish();
    // Nothing more reaches the sink, not even what the codecs still hold.
    void Abandon();

    // 1001/30000 s or 1/25 s, in 100 ns.
    int64_t FrameTime() const;
    int SamplesPerFrame() const;  // audio frames per picture, on average
    int64_t Pictures() const;

    struct State;

private:
    explicit LiveEncoder(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

}  // namespace kiso::board
