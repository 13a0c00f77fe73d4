/*
 * Decodes program-stream packs into YUY2 pictures and 48 kHz 16-bit stereo sound. Push splits a
 * pack into PES packets and feeds each payload to the decoder for its kind; decoded frames go to
 * EmitPicture or EmitSound, which convert them and call the sink. Chunk times come from running
 * counts of pictures and samples, not from the stream's own stamps.
 */
#include "platform/board/raw_decoder.h"

#include <vector>

#include "platform/media/av_util.h"
#include "platform/media/program_stream.h"

namespace kiso::board {
namespace {

struct ScaleDeleter {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

}  // namespace

// Chunks point into `yuy2` and `pcm`, which the next picture or sound frame overwrites, so a sink
// must copy what it wants to keep.
struct RawDecoder::State {
    int width = 720, height = 480;
    int64_t frame_time = 333667;
    Sink video_sink, audio_sink;
    media::av::StreamDecoder video, audio, ac3;
    std::unique_ptr<SwsContext, ScaleDeleter> scale;
    media::av::Swr resample;
    std::vector<uint8_t> yuy2, pcm;
    int64_t pictures = 0, samples = 0;
    bool discontinuity = true;

    int32_t EmitPicture(const AVFrame* frame) {
        // The call may free the old context and return a new one, so ownership is released to it
        // first and the result taken back.
        scale.reset(sws_getCachedContext(scale.release(), frame->width, frame->height,
                                         static_cast<AVPixelFormat>(frame->format), width, height,
                                         AV_PIX_FMT_YUYV422, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!scale) return 0;
        yuy2.resize(static_cast<size_t>(width) * height * 2);
        uint8_t* dst[1] = {yuy2.data()};
        const int stride[1] = {width * 2};
        sws_scale(scale.get(), frame->data, frame->linesize, 0, frame->height, dst, stride);
        // With a frame time of 333667 the third picture is stamped 667334. A picture that cannot
        // be scaled is not counted and leaves no gap.
        Chunk c{Output::Video, yuy2.data(), yuy2.size(), pictures * frame_time, width, height, discontinuity};
        discontinuity = false;
        ++pictures;
        video_sink(c);
        return 0;
    }

    int32_t EmitSound(AVFrame* frame) {
        if (!resample) {
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            SwrContext* s = nullptr;
            if (swr_alloc_set_opts2(&s, &stereo, AV_SAMPLE_FMT_S16, 48000, &frame->ch_layout,
                                    static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                                    nullptr) < 0 ||
                swr_init(s) < 0) {
                swr_free(&s);
                return 0;
            }
            resample.reset(s);
        }
        // An upper bound that includes samples held in the resampler; the chunk is sized by what
        // swr_convert really returned.
        const int room = swr_get_out_samples(resample.get(), frame->nb_samples);
        pcm.resize(static_cast<size_t>(std::max(room, 0)) * 4);
        uint8_t* dst[1] = {pcm.data()};
        const int got = swr_convert(resample.get(), dst, room, const_cast<const uint8_t**>(frame->extended_data),
                                    frame->nb_samples);
        if (got <= 0) return 0;
        // Computed from the total count, so rounding does not add up: after 1152 samples the next
        // chunk starts at 240000.
        Chunk c{Output::Audio, pcm.data(), static_cast<size_t>(got) * 4, samples * 10000000 / 48000, 0, 0, false};
        samples += got;
        audio_sink(c);
        return 0;
    }
};

// A decoder is opened only if its sink is given. If opening fails, the sink is cleared, which
// turns that output off without an error; sound needs both the Layer II and the AC-3 decoder.
RawDecoder::RawDecoder(int width, int height, int64_t frame_time, Sink video, Sink audio)
    : s_(std::make_unique<State>()) {
    s_->width = width;
    s_->height = height;
    s_->frame_time = frame_time;
    s_->video_sink = std::move(video);
    s_->audio_sink = std::move(audio);
    if (s_->video_sink && !s_->video.Open(AV_CODEC_ID_MPEG2VIDEO, true)) s_->video_sink = nullptr;
    if (s_->audio_sink && (!s_->audio.Open(AV_CODEC_ID_MP2, true) || !s_->ac3.Open(AV_CODEC_ID_AC3, true)))
        s_->audio_sink = nullptr;
}

RawDecoder::~RawDecoder() = default;

// Packets of other kinds, or for an output without a sink, are skipped undecoded.
void RawDecoder::Push(const uint8_t* pack, size_t size) {
    namespace ps = kiso::media::ps;
    ps::ForEachPes(pack, size, [&](const ps::PesPacket& pes) {
        if (pes.kind == ps::StreamKind::Video && s_->video_sink)
            s_->video.Feed(pes.payload, pes.payload_size, AV_NOPTS_VALUE,
                           [&](AVCodecContext*, AVFrame* f) { return s_->EmitPicture(f); });
        else if ((pes.kind == ps::StreamKind::MpegAudio || pes.kind == ps::StreamKind::Ac3) && s_->audio_sink)
            (pes.kind == ps::StreamKind::Ac3 ? s_->ac3 : s_->audio)
                .Feed(pes.payload, pes.payload_size, AV_NOPTS_VALUE,
                      [&](AVCodecContext*, AVFrame* f) { return s_->EmitSound(f); });
    });
}

// Marks the next picture as a break in the stream. The counters and decoders carry on, so chunk
// times keep rising.
void RawDecoder::Reset() { s_->discontinuity = true; }

}  // namespace kiso::board
