// Deleting, merging and splitting programs on a recorded disc of the fake
// file-system plug-in, with failures injected at its calls: whatever
// fails, no cell, playlist cell or marker is left naming an object that no
// longer holds its data, and no stale tree is written over a changed disc.
#include <cstring>
#include <string>
#include <vector>

#include "dvdvr/engine/tests/edit_fixture.h"

namespace vr::testing {
namespace {

class PgPlEditTest : public EditTest {};

TEST_F(PgPlEditTest, DeletingAProgramUnderEachPlaylistPolicy) {
    struct Case {
        int32_t type;
        int32_t playlistTo;  // the playlist plays programs 1..playlistTo
        Result result;
        int32_t programs, playlists;
        std::vector<int32_t> counters;
    };
    for (const Case c : {Case{0, 1, kErrUsedByPlaylist, 3, 1, {0, 0, 0, 0}},
                         Case{1, 1, kOk, 2, 0, {1, 1, 0, 800}},
                         Case{1, 2, kOk, 2, 1, {0, 1, 1, 800}},
                         Case{2, 2, kOk, 2, 0, {1, 1, 0, 800}}}) {
        SCOPED_TRACE(::testing::PrintToString(c.type) + "/" + ::testing::PrintToString(c.playlistTo));
        SetUp();
        MakePlaylist(1, c.playlistTo);
        ifo::VrDeleteResult r{{7, 8}, 9, 9, 9, 9};
        EXPECT_EQ(M().DeletePGPL(disc, 0, 1, c.type, &r), c.result);
        EXPECT_EQ((std::vector<int32_t>{r.playlistsDeleted, r.cellsRemoved, r.playlistsChanged, r.dataSize}),
                  c.counters);
        EXPECT_EQ(r.callerWords[0] + r.callerWords[1], 15);
        EXPECT_EQ(Programs(), c.programs);
        EXPECT_EQ(Playlists(), c.playlists);
        ExpectTreeMatchesDisc("after the deletion");
        if (c.result == kOk) ExpectStoredImageMatchesDisc("after the deletion");
        TearDown();
    }
}

TEST_F(PgPlEditTest, MarkersFollowDeletedAndMergedPrograms) {
    // The disc picture in program 3 stays on its frame in what becomes
    // program 2; the resume marker in the deleted program goes.
    ASSERT_EQ(M().SetDiscRepPict({0, 3, 45}), kOk);
    ASSERT_EQ(M().SetResumeMarker(0, 2, 10), kOk);
    ASSERT_EQ(M().DeletePGPL(disc, 0, 2, 1, &result), kOk);
    ifo::VrPgPlPosition at{};
    ASSERT_EQ(M().GetDiscRepPict(&at), kOk);
    EXPECT_EQ((std::vector<int32_t>{at.selector, at.id, at.frame}), (std::vector<int32_t>{0, 2, 45}));
    EXPECT_EQ(M().GetResumeMarker(&at), kErrParam);
    ExpectStoredImageMatchesDisc("after the deletion");

    // Merging: a marker in the last merged program moves to the first.
    RecordMovie(Delivery());
    ASSERT_EQ(M().SetResumeMarker(0, 3, 20), kOk);
    ASSERT_EQ(M().MergePGs(1, 3), kOk);
    EXPECT_EQ(Programs(), 1);
    EXPECT_EQ(Cells(1), 3);
    ASSERT_EQ(M().GetResumeMarker(&at), kOk);
    EXPECT_EQ((std::vector<int32_t>{at.selector, at.id, at.frame}), (std::vector<int32_t>{0, 1, 260}));
    ExpectStoredImageMatchesDisc("after the merge");
    EXPECT_EQ(M().MergePGs(1, 1), kErrParam);
}

TEST_F(PgPlEditTest, DeletingTheOnlyProgramStartsTheDiscAfreshWithItsSettings) {
    ASSERT_EQ(M().DeletePGPL(disc, 0, 3, 1, &result), kOk);
    ASSERT_EQ(M().DeletePGPL(disc, 0, 2, 1, &result), kOk);
    uint8_t name[128] = "My disc";
    std::memcpy(name + 64, "Other", 5);
    ASSERT_EQ(M().SetDiscRepName(name), kOk);
    ASSERT_EQ(M().SetStillTime(7), kOk);
    auto& mat = M().root->RTR_VMGI.VMGI_MAT;
    mat.CHRS.SetValue(0x11);
    mat.TM_ZONE.TZ_TY.SetValue(1);
    mat.TM_ZONE.TZ_OFFSET.SetValue(120);

    ASSERT_EQ(M().DeletePGPL(disc, 0, 1, 1, &result), kOk);
    EXPECT_EQ(result.dataSize, 800);
    ExpectStoredImageMatchesDisc("after the last deletion");
    EXPECT_EQ(Programs(), 0);
    EXPECT_EQ(objects(kDrive, 2), 0);
    uint8_t kept[128];
    ASSERT_EQ(M().GetDiscRepName(kept), kOk);
    EXPECT_EQ(std::vector<uint8_t>(kept, kept + 128), std::vector<uint8_t>(name, name + 128));
    const auto& now = M().root->RTR_VMGI.VMGI_MAT;
    EXPECT_EQ(now.STILL_TM.GetValue(), 7u);
    EXPECT_EQ(now.CHRS.GetValue(), 0x11u);
    int32_t tz[2] = {};
    ASSERT_EQ(M().GetTimeZone(tz), kOk);
    EXPECT_EQ((std::vector<int32_t>{tz[0], tz[1]}), (std::vector<int32_t>{1, 120}));
}

TEST_F(PgPlEditTest, APlaylistThatStillPlaysTheProgramIsRefusedBeforeTheDiscChanges) {
    MakePlaylist(2, 2);
    // The playlist's cell names VOB 1 as well: no policy removes it.
    auto& cell = M().root->UD_PGCIT.UD_PGCI_Array[0].CI_Array[0].M_CI.M_C_GI;
    cell.M_VOBI_SRPN.SetValue(1);
    EXPECT_EQ(M().DeletePG(1), kErrNavData);
    EXPECT_EQ(objects(kDrive, 2), 3);
    EXPECT_EQ(M().discChanged, 0);
    EXPECT_EQ(Programs(), 3);
}

// Each plug-in call of a deletion of a program of two VOBs, and the commit,
// fails in turn.
TEST_F(PgPlEditTest, FailuresDuringAProgramDeletion) {
    struct Case {
        const char* call;
        int32_t after;  // normal calls before the failure
        Result result;
        int32_t programs, vobs;
        bool committed;
    };
    for (const Case c : {Case{"PiFsioDeleteObject", 0, -7, 2, 3, true},
                         Case{"PiFsioDeleteObject", 1, -7, 1, 2, true},
                         Case{"PiFsioWriteIfo", 0, -7, 1, 1, false},
                         Case{"PiFsioReadIfo", 0, -7, 1, 1, false}}) {
        SCOPED_TRACE(std::string(c.call) + "/" + ::testing::PrintToString(c.after));
        SetUp();
        ASSERT_EQ(M().SetDiscRepPict({0, 3, 30}), kOk);
        ASSERT_EQ(M().MergePGs(1, 2), kOk);
        fs.Inject(c.call, -7, fs.Calls(c.call) + c.after, 1);
        EXPECT_EQ(M().DeletePGPL(disc, 0, 1, 1, &result), c.result);
        fs.Reset();
        EXPECT_EQ(Programs(), c.programs);
        EXPECT_EQ(int32_t(ifo::ListCount(Caches().mVobi)), c.vobs);
        ExpectTreeMatchesDisc("after the failure");
        if (c.committed) {
            EXPECT_EQ(M().state, ifo::kStateWritable);
            ExpectStoredImageMatchesDisc("after the failure");
        } else {
            // The caller's rollback keeps the tree that matches the disc.
            EXPECT_EQ(M().state, ifo::kStateWriteProtected);
            EXPECT_EQ(M().RollbackEdit(), kErrWriteProtected);
            ExpectTreeMatchesDisc("after the rollback");
        }
        TearDown();
    }
}

TEST_F(PgPlEditTest, SplittingAProgramInsideOneVobSplitsTheVobAndCommits) {
    SplitFirstCell(60);
    MakePlaylist(1, 1);
    ASSERT_EQ(M().SetResumeMarker(0, 1, 90), kOk);
    M().root->ORG_PGCI.PGI_Array[0].THM_PTRI.CN.SetValue(2);

    ASSERT_EQ(M().SplitPGbyCell(1, 1), kOk);
    EXPECT_EQ(M().dirty, 0);  // committed
    EXPECT_EQ(Programs(), 4);
    EXPECT_EQ(objects(kDrive, 2), 4);
    EXPECT_EQ(M().root->ORG_PGCI.PGI_Array[0].THM_PTRI.CN.GetValue(), 0xFFFFu);
    EXPECT_EQ(M().root->ORG_PGCI.PGI_Array[1].THM_PTRI.CN.GetValue(), 2u);
    ifo::VrPgPlPosition at{};
    ASSERT_EQ(M().GetResumeMarker(&at), kOk);
    EXPECT_EQ((std::vector<int32_t>{at.selector, at.id, at.frame}), (std::vector<int32_t>{0, 2, 30}));
    // The playlist plays both parts, each from its own VOB.
    ASSERT_EQ(M().GetNumofCells(1, 1), 2);
    ExpectTreeMatchesDisc("after the split");
    ExpectStoredImageMatchesDisc("after the split");

    // A program of one cell, or a count of all its cells, is refused.
    EXPECT_EQ(M().SplitPGbyCell(1, 1), kErrParam);
    SplitFirstCell(30);
    EXPECT_EQ(M().SplitPGbyCell(1, 2), kErrParam);
    EXPECT_EQ(M().SplitPGbyCell(1, 0), kErrParam);
}

TEST_F(PgPlEditTest, FailuresDuringAProgramSplit) {
    struct Case {
        const char* call;
        Result result;
        int32_t programs, vobs;
        int32_t state;
    };
    for (const Case c : {Case{"PiFsedSplitObject", -7, 3, 3, ifo::kStateWritable},
                         Case{"PiFsioWriteIfo", -7, 4, 4, ifo::kStateWriteProtected},
                         Case{"PiFsioReadIfo", -7, 4, 4, ifo::kStateWriteProtected}}) {
        SCOPED_TRACE(c.call);
        SetUp();
        SplitFirstCell(60);
        MakePlaylist(1, 1);
        fs.Inject(c.call, -7, fs.Calls(c.call), 1);
        EXPECT_EQ(M().SplitPGbyCell(1, 1), c.result);
        fs.Reset();
        EXPECT_EQ(Programs(), c.programs);
        EXPECT_EQ(int32_t(ifo::ListCount(Caches().mVobi)), c.vobs);
        EXPECT_EQ(M().state, c.state);
        ExpectTreeMatchesDisc("after the failure");
        if (c.state == ifo::kStateWriteProtected) EXPECT_EQ(M().RollbackEdit(), kErrWriteProtected);
        TearDown();
    }
}

TEST_F(PgPlEditTest, FailuresWhileDeletingTheOnlyProgram) {
    struct Case {
        const char* call;
        bool committed;
    };
    for (const Case c : {Case{"PiFsedInitialize", true}, Case{"PiFsioWriteIfo", false}}) {
        SCOPED_TRACE(c.call);
        SetUp();
        ASSERT_EQ(M().MergePGs(1, 3), kOk);
        fs.Inject(c.call, -7, fs.Calls(c.call), 1);
        EXPECT_EQ(M().DeletePGPL(disc, 0, 1, 1, &result), -7);
        fs.Reset();
        // The objects are gone either way, and so is the program.
        EXPECT_EQ(Programs(), 0);
        EXPECT_EQ(objects(kDrive, 2), 0);
        ExpectTreeMatchesDisc("after the failure");
        if (c.committed) {
            ExpectStoredImageMatchesDisc("after the failure");
        } else {
            EXPECT_EQ(M().state, ifo::kStateWriteProtected);
            EXPECT_EQ(M().RollbackEdit(), kErrWriteProtected);
        }
        TearDown();
    }
}

TEST_F(PgPlEditTest, SplittingAProgramBetweenStillsOfOneGroup) {
    RecordFourStills();
    ASSERT_EQ(Programs(), 4);
    SplitCellOf(4, 3);
    const int32_t secondStart = M().GetCellsDuration(0, 4, 5, 0);
    ASSERT_EQ(M().SetResumeMarker(0, 4, secondStart + 1), kOk);

    ASSERT_EQ(M().SplitPGbyCell(4, 1), kOk);
    EXPECT_EQ(Programs(), 5);
    EXPECT_EQ(objects(kDrive, 3), 2);
    // The second cell's pictures 3 and 4 are the new group's 1 and 2.
    const auto& second = M().root->ORG_PGCI.CI_Array[4].S_CI().S_C_GI;
    EXPECT_EQ(second.S_VOGI_SRPN.GetValue(), 2u);
    EXPECT_EQ(second.S_S_VOB_ENTN.GetValue(), 1u);
    EXPECT_EQ(second.E_S_VOB_ENTN.GetValue(), 2u);
    ifo::VrPgPlPosition at{};
    ASSERT_EQ(M().GetResumeMarker(&at), kOk);
    EXPECT_EQ((std::vector<int32_t>{at.selector, at.id, at.frame}), (std::vector<int32_t>{0, 5, 0}));
    ExpectStoredImageMatchesDisc("after the split");
}

}  // namespace
}  // namespace vr::testing
