/*
 * Tests counting, looking up, adding, labelling and deleting entry points on a small sample disc.
 * A test shapes the fixture's tree directly, partly through the helpers, then calls the manager m
 * and compares its answers with the stored tables. Two numberings run side by side: the lookup
 * calls count visible points from 1 within a program or playlist, while the stored arrays also
 * hold points on erased material. Calls within a test build on each other, so their order matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dvdvr/engine/VRIfo/tests/sample_disc.h"
#include "dvdvr/engine/VRIfo/tree_access.h"

namespace vr::ifo {
namespace {

using testing::kF525;

// Program 1: a movie cell of 100 frames and one of 50; program 2: a still
// cell of pictures lasting 60, 30, 50 and 50 frames with an entry point on
// picture 3; playlist 1: frames 10..40 of VOB 1 with an entry point at 15.
class EntryPoints : public testing::SampleDisc {
protected:
    // Cell numbers start at 1 and run on through the programs: cells 1 and 2 are the movie cells
    // of program 1, cell 3 is the still cell of program 2.
    CNdRtrCI& OrgCell(int n) { return m.root->ORG_PGCI.CI_Array[n - 1]; }
    CNdRtrCI& PlaylistCell() { return m.root->UD_PGCIT.UD_PGCI_Array[0].CI_Array[0]; }

    // Still entry points on the given pictures of program 2.
    void StillEPs(const std::vector<uint8_t>& pictures) {
        auto& eps = OrgCell(3).S_CI().S_C_EPI_Array;
        ASSERT_EQ(eps.SetNumofElements(int32_t(pictures.size())), int32_t(pictures.size()));
        for (size_t i = 0; i < pictures.size(); ++i) eps[int32_t(i)].S_VOB_ENTN.SetValue(pictures[i]);
        // The count in the cell's general information is kept apart from the array's own, so
        // whoever resizes the array has to set this too.
        OrgCell(3).S_CI().S_C_GI.C_EPI_Ns.SetValue(uint16_t(pictures.size()));
    }
    // n movie entry points on a cell, with texts when `marked`.
    static void MovieEPs(CNdRtrCI& cell, int32_t n, bool marked) {
        auto& eps = cell.M_CI.M_C_EPI_Array;
        ASSERT_EQ(eps.SetNumofElements(n), n);
        for (int32_t i = 0; i < n; ++i) {
            eps[i].EP_TY.EP_TY1.SetValue(marked ? 1 : 0);
            // Points lie a tenth of a frame apart from the cell's start, so even 998 of them end
            // at frame 99.7 and fit the 100 frames of cell 1.
            eps[i].EP_PTM.PTM_base.SetValue(cell.M_CI.M_C_GI.C_V_S_PTM.PTM_base.GetValue() + uint32_t(i) * kF525 / 10);
        }
        cell.M_CI.M_C_GI.C_EPI_Ns.SetValue(uint16_t(n));
    }
    static std::vector<uint8_t> Text(const char* ascii) {
        std::vector<uint8_t> t(128, 0);
        std::memcpy(t.data(), ascii, std::strlen(ascii));
        // Byte 64 opens the second half, which GetEPInfo hands back as last. A text under 64
        // characters keeps its closing zero and stays out of that half.
        t[64] = 0x81;
        return t;
    }
};

TEST_F(EntryPoints, ErasedMaterialHidesEntryPoints) {
    // Pictures 1, 2 (erased) and 3 carry entry points.
    StillEPs({1, 2, 3});
    Picture(2).TE = 1;
    EXPECT_EQ(m.GetNumofEPs(0, 2), 2);
    EXPECT_EQ(m.GetNumofAllEPs(0, 2), 3);
    EXPECT_EQ(m.GetNumofVisibleStillEPs(0, 2, 1), 2);
    EXPECT_EQ(m.GetNumofVisibleStillEPs(0, 1, 1), kErrNavData);  // a movie cell
    // The limit is a picture number here and includes that picture: up to 2 leaves only picture 1,
    // as picture 2 is erased, and up to 3 adds picture 3.
    EXPECT_EQ(m.CountEPsUpTo(Org(), 3, 2), 1);
    EXPECT_EQ(m.CountEPsUpTo(Org(), 3, 3), 2);

    // Number 2 is the one on picture 3: it starts the cell table's second
    // cell, and whole-timeline frame 90.
    VrEpInfo info{};
    ASSERT_EQ(m.GetEPInfo(0, 2, 2, &info), kOk);
    EXPECT_EQ(info.cellId, 2);
    EXPECT_EQ(info.frame, 0);
    // 60 + 30 frames lie before picture 3; the erased picture 2 still takes up its 30.
    EXPECT_EQ(m.GetEPFrame(0, 2, 2), 90);
    ASSERT_EQ(m.GetEPInfo(0, 2, 1, &info), kOk);
    EXPECT_EQ(info.cellId, 1);
    EXPECT_EQ(m.GetEPFrame(0, 2, 1), 0);
    EXPECT_EQ(m.GetEPInfo(0, 2, 3, &info), kErrParam);
    EXPECT_EQ(m.GetEPFrame(0, 2, 0), kErrParam);

    // A playlist whose only VOB is erased shows none of its stored points.
    Vob(1).TE = 1;
    EXPECT_EQ(m.GetNumofEPs(1, 1), 0);
    EXPECT_EQ(m.GetNumofAllEPs(1, 1), 1);
    EXPECT_EQ(m.CountEPsUpTo(m.root->UD_PGCIT.UD_PGCI_Array[0], 1, 100), 0);
    Vob(1).TE = 0;
    EXPECT_EQ(m.GetEPFrame(1, 1, 1), 5);
    ASSERT_EQ(m.GetEPInfo(1, 1, 1, &info), kOk);
    EXPECT_EQ(info.cellId, 1);
    EXPECT_EQ(info.frame, 5);
    EXPECT_EQ(info.epType, 0);

    // A movie entry point behind an erased VOB in the same program.
    MovieEPs(OrgCell(2), 1, false);
    // With VOB 1 erased, the second cell of the program becomes cell 1 of the cell table, yet the
    // point's frame stays 100 because the hidden cell's 100 frames are still counted.
    Vob(1).TE = 1;
    ASSERT_EQ(m.GetEPInfo(0, 1, 1, &info), kOk);
    EXPECT_EQ(info.cellId, 1);
    EXPECT_EQ(m.GetEPFrame(0, 1, 1), 100);
}

TEST_F(EntryPoints, AddingKeepsOrderAndRefusesDuplicates) {
    struct Row {
        int32_t id, frame, want;
    };
    // Rows run in order on one tree. Frame 120 of program 1 is frame 20 of its second cell, hence
    // number 3 after 10 and 20, and 150 is one past the last of 100 + 50 frames. In program 2,
    // frame 140 = 60 + 30 + 50 starts picture 4, and 95 falls in picture 3 (90 to 139), which
    // already has a point.
    for (const Row& r : std::vector<Row>{{1, 20, 1},
                                         {1, 20, kErrEntryPointExists},
                                         {1, 10, 1},
                                         {1, 120, 3},
                                         {1, 150, kErrParam},
                                         {1, -1, kErrParam},
                                         {2, 140, 2},   // picture 4, after picture 3's
                                         {2, 0, 1},     // picture 1
                                         {2, 95, kErrEntryPointExists},
                                         {3, 0, kErrParam}})
        EXPECT_EQ(m.SetEP(r.id, r.frame), r.want) << r.id << "/" << r.frame;
    const auto& eps = OrgCell(1).M_CI.M_C_EPI_Array;
    ASSERT_EQ(eps.GetCount(), 2);
    EXPECT_EQ(eps[0].EP_PTM.PTM_base.GetValue(), 10 * kF525);
    EXPECT_EQ(eps[1].EP_PTM.PTM_base.GetValue(), 20 * kF525);
    EXPECT_EQ(OrgCell(1).M_CI.M_C_GI.C_EPI_Ns.GetValue(), 2);
    const auto& still = OrgCell(3).S_CI().S_C_EPI_Array;
    ASSERT_EQ(still.GetCount(), 3);
    EXPECT_EQ(still[0].S_VOB_ENTN.GetValue(), 1);
    EXPECT_EQ(still[1].S_VOB_ENTN.GetValue(), 3);
    EXPECT_EQ(still[2].S_VOB_ENTN.GetValue(), 4);
    EXPECT_EQ(m.GetEPFrame(1, 1, 1), 5);
    EXPECT_EQ(m.dirty, 1);

    m.state = kStateReadOnly;
    EXPECT_EQ(m.SetEP(1, 30), kErrWriteProtected);
}

TEST_F(EntryPoints, TextsAndTheUserMarkerLimit) {
    // One marker in program 1, 98 in the playlist: the disc's 99.
    MovieEPs(OrgCell(1), 2, false);
    OrgCell(1).M_CI.M_C_EPI_Array[0].EP_TY.EP_TY1.SetValue(1);
    MovieEPs(PlaylistCell(), 98, true);
    EXPECT_EQ(m.GetNumofUserMarkers(), 99);
    EXPECT_EQ(m.GetNumofUserMarkersInPGC(m.root->UD_PGCIT.UD_PGCI_Array[0]), 98);

    const auto text = Text("GOAL");
    // A text on the unmarked point 2 would make a hundredth marker, and the refusal must leave its
    // type at 0. Point 1 has a marker already, so a new text for it adds none.
    EXPECT_EQ(m.SetEPText(1, 2, text.data()), kErrNoUserMarkerLeft);
    EXPECT_EQ(OrgCell(1).M_CI.M_C_EPI_Array[1].EP_TY.EP_TY1.GetValue(), 0);
    EXPECT_EQ(m.SetEPText(1, 1, text.data()), kOk);  // replacing a marker's text
    VrEpInfo info{};
    ASSERT_EQ(m.GetEPInfo(0, 1, 1, &info), kOk);
    EXPECT_EQ(info.epType, 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(info.ascii), "GOAL");
    EXPECT_EQ(info.last[0], 0x81);
    EXPECT_EQ(m.SetEPText(1, 3, text.data()), kErrParam);

    EXPECT_EQ(m.DeleteEPText(1, 1), kOk);
    ASSERT_EQ(m.GetEPInfo(0, 1, 1, &info), kOk);
    EXPECT_EQ(info.epType, 0);
    EXPECT_EQ(info.ascii[0], 0);
    EXPECT_EQ(m.SetEPText(1, 2, text.data()), kOk);  // a marker is free again
    EXPECT_EQ(m.GetNumofUserMarkers(), 99);

    MovieEPs(PlaylistCell(), 100, true);
    EXPECT_EQ(m.GetNumofUserMarkers(), kErrNavData);
    EXPECT_EQ(m.SetEPText(1, 1, text.data()), kErrNavData);
}

TEST_F(EntryPoints, Removing) {
    StillEPs({3});
    EXPECT_EQ(m.DeleteEP(2, 1), kOk);
    EXPECT_EQ(OrgCell(3).S_CI().S_C_GI.C_EPI_Ns.GetValue(), 0);
    EXPECT_EQ(OrgCell(3).S_CI().S_C_EPI_Array.GetCount(), 0);
    EXPECT_EQ(m.DeleteEP(2, 1), kErrParam);

    MovieEPs(OrgCell(1), 3, false);
    const uint32_t third = OrgCell(1).M_CI.M_C_EPI_Array[2].EP_PTM.PTM_base.GetValue();
    EXPECT_EQ(m.DeleteEP(1, 2), kOk);
    ASSERT_EQ(OrgCell(1).M_CI.M_C_EPI_Array.GetCount(), 2);
    EXPECT_EQ(OrgCell(1).M_CI.M_C_EPI_Array[1].EP_PTM.PTM_base.GetValue(), third);
    EXPECT_EQ(OrgCell(1).M_CI.M_C_GI.C_EPI_Ns.GetValue(), 2);

    m.root->ORG_PGCI.PGI_Array[0].PG_TY.Protect.SetValue(1);
    EXPECT_EQ(m.DeleteEP(1, 1), kErrProtected);
    // The program's protection from above is still set, so the other error code shows that the
    // disc's state is checked first.
    m.state = kStateWriteProtected;
    EXPECT_EQ(m.DeleteEP(1, 1), kErrWriteProtected);
    EXPECT_EQ(m.DeleteEPText(1, 1), kErrWriteProtected);
}

TEST_F(EntryPoints, LimitsOnEntryPoints) {
    // With program 2's entry point, 999 visible on the disc already.
    MovieEPs(OrgCell(1), 998, false);
    EXPECT_EQ(m.GetNumofAllEPs(0, 1), 998);
    EXPECT_EQ(m.SetEP(1, 120), kErrEntryPointLimit);
    // 997 points and program 2's one leave room for one more. Frame 120 lies in the second cell,
    // behind all of them, so the new point gets number 998.
    MovieEPs(OrgCell(1), 997, false);
    EXPECT_EQ(m.SetEP(1, 120), 998);
    EXPECT_EQ(m.GetNumofAllEPs(0, 1), 998);
    MovieEPs(OrgCell(1), 1000, false);
    EXPECT_EQ(m.GetNumofAllEPs(0, 1), kErrEntryPointLimit);
    MovieEPs(PlaylistCell(), 1000, false);
    EXPECT_EQ(m.GetNumofAllEPs(1, 1), kErrPlaylistEntryPointLimit);
    EXPECT_EQ(m.GetNumofAllEPs(2, 1), kErrParam);
    m.root->ORG_PGCI.PGI_Array[1].startCellId.SetValue(0);
    EXPECT_EQ(m.GetNumofAllEPs(0, 2), kErrNavData);
}

}  // namespace
}  // namespace vr::ifo
