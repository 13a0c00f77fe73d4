// The manager-data classes against the layout tables: defaults, member
// counts, byte sizes, member offsets, value ranges, and the bytes of a small
// program chain.
#include <gtest/gtest.h>
#include <vector>

#include "dvdvr/engine/VRIfo/rtr_manager_info.h"
#include "dvdvr/engine/VRIfo/tests/sample_tree.h"

namespace vr::ifo {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::StoreBytes;

// Every member valid (arrays stay empty), and the node's ancestors.
void MakeAllValid(CNaviDataRoot& n) {
    // The recursion reaches the children that exist now. Elements added to an array later start
    // out invalid and need a call of their own, as ManagerInformationLayout does. A cell lists
    // both its movie and its still form as children, so the cell tests mark just one of the two.
    for (int32_t i = 0; i < n.GetNumofChildren(); ++i) MakeAllValid(*n.GetChild(i));
    n.SetValid();
}

// Stands in the bytes column for a size that depends on content. It is negative so that it cannot
// equal a real size, and it makes the test skip both size checks for that row.
constexpr int32_t kVariable = -1;

// One expected class. What `members` is compared with depends on the node's type: the maximum for
// an array, the number of sub-fields for a bit-field pack, the number of children for everything
// else.
struct ClassRow {
    const char* cls;
    const char* name;
    const char* comment;
    int32_t members;  // children, sub-fields, or an array's maximum
    int32_t bytes;    // with every member valid and arrays empty
};

// One row for each registered class; a new class needs a row here or the count check fails. Texts
// are compared exactly, spelling included. Block sizes are the sums of their members: PL_SRP is 1
// + 1 + 1 + 5 + 128 + 2 + 8 = 146, and RTR_VMG is 520 + 10 + 12 + 4 + 6 + 8 + 38 = 598, with its
// fillers adding nothing.
const ClassRow kClasses[] = {
    // shared field types
    {"CNdRtrPTM", "PTM", "RTR PTM Format", 2, 6},
    {"CNdRtrDateAndTime", "DateAndTime", "Date And Time Describing Format for RTR", 6, 5},
    {"CNdRtrTM_ZONE", "TM_ZONE", "Time Zone", 2, 2},
    {"CNdRtrV_ATR", "V_ATR", "Video Attribute", 8, 2},
    {"CNdRtrA_ATR", "A_ATR", "Audio Attribute", 7, 3},
    {"CNdRtrA_ATR16", "A_ATR16", "16 bits Audio Attribute", 5, 2},
    {"CNdRtrOA_ATR", "OA_ATR", "Audio Attribute for Original Audio stream", 5, 2},
    {"CNdRtrAA_ATR", "AA_ATR", "Audio Attribute for Additional Audio stream", 5, 2},
    {"CNdRtrSP_ATR", "SP_ATR", "Sub-picture Attribute", 3, 2},
    {"CNdRtrPaletteEntry", "PaletteEntry", "Y,Cr,Cb Color Palette Entry", 3, 3},
    {"CNdRtrPaletteEntry_Array", "PaletteEntry_Array", "Array of \"Y,Cr,Cb Color Palette Entry\"", 16, 0},
    {"CNdRtrVOB_TY", "VOB_TY", "VOB Type", 8, 2},
    {"CNdRtrVOBU_ENT", "VOBU_ENT", "", 3, 3},
    {"CNdRtrS_VOB_ENT_TY", "S_VOB_ENT_TY", "Still Picture VOB Entry type", 4, 1},
    {"CNdRtrAA_TY", "AA_TY", "Additional Audio type", 3, 1},
    {"CNdRtrPG_TY", "PG_TY", "Program Type", 2, 1},
    {"CNdRtrC_TY", "C_TY", "Cell Type", 2, 1},
    {"CNdRtrEP_TY", "EP_TY", "Entry Point Type", 2, 1},
    {"CNdRtrVMG_ID", "VMG_ID", "VMG Identifier", 0, 12},
    {"CNdRtrMNF_ID", "MNF_ID", "Manufacturer ID", 0, 32},
    {"CNdRtrIT_TXT", "IT_TXT", "Item Text", 0, 4},
    {"CNdRtrMNFI_DT", "MNFI_DT", "Manufacturer's Information Data", 0, 4},
    {"CNdRtrFiller", "Filler", "Filler", 0, 0},
    {"CNdRtrPRM_TXTI", "PRM_TXTI", "Primary Text Information", 2, 128},
    {"CNdRtrTHM_PTRI", "THM_PTRI", "Thumbnail Pointer Information", 2, 8},
    // root and manager information
    {"CNdRtrRTR_VMG", "RTR_VMG", "Real Time Recording Video manager", 13, 598},
    {"CNdRtrRTR_VMGI", "RTR_VMGI", "RTR Video manager Information", 2, 520},
    {"CNdRtrVMGI_MAT", "VMGI_MAT", "Video Manager Information Management Table", 22, 512},
    {"CNdRtrRSM_MRKI", "RSM_MRKI", "Resume Marker Information", 5, 15},
    {"CNdRtrDISC_REP_PICTI", "DISC_REP_PICTI", "Disc Representative Picture Information", 5, 15},
    {"CNdRtrPL_SRPT", "PL_SRPT", "Play List Search Pointer Table", 2, 8},
    {"CNdRtrPL_SRPTI", "PL_SRPTI", "Play List Search Pointer Table Information", 3, 8},
    {"CNdRtrPL_SRP_Array", "PL_SRP_Array", "Array of \"Play List Search Pointer\"", 255, 0},
    {"CNdRtrPL_SRP", "PL_SRP", "Play List Search Pointer", 7, 146},
    // movie and still AV file information
    {"CNdRtrM_AVFIT", "M_AVFIT", "Movie AV File Information Table", 2, 10},
    {"CNdRtrM_AVFITI", "M_AVFITI", "Movie AV File Information Table", 4, 8},
    {"CNdRtrM_AVFI", "M_AVFI", "Movie AV File Information", 2, 2},
    {"CNdRtrM_AVFI_GI", "M_AVFI_GI", "M_AVFI General Information", 1, 2},
    {"CNdRtrM_VOBI_SRP_Array", "M_VOBI_SRP_Array", "Array of \"\"", 999, 0},
    {"CNdRtrM_VOBI_SRP", "M_VOBI_SRP", "", 1, 4},
    {"CNdRtrM_VOB_GI", "M_VOB_GI", "Movie VOB General Information", 7, 23},
    {"CNdRtrSMLI", "SMLI", "Seamless Information", 2, 12},
    {"CNdRtrAGAPI", "AGAPI", "Audio Gap Information", 4, 16},
    {"CNdRtrTMAPI", "TMAPI", "Time Map Information", 1, 10},
    {"CNdRtrTMAP_GI", "TMAP_GI", "Time Map General Information", 4, 10},
    {"CNdRtrS_AVFIT", "S_AVFIT", "Still Picture AV File Information Table", 3, 12},
    {"CNdRtrS_AVFITI", "S_AVFITI", "Still Picture AV File Information Table Information", 5, 8},
    {"CNdRtrS_AVFI", "S_AVFI", "Still Picture AV File Information", 2, 2},
    {"CNdRtrS_AVFI_GI", "S_AVFI_GI", "S_AVFI General Information", 1, 2},
    {"CNdRtrS_VOGI_SRP_Array", "S_VOGI_SRP_Array", "Array of \"\"", 999, 0},
    {"CNdRtrS_VOGI_SRP", "S_VOGI_SRP", "", 1, 4},
    {"CNdRtrS_AAFI", "S_AAFI", "Still Picture Additional Audio File Information", 2, 2},
    {"CNdRtrS_AAFI_GI", "S_AAFI_GI", "S_AAFI General Information", 1, 2},
    {"CNdRtrS_AAGI_SRP_Array", "S_AAGI_SRP_Array", "Array of \"\"", 999, 0},
    {"CNdRtrS_AAGI_SRP", "S_AAGI_SRP", "", 1, 4},
    {"CNdRtrS_VOG_GI", "S_VOG_GI", "Still Picture VOB Group General Information", 6, 18},
    {"CNdRtrS_AAG_GI", "S_AAG_GI", "Still Picture AAG General Information", 3, 6},
    // program chains (a cell head's first two bytes are the cell's own)
    {"CNdRtrPGCI", "PGCI", "PGC Information", 4, 4},
    {"CNdRtrPGCI_Array", "PGCI_Array", "Array of \"PGC Information\"", 99, 0},
    {"CNdRtrPGC_GI", "PGC_GI", "PGC General Information", 3, 4},
    {"CNdRtrPGI", "PGI", "Program Information", 7, 142},
    {"CNdRtrPGI_Array", "PGI_Array", "Array of \"Program Information\"", 99, 0},
    {"CNdRtrCI_SRP", "CI_SRP", "Cell Information Serach Pointer", 1, 4},
    {"CNdRtrCI_SRP_Array", "CI_SRP_Array", "Array of \"Cell Information Serach Pointer\"", 1998, 0},
    {"CNdRtrCI", "CI", "Cell Information", 4, kVariable},
    {"CNdRtrCI_Array", "CI_Array", "Array of \"Cell Information\"", 1998, 0},
    {"CNdRtrM_CI", "M_CI", "Movie Cell Information", 2, 16},
    {"CNdRtrM_C_GI", "M_C_GI", "Movie Cell General Information", 6, 16},
    {"CNdRtrM_C_EPI", "M_C_EPI", "Movie Cell Entry Point Information", 3, 135},
    {"CNdRtrM_C_EPI_Array", "M_C_EPI_Array", "Array of \"Movie Cell Entry Point Information\"", 65535, 0},
    {"CNdRtrS_CI", "S_CI", "Still Picture Cell Information", 2, 6},
    {"CNdRtrS_C_GI", "S_C_GI", "Still Picture Cell General Information", 6, 6},
    {"CNdRtrS_C_EPI", "S_C_EPI", "Still Picture Cell Entry Point Information", 3, 130},
    {"CNdRtrS_C_EPI_Array", "S_C_EPI_Array", "Array of \"Still Picture Cell Entry Point Information\"", 65535, 0},
    {"CNdRtrUD_PGCIT", "UD_PGCIT", "User Defined PGC Information Table", 3, 6},
    {"CNdRtrUD_PGCITI", "UD_PGCITI", "User Defined PGC Information Table Information", 3, 6},
    {"CNdRtrUD_PGCI_SRP", "UD_PGCI_SRP", "User Defined PGCI Search Pointer", 1, 4},
    {"CNdRtrUD_PGCI_SRP_Array", "UD_PGCI_SRP_Array", "Array of \"User Defined PGCI Search Pointer\"", 99, 0},
    // text data and manufacturer information
    {"CNdRtrTXTDT_MG", "TXTDT_MG", "Text Data Manager", 3, 8},
    {"CNdRtrTXTDTI", "TXTDTI", "Text Data Information", 4, 8},
    {"CNdRtrIT_TXT_SRP", "IT_TXT_SRP", "Item Text Search Pointer", 2, 4},
    {"CNdRtrIT_TXT_SRP_Array", "IT_TXT_SRP_Array", "Array of \"Item Text Search Pointer\"", 65535, 0},
    {"CNdRtrIT_TXT_Array", "IT_TXT_Array", "Array of \"Item Text\"", 65535, 0},
    {"CNdRtrMNFIT", "MNFIT", "Manufacturer's Information Table", 3, 38},
    {"CNdRtrMNFITI", "MNFITI", "Manufacturer's Information Table Information", 3, 38},
    {"CNdRtrMNFI_SRP", "MNFI_SRP", "Manufacturer's Information Search Pointer", 1, 2},
    {"CNdRtrMNFI_SRP_Array", "MNFI_SRP_Array", "Array of \"Manufacturer's Information Search Pointer\"", 5, 0},
    {"CNdRtrMNFI", "MNFI", "Manufacturer's Information", 3, 41},
    {"CNdRtrMNFI_Array", "MNFI_Array", "Array of \"Manufacturer's Information\"", 5, 0},
};

// Creates each class through the factory and compares it with its row. Defaults are checked first,
// while the node is untouched, because the size check at the end marks everything valid.
TEST(RtrNodeClasses, EveryClassByNameWithItsDefaultsMembersAndSize) {
    // Catches a class that is registered but has no row, which the loop alone would never notice.
    EXPECT_EQ(std::size(kClasses), static_cast<size_t>(RtrNodeClassCount()));
    for (const ClassRow& row : kClasses) {
        SCOPED_TRACE(row.cls);
        auto node = CreateNodeByClassName(row.cls);
        ASSERT_TRUE(node);
        EXPECT_STREQ(node->GetClassName(), row.cls);
        EXPECT_EQ(node->GetName(), row.name);
        EXPECT_EQ(node->GetComment(), row.comment);
        EXPECT_EQ(node->GetParent(), nullptr);
        EXPECT_FALSE(node->IsValid());
        // Arrays are tested by their maximum, since a new array has no elements to count.
        if (auto* array = dynamic_cast<CNDArray*>(node.get())) {
            EXPECT_EQ(array->GetMaxCount(), row.members);
        } else if (auto* pack = dynamic_cast<CNDBitFieldPack*>(node.get())) {
            EXPECT_EQ(pack->GetNumofSubFields(), row.members);
            // The sub-fields, reserved ones included, must fill the pack without leaving a bit
            // unclaimed.
            EXPECT_TRUE(pack->CoversAllBits());
            EXPECT_EQ(pack->GetSubField(row.members), nullptr);
        } else {
            EXPECT_EQ(node->GetNumofChildren(), row.members);
            // The index just past the last child and a negative index must both give null; callers
            // can walk children without a separate bounds check.
            EXPECT_EQ(node->GetChild(row.members), nullptr);
            EXPECT_EQ(node->GetChild(-1), nullptr);
            for (int32_t i = 0; i < row.members; ++i) {
                CNaviDataRoot* c = node->GetChild(i);
                ASSERT_TRUE(c);
                // The root's tables that stand apart have no parent.
                const bool apart = std::string(row.cls) == "CNdRtrRTR_VMG" && i >= 2 && i <= 5;
                // Members 2 to 5 of the root have no parent, so validity set inside them does not
                // rise to the root. RootMembersAndValidity shows the effect.
                EXPECT_EQ(c->GetParent(), apart ? nullptr : node.get()) << i;
            }
        }
        // Invalid members take no bytes, so everything has to be marked valid before the full size
        // can be measured. The computed size and the number of bytes stored must agree.
        if (row.bytes != kVariable) {
            MakeAllValid(*node);
            EXPECT_EQ(node->CalcSize(), row.bytes);
            EXPECT_EQ(StoreBytes(*node).size(), static_cast<size_t>(row.bytes));
        }
    }
}

// Checks where each member begins inside its block. In RSM_MRKI the members take 1, 1, 2, 6 and 5
// bytes, which gives the offsets 0, 1, 2, 4 and 10 and the 15 bytes in the class table. The last
// offset of PGI, 142, equals its whole size: that member, startCellId, is kept in memory and takes
// no bytes in the image.
TEST(RtrNodeClasses, MemberOffsets) {
    struct Row {
        const char* cls;
        std::vector<int32_t> offsets;
    } rows[] = {
        {"CNdRtrVMGI_MAT", {0, 12, 16, 28, 32, 34, 64, 66, 67, 68, 83, 98, 226, 256, 260, 264, 304, 308, 312, 352, 356, 360}},
        {"CNdRtrRTR_VMGI", {0, 512}},
        {"CNdRtrRSM_MRKI", {0, 1, 2, 4, 10}},
        {"CNdRtrDISC_REP_PICTI", {0, 1, 2, 4, 10}},
        {"CNdRtrPL_SRPTI", {0, 3, 4}},
        {"CNdRtrPL_SRP", {0, 1, 2, 3, 8, 136, 138}},
        {"CNdRtrM_AVFITI", {0, 2, 3, 4}},
        {"CNdRtrM_VOB_GI", {0, 2, 7, 8, 9, 15, 21}},
        {"CNdRtrSMLI", {0, 6}},
        {"CNdRtrAGAPI", {0, 6, 12, 14}},
        {"CNdRtrTMAP_GI", {0, 2, 4, 6}},
        {"CNdRtrS_AVFITI", {0, 1, 2, 3, 4}},
        {"CNdRtrS_VOG_GI", {0, 1, 2, 7, 12, 16}},
        {"CNdRtrS_AAG_GI", {0, 1, 2}},
        {"CNdRtrPGC_GI", {0, 1, 2}},
        {"CNdRtrPGI", {0, 1, 2, 4, 132, 134, 142}},
        {"CNdRtrM_C_EPI", {0, 1, 7}},
        {"CNdRtrS_C_EPI", {0, 1, 2}},
        {"CNdRtrUD_PGCITI", {0, 1, 2}},
        {"CNdRtrTXTDTI", {0, 1, 2, 4}},
        {"CNdRtrIT_TXT_SRP", {0, 2}},
        {"CNdRtrMNFITI", {0, 2, 6}},
        {"CNdRtrMNFI", {0, 32, 37}},
        {"CNdRtrPRM_TXTI", {0, 64}},
        {"CNdRtrTHM_PTRI", {0, 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cls);
        auto node = CreateNodeByClassName(row.cls);
        ASSERT_TRUE(node);
        // Stops here on a wrong member count, because the loop below uses every child without
        // testing it for null.
        ASSERT_EQ(node->GetNumofChildren(), static_cast<int32_t>(row.offsets.size()));
        // An invalid member would take no bytes and shift the ones after it. Starting the address
        // pass at 0 then makes each recorded address equal to the offset.
        MakeAllValid(*node);
        node->CalcAddress(0);
        for (size_t i = 0; i < row.offsets.size(); ++i)
            EXPECT_EQ(node->GetChild(static_cast<int32_t>(i))->GetAddress(), row.offsets[i]) << i;
    }
}

// Values at and beyond the limits of single sub-fields. CheckRange counts an error and leaves the
// value alone, FixRange moves it to the nearest limit. For example, a PTM_extension of 300 is one
// error and one repair and ends as 299, while 299 passes untouched.
TEST(RtrNodeClasses, ValueRanges) {
    // The range belongs to the class, not to the sub-field's name: QuantDRC may be 3 in
    // CNdRtrA_ATR, while 2 is already too large in CNdRtrA_ATR16.
    struct Row {
        const char* cls;
        const char* sub;
        uint32_t value;
        bool inRange;
    } rows[] = {
        {"CNdRtrPTM", "PTM_extension", 299, true},      {"CNdRtrPTM", "PTM_extension", 300, false},
        {"CNdRtrDateAndTime", "Year", 0, false},        {"CNdRtrDateAndTime", "Year", 10000, false},
        {"CNdRtrDateAndTime", "Year", 9999, true},      {"CNdRtrDateAndTime", "Month", 13, false},
        {"CNdRtrC_TY", "C_TY1", 1, true},               {"CNdRtrC_TY", "C_TY1", 2, false},
        {"CNdRtrC_TY", "C_TY1", 7, false},              {"CNdRtrV_ATR", "VdCompMode", 2, false},
        {"CNdRtrV_ATR", "TvSystem", 3, false},          {"CNdRtrV_ATR", "VdResolution", 6, false},
        {"CNdRtrA_ATR", "fs", 1, false},                {"CNdRtrA_ATR", "Bitrate", 0, false},
        {"CNdRtrA_ATR", "Bitrate", 15, false},          {"CNdRtrA_ATR", "QuantDRC", 3, true},
        {"CNdRtrA_ATR16", "QuantDRC", 2, false},        {"CNdRtrSP_ATR", "APP_FLAG", 1, false},
        {"CNdRtrPaletteEntry", "Y", 15, false},         {"CNdRtrPaletteEntry", "Cr", 241, false},
        {"CNdRtrPaletteEntry", "Y", 236, false},        {"CNdRtrPaletteEntry", "Cr", 236, true},
        {"CNdRtrTM_ZONE", "TZ_OFFSET", 4095, true},     {"CNdRtrTM_ZONE", "TZ_TY", 1, true},
        {"CNdRtrTM_ZONE", "TZ_TY", 2, false},           {"CNdRtrVOB_TY", "A0_STATUS", 2, false},
        {"CNdRtrEP_TY", "EP_TY1", 2, false},            {"CNdRtrS_VOB_ENT_TY", "MAP_TY", 3, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.cls) + "." + row.sub + "=" + std::to_string(row.value));
        auto node = CreateNodeByClassName(row.cls);
        auto* sub = dynamic_cast<CNDSubField*>(node->FindChild(row.sub));
        ASSERT_TRUE(sub);
        // SetValue takes a value outside the range as it is; otherwise the two calls below would
        // find nothing to report.
        sub->SetValue(row.value);
        int32_t errors = 0, repairs = 0;
        sub->CheckRange(0, 0, &errors);
        EXPECT_EQ(errors, row.inRange ? 0 : 1);
        sub->FixRange(0, 0, &repairs);
        // Fixing must find the same fault that checking found, which also shows that CheckRange
        // did not repair it on the way.
        EXPECT_EQ(repairs, errors);
        // The expected result is clamped with the sub-field's own limits, so this tests the
        // clamping itself; the limits are tested by the `inRange` column.
        const uint32_t expected = row.value < sub->GetMinimum()   ? sub->GetMinimum()
                                  : row.value > sub->GetMaximum() ? sub->GetMaximum()
                                                                  : row.value;
        EXPECT_EQ(sub->GetValue(), expected);
    }
}

// Reserved bits must survive repair, changes to neighbouring fields and copying. CheckRange does
// report them when they are not zero, but FixRange leaves them alone, so an image that uses them
// is not altered.
TEST(RtrNodeClasses, ReservedBitsKeepTheirValues) {
    CNdRtrSP_ATR sp;
    ASSERT_TRUE(sp.SetValueText("A5:5A"));
    int32_t errors = 0, repairs = 0;
    for (int32_t i = 0; i < sp.GetNumofSubFields(); ++i) {
        sp.GetSubField(i)->CheckRange(0, 0, &errors);
        sp.GetSubField(i)->FixRange(0, 0, &repairs);
    }
    EXPECT_EQ(errors, 3);   // every sub-field is out of its 0..0 range
    EXPECT_EQ(repairs, 1);  // only APP_FLAG is clamped
    // 0xA5 is 1010 0101. Clamping APP_FLAG to 0 clears the lowest bit and gives 0xA4; the seven
    // reserved bits above it and the whole second byte stay.
    EXPECT_EQ(sp.GetData()[0], 0xA4);
    EXPECT_EQ(sp.GetData()[1], 0x5A);

    // Setting the other fields of a video attribute leaves its reserved bits.
    CNdRtrV_ATR v;
    ASSERT_TRUE(v.SetValueText("00:05"));
    v.TvSystem.SetValue(1);
    v.VdResolution.SetValue(2);
    // The reserved bits are the low three of the second byte, 101 from the 05 above. Writing
    // TvSystem and VdResolution into the same pack must not disturb them.
    EXPECT_EQ(v.GetData()[1] & 0x07, 5);
    CNdRtrV_ATR copy;
    // Assign has to carry reserved bits as well, or a copied attribute would store different bytes
    // from its source.
    copy.Assign(v);
    EXPECT_EQ(copy.reserved1.GetValue(), 5u);
    EXPECT_EQ(StoreBytes(copy), StoreBytes(v));

    CNdRtrS_VOG_GI gi;
    ASSERT_TRUE(gi.reserved1.SetValueText("12:34"));
    gi.S_VOB_Ns.SetValue(3);
    CNdRtrS_VOG_GI gi2;
    gi2.Assign(gi);
    EXPECT_TRUE(gi2.reserved1.IsEqualText("12:34"));
}

// The root has 13 members, numbered 0 to 12. Four of them stand apart with no parent until the
// root is the target of an Assign, which changes how validity reaches the root.
TEST(RtrNodeClasses, RootMembersAndValidity) {
    CNdRtrRTR_VMG root;
    EXPECT_EQ(root.GetChild(12), &root.MNFIT);
    EXPECT_EQ(root.GetChild(13), nullptr);
    EXPECT_EQ(root.GetChild(3)->GetName(), "Filler");
    EXPECT_EQ(root.GetChild(5)->GetName(), "Filler");
    EXPECT_EQ(root.caches, nullptr);

    root.M_AVFIT.M_AVFITI.M_AVFI_Ns.SetValue(1);
    EXPECT_TRUE(root.M_AVFIT.IsValid());
    EXPECT_FALSE(root.IsValid());  // M_AVFIT stands apart
    // ORG_PGCI has the root as its parent, so setting a field in it makes the root valid. The
    // value 0 does this as well as any other: validity means the field was set, not that it is
    // nonzero.
    root.ORG_PGCI.PGC_GI.PG_Ns.SetValue(0);
    EXPECT_TRUE(root.IsValid());

    CNdRtrRTR_VMG copy;
    copy.Assign(root);
    EXPECT_EQ(copy.M_AVFIT.M_AVFITI.M_AVFI_Ns.GetValue(), 1);
    // The assigned root is the parent of every member, those standing apart included.
    for (int32_t i = 0; i < 13; ++i) EXPECT_EQ(copy.GetChild(i)->GetParent(), &copy) << i;
    // Assign changes parents in the target only; the source's M_AVFIT still stands apart.
    EXPECT_EQ(root.M_AVFIT.GetParent(), nullptr);
}

// Follows the manager information as playlists are added, first with the fixed 512 + 8 bytes and
// then with three search pointers of 146 bytes.
TEST(RtrNodeClasses, ManagerInformationLayout) {
    CNdRtrRTR_VMGI vmgi;
    MakeAllValid(vmgi);
    EXPECT_EQ(vmgi.CalcAddress(0), 520);  // no playlists: PL_SRPT is 8 bytes
    EXPECT_EQ(vmgi.PL_SRPT.GetAddress(), 512);
    EXPECT_EQ(vmgi.VMGI_MAT.DISC_REP_NM.GetName(), "DISC_REP_NM");
    EXPECT_EQ(vmgi.VMGI_MAT.DISC_REP_NM.GetComment(), "");
    ASSERT_EQ(vmgi.PL_SRPT.PL_SRP_Array.SetNumofElements(3), 3);
    // The new elements came after the first MakeAllValid and are still invalid, so without this
    // they would add no bytes.
    for (int i = 0; i < 3; ++i) MakeAllValid(vmgi.PL_SRPT.PL_SRP_Array[i]);
    // The address of the last byte, not the size: 520 + 3 x 146 = 958 bytes, so the end is 957.
    // For PL_SRPT alone, 8 + 438 = 446 gives 445.
    EXPECT_EQ(vmgi.CalcAddress(0) - 1, 957);
    EXPECT_EQ(vmgi.PL_SRPT.CalcSize() - 1, 445);
    EXPECT_EQ(vmgi.PL_SRPT.PL_SRP_Array[2].GetName(), "PL_SRP[2]");
}

// A cell's size depends on its type and on which entry points carry a text, which is why its row
// in the class table has no fixed size.
TEST(RtrNodeClasses, CellAndEntryPointSizes) {
    CNdRtrCI movie;
    movie.reserved1.SetValueText("");
    movie.C_TY.C_TY1.SetValue(0);
    MakeAllValid(movie.M_CI.M_C_GI);
    movie.M_CI.M_C_EPI_Array.SetNumofElements(2);
    for (int i = 0; i < 2; ++i) {
        movie.M_CI.M_C_EPI_Array[i].EP_TY.SetValueText("");
        movie.M_CI.M_C_EPI_Array[i].EP_PTM.SetValueText("");
    }
    // 2 bytes of the cell's own, 16 of M_C_GI and 2 x 7 for entry points that have a type and a
    // time but no text.
    EXPECT_EQ(movie.CalcSize(), 32);
    movie.M_CI.M_C_EPI_Array[1].EP_TY.EP_TY1.SetValue(1);
    movie.M_CI.M_C_EPI_Array[1].PRM_TXTI().TXTI_ASCII.SetString("mark");
    movie.M_CI.M_C_EPI_Array[1].PRM_TXTI().TXTI_OTHER.SetString("");
    // The primary text adds its two halves of 64 bytes, so the second entry point grows from 7 to
    // 135 bytes.
    EXPECT_EQ(movie.CalcSize(), 32 + 128);
    movie.CalcAddress(0);
    // Addresses count from the start of the cell. M_C_GI begins after the cell's two own bytes,
    // and its two times of six bytes end at 18, where the entry points follow.
    EXPECT_EQ(movie.M_CI.M_C_GI.M_VOBI_SRPN.GetAddress(), 2);
    EXPECT_EQ(movie.M_CI.M_C_GI.C_V_S_PTM.GetAddress(), 6);
    EXPECT_EQ(movie.M_CI.M_C_GI.C_V_E_PTM.GetAddress(), 12);

    CNdRtrCI still;
    still.reserved1.SetValueText("");
    still.C_TY.C_TY1.SetValue(1);
    MakeAllValid(still.S_CI().S_C_GI);
    // 2 + 6 bytes: the movie form is still invalid here and adds nothing. E_S_VOB_ENTN at 7 is
    // therefore the last byte of the cell.
    EXPECT_EQ(still.CalcSize(), 8);
    still.CalcAddress(0);
    EXPECT_EQ(still.S_CI().S_C_GI.E_S_VOB_ENTN.GetAddress(), 7);
}

// A cell builds its still-picture form when it is first asked for; until
// then the cell looks and copies as if it had an invalid one.
TEST(RtrNodeClasses, StillFormOfACellBuiltWhenAskedFor) {
    CNdRtrCI movie;
    movie.C_TY.C_TY1.SetValue(0);
    MakeAllValid(movie.M_CI.M_C_GI);
    movie.reserved1.SetValueText("");
    EXPECT_EQ(movie.CalcSize(), 18);
    // The count includes the still form before it is built, so code that walks the children sees
    // the same number either way.
    ASSERT_EQ(movie.GetNumofChildren(), 4);
    // Asking for child 3 builds the form, with the name and parent it would have as an ordinary
    // member. It starts out invalid, so the cell's size stays at 18.
    CNaviDataRoot* form = movie.GetChild(3);
    ASSERT_EQ(form, &movie.S_CI());
    EXPECT_EQ(form->GetName(), "S_CI");
    EXPECT_EQ(form->GetParent(), &movie);
    EXPECT_FALSE(form->IsValid());
    EXPECT_EQ(movie.CalcSize(), 18);

    CNdRtrCI still;
    still.reserved1.SetValueText("");
    still.C_TY.C_TY1.SetValue(1);
    MakeAllValid(still.S_CI().S_C_GI);
    still.S_CI().S_C_GI.S_VOGI_SRPN.SetValue(7);

    // Into a cell that never asked for its form, and from a cell without
    // one into a cell that has one (nothing to take).
    CNdRtrCI copy;
    // Assign must build the form in the target first, since `copy` was never asked for one.
    copy.Assign(still);
    EXPECT_EQ(copy.S_CI().S_C_GI.S_VOGI_SRPN.GetValue(), 7);
    EXPECT_EQ(copy.CalcSize(), 8);
    CNdRtrCI fresh;
    fresh.C_TY.C_TY1.SetValue(0);
    // The cell type is taken over from `fresh`, but the form keeps its old 7, because the source
    // has none to copy from. A cell that is reused this way can still hold earlier still-picture
    // data.
    copy.Assign(fresh);
    EXPECT_EQ(copy.S_CI().S_C_GI.S_VOGI_SRPN.GetValue(), 7);
    EXPECT_EQ(copy.C_TY.C_TY1.GetValue(), 0u);

    // In a tree's arena: forms of cells dropped before the tree ends and of
    // cells that go with it.
    CNdRtrRTR_VMG tree;
    // The checks below cover the values, but much of this part is about ownership: forms,
    // entry-point arrays and value texts must be released correctly both when an element is
    // dropped and when the whole tree ends.
    auto& cells = tree.ORG_PGCI.CI_Array;
    ASSERT_EQ(cells.SetNumofElements(3), 3);
    cells[0].S_CI().S_C_GI.S_VOGI_SRPN.SetValue(1);
    cells[2].S_CI().S_C_EPI_Array.SetNumofElements(2);
    cells[2].S_CI().S_C_GI.S_VOGI_SRPN.GetValueText();  // a value text on the heap
    // Drops cells 1 and 2. Cell 2 has a built form that owns two entry points and a value text,
    // while cell 1 never built one.
    ASSERT_EQ(cells.SetNumofElements(1), 1);
    EXPECT_EQ(cells[0].S_CI().S_C_GI.S_VOGI_SRPN.GetValue(), 1u);
    // Growing again makes a new cell 1, whose form and value text are left for the end of the tree
    // to clean up.
    ASSERT_EQ(cells.SetNumofElements(2), 2);
    cells[1].S_CI().S_C_GI.S_VOGI_SRPN.GetValueText();
}

// A program chain of one protected program with one movie cell and one
// entry point, written byte by byte as the layout defines it.
TEST(RtrNodeClasses, ProgramChainBytes) {
    // A chain without a parent, so addresses start at 0 and equal positions in the expected bytes.
    CNdRtrPGCI pgci(nullptr, "ORG_PGCI", "Original PGC Information");
    pgci.PGC_GI.reserved1.SetValueText("");
    pgci.PGC_GI.PG_Ns.SetValue(1);
    pgci.PGC_GI.CI_SRP_Ns.SetValue(1);

    ASSERT_EQ(pgci.PGI_Array.SetNumofElements(1), 1);
    CNdRtrPGI& pg = pgci.PGI_Array[0];
    pg.reserved1.SetValueText("");
    pg.PG_TY.Protect.SetValue(1);
    pg.C_Ns.SetValue(1);
    pg.PRM_TXTI.TXTI_ASCII.SetString("Title");
    pg.PRM_TXTI.TXTI_OTHER.SetString("");
    pg.IT_TXT_SRPN.SetValue(0);
    pg.THM_PTRI.CN.SetValue(1);
    pg.THM_PTRI.THM_PT.PTM_base.SetValue(3003);
    pg.THM_PTRI.THM_PT.PTM_extension.SetValue(0);
    // Must not appear in the stored bytes; the expected PGI ends with THM_PTRI.
    pg.startCellId.SetValue(1);  // in memory only

    ASSERT_EQ(pgci.CI_SRP_Array.SetNumofElements(1), 1);
    ASSERT_EQ(pgci.CI_Array.SetNumofElements(1), 1);
    CNdRtrCI& cell = pgci.CI_Array[0];
    cell.reserved1.SetValueText("");
    cell.C_TY.C_TY1.SetValue(0);
    CNdRtrM_C_GI& gi = cell.M_CI.M_C_GI;
    // M_C_GI has a C_TY member of its own that takes no bytes here. Its 16 bytes are 2 + 2 for the
    // two numbers and 2 x 6 for the times; the type byte in the image comes from the cell.
    gi.C_TY.C_TY1.SetValue(cell.C_TY.C_TY1.GetValue());  // stands for the cell's byte
    gi.M_VOBI_SRPN.SetValue(1);
    gi.C_EPI_Ns.SetValue(1);
    gi.C_V_S_PTM.SetValueText("<0 * 6>");
    gi.C_V_E_PTM.PTM_base.SetValue(900000);
    gi.C_V_E_PTM.PTM_extension.SetValue(0);
    ASSERT_EQ(cell.M_CI.M_C_EPI_Array.SetNumofElements(1), 1);
    CNdRtrM_C_EPI& ep = cell.M_CI.M_C_EPI_Array[0];
    ep.EP_TY.EP_TY1.SetValue(0);
    ep.EP_PTM.PTM_base.SetValue(450000);
    ep.EP_PTM.PTM_extension.SetValue(0);

    // The cell's search pointer: where the cell lands in the chain.
    pgci.CI_SRP_Array[0].CI_SA.SetValue(0);
    pgci.CalcAddress(0);
    pgci.CI_SRP_Array[0].CI_SA.SetValue(static_cast<uint32_t>(cell.GetAddress()));

    Bytes expected = {0x00, 0x01, 0x00, 0x01};                         // PGC_GI
    // Protect is the top bit of the type byte, so a protected program stores 0x80. The last two
    // bytes are C_Ns.
    expected.insert(expected.end(), {0x00, 0x80, 0x00, 0x01});         // PGI head
    Bytes text(128, 0);
    std::copy_n("Title", 5, text.begin());
    expected.insert(expected.end(), text.begin(), text.end());         // PRM_TXTI
    expected.insert(expected.end(), {0x00, 0x00});                     // IT_TXT_SRPN
    // CN is 1, then the time 3003, which is 0x0BBB, then an extension of 0.
    expected.insert(expected.end(), {0x00, 0x01, 0x00, 0x00, 0x0B, 0xBB, 0x00, 0x00});  // THM_PTRI
    expected.insert(expected.end(), {0x00, 0x00, 0x00, 0x96});         // CI_SRP: CI_SA 150
    expected.insert(expected.end(), {0x00, 0x00, 0x00, 0x01, 0x00, 0x01});  // cell head
    expected.insert(expected.end(), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00});  // C_V_S_PTM
    // 900000 is 0x000DBBA0. In the entry point below, one type byte comes before 450000, which is
    // 0x0006DDD0.
    expected.insert(expected.end(), {0x00, 0x0D, 0xBB, 0xA0, 0x00, 0x00});  // C_V_E_PTM
    expected.insert(expected.end(), {0x00, 0x00, 0x06, 0xDD, 0xD0, 0x00, 0x00});  // entry point

