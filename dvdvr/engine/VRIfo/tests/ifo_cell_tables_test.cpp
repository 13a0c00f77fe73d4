/*
 * Cell tables are flat lists of cells and entry points, taken from programs (selector 0),
 * playlists (selector 1) or runs of original cells, and saved back as playlists or programs. The
 * tests size a table from the manager's counts, extract into it, change the sample tree or the
 * table, and compare the rows or the raw tree fields. Positions are frames in movie cells (type 0)
 * and picture numbers in still cells (type 1). Saves are also checked for the disc's limits and
 * for leaving the tree alone when they are refused. The last test sends a whole sample image
 * through extraction, saving and reloading.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dvdvr/engine/VRIfo/tests/sample_disc.h"

namespace vr::ifo {
namespace {

// A table with arrays of its own, sized as the engine sizes them.
struct Table {
    std::vector<VrCellInfo> cells;
    std::vector<VrEpInfo> eps;
    // Holds raw pointers into the two vectors. Moving a Table keeps the vectors' buffers and so
    // the pointers, but a copy would still point into the arrays of its source.
    VrCellTable t{-1, 0, nullptr, 0, nullptr};

    Table(int32_t numCells, int32_t numEPs) : cells(size_t(numCells)), eps(size_t(numEPs)) { Point(); }
    Table(std::vector<VrCellInfo> c, std::vector<VrEpInfo> e) : cells(std::move(c)), eps(std::move(e)) { Point(); }
    // Has to run again after a test resizes or replaces a vector, or the table keeps the old
    // counts and pointers. Empty arrays are passed as null.
    void Point() {
        t.numCells = int32_t(cells.size());
        t.pCellInfo = cells.empty() ? nullptr : cells.data();
        t.numEPs = int32_t(eps.size());
        t.pEpInfo = eps.empty() ? nullptr : eps.data();
    }
};

Table Extract(const CIfoManager& m, int32_t selector, int32_t id, bool withTE, Result* rc) {
    // Counts and extraction must use the same view: the visible cells can be fewer than all cells,
    // or more when a still cell splits into runs. The counts become vector sizes directly, so the
    // id has to exist.
    Table t(withTE ? m.GetNumofCells(selector, id) : m.GetNumofVisibleCells(selector, id),
            withTE ? m.GetNumofAllEPs(selector, id) : m.GetNumofEPs(selector, id));
    *rc = withTE ? m.GetCellTableContentsWithTE(selector, id, &t.t) : m.GetCellTableContents(selector, id, &t.t);
    return t;
}

// The value initialisation zeroes the fields not set here. strncpy fills the rest of the text with
// zeros and leaves no terminator when the text takes up the whole field.
VrEpInfo Ep(int32_t type, int32_t cell, int32_t frame, const char* ascii = "") {
    VrEpInfo e{};
    e.epType = type;
    e.cellId = cell;
    e.frame = frame;
    std::strncpy(reinterpret_cast<char*>(e.ascii), ascii, sizeof e.ascii);
    return e;
}

// Positions are frames, and the duration is their difference: 20 to 30 lasts 10. The lower bound
// is 0, and the upper one defaults to the 100 frames of VOB 1.
VrCellInfo Movie(int32_t vob, uint32_t start, uint32_t end, uint32_t max = 100) {
    return VrCellInfo{0, vob, start, end, 0, max, int32_t(end - start), 0};
}

// Copy of a cell's fields that can be compared as a whole, so that one failed expectation prints
// the complete row instead of a single number.
struct CellRow {
    int32_t type, vob;
    uint32_t start, end, min, max;
    int32_t duration, te;
    friend bool operator==(const CellRow&, const CellRow&) = default;
    friend void PrintTo(const CellRow& r, std::ostream* os) {
        *os << "{" << r.type << " vob" << r.vob << " " << r.start << "-" << r.end << " " << r.min << "-" << r.max
            << " du" << r.duration << " te" << r.te << "}";
    }
};

void ExpectCells(const Table& t, const std::vector<CellRow>& rows) {
    // Stops before the loop could index past the shorter list. It leaves only this helper, and the
    // calling test goes on.
    ASSERT_EQ(t.cells.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const VrCellInfo& c = t.cells[i];
        const CellRow& r = rows[i];
        EXPECT_EQ((CellRow{c.cellType, c.vobId, c.startPos, c.endPos, c.minCellPos, c.maxCellPos, c.duration, c.te}),
                  r)
            << "cell " << i + 1;
    }
}

class CellTables : public testing::SampleDisc {};

TEST_F(CellTables, ProgramsAndPlaylistsExtractWithAndWithoutErasedMaterial) {
    Result rc = kErrGeneral;
    Table pg = Extract(m, 0, 1, true, &rc);
    ASSERT_EQ(rc, kOk);
    ExpectCells(pg, {{0, 1, 0, 100, 0, 100, 100, 0}, {0, 2, 0, 50, 0, 50, 50, 0}});
    EXPECT_EQ(pg.t.repPictFrame, -1);

    Table pl = Extract(m, 1, 1, true, &rc);
    ASSERT_EQ(rc, kOk);
    ExpectCells(pl, {{0, 1, 10, 40, 0, 100, 30, 0}});
    ASSERT_EQ(pl.eps.size(), 1u);
    EXPECT_EQ(pl.eps[0].cellId, 1);
    EXPECT_EQ(pl.eps[0].frame, 15);

    // Erasing the VOB hides its cell from the visible table, where the cell of VOB 2 moves up to
    // first place. The full table keeps both and marks the erased one with te 1.
    Vob(1).TE = 1;
    Table visible = Extract(m, 0, 1, false, &rc);
    ASSERT_EQ(rc, kOk);
    ExpectCells(visible, {{0, 2, 0, 50, 0, 50, 50, 0}});
    Table all = Extract(m, 0, 1, true, &rc);
    ASSERT_EQ(rc, kOk);
    ExpectCells(all, {{0, 1, 0, 100, 0, 100, 100, 1}, {0, 2, 0, 50, 0, 50, 50, 0}});

    // The sample has two programs, so id 3 names none.
    EXPECT_EQ(m.GetCellTableContents(0, 3, &pg.t), kErrParam);
    EXPECT_EQ(m.GetCellTableContents(0, 1, nullptr), kErrParam);
    // Arrays smaller than the program: the extraction stops at their end.
    Table small(1, 0);
    // Program 1 has two cells and the table has room for one, which is reported as an error and
    // not as a shortened success.
    EXPECT_EQ(m.GetCellTableContentsWithTE(0, 1, &small.t), kErrGeneral);
}

TEST_F(CellTables, ProgramCellsStartAtTheirFirstWholeFrame) {
    auto& cell = m.root->ORG_PGCI.CI_Array[0];
    // One tick past frame 0, so the first whole frame is frame 1 and the cell loses a frame: 100 -
    // 1 = 99.
    cell.M_CI.M_C_GI.C_V_S_PTM.PTM_base.SetValue(1);
    ASSERT_EQ(cell.M_CI.M_C_EPI_Array.SetNumofElements(1), 1);
    // The announced count is kept equal to the array's length, since both are consulted when entry
    // points are extracted.
    cell.M_CI.M_C_GI.C_EPI_Ns.SetValue(1);
    cell.M_CI.M_C_EPI_Array[0].EP_PTM.PTM_base.SetValue(0);

    Result rc = kErrGeneral;
    Table pg = Extract(m, 0, 1, true, &rc);
    ASSERT_EQ(rc, kOk);
    EXPECT_EQ(pg.cells[0].startPos, 1u);
    EXPECT_EQ(pg.cells[0].duration, 99);
    EXPECT_EQ(int32_t(pg.cells[0].endPos - pg.cells[0].startPos), pg.cells[0].duration);
    EXPECT_EQ(pg.eps[0].frame, 1);  // raised to the cell's start

    // The same cell as a run of original-chain cells is taken as it is.
    Table run(2, 1);
    ASSERT_EQ(m.GetOrgCellRangeContents(1, 2, &run.t), kOk);
    // Here the tick is rounded down to frame 0, so the duration stays at 100 and the entry point
    // is not raised.
    EXPECT_EQ(run.cells[0].startPos, 0u);
    EXPECT_EQ(run.cells[0].duration, 100);
    EXPECT_EQ(run.eps[0].frame, 0);
    EXPECT_EQ(run.t.repPictFrame, -1);
}

TEST_F(CellTables, OriginalCellRangesStayInsideTheTable) {
    struct Row {
        int32_t first, count;
        Result rc;
    };
    // Announces the one entry point that the still cell already holds.
    m.root->ORG_PGCI.CI_Array[2].S_CI().S_C_GI.C_EPI_Ns.SetValue(1);
    Table t(3, 0);
    // Cells count from 1 and the sample has three: 3+2 would need a fourth, while 1+3 ends exactly
    // on the last.
    for (const Row& r : std::vector<Row>{{0, 1, kErrParam}, {1, 0, kErrParam}, {3, 2, kErrParam}, {1, 3, kOk}})
        EXPECT_EQ(m.GetOrgCellRangeContents(r.first, r.count, &t.t), r.rc) << r.first << "+" << r.count;
    // The still cell holds an entry point the count does not announce: a
    // table sized by the count gets no room overrun.
    m.root->ORG_PGCI.CI_Array[2].S_CI().S_C_GI.C_EPI_Ns.SetValue(0);
    Table none(1, 0);
    // An announced count of 0 with one entry present is an inconsistency and fails, unlike the
    // next call, where the count is right and only the table lacks room.
    EXPECT_EQ(m.GetOrgCellRangeContents(3, 1, &none.t), kErrGeneral);
    m.root->ORG_PGCI.CI_Array[2].S_CI().S_C_GI.C_EPI_Ns.SetValue(1);
    EXPECT_EQ(m.GetOrgCellRangeContents(3, 1, &none.t), kOk);  // too few entries: the cell gives none
    Table one(1, 1);
    ASSERT_EQ(m.GetOrgCellRangeContents(3, 1, &one.t), kOk);
    EXPECT_EQ(one.eps[0].frame, 3);
}

// A still cell over pictures 3..9 of a 12-picture group whose pictures 5
// and 6 are temporarily erased, with entry points on pictures 5 and 7.
TEST_F(CellTables, StillCellsSplitIntoRunsOfVisiblePictures) {
    auto pictures = testing::List<VrStillVobEntry>(kTagStillVobEntry,
                                                   std::vector<VrStillVobEntry>(12, VrStillVobEntry{0, 0, 0, 10}));
    auto* group = reinterpret_cast<VrSVogi*>(m.Caches()->sVogi + 1);
    // The new list has to be in place before pictures are marked, because Picture(5) and
    // Picture(6) need entries that the replacement provides.
    testing::Put(group->entries, kTagStillVobEntry, pictures);
    Picture(5).TE = 1;
    Picture(6).TE = 1;
    auto& still = m.root->ORG_PGCI.CI_Array[2];
    still.S_CI().S_C_GI.S_S_VOB_ENTN.SetValue(3);
    still.S_CI().S_C_GI.E_S_VOB_ENTN.SetValue(9);
    ASSERT_EQ(still.S_CI().S_C_EPI_Array.SetNumofElements(2), 2);
    // The entry points are stored out of picture order, 7 before 5, so they have to be matched to
    // runs by position and not by sequence.
    still.S_CI().S_C_EPI_Array[0].S_VOB_ENTN.SetValue(7);
    still.S_CI().S_C_EPI_Array[1].S_VOB_ENTN.SetValue(5);

    Result rc = kErrGeneral;
    Table visible = Extract(m, 0, 2, false, &rc);
    ASSERT_EQ(rc, kOk);
    // The gap at 5 and 6 also bounds how far each run could grow: the first between 1 and 4, the
    // second between 7 and 12. At 60 frames a picture, two pictures last 120 and three last 180.
    ExpectCells(visible, {{1, 1, 3, 4, 1, 4, 120, 0}, {1, 1, 7, 9, 7, 12, 180, 0}});
    ASSERT_EQ(visible.eps.size(), 1u);
    // The cell id refers to the run's place in the extracted table, not to the original cell. The
    // entry on picture 5 lies in the gap and is left out.
    EXPECT_EQ(visible.eps[0].cellId, 2);
    EXPECT_EQ(visible.eps[0].frame, 7);

    Table all = Extract(m, 0, 2, true, &rc);
    ASSERT_EQ(rc, kOk);
    // Erased pictures count towards the duration here, 7 * 60 = 420. The flag is 2 because only
    // some of the pictures are erased, against 1 for a wholly erased VOB.
    ExpectCells(all, {{1, 1, 3, 9, 1, 12, 420, 2}});
    EXPECT_EQ(all.eps.size(), 2u);
}

TEST_F(CellTables, PlaylistSaveCreatesAndReplacesWithinTheDiscLimits) {
    Result rc = kErrGeneral;
    Table pg = Extract(m, 0, 1, true, &rc);
    ASSERT_EQ(rc, kOk);
    pg.eps = {Ep(1, 2, 10, "mark")};
    pg.Point();
    // Id -1 asks for a new playlist, which is appended behind the existing two as number 3.
    ASSERT_EQ(m.SaveCellTable(-1, &pg.t), kOk);
    EXPECT_EQ(m.dirty, 1);
    auto& srpt = m.root->RTR_VMGI.PL_SRPT;
    ASSERT_EQ(m.GetNumofPGPL(1), 3);
    // The end address grows by 146 for each playlist: 146 * 3 + 7 = 445.
    EXPECT_EQ(srpt.PL_SRPTI.PL_SRPT_EA.GetValue(), 146u * 3 + 7);
    EXPECT_EQ(srpt.PL_SRP_Array[2].PL_TY.GetValue(), 0u);
    // Only a nonzero year is checked, because the creation time comes from the moment of saving.
    EXPECT_NE(srpt.PL_SRP_Array[2].PL_CREATE_TM.Year.GetValue(), 0u);
    Table back = Extract(m, 1, 3, true, &rc);
    ASSERT_EQ(rc, kOk);
    ExpectCells(back, {{0, 1, 0, 100, 0, 100, 100, 0}, {0, 2, 0, 50, 0, 50, 50, 0}});
    ASSERT_EQ(back.eps.size(), 1u);
    EXPECT_EQ(back.eps[0].cellId, 2);
    EXPECT_EQ(back.eps[0].frame, 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back.eps[0].ascii)), "mark");

    // Replacing playlist 3 by the still program makes it a still playlist.
    Table still = Extract(m, 0, 2, true, &rc);
    ASSERT_EQ(rc, kOk);
    ASSERT_EQ(m.SaveCellTable(3, &still.t), kOk);
    EXPECT_EQ(m.GetNumofPGPL(1), 3);
    // The type follows the cells of the saved table, so it changes from 0 to 0x10 although the
    // playlist keeps its number.
    EXPECT_EQ(srpt.PL_SRP_Array[2].PL_TY.GetValue(), 0x10u);

    struct Row {
        int32_t id;
        Result rc;
    };
    // Of the negative ids only -1 means a new playlist. Id 4 lies beyond the three that exist, and
    // id 2 is refused although it lies within the count.
    for (const Row& r : std::vector<Row>{{0, kErrParam}, {-2, kErrParam}, {4, kErrParam}, {2, kErrParam}})
        EXPECT_EQ(m.SaveCellTable(r.id, &pg.t), r.rc) << r.id;
    m.state = kStateWriteProtected;
    EXPECT_EQ(m.SaveCellTable(-1, &pg.t), kErrWriteProtected);
}

TEST_F(CellTables, NinetyNinthPlaylistIsTheLast) {
    auto& srpt = m.root->RTR_VMGI.PL_SRPT;
    // Three arrays and the announced count have to agree on 98, because saving appends to them.
    srpt.PL_SRPTI.PL_SRP_Ns.SetValue(98);
    ASSERT_EQ(srpt.PL_SRP_Array.SetNumofElements(98), 98);
    ASSERT_EQ(m.root->UD_PGCIT.UD_PGCI_Array.SetNumofElements(98), 98);
    ASSERT_EQ(m.root->UD_PGCIT.UD_PGCI_SRP_Array.SetNumofElements(98), 98);
    Table t({Movie(1, 0, 10)}, {});
    ASSERT_EQ(m.SaveCellTable(-1, &t.t), kOk);
    EXPECT_EQ(m.GetNumofPGPL(1), 99);
    // 146 * 99 + 7 = 14461.
    EXPECT_EQ(srpt.PL_SRPTI.PL_SRPT_EA.GetValue(), 14461u);
    // The successful save has set the flag, so it is cleared to show that the refused one leaves
    // it alone.
    m.dirty = 0;
    EXPECT_EQ(m.SaveCellTable(-1, &t.t), kErrCtLimitA);
    EXPECT_EQ(m.GetNumofPGPL(1), 99);
    EXPECT_EQ(m.dirty, 0);
}

TEST_F(CellTables, PlaylistLimitsCountWhatTheReplacedPlaylistHeld) {
    // 100 user markers are one too many; 99 fit.
    std::vector<VrEpInfo> eps;
    // Frames 0 to 99 all lie inside the cell, so none is dropped and the count alone decides.
    for (int32_t f = 0; f < 100; ++f) eps.push_back(Ep(1, 1, f, "m"));
    Table markers({Movie(1, 0, 100)}, eps);
    EXPECT_EQ(m.SaveCellTable(-1, &markers.t), kErrCtLimitE);
    EXPECT_EQ(m.GetNumofPGPL(1), 2);
    markers.eps.pop_back();
    markers.Point();
    EXPECT_EQ(m.SaveCellTable(-1, &markers.t), kOk);

    // 999 playlist movie cells: 998 in a new playlist beside playlist 1's
    // one cell. Replacing playlist 1 by one movie cell is accepted, a new
    // playlist is not.
    Table many(std::vector<VrCellInfo>(998, Movie(1, 0, 10)), {});
    // Takes the place of the marker playlist just saved. Its 998 cells and the one of playlist 1
    // make 999.
    ASSERT_EQ(m.SaveCellTable(3, &many.t), kOk);
    ASSERT_EQ(m.GetNumofMovieCells(1), 999);
    Table one({Movie(1, 20, 30)}, {});
    EXPECT_EQ(m.SaveCellTable(-1, &one.t), kErrCtLimitB);
    // The limit is applied to the result: 999 - 1 + 1 = 999 still fits, whereas the new playlist
    // above would have made 1000.
    EXPECT_EQ(m.SaveCellTable(1, &one.t), kOk);
}

TEST_F(CellTables, SavedTextsStopAtTheirFirstZeroByte) {
    VrEpInfo cut = Ep(1, 1, 20);
    std::memset(cut.ascii, 'A', 64);
    // Leaves more letters behind the zero, so the reloaded field shows that bytes 11 to 63 are
    // cleared and not merely hidden.
    cut.ascii[10] = 0;
    VrEpInfo whole = Ep(1, 1, 30);
    // Both halves fill their 64 bytes without a terminator. They have to survive whole, and the
    // comparisons go by length and not as strings.
    std::memset(whole.ascii, 'B', 64);
    std::memset(whole.last, 'C', 64);
    Table t({Movie(1, 10, 40)}, {cut, whole});
    ASSERT_EQ(m.SaveCellTable(-1, &t.t), kOk);
    Result rc = kErrGeneral;
    Table back = Extract(m, 1, 3, true, &rc);
    ASSERT_EQ(rc, kOk);
    ASSERT_EQ(back.eps.size(), 2u);
    uint8_t expected[64] = {};
    std::memset(expected, 'A', 10);
    EXPECT_EQ(std::memcmp(back.eps[0].ascii, expected, 64), 0);
    std::memset(expected, 'B', 64);
    EXPECT_EQ(std::memcmp(back.eps[1].ascii, expected, 64), 0);
    std::memset(expected, 'C', 64);
    EXPECT_EQ(std::memcmp(back.eps[1].last, expected, 64), 0);
}

TEST_F(CellTables, EntryPointsOutsideTheirCellAreDroppedByPlaylistsAndClampedByPrograms) {
    // Of frames 5, 20 and 200 only 20 lies within 10 to 40, so the playlist cell keeps one entry.
    Table t({Movie(1, 10, 40)}, {Ep(0, 1, 5), Ep(0, 1, 20), Ep(0, 1, 200)});
    ASSERT_EQ(m.SaveCellTable(-1, &t.t), kOk);
    const auto& plCell = m.root->UD_PGCIT.UD_PGCI_Array[2].CI_Array[0];
    ASSERT_EQ(plCell.M_CI.M_C_EPI_Array.GetCount(), 1);
    EXPECT_EQ(plCell.M_CI.M_C_GI.C_EPI_Ns.GetValue(), 1u);
    EXPECT_EQ(plCell.M_CI.M_C_EPI_Array[0].EP_PTM.PTM_base.GetValue(), 20 * testing::kF525);

    Table two({Movie(1, 10, 40), Movie(1, 50, 300)}, t.eps);
    // A program clamps to the VOB's frames, not to the cell's range. Cell 2 ends at 100 instead of
    // 300, and the entry at 200 comes down to 100, but the one at 5 stays although its cell starts
    // at 10.
    ASSERT_EQ(m.SaveCellTableToPG(1, &two.t), kOk);
    const auto& org = m.root->ORG_PGCI;
    EXPECT_EQ(org.PGC_GI.CI_SRP_Ns.GetValue(), 2u);
    EXPECT_EQ(org.PGI_Array[0].C_Ns.GetValue(), 2u);
    EXPECT_EQ(org.CI_Array[1].M_CI.M_C_GI.C_V_E_PTM.PTM_base.GetValue(), 100 * testing::kF525);
    const auto& eps = org.CI_Array[0].M_CI.M_C_EPI_Array;
    ASSERT_EQ(eps.GetCount(), 3);
    EXPECT_EQ(eps[0].EP_PTM.PTM_base.GetValue(), 5 * testing::kF525);
    EXPECT_EQ(eps[2].EP_PTM.PTM_base.GetValue(), 100 * testing::kF525);
}

TEST_F(CellTables, ProgramSaveChecksTheWholeTableFirst) {
    struct Row {
        const char* what;
        int32_t id;
        Table table;
        Result rc;
    };
    std::vector<Row> rows;
    rows.push_back({"entry point on no cell", 1, Table({Movie(1, 0, 10)}, {Ep(0, 2, 5)}), kErrParam});
    // The first cell is valid on purpose: a save that worked cell by cell would have changed the
    // tree before meeting VOB 9.
    rows.push_back({"VOB not cached", 1, Table({Movie(1, 0, 10), Movie(9, 0, 10)}, {}), kErrParam});
    rows.push_back({"cell type", 1, Table({VrCellInfo{2, 1, 0, 1, 0, 1, 1, 0}}, {}), kErrParam});
    rows.push_back({"program id", 3, Table({Movie(1, 0, 10)}, {}), kErrParam});
    rows.push_back({"empty table", 1, Table(0, 0), kErrNotOffered});
    for (Row& r : rows) {
        // Cleared for each row, so that a refused save which marks the tree as changed is noticed.
        m.dirty = 0;
        EXPECT_EQ(m.SaveCellTableToPG(r.id, &r.table.t), r.rc) << r.what;
        EXPECT_EQ(m.root->ORG_PGCI.PGC_GI.CI_SRP_Ns.GetValue(), 3u) << r.what;
        EXPECT_EQ(m.root->ORG_PGCI.CI_Array.GetCount(), 3) << r.what;
        EXPECT_EQ(m.dirty, 0) << r.what;
    }
}

TEST_F(CellTables, CellDataSizes) {
    struct Row {
        VrCellInfo cell;
        // Also holds error codes, because the method returns sizes and errors through the same
        // integer.
        int32_t sectors;
    };
    // The size follows the VOBUs a range touches, not its length: frames 20 to 25 cost 200 sectors
    // and 0 to 10 only 100, and 0 to 30 takes both, 300. A movie range past the last VOBU gives 0,
    // while a still range past the last picture is a parameter error.
    for (const Row& r : std::vector<Row>{{Movie(1, 0, 10), 100},
                                         {Movie(1, 20, 25), 200},
                                         {Movie(1, 0, 30), 300},
                                         {Movie(1, 0, 31), 0},  // beyond the VOBUs' frames
                                         {VrCellInfo{1, 1, 1, 4, 1, 4, 0, 0}, 62},
                                         {VrCellInfo{1, 1, 1, 5, 1, 5, 0, 0}, kErrParam},
                                         {VrCellInfo{3, 1, 1, 4, 1, 4, 0, 0}, kErrParam}}) {
        Table t({r.cell}, {});
        EXPECT_EQ(m.GetCellDataSize(&t.t, 1), r.sectors) << r.cell.cellType << ":" << r.cell.startPos << "-" << r.cell.endPos;
    }
    Table t({Movie(1, 0, 10)}, {});
    // The cell number counts from 1, and this table has a single cell.
    EXPECT_EQ(m.GetCellDataSize(&t.t, 2), kErrParam);
    Vob(1).TE = 1;
    // An erased VOB has no size to report, which is not treated as an error.
    EXPECT_EQ(m.GetCellDataSize(&t.t, 1), 0);
}

// Every program of the public sample extracts into a consistent table, and
// saved as a playlist it comes back as the same table after the image is
// written and read again.
TEST(CellTablesSample, ProgramsSaveAsPlaylistsThatReloadUnchanged) {
    VrDiscHandle disc{};
    CIfoManager m;
    const auto sample = testing::PublicSample();
    ASSERT_EQ(m.LoadIfo(&disc, sample.data(), int32_t(sample.size()), kOk, 0), kOk);
    const int32_t programs = m.GetNumofPGPL(0);
    // Taken before saving, because the new playlists are numbered from here on: program pg comes
    // back as playlist playlists + pg.
    const int32_t playlists = m.GetNumofPGPL(1);
    // Without programs the loops below would pass without checking a thing.
    ASSERT_GT(programs, 0);
    std::vector<Table> saved;
    for (int32_t pg = 1; pg <= programs; ++pg) {
        Result rc = kErrGeneral;
        Table t = Extract(m, 0, pg, true, &rc);
        ASSERT_EQ(rc, kOk) << pg;
        for (const VrCellInfo& c : t.cells) {
            // Holds for movie cells only. Still positions are picture numbers, so pictures 3 to 9
            // may well last 420 frames.
            if (c.cellType == 0) EXPECT_EQ(int32_t(c.endPos - c.startPos), c.duration) << pg;
            EXPECT_GE(c.startPos, c.minCellPos);
            EXPECT_LE(c.endPos, c.maxCellPos);
        }
        for (const VrEpInfo& e : t.eps) {
            // Cell ids count from 1, the vector from 0.
            const VrCellInfo& c = t.cells[size_t(e.cellId - 1)];
            EXPECT_GE(uint32_t(e.frame), c.startPos);
            EXPECT_LE(uint32_t(e.frame), c.endPos);
        }
        ASSERT_EQ(m.SaveCellTable(-1, &t.t), kOk) << pg;
        // Kept for the comparison after reloading. Moving the table leaves its internal pointers
        // valid.
        saved.push_back(std::move(t));
    }
    std::vector<uint8_t> image(kIfoImageMax);
    int32_t size = 0;
    ASSERT_EQ(m.SaveIfo(&disc, image.data(), &size), kOk);
    // The buffer was sized for the largest image and is cut to the bytes actually written before
    // it is loaded.
    image.resize(size_t(size));
    // A second manager, so that nothing from the first tree can hide a loss in the written image.
    CIfoManager again;
    ASSERT_EQ(again.LoadIfo(&disc, image.data(), size, kOk, 0), kOk);
    ASSERT_EQ(again.GetNumofPGPL(1), playlists + programs);
    for (int32_t pg = 1; pg <= programs; ++pg) {
        Result rc = kErrGeneral;
        const Table back = Extract(again, 1, playlists + pg, true, &rc);
        ASSERT_EQ(rc, kOk);
        const Table& t = saved[size_t(pg - 1)];
        ASSERT_EQ(back.cells.size(), t.cells.size());
        for (size_t i = 0; i < t.cells.size(); ++i) {
            EXPECT_EQ(back.cells[i].vobId, t.cells[i].vobId);
            EXPECT_EQ(back.cells[i].startPos, t.cells[i].startPos);
            EXPECT_EQ(back.cells[i].endPos, t.cells[i].endPos);
            EXPECT_EQ(back.cells[i].duration, t.cells[i].duration);
        }
        ASSERT_EQ(back.eps.size(), t.eps.size());
        // Compares the whole structure, that is type, cell, frame and the text fields together.
        for (size_t i = 0; i < t.eps.size(); ++i) EXPECT_EQ(std::memcmp(&back.eps[i], &t.eps[i], sizeof t.eps[i]), 0);
    }
}

}  // namespace
}  // namespace vr::ifo
