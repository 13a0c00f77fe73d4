// The DVD-VR engine on the scripted client library: what each operation
// sends, byte for byte, and what it answers; the construction steps and
// their failures; the event poll; the tray cycle; two engines side by side.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "dvdvr/service/core/play_commands.h"
#include "dvdvr/service/core/rec_commands.h"
#include "platform/testing/xvfb_server.h"
#include "tv/api/tests/vr_wrapper_fixture.h"

namespace kiso::tvapi::testing {
namespace {

using namespace vrwrap;
namespace svc = ::vr::service;

// The comparable half of a sent command: its code and input bytes. The defaulted comparison lets
// whole vectors be checked at once, so a missing, extra or reordered command fails along with a
// wrong byte. The output buffer size is left out, which is why a test that cares about it reads
// outSize from Sent() directly.
struct VrExpectedCommand {
    uint32_t command;
    std::vector<uint8_t> in;
    friend bool operator==(const VrExpectedCommand&, const VrExpectedCommand&) = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it when a comparison fails. The cast
// to int matters: a uint8_t would print as a character. Hex stays in force after the command code,
// so the bytes print in hex too.
void PrintTo(const VrExpectedCommand& c, std::ostream* os) {
    *os << std::hex << "0x" << c.command << " [";
    for (uint8_t b : c.in) *os << int(b) << ' ';
    *os << "]";
}

// Keeps the sending order and drops everything but code and input, so the result can be compared
// with a literal list.
std::vector<VrExpectedCommand> VrCommandsOf(const std::vector<VrSentCommand>& sent) {
    std::vector<VrExpectedCommand> out;
    for (const auto& s : sent) out.push_back({s.command, s.in});
    return out;
}

// ---- construction ----

TEST_F(VrWrapperTest, ConstructionSendsTheFourCommandsAndPollsOnItsOwnWindow) {
    // Starts at -1 so that a constructor which never writes its result cannot pass for success.
    int32_t error = -1;
    engine = std::make_unique<CVRWrapperEngine>(0, kVrInitWindow, &error, deps);
    ASSERT_EQ(error, 0);
    const std::string module = appPath + "/plugin/BoardCapture.so";
    // The module path travels as its bare characters, built from begin to end, so no terminating
    // zero is part of the expected input.
    const std::vector<VrExpectedCommand> expected{
        {svc::VRCMD_REC_LOAD_ENCODER_MODULE, {module.begin(), module.end()}},
        {svc::VRCMD_PLAY_AUDIO_VOLUME, VrWords({-3})},
        {svc::VRCMD_PLAY_COLOR_KEY, VrWords({2, 0, 0x100010, 0x100010})},
        {svc::VRCMD_REC_AUDIO_MODE, VrWords({3})},
    };
    EXPECT_EQ(VrCommandsOf(Sent()), expected);
    EXPECT_EQ(Sent()[2].outSize, 16u);
    // The id is copied out now because the last check asks about this window after the engine that
    // held it is gone.
    const auto window = static_cast<msg::WindowId>(engine->messageWindow);
    ASSERT_TRUE(msg::IsWindow(window));
    EXPECT_EQ(msg::WindowClass(window), std::string("VRWrapper Window Class"));
    EXPECT_EQ(msg::WindowTitle(window), std::string("VRWrapper Message Window"));
    // Timer 415 polls every 300 ms.
    const int before = script->waits;
    // The period is checked from both sides: 299 ms must not bring a wait, and the one millisecond
    // after that must bring exactly one.
    Pump(299);
    EXPECT_EQ(script->waits, before);
    Pump(1);
    EXPECT_EQ(script->waits, before + 1);

    // Destruction: preview stop, encoder module unloaded, disc unmounted,
    // task closed, window gone.
    Clear();
    engine.reset();
    const std::vector<VrExpectedCommand> teardown{{svc::VRCMD_REC_PREVIEW_STOP, {}},
                                                  {svc::VRCMD_REC_LOAD_ENCODER_MODULE, {}},
                                                  {svc::VRCMD_DISC_UNMOUNT, {}}};
    EXPECT_EQ(VrCommandsOf(Sent()), teardown);
    EXPECT_EQ(script->tasksOpen, 0);
    EXPECT_FALSE(msg::IsWindow(window));
}

TEST_F(VrWrapperTest, EachConstructionFailureHasItsValue) {
    struct Case {
        const char* name;
        std::function<void(VrWrapperTest&)> arrange;
        TVAPI_HWND window;
        int32_t expected;
    };
    // The upper half of each value tells which step failed: 0x6001 the window, 0x6002 the library,
    // 0x6003 the task, 0x6007 the path and the commands sent afterwards. A missing library and a
    // missing entry share one value, as do a refused module load and a refused colour key, so a
    // caller cannot tell those apart. For the task, errno 1062 gives 0x00A3 in the lower half and
    // EACCES gives 0x07A2.
    const Case cases[] = {
        {"no window", {}, 0, int32_t(0x60010012)},
        {"no library", [](VrWrapperTest& t) { t.deps.clientLibrary = "/nonexistent/VrClient.so"; }, kVrInitWindow,
         int32_t(0x600207A2)},
        {"an entry missing",
         [](VrWrapperTest& t) { t.deps.clientLibrary = dynlib::ProgramDir() + "/AverPartial.so"; }, kVrInitWindow,
         int32_t(0x600207A2)},
        {"service not started", [](VrWrapperTest& t) { t.script->createErrno = 1062; }, kVrInitWindow,
         int32_t(0x600300A3)},
        {"no task", [](VrWrapperTest& t) { t.script->createErrno = EACCES; }, kVrInitWindow, int32_t(0x600307A2)},
        {"module load refused",
         [](VrWrapperTest& t) { t.Always(svc::VRCMD_REC_LOAD_ENCODER_MODULE, 2); }, kVrInitWindow,
         int32_t(0x600707A2)},
        {"colour key refused", [](VrWrapperTest& t) { t.Always(svc::VRCMD_PLAY_COLOR_KEY, 87); }, kVrInitWindow,
         int32_t(0x600707A2)},
        {"no APP_PATH",
         [](VrWrapperTest&) {
             // A failing ASSERT here leaves the lambda and not the test. Removing the value
             // affects this case alone within the table, because the loop writes APP_PATH again
             // ahead of each arrange.
             reg::Key key;
             ASSERT_EQ(reg::Key::Open(reg::Root::LocalMachine, "Software\\Corvane\\KQ-Kiso\\AppPath", key), reg::kOk);
             key.DeleteValue("APP_PATH");
         },
         kVrInitWindow, int32_t(0x600707A2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Order matters: the library path and APP_PATH are put back to working values first, since
        // an earlier case may have spoiled them, and arrange then breaks one thing. Run the other
        // way round, the reset would undo the fault under test.
        Fresh();
        deps.clientLibrary = dynlib::ProgramDir() + "/VrClientDouble.so";
        {
            reg::Key key;
            ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, "Software\\Corvane\\KQ-Kiso\\AppPath", key), reg::kOk);
            ASSERT_EQ(key.SetString("APP_PATH", appPath), reg::kOk);
        }
        if (c.arrange) c.arrange(*this);
        // Zero is the value for success, so a constructor that fails without reporting it is
        // caught here.
        int32_t error = 0;
        auto made = std::make_unique<CVRWrapperEngine>(0, c.window, &error, deps);
        EXPECT_EQ(error, c.expected) << std::hex << error;
        // A half-built engine must still clean up. In the later cases the task was already open
        // when the step failed, so the count returns to zero only if it gets closed.
        made.reset();
        EXPECT_EQ(script->tasksOpen, 0);
    }
    // A thread without a message queue cannot hold the window.
    Fresh();
    int32_t error = 0;
    // The engine is built and destroyed inside the new thread, which has no queue of its own. The
    // join comes before error is read, so the two threads never touch it at the same time.
    std::thread([&] { CVRWrapperEngine other(0, kVrInitWindow, &error, deps); }).join();
    EXPECT_EQ(error, int32_t(0x600407A2)) << std::hex << error;
    EXPECT_EQ(script->tasksOpen, 0);
}

// ---- operations as a table: what is sent and what is answered ----

struct VrOpCase {
    const char* name;
    // May be empty. It runs after construction, so scripted answers and refusals meet the call
    // under test and not the constructor's own commands.
    std::function<void(VrWrapperTest&, CVRWrapperEngine&)> arrange;
    std::function<int32_t(CVRWrapperEngine&)> call;
    int32_t expected;
    // Just what call sends, in order; an empty list means the engine has to answer without
    // reaching the client library.
    std::vector<VrExpectedCommand> sent;
};

class VrWrapperOps : public VrWrapperTest {
protected:
    // Each row gets a fresh script and a new engine, so rows do not depend on their order. Clear
    // comes between arrange and call: it drops the record of sent commands, including those
    // arrange caused, while the scripted answers stay in force.
    void Run(const std::vector<VrOpCase>& cases) {
        for (const VrOpCase& c : cases) {
            SCOPED_TRACE(c.name);
            Fresh();
            CVRWrapperEngine& e = Make();
            if (c.arrange) c.arrange(*this, e);
            Clear();
            const int32_t got = c.call(e);
            EXPECT_EQ(got, c.expected) << std::hex << got;
            EXPECT_EQ(VrCommandsOf(Sent()), c.sent);
        }
    }
};

// One command serves both directions: with empty input it reads the current port, with one word it
// sets it. The tables tell the two apart by the input bytes.
constexpr uint32_t kVrPortCommand = svc::VRCMD_REC_INPUT_PORT;

// SetChannel sends its second argument: (7, 5) sends 5. On cable, input mode 3, bit 16 is added,
// so channel 27, or 0x1B, goes out as 0x1001B. A voice mode takes two commands, and when the
// second is refused the first has already been sent and no command follows to take it back. Across
// these tables the lower half of a failure is 0x0013 for an argument out of range, 0x0030 for a
// refused operation and 0x0031 for an answer that cannot be used.
TEST_F(VrWrapperOps, InputsChannelsAndSound) {
    // Builds an arrange step that reports port p for each later port command, reads and writes
    // alike. The value is captured by copy because the inner function runs long after this call
    // has returned.
    const auto port = [](int32_t p) { return [p](VrWrapperTest& t, CVRWrapperEngine&) { t.Always(kVrPortCommand, 0, VrWords({p})); }; };
    // Folds result and output into one number for the table's expected column: the mode on
    // success, the error value otherwise. The two cannot be confused, as modes are small and
    // errors start at 0x600A0000.
    const auto mode = [](int32_t m) {
        return [m](CVRWrapperEngine& e) {
            int32_t out = -1;
            const int32_t r = e.GetInputMode(&out);
            return r == 0 ? out : r;
        };
    };
    const auto available = [](VrWrapperTest& t, uint32_t answer) {
        t.Always(svc::VRCMD_REC_AUDIO_MODE, 0, VrWords({answer}));
    };
    // The bits use the same numbering as SetVoiceMode. Answer 0x0004 gives 24, which is 16 for
    // stereo plus 8 for mono; 0x0101 gives 8 alone; 0x0203 gives 7, which is 1, 2 and 4 together.
    const auto voices = [](CVRWrapperEngine& e) {
        int32_t bits = -1;
        const int32_t r = e.GetAvailableVoiceMode(&bits);
        return r == 0 ? bits : r;
    };
    // SetInputMode reads the port first and writes only on a difference. Mode 1 wants port 0, so
    // with port 2 active a write of 0 follows the read; mode 3 wants port 2, so the read is all
    // that is sent. Mode 4 is turned down before even the read.
    Run({
        {"composite asked, the tuner set", port(2), [](auto& e) { return e.SetInputMode(1); }, 0,
         {{kVrPortCommand, {}}, {kVrPortCommand, VrWords({0})}}},
        {"cable on the tuner already", port(2), [](auto& e) { return e.SetInputMode(3); }, 0, {{kVrPortCommand, {}}}},
        {"mode out of range", {}, [](auto& e) { return e.SetInputMode(4); }, int32_t(0x600A0013), {}},
        {"port refused",
         [](VrWrapperTest& t, CVRWrapperEngine&) {
             // Two answers in sequence are needed here. The read has to succeed with port 2 so
             // that the engine goes on to write port 1, and that write is then refused; refusing
             // the command outright would stop it at the read.
             t.Answer(kVrPortCommand, 0, VrWords({2}));
             t.Answer(kVrPortCommand, 31);
         },
         [](auto& e) { return e.SetInputMode(2); }, int32_t(0x600A0030), {{kVrPortCommand, {}}, {kVrPortCommand, VrWords({1})}}},
        {"port 0 is composite", port(0), mode(0), 1, {{kVrPortCommand, {}}}},
        {"port 1 is S-Video", port(1), mode(0), 2, {{kVrPortCommand, {}}}},
        {"port 2 is the tuner", port(2), mode(0), 0, {{kVrPortCommand, {}}}},
        {"port 2 on cable",
         [](VrWrapperTest& t, CVRWrapperEngine& e) {
             // Port 2 stands for both mode 0 and mode 3, so the port alone does not settle the
             // answer. The engine falls back on the mode it remembers, which is set directly here
             // to avoid sending anything.
             e.inputMode = 3;
             t.Always(kVrPortCommand, 0, VrWords({2}));
         },
         mode(0), 3, {{kVrPortCommand, {}}}},
        {"port 5 is no mode", port(5), mode(0), int32_t(0x600B0031), {{kVrPortCommand, {}}}},
        {"channel", {}, [](auto& e) { return e.SetChannel(7, 5); }, 0,
         {{svc::VRCMD_REC_SET_CHANNEL, VrWords({5})}}},
        {"cable channel", [](VrWrapperTest&, CVRWrapperEngine& e) { e.inputMode = 3; },
         [](auto& e) { return e.SetChannel(27, 27); }, 0, {{svc::VRCMD_REC_SET_CHANNEL, VrWords({0x1001B})}}},
        {"channel refused", [](VrWrapperTest& t, CVRWrapperEngine&) { t.Always(svc::VRCMD_REC_SET_CHANNEL, 5); },
         [](auto& e) { return e.SetChannel(5, 5); }, int32_t(0x600C0030), {{svc::VRCMD_REC_SET_CHANNEL, VrWords({5})}}},
        {"voice 32", {}, [](auto& e) { return e.SetVoiceMode(32); }, int32_t(0x600D0013), {}},
        {"voice sub", {}, [](auto& e) { return e.SetVoiceMode(2); }, 0,
         {{svc::VRCMD_REC_AUDIO_MODE, VrWords({2})}, {svc::VRCMD_PLAY_SELECT_STREAMS, VrWords({8, 0, 0, 2, 0})}}},
        {"voice stereo", {}, [](auto& e) { return e.SetVoiceMode(16); }, 0,
         {{svc::VRCMD_REC_AUDIO_MODE, VrWords({3})}, {svc::VRCMD_PLAY_SELECT_STREAMS, VrWords({8, 0, 0, 2, 0})}}},
        {"voice mono", {}, [](auto& e) { return e.SetVoiceMode(8); }, 0,
         {{svc::VRCMD_REC_AUDIO_MODE, VrWords({1})}, {svc::VRCMD_PLAY_SELECT_STREAMS, VrWords({8, 0, 0, 2, 0})}}},
        {"voice refused",
         [](VrWrapperTest& t, CVRWrapperEngine&) { t.Always(svc::VRCMD_PLAY_SELECT_STREAMS, 5); },
         [](auto& e) { return e.SetVoiceMode(1); }, int32_t(0x600D0030),
         {{svc::VRCMD_REC_AUDIO_MODE, VrWords({1})}, {svc::VRCMD_PLAY_SELECT_STREAMS, VrWords({8, 0, 0, 2, 0})}}},
        {"available: stereo", [&](VrWrapperTest& t, CVRWrapperEngine&) { available(t, 0x0004); }, voices, 24,
         {{svc::VRCMD_REC_AUDIO_MODE, {}}}},
        {"available: mono", [&](VrWrapperTest& t, CVRWrapperEngine&) { available(t, 0x0101); }, voices, 8,
         {{svc::VRCMD_REC_AUDIO_MODE, {}}}},
        {"available: bilingual", [&](VrWrapperTest& t, CVRWrapperEngine&) { available(t, 0x0203); }, voices, 7,
         {{svc::VRCMD_REC_AUDIO_MODE, {}}}},
        {"available: unknown", [&](VrWrapperTest& t, CVRWrapperEngine&) { available(t, 0x0300); },
         [](CVRWrapperEngine& e) {
             // An unknown answer is an error, yet the output is still filled with 8, the mono bit.
             // The lambda yields 1 only when both hold, which lets one expected number check two
             // results.
             int32_t bits = -1;
             const int32_t r = e.GetAvailableVoiceMode(&bits);
             return r == int32_t(0x600E0031) && bits == 8 ? 1 : 0;
         },
         1, {{svc::VRCMD_REC_AUDIO_MODE, {}}}},
        {"mute", {}, [](auto& e) { return e.Mute(1); }, 0, {{svc::VRCMD_PLAY_AUDIO_VOLUME, VrWords({-10000})}}},
        {"sound back", {}, [](auto& e) { return e.Mute(0); }, 0, {{svc::VRCMD_PLAY_AUDIO_VOLUME, VrWords({-3})}}},
    });
}

TEST_F(VrWrapperOps, WindowPicturePropertiesAndQuality) {
    // Sets three of the four properties and leaves out number 2, so that the call under test
    // completes the set. Nothing goes out until all four are known, since one command carries them
    // together.
    const auto fourth = [](CVRWrapperEngine& e) {
        e.SetVideoProperty(0, 100);
        e.SetVideoProperty(1, 60);
        e.SetVideoProperty(3, 50);
    };
    // The window command takes edges, not sizes: 10, 20, 300, 200 becomes 10, 20, 310, 220. Hiding
    // sends an all-zero rectangle but keeps the stored position, which showing sends again. Hue is
    // centred on zero for the board, so 140 goes out as 12, in last place. Qualities 1, 4 and 7
    // map to recording modes 2, 1 and 0, and a refused mode command ends the call before the video
    // options are sent.
    Run({
        {"window", {}, [](auto& e) { return e.SetVideoWindowPos(10, 20, 300, 200); }, 0,
         {{svc::VRCMD_PLAY_SET_WINDOW_RECT, VrWords({10, 20, 310, 220})}}},
        {"window while hidden", [](VrWrapperTest&, CVRWrapperEngine& e) { e.videoVisible = 0; },
         [](auto& e) { return e.SetVideoWindowPos(10, 20, 300, 200); }, 0, {}},
        {"hide", [](VrWrapperTest&, CVRWrapperEngine& e) { e.SetVideoWindowPos(1, 2, 3, 4); },
         [](auto& e) { return e.SetVisible(0); }, 0, {{svc::VRCMD_PLAY_SET_WINDOW_RECT, VrWords({0, 0, 0, 0})}}},
        {"show", [](VrWrapperTest&, CVRWrapperEngine& e) { e.SetVideoWindowPos(1, 2, 3, 4); },
         [](auto& e) { return e.SetVisible(1); }, 0, {{svc::VRCMD_PLAY_SET_WINDOW_RECT, VrWords({1, 2, 4, 6})}}},
        {"owner window", {}, [](auto& e) { return e.SetOwnerWindow(0x2A00001); }, 0,
         {{svc::VRCMD_PLAY_SET_OWNER_WINDOW, VrWords({0x2A00001})}}},
        {"three properties send nothing", {},
         [](auto& e) { return e.SetVideoProperty(0, 10) | e.SetVideoProperty(1, 20) | e.SetVideoProperty(2, 30); },
         0, {}},
        {"the fourth sends all, hue less 128", [&](VrWrapperTest&, CVRWrapperEngine& e) { fourth(e); },
         [](auto& e) { return e.SetVideoProperty(2, 140); }, 0,
         {{svc::VRCMD_REC_COLOR_PARAM, VrWords({0, 100, 60, 50, 12})}}},
        {"property 4", {}, [](auto& e) { return e.SetVideoProperty(4, 1); }, int32_t(0x60190013), {}},
        {"quality 1 is XP", {}, [](auto& e) { return e.SetRecQuality(1); }, 0,
         {{svc::VRCMD_REC_SET_MODE, VrWords({2, 0, 0})}, {svc::VRCMD_REC_VIDEO_OPTION, VrWords({3, 0, 0})}}},
        {"quality 4 is SP", {}, [](auto& e) { return e.SetRecQuality(4); }, 0,
         {{svc::VRCMD_REC_SET_MODE, VrWords({1, 0, 0})}, {svc::VRCMD_REC_VIDEO_OPTION, VrWords({3, 0, 0})}}},
        {"quality 7 is LP at half width", [](VrWrapperTest&, CVRWrapperEngine& e) { e.SetEffect(0, 0, 1); },
         [](auto& e) { return e.SetRecQuality(7); }, 0,
         {{svc::VRCMD_REC_SET_MODE, VrWords({0, 0, 2})}, {svc::VRCMD_REC_VIDEO_OPTION, VrWords({2, 2, 0})}}},
        {"quality 5", {}, [](auto& e) { return e.SetRecQuality(5); }, int32_t(0x601B0013), {}},
        {"mode refused", [](VrWrapperTest& t, CVRWrapperEngine&) { t.Always(svc::VRCMD_REC_SET_MODE, 5); },
         [](auto& e) { return e.SetRecQuality(1); }, int32_t(0x601B0030),
         {{svc::VRCMD_REC_SET_MODE, VrWords({2, 0, 0})}}},
    });
    // Ranges: brightness and hue, contrast, saturation.
    Fresh();
    CVRWrapperEngine& e = Make();
    // In property order: brightness, contrast, hue, saturation. The structures are compared as raw
    // bytes, so each field has to match.
    const TVAPI_PROPERTY_RANGE want[4] = {{0, 255, 1, 128}, {0, 127, 1, 68}, {0, 255, 1, 128}, {0, 127, 1, 64}};
    for (int32_t p = 0; p < 4; ++p) {
        TVAPI_PROPERTY_RANGE r{};
        ASSERT_EQ(e.GetVideoPropertyRange(p, &r), 0);
        EXPECT_EQ(std::memcmp(&r, &want[p], sizeof r), 0) << p;
    }
    TVAPI_PROPERTY_RANGE r{};
    EXPECT_EQ(e.GetVideoPropertyRange(4, &r), int32_t(0x601A0013));
    EXPECT_EQ(e.GetVideoPropertyRange(0, nullptr), int32_t(0x601A0011));
    int32_t w = 0, h = 0, bits = 0;
    EXPECT_EQ(e.GetPictureSize(&w, &h, &bits), 0);
    EXPECT_EQ((std::vector<int32_t>{w, h, bits}), (std::vector<int32_t>{720, 480, 24}));
    // The ranges, the picture size and the rejected calls are all answered by the engine itself.
    // The record is empty even though construction sends four commands, which shows that Make
    // leaves a cleared record behind.
    EXPECT_TRUE(Sent().empty());
}

// The preview: owner, window, overlay from the picture cut, settings, start.
TEST_F(VrWrapperTest, PreviewStartsWithTheOverlayOfThePictureCut) {
    // The values are registry numbers written before the engine is made; rect is the expected
    // source area as left, top, right and bottom.
    struct Cut {
        const char* name;
        std::vector<std::pair<const char*, uint32_t>> values;
        std::vector<int64_t> rect;
    };
    // The full area is 720 by 540 with a base top cut of 8. In the second row PIXEL_CUT_SRC
    // replaces that base, so the top is 4 + 6 = 10, the right edge 720 - 20 = 700 and the bottom
    // 540 - 30 = 510. In the third, 50 tenths of a percent of 720 is 36 from each side, and 20 of
    // 540 is 10.8, cut down to 10, with the base top no longer added. In the last, the right edge
    // is raised to the left one, so the area is empty but never inverted.
    const Cut cuts[] = {
        {"the base top cut alone", {}, {0, 8, 720, 540}},
        {"sides and edges", {{"PIXEL_CUT_SRC", 4}, {"PIXEL_CUT_SRC_LEFT", 10}, {"PIXEL_CUT_SRC_TOP", 6},
                             {"PIXEL_CUT_SRC_RIGHT", 20}, {"PIXEL_CUT_SRC_BOTTOM", 30}},
         {10, 10, 700, 510}},
        {"tenths of a percent", {{"PIXEL_CUT_SRC_PERCENTAGE_W", 50}, {"PIXEL_CUT_SRC_PERCENTAGE_H", 20}},
         {36, 10, 684, 530}},
        {"a cut larger than the frame", {{"PIXEL_CUT_SRC_LEFT", 800}}, {800, 8, 800, 540}},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        {
            reg::Key key;
            ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, "SOFTWARE\\Corvane\\KQ-Kiso\\Common", key), reg::kOk);
            // Registry values outlive an engine, so those of the previous row are removed first;
            // otherwise its cuts would add to this one.
            for (const char* v : {"PIXEL_CUT_SRC", "PIXEL_CUT_SRC_LEFT", "PIXEL_CUT_SRC_TOP", "PIXEL_CUT_SRC_RIGHT",
                                  "PIXEL_CUT_SRC_BOTTOM", "PIXEL_CUT_SRC_PERCENTAGE_W", "PIXEL_CUT_SRC_PERCENTAGE_H"})
                key.DeleteValue(v);
            for (const auto& [name, value] : cut.values) ASSERT_EQ(key.SetDword(name, value), reg::kOk);
        }
        Fresh();
        CVRWrapperEngine& e = Make();
        ASSERT_EQ(e.InitTVCapture(0x3C00002, 0, 0), 0);
        e.SetVideoWindowPos(0, 0, 640, 480);
        // InitTVCapture and the window position belong to the setup. Clearing here leaves just
        // what StartPreview sends, which includes the owner and the rectangle over again from the
        // stored values.
        Clear();
        ASSERT_EQ(e.StartPreview(), 0);
        const auto overlay = OverlayWindow(0x3C00002, int32_t(cut.rect[0]), int32_t(cut.rect[1]),
                                           int32_t(cut.rect[2]), int32_t(cut.rect[3]));
        // The expected overlay comes from a helper, so its first word is also pinned to a literal.
        EXPECT_EQ(::vr::service::Get32(overlay.data(), 0), 0x43u);
        // The order is part of the contract. The sound pair appears twice, first with audio mode 3
        // and then with 1. Both times the stream selection is the same, with 2 as its fourth word,
        // because nothing is being recorded; the recording tests show that word changing.
        const std::vector<VrExpectedCommand> expected{
            {svc::VRCMD_PLAY_SET_OWNER_WINDOW, VrWords({0x3C00002})},
            {svc::VRCMD_PLAY_SET_WINDOW_RECT, VrWords({0, 0, 640, 480})},
            {svc::VRCMD_PLAY_SET_WINDOW, VrBytes(overlay)},
            {svc::VRCMD_REC_VIDEO_OPTION, VrWords({3, 0, 0})},
            {svc::VRCMD_REC_AUDIO_MODE, VrWords({3})},
            {svc::VRCMD_PLAY_SELECT_STREAMS, VrWords({8, 0, 0, 2, 0})},
            {svc::VRCMD_REC_AUDIO_MODE, VrWords({1})},
            {svc::VRCMD_PLAY_SELECT_STREAMS, VrWords({8, 0, 0, 2, 0})},
            {svc::VRCMD_REC_PREVIEW_START, VrWords({0, 1000, 0, 0, 0, 0})},
        };
        EXPECT_EQ(VrCommandsOf(Sent()), expected);
        EXPECT_TRUE(e.previewRunning());
        // Running: nothing more; the same quality with no effect changed:
        // nothing either.
        Clear();
        // On a fresh engine SetRecQuality(4) sends two commands, as the operations table shows.
        // Here the preview has already sent the settings, so the call succeeds without any.
        EXPECT_EQ(e.StartPreview(), 0);
        EXPECT_EQ(e.SetRecQuality(4), 0);
        EXPECT_TRUE(Sent().empty());
    }
    // Each step's refusal stops the start with reason 34.
    for (uint32_t refused : {svc::VRCMD_PLAY_SET_OWNER_WINDOW, svc::VRCMD_PLAY_SET_WINDOW_RECT,
                             svc::VRCMD_PLAY_SET_WINDOW, svc::VRCMD_REC_PREVIEW_START}) {
        Fresh();
        CVRWrapperEngine& e = Make();
        e.InitTVCapture(0x3C00002, 0, 0);
        e.SetVideoWindowPos(0, 0, 640, 480);
        // Set after the window position, so that the refusal first meets StartPreview. Reason 34
        // is the 0x22 in the lower half, the same for each of the four steps, and the preview must
        // not count as running even when earlier steps went through.
        Always(refused, 5);
        EXPECT_EQ(e.StartPreview(), int32_t(0x60130022)) << std::hex << refused;
        EXPECT_FALSE(e.previewRunning());
    }
}

// ---- recording ----

class VrWrapperRecording : public VrWrapperTest {
protected:
    // Brings an engine to the point where a recording can start. Media state 3 lets the start go
    // ahead without a mount command, which state 2 would call for. EXPECT is used because ASSERT
    // cannot appear in a function that returns a value. The final Clear gives each test an empty
    // record.
    CVRWrapperEngine& Previewing() {
        CVRWrapperEngine& e = Make();
        Always(svc::VRCMD_DISC_GET_MEDIA_STATE, 0, VrWords({3}));
        e.InitTVCapture(0x3C00002, 0, 0);
        e.SetVideoWindowPos(0, 0, 640, 480);
        EXPECT_EQ(e.StartPreview(), 0);
        Clear();
        return e;
    }
    size_t Count(uint32_t command) {
        size_t n = 0;
        for (const auto& c : Sent()) n += c.command == command;
        return n;
    }
};

TEST_F(VrWrapperRecording, StartRetriesABusyServiceAndSendsNothingWhileRecording) {
    CVRWrapperEngine& e = Previewing();
    // Two busy answers are queued and the third attempt meets the default answer, success. That
    // makes three start commands and 1000 ms of waiting on the fixture's clock for the two
    // retries.
    Answer(svc::VRCMD_REC_START, kVrBusyRetry);
    Answer(svc::VRCMD_REC_START, kVrBusyRetry);
    const auto before = clock.TickMs();
    ASSERT_EQ(e.StartCaptureToHDD(nullptr, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(clock.TickMs() - before, 1000u);
    EXPECT_EQ(Count(svc::VRCMD_REC_START), 3u);
    for (const auto& c : Sent())
        if (c.command == svc::VRCMD_REC_START) EXPECT_EQ(c.in, VrWords({-1}));
    // While recording the sound keeps both channels.
    const std::vector<uint32_t> first{svc::VRCMD_DISC_GET_MEDIA_STATE, svc::VRCMD_REC_AUDIO_MODE,
                                      svc::VRCMD_PLAY_SELECT_STREAMS, svc::VRCMD_REC_AUDIO_MODE,
                                      svc::VRCMD_PLAY_SELECT_STREAMS, svc::VRCMD_REC_START};
    const std::vector<uint32_t> codes = SentCodes();
    ASSERT_GE(codes.size(), 6u);
    EXPECT_EQ(std::vector<uint32_t>(codes.begin(), codes.begin() + 6), first);
    EXPECT_EQ(Sent()[2].in, VrWords({8, 0, 0, 2, 0}));  // stereo while recording
    EXPECT_EQ(Sent()[4].in, VrWords({8, 0, 0, 0, 0}));  // main
    EXPECT_TRUE(e.recording());

    Clear();
    // A second start is a success that does nothing. Changes of quality or input are refused by
    // the engine itself, without asking the service.
    EXPECT_EQ(e.StartCaptureToHDD(nullptr, 0, 0, 0, 0, 0), 0);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(e.SetRecQuality(1), int32_t(0x601B0030));
    EXPECT_EQ(e.SetInputMode(1), int32_t(0x600A0030));
    EXPECT_TRUE(Sent().empty());
    // Outside a recording, voice 2 sends audio mode 2 and stream word 2. While recording, the
    // audio mode stays at 3 so that both channels reach the disc, and the choice moves to
    // playback: stream word 1 picks the sub channel for listening only.
    EXPECT_EQ(e.SetVoiceMode(2), 0);
    EXPECT_EQ(VrCommandsOf(Sent()), (std::vector<VrExpectedCommand>{
                                        {svc::VRCMD_REC_AUDIO_MODE, VrWords({3})},
                                        {svc::VRCMD_PLAY_SELECT_STREAMS, VrWords({8, 0, 0, 1, 0})}}));
}

TEST_F(VrWrapperRecording, EachRefusalOfTheStartHasItsValue) {
    // Answers as the service gives them, paired with the caller's value. Some share a value, such
    // as 0x87780018 and 0x8778001B. Those without a mapping of their own, 87 for example, end in
    // the general 0x60150022, and so does a service that stays busy through all attempts.
    const std::pair<int32_t, int32_t> cases[] = {
        {int32_t(0x8778000A), int32_t(0x601509A1)}, {int32_t(0x87780015), int32_t(0x601503A1)},
        {int32_t(0x87780018), int32_t(0x601505A1)}, {int32_t(0x8778001B), int32_t(0x601505A1)},
        {int32_t(0x8778001C), int32_t(0x601506F9)}, {19, int32_t(0x601504A1)},
        {1112, int32_t(0x601502A0)},                {1785, int32_t(0x601506A1)},
        {kVrBusyRetry, int32_t(0x60150022)},        {87, int32_t(0x60150022)},
    };
    for (const auto& [answer, expected] : cases) {
        SCOPED_TRACE(answer);
        Fresh();
        CVRWrapperEngine& e = Previewing();
        Always(svc::VRCMD_REC_START, answer);
        EXPECT_EQ(e.StartCaptureToHDD(nullptr, 0, 0, 0, 0, 0), expected) << std::hex << expected;
        EXPECT_FALSE(e.recording());
        // Only the busy answer is worth repeating: it is tried three times, while any other
        // refusal in the table is final after one.
        EXPECT_EQ(Count(svc::VRCMD_REC_START), answer == kVrBusyRetry ? 3u : 1u);
    }
    // The disc cannot be mounted: nothing is started.
    const std::pair<int32_t, int32_t> mounts[] = {
        {19, int32_t(0x602104A1)},   {167, int32_t(0x60210AA0)},         {1112, int32_t(0x602102A0)},
        {1785, int32_t(0x602106A1)}, {int32_t(0x87780016), int32_t(0x602106A1)},
        {int32_t(0x8778001A), int32_t(0x602105A1)}, {87, int32_t(0x60210030)},
    };
    for (const auto& [answer, expected] : mounts) {
        SCOPED_TRACE(answer);
        Fresh();
        CVRWrapperEngine& e = Previewing();
        Always(svc::VRCMD_DISC_GET_MEDIA_STATE, 0, VrWords({2}));
        Always(svc::VRCMD_DISC_MOUNT, answer);
        EXPECT_EQ(e.StartCaptureToHDD(nullptr, 0, 0, 0, 0, 0), expected) << std::hex << expected;
        EXPECT_FALSE(e.recording());
        EXPECT_EQ(Count(svc::VRCMD_REC_START), 0u);
        // The first command is the state query and the second the mount, whose first word is drive
        // index 4.
        EXPECT_EQ(Sent()[1].in, VrWords({4, 0}));
    }
    Fresh();
    CVRWrapperEngine& e = Previewing();
    // With no drive known the start fails in the mount step, under the same 0x6021 group.
    e.dvdDriveIndex = -1;
    EXPECT_EQ(e.StartCaptureToHDD(nullptr, 0, 0, 0, 0, 0), int32_t(0x602100A0));
}

TEST_F(VrWrapperRecording, StopWritesTheProgramInformationWithinItsFields) {
    struct Case {
        const char* name;
        uint16_t kind;
        bool terminated;
        uint32_t flags;
    };
    // Kind 14 counts as no genre: the stored genre is 0 and the flags are 0x22. Any other kind
    // tried here adds bit 0x10, giving 0x32, and is stored as it is. The third row leaves the text
    // without a terminating zero.
    const Case cases[] = {{"kind 14", 14, true, 0x22}, {"a genre", 3, true, 0x32}, {"text filling its field", 14, false, 0x22}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        CVRWrapperEngine& e = Previewing();
        ASSERT_EQ(e.StartCaptureToHDD(nullptr, 0, 0, 0, 0, 0), 0);
        TVAPI_REC_INFO info{};
        std::strcpy(info.title, "Evening News");
        // Filling the whole field leaves no zero before the start time that follows it. A plain
        // string copy in the engine would run on into "2026:12:18"; the length and the zero check
        // further down would both notice.
        if (c.terminated) std::strcpy(info.text, "Weather at nine");
        else std::memset(info.text, 'x', sizeof info.text);
        std::strcpy(info.start, "2026:12:18:19:00:00");  // follows the text directly
        info.kind = c.kind;
        EXPECT_EQ(e.SetRecInfo(c.kind, &info), 0);
        // A null pointer is refused without harm to the information just stored, as the title
        // found in the record below confirms.
        EXPECT_EQ(e.SetRecInfo(c.kind, nullptr), int32_t(0x601C0011));
        // The count is what the engine uses to find the program just recorded: three programs make
        // the newest one index 2.
        Answer(svc::VRCMD_EDIT_GET_COUNT, 0, VrWords({3}));
        Clear();
        ASSERT_EQ(e.StopCaptureToHDD(0, 0), 0);
        EXPECT_FALSE(e.recording());
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[0].command, svc::VRCMD_REC_STOP);
        EXPECT_EQ(sent[1].command, svc::VRCMD_EDIT_GET_COUNT);
        EXPECT_EQ(sent[1].in, VrWords({1}));
        ASSERT_EQ(sent[2].command, svc::VRCMD_EDIT_ITEM_INFO_EX);
        // One fixed record of 676 bytes. The program index is at offset 4, the title at 20, the
        // flags at 144, the genre at 148, the text length at 156 and the text itself at 160.
        const std::vector<uint8_t>& r = sent[2].in;
        ASSERT_EQ(r.size(), 676u);
        const auto word = [&](size_t at) { return ::vr::service::Get32(r.data(), at); };
        EXPECT_EQ(word(0), 1u);
        EXPECT_EQ(word(4), 2u);  // the newest of three
        EXPECT_EQ(word(12), 2u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 20)), "Evening News");
        EXPECT_EQ(word(144), c.flags);
        EXPECT_EQ(word(148), c.kind == 14 ? 0u : c.kind);
        EXPECT_EQ(word(152), 1u);
        // The stored length counts the terminating zero: 15 characters give 16, and a full field
        // of 64 gives 65.
        const size_t length = c.terminated ? std::strlen("Weather at nine") : 64;
        EXPECT_EQ(word(156), length + 1);
        EXPECT_EQ(std::memcmp(r.data() + 160, info.text, length), 0);
        // From the end of the text to the end of the record all bytes must be zero. This proves
        // the terminator and also that nothing from the neighbouring field or from uninitialised
        // memory went along.
        EXPECT_TRUE(std::all_of(r.begin() + 160 + long(length), r.end(), [](uint8_t b) { return b == 0; }));
        // Written once: a second stop leaves the program as it is.
        Clear();
        EXPECT_EQ(e.StopCaptureToHDD(0, 0), 0);
        EXPECT_TRUE(Sent().empty());
    }
    // A refused stop keeps the recording.
    Fresh();
    CVRWrapperEngine& e = Previewing();
    ASSERT_EQ(e.StartCaptureToHDD(nullptr, 0, 0, 0, 0, 0), 0);
    // The engine must still report a recording after the refusal, so that its state matches the
    // service and the stop can be tried again.
    Always(svc::VRCMD_REC_STOP, 5);
    EXPECT_EQ(e.StopCaptureToHDD(0, 0), int32_t(0x60160024));
    EXPECT_TRUE(e.recording());
}

