// Test support: elementary streams cut into the access units the
// multiplexer takes (video at sequence, GOP, picture and sequence-end start
// codes; audio at Layer II frame headers), and small file helpers.
#pragma once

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

}  // namespace kiso::mux::testing
