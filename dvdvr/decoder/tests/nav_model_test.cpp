/*
 * Checks how NavModel turns a frame of a program into a place on the disc: cell, VOBU or still
 * entry, pack address, size and time. Most tests use SmallDisc, whose hand-made lists are passed
 * as caches to SetSources with a program's cells, a still time and a mode; Locate or a stepping
 * call then fills a NavPosition. Steps continue from the position passed in, so one must be
 * located first. The last test walks the navigation data of a real disc in both directions.
 */
#include "dvdvr/decoder/nav_model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "dvdvr/engine/VRIfo/ifo_manager.h"
#include "dvdvr/engine/VRIfo/tagged_list.h"
#include "dvdvr/decoder/tests/nav_test_lists.h"

namespace kiso::playback {
namespace {

using namespace vr::ifo;
using com::E_FAIL;
using com::S_OK;

// The slot is passed by reference to the pointer, so the call can set it to the list built from
// the items.
template <class T>
void Fill(VrTaggedList*& slot, uint32_t tag, const std::vector<T>& items) {
    testing::NavListFill(slot, tag, items);
}
using Program = testing::NavTestProgram;

// Playback time is given in fields and comes out as frames rounded up: 61 fields are 31 frames, 21
// are 11. The zero defaults suit a picture without audio.
VrStillVobEntry Still(uint16_t type, uint8_t video, uint16_t audio = 0, uint16_t fields = 0, uint16_t aa_group = 0,
                      uint16_t aa_entry = 0) {
    VrStillVobEntry e{};
    e.MAP_TY = type;
    e.videoSize = video;
    e.audioSize = audio;
    e.audioPlaybackTime = fields;
    e.aaGroupNumber = aa_group;
    e.aaEntryNumber = aa_entry;
    return e;
}

// An NTSC disc: one movie VOB of four 15-frame VOBUs (sizes 100 to 400
// packs, first PTS 1000); still group 1 of five entries
//   1 picture only (video 10)        2 own audio of 31 frames (11 + 20 packs)
//   3 entry type 5 (video 12)        4 additional audio, entry 2 of group 1 (20 frames)
//   5 both: own audio of 11 frames (13 + 40), additional entry 1 (10 frames)
// and still group 2 on a stream of TV system 2.
struct SmallDisc {
    VrTaggedListSlot mVobSti{kTagMVobSti}, mVobi{kTagMVobi}, sVobSti{kTagSVobSti}, sVogi{kTagSVogi},
        sAaSti{kTagSAaSti}, sAagi{kTagSAagi};

