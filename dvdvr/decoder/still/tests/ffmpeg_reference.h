// Test helper: decodes a program-stream file with libavcodec (linked into
// the tests only) to get the pictures our decoder must reproduce.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

namespace still_test {

struct YuvPicture {
    int width = 0;
    int height = 0;
    bool b_picture = false;          // as libavcodec decoded it
    std::vector<uint8_t> y, cb, cr;  // planar 4:2:0, tightly packed

    uint8_t Y(int x, int row) const { return y[static_cast<size_t>(row) * width + x]; }
    uint8_t Cb(int x, int row) const { return cb[static_cast<size_t>(row) * (width / 2) + x]; }
    uint8_t Cr(int x, int row) const { return cr[static_cast<size_t>(row) * (width / 2) + x]; }
};

inline std::string DataPath(const std::string& name) { return std::string(STILL_TEST_DATA) + "/" + name; }

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every picture of the file's video stream in display order. libavcodec is
// asked for its floating-point inverse transform: of its transforms that is
// the one closest to ours (both are within rounding of an exact transform),
// so rounding differences do not build up through prediction and every
// picture matches ours within one step per sample. Its default integer
// transform rounds differently enough that predicted pictures drift by two
// in a few samples.
inline std::vector<YuvPicture> DecodeWithLibav(const std::string& path) {
    std::vector<YuvPicture> out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
    avformat_find_stream_info(fmt, nullptr);
    int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        avformat_close_input(&fmt);
        return out;
    }
    const AVCodec* codec = avcodec_find_decoder(fmt->streams[index]->codecpar->codec_id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, fmt->streams[index]->codecpar);
    ctx->thread_count = 1;
    ctx->idct_algo = FF_IDCT_FAAN;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            YuvPicture p;
            p.width = frame->width;
            p.height = frame->height;
            p.b_picture = frame->pict_type == AV_PICTURE_TYPE_B;
            for (int row = 0; row < p.height; ++row)
                p.y.insert(p.y.end(), frame->data[0] + row * frame->linesize[0],
                           frame->data[0] + row * frame->linesize[0] + p.width);
            for (int row = 0; row < p.height / 2; ++row) {
                p.cb.insert(p.cb.end(), frame->data[1] + row * frame->linesize[1],
                            frame->data[1] + row * frame->linesize[1] + p.width / 2);
                p.cr.insert(p.cr.end(), frame->data[2] + row * frame->linesize[2],
                            frame->data[2] + row * frame->linesize[2] + p.width / 2);
            }
            out.push_back(std::move(p));
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == index) {
            avcodec_send_packet(ctx, pkt);
            drain();
        }
        av_packet_unref(pkt);
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return out;
}

// Splits packed Y0 Cb Y1 Cr rows back into planes.
inline YuvPicture FromPacked(const std::vector<uint8_t>& packed, int width, int height, int pitch) {
    YuvPicture p;
    p.width = width;
    p.height = height;
    p.y.resize(static_cast<size_t>(width) * height);
    p.cb.resize(static_cast<size_t>(width / 2) * (height / 2));
    p.cr.resize(p.cb.size());
    for (int row = 0; row < height; ++row) {
        const uint8_t* r = packed.data() + static_cast<size_t>(row) * pitch * 2;
        for (int x = 0; x < width; ++x) p.y[static_cast<size_t>(row) * width + x] = r[2 * x];
        if (row % 2 == 0)
            for (int x = 0; x < width / 2; ++x) {
                p.cb[static_cast<size_t>(row / 2) * (width / 2) + x] = r[4 * x + 1];
                p.cr[static_cast<size_t>(row / 2) * (width / 2) + x] = r[4 * x + 3];
            }
    }
    return p;
}

struct Difference {
    int max = 0;
    double psnr = 0;
};

inline Difference Compare(const YuvPicture& a, const YuvPicture& b) {
    Difference d;
    double sq = 0;
    size_t n = 0;
    auto plane = [&](const std::vector<uint8_t>& x, const std::vector<uint8_t>& y) {
        for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
            int e = x[i] - y[i];
            if (e < 0) e = -e;
            if (e > d.max) d.max = e;
            sq += e * e;
            ++n;
        }
    };
    plane(a.y, b.y);
    plane(a.cb, b.cb);
    plane(a.cr, b.cr);
    d.psnr = sq == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sq);
    return d;
}

}  // namespace still_test
