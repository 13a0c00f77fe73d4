// The DirectShow engine through the library's exports on the simulated
// board: an owner window under an Xvfb server of the suite's own, SDL audio
// on its dummy driver, the real interlace filter (CorvIPCnv.so) taking the
// stills, ffprobe and ffmpeg judging what was recorded and shown.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/board/board.h"
#include "platform/media/devices.h"
#include "platform/media/kiso_media.h"
#include "platform/media/reference_filters.h"
#include "platform/mixer/fake_mixer.h"
#include "platform/msg/message_queue.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_home.h"
#include "tv/api/api_context.h"
#include "tv/api/dshow_engine.h"
#include "tv/api/engine_factory.h"
#include "tv/api/graph/tests/graph_doubles.h"
#include "platform/testing/xvfb_server.h"
#include "tv/kisoapi.h"

namespace kiso::tvapi {
namespace {

using namespace com;

// A stand-still clock whose every wait also takes up to 11 ms of machine
// time: a probe's five signal checks (55 ms) outlast the simulated board's
// 50 ms from a tune to its signal, and long waits pass at once.
class DShowPacedClock final : public clock::Clock {
public:
    std::chrono::system_clock::time_point Now() const override { return fake_.Now(); }
    uint32_t TickMs() const override { return fake_.TickMs(); }
    // The real pause comes first and the whole wait is then added to the fake time. A 500 ms wait
    // costs 11 ms of machine time yet reads as 500 ms in TickMs, which the timeshift and scan
    // tests measure.
    void Sleep(std::chrono::milliseconds d) override {
        std::this_thread::sleep_for(std::min(d, std::chrono::milliseconds(11)));
        fake_.Advance(d);
    }

private:
    // Time here moves only through Sleep, so any reading by this clock stays put while a test
    // merely waits on the machine's clock.
    clock::FakeClock fake_;
};

// Waits (bounded at 20 s) until `done` holds.
template <class Fn>
bool DShowWaitFor(Fn&& done) {
    // The limit runs on the machine's clock, not on the fixture's: the graphs stream in real time,
    // and a stand-still clock would never reach the deadline. The limit is looked at only between
    // calls of `done`, so a condition that blocks can overrun it.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A file that cannot be examined, such as one not yet created, counts as empty, so a polling
// caller simply goes on waiting.
off_t DShowFileSize(const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_size : 0;
}

// The suite's world: a runtime home, the simulated board, SDL's dummy
// audio and, when Xvfb is there, an X server with a 640 × 480 owner window.
class DShowWorld {
public:
    DShowWorld() {
        ::setenv("KISO_BOARD", "sim", 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        // Each early return from here on leaves owner_ at 0, which is what HasOwner reads; tests
        // that show a picture then skip instead of failing. SDL stays on its dummy video driver
        // until a display is known.
        if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
        xvfb_ = std::make_unique<kiso::testing::XvfbServer>(home_.path());
        if (xvfb_->display().empty()) return;
        ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        x_ = xcb_connect(xvfb_->display().c_str(), nullptr);
        // xcb_connect hands back a connection object even when connecting failed, and that object
        // still has to be released. So x_ keeps it and the destructor disconnects it on this path
        // too.
        if (xcb_connection_has_error(x_)) return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x_)).data;
        const xcb_window_t window = xcb_generate_id(x_);
        // The window is a borderless child of the root at 640 × 480, the size that the preview and
        // window tests expect the picture to fill.
        xcb_create_window(x_, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 640, 480, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(x_, window);
        // A request with a reply forces a round trip, so the server has handled the creation and
        // the mapping before owner_ is published. Without it, another connection to the server
        // could name a window that does not exist there yet.
        std::free(xcb_get_input_focus_reply(x_, xcb_get_input_focus(x_), nullptr));
        owner_ = window;
    }
    ~DShowWorld() {
        // The destructor's body runs before the members go, so the connection is closed while the
        // server object still exists.
        if (x_) xcb_disconnect(x_);
        ::unsetenv("KISO_BOARD");
        ::unsetenv("DISPLAY");
    }
    const std::string& home() const { return home_.path(); }
    TVAPI_HWND owner() const { return owner_; }

private:
    // Declared before xvfb_, so the home exists when the server is given its path and is destroyed
    // after the server.
    kiso::testing::TempHome home_;
    std::unique_ptr<kiso::testing::XvfbServer> xvfb_;
    xcb_connection_t* x_ = nullptr;
    TVAPI_HWND owner_ = 0;
};

// Every test gets an engine of its own through a hook that SetUp installs and TearDown takes away,
// while the home, the X server and the owner window are shared by the whole suite. The tests
// mostly act through the exports and look at the result in the graphs or on the board, so that a
// value the engine merely remembers is not enough to pass.
class DShowEngineTest : public ::testing::Test {
protected:
    // Initialization refuses a window of 0, so this only has to be something else. Tests that show
    // no picture also pass it as the capture's owner and so run without an X server.
    static constexpr TVAPI_HWND kInitWindow = 0x100;

    // DShowScanTest inherits this pair, so its suite makes a second world with a new home. A board
    // already made in the first home does not follow, which is why the scan tests probe for it.
    static void SetUpTestSuite() { world_ = std::make_unique<DShowWorld>(); }
    static void TearDownTestSuite() { world_.reset(); }

    void SetUp() override {
        ClearPresetForTests();
        EngineHooks hooks = CurrentEngineHooks();
        // The hook refers to this fixture's clock. It must be gone before the fixture is, so
        // TearDown puts the previous hooks back.
        hooks.dshow = [this](intptr_t value, TVAPI_HWND window, int32_t* error) {
            return MakeDShowEngine(value, window, error, DShowEngineDeps{&clock_, kAverLibraryName});
        };
        // No DVD-VR service in these tests: the drive stays unknown.
        hooks.queryDvdDriveIndex = nullptr;
        previous_ = SetEngineHooks(std::move(hooks));
        Open();
    }
    void TearDown() override {
        // The engine goes first, while its clock and its hooks are still in place. A test that has
        // ended the engine itself must set h_ to nullptr, or it would be ended twice here.
        if (h_) EXPECT_EQ(UnintializeTVAPI(h_), TVAPI_OK);
        SetEngineHooks(std::move(previous_));
        ClearPresetForTests();
    }
    // A failed assertion leaves only this function. When SetUp made the call, gtest then does not
    // run the test's body; a test that calls Open itself goes on.
    void Open() {
        ASSERT_EQ(InitializeTVAPIEx(&h_, 1, kInitWindow), TVAPI_OK);
    }
    // The preview tests need the X owner window.
    bool HasOwner() const { return world_->owner() != 0; }
    TVAPI_HWND owner() const { return world_->owner(); }
    // The context's lock is released on return, so callers use the engine without it and may not
    // keep the reference past UnintializeTVAPI. The cast is unchecked and relies on the hook from
    // SetUp having made the engine.
    CDShowTVEngine& Engine() {
        LockedContext c(h_);
        return *static_cast<CDShowTVEngine*>(c->engine.get());
    }
    CCaptureGraph& Capture() { return *Engine().graph_manager()->capture(); }
    // The video renderer of the graph that shows the picture now.
    ComPtr<media::IBaseFilter> Renderer() {
        // The filter is looked up anew at each call, because another graph may be showing the
        // picture by then. The result is empty when no graph shows video or the graph has no
        // filter of that name.
        ComPtr<media::IBaseFilter> f;
        CTVGraph* g = Engine().graph_manager()->VideoGraph();
        if (g) g->graph()->FindFilterByName(kVideoRendererName, f.put());
        return f;
    }
    int32_t FramesDrawn() {
        // Without a renderer the count stays at -1, so a wait for "at least n frames" goes on
        // rather than failing on a missing filter.
        int32_t n = -1;
        if (auto r = Renderer()) r.As<media::IQualProp>()->get_FramesDrawn(&n);
        return n;
    }
    std::vector<std::string> BoardLog() { return KisoBoard_Instance()->CallLog(); }
    bool Logged(const std::string& entry) {
        const auto log = BoardLog();
        return std::find(log.begin(), log.end(), entry) != log.end();
    }
    std::string HomeFile(const std::string& name) const { return world_->home() + "/" + name; }

    mixer::FakeMixer mixer_;
    // The engine is given this clock's address, so the clock has to outlive the engine.
    DShowPacedClock clock_;
    TVAPI_CONTEXT h_ = nullptr;
    EngineHooks previous_;
    static inline std::unique_ptr<DShowWorld> world_;
};

// A macro, not a helper function: GTEST_SKIP returns from the function it stands in, so it has to
// expand in the test's own body to end the test.
#define DSHOW_NEEDS_OWNER() \
    if (!HasOwner()) GTEST_SKIP() << "no Xvfb (xvfb)"

// ---- construction ----

TEST_F(DShowEngineTest, ConstructionReportsWindowTunerAndLibraryFailures) {
    struct ConstructionCase {
        const char* what;
        TVAPI_HWND window;
        std::string library;
        const Guid* emptied;  // a device category without devices
        int32_t error;
    };
    const ConstructionCase cases[] = {
        {"no window", 0, kAverLibraryName, nullptr, TVAPI_E_NOHANDLE},
        {"no tuner", kInitWindow, kAverLibraryName, &media::AM_KSCATEGORY_TVTUNER, TVAPI_E_NOTUNER},
        {"no control library", kInitWindow, "NoSuchControlLibrary.so", nullptr, TVAPI_E_SWITCH},
        {"all there", kInitWindow, kAverLibraryName, nullptr, TVAPI_OK},
    };
    for (const ConstructionCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<media::DeviceEntry> devices;
        if (c.emptied) {
            devices = media::EnumDevices(*c.emptied);
            // The loop walks the copy taken just before, so unregistering does not disturb it. The
            // same copy is what the category is restored from at the end of the case.
            for (const media::DeviceEntry& d : devices) KisoMedia_UnregisterFilter(c.emptied, &d.clsid);
        }
        int32_t error = -1;
        // Made directly and not through the hook, because a failed construction still leaves an
        // object to question: it knows its type, has no graph manager and answers GetInputMode
        // with TVAPI_E_NOGRAPH.
        CDShowTVEngine engine(0, c.window, &error, DShowEngineDeps{&clock_, c.library});
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(engine.engineType, TVAPI_ENGINE_DSHOW);
        EXPECT_EQ(engine.graph_manager() != nullptr, c.error == TVAPI_OK);
        int32_t mode = 0;
        EXPECT_EQ(engine.GetInputMode(&mode), c.error == TVAPI_OK ? TVAPI_OK : TVAPI_E_NOGRAPH);
        for (const media::DeviceEntry& d : devices) {
            // The entry only points into the strings of `d`, which therefore has to live through
            // the registration. Leaving the category empty would take the tuner away from the
            // tests that follow, hence the assertion.
            const KisoRegFilter entry{d.clsid, d.friendly_name.c_str(), d.instance.c_str(), d.merit, 0, nullptr};
            ASSERT_EQ(S_OK, KisoMedia_RegisterFilter(c.emptied, &entry));
        }
    }
}

TEST_F(DShowEngineTest, DeviceNamesAndStreamRowsComeFromTheRegistry) {
    EXPECT_EQ(CDShowTVEngine::ReadDeviceNames().audioRenderer, "Default DirectSound Device");
    reg::Key api;
    ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, "SOFTWARE\\Corvane\\KQ-Kiso\\KisoAPI", api), reg::kOk);
    ASSERT_EQ(api.SetString("TVTuner", "Tuner X"), reg::kOk);
    ASSERT_EQ(api.SetString("AudioCapture", std::string(300, 'a')), reg::kOk);
    TVAPI_DEVICE_NAMES names = CDShowTVEngine::ReadDeviceNames();
    EXPECT_EQ(names.tuner, "Tuner X");
    EXPECT_EQ(names.crossbar, "Cap7134 Crossbar");
    // The limit applies to the whole name with its prefix: "DirectSound: " is 13 characters, and
    // 13 + 247 = 260, so 53 of the value's 300 characters are lost.
    EXPECT_EQ(names.audioRenderer, "DirectSound: " + std::string(247, 'a'));  // cut to 260
    // An empty value keeps the default renderer.
    ASSERT_EQ(api.SetString("AudioCapture", ""), reg::kOk);
    EXPECT_EQ(CDShowTVEngine::ReadDeviceNames().audioRenderer, "Default DirectSound Device");
    // An engine takes its device names from these values when it is made, so a value left behind
    // would change the graphs of later tests.
    api.DeleteValue("TVTuner");
    api.DeleteValue("AudioCapture");

