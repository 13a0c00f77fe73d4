/*
 * Checks the read-only questions about programs, playlists, cells and pictures, plus the setting
 * of representative pictures. The first test goes through the process-wide facade with a real
 * image; the others use a small sample tree and change its fields directly. Most answers come from
 * walking the cells of a program or of the chain a playlist names, skipping erased material and
 * adding up frames. Many output records are filled with odd values first, to show which fields a
 * call leaves alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "dvdvr/engine/VRIfo/ifo_facade.h"
#include "dvdvr/engine/VRIfo/tree_access.h"
#include "dvdvr/engine/VRIfo/tests/sample_disc.h"

namespace vr::ifo {
namespace {

using testing::kF525;

TEST(PublicSampleQueries, ProgramsReportTheirLengthsSizesAndBoundaries) {
    std::ifstream in(VRIFO_TEST_DATA "/dvdvrconv_VR_MANGR.IFO", std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    VrDiscHandle disc{};
    // The facade works on one manager for the whole process, and IfoManager() returns that same
    // object, so changes to its tree below are seen by the facade calls.
    ASSERT_EQ(ImLoadIfo(&disc, image.data(), int32_t(image.size()), kOk, 0), kOk);
    CIfoManager& m = IfoManager();

    const int32_t frames[] = {930, 780, 630}, sectors[] = {1726, 1448, 1169};
    for (int32_t id = 1; id <= 3; ++id) {
        VrPgPlInfo info{};
        ASSERT_EQ(m.GetPGPLInfo(0, id, &info), kOk) << id;
        EXPECT_EQ(info.duration, frames[id - 1]) << id;
        EXPECT_EQ(info.dataSize, sectors[id - 1]) << id;
        EXPECT_EQ(info.contentKind, 0) << id;
        EXPECT_EQ(info.visibleCells, 1) << id;
        EXPECT_EQ(info.hasErasedParts, 0) << id;
    }
    VrPgPlInfo first{};
    ASSERT_EQ(m.GetPGPLInfo(0, 1, &first), kOk);
    const VrPgPlTime t = first.firstRecordingTime;
    EXPECT_EQ(t.year, 2019);
    EXPECT_EQ(t.month, 10);
    EXPECT_EQ(t.day, 30);
    EXPECT_EQ(t.hour, 22);
    EXPECT_EQ(t.minute, 32);
    EXPECT_EQ(t.second, 7);
    // 930 frames (31 s) later.
    EXPECT_EQ(first.lastRecordingTime.minute * 60 + first.lastRecordingTime.second, 32 * 60 + 38);

    // In this recording the boundaries lie 15 frames apart. Mode 0 goes back from frame 20 to 15,
    // while modes 1 and 2 leave frame 15 for its neighbours 30 and 0.
    EXPECT_EQ(m.FindVOBUBoundary(0, 1, 0, 20, 0), 15);
    EXPECT_EQ(m.FindVOBUBoundary(0, 1, 1, 15, 0), 30);
    EXPECT_EQ(m.FindVOBUBoundary(0, 1, 2, 15, 0), 0);

    int32_t cells = 0, eps = 0;
    EXPECT_EQ(ImGetNumofCTElements(&disc, 0, 2, &cells, &eps), kOk);
    EXPECT_EQ(cells, 1);
    EXPECT_EQ(ImGetNumofMovieCells(&disc, 0), 3);
    EXPECT_EQ(ImGetNumofStillCells(&disc, 0), 0);
    // Without an output buffer the call just returns the count. 930 / 15 = 62 steps have 63
    // boundaries when both ends are counted.
    EXPECT_EQ(ImGetCellVOBUBoundaries(&disc, 0, 1, 0, 930, 0, nullptr), 63);
    // A handle other than the loaded one is refused, even though the manager holds a tree.
    VrDiscHandle other{};
    EXPECT_EQ(ImGetNumofMovieCells(&other, 0), kErrParam);

    // Entry points over all programs: 999 at most.
    for (int32_t cell = 0; cell < 3; ++cell) {
        auto& eps = m.root->ORG_PGCI.CI_Array[cell].M_CI.M_C_EPI_Array;
        // Only the arrays are resized and the stored counts stay as they are, so the total must
        // come from the arrays.
        ASSERT_EQ(eps.SetNumofElements(cell == 0 ? 999 : 0), cell == 0 ? 999 : 0);
    }
    EXPECT_EQ(ImGetNumofEPsOnDisc(&disc, 0), 999);
    ASSERT_EQ(m.root->ORG_PGCI.CI_Array[1].M_CI.M_C_EPI_Array.SetNumofElements(1), 1);
    // 999 + 1 is over the limit and is reported as damaged data instead of being cut to 999.
    EXPECT_EQ(ImGetNumofEPsOnDisc(&disc, 0), kErrNavData);
    EXPECT_EQ(ImGetNumofUserMarkers(&disc), 0);

    EXPECT_EQ(ImCheckProtectedPGs(0, 1), kErrParam);
    EXPECT_EQ(ImCheckProtectedPGs(100, 1), kErrParam);
    // The arguments are a first program and a count, not a range of two ids: (1, 2) covers
    // programs 1 and 2, while (2, 2) also reaches the protected program 3.
    EXPECT_EQ(ImCheckProtectedPGs(1, 3), kOk);
    m.root->ORG_PGCI.PGI_Array[2].PG_TY.Protect.SetValue(1);
    EXPECT_EQ(ImCheckProtectedPGs(1, 2), kOk);
    EXPECT_EQ(ImCheckProtectedPGs(2, 2), kErrProtected);
    // The manager outlives this test, and a later one expects it to hold no tree.
    ImDiscUnmounted(&disc);
}

class PgPlQueries : public testing::SampleDisc {
protected:
    // The entries lie directly behind the header in the cache, hence the step of one header before
    // the cast. Numbers count from 1 as in the stored tables.
    VrMVobSti& MovieSti(int n) { return reinterpret_cast<VrMVobSti*>(m.Caches()->mVobSti + 1)[n - 1]; }
    VrVobuEntry& Vobu(int vob, int n) { return reinterpret_cast<VrVobuEntry*>(Vob(vob).vobu + 1)[n - 1]; }
    auto& Playlist(int n) { return m.root->RTR_VMGI.PL_SRPT.PL_SRP_Array[n - 1]; }
};

TEST_F(PgPlQueries, CountsOfProgramsPlaylistsAndCells) {
    struct Row {
        int32_t selector, id, cells, visible;
    };
    // Selector 0 means programs and 1 playlists. For selector 2 the cell counts are 0, whereas the
    // count of the lists themselves is an error.
    for (const Row& r : std::vector<Row>{{0, 1, 2, 2},
                                         {0, 2, 1, 1},
                                         {1, 1, 1, 1},
                                         {1, 2, kErrParam, kErrParam},  // an unused slot
                                         {0, 3, kErrParam, kErrParam},
                                         {2, 1, 0, 0}}) {
        EXPECT_EQ(m.GetNumofCells(r.selector, r.id), r.cells) << r.selector << "/" << r.id;
        EXPECT_EQ(m.GetNumofVisibleCells(r.selector, r.id), r.visible) << r.selector << "/" << r.id;
    }
    EXPECT_EQ(m.GetNumofPGPL(0), 2);
    // The slot without a chain is included in the number of playlists, although asking for its
    // cells fails.
    EXPECT_EQ(m.GetNumofPGPL(1), 2);
    EXPECT_EQ(m.GetNumofPGPL(2), kErrParam);
    EXPECT_EQ(m.GetNumofMovieCells(0), 2);
    EXPECT_EQ(m.GetNumofStillCells(0), 1);
    EXPECT_EQ(m.GetNumofMovieCells(1), 1);
    EXPECT_EQ(m.GetNumofStillCells(1), 0);
    EXPECT_EQ(m.GetNumofMovieCells(2), kErrParam);

    // Erased pictures split a still cell into visible runs.
    struct Still {
        std::vector<int> erased;
        int32_t visible;
    };
    // Each unbroken run of pictures left counts as one visible cell. Erasing 2 and 3 leaves 1 and
    // 4, so two runs; erasing 1 and 4 leaves 2 to 3, so one.
    for (const Still& s : std::vector<Still>{{{}, 1}, {{2, 3}, 2}, {{1, 4}, 1}, {{2}, 2}, {{1, 2, 3, 4}, 0}}) {
        for (int p = 1; p <= 4; ++p) Picture(p).TE = 0;
        for (int p : s.erased) Picture(p).TE = 1;
        EXPECT_EQ(m.GetNumofVisibleCells(0, 2), s.visible) << s.erased.size();
    }
    Vob(1).TE = 1;
    EXPECT_EQ(m.GetNumofVisibleCells(0, 1), 1);
    // A cell of unknown type makes the whole count fail instead of being skipped.
    m.root->ORG_PGCI.CI_Array[0].C_TY.C_TY1.SetValue(2);
    EXPECT_EQ(m.GetNumofVisibleCells(0, 1), kErrNavData);
}

TEST_F(PgPlQueries, PlaylistPlaysTheChainItsSearchPointerNames) {
    // Playlist 1 plays the second user-defined chain: one cell of VOB 2.
    auto& chain = m.root->UD_PGCIT.UD_PGCI_Array[1];
    chain.PGC_GI.CI_SRP_Ns.SetValue(1);
    ASSERT_EQ(chain.CI_Array.SetNumofElements(1), 1);
    testing::MovieCell(chain.CI_Array[0], 2, 1000 * testing::kF625, 1050 * testing::kF625);
    Playlist(1).PGCN.SetValue(2);
    EXPECT_EQ(m.GetPGPLDuration(1, 1, 0), 50);
    EXPECT_EQ(m.GetNumofAllEPs(1, 1), 0);
    VrPgPlInfo info{};
    EXPECT_EQ(m.GetPGPLInfo(1, 1, &info), kOk);
    EXPECT_EQ(info.duration, 50);
    // The cell starts at 1000, which is where VOB 2 itself starts, so no frames lie before it.
    EXPECT_EQ(m.GetDistanceofFirstFrame(1, 1), 0);
    // A chain number past the table plays nothing.
    Playlist(1).PGCN.SetValue(3);
    EXPECT_EQ(m.GetNumofCells(1, 1), kErrNavData);
    EXPECT_EQ(m.GetPGPLInfo(1, 1, &info), kErrNavData);
}

TEST_F(PgPlQueries, InformationRecords) {
    Playlist(1).PL_TY.SetValue(0x20);
    Playlist(1).PL_CREATE_TM.Year.SetValue(2020);
    Playlist(1).PL_CREATE_TM.Month.SetValue(5);
    VrPgPlInfo pl{};
    // The 7 shows whether the field is written: type 0x20 replaces it with 2, an unknown type
    // leaves it.
    pl.contentKind = 7;
    ASSERT_EQ(m.GetPGPLInfo(1, 1, &pl), kOk);
    EXPECT_EQ(pl.contentKind, 2);
    EXPECT_EQ(pl.creationTime.year, 2020);
    EXPECT_EQ(pl.creationTime.month, 5);
    // The cell covers frames 10 to 40.
    EXPECT_EQ(pl.duration, 30);
    EXPECT_EQ(pl.visibleEntryPoints, 1);
    EXPECT_EQ(pl.repPictFrame, -1);
    EXPECT_EQ(pl.dataSize, 0);
    Playlist(1).PL_TY.SetValue(0x30);  // unknown: the field stays
    pl.contentKind = 7;
    ASSERT_EQ(m.GetPGPLInfo(1, 1, &pl), kOk);
    EXPECT_EQ(pl.contentKind, 7);

    VrPgPlInfo pg{};
    ASSERT_EQ(m.GetPGPLInfo(0, 2, &pg), kOk);
    EXPECT_EQ(pg.contentKind, 1);
    EXPECT_EQ(pg.dataSize, 4 * 10 + 4 + 4 + 7 + 7);  // pictures, own audio, additional audio
    EXPECT_EQ(pg.duration, 60 + 30 + 50 + 50);
    // Only the cell count of program 1 changes, so its run now reaches the still cell of program 2
    // and the content is mixed. With VOB 1 erased, 50 frames of VOB 2 and 190 of stills remain.
    m.root->ORG_PGCI.PGI_Array[0].C_Ns.SetValue(3);  // program 1 now ends with the still cell
    Vob(1).TE = 1;
    m.root->ORG_PGCI.PGI_Array[0].PG_TY.Protect.SetValue(1);
    ASSERT_EQ(m.GetPGPLInfo(0, 1, &pg), kOk);
    EXPECT_EQ(pg.contentKind, 2);
    EXPECT_EQ(pg.hasErasedParts, 1);
    EXPECT_EQ(pg.allCells, 3);
    EXPECT_EQ(pg.visibleCells, 2);
    EXPECT_EQ(pg.duration, 50 + 190);
    EXPECT_EQ(pg.programType, 0x80);
    EXPECT_EQ(m.IsProtected(1), kErrProtected);
    EXPECT_EQ(m.IsProtected(2), kOk);
    EXPECT_EQ(m.IsProtected(3), kErrParam);

    VrPgPlInfo bad{};
    EXPECT_EQ(m.GetPGPLInfo(0, 9, &bad), kErrParam);
    // Selector and id are filled in even when the query fails.
    EXPECT_EQ(bad.selector, 0);
    EXPECT_EQ(bad.id, 9);

    uint8_t text[128];
    const uint8_t news[64] = {'N', 'E', 'W', 'S'};
    CopyBytes(m.root->ORG_PGCI.PGI_Array[1].PRM_TXTI.TXTI_ASCII, news);
    ASSERT_EQ(m.GetPrimaryText(0, 2, text), kOk);
    EXPECT_STREQ(reinterpret_cast<const char*>(text), "NEWS");
    EXPECT_EQ(m.GetPrimaryText(3, 1, text), kErrParam);
}

TEST_F(PgPlQueries, RepresentativePictures) {
    // Program 1: cells of 100 and 50 frames; program 2: pictures of 60, 30,
    // 50 and 50 frames.
    struct Row {
        int32_t selector, id, frame;
        Result set;
        int32_t get;
    };
    // The rows run in order, and a refused frame leaves the previous picture: 150 fails and 149 is
    // read back. Frame 120 lies 20 frames into the second cell. In program 2 a picture is
    // remembered and not a frame, so 100 comes back as 60 + 30 = 90, where picture 3 starts.
    for (const Row& r : std::vector<Row>{{0, 1, 0, kOk, 0},
                                         {0, 1, 120, kOk, 120},
                                         {0, 1, 149, kOk, 149},
                                         {0, 1, 150, kErrParam, 149},  // the duration itself
                                         {0, 2, 90, kOk, 90},          // picture 3
                                         {0, 2, 100, kOk, 90},         // inside picture 3
                                         {1, 1, 5, kOk, 5},
                                         {0, 1, -1, kOk, -1},
                                         {0, 3, 0, kErrParam, kErrParam}}) {
        EXPECT_EQ(m.SetRepPict(r.selector, r.id, r.frame), r.set) << r.selector << "/" << r.id << "/" << r.frame;
        EXPECT_EQ(m.GetRepPictFrame(r.selector, r.id), r.get) << r.selector << "/" << r.id << "/" << r.frame;
    }
    EXPECT_EQ(m.dirty, 1);
    // Frame 0 is a real position in cell 1 and must not be taken for no picture, which is -1.
    ASSERT_EQ(m.SetRepPict(0, 1, 0), kOk);
    EXPECT_EQ(m.root->ORG_PGCI.PGI_Array[0].THM_PTRI.CN.GetValue(), 1);
    EXPECT_EQ(m.DeleteRepPict(0, 1), kOk);
    EXPECT_EQ(m.GetRepPictFrame(0, 1), -1);
    EXPECT_EQ(m.DeleteRepPict(1, 1), kOk);
    EXPECT_EQ(m.GetRepPictFrame(1, 1), -1);
    EXPECT_EQ(m.DeleteRepPict(0, 0), kErrParam);
    m.root->RTR_VMGI.VMGI_MAT.DISC_REP_PICTI.PGCN.SetValue(1);
    // Id -1 means the picture of the whole disc, while id 0 is refused.
    EXPECT_EQ(m.DeleteRepPict(0, -1), kOk);
    EXPECT_EQ(m.root->RTR_VMGI.VMGI_MAT.DISC_REP_PICTI.PGCN.GetValue(), 255);

    m.root->ORG_PGCI.PGI_Array[1].PG_TY.Protect.SetValue(1);
    EXPECT_EQ(m.SetRepPict(0, 2, 0), kErrProtected);
    EXPECT_EQ(m.DeleteRepPict(0, 2), kErrProtected);
    m.state = kStateWriteProtected;
    EXPECT_EQ(m.SetRepPict(0, 1, 0), kErrWriteProtected);
    EXPECT_EQ(m.DeleteRepPict(0, 1), kErrWriteProtected);
}

TEST_F(PgPlQueries, StillPicturesAndTheFirstFrame) {
    VrStillInfo info{9, 9, 9, 9, 9};
    // The facade asks the process-wide manager and not the fixture's own m, so the same question
    // fails here and succeeds on the next line.
    EXPECT_EQ(ImGetStillInfo(1, 0, &info), kErrParam);  // no tree in the process's manager
    EXPECT_EQ(m.GetStillPictureInfo(1, 0, &info), kOk);
    EXPECT_EQ(info.audioKind, 9);  // untouched
    EXPECT_EQ(m.GetStillPictureInfo(1, 5, &info), kErrParam);
    EXPECT_EQ(m.GetStillPictureInfo(2, 1, &info), kErrParam);

    struct Row {
        int32_t picture;
        VrStillInfo want;
    };
    // The additional audio entries lie behind the group's header, so the first entry is one header
    // further on.
    auto* aa = reinterpret_cast<VrAaEntry*>(reinterpret_cast<VrSAagi*>(m.Caches()->sAagi + 1)->entries + 1);
    aa->TE = 1;
    Picture(2).TE = 1;
    for (const Row& r : std::vector<Row>{{1, {0, 0, 0, 0, 0}},
                                         {2, {1, 2, 0, 30, 0}},
                                         {3, {2, 0, 1, 0, 50}},
                                         {4, {3, 0, 1, 30, 50}}}) {
        VrStillInfo got{};
        ASSERT_EQ(m.GetStillInfo(0, 2, 1, r.picture, &got), kOk) << r.picture;
        // Comparing all bytes covers every field at once. It works because the record is zeroed
        // before the call.
        EXPECT_EQ(std::memcmp(&got, &r.want, sizeof got), 0) << r.picture;
    }
    EXPECT_EQ(m.GetStillInfo(0, 2, 2, 1, &info), kErrParam);  // no cell 2
    EXPECT_EQ(m.GetStillInfo(0, 1, 1, 1, &info), kErrParam);  // a movie cell
    EXPECT_EQ(m.GetStillInfo(0, 2, 1, 5, &info), kErrParam);

    EXPECT_EQ(m.GetDistanceofFirstFrame(0, 1), 0);
    // The playlist's cell starts 10 frames into VOB 1, so the distance is counted from the start
    // of the VOB.
    EXPECT_EQ(m.GetDistanceofFirstFrame(1, 1), 10);
    m.root->ORG_PGCI.CI_Array[2].S_CI().S_C_GI.S_S_VOB_ENTN.SetValue(3);
    // The cell now starts at picture 3, behind pictures of 60 and 30 frames.
    EXPECT_EQ(m.GetDistanceofFirstFrame(0, 2), 60 + 30);
    // Erased cells are passed over: first the answer comes from the second cell, and once both are
    // erased there is no first frame.
    Vob(1).TE = 1;
    EXPECT_EQ(m.GetDistanceofFirstFrame(0, 1), 0);   // the VOB 2 cell starts its VOB
    Vob(2).TE = 1;
    EXPECT_EQ(m.GetDistanceofFirstFrame(0, 1), kErrNavData);
}

TEST_F(PgPlQueries, CellAttributesAndVideoBitRate) {
    // VOB 1: 2000 sectors over 90000 PTM units (one second).
    Vobu(1, 1).VOBU_SZ = 1000;
    Vobu(1, 2).VOBU_SZ = 1000;
    Vob(1).vEndPtmBase = 90000;
    MovieSti(1).audio[0].Bitrate = 9;  // 262144 bits per second
    MovieSti(1).audio[1].Bitrate = 1;  // 65536
    MovieSti(1).video.AspectRatio = 1;
    struct Row {
        uint32_t streams, start, end;
        int32_t rate;
    };
    // 2000 sectors are 2000 * 2048 * 8 = 32768000 bits. The audio rates of the counted streams are
    // taken off before the whole-number division by the length: (32768000 - 262144) / 90000 = 361,
    // which is then multiplied by 90000. With both streams it is 360, with none 364. A VOB without
    // length gives 0, since it cannot be divided by.
    for (const Row& r : std::vector<Row>{{1, 0, 90000, 361 * 90000},
                                         {2, 0, 90000, 360 * 90000},
                                         {0, 0, 90000, 364 * 90000},
                                         {1, 5000, 5000, 0}}) {  // a VOB without length
        MovieSti(1).numAudioStreams = r.streams;
        Vob(1).vStartPtmBase = r.start;
        Vob(1).vEndPtmBase = r.end;
        int32_t rate = -1, size = -1;
        VrVideoAttributes video{};
        uint8_t audio[16] = {};
        ASSERT_EQ(m.GetCellAtr(0, 1, &video, &rate, &size, audio), kOk);
        EXPECT_EQ(rate, r.rate) << r.streams << "/" << r.end;
        EXPECT_EQ(size, 2000);
        EXPECT_EQ(video.AspectRatio, 1);
        // Each audio attribute takes 8 bytes with the bit rate at byte 4, so they appear at 4 and
        // 12. Both are copied whatever the number of streams.
        EXPECT_EQ(audio[4], 9);
        EXPECT_EQ(audio[12], 1);
    }
    int32_t size = -1, rate = -1;
    uint8_t audio[16];
    std::memset(audio, 0xAB, sizeof audio);
    ASSERT_EQ(m.GetCellAtr(1, 1, nullptr, &rate, &size, audio), kOk);
    // The size holds the pictures and their own audio. The 7 + 7 sectors of additional audio that
    // count for the program are not part of the still group.
    EXPECT_EQ(size, 4 * 10 + 4 + 4);
    EXPECT_EQ(rate, 0);
    EXPECT_EQ(audio[8], 0xAB);  // a still group has one audio attribute
    // Each output may be null when the caller does not need it.
    EXPECT_EQ(m.GetCellAtr(0, 1, nullptr, nullptr, nullptr, nullptr), kOk);
    // Numbers start at 1 for both kinds, and the sample has two VOBs and one still group.
    for (auto [kind, number] : std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {0, 3}, {1, 2}, {2, 1}, {0, -5}})
        EXPECT_EQ(m.GetCellAtr(kind, number, nullptr, &rate, &size, nullptr), kErrParam) << kind << "/" << number;
}

}  // namespace
}  // namespace vr::ifo
