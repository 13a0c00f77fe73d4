// The scrambling of titles and genre codes in programme-information files.
// Every byte of a title becomes two bytes whose high nibbles are random and
// non-zero, so the scrambled text holds no zero, CR or LF byte; a genre code
// is multiplied by a random factor kept beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kiso::proginfo {

// Gives numbers as the C library's rand() does (0 .. RAND_MAX).
using RandomSource = std::function<int()>;

class CProgramTitleEncoder {
public:
    // Draws from the C library's generator, which the viewer seeds at start.
    CProgramTitleEncoder();
    explicit CProgramTitleEncoder(RandomSource random);
    virtual ~CProgramTitleEncoder() = default;

    // Scrambles text into out: 2n bytes and a zero. Answers the bytes
    // written before the zero, or 0 when the text is empty or out holds less
    // than 2n + 1 bytes.
    size_t EncodeText(std::string_view text, std::span<char> out) const;
    std::string EncodeText(std::string_view text) const;
    // 1 and the scrambled value, or 0 for the code 255.
    int EncodeGenre(int genre, uint32_t& out) const;

private:
    int Nibble() const;
    RandomSource random_;
};

// The readers' side. A scrambled text of odd length or with a byte whose
// high nibble is zero is not one: nullopt.
std::optional<std::string> DecodeTitle(std::string_view scrambled);
// The genre code 0..254, or nullopt when the value does not decode.
std::optional<int> DecodeGenre(uint32_t value);

}  // namespace kiso::proginfo