// ---- events ----

TEST_F(VrWrapperRecording, TheEndOfARecordingIsPostedAsItsMappedValue) {
    // Five answers have a meaning of their own; 0 is a valid one, so it does not mean "no event".
    // A value outside the list, here 1234, is posted as 6.
    const std::pair<int32_t, int64_t> cases[] = {
        {int32_t(0x87780029), 1}, {int32_t(0x87780028), 3}, {int32_t(0x8778001F), 4},
        {int32_t(0x87780006), 5}, {int32_t(0x87780026), 0}, {1234, 6},
    };
    // Both event kinds can announce the end of a recording and have to be mapped alike.
    for (uint32_t kind : {svc::VREVT_REC_END, svc::VREVT_ENCODER_NOTIFY})
        for (const auto& [value, mapped] : cases) {
            SCOPED_TRACE(value);
            Fresh();
            posted.clear();
            CVRWrapperEngine& e = Previewing();
            ASSERT_EQ(e.StartCaptureToHDD(nullptr, 0, 0, 0, 0, 0), 0);
            // The first argument picks the task that receives the event, 1 being the lone engine
            // here. One poll period is then enough to fetch and post it. The recording flag falls
            // without any call to StopCaptureToHDD.
            Raise(1, kind, value);
            Pump(300);
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0].message, kVrNotifyMessage);
            EXPECT_EQ(posted[0].wparam, 0x10000u);
            EXPECT_EQ(posted[0].lparam, mapped);
            EXPECT_FALSE(e.recording());
        }
    // 0x87780027 posts nothing and the recording goes on; the other kinds
    // are taken without effect.
    Fresh();
    posted.clear();
    CVRWrapperEngine& e = Previewing();
    ASSERT_EQ(e.StartCaptureToHDD(nullptr, 0, 0, 0, 0, 0), 0);
    Raise(1, svc::VREVT_REC_END, int32_t(0x87780027));
    // This value would be posted as 1 under VREVT_REC_END, so the silence shows that the kind is
    // looked at before the value.
    Raise(1, svc::VREVT_PLAY_END, int32_t(0x87780029));
    Raise(1, svc::VREVT_DECODER_NOTIFY, 1);
    Raise(1, svc::VREVT_DECODER_SIGNAL, 1);
    // Four events were raised, so four periods pass, enough even if each poll takes a single
    // event.
    for (int i = 0; i < 4; ++i) Pump(300);
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(e.recording());
}

