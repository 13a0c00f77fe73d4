/*
 * Checks the on-disc byte layout of UDF tags, entity identifiers, timestamps and names against
 * fixed inputs with known results. The tag tests build a structure in a memory buffer and read its
 * fields back by offset, so a change of layout shows up as a wrong number there. The name tests go
 * from UTF-8 paths to compressed strings and back to text. No image is needed; the one shared
 * state is the process's TZ setting, which the timestamp test changes and puts back.
 */
#include "dvdvr/udf/descriptor_tag.h"
#include "dvdvr/udf/dstring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace kiso::udf {
namespace {

// 0x31C3 is the well-known check value for polynomial 0x1021 with start value 0 and no bit
// reflection. Another CCITT variant gives a different number for the same nine digits, and with no
// input the start value 0 comes back.
TEST(DescriptorTag, CrcIsTheEcmaCcitt) {
    const char* check = "123456789";
    EXPECT_EQ(CrcCcitt(9, reinterpret_cast<const uint8_t*>(check)), 0x31C3);
    EXPECT_EQ(CrcCcitt(0, nullptr), 0);
}

TEST(DescriptorTag, MadeTagsVerifyAndDamageIsNamed) {
    std::vector<uint8_t> d(512, 0);
    // The first 16 bytes are left for the tag. The CRC covers what follows, so a length of 176
    // gives the CRC length 160 checked below.
    for (size_t i = 16; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(MakeDescriptorTag({0x0200, 0x1234}, kTagFileEntry, 176, 0x45, d.data()));
    EXPECT_EQ(LE16(d.data()), kTagFileEntry);
    EXPECT_EQ(LE16(d.data() + 2), 3);
    EXPECT_EQ(LE16(d.data() + 6), 0x1234);
    EXPECT_EQ(LE16(d.data() + 10), 160);
    EXPECT_EQ(LE32(d.data() + 12), 0x45u);

    // Rows with several faults fix the order of the checks: a wrong location is reported with the
    // checksum's code, ahead of a wrong id. Byte 4 is the checksum itself, and byte 100 lies in
    // the CRC's range of 16 to 175. When the buffer is too short (8 < 16, or 100 < 16 + 160), the
    // result is -1 but the error stays 0.
    struct Case {
        const char* name;
        int expect_id;
        uint32_t location;
        size_t available;
        int damage;  // byte to flip, -1 none
        int result;
        uint32_t error;
    } cases[] = {
        {"good", kTagFileEntry, 0x45, 512, -1, kTagFileEntry, 0},
        {"any id", -1, 0x45, 512, -1, kTagFileEntry, 0},
        {"wrong location before the id", kTagAnchor, 0x46, 512, -1, -1, kErrTagChecksum},
        {"bad checksum", -1, 0x45, 512, 4, -1, kErrTagChecksum},
        {"wrong id", kTagAnchor, 0x45, 512, -1, -1, kErrTagId},
        {"CRC beyond what was read", -1, 0x45, 100, -1, -1, 0},
        {"CRC mismatch", -1, 0x45, 512, 100, -1, kErrTagCrc},
        {"shorter than a tag", -1, 0x45, 8, -1, -1, 0},
    };
    for (const auto& c : cases) {
        // A new copy and a new context for each row keep one row's damage or error out of the
        // next.
        std::vector<uint8_t> b = d;
        if (c.damage >= 0) b[c.damage] ^= 0x01;
        RequestContext ctx;
        EXPECT_EQ(VerifyDescriptorTag(ctx, c.expect_id, c.location, c.available, b.data()), c.result) << c.name;
        EXPECT_EQ(ctx.error, c.error) << c.name;
    }

    // Lengths outside the tag's range leave the buffer as it was.
    std::vector<uint8_t> big(65536 + 32, 0xEE);
    // The CRC length is a 16-bit field and leaves out the 16 tag bytes. So 15 is too short, 65535
    // + 17 would need 65536, and 65535 + 16 is the largest length accepted.
    EXPECT_FALSE(MakeDescriptorTag({}, kTagSpaceBitmap, 15, 0, big.data()));
    EXPECT_FALSE(MakeDescriptorTag({}, kTagSpaceBitmap, 65535 + 17, 0, big.data()));
    EXPECT_EQ(big[0], 0xEE);
    EXPECT_TRUE(MakeDescriptorTag({0x0150, 0}, kTagSpaceBitmap, 65535 + 16, 0, big.data()));
    EXPECT_EQ(LE16(big.data() + 10), 65535);
    EXPECT_EQ(LE16(big.data() + 2), 2);
}

// An identifier has a flags byte, 23 name bytes and a suffix from byte 24. Kinds 0 and 1 put the
// revision first, and kind 1 adds the OS class at byte 26; the implementation's own identifier has
// the OS class at byte 24.
TEST(DescriptorTag, RegidsCarryTheirKindsSuffix) {
    uint8_t r[32];
    FillRegid("*OSTA UDF Compliant", 0, 0x0200, r);
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r + 1)), "*OSTA UDF Compliant");
    EXPECT_EQ(LE16(r + 24), 0x0200);
    EXPECT_EQ(r[26], 0);
    FillRegid("*UDF FreeEASpace", 1, 0x0200, r);
    EXPECT_EQ(LE16(r + 24), 0x0200);
    EXPECT_EQ(r[26], kOsClass);
    FillImplementationRegid(r);
    EXPECT_TRUE(RegidMatches("*QEL_KQC", r));
    EXPECT_EQ(r[24], kOsClass);
    EXPECT_EQ(r[25], 0);

    FillRegid("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 3, 0, r);  // longer than the field
    // The name fills the field to its last byte with no terminator, so the length is given here.
    // Matching the full 26 letters still succeeds because the comparison stops at the field's 23.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r + 1), 23), "ABCDEFGHIJKLMNOPQRSTUVW");
    EXPECT_EQ(r[24], 0);
    EXPECT_TRUE(RegidMatches("ABCDEFGHIJKLMNOPQRSTUVWXYZ", r));
    EXPECT_TRUE(RegidMatches("", r));
    EXPECT_FALSE(RegidMatches("ABD", r));
    FillRegid("*OSTA UDF Compliant", 0, 0x0200, r);
    r[0] = 1;  // dirty regid
    EXPECT_FALSE(RegidMatches("*OSTA UDF Compliant", r));
}

