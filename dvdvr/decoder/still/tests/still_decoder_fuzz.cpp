// Fuzz target for the still-picture decoder's entry points. The first byte
// steers the call (picture index, output size and mode, and whether the rest
// is taken as packs as they are or as a video elementary stream to be
// wrapped into packs, which lets the fuzzer work on the video syntax).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dvdvr/decoder/still/elementary_stream.h"
#include "dvdvr/decoder/still/thumbnail_decoder.h"

namespace {

using kiso::still::kPackSize;

void WrapInPacks(const uint8_t* data, size_t size, std::vector<uint8_t>& packs) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    ++data;
    --size;
    std::vector<uint8_t> packs;
    if (control & 0x80)
        packs.assign(data, data + size);
    else
        WrapInPacks(data, size, packs);

    const int index = control & 7;
    const int mode = 1 + (control >> 3 & 3);  // 1..4: 4 is refused
    int count = -1;
    kiso::still::DecodeStillBitmap(packs.data(), packs.size(), 0, 0, 3, &count);
    kiso::still::DecodeFrameBitmap(packs.data(), packs.size(), index, 48, 32, mode);
    std::vector<uint8_t> out(64 * 40 * 2);
    kiso::still::DecodeFrameYuy2(packs.data(), packs.size(), index, 62, 40, 64, mode, out.data(), out.size());
    return 0;
}
