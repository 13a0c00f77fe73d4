// Fuzz target for the image reader and writer: the first byte picks the
// movie ('M') or the still ('S') AV file table, or the whole image ('I',
// loaded and written again); the rest is the image.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dvdvr/engine/VRIfo/ifo_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > size_t(vr::ifo::kIfoImageMax)) return 0;
    vr::ifo::CIfoManager m;
    if (m.NewTree() != vr::kOk) return 0;
    m.image = data + 1;
    m.imageSize = int32_t(size - 1);
    m.imagePos = 0;
    if (data[0] == 'I') {
        const vr::Result rc = m.LoadIfo(nullptr, data + 1, int32_t(size - 1), vr::kOk, 0);
        if (rc == vr::kOk || rc == vr::kErrRepaired || rc == vr::kErrWriteProtected) {
            static std::vector<uint8_t> out(vr::ifo::kIfoImageMax);
            int32_t written = 0;
            m.SaveImageBlocks(out.data(), int32_t(out.size()), &written);
        }
    } else if (data[0] == 'S') m.LoadSAvfit();
    else m.LoadMAvfit();
    m.GetIfoSpaceCapacity(0);
    m.VerifyMVobiAddresses();
    m.image = nullptr;
    return 0;
}
