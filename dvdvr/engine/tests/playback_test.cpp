// Playback control against the fake decoder: allocation and handle checks,
// what a start sends the decoder, the position mark around starts and
// seeks, the commercial-skip mappings, stream selection, the still-time
// notification, and (PlaybackThreads) stops and commits that meet the
// decoder's own threads.
#include <atomic>
#include <thread>

#include "dvdvr/engine/common/engine_lock.h"
#include "dvdvr/engine/tests/playback_fixture.h"

namespace vr::testing {
namespace {

using PlaybackTest = PlaybackFixture;
using PlaybackThreads = PlaybackFixture;

TEST_F(PlaybackTest, AllocationPortsAndStaleHandles) {
    int32_t error = 0;
    // Without a port the registry names the decoder; without the key: -5.
    const VrPlyClientBlock client{PlyHostDouble::Callback, {}};
    EXPECT_EQ(VRPlyAllocResources(disc, nullptr, &client, nullptr, &error, 0), nullptr);
    EXPECT_EQ(error, kErrNotOffered);
    NameThumbnailDecoder(1);
    VrPlyResource* thumb = VRPlyAllocResources(disc, nullptr, &client, nullptr, &error, 0);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->tag, kTagPlyResource);
    EXPECT_EQ(thumb->size, sizeof(VrPlyResource));
    EXPECT_EQ(PlyFindHandle(thumb)->port.moduleId, 1u);

    VrDiscHandle stranger{};
    error = 0;
    EXPECT_EQ(Alloc(2, &stranger, &error), nullptr);
    EXPECT_EQ(error, kErrParam);
    FailNext("PiDecAllocDecodeResources", -77);
    EXPECT_EQ(Alloc(2, nullptr, &error), nullptr);
    EXPECT_EQ(error, -77);

    VrPlyResource* ply = Alloc();
    ASSERT_TRUE(ply);
    EXPECT_EQ(VRPlyFreeResources(ply, 0), kOk);
    PiStatusRecord status{};
    int32_t a = 0, b = 0;
    const VrPlySpeed speed{1, 1};
    for (int32_t rc : {VRPlyFreeResources(ply, 0), VRPlyGetStatus(ply, &status, 0), VRPlyStop(ply, 0),
                       VRPlyStart(ply, 0, 1, 0, 10, &speed, 0, 0, 0), VRPlySeek(ply, 0, 1, 5, 0, 0),
                       VRPlyControl(ply, &speed, 0, 0), VRPlyAudioSelect(ply, 1, &a, &b, 0),
                       VRPlySPSelect(ply, 1, &a, 0), VRPlyStartOverlayWindow(ply, 1, 0, 0)})
        EXPECT_EQ(rc, kErrParam);
    EXPECT_EQ(VRPlyChangeOverlayWindow(0, 0, 0), kErrNotOffered);

