// The folder, program and disc-information exports on a disc of the fake
// file-system plug-in with two recorded programs: the order of each call's
// checks and their codes, the trace lines, and the edit transaction around
// the restructuring edits with failures injected at the plug-in's calls.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dvdvr/engine/VRFolder/edit_transaction.h"
#include "dvdvr/engine/tests/recording_fixture.h"
#include "platform/testing/file_lines.h"

namespace vr::testing {
namespace {

// Length of one frame in the units of the PTM_base fields. SplitFirstCell uses it to turn a frame
// number into a time: frame 60 lies 60 * 3003 = 180180 after kStart.
constexpr uint32_t kFrame = 3003;
constexpr int32_t kFar = 100000;  // a frame past every program

// A call of an export on a disc handle with an id.
using Call = std::function<int32_t(VrDiscHandle*, int32_t)>;

// Two recorded programs of one movie cell each (VOBs 1 and 2, 120 frames in
// 8 VOBUs of 15 frames), committed; a log file for the trace lines.
class FolderApi : public RecordingTest {
protected:
    // The base fixture goes first because the recording needs its mounted disc and the log path
    // needs its home directory. The commit leaves the tree clean, so a test that finds dirty set
    // knows its own calls did it. The log variable is set last, after the recording and the
    // commit.
    void SetUp() override {
        RecordingTest::SetUp();
        for (int i = 0; i < 2; ++i) RecordMovie(Delivery());
        ASSERT_EQ(Programs(), 2);
        ASSERT_EQ(M().CommitEdit(), kOk);
        log = home.path() + "/engine.log";
        ::setenv("KISO_DBGLOG", log.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("KISO_DBGLOG");
        // The manufacturer id belongs to the engine's manager, not to the fixture, so a test that
        // sets another one would pass it on to the next test. The whole field is cleared before
        // the copy because the id left there may be longer than the engine's own; the copy omits
        // the literal's terminator, which the cleared bytes replace.
        std::memset(M().mnfId, 0, sizeof M().mnfId);
        std::memcpy(M().mnfId, ifo::kEngineMnfId, sizeof ifo::kEngineMnfId - 1);
        RecordingTest::TearDown();
    }
    // Every case of a loop starts from the same disc.
    void Again() {
        // Both halves run by hand on the same fixture object, and gtest's own TearDown later pairs
        // with the last SetUp made here. Members that SetUp does not assign, such as result, keep
        // their values from the case before.
        TearDown();
        SetUp();
    }

    // A new playlist playing program pg.
    void MakePlaylist(int32_t pg) {
        // The playlist comes from a round trip through a cell table: the cells of program pg are
        // loaded, then saved under the id -1, which makes a new playlist. The table has to be
        // freed, since a loaded one makes the deletions and several splits answer
        // kErrCellTablesOpen. The commit leaves the tree clean again.
        int32_t err = 0;
        VrCellTable* table = VRCtLoad(disc, 0, pg, &err, 0);
        ASSERT_TRUE(table);
        ASSERT_EQ(VRCtSave(disc, -1, table, 0), kOk);
        VRCtFree(disc, table, 0);
        ASSERT_EQ(M().CommitEdit(), kOk);
    }
    // Program 1's cell becomes two at frame 60, a VOBU boundary, both
    // playing VOB 1; committed.
    void SplitFirstCell() {
        // The tree is edited by hand here, so everything an export would keep in step has to be
        // kept in step below: the cell array, its pointer array and count, the program's cell
        // count and the start cells of the programs behind it.
        auto& org = M().root->ORG_PGCI;
        ASSERT_TRUE(ifo::InsertAt(org.CI_Array, 1));
        org.CI_Array[1].Assign(org.CI_Array[0]);
        // With kFrame at 3003 the cut is kStart + 180180. Frame 60 is the end of the fourth VOBU
        // of 15 frames. The first cell ends at the same time the second starts, so the two
        // together still cover the 120 frames.
        const uint32_t cut = kStart + 60 * kFrame;
        org.CI_Array[0].M_CI.M_C_GI.C_V_E_PTM.PTM_base.SetValue(cut);
        org.CI_Array[1].M_CI.M_C_GI.C_V_S_PTM.PTM_base.SetValue(cut);
        ASSERT_TRUE(ifo::InsertAt(org.CI_SRP_Array, 1));
        // The stored count must match the length of CI_SRP_Array, which has just grown by one;
        // with the single cells of the two programs it goes from 2 to 3.
        org.PGC_GI.CI_SRP_Ns.SetValue(org.PGC_GI.CI_SRP_Ns.GetValue() + 1);
        org.PGI_Array[0].C_Ns.SetValue(2);
        // Must follow the change of C_Ns, from which the start cells follow: program 1 now has two
        // cells, so program 2 starts at cell 3 instead of cell 2.
        ifo::RecomputeStartCells(org);
        // The hand edit went past the exports, so the tree has to be marked as changed before the
        // commit.
        M().dirty = 1;
        ASSERT_EQ(M().CommitEdit(), kOk);
    }
    // The tree names exactly the VOBs the disc holds.
    void ExpectTreeNamesTheDiscsVobs(const std::string& when) {
        // Works by count: the entries of the tree's cached VOB list against the objects on the
        // drive. An object split or deleted without the tree following, or the reverse, makes the
        // two differ.
        EXPECT_EQ(int32_t(ifo::ListCount(Caches().mVobi)), objects(kDrive, 2)) << when;
    }

    std::vector<std::string> LogLines() { return kiso::testing::FileLines(log); }

    std::string log;
    // Filled by the deletion calls and shared by the cases of a test, so it holds the outcome of
    // the latest call that wrote to it.
    VrDeleteResult result{};
};

// Builds the 128-byte text the exports take, as two halves of 64 bytes: ascii at 0 and other at
// 64, the rest zero. Lengths are not checked, so each string has to fit in its 64 bytes; a longer
// first one would be overwritten by the second or run on into its half.
std::vector<uint8_t> Text(const char* ascii, const char* other = "") {
    std::vector<uint8_t> t(128, 0);
    std::memcpy(t.data(), ascii, std::strlen(ascii));
    std::memcpy(t.data() + 64, other, std::strlen(other));
    return t;
}

const std::vector<uint8_t> kGoodText = Text("Title");

// Every export that takes a disc handle, called on a program id with
// otherwise good arguments.
std::vector<std::pair<const char*, Call>> AllExports() {
    // The lambdas below capture nothing and are called after this function has returned, so their
    // arguments are static: such variables need no capture and outlive the call. They are also
    // shared, so a getter's output stays in buffer or position for whichever call uses it next.
    static VrPgPlInfo info;
    static uint8_t buffer[128];
    static VrDeleteResult result;
    static VrEpInfo ep;
    static VrStillInfo still;
    static VrPgPlPosition position;
    static uint16_t vern;
    static int32_t tz[2];
    static uint8_t tv;
    static const VrCellObjectRef object{0, 1};
    static const uint8_t* text = kGoodText.data();
    return {
        {"VRFldGetNumofPGPL", [](VrDiscHandle* d, int32_t) { return VRFldGetNumofPGPL(d, 0, 0); }},
        {"VRFldGetPGPLInfo", [](VrDiscHandle* d, int32_t id) { return VRFldGetPGPLInfo(d, 0, id, &info, 0); }},
        {"VRFldDeletePGPL", [](VrDiscHandle* d, int32_t id) { return VRFldDeletePGPL(d, 0, id, 1, &result, 0); }},
        {"VRFldMovePGPL", [](VrDiscHandle* d, int32_t id) { return VRFldMovePGPL(d, 0, id, 1, 0); }},
        {"VRFldGetNumofCell", [](VrDiscHandle* d, int32_t id) { return VRFldGetNumofCell(d, 0, id, 0); }},
        {"VRFldSetPrimaryText", [](VrDiscHandle* d, int32_t id) { return VRFldSetPrimaryText(d, 0, id, text, 0); }},
        {"VRFldGetPrimaryText", [](VrDiscHandle* d, int32_t id) { return VRFldGetPrimaryText(d, 0, id, buffer, 0); }},
        {"VRFldSetRepPict",
         [](VrDiscHandle* d, int32_t id) {
             const VrPgPlPosition p{0, id, 10};
             return VRFldSetRepPict(d, &p, 0);
         }},
        {"VRFldGetRepPict", [](VrDiscHandle* d, int32_t id) { return VRFldGetRepPict(d, 0, id, 0); }},
        {"VRFldDeleteRepPict", [](VrDiscHandle* d, int32_t id) { return VRFldDeleteRepPict(d, 0, id, 0); }},
        {"VRFldMergePGs", [](VrDiscHandle* d, int32_t id) { return VRFldMergePGs(d, id, 2, 0); }},
        {"VRFldGetVOBUBoundary", [](VrDiscHandle* d, int32_t id) { return VRFldGetVOBUBoundary(d, 0, id, 0, 20, 0); }},
        {"VRFldGetVOBUBoundaryList",
         [](VrDiscHandle* d, int32_t id) {
             // Sixteen entries are ample: 60 frames in VOBUs of 15 frames give about four
             // boundaries.
             int32_t list[16];
             return VRFldGetVOBUBoundaryList(d, 0, id, 0, 60, 16, list, 0);
         }},
        {"VRFldGetDistanceofFirstFrame",
         [](VrDiscHandle* d, int32_t id) { return VRFldGetDistanceofFirstFrame(d, 0, id, 0); }},
        {"VRFldGetItemTextCharCode", [](VrDiscHandle* d, int32_t) { return VRFldGetItemTextCharCode(d, 0); }},
        {"VRFldSetItemText",
         [](VrDiscHandle* d, int32_t id) { return VRFldSetItemText(d, 0, id, 0, nullptr, 0); }},
        {"VRFldGetItemText", [](VrDiscHandle* d, int32_t id) { return VRFldGetItemText(d, 0, id, 128, buffer, 0); }},
        {"VRFldDeleteItemText", [](VrDiscHandle* d, int32_t id) { return VRFldDeleteItemText(d, 0, id, 0); }},
        {"VRFldGetNumofEPs", [](VrDiscHandle* d, int32_t id) { return VRFldGetNumofEPs(d, 0, id, 0); }},
        {"VRFldGetEPFrame", [](VrDiscHandle* d, int32_t id) { return VRFldGetEPFrame(d, 0, id, 1, 0); }},
        {"VRFldGetEPInfo", [](VrDiscHandle* d, int32_t id) { return VRFldGetEPInfo(d, 0, id, 1, &ep, 0); }},
        {"VRPgProtect", [](VrDiscHandle* d, int32_t id) { return VRPgProtect(d, id, 0, 0); }},
        {"VRPgSplitPGbyCell", [](VrDiscHandle* d, int32_t id) { return VRPgSplitPGbyCell(d, id, 1, 0); }},
        {"VRPgSetEP", [](VrDiscHandle* d, int32_t id) { return VRPgSetEP(d, id, 30, 0); }},
        {"VRPgSetEPText", [](VrDiscHandle* d, int32_t id) { return VRPgSetEPText(d, id, 1, text, 0); }},
        {"VRPgDeleteEP", [](VrDiscHandle* d, int32_t id) { return VRPgDeleteEP(d, id, 1, 0); }},
        {"VRPgDeleteEPText", [](VrDiscHandle* d, int32_t id) { return VRPgDeleteEPText(d, id, 1, 0); }},
        {"VRStlGetInfo", [](VrDiscHandle* d, int32_t id) { return VRStlGetInfo(d, id, 1, 1, &still, 0); }},
        {"VRPgMoveCell", [](VrDiscHandle* d, int32_t id) { return VRPgMoveCell(d, id, 1, 1, 0); }},
        {"VRPgSplitPGAt", [](VrDiscHandle* d, int32_t id) { return VRPgSplitPGAt(d, id, 60, 0); }},
        {"VRPgDeleteCell", [](VrDiscHandle* d, int32_t id) { return VRPgDeleteCell(d, id, 1, 1, &result, 0); }},
        {"VRPgDeletePartofPGAt",
         [](VrDiscHandle* d, int32_t id) { return VRPgDeletePartofPGAt(d, id, 30, 30, 1, &result, 0); }},
        {"VRPgSplitCellAt", [](VrDiscHandle* d, int32_t id) { return VRPgSplitCellAt(d, id, 60, 0); }},
        {"VRIfoSetDiscRepPict",
         [](VrDiscHandle* d, int32_t id) {
             // Refilled on each call, because VRIfoGetDiscRepPict and VRIfoGetResumeMarker below
             // write their answers into the same record.
             position = {0, id, 10};
             return VRIfoSetDiscRepPict(d, &position, 0);
         }},
        {"VRIfoGetDiscRepPict", [](VrDiscHandle* d, int32_t) { return VRIfoGetDiscRepPict(d, &position, 0); }},
        {"VRIfoDeleteDiscRepPict", [](VrDiscHandle* d, int32_t) { return VRIfoDeleteDiscRepPict(d, 0); }},
        {"VRIfoSetDiscRepName", [](VrDiscHandle* d, int32_t) { return VRIfoSetDiscRepName(d, text, 0); }},
        {"VRIfoGetDiscRepName", [](VrDiscHandle* d, int32_t) { return VRIfoGetDiscRepName(d, buffer, 0); }},
        {"VRIfoGetVersionNumber", [](VrDiscHandle* d, int32_t) { return VRIfoGetVersionNumber(d, &vern, 0); }},
        {"VRIfoGetTimeZone", [](VrDiscHandle* d, int32_t) { return VRIfoGetTimeZone(d, tz, 0); }},
        {"VRIfoGetStillTime", [](VrDiscHandle* d, int32_t) { return VRIfoGetStillTime(d, 0); }},
        {"VRIfoSetResumeMarker", [](VrDiscHandle* d, int32_t id) { return VRIfoSetResumeMarker(d, 0, id, 10, 0); }},
        {"VRIfoGetResumeMarker", [](VrDiscHandle* d, int32_t) { return VRIfoGetResumeMarker(d, &position, 0); }},
        {"VRIfoGetTvSystem", [](VrDiscHandle* d, int32_t) { return VRIfoGetTvSystem(d, &tv, 0); }},
        {"VRIfoGetCellAtr",
         [](VrDiscHandle* d, int32_t) { return VRIfoGetCellAtr(d, &object, nullptr, nullptr, nullptr, nullptr, 0); }},
        {"VRMnfSetMNF_ID", [](VrDiscHandle* d, int32_t) { return VRMnfSetMNF_ID(d, buffer, 0); }},
        {"VRMnfGetLast_MNF_ID", [](VrDiscHandle* d, int32_t) { return VRMnfGetLast_MNF_ID(d, buffer, 0); }},
        {"VRIfoGetPrimaryTextCharCode", [](VrDiscHandle* d, int32_t) { return VRIfoGetPrimaryTextCharCode(d, 0); }},
    };
}

bool Named(const char* name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (std::strcmp(n, name) == 0) return true;
    return false;
}

// The exports whose id names a program.
bool TakesAProgramId(const char* name) {
    // These two have to be picked out first, since the prefix test below would turn them away with
    // the other VRIfo names.
    if (Named(name, {"VRIfoSetDiscRepPict", "VRIfoSetResumeMarker"})) return true;
    // Decided by prefix, so a new VRFld, VRPg or VRStl export in the list is taken to have a
    // program id until it is named as an exception here, and the loop then calls it with ids 0 and
    // 3.
    return std::strncmp(name, "VRIfo", 5) != 0 && std::strncmp(name, "VRMnf", 5) != 0 &&
           !Named(name, {"VRFldGetNumofPGPL", "VRFldGetItemTextCharCode"});
}
bool Edits(const char* name) {
    // Kept by hand next to AllExports: an export missing here gets no write-state check in the
    // loop. VRMnfSetMNF_ID is left out on purpose, because it answers kOk on a write-protected
    // disc, as the manufacturer id test shows.
    return Named(name, {"VRFldDeletePGPL", "VRFldMovePGPL", "VRFldSetPrimaryText", "VRFldSetRepPict",
                        "VRFldDeleteRepPict", "VRFldMergePGs", "VRFldSetItemText", "VRFldDeleteItemText",
                        "VRPgProtect", "VRPgSplitPGbyCell", "VRPgSetEP", "VRPgSetEPText", "VRPgDeleteEP",
                        "VRPgDeleteEPText", "VRPgMoveCell", "VRPgSplitPGAt", "VRPgDeleteCell",
                        "VRPgDeletePartofPGAt", "VRPgSplitCellAt", "VRIfoSetDiscRepPict", "VRIfoDeleteDiscRepPict",
                        "VRIfoSetDiscRepName", "VRIfoSetResumeMarker"});
}
// Refused for a protected program; for a loaded cell table.
bool ChecksProtection(const char* name) {
    // Starts from the edits on a program and takes out four that work on a protected one.
    // VRPgProtect has to be among them, or the flag could not be cleared again, which the loop
    // does for each export.
    return Edits(name) && TakesAProgramId(name) &&
           !Named(name, {"VRFldMovePGPL", "VRPgProtect", "VRIfoSetDiscRepPict", "VRIfoSetResumeMarker"});
}
bool ChecksCellTables(const char* name) {
    // A subset of the edits. VRPgSplitPGbyCell and VRFldMergePGs are not in it, so the loop
    // expects nothing of them while a table is loaded.
    return Named(name, {"VRFldDeletePGPL", "VRPgSplitPGAt", "VRPgDeleteCell", "VRPgDeletePartofPGAt",
                        "VRPgSplitCellAt"});
}

// One disc serves the whole loop, because each edit in it is called only in ways that must be
// refused. An edit that got through would show in the program and object counts at the end of its
// round, under the name of the export.
TEST_F(FolderApi, EveryExportChecksItsHandleIdWriteStateProtectionAndCellTables) {
    VrDiscHandle bogus{};
    for (const auto& [name, call] : AllExports()) {
        SCOPED_TRACE(name);
        // H first: a handle that is no mounted disc.
        const Result badHandle = std::strcmp(name, "VRIfoGetPrimaryTextCharCode") == 0 ? kErrGeneral : kErrParam;
        EXPECT_EQ(call(nullptr, 1), badHandle);
        EXPECT_EQ(call(&bogus, 1), badHandle);
        if (TakesAProgramId(name)) {
            EXPECT_EQ(call(disc, 0), kErrParam) << "id 0";
            EXPECT_EQ(call(disc, 3), kErrParam) << "id above the count";
        }
        // W before the id, and before everything that follows.
        if (Edits(name)) {
            // Id 3 is out of range on a disc of two programs and would give kErrParam by itself.
            // Getting the write-state code instead proves that the state is looked at before the
            // id.
            M().state = ifo::kStateWriteProtected;
            EXPECT_EQ(call(disc, 3), kErrWriteProtected);
            M().state = ifo::kStateReadOnly;
            EXPECT_EQ(call(disc, 3), kErrReadOnly);
            // Has to be writable again before VRPgProtect below, which is itself an edit and would
            // be refused.
            M().state = ifo::kStateWritable;
        }
        // Protection; with a cell table loaded, the cell edits refuse for the
        // table first, the program deletion for the protection.
        ASSERT_EQ(VRPgProtect(disc, 1, 0x80, 0), kOk);
        if (ChecksProtection(name)) {
            EXPECT_EQ(call(disc, 1), kErrProtected);
        }
        int32_t err = 0;
        // The table is loaded from program 2 while the calls go to program 1: a loaded table
        // blocks these edits whichever program it came from.
        VrCellTable* table = VRCtLoad(disc, 0, 2, &err, 0);
        ASSERT_TRUE(table);
        const bool tables = ChecksCellTables(name);
        if (tables) {
            EXPECT_EQ(call(disc, 1), std::strcmp(name, "VRFldDeletePGPL") == 0 ? kErrProtected : kErrCellTablesOpen);
        }
        // With the protection cleared, only the table is left to refuse. VRFldDeletePGPL now
        // answers kErrCellTablesOpen too, so its kErrProtected above came from the order of its
        // checks and not from a missing table check.
        ASSERT_EQ(VRPgProtect(disc, 1, 0, 0), kOk);
        if (tables) {
            EXPECT_EQ(call(disc, 1), kErrCellTablesOpen);
        }
        // Freed inside the round, since a table left loaded would change the answers expected of
        // the next export.
        VRCtFree(disc, table, 0);
        EXPECT_EQ(ifo::IfoManager().dirty, 1);  // the protect flag, nothing else
        EXPECT_EQ(Programs(), 2);
        EXPECT_EQ(objects(kDrive, 2), 2);
    }
}

TEST_F(FolderApi, AnotherMountedDiscsHandleReachesNothing) {
    // The second disc has an empty image, so its count of 0 programs against the drive's 2 tells
    // which tree answered. The drive is not unmounted; its handle is refused because there is one
    // tree and it has changed hands.
    StoreImage(kFolder, -1);
    int32_t error = 0;
    VrDiscHandle* folder = Mount(kFolder, &error);
    ASSERT_TRUE(folder);
    // The tree is the folder's now: the drive's handle is refused.
    EXPECT_EQ(VRFldGetNumofPGPL(folder, 0, 0), 0);
    EXPECT_EQ(VRFldGetNumofPGPL(disc, 0, 0), kErrParam);
    EXPECT_EQ(VRFldDeletePGPL(disc, 0, 1, 1, &result, 0), kErrParam);
    EXPECT_EQ(VRDiscUnMount(folder, 0, 0), kOk);
}

TEST_F(FolderApi, SelectorsIdsAndArgumentsOfTheQueries) {
    // Gives selector 1 exactly one valid id, so playlist 1 must be accepted and playlist 2 refused
    // in the cases below.
    MakePlaylist(2);
    VrPgPlInfo info{};
    uint8_t text[128];
    VrEpInfo ep{};
    VrStillInfo still{};
    struct Case {
        const char* what;
        std::function<int32_t()> call;
        int32_t want;
    };
    // Run in this order on one disc; the want column mixes codes with plain answers such as counts
    // and frames. For the next boundary the VOBUs start at frames 0, 15, 30 and so on: frame 20
    // lies in the second, so the next one starts at 30.
    const std::vector<Case> cases{
        {"count of selector 2", [&] { return VRFldGetNumofPGPL(disc, 2, 0); }, kErrParam},
        {"playlists", [&] { return VRFldGetNumofPGPL(disc, 1, 0); }, 1},
        {"cells of selector 2", [&] { return VRFldGetNumofCell(disc, 2, 1, 0); }, kErrParam},
        {"cells of the last program", [&] { return VRFldGetNumofCell(disc, 0, 2, 0); }, 1},
        {"cells of one past it", [&] { return VRFldGetNumofCell(disc, 0, 3, 0); }, kErrParam},
        {"cells of the playlist", [&] { return VRFldGetNumofCell(disc, 1, 1, 0); }, 1},
        {"cells of playlist 2", [&] { return VRFldGetNumofCell(disc, 1, 2, 0); }, kErrParam},
        {"info without a record", [&] { return VRFldGetPGPLInfo(disc, 0, 1, nullptr, 0); }, kErrParam},
        {"info", [&] { return VRFldGetPGPLInfo(disc, 1, 1, &info, 0); }, kOk},
        {"text without a buffer", [&] { return VRFldGetPrimaryText(disc, 0, 1, nullptr, 0); }, kErrParam},
        {"text", [&] { return VRFldGetPrimaryText(disc, 0, 1, text, 0); }, kOk},
        {"boundary of type 3", [&] { return VRFldGetVOBUBoundary(disc, 0, 1, 3, 20, 0); }, kErrParam},
        {"boundary at frame -1", [&] { return VRFldGetVOBUBoundary(disc, 0, 1, 0, -1, 0); }, kErrParam},
        {"next boundary", [&] { return VRFldGetVOBUBoundary(disc, 0, 1, 1, 20, 0); }, 30},
        {"boundary past the end", [&] { return VRFldGetVOBUBoundary(disc, 0, 1, 0, kFar, 0); }, kErrParam},
        {"boundaries from -1", [&] { return VRFldGetVOBUBoundaryList(disc, 0, 1, -1, 60, 0, nullptr, 0); },
         kErrParam},
        {"entry point 0", [&] { return VRFldGetEPFrame(disc, 0, 1, 0, 0); }, kErrParam},
        {"entry point 1000", [&] { return VRFldGetEPInfo(disc, 0, 1, 1000, &ep, 0); }, kErrParam},
        {"entry point info without a record", [&] { return VRFldGetEPInfo(disc, 0, 1, 1, nullptr, 0); }, kErrParam},
        {"still of cell 0", [&] { return VRStlGetInfo(disc, 1, 0, 1, &still, 0); }, kErrParam},
        {"still 65", [&] { return VRStlGetInfo(disc, 1, 1, 65, &still, 0); }, kErrParam},
        {"still without a record", [&] { return VRStlGetInfo(disc, 1, 1, 1, nullptr, 0); }, kErrParam},
        {"no representative picture", [&] { return VRFldGetRepPict(disc, 0, 1, 0); }, -1},
        {"item text of playlist 2", [&] { return VRFldGetItemText(disc, 1, 2, 0, nullptr, 0); }, kErrParam},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.want) << c.what;
    // Rests on the "info" case of the list, the one that passes this record. Playlist 1 plays
    // program 2 whole, so its duration is that program's 120 frames, 8 VOBUs of 15.
    EXPECT_EQ(info.selector, 1);
    EXPECT_EQ(info.duration, 120);
}

TEST_F(FolderApi, TextsMustBeAsciiFirstAndNotEmpty) {
    std::vector<uint8_t> c1 = Text("Title");
    // Byte 10 lies behind the end of "Title" but inside the first 64 bytes, so the refusal shows
    // that the whole first half is examined and not just the part before the first zero.
    c1[10] = 0xC1;
    struct Case {
        const char* what;
        std::vector<uint8_t> text;
        Result want;
    };
    // Read together, the cases separate the two rules: bytes above ASCII are refused in the first
    // half but accepted in the second, while the text counts as empty only if both halves are. The
    // plain title stands last because the text read back after the loop is the last one stored.
    const std::vector<Case> texts{{"byte 10 at 0xC1", c1, kErrParam},
                                  {"all zero", Text(""), kErrParam},
                                  {"only the second half", Text("", "\xC1\xC2 other"), kOk},
                                  {"only the first half", Text("Title"), kOk}};
    const std::vector<std::pair<const char*, std::function<int32_t(const uint8_t*)>>> setters{
        {"VRFldSetPrimaryText", [&](const uint8_t* t) { return VRFldSetPrimaryText(disc, 0, 2, t, 0); }},
        {"VRIfoSetDiscRepName", [&](const uint8_t* t) { return VRIfoSetDiscRepName(disc, t, 0); }},
        {"VRPgSetEPText", [&](const uint8_t* t) { return VRPgSetEPText(disc, 2, 1, t, 0); }},
    };
    // VRPgSetEPText needs entry point 1 of program 2 to exist. The call answers a positive number
    // on success, not kOk.
    ASSERT_GT(VRPgSetEP(disc, 2, 30, 0), 0);
    for (const auto& [name, set] : setters) {
        for (const Case& c : texts) EXPECT_EQ(set(c.text.data()), c.want) << name << ": " << c.what;
        EXPECT_EQ(set(nullptr), kErrParam) << name;
    }
    uint8_t back[128];
    ASSERT_EQ(VRFldGetPrimaryText(disc, 0, 2, back, 0), kOk);
    // The null text that followed "Title" was refused, so the title must still be there, with its
    // second half zero again although an earlier case had filled it.
    EXPECT_EQ(std::vector<uint8_t>(back, back + 128), Text("Title"));

    // The text is checked before the protection.
    ASSERT_EQ(VRPgProtect(disc, 2, 0x80, 0), kOk);
    EXPECT_EQ(VRFldSetPrimaryText(disc, 0, 2, c1.data(), 0), kErrParam);
    EXPECT_EQ(VRPgSetEPText(disc, 2, 1, c1.data(), 0), kErrParam);
    EXPECT_EQ(VRFldSetPrimaryText(disc, 0, 2, kGoodText.data(), 0), kErrProtected);
}

TEST_F(FolderApi, ProtectionAppliesToProgramsOnly) {
    // The playlist gets id 1, the same number as the program protected next, so a check that
    // ignored the selector would wrongly refuse the two playlist edits below.
    MakePlaylist(1);
    ASSERT_EQ(VRPgProtect(disc, 1, 0x80, 0), kOk);
    EXPECT_EQ(VRFldSetPrimaryText(disc, 1, 1, kGoodText.data(), 0), kOk);
    EXPECT_EQ(VRFldDeleteRepPict(disc, 1, 1, 0), kOk);
    // Program 2 is free here; the protection of the first of the two programs is enough to refuse
    // the merge.
    EXPECT_EQ(VRFldMergePGs(disc, 1, 2, 0), kErrProtected);
    ASSERT_GT(VRPgSetEP(disc, 2, 30, 0), 0);
    ASSERT_EQ(VRPgProtect(disc, 2, 0x80, 0), kOk);
    // The program is protected already, so kErrParam for entry point 1000 shows that the number is
    // checked before the protection.
    EXPECT_EQ(VRPgDeleteEP(disc, 2, 1000, 0), kErrParam);
    EXPECT_EQ(VRPgDeleteEP(disc, 2, 1, 0), kErrProtected);
    EXPECT_EQ(VRPgDeleteEPText(disc, 2, 1, 0), kErrProtected);
    // The refused deletion has left the entry point in place, and counting entry points is allowed
    // on a protected program.
    EXPECT_EQ(VRFldGetNumofEPs(disc, 0, 2, 0), 1);

    // A playlist is deleted while a cell table is loaded; a program is not.
    ASSERT_EQ(VRPgProtect(disc, 2, 0, 0), kOk);
    int32_t err = 0;
    VrCellTable* table = VRCtLoad(disc, 0, 2, &err, 0);
    ASSERT_TRUE(table);
    EXPECT_EQ(VRFldDeletePGPL(disc, 0, 2, 1, &result, 0), kErrCellTablesOpen);
    EXPECT_EQ(VRFldDeletePGPL(disc, 1, 1, 1, &result, 0), kOk);
    EXPECT_EQ(result.playlistsDeleted, 1);
    EXPECT_EQ(VRFldGetNumofPGPL(disc, 1, 0), 0);
    VRCtFree(disc, table, 0);
}

// A frame or cell the program does not have is refused with the code of
// its conversion, before anything changes.
TEST_F(FolderApi, AFailedConversionIsAnsweredNotPassedOn) {
    // A valid marker to compare with at the end: the refused call in the list aims at program 1
    // and must not replace it.
    ASSERT_EQ(VRIfoSetResumeMarker(disc, 0, 2, 30, 0), kOk);
    VrPgPlPosition picture{0, 2, kFar};
    struct Case {
        const char* what;
        std::function<int32_t()> call;
        Result want;
    };
    // A cell that does not exist is not answered alike: program 1 has one cell, and cell 5 gives
    // kErrNavData from the split and the deletion but kErrParam from the move. In the partial
    // deletion frame 30 exists, so the refusal is due to the second value.
    const std::vector<Case> cases{
        {"VRPgSplitPGbyCell", [&] { return VRPgSplitPGbyCell(disc, 1, 5, 0); }, kErrNavData},
        {"VRPgDeleteCell", [&] { return VRPgDeleteCell(disc, 1, 5, 1, &result, 0); }, kErrNavData},
        {"VRPgMoveCell", [&] { return VRPgMoveCell(disc, 1, 5, 1, 0); }, kErrParam},
        {"VRPgSetEP", [&] { return VRPgSetEP(disc, 1, kFar, 0); }, kErrParam},
        {"VRPgSplitPGAt", [&] { return VRPgSplitPGAt(disc, 1, kFar, 0); }, kErrParam},
        {"VRPgSplitCellAt", [&] { return VRPgSplitCellAt(disc, 1, kFar, 0); }, kErrParam},
        {"VRPgDeletePartofPGAt", [&] { return VRPgDeletePartofPGAt(disc, 1, 30, kFar, 1, &result, 0); }, kErrParam},
        {"VRIfoSetResumeMarker", [&] { return VRIfoSetResumeMarker(disc, 0, 1, kFar, 0); }, kErrParam},
        {"VRIfoSetDiscRepPict", [&] { return VRIfoSetDiscRepPict(disc, &picture, 0); }, kErrParam},
        {"VRFldSetRepPict", [&] { return VRFldSetRepPict(disc, &picture, 0); }, kErrParam},
    };
    // Taken before the calls, so the comparison after the loop shows that none of the edits got as
    // far as asking the plug-in to split an object.
    const int32_t splits = fs.Calls("PiFsedSplitObject");
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.want) << c.what;
    EXPECT_EQ(fs.Calls("PiFsedSplitObject"), splits);
    // VRIfoSetDiscRepPict takes the record by a pointer it may write through; a refusal has to
    // leave the caller's frame as it was.
    EXPECT_EQ(picture.frame, kFar);
    VrPgPlPosition resume{};
    ASSERT_EQ(VRIfoGetResumeMarker(disc, &resume, 0), kOk);
    EXPECT_EQ(resume, (VrPgPlPosition{0, 2, 30}));
}

TEST_F(FolderApi, DiscRepresentativePictureResumeMarkerAndValues) {
    // The sevens show that the getter writes all three fields. A disc without a picture is
    // answered with kOk and {0, -1, -1}, not with an error.
    VrPgPlPosition at{7, 7, 7};
    EXPECT_EQ(VRIfoGetDiscRepPict(disc, &at, 0), kOk);
    EXPECT_EQ(at, (VrPgPlPosition{0, -1, -1}));
    EXPECT_EQ(VRIfoGetDiscRepPict(disc, nullptr, 0), kErrParam);

    at = {0, 2, 45};
    EXPECT_EQ(VRIfoSetDiscRepPict(disc, &at, 0), kOk);
    EXPECT_EQ(at, (VrPgPlPosition{0, 2, 45}));
    // The value read for "no picture" may be handed back to the setter, which accepts it.
    at = {0, -1, -1};
    EXPECT_EQ(VRIfoSetDiscRepPict(disc, &at, 0), kOk);
    EXPECT_EQ(at, (VrPgPlPosition{0, -1, -1}));
    at = {0, 1, 10};
    ASSERT_EQ(VRIfoSetDiscRepPict(disc, &at, 0), kOk);
    EXPECT_EQ(VRIfoDeleteDiscRepPict(disc, 0), kOk);
    EXPECT_EQ(VRIfoGetDiscRepPict(disc, &at, 0), kOk);
    EXPECT_EQ(at.id, -1);

    const VrPgPlPosition program{0, 2, 40};
    // On success the setter answers the frame it has set, here 40, so a caller has to test for a
    // negative value and not for kOk.
    EXPECT_EQ(VRFldSetRepPict(disc, &program, 0), 40);
    EXPECT_EQ(VRFldGetRepPict(disc, 0, 2, 0), 40);

    EXPECT_EQ(VRIfoSetResumeMarker(disc, 0, 1, 20, 0), kOk);
    VrPgPlPosition resume{};
    EXPECT_EQ(VRIfoGetResumeMarker(disc, &resume, 0), kOk);
    EXPECT_EQ(resume, (VrPgPlPosition{0, 1, 20}));

    uint16_t vern = 0;
    int32_t tz[2] = {7, 7};
    uint8_t tv = 0;
    EXPECT_EQ(VRIfoGetVersionNumber(disc, &vern, 0), kOk);
    EXPECT_EQ(vern, 0x11);
    EXPECT_EQ(VRIfoGetTimeZone(disc, tz, 0), kOk);
    EXPECT_EQ(VRIfoGetTvSystem(disc, &tv, 0), kOk);
    EXPECT_EQ(tv, 0);
    EXPECT_EQ(VRIfoGetStillTime(disc, 0), 3);
    EXPECT_EQ(VRIfoGetPrimaryTextCharCode(disc, 0), 0);
    int32_t size = 0;
    const VrCellObjectRef vob{0, 2};
    // The outputs are optional and a null one is skipped, but the object reference is required, as
    // the null case after it shows.
    EXPECT_EQ(VRIfoGetCellAtr(disc, &vob, nullptr, nullptr, &size, nullptr, 0), kOk);
    EXPECT_EQ(size, 800);
    EXPECT_EQ(VRIfoGetCellAtr(disc, nullptr, nullptr, nullptr, &size, nullptr, 0), kErrParam);
}

TEST_F(FolderApi, ManufacturerIdIsSetOnAWriteProtectedDiscAndReportedOnceTheTreeIsDirty) {
    // The initializer zeroes the rest of the 32 bytes, so the comparison at the end can cover the
    // whole field.
    uint8_t id[32] = "another engine";
    uint8_t last[32];
    M().state = ifo::kStateWriteProtected;
    EXPECT_EQ(VRMnfSetMNF_ID(disc, id, 0), kOk);
    EXPECT_EQ(VRMnfSetMNF_ID(disc, nullptr, 0), kErrParam);
    // Setting the id does not mark the tree as changed. Until something else does, the getter goes
    // on answering the engine's own id; the text edit below makes the tree dirty, and from then on
    // the new id is reported.
    ASSERT_EQ(M().dirty, 0);
    EXPECT_EQ(VRMnfGetLast_MNF_ID(disc, last, 0), kOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(last)), ifo::kEngineMnfId);
    M().state = ifo::kStateWritable;
    ASSERT_EQ(VRFldSetPrimaryText(disc, 0, 1, kGoodText.data(), 0), kOk);
    EXPECT_EQ(VRMnfGetLast_MNF_ID(disc, last, 0), kOk);
    EXPECT_EQ(std::vector<uint8_t>(last, last + 32), std::vector<uint8_t>(id, id + 32));
}

TEST_F(FolderApi, TraceLinesAndFailureLines) {
    struct Case {
        std::function<int32_t()> call;
        // Compared with ends_with, so whatever the logger puts in front of the bracketed code
        // plays no part.
        std::vector<std::string> lines;  // endings, in order
    };
    VrPgPlInfo info{};
    uint8_t tv = 0;
    const std::vector<Case> cases{
        {[&] { return VRFldGetNumofPGPL(disc, 0, 0); }, {"[002B0010] VRFolder: VRFldGetNumofPGPL (0_PG)"}},
        {[&] { return VRFldGetNumofPGPL(disc, 2, 0); },
         {"[002B0010] VRFolder: VRFldGetNumofPGPL (2_PL)", "[002B0002] VRFolder: VRFldGetNumofPGPL (2_PL)"}},
        // A check that fails writes no failure line.
        {[&] { return VRFldGetPGPLInfo(disc, 1, 1, &info, 0); }, {"[002B0010] VRFolder: VRFldGetPGPLInfo (1_PL)id(1)"}},
        {[&] { return VRFldDeletePGPL(disc, 0, 1, 0, &result, 0); },
         {"[002B0010] VRFolder: VRFldDeletePGPL (0_PG)id(1)type(0)",
          "[002B0002] VRFolder: VRFldDeletePGPL (0_PG)id(1)type(0)"}},
        {[&] { return VRFldMovePGPL(disc, 0, 1, 5, 0); },
         {"[002B0010] VRFolder: VRFldMovePGPL (0_PG)id(1)destination(5)",
          "[002B0002] VRFolder: VRFldMovePGPL (0_PG)id(1)destination(5)"}},
        {[&] { return VRPgSplitPGbyCell(disc, 2, 1, 0); }, {"[002B0010] VRFolder: VRPgSplitPGbyCell id(2)numCells(1)"}},
        {[&] { return VRIfoGetStillTime(disc, 0); }, {"[002C0010] VRIfo: VRIfoGetStillTime"}},
        {[&] { return VRMnfSetMNF_ID(disc, nullptr, 0); }, {"[002C0010] VRIfo: VRMnfSetMNF_ID"}},
        {[&] { return VRIfoGetTvSystem(disc, &tv, 0); }, {}},
    };
    MakePlaylist(1);  // the deletion of program 1 fails
    for (const Case& c : cases) {
        // Each case starts without a log and sees just its own lines. This works as long as the
        // engine opens the file by name again after its removal.
        std::remove(log.c_str());
        c.call();
        // The lines of this interface, not those of the operations behind it.
        std::vector<std::string> lines;
        for (const std::string& l : LogLines())
            if (l.find("[002B") != std::string::npos || l.find("[002C") != std::string::npos) lines.push_back(l);
        // Fatal on purpose: the loop below indexes both lists by the same number.
        ASSERT_EQ(lines.size(), c.lines.size()) << (c.lines.empty() ? "" : c.lines[0]);
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(lines[i].ends_with(c.lines[i])) << lines[i] << " / " << c.lines[i];
    }
}

// --- the edit transaction --------------------------------------------------------------

// Each of the six restructuring edits, reaching its operation: a commit
// that fails before it returns its code, and nothing is edited.
TEST_F(FolderApi, AFailedOpeningCommitEndsTheEditBeforeItStarts) {
    // The ids, cells and frames are all valid, so that the edits pass their checks and reach the
    // opening commit; a refused argument would give its own code and not -7.
    const std::vector<std::pair<const char*, std::function<int32_t()>>> edits{
        {"VRFldDeletePGPL", [&] { return VRFldDeletePGPL(disc, 0, 1, 1, &result, 0); }},
        {"VRPgSplitPGbyCell", [&] { return VRPgSplitPGbyCell(disc, 1, 1, 0); }},
        {"VRPgSplitPGAt", [&] { return VRPgSplitPGAt(disc, 1, 60, 0); }},
        {"VRPgDeleteCell", [&] { return VRPgDeleteCell(disc, 1, 1, 1, &result, 0); }},
        {"VRPgDeletePartofPGAt", [&] { return VRPgDeletePartofPGAt(disc, 1, 30, 30, 1, &result, 0); }},
        {"VRPgSplitCellAt", [&] { return VRPgSplitCellAt(disc, 1, 60, 0); }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        Again();
        // Gives program 1 a second cell, without which VRPgSplitPGbyCell after cell 1 would have
        // nothing to split off.
        SplitFirstCell();
        // Leaves the tree dirty, so the opening commit has something to write and meets the
        // injected failure.
        ASSERT_EQ(VRFldSetPrimaryText(disc, 0, 2, kGoodText.data(), 0), kOk);
        fs.Reset();
        // The arguments are the call, the result, how many calls pass first, and how many fail.
        // Counting starts anew after the reset, so 0 means the next write; elsewhere the current
        // count is passed for the same effect.
        fs.Inject("PiFsioWriteIfo", -7, 0, 1);
        EXPECT_EQ(edit(), -7);
        EXPECT_EQ(fs.Calls("PiFsedSplitObject") + fs.Calls("PiFsioDeleteObject"), 0);
        EXPECT_EQ(Programs(), 2);
        EXPECT_EQ(objects(kDrive, 2), 2);
        EXPECT_EQ(M().state, ifo::kStateWriteProtected);
    }
}

// Each restructuring edit failing before the disc changes: the tree goes
// back to what the disc holds, and a rollback that cannot read the disc
// answers its own code.
TEST_F(FolderApi, AnEditThatFailsBeforeTheDiscChangesIsRolledBack) {
    struct Case {
        const char* what;
        const char* inject;  // a plug-in call that fails, or null
        std::function<int32_t()> edit;
    };
    // Each case fails at a different point behind the opening commit. Cells 1 and 2 of program 1
    // share VOB 1, so dividing the program needs an object split. Frames 1 and 2 lie inside the
    // first VOBU, frames 0 to 14, so no whole VOBU is left to delete.
    const std::vector<Case> cases{
        {"program still played", nullptr,
         [&] { return VRFldDeletePGPL(disc, 0, 1, 0, &result, 0); }},
        {"shared VOB cannot be split", "PiFsedSplitObject",
         [&] { return VRPgSplitPGbyCell(disc, 1, 1, 0); }},
        {"split at the first frame", nullptr, [&] { return VRPgSplitPGAt(disc, 2, 0, 0); }},
        {"object cannot be deleted", "PiFsioDeleteObject",
         [&] { return VRPgDeleteCell(disc, 2, 1, 1, &result, 0); }},
        {"range empty between VOBU boundaries", nullptr,
         [&] { return VRPgDeletePartofPGAt(disc, 2, 1, 2, 1, &result, 0); }},
        {"VOB cannot be split", "PiFsedSplitObject", [&] { return VRPgSplitCellAt(disc, 2, 50, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool readFails : {false, true}) {
            Again();
            SplitFirstCell();
            // Makes the first case fail: with type 0, a program that a playlist still plays is not
            // deleted.
            MakePlaylist(1);
            // Pending: written by the opening commit, so kept.
            ASSERT_EQ(VRFldSetPrimaryText(disc, 0, 2, kGoodText.data(), 0), kOk);
            if (c.inject) fs.Inject(c.inject, -7, fs.Calls(c.inject), 1);
            // The opening commit reads the image back twice; the rollback then
            // reads it again.
            if (readFails) fs.Inject("PiFsioReadIfo", -9, fs.Calls("PiFsioReadIfo") + 2, 1);
            const int32_t rc = c.edit();
            // Removes an injection that was not used up, so that the checks below see the disc
            // itself.
            fs.Reset();
            EXPECT_LT(rc, 0);
            EXPECT_EQ(objects(kDrive, 2), 2);
            if (readFails) {
                EXPECT_EQ(rc, -9);
                // The tree could not be loaded again and may no longer match the disc, so further
                // edits are blocked by the state.
                EXPECT_EQ(M().state, ifo::kStateWriteProtected);
                continue;
            }
            EXPECT_EQ(M().dirty, 0);
            EXPECT_EQ(M().state, ifo::kStateWritable);
            EXPECT_EQ(Programs(), 2);
            uint8_t text[128];
            ASSERT_EQ(VRFldGetPrimaryText(disc, 0, 2, text, 0), kOk);
            EXPECT_EQ(std::vector<uint8_t>(text, text + 128), kGoodText);
        }
    }
}

// The edits that change an object on the disc and then fail: the tree,
// which describes the disc, is committed instead of rolled back.
TEST_F(FolderApi, AnEditThatFailsAfterTheDiscChangedCommitsInstead) {
    struct Case {
        const char* what;
        bool writeFails;
        Result result;
        int32_t state;
    };
    for (const Case c : {Case{"commit", false, kErrNotOffered, ifo::kStateWritable},
                         Case{"commit fails", true, -7, ifo::kStateWriteProtected}}) {
        SCOPED_TRACE(c.what);
        Again();
        SplitFirstCell();
        // Called directly, since the test needs an edit that really changes the disc and then
        // fails. The lambda stands for the body of such an edit: its split succeeds, and its
        // negative code tells the transaction that it failed.
        const int32_t rc = RunEditTransaction(false, nullptr, [&] {
            // The VOB both cells play is split on the disc, then the edit fails.
            EXPECT_EQ(M().SplitVobForPGSplit(1, 2), 60);
            // Injected from inside the edit, after the opening commit has run, so the failure
            // falls on the closing commit.
            if (c.writeFails) fs.Inject("PiFsioWriteIfo", -7, fs.Calls("PiFsioWriteIfo"), 1);
            return kErrNotOffered;
        });
        fs.Reset();
        // If the closing commit succeeds, the edit's own code comes through; if it fails, the
        // commit's -7 takes its place.
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(M().state, c.state);
        // VOB 1 has become two objects and VOB 2 is untouched, which makes three whether or not
        // the commit could write the image.
        EXPECT_EQ(objects(kDrive, 2), 3);
        ExpectTreeNamesTheDiscsVobs("after the edit");
        // After a successful commit the rollback reads back the image just written. After a failed
        // one the stored image still describes the disc before the split, so the rollback is
        // refused and the tree in memory stays.
        EXPECT_EQ(M().RollbackEdit(), c.writeFails ? kErrWriteProtected : kOk);
        ExpectTreeNamesTheDiscsVobs("after a rollback");
    }
}

// A program deletion whose commit fails after its objects went: the disc
// stays write protected with the tree that describes it, and the edit's
// own code is answered.
TEST_F(FolderApi, ADeletionWhoseCommitFailsLeavesTheDiscWriteProtected) {
    // SetUp has committed, so the opening commit has nothing to write and the next write is the
    // one after the deletion. That the program and its object are gone below confirms it.
    fs.Inject("PiFsioWriteIfo", -7, fs.Calls("PiFsioWriteIfo"), 1);
    EXPECT_EQ(VRFldDeletePGPL(disc, 0, 1, 1, &result, 0), -7);
    fs.Reset();
    EXPECT_EQ(M().state, ifo::kStateWriteProtected);
    EXPECT_EQ(Programs(), 1);
    EXPECT_EQ(objects(kDrive, 2), 1);
    ExpectTreeNamesTheDiscsVobs("after the deletion");
    // The write protection holds for later edits, so nothing more is changed on a disc whose
    // stored image is out of date.
    EXPECT_EQ(VRFldDeletePGPL(disc, 0, 1, 1, &result, 0), kErrWriteProtected);

    // Through a successful deletion and split the stored image follows.
    Again();
    SplitFirstCell();
    // Two programs become three, and VOB 1, which both cells play, becomes two objects, three in
    // all. Deleting program 3 with its object then brings both counts back to two.
    EXPECT_EQ(VRPgSplitPGbyCell(disc, 1, 1, 0), kOk);
    EXPECT_EQ(VRFldDeletePGPL(disc, 0, 3, 1, &result, 0), kOk);
    EXPECT_EQ(M().dirty, 0);
    EXPECT_EQ(Programs(), 2);
    EXPECT_EQ(objects(kDrive, 2), 2);
    ExpectTreeNamesTheDiscsVobs("after the edits");
}

}  // namespace
}  // namespace vr::testing