    reg::Key rows;
    ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, "SOFTWARE\\Corvane\\KQ-Kiso\\Common\\StreamCfg", rows),
              reg::kOk);
    ASSERT_EQ(rows.SetString("L_High", "720,480,8000,384,8600"), reg::kOk);
    // A row that cannot be read counts as absent. Live 4000 therefore gets the defaults 352, 480,
    // 2000, 224, 2290, whose video rate is not the one asked for.
    ASSERT_EQ(rows.SetString("L_Normal", "broken"), reg::kOk);
    ASSERT_EQ(rows.SetString("L_Economy", "352,240,2000,128,2200"), reg::kOk);
    ASSERT_EQ(rows.SetString("T_Normal", "480,480,4000,224,4300"), reg::kOk);
    struct RowCase {
        bool live;
        int32_t kbps;
        int32_t width, height, video, audio, system;
    };
    // The L_ rows answer live requests and the T_ rows the others, with no borrowing between them:
    // 8000 that is not live gets the defaults although L_High has that rate.
    const RowCase cases[] = {
        {true, 8000, 720, 480, 8000, 384, 8600}, {true, 2000, 352, 240, 2000, 128, 2200},
        {true, 4000, 352, 480, 2000, 224, 2290}, {false, 4000, 480, 480, 4000, 224, 4300},
        {false, 8000, 352, 480, 2000, 224, 2290},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.live << " " << c.kbps);
        TVAPI_STREAM_CFG cfg;
        EXPECT_EQ(CDShowTVEngine::FindStreamCfg(&cfg, c.live, c.kbps), TVAPI_OK);
        // The parentheses around each braced vector keep the macro from splitting its arguments at
        // the commas.
        EXPECT_EQ((std::vector<int32_t>{cfg.width, cfg.height, cfg.videoKbps, cfg.audioKbps, cfg.systemKbps}),
                  (std::vector<int32_t>{c.width, c.height, c.video, c.audio, c.system}));
    }
    // The recording test counts on there being no rows, as it expects the default size and rate.
    for (const char* row : {"L_High", "L_Normal", "L_Economy", "T_Normal"}) rows.DeleteValue(row);
}

