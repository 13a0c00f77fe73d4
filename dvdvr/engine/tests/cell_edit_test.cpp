// Splitting, deleting and moving cells of recorded programs on a disc of the
// fake file-system plug-in: every cut splits the object on the disc, every
// program, playlist and marker follows, and a split that could not be
// written back is refused before the disc changes.
#include <string>
#include <utility>
#include <vector>

#include "dvdvr/engine/tests/edit_fixture.h"

namespace vr::testing {
namespace {

// These helpers read the in-memory tree, so a test sees what an edit left there; whether the disc
// agrees is checked separately by the Expect calls. Programs, playlists and cells are numbered
// from 1.
class CellEditTest : public EditTest {
protected:
    static const ifo::CNdRtrCI& Cell(int32_t pg, int32_t n) {
        const auto& org = M().root->ORG_PGCI;
        // Both startCellId and n count from 1 while CI_Array counts from 0, hence the 2: cell 1 of
        // a program whose startCellId is 2 is element 1.
        return org.CI_Array[int32_t(org.PGI_Array[pg - 1].startCellId.GetValue()) + n - 2];
    }
    // The VOB each cell of a program plays.
    static std::vector<int32_t> VobsOf(int32_t pg) {
        std::vector<int32_t> vobs;
        for (int32_t n = 1; n <= Cells(pg); ++n) vobs.push_back(int32_t(Cell(pg, n).M_CI.M_C_GI.M_VOBI_SRPN.GetValue()));
        return vobs;
    }
    static std::vector<int32_t> PlaylistVobs(int32_t pl) {
        std::vector<int32_t> vobs;
        const auto& chain = M().root->UD_PGCIT.UD_PGCI_Array[pl - 1];
        // The playlist's cell count is not read; the loop ends when CellOf returns null for the
        // number after the last cell.
        for (int32_t c = 1; const ifo::CNdRtrCI* ci = ifo::CellOf(chain, c); ++c)
            vobs.push_back(int32_t(ci->M_CI.M_C_GI.M_VOBI_SRPN.GetValue()));
        return vobs;
    }
    static std::vector<int32_t> Durations(int32_t pg) {
        std::vector<int32_t> d;
        const int32_t first = M().root->ORG_PGCI.PGI_Array[pg - 1].startCellId.GetValue();
        // GetCellDuration takes a cell number within the whole chain, not within the program, so n
        // is added to the program's first cell.
        for (int32_t n = 0; n < Cells(pg); ++n) d.push_back(M().GetCellDuration(M().root->ORG_PGCI, first + n, 0));
        return d;
    }
    // The PTMs a cell plays.
    static std::pair<uint32_t, uint32_t> Ptms(int32_t pg, int32_t n) {
        const auto& gi = Cell(pg, n).M_CI.M_C_GI;
        return {gi.C_V_S_PTM.PTM_base.GetValue(), gi.C_V_E_PTM.PTM_base.GetValue()};
    }
    // Leaves callerWords out, because those belong to the caller and a deletion is expected to
    // keep them.
    static std::vector<int32_t> Counters(const ifo::VrDeleteResult& r) {
        return {r.playlistsDeleted, r.cellsRemoved, r.playlistsChanged, r.dataSize};
    }
    // Returns the frame where the cut really fell, which can lie after the requested one, so
    // callers compare it with the VOBU boundary they expect.
    int32_t Split(int32_t pg, int32_t frame) {
        int32_t err = 0;
        const int32_t r = M().SplitCellAt(pg, frame, &err);
        EXPECT_EQ(err, kOk) << "split of program " << pg << " at " << frame;
        return r;
    }