// Two engines each have their own task, window and events; the end of one
// leaves the other polling.
TEST_F(VrWrapperRecording, TwoEnginesKeepTheirOwnEvents) {
    int32_t error = -1;
    auto first = std::make_unique<CVRWrapperEngine>(0, kVrInitWindow, &error, deps);
    ASSERT_EQ(error, 0);
    auto second = std::make_unique<CVRWrapperEngine>(0, kVrInitWindow, &error, deps);
    ASSERT_EQ(error, 0);
    EXPECT_NE(first->messageWindow, second->messageWindow);
    // Both windows write to the same list, so this one adds 1 to the message number to show which
    // of them received it. Messages below WM_USER are window housekeeping and are ignored.
    const msg::WindowId otherNotify = queue.CreateWindow("VrTestNotify2", "", [this](uint32_t m, msg::WParam w, msg::LParam l) {
        if (m >= msg::WM_USER) posted.push_back({m + 1, w, l});
        return msg::LResult{0};
    });
    first->SetNotificationTarget(notify, kVrNotifyMessage);
    second->SetNotificationTarget(otherNotify, kVrNotifyMessage);
    // Neither engine is recording: an end event is posted whether or not the engine believes a
    // recording is running.
    Raise(2, svc::VREVT_REC_END, int32_t(0x87780029));
    Pump(300);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message, kVrNotifyMessage + 1);  // the second's window
    // Destroying the first engine closes its task and window. The event raised next shows that the
    // second one's timer and task are untouched.
    first.reset();
    posted.clear();
    Raise(2, svc::VREVT_REC_END, int32_t(0x8778001F));
    Pump(300);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].lparam, 4);
    second.reset();
    EXPECT_EQ(script->tasksOpen, 0);
}

