#include "platform/text/cp932.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace text = kiso::text;

namespace {

std::string Hex(std::string_view s) {
    std::string out;
    char b[3];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

std::string Utf8Of(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | (cp >> 6)), s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += char(0xE0 | (cp >> 12)), s += char(0x80 | ((cp >> 6) & 0x3F)), s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xF0 | (cp >> 18)), s += char(0x80 | ((cp >> 12) & 0x3F));
        s += char(0x80 | ((cp >> 6) & 0x3F)), s += char(0x80 | (cp & 0x3F));
    }
    return s;
}

TEST(Cp932, RoundTripTable) {
    struct Case {
        const char* cp932;
        const char* utf8;
    };
    const Case cases[] = {
        {"\x5C", "\\"},                   // 0x5C is the backslash, not the yen sign
        {"\x7E", "~"},
        {"\xB1\xDF", "\xEF\xBD\xB1\xEF\xBE\x9F"},  // half-width katakana "ｱﾟ"
        {"\x81\x60", "\xEF\xBD\x9E"},     // "～" is U+FF5E
        {"\x81\x7C", "\xEF\xBC\x8D"},     // "－" is U+FF0D
        {"\x81\x5C", "\xE2\x80\x95"},     // "―" U+2015
        {"\x87\x40", "\xE2\x91\xA0"},     // NEC row 13 "①"
        {"\x87\x82", "\xE2\x84\x96"},     // NEC row 13 "№"
        {"\xFA\x40", "\xE2\x85\xB0"},     // IBM extension "ⅰ"
        {"\xFA\x5C", "\xE7\xBA\x8A"},     // IBM extension "纊", trail byte 0x5C
        {"\x88\x9F\x83\x5E", "\xE4\xBA\x9C\xE3\x82\xBF"},  // "亜タ", trail byte 0x5E
        {"\x95\x5C", "\xE8\xA1\xA8"},     // "表", trail byte 0x5C
    };
    for (const Case& c : cases) {
        std::string u, back;
        ASSERT_TRUE(text::Cp932ToUtf8(c.cp932, &u)) << Hex(c.cp932);
        EXPECT_EQ(Hex(u), Hex(c.utf8)) << Hex(c.cp932);
        ASSERT_TRUE(text::Utf8ToCp932(u, &back)) << Hex(c.cp932);
        EXPECT_EQ(Hex(back), Hex(c.cp932));
        EXPECT_EQ(text::Cp932Length(u), back.size());
    }
    // Duplicates decode alike and encode to the form the original platform
    // wrote: NEC row 13 "≒" to row 2, NEC-selected IBM codes to the IBM rows.
    const Case duplicates[] = {
        {"\x87\x90", "\x81\xE0"},  // ≒
        {"\xED\x40", "\xFA\x5C"},  // 纊
        {"\xEE\xEF", "\xFA\x40"},  // ⅰ
        {"\xEE\xF9", "\x81\xCA"},  // ￢
    };
    for (const Case& c : duplicates) {
        std::string u, back;
        ASSERT_TRUE(text::Cp932ToUtf8(c.cp932, &u));
        ASSERT_TRUE(text::Utf8ToCp932(u, &back));
        EXPECT_EQ(Hex(back), Hex(c.utf8)) << Hex(c.cp932);
    }
}

// Every one- and two-byte code decodes as Python's cp932 codec does, except
// 0x80, 0xA0 and 0xFD-0xFF, which that codec maps to private code points
// and which are invalid here.
TEST(Cp932, DecodesEveryCodeAsPythonsCodec) {
    const char* script =
        "python3 -c \"\n"
        "for b in range(256):\n"
        "  try: print('%02X %s' % (b, bytes([b]).decode('cp932').encode().hex()))\n"
        "  except Exception: print('%02X -' % b)\n"
        "for hi in range(0x81, 0x100):\n"
        "  for lo in range(0x40, 0x100):\n"
        "    try:\n"
        "      s = bytes([hi, lo]).decode('cp932')\n"
        "      print('%02X%02X %s' % (hi, lo, s.encode().hex() if len(s) == 1 else '-'))\n"
        "    except Exception: print('%02X%02X -' % (hi, lo))\n"
        "\" 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(script, "r"), ::pclose);
    ASSERT_TRUE(p);
    std::map<std::string, std::string> expected;
    char code[8], utf8[32];
    while (std::fscanf(p.get(), "%7s %31s", code, utf8) == 2) expected[code] = utf8;
    if (expected.empty()) GTEST_SKIP() << "python3 is not available";
    ASSERT_EQ(expected.size(), 256u + 127u * 192u);
    for (const char* invalid : {"80", "A0", "FD", "FE", "FF"}) expected[invalid] = "-";

    size_t valid = 0;
    for (const auto& [code_hex, want] : expected) {
        std::string bytes;
        for (size_t i = 0; i < code_hex.size(); i += 2)
            bytes += char(std::stoi(code_hex.substr(i, 2), nullptr, 16));
        // A two-byte code whose first byte is no lead byte is two characters
        // (or invalid) in both decoders: it is covered by the one-byte rows.
        if (bytes.size() == 2 && !text::IsCp932LeadByte(static_cast<unsigned char>(bytes[0]))) continue;
        std::string got;
        bool ok = text::Cp932ToUtf8(bytes, &got);
        if (want == "-") {
            EXPECT_FALSE(ok) << code_hex << " decoded to " << Hex(got);
        } else {
            EXPECT_TRUE(ok) << code_hex;
            EXPECT_EQ(Hex(got), want) << code_hex;
            ++valid;
        }
    }
    EXPECT_GT(valid, 9000u);
}

