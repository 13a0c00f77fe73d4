/*
 * Converts names between UTF-8 text and on-disc bodies, and compares them. Text goes in through
 * PathComponentToDString, which yields 16-bit bodies that CompressDString can then shrink. On the
 * way out, DecodeDString turns a body into UTF-16 units, and the text, serial and comparison
 * functions all start from its result, so they treat both compressions alike. There is no shared
 * state, and malformed text or bodies give replacement characters or shorter results rather than
 * errors.
 */
#include "dvdvr/udf/dstring.h"

#include <algorithm>
#include <cstring>

namespace kiso::udf {

size_t DString::Get(size_t capacity, uint8_t* out) const {
    // A null `out` asks for the length alone. The returned length may exceed `capacity`, which
    // tells the caller that the copy was cut short.
    if (out) std::memcpy(out, body_.data(), std::min(capacity, body_.size()));
    return body_.size();
}

std::u16string DecodeDString(const uint8_t* body, size_t length) {
    std::u16string out;
    if (length == 0) return out;
    if (body[0] == 8) {
        for (size_t i = 1; i < length; ++i) out.push_back(body[i]);
    } else if (body[0] == 16) {
        // The bound is i + 1, so a lone last byte is left out instead of being paired with one
        // past the end.
        for (size_t i = 1; i + 1 < length; i += 2) out.push_back(static_cast<char16_t>((body[i] << 8) | body[i + 1]));
    }
    return out;
}

namespace {

// Decodes one UTF-8 sequence; malformed input gives U+FFFD and moves one byte.
char32_t NextUtf8(std::string_view s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the number of continuation bytes: 110 means 1, 1110 means 2,
    // 11110 means 3. A stray continuation byte gives -1.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra == 0) {
        ++i;
        return c;
    }
    if (extra < 0 || i + extra >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for 1, 2 or 3 further bytes. C3
    // A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
    char32_t cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        unsigned char t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so the byte that broke the sequence is decoded afresh
            // and a valid character there is not lost.
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (t & 0x3F);
    }
    i += extra + 1;
    return cp;
}

void PutUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

char16_t UpperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

}  // namespace

// The returned position is that of the next backslash, which the following call skips. For "\a\b"
// the calls return 2, then 4, then npos. Two backslashes in a row give an empty component, whose
// body is the identifier alone and not empty.
size_t PathComponentToDString(std::string_view path, size_t pos, DString& out) {
    out.body().clear();
    if (pos < path.size() && path[pos] == '\\') ++pos;
    if (pos >= path.size()) return std::string_view::npos;
    size_t end = path.find('\\', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view comp = path.substr(pos, end - pos);
    std::u16string units;
    for (size_t i = 0; i < comp.size() && units.size() < kMaxComponentUnits;) {
        char32_t cp = NextUtf8(comp, i);
        if (cp >= 0x10000) {
            // A surrogate pair needs two units; with one left the component ends here, so no half
            // pair is stored.
            if (units.size() + 2 > kMaxComponentUnits) break;
            cp -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(cp));
        }
    }
    auto& b = out.body();
    b.reserve(1 + units.size() * 2);
    b.push_back(16);
    for (char16_t u : units) {
        b.push_back(static_cast<uint8_t>(u >> 8));
        b.push_back(static_cast<uint8_t>(u));
    }
    // Still the end of the whole component, even when the unit limit cut it, so the rest never
    // turns up as the next component.
    return end;
}

void CompressDString(DString& s) {
    auto& b = s.body();
    if (b.empty() || b[0] != 16 || (b.size() - 1) % 2 != 0) return;
    // All characters are checked before anything changes, so one outside the range leaves the body
    // as it was. 16, 00 41, 00 42 becomes 8, 41, 42.
    for (size_t i = 1; i < b.size(); i += 2) {
        uint16_t c = static_cast<uint16_t>((b[i] << 8) | b[i + 1]);
        if (c < 0x20 || c > 0x7F) return;
    }
    std::vector<uint8_t> n;
    n.reserve(1 + (b.size() - 1) / 2);
    n.push_back(8);
    for (size_t i = 1; i < b.size(); i += 2) n.push_back(b[i + 1]);
    b = std::move(n);
}

std::string DStringToText(const uint8_t* body, size_t length, size_t max_bytes) {
    std::u16string units = DecodeDString(body, length);
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        if (cp == 0) break;
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            // Joins a surrogate pair and steps over its second unit: D83D DE00 gives 0x10000 +
            // 0xF400 + 0x200 = 0x1F600. A surrogate without its partner becomes U+FFFD below.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        std::string one;
        PutUtf8(one, cp);
        // The character is encoded on its own first, so its byte count is known before any of it
        // is added.
        if (out.size() + one.size() > max_bytes) break;
        out += one;
    }
    return out;
}

uint32_t ParseHexSerial(const uint8_t* body, size_t length) {
    std::u16string units = DecodeDString(body, length);
    uint32_t value = 0;
    for (size_t i = 0; i < 8 && i < units.size(); ++i) {
        char16_t u = units[i];
        if (u == 0) break;
        uint8_t c = (u >> 8) ? static_cast<uint8_t>(u >> 8) : static_cast<uint8_t>(u);
        uint32_t digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else digit = c;
        // The first character fills the top four bits, and a short string leaves the low digits
        // zero: "1A" gives 0x1A000000.
        value |= digit << (4 * (7 - i));
    }
    return value;
}

std::u16string FoldedDStringName(const uint8_t* body, size_t length) {
    std::u16string x = DecodeDString(body, length);
    for (char16_t& c : x) c = UpperAscii(c);
    return x;
}

bool DStringNamesEqual(const uint8_t* a, size_t a_length, const uint8_t* b, size_t b_length) {
    return FoldedDStringName(a, a_length) == FoldedDStringName(b, b_length);
}

// `size` must be at least 1, because the last byte is read first. The used length counts the
// compression identifier too.
DString ReadDStringField(const uint8_t* field, size_t size) {
    size_t used = field[size - 1];
    if (used == 0 || used > size) used = size;
    return DString(field, used);
}

}  // namespace kiso::udf
