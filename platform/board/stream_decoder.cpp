/*
 * Turns packs of a program stream into YUY2 pictures and 48 kHz stereo PCM with FFmpeg's
 * libraries. Push splits a pack into its PES payloads and feeds each to the parser of its stream;
 * whole units go on to the codec, and the frames that come out are converted and handed to the
 * sink before Push returns. Video and sound share one frame and one packet, so a decoder must be
 * used by one thread at a time.
 */
#include "platform/board/stream_decoder.h"

#include <vector>

#include "platform/media/program_stream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace kiso::board {
namespace {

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
struct ScaleDeleter {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct ResampleDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

struct Decoder {
    std::unique_ptr<AVCodecContext, CodecDeleter> codec;
    std::unique_ptr<AVCodecParserContext, ParserDeleter> parser;

    // Returns false when the codec or its parser is missing or will not open. One thread is used
    // because frame threading would hold pictures back.
    bool Open(AVCodecID id) {
        const AVCodec* c = avcodec_find_decoder(id);
        if (c == nullptr) return false;
        codec.reset(avcodec_alloc_context3(c));
        codec->thread_count = 1;
        parser.reset(av_parser_init(id));
        return parser != nullptr && avcodec_open2(codec.get(), c, nullptr) >= 0;
    }
};

}  // namespace

struct StreamDecoder::State {
    int width = 720, height = 480;
    int64_t frame_time = 333667;
    Sink video_sink, audio_sink;
    Decoder video, audio;
    std::unique_ptr<AVFrame, FrameDeleter> frame{av_frame_alloc()};
    std::unique_ptr<AVPacket, PacketDeleter> packet{av_packet_alloc()};
    std::unique_ptr<SwsContext, ScaleDeleter> scale;
    std::unique_ptr<SwrContext, ResampleDeleter> resample;
    std::vector<uint8_t> yuy2, pcm;
    int64_t pictures = 0, samples = 0;
    bool discontinuity = true;

    // Payloads need not begin or end at a picture or sound frame: the parser gathers the bytes and
    // gives out a unit once it is complete, keeping the rest for the next call.
    void Feed(Decoder& d, const uint8_t* data, size_t size, bool is_video) {
        while (size > 0) {
            uint8_t* out = nullptr;
            int out_size = 0;
            const int used = av_parser_parse2(d.parser.get(), d.codec.get(), &out, &out_size, data,
                                              static_cast<int>(size), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (used < 0) return;
            data += used;
            size -= static_cast<size_t>(used);
            if (out_size > 0) Decode(d, out, out_size, is_video);
            // Nothing was consumed and nothing came out, so another round would loop for ever.
            if (used == 0 && out_size == 0) return;
        }
    }

    // The packet merely borrows the parser's bytes. A unit the codec refuses is dropped. Taking
    // out all frames after each send leaves the codec ready to accept the next unit.
    void Decode(Decoder& d, uint8_t* data, int size, bool is_video) {
        packet->data = data;
        packet->size = size;
        if (avcodec_send_packet(d.codec.get(), packet.get()) < 0) return;
        while (avcodec_receive_frame(d.codec.get(), frame.get()) >= 0) {
            if (is_video) EmitPicture();
            else EmitSound();
            av_frame_unref(frame.get());
        }
    }

    void EmitPicture() {
        // sws_getCachedContext either reuses the old context or frees it and makes a new one, so
        // ownership is released to it first and the result taken back. This is how a change of
        // picture size in the stream is followed.
        scale.reset(sws_getCachedContext(scale.release(), frame->width, frame->height,
                                         static_cast<AVPixelFormat>(frame->format), width, height,
                                         AV_PIX_FMT_YUYV422, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!scale) return;
        yuy2.resize(static_cast<size_t>(width) * height * 2);
        uint8_t* dst[1] = {yuy2.data()};
        const int stride[1] = {width * 2};
        sws_scale(scale.get(), frame->data, frame->linesize, 0, frame->height, dst, stride);
        // The time comes from counting pictures, not from the stream's stamps: picture 30 at
        // 333667 is at 10010010. The chunk points into yuy2, which the next picture overwrites, so
        // a sink that keeps it must copy.
        Chunk c{Output::Video, yuy2.data(), yuy2.size(), pictures * frame_time, width, height, discontinuity};
        discontinuity = false;
        ++pictures;
        video_sink(c);
    }

    void EmitSound() {
        // Built at the first sound frame, when the input format is known. After a failure it stays
        // empty, and the next frame tries again.
        if (!resample) {
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            SwrContext* s = nullptr;
            if (swr_alloc_set_opts2(&s, &stereo, AV_SAMPLE_FMT_S16, 48000, &frame->ch_layout,
                                    static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                                    nullptr) < 0 ||
                swr_init(s) < 0) {
                swr_free(&s);
                return;
            }
            resample.reset(s);
        }
        // An upper bound in samples per channel, at 4 bytes for a 16-bit stereo pair. Fewer may
        // come out, so the chunk is sized by the count returned.
        const int room = swr_get_out_samples(resample.get(), frame->nb_samples);
        pcm.resize(static_cast<size_t>(std::max(room, 0)) * 4);
        uint8_t* dst[1] = {pcm.data()};
        const int got = swr_convert(resample.get(), dst, room, const_cast<const uint8_t**>(frame->extended_data),
                                    frame->nb_samples);
        if (got <= 0) return;
        // A Layer II frame of 1152 samples at 48 kHz moves the time on by 1152 * 10000000 / 48000
        // = 240000, or 24 ms.
        Chunk c{Output::Audio, pcm.data(), static_cast<size_t>(got) * 4, samples * 10000000 / 48000, 0, 0, false};
        samples += got;
        audio_sink(c);
    }
};

StreamDecoder::StreamDecoder(int width, int height, int64_t frame_time, Sink video, Sink audio)
    : s_(std::make_unique<State>()) {
    s_->width = width;
    s_->height = height;
    s_->frame_time = frame_time;
    s_->video_sink = std::move(video);
    s_->audio_sink = std::move(audio);
    // A stream whose decoder fails to open loses its sink. Push tests the sinks, so Feed is not
    // reached without a codec and a parser.
    if (s_->video_sink && !s_->video.Open(AV_CODEC_ID_MPEG2VIDEO)) s_->video_sink = nullptr;
    if (s_->audio_sink && !s_->audio.Open(AV_CODEC_ID_MP2)) s_->audio_sink = nullptr;
}

// Defined here because the unique_ptr needs the complete State to delete it.
StreamDecoder::~StreamDecoder() = default;

void StreamDecoder::Push(const uint8_t* pack, size_t size) {
    namespace ps = kiso::media::ps;
    ps::ForEachPes(pack, size, [&](const ps::PesPacket& pes) {
        if (pes.kind == ps::StreamKind::Video && s_->video_sink)
            s_->Feed(s_->video, pes.payload, pes.payload_size, true);
        else if (pes.kind == ps::StreamKind::MpegAudio && s_->audio_sink)
            s_->Feed(s_->audio, pes.payload, pes.payload_size, false);
    });
}

// Sets the mark for the next picture and nothing else: the counters run on, so picture and sound
// times keep rising across a switch.
void StreamDecoder::Reset() { s_->discontinuity = true; }

}  // namespace kiso::board