    // Unmounting frees the disc's playbacks.
    VRDiscUnMount(disc, 0, 0);
    EXPECT_EQ(VRPlyStop(thumb, 0), kErrParam);
}

TEST_F(PlaybackTest, StartSendsCachesStreamsAndTheVisibleProgram) {
    VrPlyResource* ply = Alloc();
    ASSERT_TRUE(ply);
    const int32_t streams[5] = {9, 4, 5, 6, 9};
    script(2, int32_t(kModuleStateAllocated), 0, -1, streams);
    const VrPlySpeed speed{1, 1};
    ASSERT_EQ(VRPlyStart(ply, 0, 1, 20, 100, &speed, 0, 0, 0), kOk);
    FakeDecModule m = Module();
    EXPECT_EQ(m.vobInfoPacks, 1);
    EXPECT_EQ(m.programs, 1);
    ASSERT_EQ(m.programCells, 2);
    EXPECT_EQ(std::vector<int32_t>(m.programEntries[0], m.programEntries[0] + 4),
              (std::vector<int32_t>{0, 1, 0, 100}));
    EXPECT_EQ(m.programEntries[1][1], 2);
    EXPECT_EQ(m.lastStart, 20);
    EXPECT_EQ(m.lastDuration, 100);
    // Still-audio type of the disc, the queried audio and sub-picture, and
    // the disc's still time.
    EXPECT_EQ(Streams(), (std::vector<int32_t>{0, 4, 5, 6, 2}));
    EXPECT_EQ(CtGetCellTableNum(), 0);  // the loaded table and its copies are freed

    // A whole program, and a start on the program already set.
    ASSERT_EQ(VRPlyStartPGPL(ply, 0, 1, &speed, 0, 0, 0), kOk);
    EXPECT_EQ(Module().lastDuration, 150);
    ASSERT_EQ(VRPlyStart(ply, 1, 99, 7, 3, &speed, 0, kPlyFlagProgramSet, 0), kOk);
    m = Module();
    EXPECT_EQ(m.programs, 2);
    EXPECT_EQ(m.lastStart, 7);
    EXPECT_EQ(m.lastFlags, kPlyFlagProgramSet);

    EXPECT_EQ(VRPlyStart(ply, 0, 42, 0, 1, &speed, 0, 0, 0), kErrParam);
    FailNext("PiDecSetProgram", -9);
    EXPECT_EQ(VRPlyStart(ply, 0, 1, 0, 1, &speed, 0, 0, 0), -9);
    FailNext("PiDecSetVobInfoPack", -8);
    EXPECT_EQ(VRPlyStart(ply, 0, 1, 0, 1, &speed, 0, 0, 0), -8);
    PiStatusRecord status{};
    EXPECT_GE(VRPlyGetStatus(ply, &status, 0), 0);  // no failed start leaves the mark set
}

TEST_F(PlaybackTest, PositionMarkDuringStartAndAfterSeek) {
    VrPlyResource* ply = Alloc();
    ASSERT_TRUE(ply);
    struct Probe {
        VrPlyResource* ply;
        int32_t status = 0;
    } probe{ply};
    setStartHook(
        [](void* context) {
            auto* p = static_cast<Probe*>(context);
            PiStatusRecord status{};
            p->status = VRPlyGetStatus(p->ply, &status, 0);
        },
        &probe);
    const VrPlySpeed speed{1, 1};
    ASSERT_EQ(VRPlyStart(ply, 0, 1, 0, 100, &speed, 0, 0, 0), kOk);
    EXPECT_EQ(probe.status, kDevBusy);
    setStartHook(nullptr, nullptr);

    PiStatusRecord status{};
    script(2, int32_t(kModuleStateRunning), 77, -1, nullptr);
    EXPECT_EQ(VRPlyGetStatus(ply, &status, 0), 77);
    EXPECT_EQ(status.tag, kDecStatusTag);
    ASSERT_EQ(VRPlyStop(ply, 0), kOk);

    // While stopped the decoder reports 0; the host sees the seek.
    script(2, int32_t(kModuleStateAllocated), 0, -1, nullptr);
    EXPECT_EQ(VRPlySeek(ply, 0, 1, 500, 0, 0), 500);
    EXPECT_EQ(VRPlyGetStatus(ply, &status, 0), 500);
    for (int32_t busy : {4, 16, 17}) {
        script(2, busy, 0, -1, nullptr);
        EXPECT_EQ(VRPlyGetStatus(ply, &status, 0), kDevBusy) << busy;
    }
    // A failed seek leaves the mark at 0; a speed change clears it.
    script(2, int32_t(kModuleStateAllocated), 0, -40, nullptr);
    EXPECT_EQ(VRPlySeek(ply, 0, 1, 600, 0, 0), -40);
    ASSERT_EQ(VRPlyControl(ply, &speed, 0, 0), kOk);
    EXPECT_EQ(Module().lastControlMask, 1);
    EXPECT_EQ(VRPlyGetStatus(ply, &status, 0), 0);
}

TEST_F(PlaybackTest, CommercialSkipMappings) {
    const std::vector<VrCmSkipEntry> skip = {{0, 100, 0}, {100, 250, 300}};
    struct Row {
        int32_t from, to;
    };
    for (const Row& r : std::vector<Row>{{150, 450}, {50, 50}, {250, 550}, {300, 300}})
        EXPECT_EQ(PlyMapDecoderToHost(skip, r.from), r.to) << r.from;
    for (const Row& r : std::vector<Row>{{450, 150}, {350, 100}, {50, 50}, {700, 400}})
        EXPECT_EQ(PlyMapHostToDecoder(skip, r.from), r.to) << r.from;
    EXPECT_EQ(PlyMapDecoderToHost({}, 42), 42);
    EXPECT_EQ(PlyMapHostToDecoder({}, 42), 42);

    // A table with a commercial from frame 100 to 400 plays without it;
    // starts, positions and stop frames are in the host's timeline.
    VrPlyResource* ply = Alloc();
    ASSERT_TRUE(ply);
    VrCellTable* t = Movie({550});
    for (const auto& [frame, text] : {std::pair{100, "CM-IN"}, std::pair{400, "CM-OUT"}}) {
        const int32_t ep = VRCtSetEP(disc, t, frame, 0);
        ASSERT_GT(ep, 0);
        SetText(t, ep, text);
    }
    const VrPlySpeed speed{1, 1};
    ASSERT_EQ(VRPlyStartCellTable(ply, t, 450, 50, &speed, 0, kPlyFlagCmSkip, 0), kOk);
    EXPECT_EQ(Module().lastStart, 150);
    EXPECT_EQ(Module().programCells, 2);
    ASSERT_EQ(VRPlyStartCellTable(ply, t, 350, 50, &speed, 0, kPlyFlagCmSkip, 0), kOk);
    EXPECT_EQ(Module().lastStart, 100);
    PlyRecord* rec = PlyFindHandle(ply);
    EXPECT_EQ(rec->skip.size(), 2u);
    script(2, int32_t(kModuleStateRunning), 150, -1, nullptr);
    PiStatusRecord status{};
    EXPECT_EQ(VRPlyGetStatus(ply, &status, 0), 450);
    ASSERT_EQ(sendStop(2, 150, 3, 11), kOk);
    const auto stops = PlyHostDouble::Get().Wait(1);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].frame, 450);
    EXPECT_EQ(stops[0].cause, 3);
    EXPECT_EQ(stops[0].value, 11);
    EXPECT_EQ(stops[0].port.moduleId, 2u);
    // A seek ends skipping.
    EXPECT_EQ(VRPlySeek(ply, 0, 1, 10, kPlyFlagCmSkip, 0), 10);
    EXPECT_FALSE(rec->hasSkip);
}