// ---- status, disc and tray ----

TEST_F(VrWrapperTest, StatusQueries) {
    CVRWrapperEngine& e = Make();
    // Builds a 48-byte status answer with just the fields the engine reads: a state at offset 0,
    // the frames recorded at 20, and the two remaining amounts at 28 and 32.
    const auto status = [](uint32_t first, uint32_t frames, uint32_t remain, uint32_t other) {
        std::vector<uint8_t> s(48);
        ::vr::service::Put32(s.data(), 0, first);
        ::vr::service::Put32(s.data(), 20, frames);
        ::vr::service::Put32(s.data(), 28, remain);
        ::vr::service::Put32(s.data(), 32, other);
        return s;
    };
    Always(svc::VRCMD_DISC_GET_MEDIA_STATE, 0, VrWords({3}));
    struct Case {
        std::vector<uint8_t> answer;
        int32_t result, a, b;
    };
    // A first amount under 10 is reported as 0: 9 becomes 0 while 10 stays 10. State 1 is an
    // error; its -1 entries are not compared, because the outputs are checked on success only.
    const Case cases[] = {
        {status(2, 0, 9, 77), 0, 0, 77},
        {status(2, 0, 10, 77), 0, 10, 77},
        {status(1, 0, 100, 5), int32_t(0x601D0031), -1, -1},
    };
    for (const Case& c : cases) {
        Answer(svc::VRCMD_REC_GET_STATUS, 0, c.answer);
        int32_t a = -1, b = -1;
        EXPECT_EQ(e.GetMediaRemain(&a, &b), c.result);
        if (c.result == 0) EXPECT_EQ((std::pair{a, b}), (std::pair{c.a, c.b}));
    }
    Answer(svc::VRCMD_REC_GET_STATUS, 5);
    int32_t a = 0, b = 0;
    EXPECT_EQ(e.GetMediaRemain(&a, &b), int32_t(0x601D0031));

    Answer(svc::VRCMD_REC_GET_STATUS, 0, status(3, 300, 0, 0));
    int64_t duration = 0;
    ASSERT_EQ(e.GetDuration(&duration), 0);
    // Durations are in units of 100 ns, so one frame is 333667 and 300 frames are 100,100,100, a
    // little over ten seconds.
    EXPECT_EQ(duration, 300 * 333667LL);  // ten seconds of NTSC frames
    EXPECT_EQ(e.GetDuration(nullptr), int32_t(0x60170011));
    Answer(svc::VRCMD_REC_GET_STATUS, 5);
    EXPECT_EQ(e.GetDuration(&duration), int32_t(0x60170031));

    // The still picture: the 92-byte request, the bitmap copied within the
    // caller's size.
    Clear();
    const size_t bytes = kiso::Bitmap::RowStride(720) * 480;
    // The fill 0xEE differs from the byte expected at the start, 479 & 0xFF = 0xDF, so a buffer
    // that was never written cannot pass.
    std::vector<uint8_t> picture(bytes, 0xEE);
    ASSERT_EQ(e.GetStillPicture(picture.data(), int32_t(bytes)), 0);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].in, VrBytes(ThumbnailRequest()));
    EXPECT_EQ(::vr::service::Get32(Sent()[0].in.data(), 0), 5u);
    EXPECT_EQ(::vr::service::Get32(Sent()[0].in.data(), 20), 480u);
    EXPECT_EQ(::vr::service::Get32(Sent()[0].in.data(), 24), 720u);
    EXPECT_EQ(picture[0], 479 & 0xFF);  // bottom-up: the last row first
    // One byte too few is refused outright; the picture is not cut to fit.
    EXPECT_EQ(e.GetStillPicture(picture.data(), int32_t(bytes - 1)), int32_t(0x60180031));
    EXPECT_EQ(e.GetStillPicture(nullptr, 0), int32_t(0x60180011));
    script->thumbnailWidth = 0;
    EXPECT_EQ(e.GetStillPicture(picture.data(), int32_t(bytes)), int32_t(0x60180031));
}

