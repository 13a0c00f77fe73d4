// The decode session against a graph double, and the plug-in's entry points
// with the three ways of finding a session.
#include "dvdvr/decoder/decode_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <thread>

#include "dvdvr/decoder/plugin_process.h"
#include "dvdvr/decoder/tests/session_fixture.h"
#include "vr/vr_result.h"

// The entry points, as the plug-in exports them.
extern "C" {
// Two layers are tested here. The SessionTable tests drive DecodeSession objects directly against
// a FakeDecGraph, which logs its calls and can be told to refuse one, while StopRecorder collects
// the end callbacks. The DecoderEntryPoints tests call the exported C functions, which share one
// process-wide module table that an environment supplies with fake graphs. Those functions reach a
// session by module type and id, by port record or by resource pointer, and each route has its own
// refusal codes. Module 1 works without a graph and serves as the contrast to module 2 throughout.
int32_t PiCmQueryPlugInInfo(::vr::PiPlugInInfo*, int32_t);
int32_t PiCmQueryPlugTypeTbl(uint32_t, int32_t*, int32_t);
int32_t PiCmQueryPlugProcTable(::vr::PiProcTableHeader*);
int32_t PiPortGetModuleIdTable(uint32_t, int32_t*, int32_t, int32_t);
const char* PiPortGetModuleName(uint32_t, uint32_t, int32_t*, int32_t);
int32_t PiPortGetPortTypeTable(uint32_t, uint32_t, int32_t*, int32_t, int32_t);
const char* PiPortGetPortName(uint32_t, uint32_t, uint32_t, int32_t*, int32_t);
int32_t PiPortGetPortParameters(const ::vr::PortInfo*, void*, int32_t, int32_t, int32_t);
int32_t PiPortEditPortParameters(const ::vr::PortInfo*, void*, int32_t, int32_t, int32_t);
int32_t PiPortSetPortParameters(const ::vr::PortInfo*, const void*, int32_t, int32_t);
int32_t PiPortExtraCommand(const ::vr::PortInfo*, int32_t, void*, void*);
int32_t PiDecInitModule(uint32_t, uint32_t, int32_t, int32_t);
int32_t PiDecFreeDecodeResources(void*, int32_t);
int32_t PiDecSetVobInfoPack(void*, const void*, int32_t);
int32_t PiDecSetProgram(void*, const void*, int32_t);
int32_t PiDecDecodeStop(void*, int32_t);
int32_t PiDecExtraCommand(const ::vr::PortInfo*, int32_t, void*, void*);
int32_t PiOvlyGetOverlayParameters(const ::vr::PortInfo*, int32_t, int32_t, int32_t);
int32_t PiOvlySetOverlayParameters(const ::vr::PortInfo*, int32_t, int32_t, int32_t);
int32_t PiOvlyCanOverlayWindow(const ::vr::PortInfo*, ::vr::PiWindow, int32_t, int32_t, int32_t, ::vr::PiOverlayCaps*,
                               int32_t);
}

