#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dvdvr/engine/VRIfo/tests/sample_disc.h"

namespace vr::ifo {
namespace {

// Program 1: VOB 1 (100 frames in VOBUs of 10) and VOB 2 (50 frames in
// VOBUs of 10); program 2: a still cell of pictures lasting 60, 30, 50 and
// 50 frames; playlist 1: frames 10..40 of VOB 1.
class Timelines : public testing::SampleDisc {
protected:
    void SetUp() override {
        SampleDisc::SetUp();
        for (int vob : {1, 2}) {
            auto vobus = testing::List<VrVobuEntry>(
                kTagVobuEntry, std::vector<VrVobuEntry>(vob == 1 ? 10 : 5, VrVobuEntry{0, 20, 5}));
            ASSERT_EQ(VrTaggedListRef(*FindListKind(kTagVobuEntry), Vob(vob).vobu).Assign(testing::Head(vobus)), kOk);
        }
    }
    std::vector<int32_t> List(int32_t selector, int32_t id, int32_t start, int32_t length) {
        const int32_t n = m.FindVOBUBoundaryList(selector, id, start, length, 0, nullptr);
        if (n < 0) return {n};
        std::vector<int32_t> out(size_t(n), -7);
        EXPECT_EQ(m.FindVOBUBoundaryList(selector, id, start, length, n, out.data()), n);
        return out;
    }
};

TEST_F(Timelines, WholeAndVisibleFrames) {
    Vob(1).TE = 1;       // program 1: only its 50 frames of VOB 2 are visible
    Picture(2).TE = 1;   // program 2: pictures at 0..60, (60..90), 90..140, 140..190
    struct Row {
        int32_t selector, id, whole, visible;
    };
    for (const Row& r : std::vector<Row>{{0, 1, 110, 10},
                                         {0, 1, 100, 0},
                                         {0, 1, 150, 50},
                                         {0, 2, 0, 0},
                                         {0, 2, 100, 70},
                                         {0, 2, 140, 110},
                                         {0, 2, 190, 160}}) {
        EXPECT_EQ(m.WholeToVisibleFrame(r.selector, r.id, r.whole), r.visible) << r.id << "/" << r.whole;
        EXPECT_EQ(m.VisibleToWholeFrame(r.selector, r.id, r.visible), r.whole) << r.id << "/" << r.visible;
    }
    EXPECT_EQ(m.WholeToVisibleFrame(0, 1, 20), kErrTempErased);
    EXPECT_EQ(m.WholeToVisibleFrameClamped(0, 1, 20), 0);
    EXPECT_EQ(m.WholeToVisibleFrame(0, 2, 70), 60);  // inside the erased picture
    EXPECT_EQ(m.WholeToVisibleFrame(0, 1, -1), -1);   // no representative picture
    EXPECT_EQ(m.WholeToVisibleFrame(0, 1, -2), kErrParam);
    EXPECT_EQ(m.VisibleToWholeFrame(0, 1, 151), kErrParam);
    EXPECT_EQ(m.VisibleToWholeFrame(0, 3, 0), kErrParam);

    Picture(1).TE = 1;  // visible frame 0 is picture 3
    EXPECT_EQ(m.VisibleToWholeFrame(0, 2, 0), 90);
    VrCellPosition pos{};
    ASSERT_EQ(m.VisibleFrameToCellPosition(0, 2, 0, &pos), kOk);
    EXPECT_EQ(pos.cell, 3);
    EXPECT_EQ(pos.ptmBase, 3u << 24);

    // Visible cell numbers: VOB 2's cell is program 1's first visible cell;
    // program 2's still cell holds two runs (pictures 3 and 4 after 1 and 2
    // are erased: one run) and, with picture 3 erased too, still one.
    EXPECT_EQ(m.VisibleCellToCell(0, 1, 1, nullptr), 2);
    EXPECT_EQ(m.VisibleCellToCell(0, 1, 2, nullptr), kErrNavData);
    EXPECT_EQ(m.VisibleCellToCell(0, 1, 0, nullptr), kErrParam);
    Picture(1).TE = 0;
    EXPECT_EQ(m.VisibleCellToCell(0, 2, 2, nullptr), 1);
    EXPECT_EQ(m.VisibleCellToCell(0, 2, 3, nullptr), kErrNavData);
}

TEST_F(Timelines, BoundaryNearAFrame) {
    struct Row {
        int32_t type, frame, want;
    };
    for (const Row& r : std::vector<Row>{{0, 20, 20},
                                         {1, 20, 30},
                                         {2, 20, 10},
                                         {0, 24, 20},
                                         {0, 25, 20},  // a tie takes the earlier boundary
                                         {0, 26, 30},
                                         {1, 24, 30},
                                         {2, 24, 20},
                                         {2, 0, kErrParam},
                                         {1, 0, 10},
                                         {1, 150, kErrParam},
                                         {0, 150, 150},
                                         {2, 150, 140},
                                         {0, 151, kErrParam},
                                         {2, 100, 90},
                                         {1, 100, 110}})
        EXPECT_EQ(m.FindVOBUBoundary(0, 1, r.type, r.frame, 0), r.want) << r.type << "/" << r.frame;

    // Still pictures: boundaries at 0, 60, (90), 140 and 190; picture 2 erased.
    Picture(2).TE = 1;
    EXPECT_EQ(m.FindVOBUBoundary(0, 2, 0, 100, 0), 60);   // visible 70
    EXPECT_EQ(m.FindVOBUBoundary(0, 2, 1, 100, 0), 110);
    EXPECT_EQ(m.FindVOBUBoundary(0, 2, 2, 0, 0), kErrParam);
}

TEST_F(Timelines, BoundaryLists) {
    std::vector<int32_t> all;
    for (int32_t f = 0; f <= 150; f += 10) all.push_back(f);
    EXPECT_EQ(List(0, 1, 0, 150), all);
    EXPECT_EQ(List(0, 1, 90, 20), (std::vector<int32_t>{90, 100, 110}));  // the cell start once
    EXPECT_EQ(List(0, 1, 95, 10), (std::vector<int32_t>{100}));
    EXPECT_EQ(List(0, 1, 100, 51), (std::vector<int32_t>{kErrParam}));
    EXPECT_EQ(List(1, 1, 0, 30), (std::vector<int32_t>{0, 10, 20, 30}));  // the playlist starts at frame 10

    // Too small an array: the count, and the array untouched.
    int32_t few[3] = {-7, -7, -7};
    EXPECT_EQ(m.FindVOBUBoundaryList(0, 1, 0, 150, 3, few), 16);
    EXPECT_EQ(few[0], -7);

    // An erased VOB lists nothing inside its cell.
    Vob(1).TE = 1;
    EXPECT_EQ(List(0, 1, 0, 150), (std::vector<int32_t>{0, 10, 20, 30, 40, 50}));
    Vob(1).TE = 0;

    // Still cells: picture boundaries of the visible pictures, counted from
    // the cell's first picture.
    Picture(2).TE = 1;
    EXPECT_EQ(List(0, 2, 0, 190), (std::vector<int32_t>{0, 60, 110, 160}));
    m.root->ORG_PGCI.CI_Array[2].S_CI().S_C_GI.S_S_VOB_ENTN.SetValue(3);
    EXPECT_EQ(List(0, 2, 0, 100), (std::vector<int32_t>{0, 50, 100}));
}

TEST_F(Timelines, BoundariesOfOneObject) {
    // Counting gives at least what a listing stores.
    Picture(2).TE = 1;
    struct Row {
        int32_t kind, number, first, length, count;
        std::vector<int32_t> listed;
    };
    for (const Row& r : std::vector<Row>{{0, 1, 0, 100, 11, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
                                         {0, 1, 25, 20, 3, {30, 40}},
                                         {0, 1, 50, INT32_MAX, 6, {50, 60, 70, 80, 90, 100}},
                                         {0, 2, 0, 50, 6, {0, 10, 20, 30, 40, 50}},
                                         {1, 1, 1, 4, 4, {0, 60, 110, 160}},
                                         {1, 1, 3, 2, 3, {60, 110, 160}},
                                         {1, 1, 2, 1, 1, {}},
                                         {1, 1, 1, 0, 1, {0}}}) {
        EXPECT_EQ(m.ListCellBoundaries(r.kind, r.number, r.first, r.length, 0, nullptr, 0, 0), r.count)
            << r.kind << "/" << r.first;
        std::vector<int32_t> got(20, -7);
        const int32_t n = m.ListCellBoundaries(r.kind, r.number, r.first, r.length, 20, got.data(), 0, 0);
        got.resize(size_t(n < 0 ? 0 : n));
        EXPECT_EQ(got, r.listed) << r.kind << "/" << r.first;
        EXPECT_LE(n, r.count);
    }
    int32_t two[2];
    EXPECT_EQ(m.ListCellBoundaries(0, 1, 0, 100, 2, two, 0, 1000), 2);
    EXPECT_EQ(two[1], 1010);
    EXPECT_EQ(m.ListCellBoundaries(1, 1, 3, 3, 0, nullptr, 0, 0), kErrParam);  // past picture 4
    EXPECT_EQ(m.ListCellBoundaries(2, 1, 0, 1, 0, nullptr, 0, 0), kErrParam);
    EXPECT_EQ(m.ListCellBoundaries(0, 1, 0, 1, 2, two, -1, 0), kErrParam);
    Vob(1).TE = 1;
    EXPECT_EQ(m.ListCellBoundaries(0, 1, 0, 100, 0, nullptr, 0, 0), 0);
    EXPECT_EQ(m.ListCellBoundaries(0, 3, 0, 100, 2, two, 0, 0), 0);  // no such VOB
}

}  // namespace
}  // namespace vr::ifo