    // 4 for PGC_GI, 142 for the program, 4 for the search pointer, 18 for the cell and 7 for its
    // entry point.
    EXPECT_EQ(pgci.CalcSize(), 175);
    EXPECT_EQ(cell.GetAddress(), 150);
    EXPECT_EQ(StoreBytes(pgci), expected);
    EXPECT_EQ(pg.startCellId.GetValue(), 1);
}

}  // namespace
}  // namespace vr::ifo

namespace vr::ifo {
namespace {

// Checks the two tables whose entries vary in length, the item texts and the manufacturer data,
// and what happens when a node or an array is asked to exceed its limit.
TEST(RtrNodeClasses, TextAndManufacturerTables) {
    CNdRtrTXTDT_MG txt;
    MakeAllValid(txt.TXTDTI);
    ASSERT_EQ(txt.IT_TXT_SRP_Array.SetNumofElements(2), 2);
    ASSERT_EQ(txt.IT_TXT_Array.SetNumofElements(2), 2);
    const int32_t sizes[] = {10, 20};
    for (int i = 0; i < 2; ++i) {
        MakeAllValid(txt.IT_TXT_SRP_Array[i]);
        ASSERT_EQ(txt.IT_TXT_Array[i].SetSize(sizes[i]), sizes[i]);
        txt.IT_TXT_Array[i].SetString("text");
    }
    // 8 + 2 x 4 + 10 + 20 = 46, so the first text starts at 16. SetString with four letters leaves
    // the sizes at 10 and 20.
    EXPECT_EQ(txt.CalcAddress(0), 46);
    EXPECT_EQ(txt.IT_TXT_Array[0].GetAddress(), 16);
    EXPECT_EQ(txt.IT_TXT_Array[1].GetName(), "IT_TXT[1]");

    // Item texts grow with their contents; fixed texts do not.
    EXPECT_TRUE(txt.IT_TXT_Array[0].SetValueText("<0x41 * 12>"));
    EXPECT_EQ(txt.IT_TXT_Array[0].GetLength(), 12);
    CNdRtrVMG_ID id;
    // Thirteen bytes do not fit the fixed twelve: the call fails and the length stays as it was.
    EXPECT_FALSE(id.SetValueText("<0x41 * 13>"));
    EXPECT_EQ(id.GetLength(), 12);

    CNdRtrMNFIT mnf;
    MakeAllValid(mnf.MNFITI);
    ASSERT_EQ(mnf.MNFI_SRP_Array.SetNumofElements(1), 1);
    ASSERT_EQ(mnf.MNFI_Array.SetNumofElements(1), 1);
    // The refused call returns 0 and leaves the one existing element in place, which the lines
    // below go on using.
    EXPECT_EQ(mnf.MNFI_Array.SetNumofElements(6), 0);  // five entries at most
    MakeAllValid(mnf.MNFI_SRP_Array[0]);
    MakeAllValid(mnf.MNFI_Array[0]);
    ASSERT_EQ(mnf.MNFI_Array[0].MNFI_DT.SetSize(128), 128);
    // 38 + 2 + 165 = 205. The entry is 32 bytes of ID, 5 of date and 128 of data instead of the
    // default 4, so it starts at 40 and its data at 40 + 37 = 77.
    EXPECT_EQ(mnf.CalcAddress(0), 205);
    EXPECT_EQ(mnf.MNFI_Array[0].GetAddress(), 40);
    EXPECT_EQ(mnf.MNFI_Array[0].MNFI_DT.GetAddress(), 77);
}

}  // namespace
}  // namespace vr::ifo