// A registered "AudioCapture" names one of the sound cards, which the
// audio renderer category offers as "DirectSound: <card>".
TEST_F(DShowEngineTest, AudioCaptureNamesASoundCardsRenderer) {
    // The fixture has already made an engine, and the sound card and the registry value must be in
    // place before one is made. So that engine is ended, and h_ is cleared in case opening the new
    // one fails.
    ASSERT_EQ(UnintializeTVAPI(h_), TVAPI_OK);
    h_ = nullptr;
    mixer_.Change([](mixer::FakeMixer::State& s) { s.devices = {{"TunerCard", "the tuner's sound"}}; });
    reg::Key api;
    ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, "SOFTWARE\\Corvane\\KQ-Kiso\\KisoAPI", api), reg::kOk);
    ASSERT_EQ(api.SetString("AudioCapture", "TunerCard"), reg::kOk);
    Open();
    // The name has been taken over by now. Deleting it before the check keeps it away from later
    // tests however the check ends.
    api.DeleteValue("AudioCapture");
    ComPtr<media::IBaseFilter> audio;
    EXPECT_EQ(S_OK, Capture().graph()->FindFilterByName("DirectSound: TunerCard", audio.put()));
}

// ---- preview and recording ----

TEST_F(DShowEngineTest, PreviewStartsOnceShowsMovingFramesAndStartsAgainAfterStop) {
    DSHOW_NEEDS_OWNER();
    ASSERT_EQ(InitTVCapture(h_, owner(), 0, 0), TVAPI_OK);
    ASSERT_EQ(StartPreview(h_), TVAPI_OK);
    EXPECT_EQ(StartPreview(h_), 34);  // the graphs must be stopped for a switch
    ASSERT_TRUE(DShowWaitFor([&] { return FramesDrawn() >= 5; })) << FramesDrawn();
    // Moving bars: two pictures read back apart differ.
    auto readback = Renderer().As<media::IVideoFrameReadback>();
    ASSERT_TRUE(readback);
    int32_t w = 0, h = 0;
    std::string first, later;
    ASSERT_EQ(S_OK, readback->ReadLastFrame(&w, &h, &first));
    // As shown: the owner's 640 × 480.
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    const int32_t drawn = FramesDrawn();
    // Waiting for five frames beyond the count at the first reading makes sure that the second
    // reading is of a newer picture.
    ASSERT_TRUE(DShowWaitFor([&] { return FramesDrawn() >= drawn + 5; }));
    ASSERT_EQ(S_OK, readback->ReadLastFrame(&w, &h, &later));
    EXPECT_NE(first, later);
    // The video window fills the owner (the kept rectangle was empty).
    int32_t x = -1, y = -1, width = 0, height = 0;
    ASSERT_EQ(S_OK, Renderer().As<media::IVideoWindow>()->GetWindowPosition(&x, &y, &width, &height));
    EXPECT_EQ((std::vector<int32_t>{x, y, width, height}), (std::vector<int32_t>{0, 0, 640, 480}));
    // Still size and a preview still.
    int32_t sw = 0, sh = 0, bits = 0;
    EXPECT_EQ(GetPictureSize(h_, &sw, &sh, &bits), TVAPI_OK);
    // The still keeps the size of the captured picture, 720 × 480, and does not follow the 640 ×
    // 480 at which the renderer shows it.
    EXPECT_EQ((std::vector<int32_t>{sw, sh, bits}), (std::vector<int32_t>{720, 480, 24}));
    EXPECT_EQ(StopPreview(h_), TVAPI_OK);
    EXPECT_EQ(StartPreview(h_), TVAPI_OK);
    EXPECT_EQ(StopPreview(h_), TVAPI_OK);
    EXPECT_EQ(CloseTVCapture(h_), TVAPI_OK);
}

TEST_F(DShowEngineTest, RecordsTheHardDiskFileAtTheRowsSizeAndRate) {
    DSHOW_NEEDS_OWNER();
    if (::access("/usr/bin/ffprobe", X_OK) != 0) GTEST_SKIP() << "no ffprobe";
    ASSERT_EQ(InitTVCapture(h_, owner(), 0, 0), TVAPI_OK);
    EXPECT_EQ(StartCaptureToHDD(h_, "a.m", 2000, 224, 0, 0, 0), 34);
    EXPECT_EQ(StartCaptureToHDD(h_, nullptr, 2000, 224, 0, 0, 0), TVAPI_E_NOOUTPUT);
    const std::string file = HomeFile("hdd.mpg");
    // The two refused calls above leave the capture graph usable: this one starts on it without a
    // new InitTVCapture.
    ASSERT_EQ(StartCaptureToHDD(h_, file.c_str(), 2000, 224, 0, 0, 0), TVAPI_OK);
    const auto started = std::chrono::steady_clock::now();
    // No StreamCfg: the defaults' 352 × 480 at 2000 kbps.
    EXPECT_TRUE(Logged("AVER_SetMPEGParam 352 480 2000"));
    // The recording time starts a second after the run (on the test's
    // clock, which stands): 0 before.
    int64_t elapsed = -1;
    EXPECT_EQ(GetDuration(h_, &elapsed), TVAPI_OK);
    EXPECT_EQ(elapsed, 0);
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The allowed difference below is a fixed 1.1 s, so a longer recording makes the stricter
    // test: 1.1 s is 11 % of ten seconds but 37 % of three. Debug and sanitizer builds take the
    // short one.
    const auto record_for = std::chrono::seconds(10);
#else
    const auto record_for = std::chrono::seconds(3);
#endif
    // Sleeping until a point counted from the start keeps the time spent on the checks above from
    // lengthening the recording.
    std::this_thread::sleep_until(started + record_for);
    ASSERT_EQ(StopCaptureToHDD(h_, 0, 0), TVAPI_OK);
    // Taken after the stop has returned, so the time that stopping needs counts as recorded and
    // uses up part of the tolerance.
    const double recorded = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::optional<std::string> report = graph_doubles::FfprobeReport(
        {"-show_entries", "stream=codec_name,width,height:format=duration", file}, HomeFile("hdd.txt"));
    ASSERT_TRUE(report.has_value());
    EXPECT_NE(report->find("codec_name=mpeg2video"), std::string::npos) << *report;
    EXPECT_NE(report->find("codec_name=mp2"), std::string::npos) << *report;
    EXPECT_NE(report->find("width=352"), std::string::npos) << *report;
    EXPECT_NE(report->find("height=480"), std::string::npos) << *report;
    // Only the container's duration was asked for, not the streams', so the first match is the
    // right one. The key is 9 characters long, and stod stops at the end of the number.
    const auto at = report->find("duration=");
    ASSERT_NE(at, std::string::npos) << *report;
    const double duration = std::stod(report->substr(at + 9));
    // Within a GOP (half a second) of the time recorded, which starts a
    // second after the graph runs.
    EXPECT_NEAR(duration, recorded, 1.1) << *report;
    EXPECT_EQ(CloseTVCapture(h_), TVAPI_OK);
}

