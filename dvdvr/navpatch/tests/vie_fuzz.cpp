// Fuzz target for the exported calls: every call on any input, and where a
// call succeeds, its output must be an image the library accepts again.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dvdvr/navpatch/vie_api.h"

// Feeds one input through the counting, describing, listing, copying, appending and identifier
// calls in turn, and aborts when a successful result contradicts an earlier one. The validated
// program count taken first is the yardstick: with 3 programs, a copy of program 1 must count 1,
// the image appended to itself 6, and the image with a new identifier still 3.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static constexpr uint8_t kId[32] = {'f', 'u', 'z', 'z'};
    const uint32_t n = static_cast<uint32_t>(size);
    const int32_t programs = VIE_GetPgNum(data, n, 0);

    VieProgramInfo info;
    // Runs before the count is tested, because these two calls load without validating and so also
    // work on images that VIE_GetPgNum refuses.
    for (uint32_t k = 1; k <= 3; ++k) {
        (void)VIE_GetPgInfo(data, n, k, &info, 0);
        int32_t count = VIE_GetVroData(data, n, k, 0, nullptr, 0);
        if (count > 0) {
            std::vector<VieVroEntry> entries(static_cast<size_t>(count));
            if (VIE_GetVroData(data, n, k, 0, entries.data(), 0) != count) std::abort();
        }
    }
    if (programs <= 0) return 0;

    std::vector<uint8_t> out(0x80000);
    uint32_t out_size = static_cast<uint32_t>(out.size());
    if (VIE_CopyPgIfo(data, n, 1, out.data(), &out_size, 0) == 0 && VIE_GetPgNum(out.data(), out_size, 0) != 1)
        std::abort();
    out_size = static_cast<uint32_t>(out.size());
    if (VIE_AppendIfo(data, n, data, n, out.data(), &out_size, 0) == 0 &&
        VIE_GetPgNum(out.data(), out_size, 0) != 2 * programs)
        std::abort();

    std::vector<uint8_t> image(data, data + size);
    image.resize(size + 78);
    uint32_t image_size = n;
    if (VIE_SetMNF_ID(image.data(), &image_size, kId, 0) == 0 && VIE_GetPgNum(image.data(), image_size, 0) != programs)
        std::abort();
    return 0;
}
