// Navigation images built in code for the tests: a model with every kind
// of record, laid out by the rebuild and the writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dvdvr/navpatch/nav_tables.h"
#include "dvdvr/navpatch/vie_api.h"

namespace vr::navpatch::testing {

// The buffer size a caller of the VIE exports hands over.
inline constexpr uint32_t kCallerBuffer = 0x80000;

template <size_t N>
std::array<uint8_t, N> Text(const std::string& s) {
    std::array<uint8_t, N> a{};
    for (size_t i = 0; i < s.size() && i < N; ++i) a[i] = static_cast<uint8_t>(s[i]);
    return a;
}

// VOBU entry with the given size and the upper six bits of byte 1 set, so
// that the size really is read from the low ten bits.
VobuEntry Vobu(uint16_t sectors);

// Two movie VOBs (the second with SMLI and AGAPI), two still VOB groups
// with entries of all four map types and one additional-audio group, four
// programs over movie, still and other cells with entry points of every
// type, one user-defined chain with a playlist on it, two item texts and
// two manufacturer records. Addresses are left 0: rebuild before use.
NavImage RichModel();

// Movie-only image: one movie VOB per distinct number in cell_vobs (VOB n
// has n + 1 VOBUs of n sectors each), one cell per entry of cell_vobs, and
// programs of program_cells cells each. All VOBs share one stream
// information record whose video system is video.
NavImage MovieModel(const std::vector<uint16_t>& cell_vobs, const std::vector<uint16_t>& program_cells,
                    uint8_t video = 0);

// The image after a rebuild (which must pass without warnings).
NavImage RebuiltRichModel();

// Rebuilds (expecting 0) and writes the model.
std::vector<uint8_t> Serialize(NavImage image);

std::vector<uint8_t> ReadFile(const std::string& path);
uint32_t Size(const std::vector<uint8_t>& b);
// The image parsed and validated (both expected to pass).
NavImage ParseValid(const std::vector<uint8_t>& b);
// VIE_GetVroData's list for the program, asked for its length first.
std::vector<VieVroEntry> VroData(const std::vector<uint8_t>& image, uint32_t program);
std::vector<uint8_t> SampleImage();

// Big-endian access to image bytes in tests.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at);
uint16_t Get16(const std::vector<uint8_t>& b, size_t at);
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v);
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v);

}  // namespace vr::navpatch::testing