namespace kiso::playback {
namespace {

using testing::DecoderCallbacks;
using testing::FakeDecGraph;
using testing::PortOf;
using testing::SessionTable;
using testing::StopRecorder;

constexpr uint32_t kDec = ::vr::kModuleTypeDecoder;
// Negative as a signed value, so it counts as a failed HRESULT when the graph double answers with
// it. Sessions mostly turn it into a code of their own, such as kDecRefused.
constexpr int32_t kEFail = static_cast<int32_t>(0x80004005u);

// --- module state, resources ---------------------------------------------------

TEST_F(SessionTable, InitAndTermFollowTheStates) {
    DecodeSession& s = Session(2);
    // Nothing has been initialised yet, so there is nothing to terminate.
    EXPECT_EQ(s.TermModule(0), kDecWrongState);
    EXPECT_EQ(s.InitModule(), 0);
    EXPECT_EQ(s.InitModule(), kDecBusy);
    const ::vr::PiCallbackTable cb = DecoderCallbacks();
    int32_t error = 0;
    ASSERT_NE(s.AllocDecodeResources(&cb, nullptr, &error), nullptr);
    EXPECT_EQ(s.state(), kStateReady);
    // With argument 0 the call refuses while resources are held; with 1 it frees them itself and
    // goes all the way back to idle.
    EXPECT_EQ(s.TermModule(0), kDecBusy);
    EXPECT_EQ(s.TermModule(1), 0);  // frees first
    EXPECT_EQ(s.state(), kStateIdle);
    EXPECT_EQ(s.graph(), nullptr);
    // A full cycle leaves nothing behind that would block a second one.
    EXPECT_EQ(s.InitModule(), 0);
    EXPECT_EQ(s.TermModule(0), 0);
}

TEST_F(SessionTable, AllocChecksTheCallbacksAndMakesTheGraph) {
    DecodeSession& s = Session(2);
    ASSERT_EQ(s.InitModule(), 0);
    ::vr::PiCallbackTable cb = DecoderCallbacks();
    // An encoder's table differs here only by its tag, and that alone must be enough for a
    // refusal.
    cb.tag = ::vr::kEncCallbackTag;
    int32_t error = 0;
    EXPECT_EQ(s.AllocDecodeResources(&cb, nullptr, &error), nullptr);
    EXPECT_EQ(error, kDecBadArgument);
    EXPECT_EQ(s.AllocDecodeResources(nullptr, nullptr, &error), nullptr);
    EXPECT_EQ(error, kDecBadArgument);

    // A stream block without a disc: no file-system session.
    cb = DecoderCallbacks();
    ::vr::PiStreamIoBlock block{};
    void* r = s.AllocDecodeResources(&cb, &block, &error);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(error, 0);
    // The record belongs to the session, so this pointer can still be read after the free further
    // down.
    const auto* rec = static_cast<const DecodeResource*>(r);
    EXPECT_EQ(rec->head.words[0], kDecodeResourceTag);
    EXPECT_EQ(rec->head.words[1], sizeof(DecodeResource));
    EXPECT_EQ(rec->head.port.moduleId, 2u);
    EXPECT_EQ(rec->fsSession, nullptr);
    auto g = GraphOf(s);
    ASSERT_TRUE(g);
    // The table picks the decoder classes by module, and they arrive at the graph factory.
    EXPECT_TRUE(g->decoders.video == CLSID_TovelleDvdDecoder);
    const std::vector<std::string> want = {"SetSettingsKey()", "SetAudioStream(0)", "SetSubpictureDisplay(1)"};
    // Comparing the whole log also fails on an extra call or a changed order, which Called() would
    // miss.
    EXPECT_EQ(g->Calls(), want);
    EXPECT_EQ(table.ActiveGraph(), s.graph());

    // The software module has no graph; a refused first selection keeps
    // the graph and reports the refusal.
    DecodeSession& soft = Ready(1);
    EXPECT_EQ(soft.graph(), nullptr);
    {
        // The graph made by this allocation refuses the audio stream.
        auto factory = graphs.Factory();
        // A table of its own, so neither its graph nor its active graph disturbs the one under
        // test. The refusal has to be set inside the factory because SetAudioStream is called
        // during the allocation, before the test could reach the graph.
        DecoderModuleTable refusing({}, [&](const DecoderClsids& d) {
            auto made = std::static_pointer_cast<FakeDecGraph>(factory(d));
            made->Answer("SetAudioStream", kEFail);
            return std::shared_ptr<DecGraph>(made);
        });
        DecodeSession* r2 = refusing.Find(2);
        // This session comes straight from a new table and not from the fixture, so the test sets
        // its port itself.
        r2->SetPort(PortOf(2));
        ASSERT_EQ(r2->InitModule(), 0);
        EXPECT_EQ(r2->AllocDecodeResources(&cb, nullptr, &error), nullptr);
        EXPECT_EQ(error, kDecRefused);
        EXPECT_NE(r2->graph(), nullptr);
    }
    // Free clears the record and the active graph.
    EXPECT_EQ(s.FreeDecodeResources(), 0);
    // Freeing goes back one step, to initialised and not to idle, so resources can be allocated
    // again without another InitModule.
    EXPECT_EQ(s.state(), kStateInitialised);
    // The cleared tag marks the record as no longer live, although its memory remains.
    EXPECT_EQ(rec->head.words[0], 0u);
    EXPECT_EQ(table.ActiveGraph(), nullptr);
    // The test's own shared pointer g keeps the double alive, so its log can be read after the
    // session has let go of it.
    EXPECT_TRUE(g->Called("Teardown"));
}

// --- playing ---------------------------------------------------------------------

TEST_F(SessionTable, DecodeStartWorksOutTheLastFrame) {
    DecodeSession& s = Ready(2);
    auto g = GraphOf(s);
    // The last frame includes the start: forwards 10 + 5 - 1 = 14, backwards 100 - 50 + 1 = 51.
    // The speed pair is a fraction in thousandths, so {-1, 1} becomes -1000 and {1000, 1000}
    // becomes 1000. Starting at INT32_MAX - 256 with 4096 frames would overflow, so the last frame
    // is held at 2147483647.
    struct Case {
        int32_t start, count;
        int32_t speed[2];
        bool with_speed;
        const char* call;
        int32_t result;
    } cases[] = {
        {100, 50, {-1, 1}, true, "Start(100,51,-1000,7)", 0},
        {INT32_MAX - 256, 4096, {1000, 1000}, true, "Start(2147483391,2147483647,1000,7)", 0},
        {10, 5, {}, false, "Start(10,14,1000,7)", 0},  // the graph's speed
        {10, 5, {0, 1}, true, "Start(10,6,0,7)", 0},    // speed 0 counts backwards
        {10, 5, {1, 0}, true, nullptr, kDecBadArgument},  // no zero denominator
    };
    for (const Case& c : cases) {
        // Otherwise a call logged for an earlier case could satisfy this one.
        g->Clear();
        // The 42 is kept for the end callback and never shows up in the graph call, while the 7 is
        // passed through as its last argument.
        EXPECT_EQ(s.DecodeStart(c.start, c.count, c.with_speed ? c.speed : nullptr, 42, 7), c.result);
        if (c.call) {
            EXPECT_TRUE(g->Called(c.call)) << c.call;
        }
        EXPECT_EQ(s.state(), c.result == 0 ? kStateDecoding : kStateReady);
        // Ends the playback so that the next case starts from ready. After a refused start the
        // event is dropped.
        s.OnGraphEvent({DecGraphEvent::kEnded, 0, 0});
    }
    // A refused start goes back to ready.
    g->Answer("Start", kEFail);
    EXPECT_EQ(s.DecodeStart(0, 10, nullptr, 0, 0), kDecRefused);
    EXPECT_EQ(s.state(), kStateReady);

    // The software module starts nothing.
    DecodeSession& soft = Ready(1);
    // Success without a graph call, and the state stays ready, so no end event is owed.
    EXPECT_EQ(soft.DecodeStart(0, 10, nullptr, 0, 0), 0);
    EXPECT_EQ(soft.state(), kStateReady);
}

TEST_F(SessionTable, EndEventCallsTheEngineOnlyWhileDecoding) {
    DecodeSession& s = Ready(2);
    auto g = GraphOf(s);
    // The session is ready but not decoding, so the report must not reach the engine.
    g->Report({DecGraphEvent::kEnded, 5, 0});
    EXPECT_TRUE(StopRecorder::Take().empty());

    const int32_t speed[2] = {1000, 1000};
    ASSERT_EQ(s.DecodeStart(0, 100, speed, 0x1234, 0), 0);
    s.SetPort(PortOf(2));
    g->Report({DecGraphEvent::kEnded, 99, 0});
    auto calls = StopRecorder::Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].port.moduleId, 2u);
    EXPECT_EQ(calls[0].frame, 99);
    // A report with cause 0 reaches the engine as this value, while the nonzero 6 further down
    // passes as it is.
    EXPECT_EQ(calls[0].cause, static_cast<int32_t>(0xFF7FFFFFu));
    // The value given to DecodeStart comes back, which lets the engine match an end to its start.
    EXPECT_EQ(calls[0].value, 0x1234);
    EXPECT_EQ(s.state(), kStateReady);