TEST(Cp932, BadInputIsRefusedOrReplaced) {
    std::string out = "left over";
    EXPECT_FALSE(text::Cp932ToUtf8("ab\x81", &out));  // lead byte at the end
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(text::Cp932ToUtf8("\x81\x20", &out));
    EXPECT_FALSE(text::Utf8ToCp932("a\xF0\x9F\x98\x80", &out));  // emoji: no CP932 form
    EXPECT_FALSE(text::Utf8ToCp932("a\xC3", &out));              // cut UTF-8

    // A stray lead byte is replaced alone; the character after it survives.
    EXPECT_EQ(text::Cp932ToUtf8Lossy("a\x81 b\x80\x82\xA0\xA0"),
              "a\xEF\xBF\xBD b\xEF\xBF\xBD\xE3\x81\x82\xEF\xBF\xBD");
    EXPECT_EQ(text::Cp932ToUtf8Lossy("x\xFC"), "x\xEF\xBF\xBD");
    EXPECT_EQ(Hex(text::Utf8ToCp932Lossy("a\xF0\x9F\x98\x80\xC3z\xE3\x81\x82")),
              Hex("a\x81\x48\x81\x48z\x82\xA0"));
}

// The byte count and the cut use a rule by code point instead of converting:
// it must agree with the converter for every code point.
TEST(Cp932, LengthAgreesWithTheConverterEverywhere) {
    for (uint32_t cp = 1; cp < 0x10000; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string u = Utf8Of(cp);
        ASSERT_EQ(text::Cp932Length(u), text::Utf8ToCp932Lossy(u).size()) << std::hex << cp;
    }
    for (uint32_t cp : {0x10000u, 0x1F600u, 0x10FFFFu}) {
        EXPECT_EQ(text::Cp932Length(Utf8Of(cp)), 2u);
    }
    EXPECT_EQ(text::Cp932Length("\xFF\xC3"), 4u);  // two stray bytes, two "？"
}

TEST(Cp932, CutsNeverSplitACharacter) {
    const std::string u = "A\xE3\x81\x82\xEF\xBD\xB1\xF0\x9F\x98\x80" "B";  // A あ ｱ 😀 B
    struct Cut {
        size_t n;
        size_t cp932_prefix;  // UTF-8 bytes kept when the limit counts CP932
        size_t utf8_prefix;   // UTF-8 bytes kept when the limit counts UTF-8
    };
    const Cut cuts[] = {{0, 0, 0}, {1, 1, 1}, {2, 1, 1}, {3, 4, 1}, {4, 7, 4}, {5, 7, 4},
                        {6, 11, 4}, {7, 12, 7}, {11, 12, 11}, {12, 12, 12}, {99, 12, 12}};
    for (const Cut& c : cuts) {
        EXPECT_EQ(text::CutUtf8ToCp932Bytes(u, c.n).size(), c.cp932_prefix) << c.n;
        EXPECT_EQ(text::CutUtf8Bytes(u, c.n).size(), c.utf8_prefix) << c.n;
    }
    const std::string s = "a\x82\xA0\xB1\x95\x5C";  // a あ ｱ 表
    const size_t kept[] = {0, 1, 1, 3, 4, 4, 6, 6};
    for (size_t n = 0; n < std::size(kept); ++n) EXPECT_EQ(text::CutCp932Bytes(s, n).size(), kept[n]) << n;

    text::Cp932Scanner scan("\x95\x5Cz\x81");
    std::string_view ch;
    std::string seen;
    while (scan.Next(&ch)) seen += Hex(ch) + ",";
    EXPECT_EQ(seen, "955c,7a,81,");
}

}  // namespace
