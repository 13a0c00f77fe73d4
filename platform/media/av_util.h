// Small owners of libavcodec objects and what the decoders share.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <functional>
#include <memory>
#include <vector>

#include "platform/media/program_stream.h"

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

// A decoder with a parser in front of it when the codec needs one:
// payloads in, frames out through `emit`, which answers 0 to go on (or a
// code that ends the call with it). Damaged input is skipped.
class StreamDecoder {
public:
    using Emit = std::function<int32_t(AVCodecContext*, AVFrame*)>;

    bool Open(AVCodecID id, bool parse, AVDictionary** options = nullptr) {
        codec_ = OpenDecoder(id, options);
        parser_.reset(parse ? av_parser_init(id) : nullptr);
        if (!frame_) frame_.reset(av_frame_alloc());
        if (!packet_) packet_.reset(av_packet_alloc());
        if (!codec_ || (parse && !parser_) || !frame_ || !packet_) Close();
        return codec_ != nullptr;
    }
    bool IsOpen() const { return codec_ != nullptr; }
    void Close() {
        codec_.reset();
        parser_.reset();
    }
    AVCodecContext* codec() const { return codec_.get(); }

    int32_t Feed(const uint8_t* data, size_t size, int64_t pts, const Emit& emit) {
        if (!codec_) return 0;
        const uint8_t* p = padded_.Set(data, size);
        if (!parser_) return Decode(p, static_cast<int>(size), pts, emit);
        int left = static_cast<int>(size);
        while (left > 0) {
            uint8_t* out = nullptr;
            int out_size = 0;
            const int used = av_parser_parse2(parser_.get(), codec_.get(), &out, &out_size, p, left, pts,
                                              AV_NOPTS_VALUE, 0);
            pts = AV_NOPTS_VALUE;  // the time belongs to the first frame that starts here
            if (used < 0) return 0;
            p += used;
            left -= used;
            if (out_size > 0) {
                const int32_t r = Decode(out, out_size, parser_->pts, emit);
                if (r != 0) return r;
            } else if (used == 0) {
                break;
            }
        }
        return 0;
    }

    // Passes on what the parser and the decoder still hold, then closes.
    int32_t Drain(const Emit& emit) {
        if (!codec_) return 0;
        int32_t r = 0;
        if (parser_) {
            uint8_t* out = nullptr;
            int out_size = 0;
            av_parser_parse2(parser_.get(), codec_.get(), &out, &out_size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (out_size > 0) r = Decode(out, out_size, parser_->pts, emit);
        }
        if (r == 0) r = Decode(nullptr, 0, AV_NOPTS_VALUE, emit);
        Close();  // a drained decoder starts anew
        return r;
    }

private:
    int32_t Decode(const uint8_t* data, int size, int64_t pts, const Emit& emit) {
        if (data) {
            av_packet_unref(packet_.get());
            packet_->data = const_cast<uint8_t*>(data);
            packet_->size = size;
            packet_->pts = pts;
            if (avcodec_send_packet(codec_.get(), packet_.get()) < 0) return 0;  // a damaged frame
        } else {
            avcodec_send_packet(codec_.get(), nullptr);
        }
        while (avcodec_receive_frame(codec_.get(), frame_.get()) >= 0) {
            const int32_t r = emit(codec_.get(), frame_.get());
            av_frame_unref(frame_.get());
            if (r != 0) return r;
        }
        return 0;
    }

    Codec codec_;
    Parser parser_;
    Frame frame_;
    Packet packet_;
    PaddedBuffer padded_;
};

// The PES packets of a sample of whole DVD packs, with their times: the
// first time stamp of a timed sample takes the sample's time, and later
// ones keep their distance to it; without sample times the first time
// stamp seen counts as 0. `fn` answers 0 to go on.
class PackTimes {
public:
    void Reset() { set_ = false; }
    int32_t ForEach(const uint8_t* p, size_t n, bool timed, int64_t start,
                    const std::function<int32_t(const ps::PesPacket&, int64_t)>& fn) {
        bool first = true;
        int32_t result = 0;
        ps::ForEachPes(p, n, [&](const ps::PesPacket& pes) {
            if (result != 0) return;
            int64_t t = AV_NOPTS_VALUE;
            if (pes.pts != ps::kNoPts) {
                const int64_t pts_time = ps::PtsToTime(pes.pts);
                if (first && timed) offset_ = start - pts_time;
                else if (!set_) offset_ = -pts_time;
                set_ = true;
                first = false;
                t = pts_time + offset_;
            }
            result = fn(pes, t);
        });
        return result;
    }

private:
    int64_t offset_ = 0;
    bool set_ = false;
};

}  // namespace kiso::media::av