    // Other causes pass unchanged; a second report of the same end is dropped.
    ASSERT_EQ(s.DecodeStart(0, 100, speed, 5, 0), 0);
    g->Report({DecGraphEvent::kEnded, 3, 6});
    // The first report has already taken the session back to ready, so this one finds nothing to
    // end.
    g->Report({DecGraphEvent::kEnded, 3, 6});
    calls = StopRecorder::Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].cause, 6);
}

TEST_F(SessionTable, StopSeekAndControl) {
    DecodeSession& s = Ready(2);
    auto g = GraphOf(s);
    // A seek that works returns the frame and not 0. The flag 0x100 reaches the graph as 256 and
    // selects the no-wait state checked below.
    EXPECT_EQ(s.DecodeSeek(300, 0x100), 300);
    EXPECT_TRUE(g->Called("Seek(300,1,256)"));
    EXPECT_EQ(s.state(), kStateSeekedNoWait);
    ::vr::PiStatusRecord status{};
    EXPECT_EQ(s.GetCurrentStatus(&status), 0);
    EXPECT_EQ(status.tag, ::vr::kDecStatusTag);
    EXPECT_EQ(status.state, 18u);
    EXPECT_EQ(status.values[1], 77u);
    EXPECT_EQ(s.GetCurrentStatus(nullptr), kDecBadArgument);
    EXPECT_EQ(s.DecodeSeek(20, 0), 20);
    // Without the flag the session goes back to ready, even from the no-wait state.
    EXPECT_EQ(s.state(), kStateReady);
    g->Answer("Seek", kEFail);
    // The refusal replaces the frame number, so callers have to test for a negative result.
    EXPECT_EQ(s.DecodeSeek(20, 0), kDecRefused);

    EXPECT_EQ(s.DecodeStop(), 0);
    EXPECT_TRUE(g->Called("Stop"));
    g->Answer("Stop", kEFail);
    EXPECT_EQ(s.DecodeStop(), kDecRefused);
    // S_FALSE is itself a success code, so the session has to look at the exact value. Stop is
    // still set to fail here, which proves that it isn't called at all.
    g->Answer("IsBuilt", com::S_FALSE);
    EXPECT_EQ(s.DecodeStop(), 0);  // nothing built, nothing to stop

    g->Clear();
    const int32_t speed[2] = {2000, 1000}, s2 = 1, s3 = 2, s4 = 0;
    // The low bits of the mask choose which arguments apply: 1 the speed, 2, 4 and 8 the three
    // selections after it. The later calls with 0x4 and 0x1 use a single one each and pass null
    // for the rest.
    EXPECT_EQ(s.DecodeControl(0xF, speed, &s2, &s3, &s4, 0x10), 0);
    const std::vector<std::string> want = {"ResetRange", "Build", "SetSpeed(2000)", "SetAudioStream(1)",
                                           "SetAudioOutputChannel(2)", "SetSubpictureDisplay(0)"};
    // The exact list fixes the order too: the graph is built before the speed and the streams are
    // set on it.
    EXPECT_EQ(g->Calls(), want);
    g->Answer("SetAudioOutputChannel", kEFail);
    EXPECT_EQ(s.DecodeControl(0x4, nullptr, nullptr, &s3, nullptr, 0), kDecRefused);
    const int32_t zero[2] = {1, 0};
    // The same rule as in DecodeStart: a zero denominator is refused before any division.
    EXPECT_EQ(s.DecodeControl(0x1, zero, nullptr, nullptr, nullptr, 0), kDecBadArgument);

    // Without a graph, and in state 0.
    DecodeSession& idle = Session(3);
    // The state is checked before the graph: the uninitialised module reports a wrong state, and
    // only after InitModule does the absence of a graph show.
    EXPECT_EQ(idle.DecodeStop(), kDecWrongState);
    EXPECT_EQ(idle.DecodeSeek(1, 0), kDecWrongState);
    ASSERT_EQ(idle.InitModule(), 0);
    EXPECT_EQ(idle.DecodeStop(), kDecNoGraph);
    EXPECT_EQ(idle.DecodeStart(0, 1, nullptr, 0, 0), kDecNoGraph);
    DecodeSession& soft = Ready(1);
    // Module 1 answers 0 and not the frame, because no seek takes place.
    EXPECT_EQ(soft.DecodeSeek(5, 0x100), 0);
    EXPECT_EQ(soft.DecodeStop(), 0);
}

