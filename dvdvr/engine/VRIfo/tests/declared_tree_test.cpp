// A structure family declared with nd_declare.h, end to end: layout, byte
// image, reload, assignment and creation by class name.
#include <gtest/gtest.h>
#include <vector>

#include "dvdvr/engine/VRIfo/nd_archive.h"
#include "dvdvr/engine/VRIfo/tests/sample_tree.h"

namespace vr::ifo::testing {

// Makes both classes known by name, which the last test here relies on.
VR_ND_REGISTER(TestEntry);
VR_ND_REGISTER(TestEntry_Array);

namespace {

using Bytes = std::vector<uint8_t>;

// Expected image of two entries: a 10-byte head and 2 x 14 bytes, 38 in all. The head holds the
// count 2 and the end address 0x25 = 37, which is the last byte and not the one behind it.
const Bytes kTwoEntries = {
    'T', 'B', 'L', '0', 0x00, 0x02, 0x00, 0x00, 0x00, 0x25,                   // TBLI
    0x00, 0x0A, 0x00, 0x64, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04,  // ENT[0]
    0x00, 0x0B, 0x00, 0x65, 0x00, 0x00, 0x03, 0xE9, 0x00, 0x01, 0x01, 0x02, 0x03, 0x05,  // ENT[1]
};

TEST(DeclaredTree, LayoutFollowsTheDeclarations) {
    TestTable t;
    FillSample(t, 2);
    // Laying out from address 0 returns the address behind the last byte, hence 38 and not 37.
    EXPECT_EQ(t.CalcAddress(0), 38);
    struct Case {
        CNaviDataRoot* node;
        int32_t address;
        int32_t size;
    } cases[] = {
        {&t, 0, 38},
        {&t.TBLI, 0, 10},
        {&t.TBLI.ENT_Ns, 4, 2},
        {&t.TBLI.TBL_EA, 6, 4},
        {&t.ENT_Array, 10, 28},
        {&t.ENT_Array[0], 10, 14},
        {&t.ENT_Array[1], 24, 14},
        {&t.ENT_Array[1].THM_PTRI, 26, 8},
        {&t.ENT_Array[1].THM_PTRI.THM_PT, 28, 6},
        {&t.ENT_Array[1].ENT_SZ, 34, 4},
    };
    // Addresses count from the start of the table, not from the parent. The second entry starts at
    // 10 + 14 = 24 and its THM_PTRI two bytes later, at 26.
    for (const Case& c : cases) {
        std::string path;
        EXPECT_EQ(c.node->GetAddress(), c.address) << c.node->GetPathName(path, true);
        EXPECT_EQ(c.node->GetSize(), c.size) << c.node->GetPathName(path, true);
    }
    EXPECT_EQ(t.TBLI.GetNumofChildren(), 3);
    EXPECT_EQ(t.ENT_Array[0].GetNumofChildren(), 4);
    // Child indexes start at 0, so THM_PTRI is the third of the four.
    EXPECT_EQ(t.ENT_Array[0].GetChild(2), &t.ENT_Array[0].THM_PTRI);
    // THM_PT is a bit-field pack, so its parts are counted as sub-fields.
    EXPECT_EQ(t.ENT_Array[0].THM_PTRI.THM_PT.GetNumofSubFields(), 2);
}

TEST(DeclaredTree, StoresAndReloadsItsBytes) {
    TestTable t;
    FillSample(t, 2);
    EXPECT_EQ(StoreBytes(t), kTwoEntries);

    TestTable back;
    back.ENT_Array.SetNumofElements(2);  // arrays are sized before loading
    NdArchive ar = NdArchive::ForLoading(kTwoEntries);
    back.Serialize(ar);
    EXPECT_TRUE(back.IsValid());
    EXPECT_EQ(back.TBLI.id.GetValueText(), "TBL0");
    EXPECT_EQ(back.ENT_Array[1].THM_PTRI.THM_PT.PTM_extension.GetValue(), 1u);
    EXPECT_EQ(back.ENT_Array[1].ENT_SZ.GetValue(), 0x01020305u);
    // Storing the reloaded tree again shows that nothing was lost on the way in, including fields
    // not compared one by one.
    EXPECT_EQ(StoreBytes(back), kTwoEntries);

    // An empty member writes nothing and the table stays consistent with
    // its computed size.
    t.ENT_Array[0].THM_PTRI.Clear();
    EXPECT_EQ(StoreBytes(t).size(), static_cast<size_t>(t.CalcSize()));
    // The cleared THM_PTRI took 8 bytes, and 38 - 8 = 30.
    EXPECT_EQ(t.CalcSize(), 30);
}

TEST(DeclaredTree, AssignmentIsDeepAndKeepsParents) {
    TestTable src, dst;
    FillSample(src, 2);
    dst.Assign(src);
    EXPECT_EQ(StoreBytes(dst), kTwoEntries);
    // Parents must point into the destination at each level; a pointer copied from the source
    // would tie the two trees together.
    EXPECT_EQ(dst.TBLI.GetParent(), &dst);
    EXPECT_EQ(dst.ENT_Array[1].GetParent(), &dst.ENT_Array);
    EXPECT_EQ(dst.ENT_Array[1].THM_PTRI.CN.GetParent(), &dst.ENT_Array[1].THM_PTRI);

    src.ENT_Array[0].ENT_SZ.SetValue(1);  // independent copies
    EXPECT_EQ(dst.ENT_Array[0].ENT_SZ.GetValue(), 0x01020304u);

    TestTable empty;
    // The empty table was never filled and so is not valid.
    dst.Assign(empty);  // an invalid source changes nothing
    EXPECT_EQ(StoreBytes(dst), kTwoEntries);

    // A node standing alone can take its value from one deep inside another tree. 101 is the 0x65
    // of the second entry.
    TestThm thm;
    thm.Assign(src.ENT_Array[1].THM_PTRI);
    EXPECT_EQ(thm.CN.GetValue(), 101);
    EXPECT_EQ(thm.CN.GetParent(), &thm);
}

TEST(DeclaredTree, RegisteredClassesAreCreatedByName) {
    auto e = CreateNodeByClassName("TestEntry");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetName(), "ENT");
    EXPECT_EQ(e->GetComment(), "Test Entry");
    EXPECT_EQ(e->GetParent(), nullptr);
    EXPECT_EQ(e->GetNumofChildren(), 4);
    EXPECT_TRUE(e->IsKindOf<TestEntry>());

    auto a = CreateNodeByClassName("TestEntry_Array");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->GetName(), "ENT_Array");
    EXPECT_EQ(a->GetComment(), "Array of \"Test Entry\"");
    // The limit 3 comes from the class declaration, so it holds without any elements. The cast to
    // a reference throws if the created node is not an array.
    EXPECT_EQ(dynamic_cast<CNDArray&>(*a).GetMaxCount(), 3);

    // A name already taken is refused, so this factory, which returns null, does not take the
    // place of the real one.
    EXPECT_FALSE(RegisterNodeClass("TestEntry", [] { return std::unique_ptr<CNaviDataRoot>(); }));
}

}  // namespace
}  // namespace vr::ifo::testing