// The low 12 bits hold the zone as signed minutes east of UTC, below the type 1 in the top four.
// New York in winter is -300, stored as 0xED4, so the word is 0x1ED4. POSIX TZ strings count the
// other way, which is why JST-9 means +540.
TEST(DescriptorTag, TimestampsNameTheLocalTimeAndItsZone) {
    const char* old = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv; afterwards `old` serves only
    // to tell whether TZ was set.
    std::string saved = old ? old : "";
    struct Case {
        const char* tz;
        std::time_t when;
        uint16_t type_zone;
        int hour;
    } cases[] = {
        {"JST-9", 1700000000, 0x1000 | 540, 7},                          // 2023-11-15 07:13:20 +09:00
        {"UTC0", 1700000000, 0x1000, 22},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1690000000, 0x1000 | 120, 6},     // summer: +02:00
        {"EST5EDT,M3.2.0,M11.1.0", 1700000000, 0x1000 | (-300 & 0xFFF), 17},
    };
    for (const auto& c : cases) {
        ::setenv("TZ", c.tz, 1);
        ::tzset();
        uint8_t t[12];
        MakeTimestampAt(c.when, t);
        EXPECT_EQ(LE16(t), c.type_zone) << c.tz;
        EXPECT_EQ(t[6], c.hour) << c.tz;
        EXPECT_EQ(t[9] | t[10] | t[11], 0) << c.tz;
    }
    if (old) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

std::vector<uint8_t> Body(const DString& s) { return s.body(); }