TEST_F(SessionTable, StillTimeReachesEverySessionThatCanTakeIt) {
    DecodeSession& s2 = Ready(2);
    DecodeSession& soft = Session(1);
    ASSERT_EQ(soft.InitModule(), 0);  // initialised, no resources
    DecodeSession& idle = Session(3);  // state 0
    const int32_t s1 = 3;
    // The mode in the first argument stays with this session, but the 25 in the last one is spread
    // to the others.
    EXPECT_EQ(s2.SelectDecodeStreams(&s1, nullptr, nullptr, nullptr, 25), 0);
    int32_t got = 0, mode = 0;
    EXPECT_EQ(soft.QueryDecodeStreams(nullptr, nullptr, nullptr, nullptr, &got), 0);
    EXPECT_EQ(got, 25);
    EXPECT_EQ(s2.QueryDecodeStreams(&mode, nullptr, nullptr, nullptr, &got), 0);
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(got, 25);
    // A module in state 0 can't be asked. Once initialised, module 3 still reports no graph,
    // unlike module 1, which needs none.
    EXPECT_EQ(idle.QueryDecodeStreams(nullptr, nullptr, nullptr, nullptr, &got), kDecWrongState);
    ASSERT_EQ(idle.InitModule(), 0);
    EXPECT_EQ(idle.QueryDecodeStreams(nullptr, nullptr, nullptr, nullptr, &got), kDecNoGraph);
    // The software module's own selection is its S5 alone.
    EXPECT_EQ(soft.SelectDecodeStreams(&s1, nullptr, nullptr, nullptr, 4), 0);
    EXPECT_EQ(s2.QueryDecodeStreams(nullptr, nullptr, nullptr, nullptr, &got), 0);
    EXPECT_EQ(got, 4);
}

TEST_F(SessionTable, NavigationIsStoredAndHandedToTheGraph) {
    DecodeSession& s = Ready(2);
    auto g = GraphOf(s);
    ::vr::ifo::VrIfoCaches caches{};
    EXPECT_EQ(s.SetVobInfoPack(&caches), 0);
    EXPECT_TRUE(g->Called("SetNavigation"));
    g->Answer("SetNavigation", kEFail);
    // The program goes through the same SetNavigation call as the caches, so a refusal there
    // surfaces here as well.
    EXPECT_EQ(s.SetProgram(nullptr), kDecRefused);
    EXPECT_EQ(Session(3).SetVobInfoPack(&caches), kDecWrongState);
    // Without a graph there is nobody to hand the caches to, and storing them is enough for
    // success.
    EXPECT_EQ(Ready(1).SetVobInfoPack(&caches), 0);
}

// --- extra commands and overlay ---------------------------------------------------

