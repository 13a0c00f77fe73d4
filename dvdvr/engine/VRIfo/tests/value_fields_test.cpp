/*
 * Checks how number, byte-array and text fields move between raw bytes, value texts and other
 * fields. Cases give a field a value by a setter, a text, an assignment or an archive, then read
 * it back as bytes, text or a comparison result. The valid flag runs through all of it: it decides
 * whether a number reads as 0 and whether a byte array can be a source of assignment. Where a
 * value is refused, the former contents must stay.
 */
#include "dvdvr/engine/VRIfo/value_fields.h"

#include <gtest/gtest.h>
#include <vector>

#include "dvdvr/engine/VRIfo/byte_array_fields.h"
#include "dvdvr/engine/VRIfo/nd_archive.h"
#include "dvdvr/engine/VRIfo/tests/sample_tree.h"

namespace vr::ifo {
namespace {

using Bytes = std::vector<uint8_t>;

using testing::StoreBytes;

void Load(CNaviDataRoot& n, const Bytes& in) {
    NdArchive ar = NdArchive::ForLoading(in);
    n.Serialize(ar);
}

TEST(NumberFields, BigEndianBytesAndValidity) {
    CNDULong l;
    CNDUShort s;
    CNDUChar c;
    // Invalid numbers read as 0, occupy no bytes and show nothing.
    for (CNDNumber* n : {static_cast<CNDNumber*>(&l), static_cast<CNDNumber*>(&s), static_cast<CNDNumber*>(&c)}) {
        EXPECT_EQ(n->GetNumber(), 0u);
        EXPECT_EQ(n->CalcSize(), 0);
        EXPECT_TRUE(StoreBytes(*n).empty());
        EXPECT_EQ(n->GetValueText(), "");
    }
    l.SetValue(1);
    EXPECT_EQ(StoreBytes(l), (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(l.GetValueText(), "1 (0x00000001)");
    EXPECT_EQ(l.GetValueText("%u"), "1");

    // Only the first two bytes fill the 16-bit field: 0x00, 0x01 gives 1, and the trailing 0xFF is
    // left in the archive.
    Load(s, {0x00, 0x01, 0xFF});
    EXPECT_TRUE(s.IsValid());
    EXPECT_EQ(s.GetValue(), 1);
    EXPECT_EQ(s.GetValueText(), "1 (0x0001)");
    s.SetValue(0xBEEF);
    EXPECT_EQ(StoreBytes(s), (Bytes{0xBE, 0xEF}));

    c.SetValue(200);
    EXPECT_EQ(StoreBytes(c), (Bytes{200}));
    EXPECT_EQ(c.GetValueText(), "200 (0xC8)");

    // A short read leaves the field as it was.
    CNDULong shortRead;
    // Three bytes cannot fill a width of four, so Serialize returns before it touches the value or
    // the flag.
    Load(shortRead, {1, 2, 3});
    EXPECT_FALSE(shortRead.IsValid());
    EXPECT_EQ(shortRead.GetValue(), 0u);

    // Clear makes a number invalid without touching the stored value.
    l.Clear();
    EXPECT_EQ(l.GetValue(), 0u);
    // Raising the flag alone, without SetValue, brings back the 1 stored at the start of the test.
    l.GetValidRef() = 1;
    EXPECT_EQ(l.GetValue(), 1u);
}

TEST(NumberFields, IsEqualComparesNumbersOnly) {
    CNDULong invalid, zero, big;
    CNDUShort s16;
    CNDUChar c8;
    CNDByteArray bytes(nullptr, 1);
    zero.SetValue(0);
    big.SetValue(65535);
    s16.SetValue(65535);
    c8.SetValue(255);
    bytes.SetValueText("FF");
    EXPECT_TRUE(invalid.IsEqual(CNDUChar()));   // both invalid
    EXPECT_TRUE(invalid.IsEqual(zero));         // invalid reads as 0
    EXPECT_TRUE(big.IsEqual(s16));              // 16-bit value compared unsigned
    // 255 and 65535 share their low byte, so a comparison cut to the narrower width would wrongly
    // match.
    EXPECT_FALSE(c8.IsEqual(s16));
    EXPECT_FALSE(bytes.IsEqual(c8));            // byte fields are not numbers
}

TEST(NumberFields, AssignmentCopiesValueAndValidity) {
    CNDULong src, dst;
    src.SetValue(7);
    dst.Assign(src);
    EXPECT_TRUE(dst.IsValid());
    EXPECT_EQ(dst.GetValue(), 7u);
    // From an invalid number the stored value comes over, validity does not.
    CNDULong invalid;
    // The 7 is overwritten by the stored 0 while the flag of dst stays up, so dst now holds a
    // valid 0.
    dst.Assign(invalid);
    EXPECT_TRUE(dst.IsValid());
    EXPECT_EQ(dst.GetValue(), 0u);
}

// Four equal bytes are still listed one by one, while five are shown as a run.
TEST(ByteArray, ValueTexts) {
    struct Case {
        Bytes bytes;
        std::string text;
    } cases[] = {
        {{0xFF, 0xFF, 0xFF, 0xFF}, "FF:FF:FF:FF:"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "<0xFF * 5>"},
        {{0x01, 0x02}, "01:02:"},
        {{0, 0, 0, 0}, "00:00:00:00:"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        CNDByteArray a(nullptr, static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(a.GetValueText(), "");  // invalid
        Load(a, c.bytes);
        a.GetValidRef() = 1;
        EXPECT_EQ(a.GetValueText(), c.text);
    }
}

TEST(ByteArray, SetValueText) {
    struct Case {
        int32_t length;
        bool fixed;
        const char* text;
        bool taken;
        Bytes result;
    } cases[] = {
        {6, true, "<0xff * 6>", true, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {4, true, "01:02", true, {1, 2, 0, 0}},
        {4, true, "", true, {0, 0, 0, 0}},
        // A fixed-width field is never grown by a value text.
        {6, true, "<0xff * 7>", false, {9, 9, 9, 9, 9, 9}},
        {2, true, "01:02:03", false, {9, 9}},
        {2, false, "01:02:03", true, {1, 2, 3}},
        {4, true, "12", false, {9, 9, 9, 9}},          // a number, not a byte list
        {4, true, "01:zz", false, {9, 9, 9, 9}},
    };
    for (const Case& c : cases) {
        CNDByteArray a(nullptr, c.length);
        a.SetFixedWidth(c.fixed);
        // The 9s make both outcomes visible: a refused text leaves them all in place, while a
        // short one such as "01:02" in four bytes must turn the unused tail into zeros.
        for (int32_t i = 0; i < c.length; ++i) *a.GetBytePtr(i) = 9;
        EXPECT_EQ(a.SetValueText(c.text), c.taken) << c.text;
        EXPECT_EQ(a.IsValid(), c.taken) << c.text;
        EXPECT_EQ(Bytes(a.GetData(), a.GetData() + a.GetLength()), c.result) << c.text;
    }
}

TEST(ByteArray, SizeChangesZeroNewBytes) {
    CNDByteArray a(nullptr, 2);
    a.SetValueText("AB:CD");
    EXPECT_EQ(a.SetSize(5), 5);
    EXPECT_EQ(Bytes(a.GetData(), a.GetData() + 5), (Bytes{0xAB, 0xCD, 0, 0, 0}));
    // Shrinking to 1 and growing to 3 must not bring the old 0xCD back.
    EXPECT_EQ(a.SetSize(1), 1);
    EXPECT_EQ(a.SetSize(3), 3);
    EXPECT_EQ(Bytes(a.GetData(), a.GetData() + 3), (Bytes{0xAB, 0, 0}));
    // A negative size returns 0 but changes nothing, while size 0 also returns 0 and drops the
    // buffer, so the return value alone does not tell them apart.
    EXPECT_EQ(a.SetSize(-1), 0);
    EXPECT_EQ(a.GetLength(), 3);
    EXPECT_EQ(a.SetSize(0), 0);
    EXPECT_EQ(a.GetData(), nullptr);
}

TEST(ByteArray, IsEqualText) {
    CNDByteArray six(nullptr, 6), five(nullptr, 5), empty(nullptr, 0), zero(nullptr, 2);
    six.SetValueText("<0xff*6>");
    five.SetValueText("<0xff*5>");
    empty.SetValueText("");
    zero.SetValueText("00:07");
    EXPECT_TRUE(six.IsEqualText("<0xff * 6>"));
    EXPECT_FALSE(five.IsEqualText("<0xff * 6>"));  // lengths differ
    // The text expands to six bytes, FF five times and then FE, so the lengths match and only the
    // last byte decides.
    EXPECT_TRUE(six.IsNotEqualText("<0xff * 5>:FE"));
    EXPECT_FALSE(six.IsEqualText(nullptr));
    EXPECT_TRUE(empty.IsEqualText(""));
    EXPECT_TRUE(zero.IsEqualText(""));  // first byte 0
    EXPECT_FALSE(six.IsEqualText(""));
    EXPECT_FALSE(CNDByteArray(nullptr, 6).IsEqualText("<0 * 6>"));  // not valid
}

TEST(ByteArray, AssignmentTakesSizeAndBytesOfAValidSource) {
    CNDByteArray src(nullptr, 3), dst(nullptr, 1), invalid(nullptr, 8);
    src.SetValueText("01:02:03");
    dst.Assign(src);
    EXPECT_TRUE(dst.IsValid());
    EXPECT_EQ(Bytes(dst.GetData(), dst.GetData() + dst.GetLength()), (Bytes{1, 2, 3}));
    // Unlike a number, a byte array takes nothing from a source that is not valid: the length
    // stays 3 instead of becoming 8.
    dst.Assign(invalid);
    EXPECT_EQ(dst.GetLength(), 3);
}

TEST(ByteArrayString, StoresComparesAndShowsText) {
    CNDByteArrayString s(nullptr, 4);
    s.SetString("AB");
    EXPECT_EQ(Bytes(s.GetData(), s.GetData() + 4), (Bytes{'A', 'B', 0, 0}));
    EXPECT_EQ(s.GetValueText(), "AB");
    EXPECT_TRUE(s.IsEqualText("AB"));
    EXPECT_FALSE(s.IsEqualText("ABC"));
    EXPECT_FALSE(s.IsEqualText("A"));
    s.SetString("ABCDEF");  // cut to the field, no terminator
    EXPECT_EQ(s.GetValueText(), "ABCD");
    EXPECT_TRUE(s.IsEqualText("ABCD"));
    // The compared text is not cut to four characters first, so the extra E counts.
    EXPECT_FALSE(s.IsEqualText("ABCDE"));
    s.SetString("");
    EXPECT_TRUE(s.IsEqualText(""));
}

}  // namespace
}  // namespace vr::ifo
