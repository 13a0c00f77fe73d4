// OSTA compressed-unicode d-strings: every name, label and path component
// of the UDF layer. A body is the compression identifier (8: one byte per
// character, 16: two bytes, most significant first) and the characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiso::udf {

inline constexpr size_t kMaxComponentUnits = 512;

class DString {
public:
    DString() = default;
    DString(const uint8_t* bytes, size_t length) { Set(bytes, length); }

    void Set(const uint8_t* bytes, size_t length) { body_.assign(bytes, bytes + length); }
    // Copies at most `capacity` bytes out; returns the length held.
    size_t Get(size_t capacity, uint8_t* out) const;
    size_t length() const { return body_.size(); }
    const uint8_t* data() const { return body_.data(); }
    const std::vector<uint8_t>& body() const { return body_; }
    std::vector<uint8_t>& body() { return body_; }

private:
    std::vector<uint8_t> body_;
};

// The characters of a body (UTF-16 units); an unknown compression
// identifier or an odd 16-bit body decodes as far as it is whole.
std::u16string DecodeDString(const uint8_t* body, size_t length);

// The form two names are compared in: decoded, ASCII letters upper-cased.
std::u16string FoldedDStringName(const uint8_t* body, size_t length);

// One component of a "\"-separated UTF-8 path, from `pos`: skips one
// leading backslash and ends at the next one or the end. Writes a 16-bit
// body (at most 512 units) and returns the position after the component,
// or npos (with an empty body) when nothing is left.
size_t PathComponentToDString(std::string_view path, size_t pos, DString& out);

// A 16-bit body whose characters all lie in 0x20..0x7F becomes 8-bit.
void CompressDString(DString& s);

// The body as UTF-8 text of at most `max_bytes` bytes (never a split
// character), ending at a zero character.
std::string DStringToText(const uint8_t* body, size_t length, size_t max_bytes);

// The first eight characters of the body read as a hexadecimal number
// (the volume set identifier's serial). Each character counts as the byte
// the disc's tools show for it: a 16-bit character as its high byte when
// that is not zero, else its low byte.
uint32_t ParseHexSerial(const uint8_t* body, size_t length);

// Names compare by their characters, ASCII letters without regard to
// case, whichever compression either body uses.
bool DStringNamesEqual(const uint8_t* a, size_t a_length, const uint8_t* b, size_t b_length);

// A fixed-size d-string field on disc: its used length is in its last byte
// (the whole field when that byte is 0 or too large).
DString ReadDStringField(const uint8_t* field, size_t size);

}  // namespace kiso::udf