TEST_F(SessionTable, ExtraCommands) {
    DecodeSession& s = Ready(2);
    DecodeSession& soft = Ready(1);
    auto g = GraphOf(s);
    // Index 3 holds the first frame and index 4 the count, so the range commands see frames 100 to
    // 100 + 50 - 1 = 149.
    int32_t record[6] = {0, 0, 0, 100, 50, 0};
    // Some commands take a small integer in place of a pointer, hence the casts. A null call means
    // that only the result is checked. The order matters: holding the graph is refused while
    // decoding, so it comes before the play commands, and the file seek comes after them to bring
    // the state back to ready.
    struct Case {
        DecodeSession* session;
        int32_t code;
        void* in;
        int32_t result;
        const char* call;
    } cases[] = {
        {&s, kCmdVideoWindowMode, reinterpret_cast<void*>(intptr_t{2}), 0, "SetFullScreen(2)"},
        {&soft, kCmdVideoWindowMode, nullptr, -1, nullptr},
        {&s, kCmdHoldGraph, reinterpret_cast<void*>(intptr_t{1}), 0, "SetLiveMode(1)"},
        {&soft, kCmdGetEncoderNotify, record, kEFail, nullptr},
        {&s, kCmdGetEncoderNotify, record, 0, "GetLiveSink"},
        {&s, kCmdSetVideoWindow, record, 0, "ControlOverlay"},
        {&soft, kCmdAudioVolume, nullptr, 0, nullptr},
        {&s, kCmdAudioVolume, nullptr, 0, "AdjustVolume"},
        {&s, kCmdGraphControl, reinterpret_cast<void*>(intptr_t{1}), 0, "Teardown"},
        {&s, kCmdPlayFile, const_cast<char*>("/x.mpg"), 0, "PlayFile(/x.mpg)"},
        {&s, kCmdPlayFileRange, record, 0, "PlayFileRange(100,149,1000)"},
        {&s, kCmdSeekFile, record, 100, "SeekFrame(100)"},
        {&soft, kCmdSeekFile, record, 0, nullptr},
        {&s, kCmdGetCurrentImage, record, 0, "CaptureStill"},
        {&s, kCmdColorKey, nullptr, 0, "ColorKey"},
        {&s, kCmdColorControls, nullptr, 0, "ColorControls"},
        {&soft, kCmdColorControls, nullptr, 0, nullptr},
        {&s, 0x777, nullptr, kDecNotSupported, nullptr},
    };
    for (const Case& c : cases) {
        // Cleared for each case, since several of them run on the same graph.
        g->Clear();
        EXPECT_EQ(c.session->ExtraCommand(c.code, c.in, nullptr), c.result) << std::hex << c.code;
        if (c.call) {
            EXPECT_TRUE(g->Called(c.call)) << c.call;
        }
    }
    EXPECT_EQ(s.state(), kStateReady);  // the file seek
    ASSERT_EQ(s.ExtraCommand(kCmdPlayFileRange, record, nullptr), 0);
    EXPECT_EQ(s.state(), kStateDecoding);
    // The same command succeeded in the table above, so it is the decoding state alone that blocks
    // it.
    EXPECT_EQ(s.ExtraCommand(kCmdHoldGraph, reinterpret_cast<void*>(intptr_t{1}), nullptr), kDecWrongState);
    g->Answer("PlayFileRange", kEFail);
    EXPECT_EQ(s.ExtraCommand(kCmdPlayFileRange, record, nullptr), kDecRefused);
    // A refused play doesn't leave the session in the decoding state it had from the play before.
    EXPECT_EQ(s.state(), kStateReady);

    int32_t size[4] = {};
    EXPECT_EQ(s.ExtraCommand(kCmdGetPictureSize, size, nullptr), 0);
    EXPECT_EQ(size[1], 480);

    // The registry path goes to the next graph.
    DecodeSession& s5 = Session(5);
    // Initialised but without a graph yet, so the session has to keep the path until the
    // allocation below makes one.
    ASSERT_EQ(s5.InitModule(), 0);
    EXPECT_EQ(s5.ExtraCommand(kCmdSetRegistryPath, reinterpret_cast<void*>(uintptr_t{0x80000001u}),
                              const_cast<char*>("Software\\Kiso")),
              0);
    const ::vr::PiCallbackTable cb = DecoderCallbacks();
    int32_t error = 0;
    ASSERT_NE(s5.AllocDecodeResources(&cb, nullptr, &error), nullptr);
    EXPECT_TRUE(GraphOf(s5)->Called("SetSettingsKey(Software\\Kiso)"));
}

// The notify pair runs for picture format and position reports.
std::atomic<uint32_t> g_aspect{0}, g_size{0};
std::atomic<int32_t> g_position{0};
// Each argument packs two 16-bit values, the horizontal one in the low half.
void OnFormat(uint32_t aspect, uint32_t size) {
    g_aspect = aspect;
    g_size = size;
}
void OnPosition(int32_t frame) { g_position = frame; }

TEST_F(SessionTable, NotifyPairCarriesFormatAndPosition) {
    DecodeSession& s = Ready(2);
    s.OnGraphEvent({DecGraphEvent::kPosition, 9, 0});  // no pair yet: nothing
    NotifyPair pair{OnFormat, OnPosition};
    ASSERT_EQ(s.ExtraCommand(kCmdSetNotify, &pair, nullptr), 0);
    GraphOf(s)->Report({DecGraphEvent::kPictureFormat, 0, 0, 16, 9, 720, 480});
    // That is 16 + 9 * 65536 = 589840 for the aspect, and 720 + 480 * 65536 = 31458000 for the
    // size.
    EXPECT_EQ(g_aspect.load(), 16u | 9u << 16);
    EXPECT_EQ(g_size.load(), 720u | 480u << 16);
    GraphOf(s)->Report({DecGraphEvent::kPosition, 1234, 0});
    EXPECT_EQ(g_position.load(), 1234);
}

