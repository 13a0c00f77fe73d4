// Fuzz target for the navigation-image parser. Any input is parsed in both
// load modes; an image that parses and validates must rebuild, write into
// a buffer of exactly its length, and parse and validate again as the same
// tables.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "dvdvr/navpatch/nav_parser.h"
#include "dvdvr/navpatch/nav_rebuild.h"
#include "dvdvr/navpatch/nav_validate.h"
#include "dvdvr/navpatch/nav_writer.h"

using namespace vr::navpatch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> image(data, size);
    ImageSlot plain;
    if (ParseImage(plain, image, LoadMode::kPlain) == 0) {
        (void)ValidateImage(plain.image);
        ReleaseSlot(plain);
    }

    ImageSlot slot;
    if (ParseImage(slot, image, LoadMode::kValidating) != 0 || ValidateImage(slot.image) != 0) return 0;
    NavImage& img = slot.image;
    vr::Result rebuilt = RebuildImage(img);
    if (rebuilt != 0 && !IsRebuildWarning(rebuilt)) std::abort();

    std::vector<uint8_t> out(WrittenLength(img));
    uint32_t out_size = static_cast<uint32_t>(out.size());
    if (WriteImage(img, out.data(), out_size) != 0 || out_size != out.size()) std::abort();

    ImageSlot again;
    if (ParseImage(again, out, LoadMode::kValidating) != 0) std::abort();
    if (ValidateImage(again.image) != 0 || !(again.image == img)) std::abort();
    return 0;
}
