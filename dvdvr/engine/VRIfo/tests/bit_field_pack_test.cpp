/*
 * Checks packs of bit fields that share a few bytes, where each sub-field is a window on the
 * pack's bytes. Values go in through text, sub-fields, an archive or a raw byte copy, and the
 * tests compare what comes out as bytes, numbers and text. A four-nibble pack serves most cases,
 * while packs declared inside the last test cover a 32-bit field and a layout with an unused bit.
 * Range checking and repair are tested on a field whose allowed range is narrower than its bits.
 */
#include "dvdvr/engine/VRIfo/bit_field_pack.h"

#include <gtest/gtest.h>
#include <vector>

#include "dvdvr/engine/VRIfo/nd_archive.h"
#include "dvdvr/engine/VRIfo/nd_declare.h"
#include "dvdvr/engine/VRIfo/tree_access.h"

namespace vr::ifo {
namespace {

using Bytes = std::vector<uint8_t>;

// Bits are numbered from 15, the top of the first byte, down to 0, the bottom of the last. Low
// allows only 1 to 9 of the 0 to 15 its bits can hold, which gives the range test values on both
// sides.
class Nibbles : public CNDBitFieldPack {
    VR_ND_PACK(Nibbles, 2, "Nibbles", "Four nibbles")
    VR_ND_SUB(High, 15, 12, 0, 15, "first byte, high nibble");
    VR_ND_SUB(Second, 11, 8, 0, 15, "first byte, low nibble");
    VR_ND_SUB(Third, 7, 4, 0, 15, "last byte, high nibble");
    VR_ND_SUB(Low, 3, 0, 1, 9, "last byte, low nibble");
};

// Copies the bytes out so that a failed comparison can use the vector's equality and printing.
Bytes BytesOf(const CNDByteArray& a) { return Bytes(a.GetData(), a.GetData() + a.GetLength()); }

TEST(BitFieldPack, SubFieldsMapBigEndianBits) {
    Nibbles p;
    ASSERT_EQ(p.GetNumofSubFields(), 4);
    EXPECT_EQ(p.GetSubField(0), &p.High);
    // Indexes run from 0 to 3; one past the end and a negative one both give null.
    EXPECT_EQ(p.GetSubField(4), nullptr);
    EXPECT_EQ(p.GetSubField(-1), nullptr);
    EXPECT_TRUE(p.CoversAllBits());
    ASSERT_TRUE(p.SetValueText("12:34"));
    EXPECT_EQ(p.High.GetValue(), 1u);
    EXPECT_EQ(p.Second.GetValue(), 2u);
    EXPECT_EQ(p.Third.GetValue(), 3u);
    EXPECT_EQ(p.Low.GetValue(), 4u);

    // Writing one sub-field changes only its own bits.
    p.Third.SetValue(0xA);
    // Third is the upper half of the second byte, so 0x34 becomes 0xA4 and Low keeps its 4.
    EXPECT_EQ(BytesOf(p), (Bytes{0x12, 0xA4}));
    EXPECT_EQ(p.GetValueText(),
              "[ 12:A4: ] High=1 (0x01), Second=2 (0x02), Third=10 (0x0A), Low=4 (0x04), ");
    p.High.SetValue(0x1F);  // only the low four bits fit
    EXPECT_EQ(BytesOf(p), (Bytes{0xF2, 0xA4}));
    EXPECT_EQ(p.High.GetValue(), 15u);
}

TEST(BitFieldPack, SettingASubFieldMakesThePackAndItsParentsValid) {
    CNaviDataBlock holder;
    // The pack gets the holder as its parent, and setting a value marks the whole chain upwards as
    // valid.
    Nibbles p(&holder);
    p.Low.SetValue(3);
    EXPECT_TRUE(p.IsValid());
    EXPECT_TRUE(holder.IsValid());
    EXPECT_EQ(p.FindChild("Third"), &p.Third);
    // Sub-fields can be found by name but do not count as children.
    EXPECT_EQ(p.GetNumofChildren(), 0);
}

TEST(BitFieldPack, RangeCheckAndRepair) {
    struct Case {
        uint32_t value;
        int errors;
        uint32_t fixed;
    } cases[] = {{0, 1, 1}, {1, 0, 1}, {9, 0, 9}, {12, 1, 9}, {15, 1, 9}};
    // A value out of range moves to the nearer limit: 0 becomes 1, while 12 and 15 become 9. Each
    // such value counts as one error and one repair.
    for (const Case& c : cases) {
        Nibbles p;
        p.Low.SetValue(c.value);
        int32_t errors = 0, repairs = 0;
        // The first argument comes back unchanged from both calls, whether or not the value was
        // out of range.
        EXPECT_EQ(p.Low.CheckRange(100, 0, &errors), 100);
        EXPECT_EQ(errors, c.errors) << c.value;
        EXPECT_EQ(p.Low.FixRange(100, 0, &repairs), 100);
        EXPECT_EQ(repairs, c.errors) << c.value;
        EXPECT_EQ(p.GetData()[1] & 0x0F, static_cast<int>(c.fixed)) << c.value;
        EXPECT_EQ(p.GetData()[1] >> 4, 0);  // neighbours untouched
    }
}

TEST(BitFieldPack, ArchiveAndAssignmentUnpackSubFields) {
    Nibbles src, dst;
    const Bytes image{0xAB, 0xCD};
    NdArchive in = NdArchive::ForLoading(image);
    src.Serialize(in);
    EXPECT_TRUE(src.IsValid());
    // The second byte is 0xCD, so its high nibble is 0xC, or 12.
    EXPECT_EQ(src.Third.GetValueText(), "12 (0x0C)");  // unpacked by the load

    dst.Assign(src);
    EXPECT_EQ(BytesOf(dst), (Bytes{0xAB, 0xCD}));
    EXPECT_EQ(dst.Second.GetValueText(), "11 (0x0B)");
    // The copy's sub-fields still belong to the copy, not to the pack they were assigned from.
    EXPECT_EQ(dst.Low.GetParent(), &dst);

    Bytes out;
    NdArchive ar = NdArchive::ForStoring(out);
    dst.Serialize(ar);
    EXPECT_EQ(out, (Bytes{0xAB, 0xCD}));
}

// The image reader copies a pack's bytes in and nothing more: its
// sub-fields, and whatever takes their values, read the bits when asked,
// even after an earlier value was read out of other bytes.
TEST(BitFieldPack, BytesCopiedInAreWhatSubFieldsShowAndHandOn) {
    Nibbles p;
    p.High.SetValue(7);  // a value read out before the bytes change
    p.Low.SetValue(7);
    const uint8_t image[] = {0x5E, 0x93};
    CopyBytes(p, image);
    // A sub-field outside any pack must take the value itself, here the high nibble of 0x5E.
    CNDSubField lone;
    lone.Assign(p.High);
    EXPECT_EQ(lone.GetValueText(), "5 (0x05)");
    Nibbles again;
    again.Assign(p);
    EXPECT_EQ(again.Second.GetValueText(), "14 (0x0E)");
    EXPECT_EQ(p.Low.GetValueText(), "3 (0x03)");
    EXPECT_EQ(p.GetValueText(), "[ 5E:93: ] High=5 (0x05), Second=14 (0x0E), Third=9 (0x09), Low=3 (0x03), ");
}

TEST(BitFieldPack, WideSubFieldsAndGaps) {
    class Ptm : public CNDBitFieldPack {
        VR_ND_PACK(Ptm, 6, "PTM", "RTR PTM Format")
        VR_ND_SUB(PTM_base, 47, 16, 0, 0xFFFFFFFF, "base");
        VR_ND_SUB(PTM_extension, 15, 0, 0, 299, "extension");
    } ptm;
    ptm.PTM_base.SetValue(0x89ABCDEF);
    ptm.PTM_extension.SetValue(300);
    // The base fills the first four bytes. The extension 300 is 0x012C and is stored in full,
    // although its range ends at 299; only CheckRange reports it.
    EXPECT_EQ(BytesOf(ptm), (Bytes{0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x2C}));
    // This value has its top bit set, so the text also shows that the number is printed unsigned.
    EXPECT_EQ(ptm.PTM_base.GetValueText(), "2309737967 (0x89ABCDEF)");
    EXPECT_EQ(ptm.PTM_extension.GetValueText(), "300 (0x012C)");
    int32_t errors = 0;
    ptm.PTM_extension.CheckRange(0, 0, &errors);
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(ptm.CoversAllBits());
    // An unset time stamp is marked with all bytes 0xFF.
    EXPECT_TRUE(ptm.SetValueText("<0xff * 6>"));
    EXPECT_EQ(ptm.PTM_base.GetValue(), 0xFFFFFFFFu);
    EXPECT_FALSE(ptm.SetValueText("<0xff * 7>"));  // a PTM never grows

    // The sub-fields take bits 7 to 4 and 2 to 0. Bit 3 belongs to neither, which CoversAllBits
    // must notice.
    class Gappy : public CNDBitFieldPack {
        VR_ND_PACK(Gappy, 1, "Gappy", "")
        VR_ND_SUB(A, 7, 4, 0, 15, "");
        VR_ND_SUB(B, 2, 0, 0, 7, "");
    } gappy;
    EXPECT_FALSE(gappy.CoversAllBits());
}

}  // namespace
}  // namespace vr::ifo