TEST_F(SessionTable, OverlayOperations) {
    DecodeSession& s = Ready(2);
    DecodeSession& soft = Ready(1);
    auto g = GraphOf(s);
    ::vr::PiOverlayCaps caps{::vr::kOverlayCapsTag, sizeof caps, 0, {}};
    // Capabilities can be asked of a module without a graph, although the calls at the end show
    // that it can't create or show an overlay.
    EXPECT_EQ(soft.CanOverlayWindow(&caps), 0);
    EXPECT_EQ(caps.mode, 2u);
    EXPECT_EQ(caps.values[0], 1u);
    caps.tag = 0x402;
    // The record is rejected for its tag alone; its size is still right.
    EXPECT_EQ(s.CanOverlayWindow(&caps), kDecBadArgument);
    int32_t error = 9;
    EXPECT_EQ(s.CreateOverlayWindow(77, &error, 1, 2, 3, 4), 0);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(g->Called("SetOverlayOwner(77,1,2,3,4)"));
    EXPECT_EQ(s.StartOverlayWindow(5), 0);
    // Any nonzero argument means show: the 5 arrives at the graph as 1.
    EXPECT_TRUE(g->Called("ShowOverlay(1)"));
    EXPECT_EQ(s.SetOverlayWindowPos(1, 2, 3, 4, 2), 0);
    EXPECT_TRUE(g->Called("SetOverlayPosition(1,2,3,4,2)"));
    g->Answer("SetOverlayOwner", kEFail);
    // Destroying works by changing the owner through SetOverlayOwner, so a refusal there fails it.
    // Overlay calls report kDecOverlayFailed where the playback calls report kDecRefused.
    EXPECT_EQ(s.DestroyOverlayWindow(), kDecOverlayFailed);
    EXPECT_EQ(soft.CreateOverlayWindow(77, &error, 1, 2, 3, 4), kDecOverlayFailed);
    EXPECT_EQ(soft.StartOverlayWindow(1), kDecOverlayFailed);
}

// --- concurrency -----------------------------------------------------------------

class DecodeSessionThreads : public SessionTable {};

// End reports on the graph's thread while the engine starts, queries and
// selects: each start ends with exactly one callback.
TEST_F(DecodeSessionThreads, EndEventsAmidEngineCalls) {
    DecodeSession& s = Ready(2);
    auto g = GraphOf(s);
    std::atomic<bool> done{false};
    // Reports arrive without pause, and those that find the session not decoding must be dropped;
    // otherwise the callbacks would outnumber the starts.
    std::thread graph_thread([&] {
        while (!done) g->Report({DecGraphEvent::kEnded, 1, 0});
    });
    int starts = 0;
    for (int i = 0; i < 2000; ++i) {
        const int32_t speed[2] = {1000, 1000};
        // Starts only once the last playback has ended, and counts only the starts that were
        // accepted, since each of those owes one callback.
        if (s.state() != kStateDecoding && s.DecodeStart(0, 10, speed, i, 0) == 0) ++starts;
        ::vr::PiStatusRecord st{};
        s.GetCurrentStatus(&st);
        s.SelectDecodeStreams(nullptr, nullptr, nullptr, nullptr, 10);
        // Rewrites the port while the other thread may be copying it for a callback; the module id
        // check at the end would show a torn record.
        s.SetPort(PortOf(2));
    }
    while (s.state() == kStateDecoding) std::this_thread::yield();
    // Only after the wait above: the last playback needs one more report to end, and the thread
    // stops sending them as soon as this is set.
    done = true;
    graph_thread.join();
    const auto calls = StopRecorder::Take();
    // Fewer callbacks would mean a lost end, more would mean one end reported twice.
    EXPECT_EQ(static_cast<int>(calls.size()), starts);
    for (const auto& c : calls) EXPECT_EQ(c.port.moduleId, 2u);
}

// --- the entry points and the three lookups -------------------------------------

// The process's table makes graph doubles.
class ProcessTableEnvironment : public ::testing::Environment {
public:
    // Environments are set up before the first test runs, so the factory is in place before an
    // entry point can build the table.
    void SetUp() override { SetProcessGraphFactory(graphs.Factory()); }
    // Drops the table, and with it the sessions, while the graphs member that its factory came
    // from still exists.
    void TearDown() override { ResetProcessModuleTable(); }
    testing::FakeGraphs graphs;
};
// The variable exists only so that the registration runs during static initialisation. GoogleTest
// takes ownership of the environment and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ProcessTableEnvironment);

TEST(DecoderEntryPoints, AnyEntryPointBuildsTheRegistryOnce) {
    // An earlier test may have built the table already, and the check below needs it absent.
    ResetProcessModuleTable();
    EXPECT_FALSE(ProcessModuleTableBuilt());
    int32_t ids[16] = {};
    const int32_t n = PiPortGetModuleIdTable(kDec, ids, 16, 0);
    EXPECT_TRUE(ProcessModuleTableBuilt());
    // A lower bound only, because the number of decoders the framework offers depends on the
    // machine.
    ASSERT_GE(n, 5);  // 1, 2, 3, 5 and the framework's decoders
    EXPECT_EQ(ids[0], 1);
    // Four built-in ids with 4 left out, so later tests can use module 4 as an unknown one. The
    // framework's decoders follow from 4096.
    EXPECT_EQ(ids[3], 5);
    EXPECT_EQ(ids[4], 4096);
    const DecoderModuleTable* first = &ProcessModuleTable();
    EXPECT_EQ(PiCmQueryPlugInInfo(nullptr, 0), 1);
    EXPECT_EQ(&ProcessModuleTable(), first);
    // A null table with capacity 0 still returns the full count, so a caller can ask for the size
    // first.
    EXPECT_EQ(PiPortGetModuleIdTable(kDec, nullptr, 0, 0), n);
}

