/*
 * Turns raw pictures and 16-bit stereo sound into 2048-byte program-stream packs. The caller fills
 * the planes from Picture and calls EncodePicture, and passes sound to EncodeSound, which gathers
 * it into codec frames. Both paths end in State::Drain, which moves finished packets to the muxer;
 * the muxer writes through a custom I/O context into State::Write, which cuts the bytes into packs
 * for the sink. Finish flushes the codecs and ends the stream, after which further pictures and
 * sound are refused.
 */
#include "platform/board/live_encoder.h"

#include <cstring>
#include <vector>

#include "platform/media/av_util.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace kiso::board {
namespace {

constexpr int kAvioBuffer = 32 * 1024;
constexpr int kAudioFrame = 1152;  // samples of one Layer II frame

}  // namespace

// The I/O context keeps this object's address as its opaque pointer, so the state lives on the
// heap and must not move; moving the unique_ptr leaves the address unchanged.
struct LiveEncoder::State {
    PackSink sink;
    EncoderSettings settings;
    TvSystem system = TvSystem::NtscJapan;
    media::av::Codec video, audio;
    media::av::Frame picture, sound;
    media::av::Packet packet;
    AVFormatContext* mux = nullptr;
    AVIOContext* io = nullptr;
    bool header_written = false;
    bool finished = false;
    int64_t pictures = 0;
    int64_t sound_frames = 0;
    int sound_fill = 0;  // samples waiting in `sound`
    std::vector<uint8_t> pending;  // muxer output not yet a whole pack

