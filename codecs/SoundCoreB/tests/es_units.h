// Test support: elementary streams cut into the access units the
// multiplexer takes (video at sequence, GOP, picture and sequence-end start
// codes; audio at Layer II frame headers), and small file helpers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/stream_core.h"

namespace kiso::mux::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<StreamCoreUnit> SplitVideo(const Bytes& es) {
    std::vector<StreamCoreUnit> units;
    auto begin = [&](size_t at, int32_t kind, int32_t aux) {
        if (!units.empty()) units.back().length = static_cast<int32_t>(at - (units.back().data - es.data()));
        StreamCoreUnit u;
        u.data = es.data() + at;
        u.kind = kind;
        u.aux = aux;
        units.push_back(u);
    };
    for (size_t i = 0; i + 5 < es.size(); ++i) {
        if (es[i] || es[i + 1] || es[i + 2] != 1) continue;
        const uint8_t code = es[i + 3];
        if (code == 0xB3) begin(i, 0, 0);
        else if (code == 0xB8) begin(i, 1, 0);
        else if (code == 0x00) begin(i, 2, es[i + 4] << 2 | es[i + 5] >> 6);
        else if (code == 0xB7) begin(i, 4, 0);
    }
    if (!units.empty()) units.back().length = static_cast<int32_t>(es.size() - (units.back().data - es.data()));
    return units;
}

inline std::vector<StreamCoreUnit> SplitAudio(const Bytes& es) {
    static constexpr int kKbits[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    static constexpr int kRates[3] = {44100, 48000, 32000};
    std::vector<StreamCoreUnit> units;
    size_t at = 0;
    while (at + 4 <= es.size() && es[at] == 0xFF && (es[at + 1] & 0xE0) == 0xE0) {
        const int index = es[at + 2] >> 4, fs = es[at + 2] >> 2 & 3;
        if (index < 1 || index > 14 || fs > 2) break;
        size_t length = 144000u * static_cast<size_t>(kKbits[index]) / static_cast<size_t>(kRates[fs]) + (es[at + 2] >> 1 & 1);
        length = std::min(length, es.size() - at);
        StreamCoreUnit u;
        u.data = es.data() + at;
        u.length = static_cast<int32_t>(length);
        units.push_back(u);
        at += length;
    }
    return units;
}

// Offers video and audio units in chunks, keeping both streams at the same
// share of their length, as a capture graph delivers them. A refused chunk
// (203) is offered again, unchanged, after a chunk of the other stream.
// Returns 0, or the first other result (203 when both streams are refused
// in a row).
template <class PutVideo, class PutAudio>
int32_t FeedInTurns(PutVideo put_video, PutAudio put_audio, std::vector<StreamCoreUnit> v,
                    std::vector<StreamCoreUnit> a, size_t video_chunk = 9, size_t audio_chunk = 12) {
    size_t vi = 0, ai = 0;
    int refused_in_a_row = 0;
    bool prefer_other = false;
    while (vi < v.size() || ai < a.size()) {
        const double vshare = v.empty() ? 1 : static_cast<double>(vi) / static_cast<double>(v.size());
        const double ashare = a.empty() ? 1 : static_cast<double>(ai) / static_cast<double>(a.size());
        bool video = vi < v.size() && (ai >= a.size() || vshare <= ashare);
        if (prefer_other && vi < v.size() && ai < a.size()) video = !video;
        prefer_other = false;
        size_t& at = video ? vi : ai;
        std::vector<StreamCoreUnit>& units = video ? v : a;
        const size_t n = std::min(video ? video_chunk : audio_chunk, units.size() - at);
        const int32_t rc = video ? put_video(units.data() + at, static_cast<int32_t>(n))
                                 : put_audio(units.data() + at, static_cast<int32_t>(n));
        if (rc == 203) {
            if (++refused_in_a_row > 2) return rc;
            prefer_other = true;
            continue;
        }
        if (rc != 0) return rc;
        refused_in_a_row = 0;
        at += n;
    }
    return 0;
}

}  // namespace kiso::mux::testing