TEST_F(VrWrapperTest, FrequencyTableGoesToTheBoardChannelByChannel) {
    CVRWrapperEngine& e = Make();
    // A null path is refused before anything is sent; a stray command here would upset the exact
    // count below.
    EXPECT_EQ(e.LoadFrequencyTable(nullptr), int32_t(0x601F0011));
    const std::string ini = home.path() + "/kisoapi.ini";
    FILE* f = std::fopen(ini.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("[FREQUENCY]\nRF01=91500\nCABLE20=200000\n", f);
    // Closing the file first flushes it, so the engine reads the complete text.
    std::fclose(f);
    ASSERT_EQ(e.LoadFrequencyTable(ini.c_str()), 0);
    const auto sent = Sent();
    // One command per channel: 62 for broadcast, then 63 for cable, whether or not the file names
    // the channel. Index 0 is thus broadcast channel 1, index 62 cable channel 1 and index 62 + 19
    // cable channel 20.
    ASSERT_EQ(sent.size(), 62u + 63u);
    for (const auto& c : sent) {
        EXPECT_EQ(c.command, svc::VRCMD_REC_SET_BOARD_PARAM);
        EXPECT_EQ(c.in.size(), 88u);
    }
    EXPECT_EQ(sent[0].in, VrBytes(BoardParam(1, false, 91500)));
    // The file's number is multiplied by 1000 for the board: 91500 becomes 91500000 at offset 8.
    EXPECT_EQ(::vr::service::Get32(sent[0].in.data(), 8), 91500000u);
    // A channel without an entry in the file gets its built-in frequency, so a short file still
    // programs the whole table.
    EXPECT_EQ(sent[62].in, VrBytes(BoardParam(1, true, DefaultChannelFrequency(1, 1))));
    EXPECT_EQ(sent[62 + 19].in, VrBytes(BoardParam(20, true, 200000)));
    EXPECT_EQ(sent[61].in, VrBytes(BoardParam(62, false, DefaultChannelFrequency(0, 62))));
}

TEST_F(VrWrapperTest, TheTrayCycle) {
    CVRWrapperEngine& e = Make();
    const uint32_t state = svc::VRCMD_DISC_GET_MEDIA_STATE;
    // A disc in the drive: eject only, nothing posted.
    Always(state, 0, VrWords({2}));
    ASSERT_EQ(e.EjectMedia(), 0);
    EXPECT_EQ(VrCommandsOf(Sent()), (std::vector<VrExpectedCommand>{{state, VrWords({4})},
                                                                     {svc::VRCMD_DISC_EJECT, VrWords({4})}}));
    // Delivers messages already posted without moving the clock, so no timer can add to the
    // result.
    Pump(0);
    EXPECT_TRUE(posted.empty());
    Always(svc::VRCMD_DISC_EJECT, 5);
    EXPECT_EQ(e.EjectMedia(), int32_t(0x601E00A0));

    // Empty: the tray is loaded and the start posted at once; the end when
    // a disc appears, which is mounted.
    Clear();
    Always(state, 0, VrWords({0}));
    ASSERT_EQ(e.EjectMedia(), 0);
    EXPECT_EQ(VrCommandsOf(Sent()), (std::vector<VrExpectedCommand>{{state, VrWords({4})},
                                                                     {svc::VRCMD_DISC_LOAD, VrWords({4})}}));
    Pump(0);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].wparam, 0x1000000u);
    EXPECT_EQ(e.mediaCycleCount(), 1);
    Clear();
    // While the cycle waits for a disc, a further call succeeds without even asking for the media
    // state, so a second load cannot be started.
    EXPECT_EQ(e.EjectMedia(), 0);  // a cycle runs
    EXPECT_TRUE(Sent().empty());
    Pump(2000);
    Pump(2000);
    EXPECT_EQ(posted.size(), 1u);
    // The state is checked every 2000 ms. The two checks above found no disc and posted nothing;
    // this one finds it, which ends the cycle, mounts the disc and brings the count back to zero.
    Always(state, 0, VrWords({1}));
    Pump(2000);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1].wparam, 0x2000000u);
    EXPECT_EQ(e.mediaCycleCount(), 0);
    EXPECT_EQ(SentCodes().back(), svc::VRCMD_DISC_MOUNT);

    // No disc ever: ten checks, then the end anyway.
    posted.clear();
    Always(state, 0, VrWords({0}));
    ASSERT_EQ(e.EjectMedia(), 0);
    // Drops the state query and the load sent by EjectMedia itself, so that the count below covers
    // the timed checks alone.
    Clear();
    for (int i = 0; i < 10; ++i) Pump(2000);
    EXPECT_EQ(posted.size(), 1u);
    // The tick after the tenth check ends the cycle without another query: exactly ten state
    // commands are recorded and no mount. The long wait afterwards shows that the timer has
    // stopped.
    Pump(2000);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1].wparam, 0x2000000u);
    EXPECT_EQ(SentCodes(), std::vector<uint32_t>(10, state));
    Pump(20000);
    EXPECT_EQ(posted.size(), 2u);

    // No drive; a refused load.
    e.dvdDriveIndex = -1;
    EXPECT_EQ(e.EjectMedia(), int32_t(0x601E00A0));
    // With the drive back and the state still empty, the call takes the load path, whose refusal
    // gives the same value as a missing drive.
    e.dvdDriveIndex = 4;
    Always(svc::VRCMD_DISC_LOAD, 5);
    EXPECT_EQ(e.EjectMedia(), int32_t(0x601E00A0));
}