TEST_F(PlaybackTest, StreamSelection) {
    VrPlyResource* ply = Alloc();
    ASSERT_TRUE(ply);
    const int32_t streams[5] = {7, 1, 2, 3, 4};
    script(2, int32_t(kModuleStateAllocated), 0, -1, streams);
    int32_t sp = -1;
    ASSERT_EQ(VRPlySPSelect(ply, 1, &sp, 0), kOk);
    EXPECT_EQ(sp, 3);
    EXPECT_EQ(Module().selects, 0);  // a get leaves the decoder untouched
    sp = 9;
    ASSERT_EQ(VRPlySPSelect(ply, 0, &sp, 0), kOk);
    EXPECT_EQ(Streams(), (std::vector<int32_t>{7, 1, 2, 9, 4}));

    int32_t first = 0, second = 0;
    ASSERT_EQ(VRPlyAudioSelect(ply, 1, &first, &second, 0), kOk);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    first = 5;
    second = 6;
    ASSERT_EQ(VRPlyAudioSelect(ply, 0, &first, &second, 0), kOk);
    // The first value is the disc's still-audio type.
    EXPECT_EQ(Streams(), (std::vector<int32_t>{0, 5, 6, 9, 4}));
    EXPECT_EQ(VRPlyAudioSelect(ply, 1, nullptr, &second, 0), kErrParam);

    // A still-audio change selects the audio of every playback of the disc again.
    int32_t type = 2;
    ASSERT_EQ(VRSelectStillAudio(disc, 0, &type, 0), kOk);
    EXPECT_EQ(Module().streams[0], 2);
    EXPECT_EQ(Module().selects, 3);
}

TEST_F(PlaybackThreads, TwoStopsAtOnceBothReachTheHost) {
    VrPlyResource* a = Alloc(2);
    VrPlyResource* b = Alloc(3);
    ASSERT_TRUE(a && b);
    std::atomic<int> ready{0};
    auto stop = [&](uint32_t module, int32_t frame) {
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        EXPECT_EQ(sendStop(module, frame, int32_t(module), 0), kOk);
    };
    for (int round = 0; round < 20; ++round) {
        ready = 0;
        std::thread t1(stop, 2u, 100 + round);
        std::thread t2(stop, 3u, 200 + round);
        t1.join();
        t2.join();
    }
    const auto stops = PlyHostDouble::Get().Wait(40);
    ASSERT_EQ(stops.size(), 40u);
    int32_t fromTwo = 0, sumTwo = 0, sumThree = 0;
    for (const HostPlyStop& s : stops) {
        EXPECT_EQ(s.cause, int32_t(s.port.moduleId));
        if (s.port.moduleId == 2) ++fromTwo, sumTwo += s.frame;
        else sumThree += s.frame;
    }
    EXPECT_EQ(fromTwo, 20);
    EXPECT_EQ(sumTwo, 20 * 100 + 190);
    EXPECT_EQ(sumThree, 20 * 200 + 190);
}

TEST_F(PlaybackThreads, CommitWhileTheDecoderReadsItsCaches) {
    VrPlyResource* ply = Alloc();
    ASSERT_TRUE(ply);
    const VrPlySpeed speed{1, 1};
    ASSERT_EQ(VRPlyStart(ply, 0, 1, 0, 100, &speed, 0, 0, 0), kOk);
    auto waitReads = [&] {
        const int64_t from = cacheReads();
        for (int i = 0; i < 20000 && cacheReads() < from + 3; ++i) std::this_thread::yield();
        return cacheReads() >= from + 3;
    };
    ASSERT_TRUE(waitReads());
    ifo::CIfoManager& m = ifo::IfoManager();
    for (int round = 0; round < 5; ++round) {
        {
            auto lock = LockEngine();
            // New live caches, then a commit that frees them and reloads.
            ifo::testing::FillSampleDisc(m);
            m.dirty = 1;
            m.CommitEdit();
        }
        ASSERT_TRUE(waitReads()) << round;
    }
    // Every reload handed the decoder a block of its own.
    EXPECT_EQ(Module().vobInfoPacks, 1 + 5);
    EXPECT_EQ(VRPlyFreeResources(ply, 0), kOk);
}

}  // namespace
}  // namespace vr::testing