    // The values differ from field to field so that a test can tell which one reached the
    // position. The numbers linking a VOB or group to its stream entry count from 1.
    SmallDisc() {
        VrMVobSti msti{};
        msti.video.TvSystem = 0;
        msti.video.VdResolution = 4;
        msti.numAudioStreams = 2;
        msti.numSubPictureStreams = 7;
        msti.audio[0].NumChannel = 1;
        msti.audio[0].AcMode = 3;
        msti.audio[1].NumChannel = 5;
        msti.palette[0].Y = 0x42;
        Fill(mVobSti.Slot(), kTagMVobSti, std::vector{msti});

        VrMVobi vob{};
        vob.M_VOB_STIN = 1;
        vob.vStartPtmBase = 1000;
        vob.SML_FLG = 9;
        std::vector<VrVobuEntry> vobus;
        // Thirty fields make 15 frames. The first-picture sizes are 5 to 8, and the units start at
        // pack 0, 100, 300 and 600, the sum of the sizes before them.
        for (uint16_t i = 0; i < 4; ++i) vobus.push_back(VrVobuEntry{uint8_t(5 + i), 30, uint16_t(100 * (i + 1))});
        Fill(vob.vobu, kTagVobuEntry, vobus);
        Fill(mVobi.Slot(), kTagMVobi, std::vector{vob});

        VrSVobSti ntsc{}, other{};
        ntsc.NumChannel = 3;
        ntsc.AcMode = 6;
        // The second stream's TV system differs from the rest of the disc, so stills that use it
        // last 0 frames.
        other.video.TvSystem = 2;
        Fill(sVobSti.Slot(), kTagSVobSti, std::vector{ntsc, other});

        VrSVogi g1{}, g2{};
        g1.S_VOB_STIN = 1;
        Fill(g1.entries, kTagStillVobEntry,
             std::vector{Still(0, 10), Still(1, 11, 20, 61), Still(5, 12), Still(2, 8, 0, 0, 1, 2),
                         Still(3, 13, 40, 21, 1, 1)});
        g2.S_VOB_STIN = 2;
        Fill(g2.entries, kTagStillVobEntry, std::vector{Still(0, 4)});
        Fill(sVogi.Slot(), kTagSVogi, std::vector{g1, g2});

        VrSAaSti aa{};
        aa.NumChannel = 2;
        Fill(sAaSti.Slot(), kTagSAaSti, std::vector{aa});
        VrSAagi ag{};
        ag.S_AA_STIN = 1;
        VrAaEntry a1{}, a2{};
        // In an additional audio entry the first value is its size in packs and the second its
        // length in fields: 19 fields are 10 frames, 39 are 20. Entry 2 starts at pack 7, right
        // after entry 1.
        a1.value1 = 7;
        a1.value2 = 19;
        a2.value1 = 9;
        a2.value2 = 39;
        Fill(ag.entries, kTagAaEntry, std::vector{a1, a2});
        Fill(sAagi.Slot(), kTagSAagi, std::vector{ag});
    }
    // The pointers belong to this disc, so it must outlive the caches and a model that uses them.
    VrIfoCaches Caches() const {
        return {mVobSti.Get(), mVobi.Get(), sVobSti.Get(), sVogi.Get(), sAaSti.Get(), sAagi.Get()};
    }
};

// A movie cell's length is its last number minus its first, here 60 frames, so the next cell
// starts at program frame 60. Equal numbers give one frame.
constexpr VrProgramCell kMovie{0, 1, 0, 60};
// For stills the two numbers are entries of the group, counted from 1, and the last one is
// included.
constexpr VrProgramCell kStills{1, 1, 1, 5};

// Times are in 90 kHz ticks, 3003 per movie frame and 3000 per still frame, and tell where the
// unit starts relative to the program. The program frame is the unit's start too, not the frame
// asked for.
struct Expect {
    int32_t cell, unit, isStill, programFrame, offsetInUnit, offsetInCell, unitFrames, unitAddress, unitSize;
    int64_t unitTime;
};

struct LocateCase {
    const char* what;
    std::vector<VrProgramCell> cells;
    int32_t mode;
    int32_t frame;
    Expect want;
};

// Frame 391 is 60 movie frames plus 300 and 31 for the first two stills. Entry 3 lasts 0 frames,
// so entry 4 starts there, at pack 10 + 31 + 12 = 53: skipped entries still take up space. Frame
// 5000 is held to the last frame, 420, inside entry 5, which starts at 411; a still reports offset
// 0 even then. In the one-frame cell the unit starts 5 frames before the program, hence the
// negative time.
TEST(NavModel, LocatesProgramFrames) {
    SmallDisc disc;
    const VrIfoCaches caches = disc.Caches();
    // Mode 0: the stills last 300 (still time), 31 (own), 0, 20 (additional), 10 (additional) frames.
    const LocateCase cases[] = {
        {"a negative frame is frame 0", {kMovie, kStills}, 0, -5, {1, 0, 0, 0, 0, 0, 15, 0, 100, 0}},
        {"inside the second VOBU", {kMovie, kStills}, 0, 20, {1, 1, 0, 15, 5, 20, 15, 100, 200, 15 * 3003}},
        {"the first still shows for the still time", {kMovie, kStills}, 0, 60,
         {2, 1, 1, 60, 0, 0, 300, 0, 10, 60 * 3003}},
        {"a still with own audio plays for its audio", {kMovie, kStills}, 0, 360,
         {2, 2, 1, 360, 0, 300, 31, 10, 31, 60 * 3003 + 300 * 3000}},
        {"an entry of type 5 is skipped", {kMovie, kStills}, 0, 391,
         {2, 4, 1, 391, 0, 331, 20, 53, 8, 60 * 3003 + 331 * 3000}},
        {"past the end is the last frame", {kMovie, kStills}, 0, 5000,
         {2, 5, 1, 411, 0, 351, 10, 61, 13, 60 * 3003 + 351 * 3000}},
        {"mode 3 shows every still for the still time", {kStills}, 3, 300,
         {1, 2, 1, 300, 0, 300, 300, 10, 11, 300 * 3000}},
        {"mode 1 plays own audio, not additional", {kStills}, 1, 331,
         {1, 4, 1, 331, 0, 331, 300, 53, 8, 331 * 3000}},
        {"a one-frame cell starting inside a VOBU", {{0, 1, 20, 20}}, 0, 5,
         {1, 1, 0, 0, 5, 0, 15, 100, 200, -5 * 3003}},
    };
    for (const LocateCase& c : cases) {
        SCOPED_TRACE(c.what);
        Program program(c.cells);
        NavModel model;
        // The still time of 10 seconds gives the 300 frames used in the cases.
        ASSERT_EQ(model.SetSources(&caches, program.list(), 10, c.mode), S_OK);
        NavPosition p;
        ASSERT_EQ(model.Locate(&p, c.frame), S_OK);
        const Expect got{p.cellNumber,   p.unitNumber,  p.isStill,    p.programFrame, p.offsetInUnit,
                         p.offsetInCell, p.unitFrames,  p.unitAddress, p.unitSize,    p.unitTime};
        EXPECT_EQ(std::vector({got.cell, got.unit, got.isStill, got.programFrame, got.offsetInUnit, got.offsetInCell,
                               got.unitFrames, got.unitAddress, got.unitSize}),
                  std::vector({c.want.cell, c.want.unit, c.want.isStill, c.want.programFrame, c.want.offsetInUnit,
                               c.want.offsetInCell, c.want.unitFrames, c.want.unitAddress, c.want.unitSize}));
        // Compared apart from the others because it is 64 bits wide.
        EXPECT_EQ(got.unitTime, c.want.unitTime);
    }
}

TEST(NavModel, FillsTheAttributesOfMovieAndStillPositions) {
    SmallDisc disc;
    const VrIfoCaches caches = disc.Caches();
    Program program({kMovie, kStills});
    NavModel model;
    ASSERT_EQ(model.SetSources(&caches, program.list(), 10, 0), S_OK);

    NavPosition p;
    // Frame 20 lies in the second VOBU, so the first-picture size below is 6. The other values
    // come from the VOB and its stream entry.
    ASSERT_EQ(model.Locate(&p, 20), S_OK);
    EXPECT_EQ(p.streamBytes[0], 4);  // resolution
    EXPECT_EQ(p.streamFlag, 1);      // two audio streams
    EXPECT_EQ(p.attributeA, 1);
    EXPECT_EQ(p.attributeB, 5);
    EXPECT_EQ(p.firstPictureSize, 6);
    EXPECT_EQ(p.streamValue, 7);
    EXPECT_EQ(p.streamInfoBlock[0], 0x42);
    EXPECT_EQ(p.cellFirstPts, 1000);
    EXPECT_EQ(p.programStartPts, 1000);
    EXPECT_EQ(p.cellEndPts, 1000 + 60 * 3003);
    EXPECT_EQ(p.unitDuration, 15 * 3003);
    EXPECT_EQ(p.vobByte11, 9);
    EXPECT_EQ(p.streamByteA, 3);

    // A still is timed as if it were a VOB of its own, with its first PTS at 93000 wherever it
    // lies. The program start is then 93000 - (180180 + 993000) = -1080180, so it can be negative.
    ASSERT_EQ(model.Locate(&p, 391), S_OK);  // additional audio entry 2 of group 1
    EXPECT_EQ(p.extraAudioGroup, 1);
    EXPECT_EQ(p.extraAudioAddress, 7);
    EXPECT_EQ(p.extraAudioSize, 9);
    // The first value is the channel number of the still's own stream, the second that of the
    // additional audio.
    EXPECT_EQ(p.attributeA, 3);
    EXPECT_EQ(p.attributeB, 2);
    EXPECT_EQ(p.streamByteA, 6);
    // For a still this is the program frame where the still itself starts, not the 60 frames
    // before its cell.
    EXPECT_EQ(p.framesBeforeCell, 391);
    EXPECT_EQ(p.cellFirstPts, 90000 + 3000);
    EXPECT_EQ(p.programStartPts, 90000 + 3000 - (60 * 3003 + 331 * 3000));
    EXPECT_EQ(p.vobByte11, 1);
}

// The still cell ends at entry 2 although the group has five. The plain steps stop at the
// program's ends, while the InVob calls keep to the VOB or group and ignore the cell's limits.
TEST(NavModel, StepsAndStopsAtTheEnds) {
    SmallDisc disc;
    const VrIfoCaches caches = disc.Caches();
    Program program({kMovie, {1, 1, 1, 2}});
    NavModel model;
    ASSERT_EQ(model.SetSources(&caches, program.list(), 10, 0), S_OK);
    NavPosition p;
    ASSERT_EQ(model.Locate(&p, 0), S_OK);
    EXPECT_EQ(model.PrevVobu(&p), E_FAIL);
    ASSERT_EQ(model.Locate(&p, 1000), S_OK);
    EXPECT_EQ(p.unitNumber, 2);
    EXPECT_EQ(model.NextVobu(&p), E_FAIL);
    ASSERT_EQ(model.PrevVobu(&p), S_OK);
    EXPECT_EQ(p.unitNumber, 1);
    ASSERT_EQ(model.PrevVobu(&p), S_OK);  // back into the movie cell
    // VOBUs count from 0 and still entries from 1, so unit 3 is the last of the movie's four.
    EXPECT_EQ(std::pair(p.cellNumber, p.unitNumber), std::pair(1, 3));

    // Within the group, past the cell's end up to the group's last entry.
    ASSERT_EQ(model.Locate(&p, 60), S_OK);
    ASSERT_EQ(model.LocateInVob(&p, 60 + 351), S_OK);
    EXPECT_EQ(std::pair(p.cellNumber, p.unitNumber), std::pair(2, 5));
    EXPECT_EQ(p.programFrame, 411);
    EXPECT_EQ(model.NextVobuInVob(&p), E_FAIL);
    ASSERT_EQ(model.PrevVobuInVob(&p), S_OK);
    EXPECT_EQ(p.unitNumber, 4);
    // The group lasts 300 + 31 + 0 + 20 + 10 = 361 frames, so this is the first frame behind it.
    // Locate would fall back to the last frame; LocateInVob refuses.
    EXPECT_EQ(model.LocateInVob(&p, 60 + 361), E_FAIL);
}

// SetSources accepts these programs, and the failure shows when a frame is looked up. The cell
// from 70 to 80 fails because the VOB has 60 frames, and entry 3 alone fails because its type
// gives it no playing time.
TEST(NavModel, RefusesWhatItCannotLocate) {
    SmallDisc disc;
    const VrIfoCaches caches = disc.Caches();
    const struct {
        const char* what;
        std::vector<VrProgramCell> cells;
    } cases[] = {
        {"a program without cells", {}},
        {"cells that yield no frame", {{1, 1, 3, 3}}},
        {"a still duration on another TV system is 0 frames", {{1, 2, 1, 1}}},
        {"a VOB number out of range", {{0, 9, 0, 10}}},
        {"a still entry out of range", {{1, 1, 1, 99}}},
        {"a still group out of range", {{1, 3, 1, 1}}},
        {"a cell beyond its VOB", {{0, 1, 70, 80}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Program program(c.cells);
        NavModel model;
        ASSERT_EQ(model.SetSources(&caches, program.list(), 10, 0), S_OK);
        NavPosition p;
        EXPECT_EQ(model.Locate(&p, 0), E_FAIL);
    }

    // An additional audio group or entry out of range.
    VrSVogi* g = reinterpret_cast<VrSVogi*>(reinterpret_cast<uint8_t*>(disc.sVogi.Get()) + 16);
    // The items follow a 16-byte list header. Index 3 is still entry 4, now pointing at additional
    // audio entry 3 of a group that has two.
    reinterpret_cast<VrStillVobEntry*>(reinterpret_cast<uint8_t*>(g->entries) + 16)[3].aaEntryNumber = 3;
    Program program({kStills});
    NavModel model;
    ASSERT_EQ(model.SetSources(&caches, program.list(), 10, 0), S_OK);
    int32_t frames = 0;
    EXPECT_EQ(model.StillFrames(1, 4, &frames), E_FAIL);
    EXPECT_EQ(model.StillFrames(1, 0, &frames), E_FAIL);
    // A still of another TV system is no error here: the call succeeds with 0 frames, and it takes
    // a program of nothing else to make Locate fail.
    EXPECT_EQ(model.StillFrames(2, 1, &frames), S_OK);
    EXPECT_EQ(frames, 0);
}

// The model first works, so the later failure of Locate shows that a refused SetSources drops the
// old program instead of keeping it.
TEST(NavModel, AFailedSetSourcesLeavesAnEmptyModel) {
    SmallDisc disc;
    const VrIfoCaches caches = disc.Caches();
    Program program({kMovie});
    NavModel model;
    ASSERT_EQ(model.SetSources(&caches, program.list(), 10, 0), S_OK);
    NavPosition p;
    ASSERT_EQ(model.Locate(&p, 0), S_OK);

    EXPECT_EQ(model.SetSources(nullptr, program.list(), 10, 0), E_FAIL);
    EXPECT_EQ(model.SetSources(&caches, nullptr, 10, 0), E_FAIL);
    Program wrong = program;
    // A cell read from elements this small would run into the next one, so the list is refused.
    // The change is made on a copy.
    reinterpret_cast<VrTaggedList*>(wrong.bytes.data())->elementSize = 12;  // smaller than a cell
    EXPECT_EQ(model.SetSources(&caches, wrong.list(), 10, 0), E_FAIL);
    EXPECT_EQ(model.Locate(&p, 0), E_FAIL);
    EXPECT_EQ(model.CellCount(), 0);
}

// The navigation data of a real disc, loaded by the engine, as a program of
// one cell per VOB: stepping from frame 0 reaches every VOBU once, and
// stepping back walks the same units.
TEST(NavModel, WalksEveryVobuOfTheSampleDisc) {
    std::ifstream in(VRIFO_TEST_DATA "/dvdvrconv_VR_MANGR.IFO", std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as empty and ends the test here.
    ASSERT_FALSE(image.empty());
    CIfoManager m;
    ASSERT_EQ(m.LoadIfo(nullptr, image.data(), int32_t(image.size()), vr::kOk, 0), vr::kOk);
    // The lists belong to the manager, which has to stay alive while the model uses them.
    const VrIfoCaches& caches = *m.Caches();
    ASSERT_NE(caches.mVobi, nullptr);

    std::vector<VrProgramCell> cells;
    std::vector<std::pair<int32_t, int32_t>> every;  // (VOB, VOBU)
    const VrTaggedListRef vobs(*FindListKind(kTagMVobi), const_cast<VrTaggedList*&>(caches.mVobi));
    for (uint32_t v = 0; v < vobs.Count(); ++v) {
        VrTaggedList* vobu = vobs.At<VrMVobi>(v)->vobu;
        const VrTaggedListRef units(*FindListKind(kTagVobuEntry), vobu);
        int32_t frames = 0;
        for (uint32_t u = 0; u < units.Count(); ++u) {
            // Fields are rounded up to frames for each unit before adding, as the model does: 31
            // fields count as 16 frames. Rounding the sum instead could make a cell differ in
            // length from its VOB.
            frames += (units.At<VrVobuEntry>(u)->VOBU_PB_TM + 1) / 2;
            every.emplace_back(int32_t(v + 1), int32_t(u));
        }
        cells.push_back({0, int32_t(v + 1), 0, frames});
    }
    ASSERT_GT(every.size(), 1u);
    Program program(cells);
    NavModel model;
    ASSERT_EQ(model.SetSources(&caches, program.list(), 10, 0), S_OK);

    NavPosition p;
    ASSERT_EQ(model.Locate(&p, 0), S_OK);
    // NextVobu reports the unit it moved to, so the located first unit is entered by hand.
    std::vector<std::pair<int32_t, int32_t>> forward{{p.vobNumber, p.unitNumber}};
    while (model.NextVobu(&p) == S_OK) forward.emplace_back(p.vobNumber, p.unitNumber);
    EXPECT_EQ(forward, every);

    // The failed step at the end left the position on the last unit, and the way back starts from
    // there.
    std::vector<std::pair<int32_t, int32_t>> backward{{p.vobNumber, p.unitNumber}};
    while (model.PrevVobu(&p) == S_OK) backward.emplace_back(p.vobNumber, p.unitNumber);
    EXPECT_EQ(std::vector(backward.rbegin(), backward.rend()), every);

    // Numbers from outside the lists.
    p.cellNumber = int32_t(cells.size()) + 1;
    // The position comes from the caller, so its cell number is checked before use. Cells count
    // from 1, which makes both one past the end and 0 invalid.
    EXPECT_EQ(model.NextVobu(&p), E_FAIL);
    EXPECT_EQ(model.PrevVobu(&p), E_FAIL);
    EXPECT_EQ(model.LocateInVob(&p, 0), E_FAIL);
    p.cellNumber = 0;
    EXPECT_EQ(model.NextVobuInVob(&p), E_FAIL);
}

}  // namespace
}  // namespace kiso::playback
