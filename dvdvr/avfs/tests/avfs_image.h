// Test support: navigation images laid out by the patch library's writer.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dvdvr/navpatch/nav_rebuild.h"
#include "dvdvr/navpatch/nav_writer.h"
#include "dvdvr/navpatch/tests/image_builder.h"
#include "vr/plugin_interface.h"

namespace kiso::avfs::testing {

namespace np = vr::navpatch;

inline constexpr uint32_t kFs = vr::kModuleTypeFileSystem;

// The image of a model after the address rebuild; `starts`, when given,
// replaces the movie VOBs' start sectors afterwards.
inline std::vector<uint8_t> WriteModel(np::NavImage img, const std::vector<uint32_t>& starts = {}) {
    np::RebuildImage(img);
    for (size_t i = 0; i < starts.size() && i < img.m_avfit.vobis.size(); ++i) img.m_avfit.vobis[i].adr_ofs = starts[i];
    std::vector<uint8_t> out(0x100000);
    uint32_t size = static_cast<uint32_t>(out.size());
    if (np::WriteImage(img, out.data(), size) != 0) return {};
    out.resize(size);
    return out;
}

// An image with n movie VOBs starting at the given sectors.
inline std::vector<uint8_t> MovieImage(const std::vector<uint32_t>& starts) {
    std::vector<uint16_t> cells;
    for (size_t i = 1; i <= starts.size(); ++i) cells.push_back(static_cast<uint16_t>(i));
    return WriteModel(np::testing::MovieModel(cells, {static_cast<uint16_t>(cells.size())}), starts);
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace kiso::avfs::testing