TEST_F(VrWrapperTest, DriveQueryTakesTheLowestDriveAndClosesItsTask) {
    struct Case {
        const char* name;
        std::function<void(VrWrapperTest&)> arrange;
        int32_t result, index;
    };
    // The answer is a bit mask with bit 0 for drive A. 0x50 has bits 4 and 6 set, so E wins with
    // index 4. Bit 26 lies beyond Z and is ignored, which makes a successful query with index -1.
    // When just the close fails, the error is returned but the index already found is kept.
    const Case cases[] = {
        {"drives E and G", [](VrWrapperTest& t) { t.Always(svc::VRCMD_DISC_GET_DRIVES, 0, VrWords({0x50})); }, 0, 4},
        {"only bits above Z", [](VrWrapperTest& t) { t.Always(svc::VRCMD_DISC_GET_DRIVES, 0, VrWords({1 << 26})); },
         0, -1},
        {"query refused", [](VrWrapperTest& t) { t.Always(svc::VRCMD_DISC_GET_DRIVES, 5); }, int32_t(0x602600A0), -1},
        {"service not started", [](VrWrapperTest& t) { t.script->createErrno = 1062; }, int32_t(0x602608A3), -1},
        {"close refused",
         [](VrWrapperTest& t) {
             t.Always(svc::VRCMD_DISC_GET_DRIVES, 0, VrWords({1}));
             t.script->closeResult = 6;
         },
         int32_t(0x602600A2), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        c.arrange(*this);
        // Neither an index nor the "no drive" value, so each path, failures included, has to write
        // the output.
        int32_t index = 99;
        EXPECT_EQ(CVRWrapperEngine::QueryDvdDriveIndex(&index, deps), c.result);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(script->tasksOpen, 0);
    }
    // A copy, so the fixture's own library path stays usable.
    VrWrapperDeps none = deps;
    none.clientLibrary = "/nonexistent/VrClient.so";
    int32_t index = 0;
    EXPECT_EQ(CVRWrapperEngine::QueryDvdDriveIndex(&index, none), int32_t(0x602607A2));
    EXPECT_EQ(index, -1);
}

}  // namespace
}  // namespace kiso::tvapi::testing

