#include "platform/text/cp932.h"

#include <cerrno>
#include <cstdint>
#include <iconv.h>

namespace kiso::text {

namespace {

constexpr char kCp932[] = "CP932";
constexpr char kUtf8[] = "UTF-8";
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kReplacementCp932 = "\x81\x48";     // "？"

// One iconv conversion state, closed when it goes out of scope.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) ::iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts as much of *in as it can, appending to *out. Returns false at
    // an input sequence it cannot convert, with *in left at that sequence.
    bool Run(std::string_view* in, std::string* out) {
        char* src = const_cast<char*>(in->data());
        size_t src_left = in->size();
        char buf[1024];
        for (;;) {
            char* dst = buf;
            size_t dst_left = sizeof buf;
            size_t r = ::iconv(cd_, src_left ? &src : nullptr, &src_left, &dst, &dst_left);
            out->append(buf, static_cast<size_t>(dst - buf));
            if (r != static_cast<size_t>(-1)) {
                if (src_left == 0) {
                    *in = std::string_view();
                    return true;
                }
                continue;
            }
            if (errno == E2BIG) continue;
            *in = std::string_view(src, src_left);
            ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
            return false;
        }
    }

private:
    iconv_t cd_;
};

// Decodes one UTF-8 character: its length, or 0 when the bytes at the
// start are not a well-formed character (overlong forms, surrogates and
// values above U+10FFFF included).
size_t DecodeUtf8(std::string_view s, uint32_t* cp) {
    if (s.empty()) return 0;
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    size_t len;
    uint32_t v, min;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, v = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, v = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, v = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < len) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        v = (v << 6) | (b(i) & 0x3F);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return len;
}

// Bytes of the CP932 form of one code point: one for ASCII, the half-width
// katakana and the two best-fit one-byte mappings (yen sign to 0x5C,
// overline to 0x7E); two for every other character and for characters that
// CP932 lacks (which become the two-byte "？").
size_t Cp932CharLength(uint32_t cp) {
    if (cp < 0x80 || (cp >= 0xFF61 && cp <= 0xFF9F) || cp == 0xA5 || cp == 0x203E) return 1;
    return 2;
}

// Length of the next unit of UTF-8 text: a whole character, or one byte
// that starts none. *cp is set only for a whole character.
size_t NextUtf8Unit(std::string_view s, uint32_t* cp, bool* valid) {
    size_t n = DecodeUtf8(s, cp);
    *valid = n != 0;
    return n ? n : 1;
}

}  // namespace

bool Cp932ToUtf8(std::string_view cp932, std::string* out) {
    out->clear();
    Converter cv(kUtf8, kCp932);
    if (!cv.ok() || !cv.Run(&cp932, out)) {
        out->clear();
        return false;
    }
    return true;
}

bool Utf8ToCp932(std::string_view utf8, std::string* out) {
    out->clear();
    Converter cv(kCp932, kUtf8);
    if (!cv.ok() || !cv.Run(&utf8, out)) {
        out->clear();
        return false;
    }
    return true;
}

std::string Cp932ToUtf8Lossy(std::string_view cp932) {
    std::string out;
    out.reserve(cp932.size() * 3 / 2);
    Converter cv(kUtf8, kCp932);
    if (!cv.ok()) return out;
    while (!cv.Run(&cp932, &out)) {
        // The first byte starts no valid character: replace that byte only,
        // so that a stray lead byte does not swallow the character after it.
        out.append(kReplacementUtf8);
        cp932.remove_prefix(1);
    }
    return out;
}

std::string Utf8ToCp932Lossy(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    Converter cv(kCp932, kUtf8);
    if (!cv.ok()) return out;
    while (!cv.Run(&utf8, &out)) {
        uint32_t cp;
        bool valid;
        out.append(kReplacementCp932);
        utf8.remove_prefix(NextUtf8Unit(utf8, &cp, &valid));
    }
    return out;
}

size_t Cp932Length(std::string_view utf8) {
    size_t total = 0;
    while (!utf8.empty()) {
        uint32_t cp = 0;
        bool valid;
        size_t n = NextUtf8Unit(utf8, &cp, &valid);
        total += valid ? Cp932CharLength(cp) : 2;
        utf8.remove_prefix(n);
    }
    return total;
}

std::string_view CutUtf8ToCp932Bytes(std::string_view utf8, size_t max_bytes) {
    size_t pos = 0, used = 0;
    while (pos < utf8.size()) {
        uint32_t cp = 0;
        bool valid;
        size_t n = NextUtf8Unit(utf8.substr(pos), &cp, &valid);
        size_t w = valid ? Cp932CharLength(cp) : 2;
        if (used + w > max_bytes) break;
        used += w;
        pos += n;
    }
    return utf8.substr(0, pos);
}

std::string_view CutUtf8Bytes(std::string_view utf8, size_t max_bytes) {
    size_t pos = 0;
    while (pos < utf8.size()) {
        uint32_t cp;
        bool valid;
        size_t n = NextUtf8Unit(utf8.substr(pos), &cp, &valid);
        if (pos + n > max_bytes) break;
        pos += n;
    }
    return utf8.substr(0, pos);
}

std::string_view CutCp932Bytes(std::string_view cp932, size_t max_bytes) {
    Cp932Scanner scan(cp932);
    std::string_view ch;
    size_t end = 0;
    while (scan.Next(&ch) && scan.offset() <= max_bytes) end = scan.offset();
    return cp932.substr(0, end);
}

bool Cp932Scanner::Next(std::string_view* ch) {
    if (pos_ >= text_.size()) return false;
    size_t n = IsCp932LeadByte(static_cast<unsigned char>(text_[pos_])) && pos_ + 1 < text_.size() ? 2 : 1;
    *ch = text_.substr(pos_, n);
    pos_ += n;
    return true;
}

}  // namespace kiso::text
