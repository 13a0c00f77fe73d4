// Fuzz target for the still-picture decoder's entry points. The first byte
// steers the call (picture index, output size and mode, and whether the rest
// is taken as packs as they are or as a video elementary stream to be
// wrapped into packs, which lets the fuzzer work on the video syntax).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dvdvr/decoder/still/tests/pack_writer.h"
#include "dvdvr/decoder/still/thumbnail_decoder.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    ++data;
    --size;
    std::vector<uint8_t> packs;
    if (control & 0x80)
        packs.assign(data, data + size);
    else
        still_test::WrapInPacks(data, size, packs);

    const int index = control & 7;
    const int mode = 1 + (control >> 3 & 3);  // 1..4: 4 is refused
    int count = -1;
    kiso::still::DecodeStillBitmap(packs.data(), packs.size(), 0, 0, 3, &count);
    kiso::still::DecodeFrameBitmap(packs.data(), packs.size(), index, 48, 32, mode);
    std::vector<uint8_t> out(64 * 40 * 2);
    kiso::still::DecodeFrameYuy2(packs.data(), packs.size(), index, 62, 40, 64, mode, out.data(), out.size());
    return 0;
}
