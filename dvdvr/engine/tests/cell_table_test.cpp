// Cell tables through the VRCt exports on a mounted disc whose tree is the
// small sample disc: loading, the list, the arithmetic, editing, the
// commercial-skip table and the table check.
#include <cstring>
#include <random>
#include <string>

#include "dvdvr/engine/VRCellTable/ct_table.h"
#include "dvdvr/engine/VRIfo/tests/sample_disc.h"
#include "dvdvr/engine/tests/cell_table_fixture.h"
#include "vr/vr_cell_table.h"

namespace vr::testing {
namespace {

using CellTableTest = CellTableFixture;

// A table is known to the engine by its address in the list of tables it handed out, not by its
// contents. The test tries handles and tables that were never listed, and ones that no longer are.
TEST_F(CellTableTest, LoadRefusalsAndUnknownTables) {
    int32_t err = 0;
    struct Row {
        VrDiscHandle* d;
        int32_t id;
        Result rc;
    };
    // A well-formed handle that was never mounted is refused just like a null one.
    VrDiscHandle stranger{};
    for (const Row& r : std::vector<Row>{{disc, 0, kErrParam}, {disc, 100, kErrParam}, {&stranger, 1, kErrParam},
                                         {nullptr, 1, kErrParam}, {disc, 3, kErrParam}}) {
        err = 0;
        EXPECT_EQ(VRCtLoad(r.d, 0, r.id, &err, 0), nullptr) << r.id;
        EXPECT_EQ(err, r.rc) << r.id;
    }
    // Program 2 exists but now has no cells, which gives a different error from an id that names
    // no program.
    ifo::IfoManager().root->ORG_PGCI.PGI_Array[1].C_Ns.SetValue(0);
    EXPECT_EQ(VRCtLoad(disc, 0, 2, &err, 0), nullptr);
    EXPECT_EQ(err, kErrGeneral);
    // A refused load must not leave a half-built table in the list.
    EXPECT_EQ(CtGetCellTableNum(), 0);

    VrCellTable* t = Load(0, 1);
    ASSERT_TRUE(t);
    EXPECT_EQ(CtGetCellTableNum(), 1);
    VrCellTable copy = *t;  // not a table the engine handed out
    EXPECT_EQ(VRCtFree(disc, &copy, 0), kErrParam);
    EXPECT_EQ(VRCtGetNumofCell(disc, &copy, 0), kErrParam);
    EXPECT_EQ(VRCtGetCellDuration(disc, &copy, 1, 0), kErrParam);
    // The source table is checked as well as the target, and the target keeps its two cells.
    EXPECT_EQ(VRCtInsertCt(disc, t, &copy, 0, 0), kErrParam);
    EXPECT_EQ(VRCtGetNumofCell(disc, t, 0), 2);
    EXPECT_EQ(VRCtFree(disc, t, 0), kOk);
    EXPECT_EQ(VRCtGetNumofCell(disc, t, 0), kErrParam);  // freed
    EXPECT_EQ(VRCtFree(disc, t, 0), kErrParam);
    // This export gives the same answer for any table, even the one just freed.
    EXPECT_EQ(VRCtGetDistanceofFirstFrame(disc, t, 0), kErrNotOffered);

    // Unmounting frees every table; a pointer held since is refused.
    VrCellTable* held = Load(1, 1);
    ASSERT_TRUE(held);
    VRDiscUnMount(disc, 0, 0);
    EXPECT_EQ(CtGetCellTableNum(), 0);
    int32_t again = 0;
    VrDiscHandle* remounted = Mount(kDrive, &again);
    ASSERT_TRUE(remounted);
    EXPECT_EQ(VRCtGetNumofCell(remounted, held, 0), kErrParam);
    // The old handle went with the unmount, so the fixture's pointer has to follow the new mount.
    disc = remounted;
}

// Frames count from 0 over the whole table, so cell 2 covers 100 to 149 and frame 150 belongs to
// no cell.
TEST_F(CellTableTest, PositionsAndDurations) {
    VrCellTable* t = Load(0, 1);  // 100 frames on VOB 1, 50 on VOB 2
    ASSERT_TRUE(t);
    struct Row {
        int32_t frame, cell;
    };
    for (const Row& r : std::vector<Row>{{0, 1}, {99, 1}, {100, 2}, {149, 2}, {150, kErrParam}, {-1, kErrParam}})
        EXPECT_EQ(VRCtGetCellId(disc, t, r.frame, 0), r.cell) << r.frame;
    EXPECT_EQ(VRCtGetCellDuration(disc, t, 2, 0), 50);
    // A cell number past the last and a cell number of 0 are refused with different codes.
    EXPECT_EQ(VRCtGetCellDuration(disc, t, 3, 0), kErrCellTable);
    EXPECT_EQ(VRCtGetCellDuration(disc, t, 0, 0), kErrParam);
    // The maximum is the position after the last frame, so maximum minus minimum is the cell's
    // length.
    EXPECT_EQ(VRCtGetMaxCellPos(disc, t, 1, 0), 100);
    EXPECT_EQ(VRCtGetMinCellPos(disc, t, 1, 0), 0);

    // The still program: pictures of 2 s (30 frames a second), own audio of
    // 30 frames, additional audio of 50 and both (additional counts).
    VrCellTable* still = Load(0, 2);
    ASSERT_TRUE(still);
    EXPECT_EQ(VRCtGetCellDuration(disc, still, 1, 0), 60 + 30 + 50 + 50);
    EXPECT_EQ(VRCtGetMaxCellPos(disc, still, 1, 0), 190);
    // Only the picture without audio follows the still time: 4 s at 30 frames a second are 120.
    // The other three last as long as their audio.
    ASSERT_EQ(VRSetStillTime(disc, 4, 0), kOk);
    EXPECT_EQ(VRCtGetCellDuration(disc, still, 1, 0), 120 + 30 + 50 + 50);
    ASSERT_EQ(VRCtGetNumofEPs(disc, still, 0), 1);
    // Pictures 1 and 2 now take 120 + 30 frames, so the entry point's frame moves although the
    // picture it marks does not.
    EXPECT_EQ(VRCtGetEPFrame(disc, still, 1, 0), 150);  // the first frame of picture 3
    // 625/50 pictures last 25 frames a second.
    reinterpret_cast<ifo::VrSVobSti*>(ifo::IfoManager().Caches()->sVobSti + 1)->video.TvSystem = ifo::kTv625;
    // At 25 frames a second the 4 s picture takes 100 frames, while the audio terms stay as they
    // were.
    EXPECT_EQ(VRCtGetCellDuration(disc, still, 1, 0), 100 + 30 + 50 + 50);
}

TEST_F(CellTableTest, CutSplitAndInsert) {
    VrCellTable* pl = Load(1, 1);  // frames 10..40 of VOB 1
    ASSERT_TRUE(pl);
    int32_t err = 0;
    // Frame 10 of the table is position 20 of the VOB, because the cell starts at 10. Taking one
    // frame from the middle leaves [10, 20) and [21, 40), which is 10 + 19 = 29 frames.
    VrCellTable* one = VRCtCutPartofCtAt(disc, pl, 10, 1, &err, 0);
    ASSERT_TRUE(one) << std::hex << err;
    EXPECT_EQ(VRCtGetNumofCell(disc, one, 0), 1);
    EXPECT_EQ(Total(one), 1);
    EXPECT_EQ(VRCtGetNumofCell(disc, pl, 0), 2);
    EXPECT_EQ(Total(pl), 29);
    EXPECT_EQ(pl->pCellInfo[0].endPos, 20u);
    EXPECT_EQ(pl->pCellInfo[1].startPos, 21u);

    // A range that ends on a cell start does not split that cell.
    VrCellTable* t = Movie({10, 20, 30});
    // The range [5, 10) ends where the second cell begins, so only the first cell is shortened and
    // the table holds 5, 20 and 30 frames.
    VrCellTable* head = VRCtCutPartofCtAt(disc, t, 5, 5, &err, 0);
    ASSERT_TRUE(head);
    EXPECT_EQ(VRCtGetNumofCell(disc, t, 0), 3);
    EXPECT_EQ(Total(t), 55);

    // Splitting: at the first frame of a cell there is nothing to split.
    EXPECT_EQ(VRCtSplitCellAt(disc, t, 5, 0), kErrNothingToSplit);
    // Frame 10 is now 5 frames into the 20-frame cell, so this one does split.
    EXPECT_EQ(VRCtSplitCellAt(disc, t, 10, 0), kOk);
    EXPECT_EQ(VRCtGetNumofCell(disc, t, 0), 4);
    // Splitting the whole table at its first frame would leave nothing in front, and that is a
    // parameter error, not kErrNothingToSplit.
    EXPECT_EQ(VRCtSplitCtAt(disc, t, 0, &err, 0), nullptr);
    EXPECT_EQ(err, kErrParam);

    // Inserting at position 0 keeps the target's picture, behind the source.
    VrCellTable* target = Movie({40});
    VrCellTable* source = Movie({25});
    EXPECT_EQ(VRCtSetRepPict(disc, target, 7, 0), 7);
    EXPECT_EQ(VRCtInsertCt(disc, target, source, 0, 0), kOk);
    // The 25 inserted frames come before the picture at 7, so it is found at 32; cutting the
    // inserted cell out again brings it back to 7.
    EXPECT_EQ(VRCtGetRepPict(disc, target, 0), 32);
    EXPECT_EQ(Total(target), 65);
    // Deleting the cell that holds the picture clears it; an earlier one shifts it.
    VrCellTable* front = VRCtCutCell(disc, target, 1, 1, &err, 0);
    ASSERT_TRUE(front);
    EXPECT_EQ(VRCtGetRepPict(disc, target, 0), 7);
    EXPECT_EQ(DeleteCell(*CtFindTable(target), 1, 1), kOk);
    EXPECT_EQ(target->repPictFrame, -1);

    // Entry points: one per frame, the second on the same frame is refused.
    VrCellTable* eps = Movie({100});
    EXPECT_EQ(VRCtSetEP(disc, eps, 40, 0), 1);
    // Entry points are kept in frame order and the call returns the new one's place: 20 goes in
    // front of 40, so both calls return 1 and 40 is later read as number 2.
    EXPECT_EQ(VRCtSetEP(disc, eps, 20, 0), 1);
    EXPECT_EQ(VRCtSetEP(disc, eps, 40, 0), kErrEntryPointExists);
    EXPECT_EQ(VRCtGetEPFrame(disc, eps, 2, 0), 40);
    VrCellTable* copy = VRCtCopyPartofCtAt(disc, eps, 0, 100, &err, 0);
    ASSERT_TRUE(copy);
    EXPECT_EQ(Total(copy), 100);
    EXPECT_EQ(VRCtGetNumofEPs(disc, copy, 0), 2);
    EXPECT_EQ(VRCtGetNumofEPs(disc, eps, 0), 2);
}

// The pictures start at frames 0, 60, 90 and 140. A frame inside a picture stands for the whole
// picture, so marks move to its start and a second mark on any of its frames is a duplicate.
TEST_F(CellTableTest, StillPicturesAreSplitAndMarkedWhole) {
    VrCellTable* still = Load(0, 2);  // pictures of 60, 30, 50 and 50 frames
    ASSERT_TRUE(still);
    EXPECT_EQ(VRCtSetEP(disc, still, 100, 0), kErrEntryPointExists);  // inside picture 3, marked already
    EXPECT_EQ(VRCtSetEP(disc, still, 70, 0), 1);                      // picture 2
    EXPECT_EQ(VRCtSetEP(disc, still, 89, 0), kErrEntryPointExists);
    // The answer is the frame actually used, the start of picture 3.
    EXPECT_EQ(VRCtSetRepPict(disc, still, 100, 0), 90);
    // Inside a picture the split falls at its end.
    ASSERT_EQ(VRCtSplitCellAt(disc, still, 70, 0), kOk);
    ASSERT_EQ(VRCtGetNumofCell(disc, still, 0), 2);
    // Still cells count pictures from 1 and their end is included: pictures 1 and 2 here, 3 and 4
    // in the next cell. Movie cells instead end one position past their last frame.
    EXPECT_EQ(still->pCellInfo[0].endPos, 2u);
    EXPECT_EQ(still->pCellInfo[1].startPos, 3u);
    EXPECT_EQ(VRCtGetCellDuration(disc, still, 1, 0), 90);
    EXPECT_EQ(VRCtSplitCellAt(disc, still, 90, 0), kErrNothingToSplit);
}

TEST_F(CellTableTest, VobuBoundaries) {
    VrCellTable* t = Load(0, 1);  // VOB 1: VOBUs start at 0, 15, 30; VOB 2 at 0 and 13
    ASSERT_TRUE(t);
    // With no buffer the call only counts, which is how a caller learns the size to allocate.
    const int32_t n = VRCtGetVOBUBoundaryList(disc, t, 0, nullptr, 0);
    ASSERT_EQ(n, 5);
    std::vector<int32_t> list(size_t(n), -7);
    // A buffer one entry too small still gets the full count as answer but nothing is written, as
    // the filler -7 shows.
    EXPECT_EQ(VRCtGetVOBUBoundaryList(disc, t, n - 1, list.data(), 0), n);
    EXPECT_EQ(list[0], -7);
    EXPECT_EQ(VRCtGetVOBUBoundaryList(disc, t, n, list.data(), 0), n);
    // Boundaries are frames of the table, so those of VOB 2 are shifted by the 100 frames in front
    // of it.
    EXPECT_EQ(list, (std::vector<int32_t>{0, 15, 30, 100, 113}));
    // Type 0 picks the nearest boundary, type 1 the next one strictly after the frame and type 2
    // the last one strictly before it. Frame 7 is 7 from 0 and 8 from 15, so it goes back, and
    // frame 8 goes forward. With no boundary on the wanted side the call fails.
    struct Row {
        int32_t type, frame, boundary;
    };
    for (const Row& r : std::vector<Row>{{0, 7, 0},
                                         {0, 8, 15},
                                         {1, 15, 30},
                                         {2, 15, 0},
                                         {2, 0, kErrParam},
                                         {1, 113, kErrParam},
                                         {0, 150, 113},
                                         {3, 1, kErrParam}})
        EXPECT_EQ(VRCtGetVOBUBoundary(disc, t, r.type, r.frame, 0), r.boundary) << r.type << "/" << r.frame;
}

TEST_F(CellTableTest, CommercialSkip) {
    struct Mark {
        int32_t frame;
        const char* text;
    };
    // The total counts the frames that remain. Each map entry gives a kept range in the shortened
    // table's frames and the frames skipped just before it, so an empty range can stand at either
    // end.
    struct Row {
        const char* what;
        uint32_t length;
        std::vector<Mark> marks;
        int32_t total;
        std::vector<VrCmSkipEntry> map;
    };
    // The words are found anywhere in a text, and a block without an end runs to the end of the
    // table: 1000 - 400 = 600 frames skipped. A block of 9000 frames is the longest that is
    // skipped; at 9001 its frames stay, though the map still breaks at both marks.
    const std::vector<Row> rows{
        {"block at the start", 1000, {{0, "CM-IN"}, {300, "CM-OUT"}}, 700, {{0, 0, 0}, {0, 700, 300}}},
        {"no end", 1000, {{400, "xCM-INx"}}, 400, {{0, 400, 0}, {400, 400, 600}}},
        {"9000 frames skipped", 20000, {{1000, "CM-IN"}, {10000, "CM-OUT"}}, 11000, {{0, 1000, 0}, {1000, 11000, 9000}}},
        {"9001 frames kept",
         20000,
         {{1000, "CM-IN"}, {10001, "CM-OUT"}},
         20000,
         {{0, 1000, 0}, {1000, 10001, 0}, {10001, 20000, 0}}},
        {"both words in one text", 1000, {{100, "CM-IN CM-OUT"}, {300, "CM-OUT"}}, 1000,
         {{0, 100, 0}, {100, 1000, 0}}},
    };
    for (const Row& r : rows) {
        VrCellTable* t = Movie({r.length});
        for (const Mark& m : r.marks) {
            // The returned number is used for the text at once, because a later entry point set in
            // front of it would shift it.
            const int32_t ep = VRCtSetEP(disc, t, m.frame, 0);
            ASSERT_GT(ep, 0) << r.what;
            SetText(t, ep, m.text);
        }
        VrCmSkipMap map;
        int32_t err = 0;
        CtTable* skip = CtGetCMSkipCellTable(CtFindTable(t), &map, &err);
        ASSERT_TRUE(skip) << r.what << std::hex << err;
        EXPECT_EQ(CtGetTotalDuration(*skip), r.total) << r.what;
        ASSERT_EQ(map.entries.size(), r.map.size()) << r.what;
        for (size_t i = 0; i < r.map.size(); ++i)
            EXPECT_EQ(std::memcmp(&map.entries[i], &r.map[i], sizeof r.map[i]), 0)
                << r.what << " entry " << i << ": " << map.entries[i].keptStart << "," << map.entries[i].keptEnd << ","
                << map.entries[i].skippedBefore;
    }
    // A mark of type 0 is no mark.
    VrCellTable* t = Movie({1000});
    ASSERT_EQ(VRCtSetEP(disc, t, 10, 0), 1);
    // The text is written straight into the entry point, past VRCtSetEPText, so its type stays 0.
    std::memcpy(CtFindTable(t)->eps[0].ascii, "CM-IN", 5);
    VrCmSkipMap map;
    int32_t err = 0;
    // Null with an error of 0 means there is nothing to skip, so callers have to look at both.
    EXPECT_EQ(CtGetCMSkipCellTable(CtFindTable(t), &map, &err), nullptr);
    EXPECT_EQ(err, 0);
}

// The check repairs what it can put right on its own, such as the picture frame, and refuses
// tables whose cells or entry points contradict each other. Each row spoils one value of a valid
// table of 100 and 50 frames.
TEST_F(CellTableTest, CheckRepairsAndRefusals) {
    struct Row {
        const char* what;
        void (*spoil)(CtTable&);
        Result rc;
    };
    const std::vector<Row> rows{
        {"picture past the end", [](CtTable& t) { t.RepPict() = 500; }, kOk},
        {"duration", [](CtTable& t) { t.cells[0].duration = 7; }, kErrCellTable},
        {"VOB number", [](CtTable& t) { t.cells[0].vobId = 0; }, kErrCellTable},
        {"cell type", [](CtTable& t) { t.cells[0].cellType = 2; }, kErrCellTable},
        {"range", [](CtTable& t) { t.cells[0].maxCellPos = 10; }, kErrCellTable},
        {"entry point cell", [](CtTable& t) { t.eps[0].cellId = 3; }, kErrCellTable},
        {"entry point frame", [](CtTable& t) { t.eps[0].frame = 101; }, kErrCellTable},
    };
    for (const Row& r : rows) {
        VrCellTable* t = Movie({100, 50});
        ASSERT_EQ(VRCtSetEP(disc, t, 20, 0), 1);
        CtTable& ct = *CtFindTable(t);
        r.spoil(ct);
        EXPECT_EQ(CTCheck(&ct), r.rc) << r.what;
        // The dump is called whatever the check answered, so it has to cope with spoilt values.
        CtDumpCellTable(&ct);
    }
    VrCellTable* t = Movie({100, 50});
    CtTable& ct = *CtFindTable(t);
    ct.RepPict() = 500;
    ASSERT_EQ(CTCheck(&ct), kOk);
    // A picture frame past the end is brought back to the table's length, 100 + 50, and not to the
    // last frame, 149.
    EXPECT_EQ(ct.RepPict(), 150);
    // An entry point on a movie cell's end moves back a frame; one repeating
    // the first entry point's position goes.
    ct.eps = {VrEpInfo{0, 1, 100, {}, {}}, VrEpInfo{0, 2, 0, {}, {}}, VrEpInfo{0, 1, 99, {}, {}}};
    std::memset(ct.eps[0].ascii, 'A', 64);
    std::memset(ct.eps[0].last, 'B', 64);
    ASSERT_EQ(CTCheck(&ct), kOk);
    ASSERT_EQ(ct.NumEPs(), 2);
    EXPECT_EQ(ct.eps[0].frame, 99);
    EXPECT_EQ(ct.eps[1].cellId, 2);
    CtDumpCellTable(&ct);  // texts without a zero byte are printed bounded
    uint8_t text[128];
    // All 128 bytes are filled, so a text without a terminating zero has to be accepted too.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(VRCtSetEPText(disc, t, 1, text, 0), kOk);
}

// Random edits on tables of the sample disc keep the check passing and the
// frames conserved; a saved table reloads as it was.
TEST_F(CellTableTest, RandomEditsConserveFramesAndReload) {
    // The fixed seed gives the same edits on each run, so a failure can be repeated from the round
    // and step it prints.
    std::mt19937 random(26);
    for (int round = 0; round < 40; ++round) {
        VrCellTable* t = Load(0, 1 + round % 2);
        ASSERT_TRUE(t);
        for (int step = 0; step < 6; ++step) {
            const int32_t total = Total(t);
            // Later lines divide by the total, so an empty table has to stop the test here.
            ASSERT_GT(total, 0);
            const int32_t start = int32_t(random() % uint32_t(total));
            // The length is between 1 and the frames left after start, so the range never runs
            // past the end.
            const int32_t length = 1 + int32_t(random() % uint32_t(total - start));
            int32_t err = 0;
            VrCellTable* part = nullptr;
            switch (random() % 4) {
            case 0:
                part = VRCtCopyPartofCtAt(disc, t, start, length, &err, 0);
                if (part) EXPECT_EQ(Total(t), total);
                break;
            case 1:
                part = VRCtCutPartofCtAt(disc, t, start, length, &err, 0);
                // A cut may take the whole table, and an empty table's total may be no frame
                // count, so it is taken as 0.
                if (part) EXPECT_EQ(Total(part) + (Total(t) > 0 ? Total(t) : 0), total);
                break;
            case 2:
                part = VRCtSplitCtAt(disc, t, start, &err, 0);
                // A split at frame 0 is refused and returns no part, so sums are only compared
                // when there is one.
                if (part) EXPECT_EQ(Total(part) + Total(t), total);
                break;
            default: {
                // The other table can be of the other kind, so movie and still cells get mixed.
                VrCellTable* other = Load(0, 1 + int(random() % 2));
                ASSERT_TRUE(other);
                const int32_t added = Total(other);
                ASSERT_EQ(VRCtInsertCtAt(disc, t, other, start, 0), kOk);
                EXPECT_EQ(Total(t), total + added);
                VRCtFree(disc, other, 0);
            }
            }
            if (part) {
                EXPECT_EQ(CTCheck(CtFindTable(part)), kOk);
                // Put the part back at the end so the table stays whole.
                if (VRCtGetNumofCell(disc, t, 0) == 0) ASSERT_EQ(VRCtInsertCt(disc, t, part, 0, 0), kOk);
                else ASSERT_EQ(VRCtInsertCtAt(disc, t, part, Total(t), 0), kOk);
                VRCtFree(disc, part, 0);
            }
            ASSERT_EQ(CTCheck(CtFindTable(t)), kOk) << round << "/" << step;
        }
        // One save is enough to test the round trip. Saved under id -1, the table becomes a new
        // playlist, which is then read back as number 3.
        if (round == 0) {
            ASSERT_EQ(VRCtVerifyCellTable(disc, -1, t, 0), kOk);
            ASSERT_EQ(VRCtSave(disc, -1, t, 0), kOk);
            VrCellTable* back = Load(1, 3);
            ASSERT_TRUE(back);
            // The counts must agree before the loop indexes both cell arrays by the same number.
            ASSERT_EQ(back->numCells, t->numCells);
            for (int32_t i = 0; i < t->numCells; ++i) {
                EXPECT_EQ(back->pCellInfo[i].startPos, t->pCellInfo[i].startPos);
                EXPECT_EQ(back->pCellInfo[i].endPos, t->pCellInfo[i].endPos);
            }
        }
        VRCtFree(disc, t, 0);
    }
}

}  // namespace
}  // namespace vr::testing