TEST(DecoderEntryPoints, InformationAndTables) {
    ::vr::PiPlugInInfo info{};
    EXPECT_EQ(PiCmQueryPlugInInfo(&info, 1), 1);
    EXPECT_EQ(info.category, 0x10021u);
    EXPECT_EQ(info.moduleType, 0x210003u);
    EXPECT_STREQ(info.description, "Decoder Plugin V2");
    EXPECT_EQ(info.flags[1], 2);
    EXPECT_EQ(info.flags[5], 1);

    int32_t types[3] = {7, 7, 7};
    // Room for two is too little for three types, so the needed count is returned and nothing is
    // written; the 7 is still there.
    EXPECT_EQ(PiCmQueryPlugTypeTbl(0x12345, types, 2), 3);
    EXPECT_EQ(types[0], 7);
    EXPECT_EQ(PiCmQueryPlugTypeTbl(0, types, 3), 3);
    EXPECT_EQ(types[0], 0x400);
    EXPECT_EQ(types[1], 0x100);
    EXPECT_EQ(types[2], 0x500);

    // A size that is one byte short returns the size needed and fills nothing, much like the type
    // table above. A wrong version or category gives -2, and an unknown plug-in type gives -5.
    struct Case {
        uint32_t version, size, category, plugType;
        int32_t result;
        bool filled;
    } cases[] = {
        {1, sizeof(::vr::PiDecProcTable), 0x10021, 0x400, sizeof(::vr::PiDecProcTable), true},
        {1, sizeof(::vr::PiDecProcTable) - 1, 0x10021, 0x400, sizeof(::vr::PiDecProcTable), false},
        {1, sizeof(::vr::PiPortProcTable), 0x10021, 0x100, sizeof(::vr::PiPortProcTable), true},
        {1, sizeof(::vr::PiOvlyProcTable), 0x10021, 0x500, sizeof(::vr::PiOvlyProcTable), true},
        {1, sizeof(::vr::PiDecProcTable), 0x10011, 0x400, -2, false},
        {2, sizeof(::vr::PiDecProcTable), 0x10021, 0x400, -2, false},
        {1, sizeof(::vr::PiDecProcTable), 0x10021, 0x200, -5, false},
    };
    for (const Case& c : cases) {
        // Aligned because function pointers are written into these bytes. It starts zeroed, so an
        // unfilled slot reads as null.
        alignas(8) uint8_t table[256] = {};
        const ::vr::PiProcTableHeader h{c.version, c.size, c.category, c.plugType};
        std::memcpy(table, &h, sizeof h);
        EXPECT_EQ(PiCmQueryPlugProcTable(reinterpret_cast<::vr::PiProcTableHeader*>(table)), c.result);
        void* slot0 = nullptr;
        // Looks at the first function slot behind the header, which is enough to tell a filled
        // table from an untouched one.
        std::memcpy(&slot0, table + sizeof h, sizeof slot0);
        EXPECT_EQ(slot0 != nullptr, c.filled) << std::hex << c.plugType;
    }
    EXPECT_EQ(PiCmQueryPlugProcTable(nullptr), -2);
    ::vr::PiPortProcTable port{};
    port.header = {1, sizeof(::vr::PiPortProcTable), 0x10021, 0x100};
    ASSERT_EQ(PiCmQueryPlugProcTable(&port.header), static_cast<int32_t>(sizeof port));
    // Getting and editing port parameters share one function, so a change to it affects both
    // slots.
    EXPECT_EQ(port.GetPortParameters, port.EditPortParameters);
    ::vr::PiOvlyProcTable ovly{};
    ovly.header = {1, sizeof(::vr::PiOvlyProcTable), 0x10021, 0x500};
    ASSERT_EQ(PiCmQueryPlugProcTable(&ovly.header), static_cast<int32_t>(sizeof ovly));
    // The two slots have different types, so they can only be compared after a cast to void*.
    EXPECT_EQ(reinterpret_cast<void*>(ovly.GetOverlayParameters), reinterpret_cast<void*>(ovly.ExtraCommand));
    EXPECT_NE(reinterpret_cast<void*>(ovly.GetOverlayParameters),
              reinterpret_cast<void*>(ovly.EditOverlayParameters));
}

