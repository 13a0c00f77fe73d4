// The VOB-table parse of a navigation image from a disc: it never reads
// outside the image, and on every image the patch library parses and
// validates it finds the same VOBs at the same start sectors.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "dvdvr/avfs/nav_info.h"
#include "dvdvr/avfs/vob_table.h"
#include "dvdvr/navpatch/nav_parser.h"
#include "dvdvr/navpatch/nav_validate.h"
#include "kiso/byte_order.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kiso::avfs;
    namespace np = vr::navpatch;
    const std::span<const uint8_t> image(data, size);
    NavInfo nav;
    const Status parsed = ParseNavInfo(image, nav);
    VobTable table;
    table.Rebuild(image, {uint64_t{1} << 32, uint64_t{1} << 32, uint64_t{1} << 32}, nullptr);
    VobSizes sizes;
    if (ParseTestRecord(image, sizes) == kOk) table.RebuildFromTest(sizes);

    np::ImageSlot slot;
    if (np::ParseImage(slot, image, np::LoadMode::kValidating) != 0) return 0;
    if (np::ValidateImage(slot.image) != 0) return 0;
    // A table without stream information holds no VOBs in a valid image;
    // its VOB count field must say so too.
    const auto& m = slot.image.m_avfit;
    if (m.m_avfi_ns && m.stis.empty()) {
        const uint64_t at = uint64_t{slot.image.vmgi.m_avfit_sa} + 8;
        if (at + 2 > size || kiso::bytes::LoadBE16(data + at) != 0) return 0;
    }
    if (parsed != kOk) std::abort();
    std::array<std::vector<uint32_t>, kVobTypes> expected;
    for (const auto& v : m.vobis) expected[0].push_back(v.adr_ofs);
    for (const auto& g : slot.image.s_avfit.vogis) expected[1].push_back(g.s_vog_sa);
    for (const auto& g : slot.image.s_avfit.aagis) expected[2].push_back(g.s_aag_sa);
    if (nav.starts != expected) std::abort();
    return 0;
}
