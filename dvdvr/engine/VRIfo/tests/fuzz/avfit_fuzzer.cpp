// Fuzz target for the image readers: the first byte picks the movie ('M')
// or the still ('S') AV file table, or the whole image ('I'); the rest is
// the image.
#include <cstddef>
#include <cstdint>

#include "dvdvr/engine/VRIfo/ifo_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > size_t(vr::ifo::kIfoImageMax)) return 0;
    vr::ifo::CIfoManager m;
    if (m.NewTree() != vr::kOk) return 0;
    m.image = data + 1;
    m.imageSize = int32_t(size - 1);
    m.imagePos = 0;
    if (data[0] == 'I') m.LoadIfo(nullptr, data + 1, int32_t(size - 1), vr::kOk, 0);
    else if (data[0] == 'S') m.LoadSAvfit();
    else m.LoadMAvfit();
    m.GetIfoSpaceCapacity(0);
    m.VerifyMVobiAddresses();
    m.image = nullptr;
    return 0;
}
