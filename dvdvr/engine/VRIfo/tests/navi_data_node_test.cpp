/*
 * Checks the behaviour shared by all nodes: validity, sizes and addresses, lookup of children and
 * ancestors, comparison, names and comments, and creation by class name. Setting a value marks the
 * node and its parents valid, while clearing goes down to the members and leaves the parents
 * alone. Sizes and addresses build on that, since an invalid member takes no bytes. CalcAddress
 * must run before addresses are read, because it is the pass that records them.
 */
#include "dvdvr/engine/VRIfo/navi_data_node.h"

#include <gtest/gtest.h>

#include "dvdvr/engine/VRIfo/nd_factory.h"
#include "dvdvr/engine/VRIfo/tests/sample_tree.h"

namespace vr::ifo {
namespace {

using testing::TestEntry;
using testing::TestTable;
using testing::TestThm;

TEST(NaviDataNode, ValidityRisesAndClearingWorksDownwards) {
    TestTable t;
    EXPECT_EQ(t.GetValueText(), "No Valid Data");
    t.ENT_Array.SetNumofElements(1);
    // Resizing the array already marks it and the table valid.
    EXPECT_TRUE(t.IsValid());
    t.Clear();
    EXPECT_FALSE(t.IsValid());
    EXPECT_FALSE(t.ENT_Array.IsValid());

    t.TBLI.TBL_EA.SetValue(5);
    EXPECT_TRUE(t.TBLI.IsValid());
    EXPECT_TRUE(t.IsValid());
    EXPECT_NE(t.TBLI.GetValueText(), "No Valid Data");
    // Validity passes from a field to its parents, not sideways to its siblings.
    EXPECT_FALSE(t.TBLI.ENT_Ns.IsValid());

    t.TBLI.Clear();
    EXPECT_FALSE(t.TBLI.IsValid());
    EXPECT_FALSE(t.TBLI.TBL_EA.IsValid());
    // Clearing resets the value too, not just the valid flag.
    EXPECT_EQ(t.TBLI.TBL_EA.GetValue(), 0u);
    EXPECT_TRUE(t.IsValid());  // nothing makes a parent invalid
}

TEST(NaviDataNode, InvalidMembersTakeNoBytes) {
    TestEntry e;
    e.ENT_SZ.SetValue(1);
    EXPECT_EQ(e.CalcSize(), 4);
    // CalcAddress returns the position after the node, here 0 + 4, and records an address in each
    // member on the way.
    EXPECT_EQ(e.CalcAddress(0), 4);
    EXPECT_EQ(e.GetAddress(), 0);
    EXPECT_EQ(e.THM_PTRI.GetAddress(), -1);  // an invalid block records -1
    EXPECT_EQ(e.ENT_TY.GetAddress(), 0);     // an invalid leaf records the position
    EXPECT_EQ(e.ENT_SZ.GetAddress(), 0);

    e.THM_PTRI.CN.SetValue(2);
    // The valid CN puts two bytes in front of ENT_SZ: THM_PTRI lies at 100, ENT_SZ at 102, and the
    // end is 100 + 2 + 4 = 106.
    EXPECT_EQ(e.CalcAddress(100), 106);
    EXPECT_EQ(e.THM_PTRI.GetAddress(), 100);
    EXPECT_EQ(e.THM_PTRI.GetSize(), 2);
    EXPECT_EQ(e.ENT_SZ.GetAddress(), 102);
    EXPECT_EQ(e.GetSize(), 6);
}

TEST(NaviDataNode, ChildrenPathsAndAncestors) {
    TestTable t;
    t.ENT_Array.SetNumofElements(2);
    TestEntry& e = t.ENT_Array[1];
    EXPECT_EQ(t.GetNumofChildren(), 2);
    EXPECT_EQ(t.GetChild(0), &t.TBLI);
    EXPECT_EQ(t.GetChild(2), nullptr);
    EXPECT_EQ(t.GetChild(-1), nullptr);
    EXPECT_EQ(t.FindChild("ENT_Array"), &t.ENT_Array);
    EXPECT_EQ(t.FindChild("nothing"), nullptr);
    EXPECT_EQ(e.FindChild("THM_PTRI"), &e.THM_PTRI);
    EXPECT_EQ(t.TBLI.FindChild("TBL_ID"), &t.TBLI.id);

    std::string path;
    EXPECT_EQ(e.THM_PTRI.CN.GetPathName(path, false), "TBL.ENT_Array.ENT[1].THM_PTRI.CN");
    path.clear();
    // With the flag set, the element's own name is cut down to its index and joined to the array's
    // name.
    EXPECT_EQ(e.THM_PTRI.CN.GetPathName(path, true), "TBL.ENT_Array[1].THM_PTRI.CN");
    path.clear();
    EXPECT_EQ(t.TBLI.GetPathName(path, true), "TBL.TBLI");  // no "[": the whole name

    CNaviDataRoot* cn = &e.THM_PTRI.CN;
    EXPECT_EQ(cn->GetRoot(), &t);
    EXPECT_EQ(cn->GetRoot<TestTable>(), &t);
    EXPECT_EQ(cn->GetRoot<TestThm>(), nullptr);
    EXPECT_EQ(cn->GetAncestor(0), cn);
    // Step 1 is THM_PTRI and step 2 the array element. The typed form also gives null when the
    // ancestor at that step has another class.
    EXPECT_EQ(cn->GetAncestor(2), &e);
    EXPECT_EQ(cn->GetAncestor(1, true), &t.ENT_Array);  // counts array parents only
    EXPECT_EQ(cn->GetAncestor<TestEntry>(2), &e);
    EXPECT_EQ(cn->GetAncestor<TestThm>(2), nullptr);
    // Climbing past the root gives null.
    EXPECT_EQ(cn->GetAncestor(9), nullptr);
    EXPECT_EQ(e.GetIndex(), 1);
}

// Two blocks with equal members still compare unequal, so IsEqual cannot be used to find out
// whether two filled blocks hold the same data.
TEST(NaviDataNode, BlocksCompareEqualOnlyWhenBothEmpty) {
    TestThm a, b;
    EXPECT_TRUE(a.IsEqual(b));
    a.CN.SetValue(1);
    b.CN.SetValue(1);
    EXPECT_FALSE(a.IsEqual(b));
}

// Nodes built from one declaration share its texts. Renaming must therefore give the node a new
// pair of name and comment and not alter the shared one, or other tables would change as well.
TEST(NaviDataNode, RenamingOneNodeKeepsItsOtherTextAndLeavesItsDeclarationAlone) {
    TestTable a;
    TestTable b;
    a.ENT_Array.SetNumofElements(2);
    const std::string comment = a.ENT_Array.GetComment();
    a.ENT_Array.SetName("Renamed");
    EXPECT_EQ(a.ENT_Array.GetName(), "Renamed");
    EXPECT_EQ(a.ENT_Array.GetComment(), comment);
    a.ENT_Array.SetComment("New comment");
    EXPECT_EQ(a.ENT_Array.GetName(), "Renamed");
    EXPECT_EQ(a.ENT_Array.GetComment(), "New comment");
    // The other table, built from the same declaration, keeps its texts.
    EXPECT_EQ(b.ENT_Array.GetName(), "ENT_Array");
    EXPECT_EQ(b.ENT_Array.GetComment(), comment);
    // Elements: indexed name, the element's comment; renaming one leaves
    // its neighbour as it was.
    a.ENT_Array[1].SetComment("Second");
    // The expected name is built from element 0's name up to its bracket, so this checks that a
    // new comment leaves the indexed name intact.
    EXPECT_EQ(a.ENT_Array[1].GetName(), a.ENT_Array[0].GetName().substr(0, a.ENT_Array[0].GetName().find('[')) + "[1]");
    EXPECT_EQ(a.ENT_Array[1].GetComment(), "Second");
    EXPECT_EQ(a.ENT_Array[0].GetComment(), "Test Entry");
    // The same texts again are the same pooled texts.
    b.ENT_Array.SetName("Renamed");
    b.ENT_Array.SetComment("New comment");
    // Compares addresses: once both name and comment match, the two nodes refer to one pooled
    // pair.
    EXPECT_EQ(&a.ENT_Array.GetTexts(), &b.ENT_Array.GetTexts());
}

// A node created by name has no parent, is invalid and carries its class's default texts. An
// unknown name gives null.
TEST(NodeFactory, CreatesFrameworkClassesByName) {
    struct Case {
        const char* cls;
        const char* name;
        const char* comment;
    } cases[] = {
        {"CNaviDataRoot", "FieldName Not Set", "Comment Not Set"},
        {"CNaviDataBlock", "FieldName Not Set", "Comment Not Set"},
        {"CNDArray", "FieldName Not Set for CNDArray", "Comment Not Set for CNDArray"},
        {"CNDULong", "FieldName Not Set for ULong", "Comment Not Set for ULong"},
        {"CNDUShort", "FieldName Not Set for UShort", "Comment Not Set for UShort"},
        {"CNDUChar", "FieldName Not Set for UChar", "Comment Not Set for UChar"},
        {"CNDByteArray", "FieldName Not Set for ByteArray", "Comment Not Set for ByteArray"},
        {"CNDByteArrayString", "FieldName Not Set for CNDByteArrayString", "Comment Not Set for CNDByteArrayString"},
        {"CNDSubField", "FieldName Not Set for CNDSubField", "Comment Not Set for CNDSubField"},
        {"CNDBitFieldPack", "FieldName Not Set for CNDBitFieldPack", "Comment Not Set for CNDBitFieldPack"},
    };
    for (const Case& c : cases) {
        auto n = CreateNodeByClassName(c.cls);
        ASSERT_TRUE(n) << c.cls;
        EXPECT_STREQ(n->GetClassName(), c.cls);
        EXPECT_EQ(n->GetName(), c.name);
        EXPECT_EQ(n->GetComment(), c.comment);
        EXPECT_EQ(n->GetParent(), nullptr);
        EXPECT_FALSE(n->IsValid());
    }
    EXPECT_EQ(CreateNodeByClassName("CNDNothing"), nullptr);
    auto bytes = CreateNodeByClassName("CNDByteArray");
    // The default length is 4 bytes, which the tables of derived classes also count on where they
    // set no length.
    EXPECT_EQ(dynamic_cast<CNDByteArray&>(*bytes).GetLength(), 4);
    EXPECT_EQ(dynamic_cast<CNDArray&>(*CreateNodeByClassName("CNDArray")).GetValueText(), "");
}

}  // namespace
}  // namespace vr::ifo
