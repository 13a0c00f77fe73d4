/*
 * Checks how node arrays resize, copy, sum a named field over their elements, and pass through an
 * archive. The arrays come from the sample tree, whose TestEntry_Array holds at most three block
 * elements, and from a local array of six-byte packs. Validity runs through all the cases:
 * resizing makes an array valid, invalid elements take no bytes, and an archive stops at the first
 * element it cannot handle.
 */
#include "dvdvr/engine/VRIfo/navi_data_array.h"

#include <gtest/gtest.h>

#include "dvdvr/engine/VRIfo/nd_archive.h"
#include "dvdvr/engine/VRIfo/tests/sample_tree.h"

namespace vr::ifo {
namespace {

using testing::TestEntry_Array;
using testing::TestPtm;

// Room for 16 elements, each a bit-field pack and not a block, so sums and archives are also tried
// on packs.
class TestPtm_Array : public CNDArrayOf<TestPtm> {
    VR_ND_ARRAY(TestPtm_Array, TestPtm, 16, "PTM_Array")
};

TEST(NDArray, ResizingToZero) {
    TestEntry_Array fresh;
    EXPECT_EQ(fresh.SetNumofElements(0), 0);
    EXPECT_FALSE(fresh.IsValid());
    EXPECT_EQ(fresh.GetValueText("%d"), "");

    TestEntry_Array used;
    ASSERT_EQ(used.SetNumofElements(2), 2);
    used[0].ENT_SZ.SetValue(7);
    // Only the first element's ENT_SZ is valid, so it gives 4 bytes and the second element none.
    EXPECT_EQ(used.CalcSize(), 4);
    EXPECT_EQ(used.SetNumofElements(0), 0);
    // Unlike the fresh array, one that was already valid stays valid when emptied.
    EXPECT_TRUE(used.IsValid());
    EXPECT_EQ(used.GetCount(), 0);
    EXPECT_EQ(used.CalcSize(), 0);
    EXPECT_EQ(used.GetValueText(), "0 elements exist.");
}

TEST(NDArray, GrowingKeepsElementsAndNamesNewOnes) {
    TestEntry_Array a;
    ASSERT_EQ(a.SetNumofElements(2), 2);
    EXPECT_EQ(a.GetValueText(), "2 elements exist.");
    testing::TestEntry* first = a.GetAt(0);
    first->ENT_TY.SetValue(5);
    ASSERT_EQ(a.SetNumofElements(3), 3);
    EXPECT_EQ(a.GetAt(0), first);
    EXPECT_EQ(a[0].ENT_TY.GetValue(), 5);
    EXPECT_EQ(a[1].GetName(), "ENT[1]");
    EXPECT_EQ(a[2].GetName(), "ENT[2]");
    EXPECT_EQ(a[2].GetComment(), "Test Entry");
    EXPECT_EQ(a[2].GetParent(), &a);
    EXPECT_EQ(a[2].GetIndex(), 2);
    EXPECT_EQ(a.GetChild(3), nullptr);
    EXPECT_EQ(a.GetChild(-1), nullptr);

    // Above the maximum (3) or negative: refused, nothing changes.
    EXPECT_EQ(a.SetNumofElements(4), 0);
    EXPECT_EQ(a.SetNumofElements(-1), 0);
    EXPECT_EQ(a.GetCount(), 3);
    EXPECT_EQ(a.GetComment(), "Array of \"Test Entry\"");

    ASSERT_EQ(a.SetNumofElements(1), 1);
    EXPECT_EQ(a.GetAt(0), first);
}

TEST(NDArray, AssignmentCopiesElementsAndReparents) {
    TestEntry_Array src, dst;
    src.SetNumofElements(2);
    src[1].THM_PTRI.THM_PT.PTM_extension.SetValue(42);
    dst.SetNumofElements(3);
    dst.Assign(src);
    ASSERT_EQ(dst.GetCount(), 2);
    EXPECT_EQ(dst[1].THM_PTRI.THM_PT.PTM_extension.GetValue(), 42u);
    EXPECT_EQ(dst[1].GetParent(), &dst);
    EXPECT_EQ(dst[1].THM_PTRI.THM_PT.PTM_extension.GetParent(), &dst[1].THM_PTRI.THM_PT);
    EXPECT_NE(dst[1].THM_PTRI.THM_PT.GetData(), src[1].THM_PTRI.THM_PT.GetData());

    // An invalid source leaves the target as it was, so the two elements survive.
    TestEntry_Array invalid;
    dst.Assign(invalid);
    EXPECT_EQ(dst.GetCount(), 2);

    dst.Clear();
    EXPECT_EQ(dst.GetCount(), 0);
    EXPECT_FALSE(dst.IsValid());
}

TEST(NDArray, SumChildValue) {
    TestEntry_Array a;
    EXPECT_EQ(a.SumChildValue("ENT_SZ", 0, -1), 0);
    a.SetNumofElements(3);
    for (int i = 0; i < 3; ++i) a[i].ENT_TY.SetValue(static_cast<uint8_t>(250 + i));
    // 250 + 251 + 252; signed bytes would give -15. A last index of -1 means up to the end, and
    // both bounds are included.
    EXPECT_EQ(a.SumChildValue("ENT_TY", 0, -1), 753);  // bytes added unsigned
    EXPECT_EQ(a.SumChildValue("ENT_TY", 1, 1), 251);
    EXPECT_EQ(a.SumChildValue("THM_PTRI", 0, -1), 0);  // not a number

    TestPtm_Array p;
    p.SetNumofElements(2);
    p[0].PTM_extension.SetValue(3);
    p[1].PTM_extension.SetValue(4);
    EXPECT_EQ(p.SumChildValue("PTM_extension", 0, -1), 7);  // sub-fields of packs
}

TEST(NDArray, ArchiveStopsAtTheFirstInvalidElement) {
    TestPtm_Array p;
    p.SetNumofElements(3);
    // Element 1 stays invalid, so storing ends after the six bytes of element 0 and the valid
    // element 2 is not written.
    p[0].SetValueText("<1 * 6>");
    p[2].SetValueText("<3 * 6>");
    std::vector<uint8_t> out;
    NdArchive st = NdArchive::ForStoring(out);
    p.Serialize(st);
    EXPECT_EQ(out, std::vector<uint8_t>(6, 1));

    const std::vector<uint8_t> image(15, 0xAA);  // two and a half elements
    TestPtm_Array q;
    q.SetNumofElements(3);
    // Resizing marked the array valid, so the flag is cleared to show what loading does to it.
    q.GetValidRef() = 0;
    NdArchive ld = NdArchive::ForLoading(image);
    q.Serialize(ld);
    EXPECT_TRUE(q[0].IsValid());
    EXPECT_TRUE(q[1].IsValid());
    EXPECT_FALSE(q[2].IsValid());
    EXPECT_FALSE(q.IsValid());
    EXPECT_EQ(q[1].PTM_base.GetValue(), 0xAAAAAAAAu);
}

}  // namespace
}  // namespace vr::ifo