namespace kiso::tvapi::testing {
namespace {

// (0, 0, 0, 0) places the video over the owner window's whole inside.
TEST_F(VrWrapperTest, AnEmptyRectangleTakesTheOwnerWindowsSize) {
    // The test needs a real X server and is skipped where none can be run.
    if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no Xvfb";
    kiso::testing::XvfbServer server(home.path());
    if (server.display().empty()) GTEST_SKIP() << "Xvfb did not start";
    const char* oldDisplay = std::getenv("DISPLAY");
    // Copied into a string because the setenv below may invalidate the pointer getenv returned.
    const std::string kept = oldDisplay ? oldDisplay : "";
    ::setenv("DISPLAY", server.display().c_str(), 1);
    xcb_connection_t* c = xcb_connect(server.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t owner = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, owner, screen->root, 0, 0, 480, 360, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    // A round trip: the reply comes only after the server has handled the window creation. Without
    // it, a request from another connection could arrive before the window exists. The reply
    // belongs to the caller and is freed at once.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    CVRWrapperEngine& e = Make();
    ASSERT_EQ(e.InitTVCapture(owner, 0, 0), 0);
    ASSERT_EQ(e.SetVideoWindowPos(0, 0, 0, 0), 0);
    EXPECT_EQ(VrCommandsOf(Sent()), (std::vector<VrExpectedCommand>{
                                        {svc::VRCMD_PLAY_SET_WINDOW_RECT, VrWords({0, 0, 480, 360})}}));
    // The members hold the measured size and not the zeros passed in, so a later show or preview
    // start has a real rectangle to send.
    EXPECT_EQ((std::vector<int32_t>{e.videoX, e.videoY, e.videoWidth, e.videoHeight}),
              (std::vector<int32_t>{0, 0, 480, 360}));
    // An owner that has gone: the size cannot be had.
    xcb_destroy_window(c, owner);
    // Another round trip, so that the window is certainly gone before the engine asks for its
    // size.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    Clear();
    EXPECT_EQ(e.SetVideoWindowPos(0, 0, 0, 0), int32_t(0x600F0030));
    EXPECT_TRUE(Sent().empty());
    xcb_disconnect(c);
    if (oldDisplay) ::setenv("DISPLAY", kept.c_str(), 1);
    else ::unsetenv("DISPLAY");
}

// The exports run on another thread while the window's thread polls: the
// engine lock keeps them apart, and every event raised is posted once.
TEST_F(VrWrapperTest, ThreadsExportsAmidThePoll) {
    CVRWrapperEngine& e = Make();
    Always(svc::VRCMD_DISC_GET_MEDIA_STATE, 0, VrWords({3}));
    e.InitTVCapture(0x3C00002, 0, 0);
    e.SetVideoWindowPos(0, 0, 640, 480);
    std::atomic<bool> done{false};
    std::thread caller([&] {
        // Results are not checked: an event handled between two calls may end the recording, so
        // each call can rightly succeed or be refused. What counts is that calls and polls
        // interleave without losing events.
        for (int i = 0; i < 200; ++i) {
            e.SetChannel(i % 62 + 1, i % 62 + 1);
            int64_t duration = 0;
            e.GetDuration(&duration);
            e.StartCaptureToHDD(nullptr, 0, 0, 0, 0, 0);
            e.SetVoiceMode(i % 2 ? 2 : 16);
            e.StopCaptureToHDD(0, 0);
            e.SetRecQuality(i % 2 ? 1 : 7);
        }
        done = true;
    });
    int raised = 0;
    // Polling stays on this thread, which created the engine and its window. The number of rounds
    // depends on how fast the other thread runs, so fewer than 50 events may be raised and the
    // final count is compared with the number actually raised.
    while (!done) {
        if (raised < 50) {
            Raise(1, svc::VREVT_REC_END, int32_t(0x8778001F));
            ++raised;
        }
        Pump(300);
    }
    caller.join();
    // At most 50 events can be waiting, so 60 further periods empty the queue even at one event
    // per poll.
    for (int i = 0; i < 60; ++i) Pump(300);
    EXPECT_EQ(posted.size(), size_t(raised));
    for (const VrPosted& p : posted) EXPECT_EQ(p.lparam, 4);
}

}  // namespace
}  // namespace kiso::tvapi::testing