// ---- channels, inputs, properties ----

TEST_F(DShowEngineTest, ChannelsInputsPropertiesAndTheFrequencyTable) {
    ASSERT_EQ(InitTVCapture(h_, kInitWindow, 0, 0), TVAPI_OK);
    board::Board* b = KisoBoard_Instance();
    struct TuneCase {
        int32_t input;
        int32_t channel;
        int32_t result;
        uint32_t khz;  // 0: not looked at
    };
    // The same channel number means another frequency on each input: 13 is 471250 kHz on input 0
    // and 109250 kHz on input 3. Channels 63 on input 0 and 12 on input 3 lie outside their tables
    // and are refused.
    const TuneCase tunes[] = {
        {0, 13, TVAPI_OK, 471250}, {0, 1, TVAPI_OK, 91250},  {0, 63, TVAPI_E_WRITE, 0},
        {3, 13, TVAPI_OK, 109250}, {3, 22, TVAPI_OK, 165250}, {3, 12, TVAPI_E_WRITE, 0},
    };
    for (const TuneCase& c : tunes) {
        SCOPED_TRACE(::testing::Message() << c.input << "/" << c.channel);
        ASSERT_EQ(SetInputMode(h_, c.input), TVAPI_OK);
        int32_t mode = -1;
        EXPECT_EQ(GetInputMode(h_, &mode), TVAPI_OK);
        EXPECT_EQ(mode, c.input);
        EXPECT_EQ(SetChannel(h_, c.channel, c.channel), c.result);
        if (c.khz) EXPECT_EQ(b->Frequency(), c.khz);
    }
    // The display channel is taken over even when the tuning fails: the last case, 3/12, returned
    // TVAPI_E_WRITE and 12 is still kept.
    EXPECT_EQ(Engine().displayChannel, 12);
    for (int32_t input : {1, 2}) {
        ASSERT_EQ(SetInputMode(h_, input), TVAPI_OK);
        int32_t mode = -1;
        EXPECT_EQ(GetInputMode(h_, &mode), TVAPI_OK);
        EXPECT_EQ(mode, input);
        EXPECT_EQ(b->GetInput(), input == 1 ? board::Input::Composite : board::Input::SVideo);
    }
    EXPECT_EQ(SetInputMode(h_, 4), TVAPI_E_WRITE);
    EXPECT_EQ(GetInputMode(h_, nullptr), TVAPI_E_NOOUTPUT);

    // Picture properties: the device value is the range's minimum + value.
    for (int32_t p = 0; p < 4; ++p) {
        SCOPED_TRACE(p);
        TVAPI_PROPERTY_RANGE range{};
        ASSERT_EQ(GetVideoPropertyRange(h_, p, &range), TVAPI_OK);
        int32_t min = 0, max = 0, step = 0, fallback = 0, is_auto = 0;
        ASSERT_EQ(S_OK, Capture().GetProcAmpRange(p, &min, &max, &step, &fallback, &is_auto));
        // Callers see the range moved to start at 0. If a device ran from -10 to 20, they would
        // see 0 to 30, and a third of that, 10, would have to reach the device as 0.
        EXPECT_EQ((std::vector<int32_t>{range.minimum, range.maximum, range.step, range.defaultValue}),
                  (std::vector<int32_t>{0, max - min, 1, fallback - min}));
        const int32_t value = range.maximum / 3;
        EXPECT_EQ(SetVideoProperty(h_, p, value), TVAPI_OK);
        int32_t device = 0;
        // The cast holds only as long as the board's picture controls are numbered in the same
        // order as the properties of the export.
        ASSERT_EQ(b->GetPicture(static_cast<board::PictureControl>(p), &device), board::kOk);
        EXPECT_EQ(device, min + value);
        int32_t back = -1;
        EXPECT_EQ(GetVideoProperty(h_, p, &back), TVAPI_OK);
        EXPECT_EQ(back, value);
    }
    // Filled with sevens to show that a refused property still overwrites the caller's structure,
    // with 0, 0, 1, 0.
    TVAPI_PROPERTY_RANGE bad{7, 7, 7, 7};
    EXPECT_EQ(GetVideoPropertyRange(h_, 4, &bad), TVAPI_E_RANGE);
    EXPECT_EQ((std::vector<int32_t>{bad.minimum, bad.maximum, bad.step, bad.defaultValue}),
              (std::vector<int32_t>{0, 0, 1, 0}));
    EXPECT_EQ(SetVideoProperty(h_, 4, 1), TVAPI_E_RANGE);

    // The frequency table: saved, then the board keeps its settings.
    int32_t khz = 0;
    EXPECT_EQ(GetDefaultChannelFrequecy(h_, 0, 13, &khz), TVAPI_OK);
    EXPECT_EQ(khz, 471250);
    EXPECT_EQ(GetDefaultChannelFrequecy(h_, 3, 12, &khz), TVAPI_E_READ);
    EXPECT_EQ(SetChannelFrequecy(h_, 0, 63, 500000), TVAPI_E_WRITE);
    // The two refusals differ: a channel outside an input's table gives TVAPI_E_WRITE, while input
    // 1, a composite input, gives TVAPI_E_RANGE.
    EXPECT_EQ(SetChannelFrequecy(h_, 1, 10, 500000), TVAPI_E_RANGE);
    EXPECT_EQ(SetChannelFrequecy(h_, 0, 5, 183250), TVAPI_OK);
    const std::string ini = HomeFile("kisoapi.ini");
    // With any earlier file gone, the text read back can only have been written by the save below.
    std::filesystem::remove(ini);
    const auto syncs = [&] {
        const auto log = BoardLog();
        return std::count(log.begin(), log.end(), std::string("AVER_SyncSettingsPCToTV"));
    };
    // The board's log also holds earlier calls, so the test compares counts: one save must add
    // exactly one synchronization.
    const auto synced_before = syncs();
    EXPECT_EQ(Engine().SaveFrequencyTable(ini.c_str()), TVAPI_OK);
    std::ifstream saved(ini);
    const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("RF05=183250"), std::string::npos);
    EXPECT_EQ(syncs(), synced_before + 1);
    EXPECT_EQ(Engine().SaveFrequencyTable(nullptr), TVAPI_E_NOOUTPUT);

    // The tuner hardware query follows the board's answer.
    EXPECT_EQ(CheckTunerHW(h_, 1, nullptr), b->OptionsAvailable() ? TVAPI_OK : TVAPI_E_NOTSUPPORTED);
    // A board call that fails must be told apart from a board that answers no: the first gives
    // TVAPI_E_READ, the second TVAPI_E_NOTSUPPORTED. The injection is taken back at once, since
    // the same board serves the calls that follow.
    board::Injections fail;
    fail.failing_calls = {"AVER_Is3DYCGRAvailable"};
    b->Inject(fail);
    EXPECT_EQ(CheckTunerHW(h_, 1, nullptr), TVAPI_E_READ);
    b->Inject(board::Injections{});
    EXPECT_EQ(CloseTVCapture(h_), TVAPI_OK);
}

