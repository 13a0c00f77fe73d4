// Stands in for the Windows code page 932 (Shift_JIS with the NEC and IBM
// extensions) that the system's texts were kept in. Text is UTF-8 everywhere
// in memory; CP932 appears only in files that are CP932 by origin and in the
// text fields of stored binary records. Conversion goes through the C
// library's iconv, which maps duplicates the way the original platform did
// (NEC row 13 and NEC-selected IBM codes encode to their JIS or IBM form).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kiso::text {

// Strict conversions: false (and *out cleared) at the first byte sequence
// that is not valid in the source or has no form in the target.
bool Cp932ToUtf8(std::string_view cp932, std::string* out);
bool Utf8ToCp932(std::string_view utf8, std::string* out);

// Lossy conversions never fail. CP932 → UTF-8: a byte that starts no valid
// character becomes U+FFFD. UTF-8 → CP932: a character CP932 lacks (or a
// byte that is not UTF-8) becomes the full-width "？" (0x8148), two bytes.
std::string Cp932ToUtf8Lossy(std::string_view cp932);
std::string Utf8ToCp932Lossy(std::string_view utf8);

// Bytes the UTF-8 text takes in CP932; a character CP932 lacks counts 2.
// Equal to Utf8ToCp932Lossy(utf8).size().
size_t Cp932Length(std::string_view utf8);

// The longest prefix of whole characters of the UTF-8 text whose CP932 form
// fits in max_bytes (for byte limits that count the CP932 form).
std::string_view CutUtf8ToCp932Bytes(std::string_view utf8, size_t max_bytes);

// The longest prefix of whole UTF-8 characters that fits in max_bytes of
// UTF-8 (for fields of in-memory records laid out by byte offsets).
std::string_view CutUtf8Bytes(std::string_view utf8, size_t max_bytes);

// The longest prefix of whole CP932 characters that fits in max_bytes.
std::string_view CutCp932Bytes(std::string_view cp932, size_t max_bytes);

// A lead byte of a two-byte CP932 character.
constexpr bool IsCp932LeadByte(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Walks CP932 bytes one character at a time: a lead byte with the byte after
// it, or one byte. A lead byte at the very end is returned alone.
class Cp932Scanner {
public:
    explicit Cp932Scanner(std::string_view cp932) : text_(cp932) {}
    // The next character; false at the end.
    bool Next(std::string_view* ch);
    size_t offset() const { return pos_; }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

}  // namespace kiso::text
