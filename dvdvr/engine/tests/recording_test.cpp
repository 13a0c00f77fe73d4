// Recording onto a disc: the VRRec exports over the fake encoder, the
// completion that turns a stop into navigation data, and the lookups and
// adds of the IFO manager behind them.
#include <atomic>
#include <thread>

#include "dvdvr/engine/tests/recording_fixture.h"

namespace vr::testing {
namespace {

using ifo::VrMVobi;
using ifo::VrMVobSti;
using ifo::VrStillVobEntry;
using ifo::VrSVogi;

// --- whole recordings ---------------------------------------------------------

TEST_F(RecordingTest, MoviesAreCommittedReloadedAndFollowEachOther) {
    // 8 VOBUs of 100 sectors and 30 fields: 120 frames.
    const HostStop first = RecordMovie(Delivery());
    EXPECT_EQ(first.cause, 1);
    ASSERT_TRUE(first.hasInfo);
    EXPECT_EQ(first.info.writtenSize, 800);
    EXPECT_EQ(first.info.endPtm[0], kStart + 120 * 3003);
    EXPECT_EQ(first.port.portType, 2u);

    // Committed: the disc holds the image and the tree is what was read back.
    EXPECT_FALSE(Stored(kDrive).empty());
    EXPECT_EQ(M().dirty, 0);
    ASSERT_EQ(Programs(), 1);
    const auto& pgi = M().root->ORG_PGCI.PGI_Array[0];
    EXPECT_EQ(pgi.C_Ns.GetValue(), 1u);
    EXPECT_EQ(pgi.THM_PTRI.CN.GetValue(), 0xFFFFu);
    const auto& cell = M().root->ORG_PGCI.CI_Array[0];
    EXPECT_EQ(cell.C_TY.C_TY1.GetValue(), ifo::kMovieCell);
    EXPECT_EQ(cell.M_CI.M_C_GI.M_VOBI_SRPN.GetValue(), 1u);
    EXPECT_EQ(cell.M_CI.M_C_GI.C_V_S_PTM.PTM_base.GetValue(), kStart);
    EXPECT_EQ(cell.M_CI.M_C_GI.C_V_E_PTM.PTM_base.GetValue(), kStart + 120 * 3003);
    ASSERT_TRUE(Vob(1));
    EXPECT_EQ(Vob(1)->ADR_OFS, 0u);
    EXPECT_EQ(Vob(1)->M_VOB_STIN, 1);
    EXPECT_EQ(ifo::ListCount(Vob(1)->vobu), 8u);
    EXPECT_GE(ifo::ListCount(Vob(1)->tmap), 1u);
    EXPECT_EQ(M().root->M_AVFIT.M_AVFITI.M_AVFI_Ns.GetValue(), 1u);

    // The second recording shares the stream information and starts behind
    // the first VOB in the movie file.
    RecordMovie(Delivery());
    ASSERT_EQ(Programs(), 2);
    EXPECT_EQ(ifo::ListCount(Caches().mVobSti), 1u);
    ASSERT_TRUE(Vob(2));
    EXPECT_EQ(Vob(2)->M_VOB_STIN, 1);
    EXPECT_EQ(Vob(2)->ADR_OFS, 800u);
    EXPECT_EQ(M().root->ORG_PGCI.PGI_Array[1].startCellId.GetValue(), 2u);

    // And a new mount reads the same.
    ASSERT_EQ(VRDiscUnMount(disc, 0, 0), kOk);
    int32_t error = 0;
    disc = Mount(kDrive, &error);
    ASSERT_TRUE(disc);
    EXPECT_EQ(error, kOk);
    EXPECT_EQ(Programs(), 2);
    EXPECT_EQ(Vob(2)->ADR_OFS, 800u);
    EXPECT_EQ(objects(kDrive, 2), 2);
}

// VOBU sizes of ten bits: the saved image keeps both high bits, so a new
// mount reads the sizes that were recorded.
TEST_F(RecordingTest, VobuSizesAboveEightBitsSurviveTheSaveAndTheNextMount) {
    for (const int32_t sectors : {700, 1023}) {
        SCOPED_TRACE(sectors);
        FakeEncDelivery d = Delivery();
        d.vobuSectors = sectors;
        const HostStop stop = RecordMovie(d);
        ASSERT_TRUE(stop.hasInfo);
        ASSERT_EQ(VRDiscUnMount(disc, 0, 0), kOk);
        int32_t error = 0;
        disc = Mount(kDrive, &error);
        ASSERT_TRUE(disc);
        ASSERT_EQ(error, kOk);
        const VrMVobi* vob = Vob(Programs());
        ASSERT_TRUE(vob);
        ASSERT_EQ(ifo::ListCount(vob->vobu), uint32_t(d.entries));
        for (int32_t i = 1; i <= d.entries; ++i)
            EXPECT_EQ(ifo::ListEntry<ifo::VrVobuEntry>(vob->vobu, i)->VOBU_SZ, sectors) << "VOBU " << i;
    }
}

// The file-system plug-in numbers split pieces anew until the next image is
// written; the tree follows the disc's order and a commit brings both back
// to 1..count.
TEST_F(RecordingTest, SplitsAndRemovalsOfVobsMatchTheDiscAfterTheCommit) {
    RecordMovie(Delivery());
    RecordMovie(Delivery());
    auto id = fs.Export<decltype(FakeFsObjectId)>("FakeFsObjectId");
    std::vector<uint32_t> addresses;
    auto Addresses = [&] {
        addresses.clear();
        for (int32_t n = 1; Vob(n); ++n) addresses.push_back(Vob(n)->ADR_OFS);
        return addresses;
    };

    // 8 VOBUs of 15 frames: frame 50 cuts at the fifth (frame 60).
    ASSERT_EQ(M().SplitVob(2, 1, 50), 60);
    EXPECT_EQ(M().discChanged, 1);
    EXPECT_EQ((std::vector<int32_t>{id(kDrive, 2, 1), id(kDrive, 2, 2), id(kDrive, 2, 3)}),
              (std::vector<int32_t>{3, 4, 2}));
    EXPECT_EQ(Addresses(), (std::vector<uint32_t>{0, 400, 800}));
    // The caller rewrites the cells of the split VOB: here the first
    // program keeps its first part.
    M().root->ORG_PGCI.CI_Array[0].M_CI.M_C_GI.C_V_E_PTM.PTM_base.SetValue(kStart + 60 * 3003);
    ASSERT_EQ(M().CommitEdit(), kOk);
    EXPECT_EQ(M().discChanged, 0);
    EXPECT_EQ((std::vector<int32_t>{id(kDrive, 2, 1), id(kDrive, 2, 2), id(kDrive, 2, 3)}),
              (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(Addresses(), (std::vector<uint32_t>{0, 400, 800}));
    ASSERT_TRUE(Vob(2));
    EXPECT_EQ(Vob(2)->vStartPtmBase, kStart + 60 * 3003);
    EXPECT_EQ(M().root->ORG_PGCI.CI_Array[1].M_CI.M_C_GI.M_VOBI_SRPN.GetValue(), 3u);

    // A refused split changes neither the disc nor the tree.
    fs.Inject("PiFsedSplitObject", -2);
    EXPECT_EQ(M().SplitVob(2, 1, 30), -2);
    EXPECT_EQ(objects(kDrive, 2), 3);
    EXPECT_EQ(M().discChanged, 0);
    fs.Reset();

    ASSERT_EQ(M().DeleteVobObject(2, 2), kOk);
    EXPECT_EQ(objects(kDrive, 2), 2);
    EXPECT_EQ(M().root->ORG_PGCI.CI_Array[1].M_CI.M_C_GI.M_VOBI_SRPN.GetValue(), 2u);
    ASSERT_EQ(M().CommitEdit(), kOk);
    EXPECT_EQ(Addresses(), (std::vector<uint32_t>{0, 400}));
    EXPECT_EQ(id(kDrive, 2, 2), 2);
}

TEST_F(RecordingTest, StillsMakeOneCellPerGroupAndShareStreamInformation) {
    VrRecResource* rec = Alloc();
    ASSERT_TRUE(rec);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(VRRecStart(rec, kRecStill, 0, nullptr, 0, 0, 0), kOk);
    ASSERT_EQ(VRRecStop(rec, 0), kOk);
    auto stops = HostDouble::Get().Wait(1);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].cause, 1);
    ASSERT_EQ(Programs(), 1);
    const auto& gi = M().root->ORG_PGCI.CI_Array[0].S_CI().S_C_GI;
    EXPECT_EQ(M().root->ORG_PGCI.CI_Array[0].C_TY.C_TY1.GetValue(), ifo::kStillCell);
    EXPECT_EQ(gi.S_S_VOB_ENTN.GetValue(), 1u);
    EXPECT_EQ(gi.E_S_VOB_ENTN.GetValue(), 5u);

    // Two recordings with audio: the second finds the entry the first added,
    // as the image loads it.
    FakeEncDelivery d = Delivery();
    d.audioSectors = 7;
    d.audioValue = 90;
    setDelivery(&d);
    for (int group = 0; group < 2; ++group) {
        ASSERT_EQ(VRRecStart(rec, kRecStillWithAudio, 0, nullptr, 0, 0, 0), kOk);
        ASSERT_EQ(VRRecStop(rec, 0), kOk);
    }
    stops = HostDouble::Get().Wait(3);
    ASSERT_EQ(stops.size(), 3u);
    ASSERT_EQ(Programs(), 3);
    EXPECT_EQ(ifo::ListCount(Caches().sVobSti), 2u);
    const auto* g2 = ifo::ListEntry<VrSVogi>(Caches().sVogi, 2);
    const auto* g3 = ifo::ListEntry<VrSVogi>(Caches().sVogi, 3);
    ASSERT_TRUE(g2 && g3);
    EXPECT_EQ(g2->S_VOB_STIN, 2);
    EXPECT_EQ(g3->S_VOB_STIN, 2);
    EXPECT_EQ(g2->S_VOG_SA, 5u * 20);
    EXPECT_EQ(g3->S_VOG_SA, 5u * 20 + 27);
    const auto* picture = ifo::ListEntry<VrStillVobEntry>(g3->entries, 1);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->MAP_TY, 1);
    EXPECT_EQ(picture->audioSize, 7);
    EXPECT_EQ(picture->audioPlaybackTime, 90);
    EXPECT_EQ(VRRecFreeResources(rec, 0), kOk);
}

TEST_F(RecordingTest, AStillGroupTakesAtMost64Pictures) {
    VrRecResource* rec = Alloc();
    ASSERT_TRUE(rec);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(VRRecStart(rec, kRecStill, 0, nullptr, 0, 0, 0), kOk);
    EXPECT_EQ(VRRecStart(rec, kRecStill, 0, nullptr, 0, 0, 0), kErrNoCapacity);
    EXPECT_EQ(enc.Calls("PiEncEncodeStart"), 64);
    ASSERT_EQ(VRRecStop(rec, 0), kOk);
    HostDouble::Get().Wait(1);
    EXPECT_EQ(M().root->ORG_PGCI.CI_Array[0].S_CI().S_C_GI.E_S_VOB_ENTN.GetValue(), 64u);
    // The next group starts afresh.
    EXPECT_EQ(VRRecStart(rec, kRecStill, 0, nullptr, 0, 0, 0), kOk);
    EXPECT_EQ(VRRecStop(rec, 0), kOk);
    HostDouble::Get().Wait(2);
    EXPECT_EQ(Programs(), 2);
    EXPECT_EQ(VRRecFreeResources(rec, 0), kOk);
}

// --- the end of a movie -----------------------------------------------------------

struct StopCase {
    const char* name;
    int32_t entries, sectors, fields;   // what the encoder delivers
    int32_t cutCount, writtenDelta;
    uint8_t tvSystem;
    int32_t cause;                      // what the host learns
    int32_t keptEntries;                // -1: nothing added
    int32_t writtenSize;                // the stop information's, after the engine
    int32_t frames;                     // of the VOB kept
    int32_t objectsLeft;
};

TEST_F(RecordingTest, TheEndOfAMovieAsAStopCase) {
    const StopCase cases[] = {
        {"three VOBUs are too short", 3, 100, 30, 0, 0, 0, kErrTooShort, -1, 300, 0, 0},
        {"30 of 70 frames cut leave too little", 7, 100, 20, 30, 0, 0, kErrTooShort, -1, 0, 0, 0},
        {"30 of 120 frames cut", 8, 100, 30, 30, 0, 0, 1, 6, 600, 90, 1},
        {"entries past the written size", 8, 100, 30, 0, -150, 0, 1, 6, 600, 90, 1},
        {"PAL", 8, 100, 30, 0, 0, 1, 1, 8, 800, 120, 1},
        {"700 VOBUs in a list sized for 50", 700, 10, 30, 0, 0, 0, 1, 700, 7000, 10500, 1},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(VRDiscUnMount(disc, 0, 0), kOk);
        resetDiscs();
        int32_t error = 0;
        disc = Mount(kDrive, &error);
        ASSERT_TRUE(disc);
        HostDouble::Get().Clear();

        VrRecResource* rec = Alloc();
        ASSERT_TRUE(rec);
        VrEncAttributes attr{};
        VrEncVAddParams added{};
        VrEncVobExtraInfo extra{};
        ASSERT_EQ(VRRecGetParams(rec, &attr, &added, &extra, 0, 0), kOk);
        attr.video.tvSystem = c.tvSystem;
        ASSERT_EQ(VRRecSetParams(rec, &attr, &added, &extra, 0), kOk);
        FakeEncDelivery d = Delivery();
        d.entries = c.entries, d.vobuSectors = c.sectors, d.vobuFields = c.fields;
        d.cutCount = c.cutCount, d.writtenDelta = c.writtenDelta, d.autoStop = 1;
        setDelivery(&d);
        ASSERT_EQ(VRRecStart(rec, kRecMovie, 600, nullptr, 0, 0, 0), kOk);
        const auto stops = HostDouble::Get().Wait(1);
        ASSERT_EQ(stops.size(), 1u);
        EXPECT_EQ(stops[0].cause, c.cause);
        EXPECT_EQ(stops[0].info.writtenSize, c.writtenSize);
        EXPECT_EQ(objects(kDrive, 2), c.objectsLeft);
        if (c.keptEntries < 0) {
            EXPECT_EQ(Programs(), 0);
        } else {
            ASSERT_EQ(Programs(), 1);
            EXPECT_EQ(ifo::ListCount(Vob(1)->vobu), uint32_t(c.keptEntries));
            const uint32_t end = kStart + uint32_t(c.frames) * (c.tvSystem == 1 ? 3600 : 3003);
            EXPECT_EQ(stops[0].info.endPtm[0], end);
            EXPECT_EQ(Vob(1)->vEndPtmBase, end);
        }
        EXPECT_EQ(VRRecFreeResources(rec, 0), kOk);
    }
}

TEST_F(RecordingTest, AStopBeforeFourVobusWaitsAndEndsTooShort) {
    FakeEncDelivery d = Delivery();
    d.entries = 0;
    const HostStop stop = RecordMovie(d);
    EXPECT_EQ(stop.cause, kErrTooShort);
    EXPECT_EQ(Programs(), 0);
}

// Failures of the file-system plug-in reach the host, and the navigation
// data keeps describing what the disc holds.
TEST_F(RecordingTest, FailuresOfCutDeleteAndCommitReachTheHost) {
    constexpr int32_t kFault = static_cast<int32_t>(0xFDFFFF00u);
    // A cut that fails keeps every VOBU: they are all still on the disc.
    fs.Inject("PiFsioCutTailOfObject", kFault, fs.Calls("PiFsioCutTailOfObject"), 1);
    FakeEncDelivery d = Delivery();
    d.cutCount = 30;
    HostStop stop = RecordMovie(d);
    EXPECT_EQ(stop.cause, kFault);
    ASSERT_EQ(Programs(), 1);
    EXPECT_EQ(ifo::ListCount(Vob(1)->vobu), 8u);

    // A short recording that cannot be deleted is described.
    fs.Inject("PiFsioDeleteObject", kFault, fs.Calls("PiFsioDeleteObject"), 1);
    d = Delivery();
    d.entries = 3;
    d.autoStop = 1;
    stop = RecordMovie(d);
    EXPECT_EQ(stop.cause, kFault);
    ASSERT_EQ(Programs(), 2);
    EXPECT_EQ(Vob(2)->ADR_OFS, 800u);
    EXPECT_EQ(objects(kDrive, 2), 2);

    // A commit that cannot write leaves the disc write protected.
    fs.Inject("PiFsioWriteIfo", kFault, fs.Calls("PiFsioWriteIfo"), 1);
    stop = RecordMovie(Delivery());
    EXPECT_EQ(stop.cause, kFault);
    EXPECT_EQ(ifo::ImGetIfoState(), ifo::kStateWriteProtected);
    VrRecResource* rec = Alloc();
    EXPECT_EQ(VRRecStart(rec, kRecMovie, 600, nullptr, 0, 0, 0), kErrWriteProtected);
    EXPECT_EQ(VRRecFreeResources(rec, 0), kOk);
}

// A tail cut that takes fewer sectors than asked, exactly as many as the
// last VOBU holds: that VOBU is off the disc, so its entry goes too.
TEST_F(RecordingTest, APartialTailCutOfTheLastVobuDropsItsEntry) {
    fs.Inject("PiFsioCutTailOfObject", 100, fs.Calls("PiFsioCutTailOfObject"), 1);
    FakeEncDelivery d = Delivery();  // 8 VOBUs of 100 sectors and 15 frames
    d.cutCount = 30;                 // asks for the last two
    const HostStop stop = RecordMovie(d);
    EXPECT_NE(stop.cause, 1);
    ASSERT_TRUE(stop.hasInfo);
    EXPECT_EQ(stop.info.writtenSize, 700);
    ASSERT_EQ(Programs(), 1);
    EXPECT_EQ(ifo::ListCount(Vob(1)->vobu), 7u);
}

TEST_F(RecordingTest, UnmountCompletesTheRecordingFirst) {
    VrRecResource* rec = Alloc();
    ASSERT_TRUE(rec);
    ASSERT_EQ(VRRecStart(rec, kRecMovie, 600, nullptr, 0, 0, 0), kOk);
    WaitDelivered(rec, 8);
    ASSERT_EQ(VRDiscUnMount(disc, 0, 0), kOk);
    const auto stops = HostDouble::Get().Wait(1);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(VRRecFreeResources(rec, 0), kErrParam);  // freed with its disc
    int32_t error = 0;
    disc = Mount(kDrive, &error);
    ASSERT_TRUE(disc);
    EXPECT_EQ(Programs(), 1);
}

// --- starting -------------------------------------------------------------------

TEST_F(RecordingTest, StartRefusals) {
    VrRecResource* rec = Alloc();
    ASSERT_TRUE(rec);
    EXPECT_EQ(VRRecStart(rec, kRecMovie, 44, nullptr, 0, 0, 0), kErrTooShort);
    EXPECT_EQ(VRRecStart(rec, kRecAdditionalAudio, 600, nullptr, 0, 0, 0), kErrNotOffered);
    EXPECT_EQ(VRRecStart(rec, 5, 600, nullptr, 0, 0, 0), kErrParam);
    EXPECT_EQ(VRRecStart(nullptr, kRecMovie, 600, nullptr, 0, 0, 0), kErrParam);

    // 99 programs: refused before the encoder is asked anything.
    auto& programs = M().root->ORG_PGCI.PGC_GI.PG_Ns;
    programs.SetValue(99);
    const int32_t asked = enc.Calls("PiEncGetCurrentStatus");
    EXPECT_EQ(VRRecStart(rec, kRecMovie, 600, nullptr, 0, 0, 0), kErrProgramListFull);
    EXPECT_EQ(enc.Calls("PiEncGetCurrentStatus"), asked);
    programs.SetValue(0);

    // A disc of the other TV system.
    M().tvSystem = ifo::kTv625;
    EXPECT_EQ(VRRecStart(rec, kRecMovie, 600, nullptr, 0, 0, 0), kErrGeneral);
    M().tvSystem = ifo::kTvNotSet;

    // The navigation data's room: one VOB whose VOBU entries leave no whole
    // step of room (capacity 0), then one step (300 frames).
    auto& caches = *M().Caches();
    for (const auto& [entries, duration, result] :
         {std::tuple{72335u, 100, kErrNoCapacity}, std::tuple{72313u, 400, kOk}}) {
        caches.mVobi = ZeroList(ifo::kTagMVobi, 1, sizeof(VrMVobi));
        Elements<VrMVobi>(caches.mVobi)[0].vobu = ZeroList(ifo::kTagVobuEntry, entries, sizeof(ifo::VrVobuEntry));
        EXPECT_EQ(ifo::ImCanEncode(disc, 1, 0), result == kOk ? 300 : 0);
        EXPECT_EQ(VRRecStart(rec, kRecMovie, duration, nullptr, 0, 0, 0), result);
        // The stand-in VOB goes before anything is added behind it.
        ifo::VrTaggedListSlot drop(ifo::kTagMVobi);
        drop.Slot() = caches.mVobi;
        caches.mVobi = nullptr;
        if (result == kOk) {
            EXPECT_EQ(VRRecStop(rec, 0), kOk);
            HostDouble::Get().Wait(1);
        }
    }
    EXPECT_EQ(VRRecStart(rec, kRecMovie, 45, nullptr, 0, 0, 0), kOk);
    EXPECT_EQ(VRRecStop(rec, 0), kOk);
    HostDouble::Get().Wait(2);
    EXPECT_EQ(VRRecFreeResources(rec, 0), kOk);
}

TEST_F(RecordingTest, ResourcesPerPort) {
    int32_t error = 0;
    VrRecResource* a = Alloc(2, &error);
    ASSERT_TRUE(a);
    EXPECT_EQ(enc.Calls("PiEncInitModule"), 1);
    // A port that records keeps its recording.
    ASSERT_EQ(VRRecStart(a, kRecMovie, 600, nullptr, 0, 0, 0), kOk);
    WaitDelivered(a, 8);
    EXPECT_FALSE(Alloc(2, &error));
    EXPECT_EQ(error, kErrBusy);
    ASSERT_EQ(VRRecStop(a, 0), kOk);
    HostDouble::Get().Wait(1);
    // Once completed, a new allocation frees the old one as a free would.
    VrRecResource* b = Alloc(2, &error);
    ASSERT_TRUE(b);
    EXPECT_EQ(enc.Calls("PiEncFreeEncodeResources"), 1);
    // A second port of the module does not initialise it again.
    VrRecResource* c = Alloc(1, &error);
    ASSERT_TRUE(c);
    EXPECT_EQ(enc.Calls("PiEncInitModule"), 1);

    // Parameters: an audio bit rate index 0 becomes 9; bad values are refused.
    VrEncAttributes attr{};
    VrEncVAddParams added{};
    VrEncVobExtraInfo extra{};
    ASSERT_EQ(VRRecGetParams(b, &attr, &added, &extra, 0, 0), kOk);
    attr.audio.bitrate = 0;
    EXPECT_EQ(VRRecSetParams(b, &attr, &added, &extra, 0), kOk);
    EXPECT_EQ(attr.audio.bitrate, 9);
    attr.video.resolution = 6;
    EXPECT_EQ(VRRecSetParams(b, &attr, &added, &extra, 0), kErrParam);
    attr.video.resolution = 0;
    added.averageBitrate = 10080001;
    EXPECT_EQ(VRRecSetParams(b, &attr, &added, &extra, 0), kErrParam);

    EXPECT_EQ(VRRecFreeResources(b, 0), kOk);
    EXPECT_EQ(VRRecFreeResources(c, 0), kOk);
    EXPECT_EQ(VRRecFreeResources(b, 0), kErrParam);
    // The module is terminated with the engine.
    ASSERT_EQ(VRTerminate(0), kOk);
    EXPECT_EQ(enc.Calls("PiEncTermModule"), 1);
}

// --- the lookups and the add ---------------------------------------------------------

class RecordingNavData : public RecordingTest {};

TEST_F(RecordingNavData, StreamInformationLookup) {
    auto& m = M();
    auto& caches = *m.Caches();
    auto& head = m.root->M_AVFIT.M_AVFITI;
    VrMVobSti probe{};
    // No movie file yet: 0 at once.
    EXPECT_EQ(ifo::ImCanSetStiParams(disc, 1, &probe, nullptr, nullptr), 0);

    // 64 entries, each used by one VOB; entry i has audio bit rate i.
    caches.mVobSti = ZeroList(ifo::kTagMVobSti, 64, sizeof(VrMVobSti));
    caches.mVobi = ZeroList(ifo::kTagMVobi, 64, sizeof(VrMVobi));
    for (uint16_t i = 0; i < 64; ++i) {
        Elements<VrMVobSti>(caches.mVobSti)[i].audio[0].Bitrate = uint8_t(i + 1);
        Elements<VrMVobi>(caches.mVobi)[i].M_VOB_STIN = uint16_t(i + 1);
    }
    head.M_AVFI_Ns.SetValue(1);
    head.M_VOB_STI_Ns.SetValue(64);
    probe.audio[0].Bitrate = 2;
    EXPECT_EQ(ifo::ImCanSetStiParams(disc, 1, &probe, nullptr, nullptr), 2);  // shared even when full
    probe.audio[0].Bitrate = 100;
    EXPECT_EQ(ifo::ImCanSetStiParams(disc, 1, &probe, nullptr, nullptr), -1);
    EXPECT_EQ(ifo::ImAddMvobInfomation(disc, &probe, Elements<VrMVobi>(caches.mVobi)), kErrMovieStiFull);

    // Entries 2 and 3 lose their VOBs: the lookup removes them, the VOBs of
    // later entries move down, and a new record finds room.
    Elements<VrMVobi>(caches.mVobi)[1].M_VOB_STIN = 1;
    Elements<VrMVobi>(caches.mVobi)[2].M_VOB_STIN = 1;
    EXPECT_EQ(ifo::ImCanSetStiParams(disc, 1, &probe, nullptr, nullptr), 0);
    EXPECT_EQ(head.M_VOB_STI_Ns.GetValue(), 62u);
    EXPECT_EQ(caches.mVobSti->count, 62u);
    EXPECT_EQ(Elements<VrMVobi>(caches.mVobi)[3].M_VOB_STIN, 2);
    EXPECT_EQ(Elements<VrMVobSti>(caches.mVobSti)[1].audio[0].Bitrate, 4);
    probe.audio[0].Bitrate = 4;
    EXPECT_EQ(ifo::ImCanSetStiParams(disc, 1, &probe, nullptr, nullptr), 2);

    EXPECT_EQ(ifo::ImCanSetStiParams(disc, 5, &probe, nullptr, nullptr), kErrParam);
    m.dirty = 0;
}

TEST_F(RecordingNavData, RoomForVobs) {
    auto& caches = *M().Caches();
    for (const auto& [kind, count, result] :
         {std::tuple{1, 998u, kOk}, std::tuple{1, 999u, kErrNoMovieVobRoom}, std::tuple{2, 998u, kOk},
          std::tuple{2, 999u, kErrNoStillVogRoom}}) {
        SCOPED_TRACE(count);
        ifo::VrTaggedListSlot movies(ifo::kTagMVobi), stills(ifo::kTagSVogi);
        movies.Slot() = caches.mVobi = kind == 1 ? ZeroList(ifo::kTagMVobi, count, sizeof(VrMVobi)) : nullptr;
        stills.Slot() = caches.sVogi = kind == 2 ? ZeroList(ifo::kTagSVogi, count, sizeof(VrSVogi)) : nullptr;
        const int32_t room = ifo::ImCanEncode(disc, kind, 0);
        if (result == kOk) EXPECT_GT(room, 0);
        else EXPECT_EQ(room, result);
        caches.mVobi = caches.sVogi = nullptr;
    }
    EXPECT_EQ(ifo::ImCanEncode(disc, 3, 0), kErrParam);
}

TEST_F(RecordingNavData, AWriteProtectedDiscTakesNoRecording) {
    auto& m = M();
    m.state = ifo::kStateWriteProtected;
    VrMVobSti sti{};
    sti.numAudioStreams = 1;
    VrMVobi vobi{};
    ifo::VrTaggedListSlot vobus(ifo::kTagVobuEntry);
    vobus.Slot() = ZeroList(ifo::kTagVobuEntry, 4, sizeof(ifo::VrVobuEntry));
    vobi.vobu = vobus.Get();
    EXPECT_EQ(ifo::AddMvobInfo(m, disc, 0, sti, vobi), kErrWriteProtected);
    EXPECT_EQ(Programs(), 0);
    EXPECT_EQ(ifo::ListCount(Caches().mVobSti), 0u);
    m.state = ifo::kStateWritable;
    m.dirty = 0;
}

// --- threads --------------------------------------------------------------------

class RecordingThreads : public RecordingTest {};

TEST_F(RecordingThreads, DeliveryWhileTheHostPollsAndStops) {
    FakeEncDelivery d = Delivery();
    d.entries = 400;
    d.intervalMs = 1;
    setDelivery(&d);
    VrRecResource* rec = Alloc();
    ASSERT_TRUE(rec);
    ASSERT_EQ(VRRecStart(rec, kRecMovie, 6000, nullptr, 0, 0, 0), kOk);
    std::atomic<bool> stopped{false};
    std::thread poller([&] {
        PiStatusRecord status{};
        while (!stopped) VRRecGetStatus(rec, &status, nullptr);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(VRRecStop(rec, 0), kOk);
    const auto stops = HostDouble::Get().Wait(1);
    stopped = true;
    poller.join();
    ASSERT_EQ(stops.size(), 1u);
    ASSERT_EQ(Programs(), 1);
    // What the list kept is what the encoder wrote.
    EXPECT_EQ(ifo::ListCount(Vob(1)->vobu) * 100, uint32_t(stops[0].info.writtenSize));
    EXPECT_EQ(VRRecFreeResources(rec, 0), kOk);
}

TEST_F(RecordingThreads, TwoStopsAtOnce) {
    FakeEncDelivery d = Delivery();
    d.autoStop = 1;
    setDelivery(&d);
    VrRecResource* a = Alloc(0);
    VrRecResource* b = Alloc(1);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(VRRecStart(a, kRecMovie, 600, nullptr, 0, 0, 0), kOk);
    ASSERT_EQ(VRRecStart(b, kRecMovie, 600, nullptr, 0, 0, 0), kOk);
    const auto stops = HostDouble::Get().Wait(2);
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(stops[0].cause, 1);
    EXPECT_EQ(stops[1].cause, 1);
    EXPECT_FALSE(SamePort(stops[0].port, stops[1].port));
    ASSERT_EQ(Programs(), 2);
    EXPECT_EQ(Vob(2)->ADR_OFS, 800u);
    EXPECT_EQ(VRRecFreeResources(a, 0), kOk);
    EXPECT_EQ(VRRecFreeResources(b, 0), kOk);
}

}  // namespace
}  // namespace vr::testing