// ---- file play ----

TEST_F(DShowEngineTest, PlaysAFilePausesSeeksAndChangesSpeed) {
    DSHOW_NEEDS_OWNER();
    const std::string file = KISO_PLAY_TEST_DATA "/ntsc_mp2.mpg";
    EXPECT_EQ(InitFilePlay(h_, "a.m", owner(), 0), 34);
    EXPECT_EQ(InitFilePlay(h_, file.c_str(), 0, 0), TVAPI_E_NOHANDLE);
    ASSERT_EQ(InitFilePlay(h_, file.c_str(), owner(), 0), TVAPI_OK);
    int64_t length = 0;
    EXPECT_EQ(GetDuration(h_, &length), TVAPI_OK);
    // Times are in units of 100 ns, so this is a file of 2 s, give or take 0.07 s.
    EXPECT_NEAR(static_cast<double>(length), 20000000.0, 700000.0);
    // The play graphs offer every voice mode (the export asks only in
    // live states).
    int32_t bits = 0;
    EXPECT_EQ(Engine().GetAvailableVoiceMode(&bits), TVAPI_OK);
    EXPECT_EQ(bits, 7);
    ASSERT_EQ(StartFilePlay(h_), TVAPI_OK);
    ASSERT_TRUE(DShowWaitFor([&] { return FramesDrawn() >= 5; }));
    ASSERT_EQ(PauseFilePlay(h_), TVAPI_OK);
    // A paused seek shows its picture and answers its position.
    EXPECT_EQ(SetPlayingPosition(h_, 10000000, 0, 1, 0), TVAPI_OK);
    int64_t position = 0;
    EXPECT_EQ(GetPlayingPosition(h_, &position), TVAPI_OK);
    // The answer lies 3000000 units, or 0.3 s, past the position asked for: a seek to 1 s reads
    // back as 1.3 s.
    EXPECT_EQ(position, 10000000 + 3000000);
    EXPECT_EQ(SetPlayingSpeed(h_, 200), TVAPI_OK);
    int32_t speed = 0;
    EXPECT_EQ(GetPlayingSpeed(h_, &speed), TVAPI_OK);
    EXPECT_EQ(speed, 200);
    double rate = 0;
    // The graph itself is asked for its rate, since GetPlayingSpeed alone could not show that the
    // change got that far. A speed is a percentage, so 200 is a rate of 2.0.
    auto seeking = ComPtr<media::IGraphBuilder>(Engine().graph_manager()->file_play()->graph()).As<media::IMediaSeeking>();
    ASSERT_TRUE(seeking);
    EXPECT_EQ(S_OK, seeking->GetRate(&rate));
    EXPECT_EQ(rate, 2.0);
    EXPECT_EQ(SetPlayingSpeed(h_, 5), TVAPI_E_READ);
    EXPECT_EQ(StopFilePlay(h_), TVAPI_OK);
    EXPECT_EQ(CloseFilePlay(h_), TVAPI_OK);
}