    // An unfinished stream still gets its trailer here, and those bytes reach the sink unless
    // Abandon came first, so the sink must stay callable until then. The trailer goes out through
    // io, which is why io is freed last. Its buffer is freed through io->buffer because
    // libavformat may have replaced the one first allocated.
    ~State() {
        if (mux != nullptr) {
            if (header_written && !finished) av_write_trailer(mux);
            avformat_free_context(mux);
        }
        if (io != nullptr) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    // Takes muxer output in pieces of any size and keeps the remainder for the next call: 5000
    // bytes give two packs and leave 904 waiting. The sink's pointer is into `pending` and holds
    // for that call alone. Without a sink the bytes count as written, so the muxer sees no error.
    static int Write(void* opaque, uint8_t* data, int size) {
        auto* self = static_cast<State*>(opaque);
        if (!self->sink) return size;  // abandoned
        self->pending.insert(self->pending.end(), data, data + size);
        size_t used = 0;
        while (self->pending.size() - used >= kPackSize) {
            self->sink(self->pending.data() + used);
            used += kPackSize;
        }
        self->pending.erase(self->pending.begin(), self->pending.begin() + static_cast<std::ptrdiff_t>(used));
        return size;
    }

    bool Drain(AVCodecContext* codec, AVStream* stream) {
        for (;;) {
            const int r = avcodec_receive_packet(codec, packet.get());
            // EAGAIN means the codec wants more input, EOF that it has been flushed; both end a
            // normal drain.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return false;
            // The muxer may have replaced the stream's time base when the header was written. With
            // a 1/90000 base, one NTSC picture becomes 3003 ticks.
            av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // This call takes over the packet's data and leaves the packet blank, so the one
            // packet serves both codecs.
            if (av_interleaved_write_frame(mux, packet.get()) < 0) return false;
        }
    }

    bool SendSound() {
        sound->nb_samples = kAudioFrame;
        // The audio time base is 1/48000 s, so the stamp is simply the number of samples sent
        // before: 0, 1152, 2304.
        sound->pts = sound_frames;
        sound_frames += kAudioFrame;
        if (avcodec_send_frame(audio.get(), sound.get()) < 0) return false;
        return Drain(audio.get(), mux->streams[1]);
    }
};

LiveEncoder::LiveEncoder(std::unique_ptr<State> state) : s_(std::move(state)) {}

LiveEncoder::~LiveEncoder() = default;

// A failure at any step returns null, and the unique_ptr releases whatever was built so far. The
// size test is wider than ValidEncoderSettings, but sizes must be even because 4:2:0 chroma has
// half the width and height.
std::unique_ptr<LiveEncoder> LiveEncoder::Open(const EncoderSettings& settings, TvSystem system, PackSink sink,
                                               std::string* error) {
    auto fail = [&](const char* why) -> std::unique_ptr<LiveEncoder> {
        if (error != nullptr) *error = why;
        return nullptr;
    };
    if (settings.width < 16 || settings.width > 720 || settings.height < 16 || settings.height > 576 ||
        settings.width % 2 != 0 || settings.height % 2 != 0)
        return fail("picture size out of range");
    if (settings.gop_size < 1 || settings.gop_m < 1 || settings.gop_m > settings.gop_size)
        return fail("GOP structure out of range");
    if (settings.video_kbps < 300 || settings.video_kbps > 9800) return fail("video bit rate out of range");
    if (settings.audio_rate != 48000) return fail("audio sample rate not 48 kHz");

    auto s = std::make_unique<State>();
    s->sink = std::move(sink);
    s->settings = settings;
    s->system = system;
    s->packet.reset(av_packet_alloc());

    const AVCodec* vcodec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
    const AVCodec* acodec = avcodec_find_encoder(AV_CODEC_ID_MP2);
    if (vcodec == nullptr || acodec == nullptr) return fail("no MPEG-2 or Layer II encoder");

    const bool pal = system == TvSystem::Pal;
    s->video.reset(avcodec_alloc_context3(vcodec));
    AVCodecContext* v = s->video.get();
    v->width = settings.width;
    v->height = settings.height;
    v->pix_fmt = AV_PIX_FMT_YUV420P;
    v->time_base = pal ? AVRational{1, 25} : AVRational{1001, 30000};
    v->framerate = AVRational{v->time_base.den, v->time_base.num};
    // Gives the pixel shape that makes the picture 4:3 on screen: 720x480 yields 8:9.
    v->sample_aspect_ratio = av_div_q(AVRational{4, 3}, AVRational{settings.width, settings.height});
    v->gop_size = settings.gop_size;
    // gop_m is the distance between reference pictures, so 3 means two B pictures between them and
    // 1 means none.
    v->max_b_frames = settings.gop_m - 1;
    if (settings.closed_gop) v->flags |= AV_CODEC_FLAG_CLOSED_GOP;
    // A peak below the average is raised to it: 6000 with a peak of 4000 encodes with 6000 as the
    // maximum.
    const int peak = std::max(settings.video_peak_kbps, settings.video_kbps);
    v->bit_rate = int64_t{settings.video_kbps} * 1000;
    v->rc_max_rate = int64_t{settings.variable_rate ? peak : settings.video_kbps} * 1000;
    v->rc_buffer_size = 224 * 1024 * 8;
    v->thread_count = 1;
    // At a constant rate the minimum, maximum and average are all video_kbps.
    if (!settings.variable_rate) v->rc_min_rate = v->rc_max_rate;
    // I pictures exactly every GOP, none at scene changes.
    av_opt_set_int(v->priv_data, "sc_threshold", 1000000000, 0);
    av_opt_set(v->priv_data, "mpv_flags", "+strict_gop", 0);
    if (avcodec_open2(v, vcodec, nullptr) < 0) return fail("the MPEG-2 encoder refused the settings");

    s->audio.reset(avcodec_alloc_context3(acodec));
    AVCodecContext* a = s->audio.get();
    a->sample_rate = settings.audio_rate;
    a->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&a->ch_layout, 2);
    a->bit_rate = int64_t{settings.audio_kbps} * 1000;
    a->time_base = AVRational{1, settings.audio_rate};
    if (avcodec_open2(a, acodec, nullptr) < 0) return fail("the Layer II encoder refused the settings");

    if (avformat_alloc_output_context2(&s->mux, nullptr, "dvd", nullptr) < 0) return fail("no DVD muxer");
    auto* buffer = static_cast<uint8_t*>(av_malloc(kAvioBuffer));
    s->io = avio_alloc_context(buffer, kAvioBuffer, 1, s.get(), nullptr, &State::Write, nullptr);
    // Until the context exists the buffer belongs to nobody else and must be freed here;
    // afterwards ~State frees it.
    if (s->io == nullptr) {
        av_free(buffer);
        return fail("out of memory");
    }
    s->mux->pb = s->io;
    s->mux->flags |= AVFMT_FLAG_CUSTOM_IO;
    av_opt_set_int(s->mux->priv_data, "muxrate", 10080000, 0);
    // Write cuts by byte count and does not look for pack headers, so the muxer's pack size has to
    // equal kPackSize.
    av_opt_set_int(s->mux, "packetsize", kPackSize, 0);
    // Video first, then audio: the encode methods and Finish rely on stream 0 being video and
    // stream 1 sound.
    for (AVCodecContext* c : {v, a}) {
        AVStream* st = avformat_new_stream(s->mux, nullptr);
        if (st == nullptr || avcodec_parameters_from_context(st->codecpar, c) < 0) return fail("no stream");
        st->time_base = c->time_base;
        // The muxer sizes its buffers from the encoder's VBV figures.
        for (int i = 0; i < c->nb_coded_side_data; ++i) {
            const AVPacketSideData& sd = c->coded_side_data[i];
            if (uint8_t* copy = av_stream_new_side_data(st, sd.type, sd.size)) std::memcpy(copy, sd.data, sd.size);
        }
    }
    if (avformat_write_header(s->mux, nullptr) < 0) return fail("the DVD muxer refused the streams");
    // Set only after success, since ~State must not write a trailer to a muxer that has no header.
    s->header_written = true;

