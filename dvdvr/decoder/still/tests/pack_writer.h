// Test and fuzz helper: wraps a video elementary stream into 2048-byte
// program-stream packs, one MPEG-2 PES packet of stream 0xE0 per pack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dvdvr/decoder/still/elementary_stream.h"

namespace still_test {

inline void WrapInPacks(const uint8_t* data, size_t size, std::vector<uint8_t>& packs) {
    using kiso::still::kPackSize;
    static constexpr uint8_t kPackHeader[14] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8};
    constexpr size_t kRoom = kPackSize - sizeof kPackHeader - 9;
    for (size_t off = 0; off < size; off += kRoom) {
        size_t n = size - off < kRoom ? size - off : kRoom;
        size_t base = packs.size();
        packs.resize(base + kPackSize, 0xFF);
        uint8_t* p = packs.data() + base;
        for (size_t i = 0; i < sizeof kPackHeader; ++i) p[i] = kPackHeader[i];
        p += sizeof kPackHeader;
        size_t length = 3 + n;
        const uint8_t pes[9] = {0x00, 0x00, 0x01, 0xE0, static_cast<uint8_t>(length >> 8),
                                static_cast<uint8_t>(length), 0x81, 0x00, 0x00};
        for (size_t i = 0; i < 9; ++i) p[i] = pes[i];
        for (size_t i = 0; i < n; ++i) p[9 + i] = data[off + i];
    }
}

}  // namespace still_test