// The peak signal-to-noise ratio of a bottom-up 24-bit still against a
// top-down one of the same size.
double DShowStillPsnr(const std::vector<uint8_t>& bottom_up, const std::vector<uint8_t>& top_down, int width,
                      int height) {
    // Rows are taken as packed, without padding. That fits a width of 720, whose 2160 bytes are
    // already a multiple of four, as a 24-bit bitmap's rows must be.
    const size_t row = static_cast<size_t>(width) * 3;
    double squares = 0;
    for (int y = 0; y < height; ++y)
        for (size_t x = 0; x < row; ++x) {
            // The rows run in opposite directions: at a height of 480, the top row, y = 0, is row
            // 479 of the still.
            const double d = double(bottom_up[static_cast<size_t>(height - 1 - y) * row + x]) -
                             double(top_down[static_cast<size_t>(y) * row + x]);
            squares += d * d;
        }
    const double mse = squares / double(bottom_up.size());
    // Equal pictures would divide by zero, so they score a fixed 99. If every byte were off by 4,
    // the mean square would be 16 and the ratio about 36.1 dB; the test's limit of 35 dB lies at a
    // mean square of about 20.6.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A paused file frame, conversion off, as the still: within 35 dB of
// ffmpeg's decode of that frame as bgr24. The programme is a softened test
// picture, as a camera's would be (on hard synthetic colour edges the ways
// of interpolating chroma part).
TEST_F(DShowEngineTest, StillOfAPausedFileFrameMatchesFfmpeg) {
    DSHOW_NEEDS_OWNER();
    const std::string file = HomeFile("soft.mpg");
    // Anything but an exit code of 0 skips the test, so an ffmpeg that is there but cannot make
    // this file does so too.
    if (graph_doubles::RunPeerTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc2=size=720x480:rate=30000/1001,boxblur=2", "-f", "lavfi", "-i",
                                    "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:v", "mpeg2video", "-q:v",
                                    "2", "-c:a", "mp2", "-b:a", "192k", "-f", "dvd", file}) != std::optional<int>(0))
        GTEST_SKIP() << "no ffmpeg";
    ASSERT_EQ(InitFilePlay(h_, file.c_str(), owner(), 0), TVAPI_OK);
    const TVAPI_EFFECT conversion_off{1, 0, 1, 1};
    ASSERT_EQ(SetEffect(h_, &conversion_off), TVAPI_OK);
    ASSERT_EQ(StartFilePlay(h_), TVAPI_OK);
    ASSERT_TRUE(DShowWaitFor([&] { return FramesDrawn() >= 3; }));
    ASSERT_EQ(PauseFilePlay(h_), TVAPI_OK);
    // 1.001001 s at 30000/1001 pictures a second is just past the start of picture 30, counted
    // from 0.
    ASSERT_EQ(SetPlayingPosition(h_, 10010010, 0, 1, 0), TVAPI_OK);  // about picture 30
    std::vector<uint8_t> still(720 * 480 * 3);
    // The still is asked for again until it succeeds, within the wait's limit, so the test does
    // not depend on the sought picture being ready at once.
    ASSERT_TRUE(DShowWaitFor([&] {
        return GetStillPicture(h_, still.data(), static_cast<int32_t>(still.size())) == TVAPI_OK;
    }));
    int32_t w = 0, h = 0, bits = 0;
    EXPECT_EQ(GetPictureSize(h_, &w, &h, &bits), TVAPI_OK);
    EXPECT_EQ((std::vector<int32_t>{w, h, bits}), (std::vector<int32_t>{720, 480, 24}));
    // The picture shown is one of those about the position: the best match
    // among them.
    const std::string raw = HomeFile("frames.bgr");
    // The filter picks pictures 28 to 32, both included, two on either side of the one sought. The
    // escaped commas belong to the expression and do not separate filters, and "-vsync 0" keeps
    // ffmpeg from repeating pictures to fill the gap before them, so the file holds exactly five.
    ASSERT_EQ(graph_doubles::RunPeerTool({"ffmpeg", "-v", "error", "-y", "-i", file, "-vf",
                                          "select=between(n\\,28\\,32)", "-vsync", "0", "-f", "rawvideo",
                                          "-pix_fmt", "bgr24", raw}),
              std::optional<int>(0));
    std::ifstream in(raw, std::ios::binary);
    const std::vector<uint8_t> frames((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(frames.size(), 5 * still.size());
    double best = 0;
    for (size_t i = 0; i < 5; ++i) {
        const std::vector<uint8_t> want(frames.begin() + static_cast<std::ptrdiff_t>(i * still.size()),
                                        frames.begin() + static_cast<std::ptrdiff_t>((i + 1) * still.size()));
        best = std::max(best, DShowStillPsnr(still, want, 720, 480));
    }
    EXPECT_GT(best, 35.0);
    EXPECT_EQ(StopFilePlay(h_), TVAPI_OK);
    EXPECT_EQ(CloseFilePlay(h_), TVAPI_OK);
}

// ---- timeshift ----

TEST_F(DShowEngineTest, TimeShiftPlaysBehindTheGrowingBuffer) {
    DSHOW_NEEDS_OWNER();
    const std::string buffer = HomeFile("timeshift.mpg");
    ASSERT_EQ(InitTimeShiftRecord(h_, buffer.c_str(), 6000, 48000, 0, 0), TVAPI_OK);
    int64_t length = -1;
    EXPECT_EQ(GetDuration(h_, &length), TVAPI_OK);
    EXPECT_EQ(length, 0);
    // Voice modes while recording the buffer: refused quietly.
    const int32_t bilingual = Engine().voiceModeBilingual;
    EXPECT_EQ(SetVoiceMode(h_, 4), TVAPI_OK);
    EXPECT_EQ(Engine().voiceModeBilingual, bilingual);
    EXPECT_EQ(SetVoiceMode(h_, 3), TVAPI_E_RANGE);
    // Playback before the recording runs: three tries, 500 ms apart.
    const uint32_t before = clock_.TickMs();
    EXPECT_EQ(InitTimeShiftPlay(h_, nullptr, owner(), 0), 34);
    EXPECT_GE(clock_.TickMs() - before, 1500u);
    ASSERT_EQ(StartTimeShiftRecord(h_), TVAPI_OK);
    // Playback opens the file that is still being written, so the test first lets 409600 bytes
    // gather in it.
    ASSERT_TRUE(DShowWaitFor([&] { return DShowFileSize(buffer) >= 400 * 1024; }));
    ASSERT_EQ(InitTimeShiftPlay(h_, nullptr, owner(), 0), TVAPI_OK);
    ASSERT_EQ(StartTimeShiftPlay(h_), TVAPI_OK);
    ASSERT_TRUE(DShowWaitFor([&] { return FramesDrawn() >= 10; })) << FramesDrawn();
    int64_t first_length = 0, position = 0, later_length = 0;
    ASSERT_EQ(GetDuration(h_, &first_length), TVAPI_OK);
    // Growth of half a second shows that the length follows the recording and is not fixed when
    // the playback opens.
    ASSERT_TRUE(DShowWaitFor([&] {
        return GetDuration(h_, &later_length) == TVAPI_OK && later_length >= first_length + 5000000;
    }));
    // The playback reads behind the writing: its position, then the length.
    EXPECT_TRUE(DShowWaitFor([&] { return GetPlayingPosition(h_, &position) == TVAPI_OK && position > 0; }));
    // The length is asked for again after the position. Against a length taken earlier, a playback
    // that had moved on in the meantime could seem to be ahead of the writing.
    ASSERT_EQ(GetDuration(h_, &later_length), TVAPI_OK);
    EXPECT_LE(position, later_length);
    int32_t bits = 0;
    EXPECT_EQ(GetAvailableVoiceMode(h_, &bits), TVAPI_OK);
    EXPECT_EQ(bits, 7);
    // Stopping the playback stops the recording too.
    EXPECT_EQ(StopTimeShiftPlay(h_), TVAPI_OK);
    int32_t state = -1;
    EXPECT_EQ(S_OK, Capture().GetState(&state));
    EXPECT_EQ(state, kGraphStopped);
    EXPECT_EQ(CloseTimeShiftPlay(h_), TVAPI_OK);
    EXPECT_EQ(CloseTimeShiftRecord(h_, 0, 0), TVAPI_OK);
}

// ---- the tiled surface ----

// Green pixels of a bottom-up 320 × 240 still, as top-down columns.
std::vector<int> DShowGreenColumns(const std::vector<uint8_t>& still) {
    // Going through the columns from the left and leaving each at its first hit gives a sorted
    // list without repeats, so front() and back() are the left and right edges of the number.
    std::vector<int> columns;
    for (int x = 0; x < 320; ++x)
        for (int y = 0; y < 240; ++y) {
            const uint8_t* p = &still[static_cast<size_t>(((239 - y) * 320 + x) * 3)];
            // Only pure green counts. A blended edge pixel is ignored, while a pure green pixel of
            // the picture itself would be taken for part of the number.
            if (p[0] == 0 && p[1] == 0xFF && p[2] == 0) {
                columns.push_back(x);
                break;
            }
        }
    return columns;
}

TEST_F(DShowEngineTest, SurfaceStillsCarryTheChannelNumberAtTheRight) {
    TVAPI_SURF_FORMAT format{};
    EXPECT_EQ(InitTVSurf(h_, nullptr), TVAPI_E_NOOUTPUT);
    ASSERT_EQ(InitTVSurf(h_, &format), TVAPI_OK);
    EXPECT_EQ(format.biSize, 40u);
    EXPECT_EQ((std::vector<int32_t>{format.biWidth, format.biHeight, format.biPlanes, format.biBitCount}),
              (std::vector<int32_t>{320, 240, 1, 24}));
    EXPECT_EQ(format.biCompression, 0u);
    // 320 × 240 × 3 bytes; the rows of 960 bytes need no padding. The still buffers below have
    // this size.
    EXPECT_EQ(format.biSizeImage, 230400u);
    EXPECT_EQ(format.reserved, 0u);
    ASSERT_EQ(StartTVSurf(h_), TVAPI_OK);
    struct SurfCase {
        int32_t input;
        int32_t channel;
        size_t glyphs;
    };
    std::vector<int> widths;
    for (const SurfCase& c : {SurfCase{3, 25, 3}, SurfCase{0, 4, 1}}) {
        SCOPED_TRACE(c.channel);
        ASSERT_EQ(SetInputMode(h_, c.input), TVAPI_OK);
        ASSERT_EQ(SetChannel(h_, c.channel, c.channel), TVAPI_OK);
        std::vector<uint8_t> still(230400);
        ASSERT_TRUE(DShowWaitFor([&] {
            // On the tiled surface the still carries the channel number.
            return GetStillPicture(h_, still.data(), static_cast<int32_t>(still.size())) == TVAPI_OK;
        }));
        const std::vector<int> columns = DShowGreenColumns(still);
        ASSERT_FALSE(columns.empty());
        // The number ends near the right edge whatever its length, so a longer one starts further
        // to the left. That is why the widths are compared from first to last green column.
        EXPECT_LE(columns.back(), 310);
        EXPECT_GE(columns.back(), 300);
        widths.push_back(columns.back() - columns.front());
    }
    // "C25" is much wider than "4".
    EXPECT_GT(widths[0], 2 * widths[1]);
    EXPECT_EQ(StopTVSurf(h_), TVAPI_OK);
    EXPECT_EQ(CloseTVSurf(h_), TVAPI_OK);
}

// ---- the rest of the edge cases ----

TEST_F(DShowEngineTest, WindowSourceRectanglesVoiceEjectAndMute) {
    DSHOW_NEEDS_OWNER();
    ASSERT_EQ(InitTVCapture(h_, owner(), 0, 0), TVAPI_OK);
    ASSERT_EQ(StartPreview(h_), TVAPI_OK);
    ASSERT_TRUE(DShowWaitFor([&] { return FramesDrawn() >= 1; }));
    auto window = Renderer().As<media::IVideoWindow>();
    int32_t x = -1, y = -1, w = -1, h = -1, visible = -1;

    EXPECT_EQ(SetVideoWindowPos(h_, 10, 20, 320, 240), TVAPI_OK);
    ASSERT_EQ(S_OK, window->GetWindowPosition(&x, &y, &w, &h));
    EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{10, 20, 320, 240}));
    EXPECT_EQ(SetVideoWindowPos(h_, 0, 0, 0, 0), TVAPI_OK);  // the owner's size
    ASSERT_EQ(S_OK, window->GetWindowPosition(&x, &y, &w, &h));
    EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{0, 0, 640, 480}));
    // Hiding acts in two ways, both checked here: the window shrinks to nothing and its visible
    // flag is cleared.
    EXPECT_EQ(SetVisible(h_, 0), TVAPI_OK);
    ASSERT_EQ(S_OK, window->GetWindowPosition(&x, &y, &w, &h));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    ASSERT_EQ(S_OK, window->get_Visible(&visible));
    EXPECT_EQ(visible, 0);
    EXPECT_EQ(SetVisible(h_, 1), TVAPI_OK);
    ASSERT_EQ(S_OK, window->get_Visible(&visible));
    EXPECT_NE(visible, 0);

    // Source rectangles from the picture-cut settings, on the 720 × 480 picture.
    reg::Key common;
    ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, "SOFTWARE\\Corvane\\KQ-Kiso\\Common", common), reg::kOk);
    struct CutCase {
        uint32_t percent_height;
        media::Rect rect;
    };
    // A setting of 0 does not mean an uncut picture: the source still starts at row 8.
    for (const CutCase& c : {CutCase{20, {0, 9, 720, 462}}, CutCase{0, {0, 8, 720, 472}}}) {
        SCOPED_TRACE(c.percent_height);
        ASSERT_EQ(common.SetDword("PIXEL_CUT_SRC_PERCENTAGE_H", c.percent_height), reg::kOk);
        // The preview is stopped and started after each change, so that the new setting is in
        // force when the rectangle is read. The renderer is looked up again for the same reason.
        ASSERT_EQ(StopPreview(h_), TVAPI_OK);
        ASSERT_EQ(StartPreview(h_), TVAPI_OK);
        media::Rect source;
        ASSERT_EQ(S_OK, Renderer().As<media::IBasicVideo>()->GetSourcePosition(&source));
        EXPECT_EQ(source, c.rect);
    }
    common.DeleteValue("PIXEL_CUT_SRC_PERCENTAGE_H");

    // Voice modes in preview reach the board.
    EXPECT_EQ(SetVoiceMode(h_, 8), TVAPI_OK);
    EXPECT_EQ(Engine().voiceModeStereo, 8);
    EXPECT_EQ(SetVoiceMode(h_, 2), TVAPI_OK);
    EXPECT_EQ(Engine().voiceModeBilingual, 2);
    EXPECT_EQ(SetVoiceMode(h_, 32), TVAPI_E_RANGE);
    EXPECT_EQ(GetAvailableVoiceMode(h_, nullptr), TVAPI_E_NOOUTPUT);

    // No DVD drive: nothing is loaded.
    EXPECT_EQ(Engine().dvdDriveIndex, -1);
    EXPECT_EQ(EjectMedia(h_), TVAPI_E_EJECT);

    // Mute(1) changes nothing; Mute(0) in preview brings a removed audio
    // renderer back.
    ASSERT_EQ(1, Capture().IsAudioConnected());
    EXPECT_EQ(Mute(h_, 1), TVAPI_OK);
    EXPECT_EQ(1, Capture().IsAudioConnected());
    // The renderer is taken out through the graph manager, since Mute(1) does not do it. That
    // gives the second state in which Mute(1) must leave things as they are.
    ASSERT_EQ(S_OK, Engine().graph_manager()->SetAudioConnected(0));
    ASSERT_EQ(0, Capture().IsAudioConnected());
    EXPECT_EQ(Mute(h_, 1), TVAPI_OK);
    EXPECT_EQ(0, Capture().IsAudioConnected());
    EXPECT_EQ(Mute(h_, 0), TVAPI_OK);
    EXPECT_EQ(1, Capture().IsAudioConnected());
    EXPECT_EQ(StopPreview(h_), TVAPI_OK);
    EXPECT_EQ(CloseTVCapture(h_), TVAPI_OK);
}

