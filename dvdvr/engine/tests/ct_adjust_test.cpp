// Cell tables brought in line with program deletions, VOB splits,
// temporarily erased material and still-time changes, on the small sample
// disc.
#include <vector>

#include "dvdvr/engine/VRIfo/tree_access.h"
#include "dvdvr/engine/tests/cell_table_fixture.h"

namespace vr::testing {
namespace {

using CellTableAdjust = CellTableFixture;

VrCellInfo MovieOn(int32_t vob, uint32_t start, uint32_t end, int32_t te = 0) {
    return VrCellInfo{0, vob, start, end, 0, 600, int32_t(end - start), te};
}

std::vector<std::vector<uint32_t>> Ranges(const VrCellTable* t) {
    std::vector<std::vector<uint32_t>> out;
    for (int32_t i = 0; i < t->numCells; ++i) {
        const VrCellInfo& c = t->pCellInfo[i];
        out.push_back({uint32_t(c.vobId), c.startPos, c.endPos});
    }
    return out;
}

TEST_F(CellTableAdjust, PlaylistFollowsADeletedProgram) {
    using R = std::vector<std::vector<uint32_t>>;
    struct Row {
        const char* what;
        std::vector<VrCellInfo> playlist;
        VrCellInfo program;
        int32_t result, removed;
        R left;
    };
    const std::vector<Row> rows = {
        {"only the program", {MovieOn(1, 10, 40)}, MovieOn(1, 0, 100), kCtModifyEmptied, 1, {}},
        {"covers more", {MovieOn(1, 10, 90)}, MovieOn(1, 30, 60), kCtModifyChanged, 1, {{1, 10, 30}, {1, 60, 90}}},
        {"starts inside", {MovieOn(1, 50, 90)}, MovieOn(1, 30, 60), kCtModifyChanged, 1, {{1, 60, 90}}},
        {"ends inside", {MovieOn(1, 10, 40)}, MovieOn(1, 30, 60), kCtModifyChanged, 1, {{1, 10, 30}}},
        {"only touches", {MovieOn(1, 60, 90)}, MovieOn(1, 30, 60), kCtModifyUnchanged, 0, {{1, 60, 90}}},
        {"other VOB", {MovieOn(2, 10, 40), MovieOn(1, 0, 10)}, MovieOn(1, 0, 5), kCtModifyChanged, 1,
         {{2, 10, 40}, {1, 5, 10}}},
    };
    for (const Row& r : rows) {
        VrCellTable* pl = Cells(r.playlist);
        VrCellTable* pg = Cells({r.program});
        int32_t removed = -1, err = 0;
        EXPECT_EQ(CtModifyPLbyDeletePG(disc, pg, pl, &removed, &err), r.result) << r.what;
        EXPECT_EQ(removed, r.removed) << r.what;
        EXPECT_EQ(Ranges(pl), r.left) << r.what;
    }

    // The sample playlist uses frames 10..40 of program 1's first cell.
    VrCellTable* pl = Load(1, 1);
    int32_t removed = 0, err = 0;
    EXPECT_EQ(CtModifyPLbyDeletePG(disc, Load(0, 1), pl, &removed, &err), kCtModifyEmptied);
    EXPECT_EQ(pl->numCells, 0);
}

TEST_F(CellTableAdjust, FailedRemovalAndBadArgumentsAnswerFour) {
    // A still group the disc does not hold: the overlap cannot be measured,
    // and a playlist keeping the program's pictures must not pass as done.
    VrCellTable* pl = Cells({VrCellInfo{1, 9, 1, 5, 1, 5, 0, 0}});
    VrCellTable* pg = Cells({VrCellInfo{1, 9, 3, 4, 1, 5, 0, 0}});
    int32_t removed = 0, err = 0;
    EXPECT_EQ(CtModifyPLbyDeletePG(disc, pg, pl, &removed, &err), kCtModifyError);
    EXPECT_LT(err, 0);

    VrCellTable* movie = Cells({MovieOn(1, 0, 10)});
    VrDiscHandle stranger{};
    struct Row {
        VrDiscHandle* d;
        VrCellTable* pg;
        int32_t* count;
    };
    for (const Row& r : std::vector<Row>{{&stranger, movie, &removed}, {disc, nullptr, &removed},
                                         {disc, Cells({}), &removed}, {disc, movie, nullptr}}) {
        err = 0;
        EXPECT_EQ(CtModifyPLbyDeletePG(r.d, r.pg, movie, r.count, &err), kCtModifyError);
        EXPECT_EQ(err, kErrParam);
    }
}

TEST_F(CellTableAdjust, PlaylistFollowsAMovieVobSplitAt300) {
    VrCellTable* t = Cells({MovieOn(1, 100, 500), MovieOn(1, 400, 500), MovieOn(2, 0, 50), MovieOn(1, 0, 300)},
                           {VrEpInfo{0, 1, 350, {}, {}}, VrEpInfo{0, 2, 450, {}, {}}, VrEpInfo{0, 1, 120, {}, {}}});
    t->repPictFrame = 9999;
    EXPECT_EQ(CtSplitCellbySplitPG(disc, t, 0, 1, 300), 3);
    EXPECT_EQ(Ranges(t), (std::vector<std::vector<uint32_t>>{
                             {1, 100, 300}, {2, 0, 200}, {2, 100, 200}, {3, 0, 50}, {1, 0, 300}}));
    EXPECT_EQ(t->pCellInfo[0].maxCellPos, 300u);
    EXPECT_EQ(t->pCellInfo[1].maxCellPos, 300u);
    EXPECT_EQ(t->pCellInfo[1].minCellPos, 0u);
    EXPECT_EQ(CTCheck(CtFindTable(t)), kOk);
    // Entry points behind the split moved with their pictures.
    std::vector<std::vector<int32_t>> eps;
    for (int32_t i = 0; i < t->numEPs; ++i) eps.push_back({t->pEpInfo[i].cellId, t->pEpInfo[i].frame});
    EXPECT_EQ(eps, (std::vector<std::vector<int32_t>>{{2, 50}, {3, 150}, {1, 120}}));
    EXPECT_EQ(t->repPictFrame, -1);  // beyond the table

    EXPECT_EQ(CtSplitCellbySplitPG(disc, nullptr, 0, 1, 300), kErrCellTable);
    EXPECT_EQ(CtSplitCellbySplitPG(disc, Cells({}), 0, 1, 300), kErrCellTable);
}

TEST_F(CellTableAdjust, PlayableCopyLeavesOutErasedMaterial) {
    // Two erased cells in a row, and a still cell whose second picture is
    // erased.
    auto* group = ifo::ListEntry<ifo::VrSVogi>(ifo::IfoManager().Caches()->sVogi, 1);
    reinterpret_cast<ifo::VrStillVobEntry*>(group->entries + 1)[1].TE = 1;
    VrCellTable* t = Cells({MovieOn(1, 0, 10), MovieOn(1, 10, 20, 1), MovieOn(1, 20, 30, 1), MovieOn(1, 30, 40),
                            VrCellInfo{1, 1, 1, 4, 1, 4, 0, 2}});
    int32_t err = 0;
    VrCellTable* playable = CtCutPartTE(disc, t, &err);
    ASSERT_TRUE(playable) << std::hex << err;
    EXPECT_EQ(Ranges(playable), (std::vector<std::vector<uint32_t>>{{1, 0, 10}, {1, 30, 40}, {1, 1, 1}, {1, 3, 4}}));
    EXPECT_EQ(t->numCells, 5);  // the table itself is untouched

    err = 0;
    EXPECT_EQ(CtCutPartTE(disc, nullptr, &err), nullptr);
    EXPECT_EQ(err, kErrCellTable);
    // A picture that cannot be looked up is not played as if it were kept.
    const int32_t listed = CtGetCellTableNum();
    err = 0;
    EXPECT_EQ(CtCutPartTE(disc, Cells({VrCellInfo{1, 9, 1, 2, 1, 2, 0, 2}}), &err), nullptr);
    EXPECT_LT(err, 0);
    EXPECT_EQ(CtGetCellTableNum(), listed + 1);  // the failed copy is gone
}

TEST_F(CellTableAdjust, RepresentativePictureStaysOnItsPicture) {
    ASSERT_EQ(VRSetStillTime(disc, 3, 0), kOk);
    VrCellTable* still = Load(0, 2);  // pictures of 90, 30, 50 and 50 frames
    VrCellTable* movie = Load(0, 1);
    ASSERT_TRUE(still && movie);
    ASSERT_GE(VRCtSetRepPict(disc, still, 125, 0), 0);  // inside picture 3
    ASSERT_EQ(VRCtSetRepPict(disc, movie, 50, 0), 50);
    const int32_t before = still->repPictFrame;
    ASSERT_GE(before, 120);
    ASSERT_LT(before, 170);

    ASSERT_EQ(VRSetStillTime(disc, 5, 0), kOk);
    EXPECT_EQ(still->repPictFrame, 150 + 30);  // the first frame of picture 3
    EXPECT_EQ(VRCtGetCellDuration(disc, still, 1, 0), 150 + 30 + 50 + 50);
    EXPECT_EQ(movie->repPictFrame, 50);

    // A still-audio type that plays every picture for the still time.
    int32_t type = 3;
    ASSERT_EQ(VRSelectStillAudio(disc, 0, &type, 0), kOk);
    EXPECT_EQ(still->repPictFrame, 150 * 2);
}

}  // namespace
}  // namespace vr::testing
