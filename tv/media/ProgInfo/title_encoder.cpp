/*
 * Mixes each title nibble and genre code with a random number that travels inside the result, so
 * the decoders need only the scrambled value and the fixed masks. The encoder's only state is its
 * random source, drawn twice per title byte and once per genre.
 */
#include "tv/media/ProgInfo/title_encoder.h"

#include <cstdlib>

namespace kiso::proginfo {
namespace {

// The format's fixed constants: every writer and reader uses these.
constexpr unsigned kHighMask = 0x9;    // 4 bits, the byte's high nibble
constexpr unsigned kLowMask = 0x6;     // 4 bits, the byte's low nibble
constexpr uint32_t kGenreMask = 0xA5C; // 12 bits, the genre factor

constexpr int kRefusedGenre = 255;

}  // namespace

CProgramTitleEncoder::CProgramTitleEncoder() : random_([] { return std::rand(); }) {}

CProgramTitleEncoder::CProgramTitleEncoder(RandomSource random) : random_(std::move(random)) {}

// Gives 1..15 while the source is non-negative; a 0 would make DecodeTitle refuse the whole text.
int CProgramTitleEncoder::Nibble() const { return random_() % 15 + 1; }

size_t CProgramTitleEncoder::EncodeText(std::string_view text, std::span<char> out) const {
    const size_t n = text.size();
    if (n == 0 || out.size() < 2 * n + 1) return 0;
    std::fill(out.begin(), out.begin() + 2 * n + 1, '\0');
    for (size_t i = 0; i < n; ++i) {
        const unsigned b = static_cast<unsigned char>(text[i]);
        const unsigned r1 = unsigned(Nibble());
        // The random nibble stands on top and is XORed into the data below: 0x41 with r1 = 3 gives
        // 0x3E, then with r2 = 5 gives 0x52.
        out[2 * i] = char((r1 << 4) | (((b >> 4) ^ kHighMask ^ r1) & 0xF));
        const unsigned r2 = unsigned(Nibble());
        out[2 * i + 1] = char((r2 << 4) | (((b & 0xF) ^ kLowMask ^ r2) & 0xF));
    }
    return 2 * n;
}

std::string CProgramTitleEncoder::EncodeText(std::string_view text) const {
    std::string out(2 * text.size() + 1, '\0');
    // Drops the terminating zero; empty text ends as an empty string.
    out.resize(EncodeText(text, std::span<char>(out)));
    return out;
}

int CProgramTitleEncoder::EncodeGenre(int genre, uint32_t& out) const {
    if (genre < 0 || genre >= kRefusedGenre) return 0;
    // Kept non-zero because DecodeGenre divides by it: genre 4 with c = 2 gives (5 * 2) << 12 |
    // 0xA5E = 0xAA5E.
    const uint32_t c = uint32_t(random_() % 4095 + 1);
    // c * 255 << 12 stays below 2^32: computed unsigned, it never overflows.
    out = ((c * uint32_t(genre + 1)) << 12) | ((c ^ kGenreMask) & 0xFFF);
    return 1;
}

std::optional<std::string> DecodeTitle(std::string_view scrambled) {
    // Empty input passes and decodes to an empty string.
    if (scrambled.size() % 2 != 0) return std::nullopt;
    std::string out(scrambled.size() / 2, '\0');
    for (size_t i = 0; i < out.size(); ++i) {
        const unsigned a = static_cast<unsigned char>(scrambled[2 * i]);
        const unsigned b = static_cast<unsigned char>(scrambled[2 * i + 1]);
        if ((a >> 4) == 0 || (b >> 4) == 0) return std::nullopt;
        const unsigned high = (a ^ (a >> 4) ^ kHighMask) & 0xF;
        const unsigned low = (b ^ (b >> 4) ^ kLowMask) & 0xF;
        out[i] = char((high << 4) | low);
    }
    return out;
}

std::optional<int> DecodeGenre(uint32_t value) {
    const uint32_t c = (value & 0xFFF) ^ kGenreMask;
    const uint32_t product = value >> 12;
    // Testing c first avoids a remainder by zero.
    if (c == 0 || product % c != 0) return std::nullopt;
    const uint32_t g = product / c;
    if (g == 0 || g - 1 >= uint32_t(kRefusedGenre)) return std::nullopt;
    return int(g - 1);
}

}  // namespace kiso::proginfo
