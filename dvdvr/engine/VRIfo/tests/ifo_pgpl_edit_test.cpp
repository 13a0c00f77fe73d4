/*
 * Checks the edits that reorder, remove, rename or protect programs and playlists. Programs own
 * runs of cells in one shared chain and are found by counting, while each playlist names a chain
 * of its own by number. An edit therefore has to renumber whatever refers to what it moved: start
 * cells, thumbnail cells, chain numbers and the two disc-wide markers. The tests set those
 * references first, make the edit and compare the numbers, and they also check that a refused edit
 * leaves everything as it was.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dvdvr/engine/VRIfo/tests/sample_disc.h"
#include "dvdvr/engine/VRIfo/tree_access.h"

namespace vr::ifo {
namespace {

// The sample with two playlists: playlist 1 plays chain 1 (part of VOB 1),
// playlist 2 chain 2 (VOB 2).
class PgPlEdit : public testing::SampleDisc {
protected:
    // The base set-up has to run first, since this only extends its tree. Counts and arrays are
    // set together because they describe the same lists.
    void SetUp() override {
        SampleDisc::SetUp();
        auto& r = *m.root;
        r.RTR_VMGI.PL_SRPT.PL_SRP_Array[1].PGCN.SetValue(2);
        r.UD_PGCIT.UD_PGCITI.UD_PGCI_SRP_Ns.SetValue(2);
        ASSERT_EQ(r.UD_PGCIT.UD_PGCI_SRP_Array.SetNumofElements(2), 2);
        auto& chain = r.UD_PGCIT.UD_PGCI_Array[1];
        chain.PGC_GI.CI_SRP_Ns.SetValue(1);
        ASSERT_EQ(chain.CI_Array.SetNumofElements(1), 1);
        testing::MovieCell(chain.CI_Array[0], 2, 1000 * testing::kF625, 1010 * testing::kF625);
        // The value only has to differ from 0, so that clearing it with the last playlist can be
        // seen.
        r.RTR_VMGI.VMGI_MAT.UD_PGCIT_SA.SetValue(1234);
    }
    CNdRtrVMGI_MAT& Mat() { return m.root->RTR_VMGI.VMGI_MAT; }
    CNdRtrPGI& Pgi(int n) { return m.root->ORG_PGCI.PGI_Array[n - 1]; }
    // {PGCN, PGN, CN} of a marker.
    template <class Marker>
    static std::vector<uint32_t> Place(const Marker& mk) {
        return {mk.PGCN.GetValue(), mk.PGN.GetValue(), mk.CN.GetValue()};
    }
    static void SetPlace(auto& mk, uint8_t pgcn, uint8_t pgn, uint16_t cn) {
        mk.PGCN.SetValue(pgcn);
        mk.PGN.SetValue(pgn);
        mk.CN.SetValue(cn);
    }
    // The objects the cells of the original chain name, in cell order.
    std::vector<uint32_t> CellObjects() {
        std::vector<uint32_t> out;
        for (int c = 1; const CNdRtrCI* ci = CellOf(m.root->ORG_PGCI, c); ++c)
            out.push_back(CellTypeOf(*ci) == kMovieCell ? ci->M_CI.M_C_GI.M_VOBI_SRPN.GetValue()
                                                        : 100 + ci->S_CI().S_C_GI.S_VOGI_SRPN.GetValue());
        return out;
    }
};

TEST_F(PgPlEdit, DeletingPlaylistsRenumbersChainsAndMarkers) {
    SetPlace(Mat().RSM_MRKI, 2, 0, 1);
    SetPlace(Mat().DISC_REP_PICTI, 1, 0, 1);
    // Playlist 2 becomes playlist 1 and its chain 2 becomes chain 1. The resume marker follows
    // from {2, 0, 1} to {1, 0, 1}, while the marker in the deleted playlist is reset to no place.
    ASSERT_EQ(m.DeletePL(1), kOk);
    const auto& srpt = m.root->RTR_VMGI.PL_SRPT;
    EXPECT_EQ(srpt.PL_SRPTI.PL_SRP_Ns.GetValue(), 1u);
    EXPECT_EQ(srpt.PL_SRP_Array[0].PGCN.GetValue(), 1u);
    EXPECT_EQ(m.root->UD_PGCIT.UD_PGCITI.UD_PGCI_SRP_Ns.GetValue(), 1u);
    ASSERT_EQ(m.root->UD_PGCIT.UD_PGCI_Array.GetCount(), 1);
    EXPECT_EQ(m.root->UD_PGCIT.UD_PGCI_Array[0].CI_Array[0].M_CI.M_C_GI.M_VOBI_SRPN.GetValue(), 2u);
    EXPECT_EQ(Place(Mat().RSM_MRKI), (std::vector<uint32_t>{1, 0, 1}));
    EXPECT_EQ(Place(Mat().DISC_REP_PICTI), (std::vector<uint32_t>{255, 255, 0xFFFF}));
    EXPECT_EQ(m.dirty, 1);

    // The last one: the table goes, and the marker in it.
    ASSERT_EQ(m.DeletePL(1), kOk);
    EXPECT_EQ(srpt.PL_SRPTI.PL_SRP_Ns.GetValue(), 0u);
    EXPECT_EQ(m.root->UD_PGCIT.UD_PGCI_Array.GetCount(), 0);
    // With no chains left the table is not stored, so its start address has to become 0.
    EXPECT_EQ(Mat().UD_PGCIT_SA.GetValue(), 0u);
    EXPECT_EQ(Place(Mat().RSM_MRKI), (std::vector<uint32_t>{255, 255, 0xFFFF}));
    EXPECT_EQ(m.DeletePL(1), kErrParam);
}

TEST_F(PgPlEdit, MovingAProgramMovesItsCellsPicturesAndMarkers) {
    // Thumbnail and marker cells are numbers in the whole chain, not within the program, so they
    // change even though the programs keep their contents.
    Pgi(1).THM_PTRI.CN.SetValue(2);
    Pgi(2).THM_PTRI.CN.SetValue(3);
    SetPlace(Mat().RSM_MRKI, 0, 1, 2);
    SetPlace(Mat().DISC_REP_PICTI, 0, 2, 3);
    // Program 1 holds cells 1 and 2, program 2 holds cell 3. After the swap the still cell is cell
    // 1 and the movie cells are 2 and 3, so the thumbnail at cell 2 moves to 3 and the one at 3 to
    // 1.
    ASSERT_EQ(m.MovePGPL(0, 1, 1), kOk);
    EXPECT_EQ(CellObjects(), (std::vector<uint32_t>{101, 1, 2}));
    EXPECT_EQ(Pgi(1).C_Ns.GetValue(), 1u);
    EXPECT_EQ(Pgi(2).startCellId.GetValue(), 2u);
    EXPECT_EQ(Pgi(1).THM_PTRI.CN.GetValue(), 1u);
    EXPECT_EQ(Pgi(2).THM_PTRI.CN.GetValue(), 3u);
    EXPECT_EQ(Place(Mat().RSM_MRKI), (std::vector<uint32_t>{0, 2, 3}));
    EXPECT_EQ(Place(Mat().DISC_REP_PICTI), (std::vector<uint32_t>{0, 1, 1}));
    // The still cell keeps its entry point.
    EXPECT_EQ(m.root->ORG_PGCI.CI_Array[0].S_CI().S_C_EPI_Array.GetCount(), 1);

    // And back.
    ASSERT_EQ(m.MovePGPL(0, 2, -1), kOk);
    EXPECT_EQ(CellObjects(), (std::vector<uint32_t>{1, 2, 101}));
    EXPECT_EQ(Pgi(1).THM_PTRI.CN.GetValue(), 2u);
    EXPECT_EQ(Pgi(2).THM_PTRI.CN.GetValue(), 3u);
    EXPECT_EQ(Place(Mat().RSM_MRKI), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(Place(Mat().DISC_REP_PICTI), (std::vector<uint32_t>{0, 2, 3}));

    // Playlists move their search pointers only.
    ASSERT_EQ(m.MovePGPL(1, 1, 1), kOk);
    EXPECT_EQ(m.root->RTR_VMGI.PL_SRPT.PL_SRP_Array[0].PGCN.GetValue(), 2u);
    EXPECT_EQ(m.root->RTR_VMGI.PL_SRPT.PL_SRP_Array[1].PGCN.GetValue(), 1u);
}

TEST_F(PgPlEdit, MovesOutsideTheListAreRefusedAndChangeNothing) {
    struct Case {
        int32_t selector, id, displacement;
    };
    // A move by 0 is refused like one past either end. Ids outside the list and selector 2 fail as
    // well, and dirty must stay 0 so that no save follows.
    for (const Case c : {Case{0, 1, 0}, Case{0, 1, 2}, Case{0, 2, -2}, Case{0, 0, 1}, Case{0, 3, -1},
                         Case{1, 2, 1}, Case{1, 1, -1}, Case{2, 1, 1}}) {
        SCOPED_TRACE(::testing::PrintToString(c.id) + "/" + ::testing::PrintToString(c.displacement));
        EXPECT_EQ(m.MovePGPL(c.selector, c.id, c.displacement), kErrParam);
        EXPECT_EQ(CellObjects(), (std::vector<uint32_t>{1, 2, 101}));
        EXPECT_EQ(m.dirty, 0);
    }
}

TEST_F(PgPlEdit, PrimaryTextsAndProtection) {
    uint8_t text[128] = {};
    // The six bytes include a zero and an x behind it. They have to come back unchanged, so the
    // 128 bytes are copied as raw data and do not stop at the end of a string.
    std::memcpy(text, "Name\0x", 6);
    std::memcpy(text + 64, "Other", 5);
    ASSERT_EQ(m.SetPrimaryText(0, 1, text), kOk);
    uint8_t out[128];
    ASSERT_EQ(m.GetPrimaryText(0, 1, out), kOk);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 128), std::vector<uint8_t>(text, text + 128));
    ASSERT_EQ(m.SetPrimaryText(1, 2, text), kOk);
    EXPECT_EQ(m.SetPrimaryText(1, 3, text), kErrParam);
    EXPECT_EQ(m.SetPrimaryText(0, 3, text), kErrParam);
    EXPECT_EQ(m.SetPrimaryText(2, 1, text), kErrParam);

    struct Case {
        int32_t id, flag;
        Result result;
        uint32_t protect;
    };
    // The rows build on each other: the refused flag 0x40 leaves the protection that the first row
    // set. Only 0x80 and 0 are accepted, and the last column is what program 1 has afterwards.
    for (const Case c : {Case{1, 0x80, kOk, 1}, Case{1, 0x40, kErrParam, 1}, Case{1, 0, kOk, 0},
                         Case{3, 0x80, kErrParam, 0}, Case{0, 0x80, kErrParam, 0}}) {
        EXPECT_EQ(m.ProtectPG(c.id, c.flag), c.result) << c.id << "/" << c.flag;
        EXPECT_EQ(Pgi(1).PG_TY.Protect.GetValue(), c.protect);
    }
    ASSERT_EQ(m.ProtectPG(2, 0x80), kOk);
    EXPECT_EQ(m.SetPrimaryText(0, 2, text), kErrProtected);
    // Temporarily erased material cannot be protected; unprotecting works.
    Vob(1).TE = 1;
    EXPECT_EQ(m.ProtectPG(1, 0x80), kErrTempErased);
    EXPECT_EQ(m.ProtectPG(1, 0), kOk);

    // These calls, apart from the merge, are accepted in a writable state, so the refusals come
    // from the state. Program 2 is still protected at the merge, and the answer is the disc's
    // write protection.
    m.state = kStateWriteProtected;
    EXPECT_EQ(m.SetPrimaryText(0, 1, text), kErrWriteProtected);
    EXPECT_EQ(m.ProtectPG(1, 0), kErrWriteProtected);
    EXPECT_EQ(m.MovePGPL(0, 1, 1), kErrWriteProtected);
    EXPECT_EQ(m.DeletePL(1), kErrWriteProtected);
    EXPECT_EQ(m.MergePGs(1, 2), kErrWriteProtected);
}

}  // namespace
}  // namespace vr::ifo