// ---- the channel scan ----

constexpr uint32_t kDShowScanEnd = msg::WM_USER + 91;

// What the scan has told the window: a percentage for each channel probed, and for the end a value
// that is 0 after a complete scan and 49 after one cut short.
struct DShowScanMessages {
    std::vector<msg::WParam> progress;
    std::vector<msg::LParam> ends;
};

class DShowScanTest : public DShowEngineTest {
protected:
    void SetUp() override {
        // The board reads its station list when it is opened: the list is
        // in place before the engine is made.
        const std::string folder = world_->home() + "/board";
        std::filesystem::create_directories(folder);
        // A probe for which home the board reads. The file makes a call of an invented name fail;
        // if the board then refuses that name, it reads this folder, and if it lets it pass, it
        // was made in another home. The temporary stream closes at the end of the statement, so
        // the file is complete before the board is asked.
        std::ofstream(folder + "/inject") << "fail KisoDShowHomeProbe\n";
        board_reads_this_home_ = !KisoBoard_Instance()->Enter("KisoDShowHomeProbe");
        // Removed at once, so that the engine made below works with a board without injected
        // failures.
        std::filesystem::remove(folder + "/inject");
        stations_ = folder + "/stations";
        // Two stations from table 0, which the scan of input 0 must find, and one from table 1,
        // for the scan of input 3.
        std::ofstream(stations_) << DefaultChannelFrequency(0, 1) << "\n"
                                 << DefaultChannelFrequency(0, 13) << "\n"
                                 << DefaultChannelFrequency(1, 22) << "\n";
        DShowEngineTest::SetUp();
        window_ = queue_.CreateWindow("scan", "", [this](uint32_t m, msg::WParam w, msg::LParam l) {
            // The handler takes the lock itself, and std::mutex is not recursive, so the functions
            // that pump messages must not hold it while they dispatch.
            std::lock_guard hold(got_mu_);
            if (m == WM_KISO_TVAPI_TUNE_PROGRESS) got_.progress.push_back(w);
            if (m == kDShowScanEnd) got_.ends.push_back(l);
            return msg::LResult{0};
        });
        ASSERT_EQ(InitTVCapture(h_, kInitWindow, 0, 0), TVAPI_OK);
    }
    void TearDown() override {
        // The engine is ended first, and a running scan with it, while the queue that receives its
        // messages still exists.
        DShowEngineTest::TearDown();
        std::filesystem::remove(stations_);
    }
    // Pumps the window's messages until the scan's end came.
    DShowScanMessages WaitForEnd() {
        // Real time again, like DShowWaitFor. When it runs out, whatever has arrived is returned,
        // and the missing end makes the caller's comparison fail instead of the test hanging.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            msg::Msg m;
            while (queue_.PeekMessage(&m, window_, 0, 0, msg::PM_REMOVE)) queue_.DispatchMessage(m);
            {
                std::lock_guard hold(got_mu_);
                // Handing over the messages also empties the store, so a second scan in the same
                // test starts counting from nothing.
                if (!got_.ends.empty() || std::chrono::steady_clock::now() > give_up) return std::exchange(got_, {});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    size_t ProgressSoFar() {
        msg::Msg m;
        while (queue_.PeekMessage(&m, window_, 0, 0, msg::PM_REMOVE)) queue_.DispatchMessage(m);
        // Only counts and takes nothing away: a later WaitForEnd still returns these messages.
        std::lock_guard hold(got_mu_);
        return got_.progress.size();
    }
    static std::vector<msg::WParam> Percents(int32_t channels) {
        std::vector<msg::WParam> out;
        // One message for each channel, rounded down: of 62 channels, the first gives 1, the
        // second 3 (200 / 62) and the last 100.
        for (int32_t i = 1; i <= channels; ++i) out.push_back(static_cast<msg::WParam>(i * 100 / channels));
        return out;
    }

    msg::MessageQueue queue_;
    msg::WindowId window_ = msg::kNoWindow;
    std::mutex got_mu_;
    DShowScanMessages got_;
    std::string stations_;
    bool board_reads_this_home_ = false;
};

TEST_F(DShowScanTest, FindsTheListedStationsAndASecondScanWaitsTenSeconds) {
    if (!board_reads_this_home_) GTEST_SKIP() << "the board was made in another home; run this test alone";
    std::vector<int32_t> found(64, -1);
    int32_t count = -1;
    const TVAPI_HWND notify = static_cast<TVAPI_HWND>(window_);
    // A changed frequency is reset once a scan starts.
    ASSERT_EQ(SetChannelFrequecy(h_, 0, 5, 183250), TVAPI_OK);
    // The call returns while the scan goes on, and the scan fills `found` and `count` later. Both
    // must outlive it and are read only after its end has come.
    ASSERT_EQ(AutoTuningEx(h_, found.data(), &count, 0, notify, kDShowScanEnd, nullptr, 0), TVAPI_OK);
    int32_t khz = 0;
    EXPECT_EQ(GetChannelFrequecy(h_, 0, 5, &khz), TVAPI_OK);
    EXPECT_EQ(khz, 177250);
    {
        // While the engine is held the scan cannot go on: a second scan
        // waits ten seconds for it, then gives up. (Asked of the engine
        // itself: the export would take the context's lock after the
        // engine's, the other way round.)
        CDShowTVEngine& engine = Engine();
        // Engine() has already let go of the context's lock, so only the engine's own mutex is
        // held here. The scan needs it to go on and stays where it is until the block ends.
        std::lock_guard hold(engine.engine_mutex());
        const uint32_t before = clock_.TickMs();
        // Separate results, so that the refused scan cannot touch those of the one still running.
        std::vector<int32_t> other(64);
        int32_t other_count = 0;
        EXPECT_EQ(engine.AutoTuningEx(h_, other.data(), &other_count, 3, notify, kDShowScanEnd, nullptr, 0), 255);
        EXPECT_GE(clock_.TickMs() - before, 10000u);
    }
    // Exports between the scan's probes.
    int32_t mode = -1;
    // These calls compete with the scan for the engine. They must succeed, and the checks below
    // show that they cost the scan no channel and no message.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(GetInputMode(h_, &mode), TVAPI_OK);
        EXPECT_EQ(SetVideoProperty(h_, 0, 10), TVAPI_OK);
    }
    DShowScanMessages m = WaitForEnd();
    EXPECT_EQ(m.progress, Percents(62));
    EXPECT_EQ(m.ends, std::vector<msg::LParam>{0});
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::vector<int32_t>(found.begin(), found.begin() + 2), (std::vector<int32_t>{1, 13}));

