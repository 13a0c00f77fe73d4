/*
 * Runs the manager's position queries on the tree that SampleDisc builds, covering id checks,
 * durations, still times, frame offsets, frame-to-cell lookup and data sizes. Selector 0 addresses
 * programs and 1 addresses playlists, with ids, cells and pictures counted from 1. A query returns
 * its result or an error code in the same integer, so the tests compare both in one way. Tests
 * edit the tree directly and query again without a refresh step; later expectations in a test
 * therefore depend on the edits above them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "dvdvr/engine/VRIfo/tests/sample_disc.h"

namespace vr::ifo {
namespace {

using testing::kF525;
using testing::kF625;

class IfoPosition : public testing::SampleDisc {};

// The sample has programs 1 and 2 but only playlist 1 in use. Id 0, an unused playlist and
// selector 2 all give the same kErrParam.
TEST_F(IfoPosition, IdsOfProgramsAndUsedPlaylists) {
    struct Row {
        int32_t selector, id;
        Result want;
    };
    for (const Row& r : std::vector<Row>{
             {0, 0, kErrParam}, {0, 1, kOk}, {0, 2, kOk}, {0, 3, kErrParam},
             {1, 1, kOk}, {1, 2, kErrParam}, {1, 3, kErrParam}, {2, 1, kErrParam}})
        EXPECT_EQ(m.CheckPGPLId(r.selector, r.id), r.want) << r.selector << "/" << r.id;
}

TEST_F(IfoPosition, CellDurationsAndAttributes) {
    int32_t error = 1;
    EXPECT_EQ(m.GetCellVideoAttr(Org(), 2, &error).TvSystem, 1);
    EXPECT_EQ(error, kOk);
    // The program area has three cells, so cell 4 fails through the error argument, and the
    // returned attributes hold defaults instead of another cell's values.
    const VrVideoAttributes bad = m.GetCellVideoAttr(Org(), 4, &error);
    EXPECT_EQ(error, kErrParam);
    EXPECT_EQ(bad.VdCompMode, 1);
    EXPECT_EQ(bad.TvSystem, 0);

    EXPECT_EQ(m.GetCellDuration(Org(), 1, 0), 100);
    EXPECT_EQ(m.GetCellDuration(Org(), 2, 0), 50);
    EXPECT_EQ(m.GetCellDuration(Org(), 3, 0), 60 + 30 + 50 + 50);
    // The last argument chooses whether erased material counts. With 1, cell 1 drops from 100 to 0
    // and the still cell from 190 to 160, losing picture 2's 30 frames; with 0 the erase flags
    // change nothing.
    Vob(1).TE = 1;
    Picture(2).TE = 1;
    EXPECT_EQ(m.GetCellDuration(Org(), 1, 1), 0);
    EXPECT_EQ(m.GetCellDuration(Org(), 1, 0), 100);
    EXPECT_EQ(m.GetCellDuration(Org(), 3, 1), 60 + 50 + 50);
    m.root->ORG_PGCI.CI_Array[0].C_TY.C_TY1.SetValue(2);  // outside the field's range: an unknown type
    EXPECT_EQ(m.GetCellDuration(Org(), 1, 0), kErrParam);
}

TEST_F(IfoPosition, StillDurationFollowsTheStillAudioType) {
    // Pictures: no audio, own audio (30), additional audio (50), both. The
    // still time counts 30 frames a second in a 525/60 group, 25 in 625/50.
    struct Row {
        uint8_t tv, stillTime;
        int32_t type;
        std::vector<int32_t> frames;
    };
    // Type 0 takes additional audio before own audio, 1 uses own audio only, 2 additional only, 3
    // neither, and 4 own before additional; the unknown type 9 acts like 0. A picture left without
    // usable audio gets the still time: in row {1, 3, 1}, pictures 1 and 3 last 3 * 25 = 75 frames
    // while 2 and 4 keep their own 30.
    for (const Row& r : std::vector<Row>{{0, 2, 0, {60, 30, 50, 50}},
                                         {0, 2, 1, {60, 30, 60, 30}},
                                         {0, 2, 2, {60, 60, 50, 50}},
                                         {0, 2, 3, {60, 60, 60, 60}},
                                         {0, 2, 4, {60, 30, 50, 30}},
                                         {0, 2, 9, {60, 30, 50, 50}},
                                         {1, 2, 0, {50, 30, 50, 50}},
                                         {1, 3, 1, {75, 30, 75, 30}},
                                         {1, 3, 3, {75, 75, 75, 75}}}) {
        StillSti().video.TvSystem = r.tv;
        m.root->RTR_VMGI.VMGI_MAT.STILL_TM.SetValue(r.stillTime);
        m.stillAudioType = r.type;
        for (int p = 1; p <= 4; ++p)
            EXPECT_EQ(m.GetStillDuration(1, p, 0), r.frames[size_t(p - 1)])
                << int(r.tv) << "/" << int(r.stillTime) << "/" << r.type << "/" << p;
    }
    // Goes back to the first row's settings, so the failures below come from the arguments and
    // edits that follow.
    StillSti().video.TvSystem = 0;
    m.root->RTR_VMGI.VMGI_MAT.STILL_TM.SetValue(2);
    m.stillAudioType = 0;
    EXPECT_EQ(m.GetStillDuration(1, 5, 0), kErrParam);
    EXPECT_EQ(m.GetStillDuration(2, 1, 0), kErrParam);
    Picture(1).MAP_TY = 4;
    EXPECT_EQ(m.GetStillDuration(1, 1, 0), kErrParam);
    // Picture 3 takes its length from additional audio, and entry number 0 names none. That is an
    // error in the disc data, hence kErrNavData; the still time is not used as a fallback.
    Picture(3).aaEntryNumber = 0;
    EXPECT_EQ(m.GetStillDuration(1, 3, 0), kErrNavData);
    m.root->S_AVFIT.S_AVFITI.S_AA_STI_Ns.SetValue(0);  // no additional audio on the disc
    EXPECT_EQ(m.GetStillDuration(1, 4, 0), kErrNavData);
}

TEST_F(IfoPosition, CellsDurationAndBoundaries) {
    // The third argument is a cell to stop before, and -1 means the whole program. Stopping before
    // cell 2 gives cell 1's 100 frames, and stopping before cell 1 gives 0.
    EXPECT_EQ(m.GetCellsDuration(0, 1, -1, 0), 150);
    EXPECT_EQ(m.GetCellsDuration(0, 1, 2, 0), 100);
    EXPECT_EQ(m.GetCellsDuration(0, 1, 1, 0), 0);
    EXPECT_EQ(m.GetCellsDuration(0, 1, 4, 0), kErrParam);
    EXPECT_EQ(m.GetCellsDuration(0, 3, -1, 0), kErrParam);
    EXPECT_EQ(m.GetCellsDuration(1, 1, -1, 0), 30);

    int32_t values[3] = {-7, -7, -7};
    // With capacity 0 the call returns the space needed and leaves the array alone. Two cells have
    // three boundaries, because the end of the last cell is listed too.
    EXPECT_EQ(m.GetCellBoundaryList(0, 1, 0, values), 3);
    EXPECT_EQ(values[0], -7);
    EXPECT_EQ(m.GetCellBoundaryList(0, 1, 3, values), 3);
    EXPECT_EQ(std::vector<int32_t>(values, values + 3), (std::vector<int32_t>{0, 100, 150}));
    EXPECT_EQ(m.GetCellBoundaryList(2, 1, 3, values), kErrParam);
}

TEST_F(IfoPosition, OffsetsOfCellsAndEntryPoints) {
    const CNdRtrPGCI& pl = m.root->UD_PGCIT.UD_PGCI_Array[0];
    EXPECT_EQ(m.GetCellStartOffset(pl, 1), 10);
    EXPECT_EQ(m.GetCellEndOffset(pl, 1), 40);
    EXPECT_EQ(m.GetCellVobLength(pl, 1), 100);
    EXPECT_EQ(m.GetEPOffsetInVob(pl, 1, 1), 5);
    EXPECT_EQ(m.GetEPOffsetInCell(pl, 1, 1), 5);
    EXPECT_EQ(m.GetEPOffsetInVob(pl, 1, 2), kErrParam);

    // In a still cell the same calls count pictures, not frames: the cell runs from picture 1 to
    // 4, its group holds 4, and the entry point sits on picture 3.
    EXPECT_EQ(m.GetCellStartOffset(Org(), 3), 1);
    EXPECT_EQ(m.GetCellEndOffset(Org(), 3), 4);
    EXPECT_EQ(m.GetCellVobLength(Org(), 3), 4);
    EXPECT_EQ(m.GetEPOffsetInVob(Org(), 3, 1), 3);
    EXPECT_EQ(m.GetEPOffsetInCell(Org(), 3, 1), 3);
    EXPECT_EQ(m.GetCellStartOffset(Org(), 9), kErrParam);
}

TEST_F(IfoPosition, FrameToCellPosition) {
    struct Row {
        int32_t selector, id, frame, forward;
        VrCellPosition want;
    };
    // For movies the time is the VOB's start plus the cell's start offset plus the frame: playlist
    // frame 5 in a cell starting at 10 gives 15 * kF525. For stills, ptmBase carries the picture
    // number in its top byte. With forward set, frame 59 already yields picture 2, which starts at
    // 60, while the offset stays 59.
    const std::vector<Row> rows{
        {0, 1, 99, 0, {0, 1, 1, 99, 99 * kF525, 0}},
        {0, 1, 100, 0, {0, 1, 2, 0, 1000 * kF625, 0}},
        {0, 1, 149, 0, {0, 1, 2, 49, 1049 * kF625, 0}},
        // Past the end: the last cell, the PTM held at the VOB's end.
        {0, 1, 200, 0, {0, 1, 2, 100, 1050 * kF625, 9}},
        {1, 1, 5, 0, {1, 1, 1, 5, 15 * kF525, 0}},
        // Still cell: pictures last 60, 30, 50, 50 frames.
        {0, 2, 0, 0, {0, 2, 3, 0, 1u << 24, 0}},
        {0, 2, 61, 0, {0, 2, 3, 61, 2u << 24, 0}},
        {0, 2, 60, 0, {0, 2, 3, 60, 2u << 24, 0}},
        {0, 2, 59, 1, {0, 2, 3, 59, 2u << 24, 0}},
        {0, 2, 500, 0, {0, 2, 3, 500, 4u << 24, 0}},
    };
    for (const Row& r : rows) {
        VrCellPosition got{};
        ASSERT_EQ(m.FrameToCellPosition(r.selector, r.id, r.frame, &got, r.forward), kOk) << r.frame;
        EXPECT_EQ(std::vector<uint32_t>({uint32_t(got.selector), uint32_t(got.id), uint32_t(got.cell),
                                         uint32_t(got.offset), got.ptmBase, got.ptmExtension}),
                  std::vector<uint32_t>({uint32_t(r.want.selector), uint32_t(r.want.id), uint32_t(r.want.cell),
                                         uint32_t(r.want.offset), r.want.ptmBase, r.want.ptmExtension}))
            << r.selector << "/" << r.id << " frame " << r.frame;
    }
    // An erased picture is skipped, so frame 0 now resolves to picture 2.
    Picture(1).TE = 1;
    VrCellPosition got{};
    ASSERT_EQ(m.FrameToCellPosition(0, 2, 0, &got, 0), kOk);
    EXPECT_EQ(got.ptmBase, 2u << 24);
    EXPECT_EQ(m.FrameToCellPosition(0, 5, 0, &got, 0), kErrParam);
}

TEST_F(IfoPosition, DataSizes) {
    EXPECT_EQ(m.GetVobDataSize(1, 1), 300);
    EXPECT_EQ(m.GetVobDataSize(1, 2), 7);
    // Per picture: video 10; own audio 4 (types 1, 3); additional audio 7
    // (types 2, 3).
    EXPECT_EQ(m.GetVobDataSize(2, 1), 10 + 14 + 17 + 21);
    EXPECT_EQ(m.GetVobDataSize(3, 1), kErrParam);
    EXPECT_EQ(m.GetVobDataSize(1, 3), kErrParam);
    // A program's size is the sum over its cells: 300 + 7 for the two movie VOBs, and 62 for the
    // still group.
    EXPECT_EQ(m.GetPGDataSize(1), 307);
    EXPECT_EQ(m.GetPGDataSize(2), 62);
    EXPECT_EQ(m.GetPGDataSize(3), kErrParam);
    m.root->ORG_PGCI.PGI_Array[1].C_Ns.SetValue(2);  // runs past the last cell
    EXPECT_EQ(m.GetPGDataSize(2), kErrNavData);
    // Pictures 3 and 4 can no longer find their additional audio, and the whole size fails instead
    // of returning a partial sum.
    m.root->S_AVFIT.S_AVFITI.S_AAFI_Ns.SetValue(0);
    EXPECT_EQ(m.GetVobDataSize(2, 1), kErrNavData);
}

}  // namespace
}  // namespace vr::ifo
