// Builds big-endian navigation images for the reader tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vr::ifo::testing {

// A big-endian byte image under construction.
struct Image {
    std::vector<uint8_t> b;
    size_t Put(uint64_t v, int bytes) {
        const size_t at = b.size();
        for (int i = bytes - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
        return at;
    }
    void Patch(size_t at, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * (bytes - 1 - i)));
    }
    void Date(int y, int mo, int d, int h, int mi, int s) {
        Put(uint64_t(y) << 26 | uint64_t(mo) << 22 | uint64_t(d) << 17 | uint64_t(h) << 12 | uint64_t(mi) << 6 |
                uint64_t(s),
            5);
    }
    void Ptm(uint32_t base, uint16_t ext) {
        Put(base, 4);
        Put(ext, 2);
    }
    // A 128-byte primary text: ASCII half, then 64 zero bytes.
    void Text(const char* ascii) {
        for (int i = 0; i < 128; ++i) Put(i < 64 && *ascii ? uint8_t(*ascii++) : 0, 1);
    }
};

}  // namespace vr::ifo::testing