    // The other table: only the station at its channel 22 is found, and the two from table 0 match
    // none of its channels.
    ASSERT_EQ(AutoTuningEx(h_, found.data(), &count, 3, notify, kDShowScanEnd, nullptr, 0), TVAPI_OK);
    m = WaitForEnd();
    EXPECT_EQ(m.progress, Percents(51));
    EXPECT_EQ(m.ends, std::vector<msg::LParam>{0});
    ASSERT_EQ(count, 1);
    EXPECT_EQ(found[0], 22);
}

TEST_F(DShowScanTest, DestroyingTheEngineMidScanEndsTheScan) {
    std::vector<int32_t> found(64, -1);
    int32_t count = -1;
    ASSERT_EQ(AutoTuningEx(h_, found.data(), &count, 0, static_cast<TVAPI_HWND>(window_), kDShowScanEnd, nullptr, 0),
              TVAPI_OK);
    // Two progress messages prove that the scan is under way, so the engine is not destroyed
    // before the scan has begun. Nothing here depends on the stations, so the test needs no check
    // of the board's home.
    ASSERT_TRUE(DShowWaitFor([&] { return ProgressSoFar() >= 2; }));
    ASSERT_EQ(UnintializeTVAPI(h_), TVAPI_OK);
    h_ = nullptr;
    // The end must be reported even though the engine has been closed, or a window waiting for it
    // would wait for good.
    const DShowScanMessages m = WaitForEnd();
    // Incomplete: it stopped after the channel it probed.
    EXPECT_EQ(m.ends, std::vector<msg::LParam>{49});
    EXPECT_LT(m.progress.size(), 62u);
}

}  // namespace
}  // namespace kiso::tvapi