    s->picture.reset(av_frame_alloc());
    s->picture->format = AV_PIX_FMT_YUV420P;
    s->picture->width = settings.width;
    s->picture->height = settings.height;
    s->sound.reset(av_frame_alloc());
    s->sound->format = AV_SAMPLE_FMT_S16;
    s->sound->nb_samples = kAudioFrame;
    s->sound->sample_rate = settings.audio_rate;
    av_channel_layout_default(&s->sound->ch_layout, 2);
    if (av_frame_get_buffer(s->picture.get(), 0) < 0 || av_frame_get_buffer(s->sound.get(), 0) < 0)
        return fail("out of memory");
    return std::unique_ptr<LiveEncoder>(new LiveEncoder(std::move(s)));
}

// The video codec can still hold the previous picture for B-picture reordering, in which case the
// frame moves to a fresh copy here. Fetch the planes anew for each picture; planes left unfilled
// keep the previous content.
YuvPlanes LiveEncoder::Picture() {
    AVFrame* f = s_->picture.get();
    av_frame_make_writable(f);
    return YuvPlanes{f->data[0], f->data[1], f->data[2], f->linesize[0], f->linesize[1], f->width, f->height};
}

// The picture number is the time stamp, in units of one frame time. Success does not mean that
// packs came out, as the codec may hold pictures back.
bool LiveEncoder::EncodePicture() {
    if (s_->finished) return false;
    s_->picture->pts = s_->pictures++;
    if (avcodec_send_frame(s_->video.get(), s_->picture.get()) < 0) return false;
    return s_->Drain(s_->video.get(), s_->mux->streams[0]);
}

// One frame is four bytes, two 16-bit samples. With 1602 frames, 1152 are sent and 450 wait in
// `sound`; the next call needs 702 more to complete that frame.
bool LiveEncoder::EncodeSound(const int16_t* samples, int frames) {
    if (s_->finished) return false;
    while (frames > 0) {
        // Needed only at the start of a codec frame, when the codec may still share the buffer
        // that was sent last.
        if (s_->sound_fill == 0) av_frame_make_writable(s_->sound.get());
        const int take = std::min(frames, kAudioFrame - s_->sound_fill);
        std::memcpy(s_->sound->data[0] + static_cast<size_t>(s_->sound_fill) * 4, samples,
                    static_cast<size_t>(take) * 4);
        s_->sound_fill += take;
        samples += static_cast<size_t>(take) * 2;
        frames -= take;
        if (s_->sound_fill == kAudioFrame) {
            s_->sound_fill = 0;
            if (!s_->SendSound()) return false;
        }
    }
    return true;
}

bool LiveEncoder::Finish() {
    if (s_->finished) return true;
    bool ok = avcodec_send_frame(s_->video.get(), nullptr) >= 0 && s_->Drain(s_->video.get(), s_->mux->streams[0]);
    // `ok` is tested last so that the sound codec is drained even when the video failed; the
    // trailer below follows the same pattern.
    ok = avcodec_send_frame(s_->audio.get(), nullptr) >= 0 && s_->Drain(s_->audio.get(), s_->mux->streams[1]) && ok;
    ok = av_write_trailer(s_->mux) >= 0 && ok;
    avio_flush(s_->io);
    // Keeps ~State from writing a second trailer.
    s_->finished = true;
    return ok;
}

// Write discards its input from here on, including the trailer that ~State may write.
void LiveEncoder::Abandon() { s_->sink = nullptr; }

// An NTSC picture lasts 333666.67 units, rounded up.
int64_t LiveEncoder::FrameTime() const { return s_->system == TvSystem::Pal ? 400000 : 333667; }

// 48000 * 1001 / 30000 is 1601.6, rounded up to 1602; PAL gives exactly 1920.
int LiveEncoder::SamplesPerFrame() const { return s_->system == TvSystem::Pal ? 1920 : 1602; }

int64_t LiveEncoder::Pictures() const { return s_->pictures; }

}  // namespace kiso::board
