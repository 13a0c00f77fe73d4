// Decodes the still-picture decoder's test streams with our decoder and with
// libavcodec and reports the time of each and their ratio (ours / libavcodec).
// Each stream holds I and P pictures only, so both decoders decode exactly
// the same pictures: ours is asked for the last one, which makes it decode
// every picture before it; libavcodec decodes the whole stream.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "dvdvr/decoder/still/thumbnail_decoder.h"

namespace {

using Clock = std::chrono::steady_clock;

// One test stream in both forms: the raw file for our decoder, and split packets for libavcodec.
// params is a plain pointer with no destructor behind it, so the benchmark frees it at its end.
struct Stream {
    std::vector<uint8_t> packs;
    std::vector<std::vector<uint8_t>> packets;  // video packets as libavformat splits them
    AVCodecParameters* params = nullptr;
    int pictures = 0;
    int width = 0;
    int height = 0;
};

Stream Load(const std::string& name) {
    Stream s;
    std::string path = std::string(STILL_BENCH_DATA) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    s.packs.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return s;
    avformat_find_stream_info(fmt, nullptr);
    int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    s.params = avcodec_parameters_alloc();
    // A copy is needed because the stream's own parameters go away when the input is closed below.
    avcodec_parameters_copy(s.params, fmt->streams[index]->codecpar);
    s.width = s.params->width;
    s.height = s.params->height;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        // Packets of other streams are dropped. The bytes are copied because the unref below
        // releases the packet's data.
        if (pkt->stream_index == index) s.packets.emplace_back(pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return s;
}

// Decodes the whole stream once and returns the number of frames. The caller supplies the context,
// packet and frame, so their allocation is not part of the measured time.
int DecodeWithLibav(AVCodecContext* ctx, const Stream& s, AVPacket* pkt, AVFrame* frame) {
    int frames = 0;
    // The previous pass ended by draining the decoder, which then accepts no more packets until it
    // is flushed.
    avcodec_flush_buffers(ctx);
    for (const auto& data : s.packets) {
        // The packet only borrows the bytes, which stay owned by s.packets; the cast is there
        // because AVPacket has no const data pointer.
        pkt->data = const_cast<uint8_t*>(data.data());
        pkt->size = static_cast<int>(data.size());
        // All finished frames are fetched before the next packet goes in, since a decoder with a
        // full output refuses input.
        avcodec_send_packet(ctx, pkt);
        while (avcodec_receive_frame(ctx, frame) == 0) ++frames;
    }
    // A null packet marks the end of the stream and releases pictures the decoder still holds
    // back, such as the last reference picture.
    avcodec_send_packet(ctx, nullptr);
    while (avcodec_receive_frame(ctx, frame) == 0) ++frames;
    return frames;
}

void BM_StillDecoderVsLibavcodec(benchmark::State& state, const char* file) {
    static Stream s;
    s = Load(file);
    const AVCodec* codec = avcodec_find_decoder(s.params->codec_id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, s.params);
    // Has to be set before avcodec_open2 to take effect. One thread keeps the comparison even.
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // An untimed pass that counts the pictures. It must come before the loop, where our decoder is
    // asked for a picture by its number.
    s.pictures = DecodeWithLibav(ctx, s, pkt, frame);

    kiso::still::ThumbnailDecoder decoder;
    // Two bytes per pixel for YUY2; a 720x480 stream would need 691,200 bytes.
    std::vector<uint8_t> out(static_cast<size_t>(s.width) * s.height * 2);
    Clock::duration ours{}, theirs{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        // Picture numbers start at 0, so a stream of 15 pictures is asked for number 14.
        int n = decoder.DecodeFrameYuy2(s.packs.data(), s.packs.size(), s.pictures - 1, 0, 0, s.width, 3,
                                        out.data(), out.size());
        auto t1 = Clock::now();
        int frames = DecodeWithLibav(ctx, s, pkt, frame);
        auto t2 = Clock::now();
        // Keeps both results in use, so the compiler cannot discard the calls that made them.
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(frames);
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    const double iterations = static_cast<double>(state.iterations());
    const double ours_ms = std::chrono::duration<double, std::milli>(ours).count() / iterations;
    const double theirs_ms = std::chrono::duration<double, std::milli>(theirs).count() / iterations;
    state.counters["pictures"] = s.pictures;
    state.counters["ours_ms"] = ours_ms;
    state.counters["libavcodec_ms"] = theirs_ms;
    // Above 1 means our decoder took longer: 30 ms against 20 ms gives 1.5.
    state.counters["ratio"] = theirs_ms > 0 ? ours_ms / theirs_ms : 0;
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    // Frees what Load() allocated and sets the pointer to null. The static s lives on, and the
    // next call loads it afresh.
    avcodec_parameters_free(&s.params);
}

// Each capture registers the same function under its own name with one file, so the ratios are
// reported per stream.
BENCHMARK_CAPTURE(BM_StillDecoderVsLibavcodec, i720_ipp, "i720_ipp.mpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StillDecoderVsLibavcodec, i704_ilace, "i704_ilace.mpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StillDecoderVsLibavcodec, i352x240_ilace, "i352x240_ilace.mpg")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StillDecoderVsLibavcodec, i352x240_mpeg1, "i352x240_mpeg1.mpg")
    ->Unit(benchmark::kMillisecond);

}  // namespace