    ifo::VrDeleteResult result{};
};

// Program 1 is one cell of 120 frames with a VOBU every 15. Frames 0 and 120 are its edges, so
// there is nothing to split, yet the frame is still returned and only err carries the refusal.
// Frame 60 is a boundary, and 50 moves up to it.
TEST_F(CellEditTest, SplittingTheCellUnderAFrame) {
    struct Case {
        int32_t frame;
        int32_t answer;
        Result error;
    };
    for (const Case& c : {Case{0, 0, kErrNothingToSplit}, Case{120, 120, kErrNothingToSplit},
                          Case{60, 60, kOk}, Case{50, 60, kOk}}) {
        SCOPED_TRACE(c.frame);
        // Each case needs an unsplit disc, so the fixture is rebuilt by hand. Both ways out of the
        // loop body must call TearDown, and the framework's own SetUp and TearDown still run
        // around the whole test.
        SetUp();
        MakePlaylist(1, 3);
        // The count is taken after the setup, so only calls made by the split itself are compared.
        const int32_t splits = fs.Calls("PiFsedSplitObject");
        int32_t err = 0;
        EXPECT_EQ(M().SplitCellAt(1, c.frame, &err), c.answer);
        EXPECT_EQ(err, c.error);
        // Nothing is left pending: a successful split has already been written back without a
        // CommitEdit, which is why the stored image can be compared directly below.
        EXPECT_EQ(M().dirty, 0);
        if (c.error == kErrNothingToSplit) {
            EXPECT_EQ(fs.Calls("PiFsedSplitObject"), splits);
            EXPECT_EQ(VobsOf(1), std::vector<int32_t>{1});
            EXPECT_EQ(PlaylistVobs(1), (std::vector<int32_t>{1, 2, 3}));
            TearDown();
            continue;
        }
        // Cut at the VOBU boundary at or after the frame; the two cells play
        // the frames of the old one from two VOBs.
        const uint32_t cut = kStart + 60 * kFrame;
        EXPECT_EQ(objects(kDrive, 2), 4);
        EXPECT_EQ(VobsOf(1), (std::vector<int32_t>{1, 2}));
        // The end of the first cell and the start of the second share one PTM, so no frame is lost
        // or played twice.
        EXPECT_EQ(Ptms(1, 1), std::make_pair(kStart, cut));
        EXPECT_EQ(Ptms(1, 2), std::make_pair(cut, kStart + 120 * kFrame));
        EXPECT_EQ(Vob(2)->vStartPtmBase, cut);
        // Later programs and the playlist follow the new VOB numbers.
        EXPECT_EQ(VobsOf(2), std::vector<int32_t>{3});
        EXPECT_EQ(VobsOf(3), std::vector<int32_t>{4});
        EXPECT_EQ(PlaylistVobs(1), (std::vector<int32_t>{1, 2, 3, 4}));
        // The playlist gained a cell but no time: 60 + 60 + 120 + 120 frames are still 360.
        EXPECT_EQ(M().GetPGPLDuration(1, 1, 0), 360);
        ExpectTreeMatchesDisc("after the split");
        ExpectStoredImageMatchesDisc("after the split");
        TearDown();
    }
}

// Positions are given as program and frame but stored with a cell number. A split must therefore
// leave the frames alone and renumber the cells, both inside the split program and in the ones
// behind it.
TEST_F(CellEditTest, MarkersAndPicturePointersFollowASplit) {
    ASSERT_EQ(M().SetResumeMarker(0, 1, 90), kOk);
    ASSERT_EQ(M().SetDiscRepPict({0, 3, 30}), kOk);
    ASSERT_EQ(M().SetRepPict(0, 1, 100), kOk);
    ASSERT_EQ(M().SetRepPict(0, 2, 10), kOk);
    ASSERT_EQ(M().ProtectPG(2, 0x80), kOk);
    ASSERT_EQ(M().CommitEdit(), kOk);

    EXPECT_EQ(Split(1, 60), 60);
    const auto& mat = M().root->RTR_VMGI.VMGI_MAT;
    ifo::VrPgPlPosition at{};
    ASSERT_EQ(M().GetResumeMarker(&at), kOk);
    EXPECT_EQ(at, (ifo::VrPgPlPosition{0, 1, 90}));
    // Frame 90 lies behind the cut at 60, so the marker moves from cell 1 to cell 2 while its
    // frame within the program stays 90.
    EXPECT_EQ(mat.RSM_MRKI.CN.GetValue(), 2u);
    ASSERT_EQ(M().GetDiscRepPict(&at), kOk);
    EXPECT_EQ(at, (ifo::VrPgPlPosition{0, 3, 30}));
    // Program 3 plays the third cell before the split and the fourth after it.
    EXPECT_EQ(mat.DISC_REP_PICTI.CN.GetValue(), 4u);
    // A protected program's picture follows its cell too.
    EXPECT_EQ(M().root->ORG_PGCI.PGI_Array[0].THM_PTRI.CN.GetValue(), 2u);
    EXPECT_EQ(M().root->ORG_PGCI.PGI_Array[1].THM_PTRI.CN.GetValue(), 3u);
    EXPECT_EQ(M().GetRepPictFrame(0, 1), 100);
    EXPECT_EQ(M().GetRepPictFrame(0, 2), 10);
    EXPECT_NE(M().IsProtected(2), kOk);
    ExpectStoredImageMatchesDisc("after the split");
}

TEST_F(CellEditTest, SplittingAStillCellSplitsItsGroup) {
    RecordFourStills();
    ASSERT_EQ(Programs(), 4);
    // The length of one picture is asked for rather than assumed, so the frames below hold for
    // whatever still time the disc has.
    const int32_t picture = M().GetStillDuration(1, 1, 0);
    ASSERT_GT(picture, 0);

    // Inside picture 2: the cut comes before picture 3.
    EXPECT_EQ(Split(4, picture + 1), 2 * picture);
    EXPECT_EQ(objects(kDrive, 3), 2);
    // The group of four pictures becomes two groups. The second cell's entries restart at 1 in the
    // new group, so old pictures 3 and 4 are now entries 1 and 2 of group 2.
    const auto& first = Cell(4, 1).S_CI().S_C_GI;
    const auto& second = Cell(4, 2).S_CI().S_C_GI;
    EXPECT_EQ((std::vector<uint32_t>{first.S_VOGI_SRPN.GetValue(), first.S_S_VOB_ENTN.GetValue(),
                                     first.E_S_VOB_ENTN.GetValue()}),
              (std::vector<uint32_t>{1, 1, 2}));
    EXPECT_EQ((std::vector<uint32_t>{second.S_VOGI_SRPN.GetValue(), second.S_S_VOB_ENTN.GetValue(),
                                     second.E_S_VOB_ENTN.GetValue()}),
              (std::vector<uint32_t>{2, 1, 2}));
    EXPECT_EQ(M().GetPGPLDuration(0, 4, 0), 4 * picture);
    ExpectStoredImageMatchesDisc("after the split");
}

// Splitting would leave the playlists more movie cells than a playlist
// save accepts: refused before the disc changes.
TEST_F(CellEditTest, ASplitWhosePlaylistsWouldNotSaveIsRefusedFirst) {
    int32_t err = 0;
    // Two separate tables of program 1's single cell: one stays the source while the other grows
    // to 1 + 499 = 500 cells, each playing the cell that is about to be split.
    VrCellTable* table = VRCtLoad(disc, 0, 1, &err, 0);
    VrCellTable* one = VRCtLoad(disc, 0, 1, &err, 0);
    ASSERT_TRUE(table && one);
    for (int i = 1; i < 500; ++i) ASSERT_EQ(AppendCell(*CtFindTable(table), *CtFindTable(one)), kOk);
    ASSERT_EQ(VRCtSave(disc, -1, table, 0), kOk);
    VRCtFree(disc, one, 0);
    VRCtFree(disc, table, 0);
    ASSERT_EQ(M().CommitEdit(), kOk);
    const int32_t splits = fs.Calls("PiFsedSplitObject");

    EXPECT_EQ(M().SplitCellAt(1, 60, &err), kErrCtLimitB);
    EXPECT_EQ(err, kErrCtLimitB);
    EXPECT_EQ(fs.Calls("PiFsedSplitObject"), splits);
    // The refusal has to come before the plug-in is asked, since a split object could not be
    // matched by a saved playlist afterwards.
    EXPECT_EQ(M().discChanged, 0);
    EXPECT_EQ(objects(kDrive, 2), 3);
    EXPECT_EQ(Cells(1), 1);
    EXPECT_EQ(M().GetNumofCells(1, 1), 500);
    EXPECT_EQ(CtGetCellTableNum(), 0);
}

// The returned frame counts from the start of the program named in the call. After the first cut
// program 2 begins at old frame 60, so its frame 5 moves up to its own boundary at 15.
TEST_F(CellEditTest, SplittingAProgramAtAFrame) {
    EXPECT_EQ(M().SplitPGAt(disc, 1, 50), 60);
    EXPECT_EQ(Programs(), 4);
    EXPECT_EQ(VobsOf(1), std::vector<int32_t>{1});
    EXPECT_EQ(VobsOf(2), std::vector<int32_t>{2});
    EXPECT_EQ(VobsOf(3), std::vector<int32_t>{3});
    EXPECT_EQ(M().SplitPGAt(disc, 2, 5), 15);
    EXPECT_EQ(Programs(), 5);
    ASSERT_EQ(M().CommitEdit(), kOk);
    ExpectStoredImageMatchesDisc("after the splits");

    // At the first frame, or at and beyond the end.
    EXPECT_EQ(M().SplitPGAt(disc, 1, 0), kErrParam);
    // Program 1 is now 60 frames long, so 60 is its end. Unlike SplitCellAt, which reports
    // kErrNothingToSplit at the edges of a cell, a program split there is a parameter error.
    EXPECT_EQ(M().SplitPGAt(disc, 1, 60), kErrParam);
    EXPECT_EQ(M().SplitPGAt(disc, 1, -1), kErrParam);
    EXPECT_EQ(Programs(), 5);
}

// The start moves up to a boundary and the end moves down to one before the range's end. For 50+40
// that is [60, 75), because the boundary at 90 is the end itself and does not count, leaving 60
// and 45 frames. For 50+20 both ends land on 60, so nothing is left to delete.
TEST_F(CellEditTest, DeletingAFrameRangeOfAProgram) {
    struct Case {
        int32_t first, count;
        Result result;
        std::vector<int32_t> durations;  // of program 1's cells after
        int32_t vobs;
    };
    // VOBUs start every 15 frames; a range shrinks to the boundaries inside it.
    for (const Case& c : {Case{50, 40, kOk, {60, 45}, 4}, Case{0, 40, kOk, {90}, 3},
                          Case{50, 20, kErrNavData, {120}, 3}, Case{100, 30, kErrNavData, {120}, 3},
                          Case{-5, 40, kErrParam, {120}, 3}}) {
        SCOPED_TRACE(::testing::PrintToString(c.first) + "+" + ::testing::PrintToString(c.count));
        SetUp();
        EXPECT_EQ(M().DeletePartofPGAt(disc, 1, c.first, c.count, 1, &result), c.result);
        EXPECT_EQ(Durations(1), c.durations);
        EXPECT_EQ(objects(kDrive, 2), c.vobs);
        // Two programs follow the edited one's VOBs, one VOB each, so program 2 plays the last but
        // one whatever number of VOBs program 1 ended up with.
        EXPECT_EQ(VobsOf(2), std::vector<int32_t>{c.vobs - 1});
        ExpectTreeMatchesDisc("after the deletion");
        if (c.result == kOk) ExpectStoredImageMatchesDisc("after the deletion");
        TearDown();
    }
}

TEST_F(CellEditTest, APartialDeletionCountsEveryCellDeletion) {
    MakePlaylist(1, 1);
    EXPECT_EQ(Split(1, 45), 45);
    // The counters start with leftovers to show that the call resets them, while the two caller
    // words must survive it: 7 + 8 = 15.
    ifo::VrDeleteResult r{{7, 8}, 9, 9, 9, 9};
    // Cells [30, 45) and [45, 75) go, each written out of the playlist.
    EXPECT_EQ(M().DeletePartofPGAt(disc, 1, 30, 60, 1, &r), kOk);
    // The one playlist counts as changed twice, once for each of the two deleted cells.
    EXPECT_EQ(Counters(r), (std::vector<int32_t>{0, 2, 2, 0}));
    EXPECT_EQ(r.callerWords[0] + r.callerWords[1], 15);
    EXPECT_EQ(Durations(1), (std::vector<int32_t>{30, 45}));
    EXPECT_EQ(M().GetNumofCells(1, 1), 2);
    EXPECT_EQ(M().GetPGPLDuration(1, 1, 0), 75);
    ExpectStoredImageMatchesDisc("after the deletion");
}

// After the split the programs play VOBs 1, 2 and 3, and 4. Deleting VOB 3 must leave everything
// before it untouched and lower each number behind it by one.
TEST_F(CellEditTest, DeletingTheSecondCellOfTheSecondProgram) {
    EXPECT_EQ(Split(2, 60), 60);
    MakePlaylist(2, 2);
    ASSERT_EQ(M().SetRepPict(0, 3, 10), kOk);
    ASSERT_EQ(M().SetDiscRepPict({0, 2, 90}), kOk);
    ASSERT_EQ(M().SetResumeMarker(0, 3, 20), kOk);
    ASSERT_EQ(M().CommitEdit(), kOk);
    const auto untouched = Ptms(1, 1);

    // Type 0 refuses while the playlist plays the cell.
    EXPECT_EQ(M().DeleteCell(disc, 2, 2, 0, &result), kErrUsedByPlaylist);
    EXPECT_EQ(objects(kDrive, 2), 4);
    EXPECT_EQ(Cells(2), 2);

    // Type 1 takes the cell out of the playlist as well, which the counters report as one cell
    // removed and one playlist changed.
    EXPECT_EQ(M().DeleteCell(disc, 2, 2, 1, &result), kOk);
    EXPECT_EQ(Counters(result), (std::vector<int32_t>{0, 1, 1, 0}));
    EXPECT_EQ(objects(kDrive, 2), 3);
    EXPECT_EQ(VobsOf(1), std::vector<int32_t>{1});
    EXPECT_EQ(Ptms(1, 1), untouched);
    EXPECT_EQ(VobsOf(2), std::vector<int32_t>{2});
    EXPECT_EQ(Durations(2), std::vector<int32_t>{60});
    EXPECT_EQ(VobsOf(3), std::vector<int32_t>{3});
    EXPECT_EQ(PlaylistVobs(1), std::vector<int32_t>{2});
    EXPECT_EQ(M().root->ORG_PGCI.PGI_Array[2].THM_PTRI.CN.GetValue(), 3u);
    ifo::VrPgPlPosition at{};
    ASSERT_EQ(M().GetDiscRepPict(&at), kOk);
    // The disc picture stood at frame 90 of program 2, inside the deleted cell, so it is cleared
    // instead of being moved to a neighbour.
    EXPECT_EQ(at.id, -1);
    ASSERT_EQ(M().GetResumeMarker(&at), kOk);
    EXPECT_EQ(at, (ifo::VrPgPlPosition{0, 3, 20}));
    ExpectStoredImageMatchesDisc("after the deletion");
}

// A cell whose object another cell plays too cannot take the object along.
TEST_F(CellEditTest, ACellThatSharesItsObjectIsNotDeleted) {
    // This leaves program 1 with two cells on one VOB: the disc still holds three objects, where
    // SplitCellAt would have made a fourth.
    SplitFirstCell(60);
    const int32_t deletions = fs.Calls("PiFsioDeleteObject");
    EXPECT_EQ(M().DeleteCell(disc, 1, 2, 1, &result), kErrNavData);
    EXPECT_EQ(fs.Calls("PiFsioDeleteObject"), deletions);
    EXPECT_EQ(Cells(1), 2);
    EXPECT_EQ(objects(kDrive, 2), 3);
    EXPECT_EQ(M().discChanged, 0);
}

TEST_F(CellEditTest, DeletingTheOnlyCellOfTheOnlyProgramStartsTheDiscAfresh) {
    // The higher program goes first, since program ids are positions and removing program 2 would
    // renumber program 3.
    ASSERT_EQ(M().DeletePGPL(disc, 0, 3, 1, &result), kOk);
    ASSERT_EQ(M().DeletePGPL(disc, 0, 2, 1, &result), kOk);
    ASSERT_EQ(M().SetStillTime(7), kOk);
    EXPECT_EQ(M().DeleteCell(disc, 1, 1, 1, &result), kOk);
    EXPECT_EQ(Counters(result), (std::vector<int32_t>{0, 0, 0, 0}));
    EXPECT_EQ(Programs(), 0);
    EXPECT_EQ(objects(kDrive, 2), 0);
    // The still time set before the deletion is carried over into the fresh disc.
    EXPECT_EQ(M().root->RTR_VMGI.VMGI_MAT.STILL_TM.GetValue(), 7u);
    ExpectStoredImageMatchesDisc("after the deletion");
}

// The cuts give cells of 45, 45 and 30 frames. Moving the last one to the front puts its 30 frames
// before the others, so every position in the program changes although no frame is added or lost.
TEST_F(CellEditTest, MovingTheLastCellToTheFront) {
    EXPECT_EQ(Split(1, 40), 45);
    EXPECT_EQ(Split(1, 90), 90);
    ASSERT_GT(M().SetEP(1, 100), 0);
    ASSERT_EQ(M().SetRepPict(0, 1, 100), kOk);
    ASSERT_EQ(M().SetResumeMarker(0, 1, 50), kOk);

    EXPECT_EQ(M().MoveCell(1, 3, -2), kOk);
    EXPECT_EQ(VobsOf(1), (std::vector<int32_t>{3, 1, 2}));
    EXPECT_EQ(M().GetNumofEPsInCell(M().root->ORG_PGCI, 1), 1);
    EXPECT_EQ(M().GetNumofEPsInCell(M().root->ORG_PGCI, 3), 0);
    EXPECT_EQ(M().root->ORG_PGCI.PGI_Array[0].THM_PTRI.CN.GetValue(), 1u);
    // Frame 100 was 10 frames into the cell that began at 90, and that cell now begins at 0.
    EXPECT_EQ(M().GetRepPictFrame(0, 1), 10);
    ifo::VrPgPlPosition at{};
    ASSERT_EQ(M().GetResumeMarker(&at), kOk);
    // Frame 50 lies in a cell that moved back by 30 frames, hence 80.
    EXPECT_EQ(at, (ifo::VrPgPlPosition{0, 1, 80}));
    EXPECT_EQ(VobsOf(2), std::vector<int32_t>{4});
    ASSERT_EQ(M().CommitEdit(), kOk);
    ExpectStoredImageMatchesDisc("after the move");

    // With three cells, the refused moves are one by nothing, two that would leave the program at
    // either end, and two of cells that do not exist.
    for (const auto& [cell, displacement] : {std::pair{1, 0}, {1, 3}, {1, -1}, {4, -1}, {0, 1}})
        EXPECT_EQ(M().MoveCell(1, cell, displacement), kErrParam) << cell << " by " << displacement;
}

// Id 0 and one past the last program reach no program.
TEST_F(CellEditTest, IdsOutsideThePrograms) {
    for (const int32_t id : {0, 4, -1}) {
        SCOPED_TRACE(id);
        int32_t err = 0;
        EXPECT_EQ(M().SplitCellAt(id, 60, &err), kErrParam);
        EXPECT_EQ(err, kErrParam);
        EXPECT_EQ(M().SplitPGAt(disc, id, 60), kErrParam);
        EXPECT_EQ(M().DeletePartofPGAt(disc, id, 0, 60, 1, &result), kErrParam);
        EXPECT_EQ(M().DeleteCell(disc, id, 1, 1, &result), kErrParam);
        EXPECT_EQ(M().MoveCell(id, 1, 1), kErrParam);
    }
    // None of the refused calls may have touched the disc or left an edit pending.
    EXPECT_EQ(objects(kDrive, 2), 3);
    EXPECT_EQ(M().dirty, 0);
}

}  // namespace
}  // namespace vr::testing
