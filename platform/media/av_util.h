// Small owners of libavcodec objects and what the decoders share.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <vector>

namespace kiso::media::av {

struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct ParserDeleter {
    void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsDeleter {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
using Codec = std::unique_ptr<AVCodecContext, CodecDeleter>;
using Parser = std::unique_ptr<AVCodecParserContext, ParserDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using Swr = std::unique_ptr<SwrContext, SwrDeleter>;

// A decoder of one thread whose packet times are in 100 ns units; null when
// the codec is missing or does not open.
inline Codec OpenDecoder(AVCodecID id, AVDictionary** options = nullptr) {
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) return nullptr;
    Codec c(avcodec_alloc_context3(codec));
    if (!c) return nullptr;
    c->thread_count = 1;
    c->pkt_timebase = AVRational{1, 10'000'000};
    if (avcodec_open2(c.get(), codec, options) < 0) return nullptr;
    return c;
}

// Input bytes with the zeroed room after them that the parsers and
// decoders may read.
class PaddedBuffer {
public:
    const uint8_t* Set(const uint8_t* p, size_t n) {
        buf_.resize(n + AV_INPUT_BUFFER_PADDING_SIZE);
        if (n) std::copy(p, p + n, buf_.begin());
        std::fill(buf_.begin() + static_cast<ptrdiff_t>(n), buf_.end(), 0);
        return buf_.data();
    }

private:
    std::vector<uint8_t> buf_;
};

}  // namespace kiso::media::av