// The returned position is that of the separator after the component and is passed back in for the
// next one: 0 gives 9, past the eight letters. Components come out in 16-bit form, and
// CompressDString narrows them to 8 bits only if the characters fit, so the Japanese name stays
// wide.
TEST(DString, PathComponentsBecomeCompressedNames) {
    std::string path = "\\DVD_RTAV\\録画.VRO\\";
    DString c;
    size_t pos = PathComponentToDString(path, 0, c);
    ASSERT_EQ(pos, 9u);
    EXPECT_EQ(c.body()[0], 16);
    CompressDString(c);
    EXPECT_EQ(Body(c), (std::vector<uint8_t>{8, 'D', 'V', 'D', '_', 'R', 'T', 'A', 'V'}));

    pos = PathComponentToDString(path, pos, c);
    CompressDString(c);
    EXPECT_EQ(Body(c), (std::vector<uint8_t>{16, 0x93, 0x32, 0x75, 0x3B, 0, '.', 0, 'V', 0, 'R', 0, 'O'}));
    EXPECT_EQ(PathComponentToDString(path, pos, c), std::string_view::npos);
    EXPECT_EQ(c.length(), 0u);

    // Long components stop at 512 units; broken UTF-8 is replaced, not trusted.
    std::string long_name(600, 'x');
    PathComponentToDString(long_name, 0, c);
    EXPECT_EQ(c.length(), 1u + 2 * 512);
    // The sequence lacks its third byte, and each of the two stray bytes becomes its own U+FFFD.
    PathComponentToDString(std::string("a\xE3\x81"), 0, c);
    EXPECT_EQ(DecodeDString(c.data(), c.length()), std::u16string(u"a\uFFFD\uFFFD"));
}

TEST(DString, NamesCompareByCharactersWithoutCase) {
    const uint8_t narrow[] = {8, 'v', 'r', '_', 'M', 'a', 'n', 'g', 'r'};
    const uint8_t wide[] = {16, 0, 'V', 0, 'R', 0, '_', 0, 'M', 0, 'A', 0, 'N', 0, 'G', 0, 'R'};
    const uint8_t other[] = {8, 'V', 'R', '_', 'M', 'A', 'N', 'G', 'S'};
    // Both arrays carry the same bytes after the first, but one is the single character U+3042 and
    // the other is "0B", so comparing raw bytes would be wrong.
    const uint8_t kana[] = {16, 0x30, 0x42};
    const uint8_t kana_bytes[] = {8, 0x30, 0x42};
    EXPECT_TRUE(DStringNamesEqual(narrow, sizeof(narrow), wide, sizeof(wide)));
    EXPECT_FALSE(DStringNamesEqual(narrow, sizeof(narrow), other, sizeof(other)));
    EXPECT_FALSE(DStringNamesEqual(narrow, 5, narrow, sizeof(narrow)));
    EXPECT_FALSE(DStringNamesEqual(kana, sizeof(kana), kana_bytes, sizeof(kana_bytes)));
}

TEST(DString, TextAndSerialForms) {
    const uint8_t label[] = {16, 0x30, 0x42, 0, 'A', 0, 0, 0, 'Z'};
    // The zero unit ends the text, so 'Z' is dropped. The literal is split because 'A' is a hex
    // digit and would otherwise join the escape before it.
    EXPECT_EQ(DStringToText(label, sizeof(label), 100), "\xE3\x81\x82" "A");
    EXPECT_EQ(DStringToText(label, sizeof(label), 2), "") << "a character is never split";
    const uint8_t serial[] = {8, '1', 'a', '2', 'B', '3', 'c', '4', 'D', 'X', 'Y'};
    EXPECT_EQ(ParseHexSerial(serial, sizeof(serial)), 0x1A2B3C4Du);
    // A character that is no hex digit adds its own code: after seven zeros, 'G' gives 0x47.
    const uint8_t odd[] = {8, '0', '0', '0', '0', '0', '0', '0', 'G'};
    EXPECT_EQ(ParseHexSerial(odd, sizeof(odd)), uint32_t('G'));

    uint8_t field[32] = {8, 'L', 'A', 'B', 'E', 'L'};
    // The last byte of the field holds the used length with the compression byte included, so
    // "LABEL" counts 6. A value beyond the field, such as 200, is cut to the field's 32 bytes.
    field[31] = 6;
    DString f = ReadDStringField(field, sizeof(field));
    EXPECT_EQ(f.length(), 6u);
    field[31] = 200;
    EXPECT_EQ(ReadDStringField(field, sizeof(field)).length(), 32u);
}

}  // namespace
}  // namespace kiso::udf