TEST(DecoderEntryPoints, PortFunctionsFindTheirModule) {
    int32_t err = 9;
    EXPECT_STREQ(PiPortGetModuleName(kDec, 1, &err, 0), "Thumbnail Decoder");
    EXPECT_EQ(err, 0);
    // The checks run in the order type, id, port type. The last case has all three wrong and
    // reports only the type, -115.
    struct Case {
        uint32_t type, id, portType;
        int32_t error;
    } cases[] = {
        {kDec, 2, 0, 0}, {0x128001, 2, 0, -115}, {kDec, 4, 0, -116}, {kDec, 2, 1, -117}, {0x128001, 4, 1, -115},
    };
    for (const Case& c : cases) {
        // Reset so that an error of 0 has to be written by the call and can't be left over from
        // the case before.
        err = 9;
        const char* name = PiPortGetPortName(c.type, c.id, c.portType, &err, 0);
        EXPECT_EQ(err, c.error);
        EXPECT_EQ(name != nullptr, c.error == 0);
        if (name) {
            EXPECT_STREQ(name, "Overlay");
        }
        if (c.portType == 0) {
            int32_t out = 7;
            EXPECT_EQ(PiPortGetPortTypeTable(c.type, c.id, &out, 1, 0), c.error == 0 ? 1 : c.error);
            // On failure the output isn't touched and keeps its 7.
            EXPECT_EQ(out, c.error == 0 ? 0 : 7);
            // When the case expects an error this demands a negative result. When it doesn't, both
            // sides are false whatever the call returns, so module 2 is initialised without a
            // check on the outcome.
            EXPECT_EQ(PiDecInitModule(c.type, c.id, 0, 0) < 0 && c.error != 0, c.error != 0);
        }
    }
    EXPECT_EQ(PiPortGetModuleIdTable(0x10001, nullptr, 0, 0), -115);
    EXPECT_EQ(PiPortGetModuleName(kDec, 4, &err, 0), nullptr);
    EXPECT_EQ(err, -116);
}

TEST(DecoderEntryPoints, SessionsFoundByPortAndByResource) {
    struct Case {
        const ::vr::PortInfo* port;
        int32_t result;
    };
    const ::vr::PortInfo good = PortOf(2), wrong_type{0x128001, 2, 0, 0, {}}, unknown = PortOf(4);
    // For the valid port the lookup succeeds and the command itself answers, with 0 or with -5 for
    // unsupported; the other ports never get past the lookup. That separates the two kinds of
    // refusal.
    for (const Case& c : {Case{&good, 0}, Case{nullptr, -2}, Case{&wrong_type, -115}, Case{&unknown, -116}}) {
        EXPECT_EQ(PiPortGetPortParameters(c.port, nullptr, 0, 0, 0), c.result);
        EXPECT_EQ(PiPortEditPortParameters(c.port, nullptr, 0, 0, 0), c.result);
        EXPECT_EQ(PiPortSetPortParameters(c.port, nullptr, 0, 0), c.result);
        EXPECT_EQ(PiPortExtraCommand(c.port, 1, nullptr, nullptr), c.result == 0 ? -5 : c.result);
        EXPECT_EQ(PiOvlyGetOverlayParameters(c.port, 0, 0, 0), c.result == 0 ? -5 : c.result);
        EXPECT_EQ(PiOvlySetOverlayParameters(c.port, 0, 0, 0), c.result == 0 ? -5 : c.result);
        EXPECT_EQ(PiDecExtraCommand(c.port, 0x777, nullptr, nullptr), c.result == 0 ? -5 : c.result);
    }
    // The caps record is checked after the lookup.
    EXPECT_EQ(PiOvlyCanOverlayWindow(&unknown, 0, 0, 0, 0, nullptr, 0), -116);
    EXPECT_EQ(PiOvlyCanOverlayWindow(&good, 0, 0, 0, 0, nullptr, 0), -2);

    // A resource is one of the sessions' own records or nothing.
    DecodeResource forged{};
    // The port inside is valid, but the record lives on the test's stack. It is refused, so a
    // resource is recognised by its address and not by what it contains.
    forged.head.port = good;
    EXPECT_EQ(PiDecFreeDecodeResources(&forged, 0), -2);
    EXPECT_EQ(PiDecFreeDecodeResources(nullptr, 0), -2);
    EXPECT_EQ(PiDecDecodeStop(&forged, 0), -2);
    // A record after its free names no module any more.
    DecodeSession* s = ProcessModuleTable().Find(3);
    // Set before the allocation, so that the record names this module when the entry points look
    // it up.
    s->SetPort(PortOf(3));
    // The result isn't checked; the allocation below fails if the module isn't ready for it.
    PiDecInitModule(kDec, 3, 0, 0);
    const ::vr::PiCallbackTable cb = DecoderCallbacks();
    int32_t error = 0;
    void* r = s->AllocDecodeResources(&cb, nullptr, &error);
    ASSERT_NE(r, nullptr);
    // The resource is valid here, so the refusal is for the null argument.
    EXPECT_EQ(PiDecSetVobInfoPack(r, nullptr, 0), -2);
    EXPECT_EQ(PiDecSetProgram(r, nullptr, 0), -2);
    EXPECT_EQ(PiDecDecodeStop(r, 0), 0);
    EXPECT_EQ(PiDecFreeDecodeResources(r, 0), 0);
    // The address still belongs to a session, so this isn't the -2 of the forged record. The free
    // has cleared the port in it, and the lookup then fails on the module type.
    EXPECT_EQ(PiDecDecodeStop(r, 0), -115);
}

}  // namespace
}  // namespace kiso::playback
