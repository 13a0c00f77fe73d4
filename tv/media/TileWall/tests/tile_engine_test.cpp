// The tiled preview engine on a fake clock, a recording view window and a
// recording tuner that passes its calls to kisoapi over the fake engine of
// the TV engine's tests, whose stills tell the channels apart.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <condition_variable>
#include <cstdlib>
#include <set>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/dynlib/dynlib.h"
#include "platform/mixer/fake_mixer.h"
#include "platform/qt/window_tokens.h"
#include "platform/registry/registry.h"
#include "platform/testing/qt_run_for.h"
#include "platform/testing/temp_home.h"
#include "tv/api/api_context.h"
#include "tv/api/engine_factory.h"
#include "tv/api/tests/board_preview_engine.h"
#include "tv/api/tests/fake_engine.h"
#include "tv/kisoapi.h"
#include "tv/media/TileWall/tile_engine.h"

namespace kiso::tilewall {
namespace {

using namespace std::chrono_literals;

// Colour of a still taken on a tuning channel (every byte the same).
QRgb EngineTestChannelColour(int tuning) {
    const int v = tvapi::testing::FakeStillByte(tuning);
    return qRgb(v, v, v);
}

// Logs and times the tunings, can fail one channel's first tuning or hold
// the stills, and otherwise calls kisoapi.
class RecordingTuner final : public TileTuner {
public:
    explicit RecordingTuner(clock::Clock& c) : clock_(c) {}

    int32_t SetInputMode(TVAPI_CONTEXT handle, int32_t mode) override {
        std::lock_guard lock(mu_);
        log_.push_back("mode " + std::to_string(mode));
        return ::SetInputMode(handle, mode);
    }
    int32_t SetChannel(TVAPI_CONTEXT handle, int32_t display, int32_t channel) override {
        std::lock_guard lock(mu_);
        log_.push_back("channel " + std::to_string(display) + "/" + std::to_string(channel));
        const bool fail = failOnce_.erase(display) > 0;
        const int32_t r = fail ? static_cast<int32_t>(kTileFailed) : ::SetChannel(handle, display, channel);
        if (r == TVAPI_OK) ticks_.push_back(clock_.TickMs());
        cv_.notify_all();
        return r;
    }
    int32_t GetStillPicture(TVAPI_CONTEXT handle, uint8_t* buffer, int32_t size) override {
        {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [&] { return !blockStills_; });
        }
        return ::GetStillPicture(handle, buffer, size);
    }

    void FailOnce(int display) {
        std::lock_guard lock(mu_);
        failOnce_[display] = true;
    }
    void BlockStills(bool block) {
        std::lock_guard lock(mu_);
        blockStills_ = block;
        cv_.notify_all();
    }
    // Waits (bounded) for n successful tunings and gives their ticks.
    std::vector<uint32_t> WaitTunings(size_t n) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, 20s, [&] { return ticks_.size() >= n; });
        return ticks_;
    }
    std::vector<std::string> Log() {
        std::lock_guard lock(mu_);
        return log_;
    }
    size_t Tunings() {
        std::lock_guard lock(mu_);
        return ticks_.size();
    }
    void Forget() {
        std::lock_guard lock(mu_);
        log_.clear();
        ticks_.clear();
    }

private:
    clock::Clock& clock_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> log_;
    std::vector<uint32_t> ticks_;
    std::map<int, bool> failOnce_;
    bool blockStills_ = false;
};

// A kisoapi context on the engines in force, capturing (as a preview's
// caller has it).
class CapturingContext {
public:
    explicit CapturingContext(TVAPI_HWND owner) {
        tvapi::ClearPresetForTests();
        if (InitializeTVAPIEx(&handle_, 1, owner) == TVAPI_OK && InitTVCapture(handle_, owner, 2, 1) == TVAPI_OK)
            capturing_ = true;
    }
    ~CapturingContext() {
        if (handle_) UnintializeTVAPI(handle_);
        tvapi::ClearPresetForTests();
    }
    CapturingContext(const CapturingContext&) = delete;
    CapturingContext& operator=(const CapturingContext&) = delete;
    TVAPI_CONTEXT handle() const { return handle_; }
    bool capturing() const { return capturing_; }

private:
    TVAPI_CONTEXT handle_ = nullptr;
    bool capturing_ = false;
};

struct PostedMessage {
    TVAPI_HWND window;
    uint32_t message;
    uint64_t wparam;
    int64_t lparam;
};

class RecordingView final : public TileViewHost {
public:
    QSize ClientSize(TVAPI_HWND) override { return size_; }
    void Show(TVAPI_HWND, const QImage& picture) override {
        std::lock_guard lock(mu_);
        picture_ = picture.copy();
        ++shows_;
    }
    void Post(TVAPI_HWND window, uint32_t message, uint64_t wparam, int64_t lparam) override {
        std::lock_guard lock(mu_);
        posts_.push_back({window, message, wparam, lparam});
    }
    void EnterFullScreen(TVAPI_HWND) override { Note("full screen"); }
    void LeaveFullScreen(TVAPI_HWND) override { Note("windowed"); }
    void Subclass(TVAPI_HWND, TileWindowProc) override { Note("subclass"); }
    void Unsubclass(TVAPI_HWND) override { Note("unsubclass"); }

    QImage Picture() {
        std::lock_guard lock(mu_);
        return picture_;
    }
    std::vector<PostedMessage> Posts() {
        std::lock_guard lock(mu_);
        return posts_;
    }
    std::vector<std::string> Notes() {
        std::lock_guard lock(mu_);
        return notes_;
    }
    QSize size_{640, 480};

private:
    void Note(const std::string& n) {
        std::lock_guard lock(mu_);
        notes_.push_back(n);
    }
    std::mutex mu_;
    QImage picture_;
    int shows_ = 0;
    std::vector<PostedMessage> posts_;
    std::vector<std::string> notes_;
};

// A fake clock whose sleeps can hold the worker (outside the engine lock)
// once a number of tunings is reached.
class HoldingClock final : public clock::Clock {
public:
    std::chrono::system_clock::time_point Now() const override { return fake_.Now(); }
    uint32_t TickMs() const override { return fake_.TickMs(); }
    void Sleep(std::chrono::milliseconds d) override {
        fake_.Advance(d);
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !tuner_ || tuner_->Tunings() < holdAfter_; });
    }
    // Also moves the hold of a worker already held.
    void HoldAfter(RecordingTuner* tuner, size_t n) {
        std::lock_guard lock(mu_);
        tuner_ = tuner;
        holdAfter_ = n;
        cv_.notify_all();
    }
    void Release() {
        std::lock_guard lock(mu_);
        tuner_ = nullptr;
        cv_.notify_all();
    }

private:
    clock::FakeClock fake_{{}, 1000};
    std::mutex mu_;
    std::condition_variable cv_;
    RecordingTuner* tuner_ = nullptr;
    size_t holdAfter_ = 0;
};

constexpr TVAPI_HWND kEngineTestView = 0x4242;
constexpr TVAPI_HWND kEngineTestOwner = 0x4343;
constexpr uint32_t kEngineTestNotify = 5120;

// A windowed preview of the channels on the view window, 24-bit stills of
// the given size, one second between tiles, no live update.
MCSTART_BLOCK EngineTestBlock(TVAPI_CONTEXT handle, int stillWidth, int stillHeight, uint32_t displayType,
                              MC_CHANNEL_PAIR* pairs, int32_t count) {
    MCSTART_BLOCK b{};
    b.handle = handle;
    b.stillFormat.biSize = 40;
    b.stillFormat.biWidth = stillWidth;
    b.stillFormat.biHeight = stillHeight;
    b.stillFormat.biPlanes = 1;
    b.stillFormat.biBitCount = 24;
    b.stillFormat.biSizeImage = static_cast<uint32_t>(stillWidth * stillHeight * 3);
    b.viewWindow = kEngineTestView;
    b.windowed = 1;
    b.displayType = displayType;
    b.liveUpdate = 0;
    b.intervalMs = 1000;
    b.channelCount = count;
    b.channels = pairs;
    b.subclass = 0;
    return b;
}

class TileEngineTest : public ::testing::Test {
protected:
    TileEngineTest() {
        block_ = EngineTestBlock(context_.handle(), 320, 240, 0x10003, pairs_, static_cast<int32_t>(std::size(pairs_)));
        block_.notifyWindow = kEngineTestOwner;
        block_.notifyMessage = kEngineTestNotify;
    }
    ~TileEngineTest() override {
        clock_.Release();  // a failed test may leave the worker held
        engine_.reset();
    }

    TileEngine& Engine() {
        if (!engine_) engine_ = std::make_unique<TileEngine>(TileEngineDeps{&clock_, &tuner_, &view_, [] { return 0; }});
        return *engine_;
    }
    static void SetDword(reg::Root root, std::string_view path, std::string_view name, uint32_t v) {
        reg::Key key;
        ASSERT_EQ(reg::Key::Create(root, path, key), reg::kOk);
        ASSERT_EQ(key.SetDword(name, v), reg::kOk);
    }
    static std::vector<uint32_t> Gaps(const std::vector<uint32_t>& ticks) {
        std::vector<uint32_t> gaps;
        for (size_t i = 1; i < ticks.size(); ++i) gaps.push_back(ticks[i] - ticks[i - 1]);
        return gaps;
    }

    void SetUp() override { ASSERT_TRUE(context_.capturing()); }

    testing::TempHome home_;
    mixer::FakeMixer mixer_;
    tvapi::testing::FakeEngineScript script_;
    tvapi::testing::ScopedFakeEngines engines_{script_};
    CapturingContext context_{kEngineTestOwner};
    HoldingClock clock_;
    RecordingTuner tuner_{clock_};
    RecordingView view_;
    MC_CHANNEL_PAIR pairs_[3] = {{1, 1}, {2, 2}, {3, 103}};
    MCSTART_BLOCK block_{};
    std::unique_ptr<TileEngine> engine_;
};

TEST_F(TileEngineTest, StartRefusalsAndCallsWhenNotRunning) {
    TileEngine& e = Engine();
    EXPECT_EQ(e.Stop(), kTileFailed);
    EXPECT_EQ(e.ChangeDisplayType(0x10003), kTileFailed);
    EXPECT_EQ(e.SetChannelList(3, pairs_), kTileFailed);
    EXPECT_EQ(e.SetNextInterval(500), kTileFailed);
    EXPECT_EQ(e.SetBackgroundColor(0), kTileFailed);
    EXPECT_EQ(e.AdjustView(), kTileFailed);
    EXPECT_EQ(e.RelayMessage(kEngineTestView, kMsgPaint, 0, 0), 0);

    struct Refusal {
        const char* what;
        void (*change)(MCSTART_BLOCK&);
    };
    const Refusal refusals[] = {
        {"no list", [](MCSTART_BLOCK& b) { b.channels = nullptr; }},
        {"count 0", [](MCSTART_BLOCK& b) { b.channelCount = 0; }},
        {"handle 0", [](MCSTART_BLOCK& b) { b.handle = nullptr; }},
        {"view 0", [](MCSTART_BLOCK& b) { b.viewWindow = 0; }},
        {"grid 0", [](MCSTART_BLOCK& b) { b.displayType = 0x10000; }},
        {"ring 1", [](MCSTART_BLOCK& b) { b.displayType = 0x20001; }},
        {"0 columns", [](MCSTART_BLOCK& b) { b.displayType = 0x110002; }},
        {"16-bit stills", [](MCSTART_BLOCK& b) { b.stillFormat.biBitCount = 16; }},
    };
    for (const Refusal& r : refusals) {
        MCSTART_BLOCK b = block_;
        r.change(b);
        EXPECT_EQ(e.Start(&b), kTileFailed) << r.what;
    }
    EXPECT_TRUE(tuner_.Log().empty());

    ASSERT_EQ(e.Start(&block_), kTileOk);
    EXPECT_EQ(e.Start(&block_), kTileFailed);
    tuner_.WaitTunings(4);  // the first preview goes on
    EXPECT_EQ(e.SetChannelList(0, pairs_), kTileInvalidArg);
    EXPECT_EQ(e.SetChannelList(1, nullptr), kTileInvalidArg);
    EXPECT_EQ(e.Stop(), kTileOk);
    EXPECT_EQ(e.Stop(), kTileFailed);
    EXPECT_EQ(e.SetBackgroundColor(0), kTileFailed);
}

TEST_F(TileEngineTest, TimingOfNewTilesOnTheFakeClock) {
    struct Case {
        const char* what;
        uint32_t type;
        int32_t live;
        bool note;
        int32_t nextInterval;  // 0: none
        uint32_t custom;
        std::vector<uint32_t> gaps;  // between the first tunings
    };
    // Without live update each fetch waits 1200 ms after tuning, which the
    // tile timer counts; the loop runs every 50 ms (2 ms in the free layout).
    // On "Note" the second tile waits a second longer.
    const Case cases[] = {
        {"grid", 0x10003, 0, false, 0, 0, {1250, 1250, 1250}},
        {"grid, Note", 0x10003, 0, true, 0, 0, {2050, 1250, 1250}},
        {"free layout", 0x00000, 1, false, 0, 0, {3000}},
        {"500 + 300", 0x10003, 1, false, 500, 300, {800, 800, 800}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine_.reset();
        tuner_.Forget();
        reg::Key common;
        ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, "SOFTWARE\\Corvane\\KQ-Kiso\\Common", common), reg::kOk);
        ASSERT_EQ(common.SetString("Model", c.note ? "nOTE" : "Desk"), reg::kOk);
        SetDword(reg::Root::LocalMachine, "SOFTWARE\\Corvane\\KQ-Kiso\\Common\\Custom", "wt_mc_nextinterval", c.custom);
        MCSTART_BLOCK b = block_;
        b.displayType = c.type;
        b.liveUpdate = c.live;
        // Small presents and stills keep the free layout's many frames quick.
        view_.size_ = QSize(64, 48);
        if (c.type == 0) {
            b.stillFormat.biWidth = 32;
            b.stillFormat.biHeight = 24;
            b.stillFormat.biSizeImage = 32 * 24 * 3;
        }
        const uint32_t startTick = clock_.TickMs();
        ASSERT_EQ(Engine().Start(&b), kTileOk);
        size_t from = 0;  // tunings before the change of interval
        if (c.nextInterval) {
            ASSERT_EQ(Engine().SetNextInterval(c.nextInterval), kTileOk);
            from = tuner_.Tunings() + 1;  // the gap running at the change may be either
        }
        const auto ticks = tuner_.WaitTunings(from + c.gaps.size() + 1);
        ASSERT_GE(ticks.size(), from + c.gaps.size() + 1);
        auto gaps = Gaps(ticks);
        gaps.erase(gaps.begin(), gaps.begin() + static_cast<long>(from));
        gaps.resize(c.gaps.size());
        for (size_t i = 0; i < gaps.size(); ++i) EXPECT_NEAR(gaps[i], c.gaps[i], c.type == 0 ? 4 : 51) << i;
        EXPECT_LE(ticks[0] - startTick, 100u);  // the first tile comes at once
        ASSERT_EQ(Engine().Stop(), kTileOk);
    }
}

TEST_F(TileEngineTest, FailingChannelIsRetriedAndInputModesFollowCable) {
    tuner_.FailOnce(2);
    ASSERT_EQ(Engine().Start(&block_), kTileOk);
    tuner_.WaitTunings(4);
    ASSERT_EQ(Engine().Stop(), kTileOk);
    const auto log = tuner_.Log();
    const std::vector<std::string> want = {"mode 0",      "channel 1/1", "channel 2/2", "channel 2/2",
                                           "mode 3",      "channel 3/3", "mode 0",      "channel 1/1"};
    ASSERT_GE(log.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + static_cast<long>(want.size())), want);
    // Through kisoapi to its engine.
    EXPECT_GE(script_.Count("1:SetInputMode(3)"), 1);
    EXPECT_GE(script_.Count("1:SetChannel(3,3)"), 1);
    EXPECT_GE(script_.Count("1:GetStillPicture"), 3);
}

TEST_F(TileEngineTest, ThreeStationsShowInTheirCellsAndClicksArePosted) {
    block_.displayType = 0x80010003u;
    view_.size_ = QSize(320, 240);  // the canvas at half size
    ASSERT_EQ(Engine().Start(&block_), kTileOk);
    ASSERT_EQ(Engine().SetBackgroundColor(0x00FFFFFF), kTileOk);
    tuner_.WaitTunings(6);  // two rounds of the three stations
    const QImage picture = view_.Picture();
    ASSERT_EQ(picture.size(), QSize(320, 240));
    for (int place = 0; place < 5; ++place) {
        const int cx = ((place % 3) * 213 + 106) / 2;
        const int cy = ((place / 3) * 160 + 80) / 2;
        EXPECT_EQ(picture.pixel(cx, cy), EngineTestChannelColour(place % 3 + 1)) << "place " << place;
    }
    // A left click on the fifth-oldest tile (cell 4, channel 2) and one with
    // the control key held.
    const int64_t cell4 = (120 << 16) | 160;
    EXPECT_EQ(Engine().RelayMessage(kEngineTestView, kMsgLeftDown, 9, cell4), 0);
    EXPECT_EQ(Engine().RelayMessage(kEngineTestView + 1, kMsgLeftDown, 0, cell4), 0);
    ASSERT_EQ(Engine().Stop(), kTileOk);
    EXPECT_TRUE(view_.Posts().empty());
    // Stopped: the last present is the background.
    EXPECT_EQ(view_.Picture().pixel(160, 120), qRgb(255, 255, 255));
}

TEST_F(TileEngineTest, ClickWordsFollowBit31) {
    for (const uint32_t type : {0x80010003u, 0x10003u}) {
        engine_.reset();
        block_.displayType = type;
        block_.liveUpdate = 1;
        MC_CHANNEL_PAIR many[9];
        for (int i = 0; i < 9; ++i) many[i] = {i + 1, i + 1};
        block_.channels = many;
        block_.channelCount = 9;
        // Held after nine tiles: the fifth-oldest is in cell 4. A small
        // window keeps the presents quick; (32, 24) is canvas (320, 240).
        view_.size_ = QSize(64, 48);
        const size_t before = view_.Posts().size();
        const size_t ninth = tuner_.Tunings() + 9;
        clock_.HoldAfter(&tuner_, ninth);
        ASSERT_EQ(Engine().Start(&block_), kTileOk);
        tuner_.WaitTunings(ninth);
        EXPECT_EQ(Engine().RelayMessage(kEngineTestView, kMsgLeftDown, 1, (24 << 16) | 32), 0);
        clock_.Release();
        ASSERT_EQ(Engine().Stop(), kTileOk);
        const auto posts = view_.Posts();
        ASSERT_EQ(posts.size(), before + 1);
        EXPECT_EQ(posts.back().window, kEngineTestOwner);
        EXPECT_EQ(posts.back().message, kEngineTestNotify);
        EXPECT_EQ(posts.back().wparam, type == 0x10003u ? 1u : 0x40001u);
        EXPECT_EQ(posts.back().lparam, 5);
    }
}

TEST_F(TileEngineTest, MarginsAreUsedOnceAndFrameTheCanvas) {
    block_.channelCount = 1;
    view_.size_ = QSize(320, 240);
    ASSERT_EQ(Engine().Start(&block_), kTileOk);
    const char* names[] = {"multiblankright", "multiblanktop", "multiblankleft", "multiblankbottom"};
    for (const char* n : names) SetDword(reg::Root::CurrentUser, "SOFTWARE\\Corvane\\KQ-Kiso\\Common", n, 20);
    ASSERT_EQ(Engine().SetBackgroundColor(0x000000FF), kTileOk);
    // The worker is held at its next tuning while the layout changes: that
    // tile still belongs to the old layout, the next ones to the new one.
    const size_t held = tuner_.Tunings() + 1;
    clock_.HoldAfter(&tuner_, held);
    tuner_.WaitTunings(held);
    ASSERT_EQ(Engine().ChangeDisplayType(0x10002), kTileOk);
    reg::Key key;
    ASSERT_EQ(reg::Key::Open(reg::Root::CurrentUser, "SOFTWARE\\Corvane\\KQ-Kiso\\Common", key), reg::kOk);
    uint32_t v = 0;
    for (const char* n : names) EXPECT_NE(key.QueryDword(n, v), reg::kOk) << n;
    // Held again at the third tuning of the new layout: its first two tiles
    // (cells 0 and 1) are laid out and drawn, none is dropped.
    clock_.HoldAfter(&tuner_, held + 3);
    tuner_.WaitTunings(held + 3);
    EXPECT_EQ(Engine().RelayMessage(kEngineTestView, kMsgPaint, 0, 0), 0);
    const QImage framed = view_.Picture();
    EXPECT_EQ(framed.pixel(30, 30), EngineTestChannelColour(1));    // inside the margins: cell 0
    EXPECT_EQ(framed.pixel(250, 100), EngineTestChannelColour(1));  // and cell 1
    // A click in the right half of the content (20..300) maps to x = 440.
    EXPECT_EQ(Engine().RelayMessage(kEngineTestView, kMsgLeftDown, 0, (100 << 16) | 250), 0);
    clock_.Release();
    // The values were consumed: the next change has no margins.
    ASSERT_EQ(Engine().ChangeDisplayType(0x10002), kTileOk);
    ASSERT_EQ(Engine().Stop(), kTileOk);
    const auto posts = view_.Posts();
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.front().wparam, 1u);  // the tile at the top right
    EXPECT_EQ(posts.front().lparam, 1);
    // Unusable types leave the current one.
    ASSERT_EQ(Engine().Start(&block_), kTileOk);
    EXPECT_EQ(Engine().ChangeDisplayType(0x20001), kTileOk);
    ASSERT_EQ(Engine().Stop(), kTileOk);
}

TEST_F(TileEngineTest, WorkerNotEndingInTimeIsReportedAndLeftToEnd) {
    tuner_.BlockStills(true);
    Engine().SetStopTimeout(50ms);
    block_.windowed = 0;
    block_.subclass = 1;
    ASSERT_EQ(Engine().Start(&block_), kTileOk);
    tuner_.WaitTunings(1);
    EXPECT_EQ(Engine().Stop(), kTileWorkerStillRunning);
    EXPECT_EQ(Engine().Start(&block_), kTileFailed);  // the old worker still runs
    tuner_.BlockStills(false);
    Engine().SetStopTimeout(10s);
    bool started = false;
    for (int i = 0; i < 2000 && !started; ++i) {
        started = Engine().Start(&block_) == kTileOk;
        if (!started) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(started);
    EXPECT_EQ(Engine().Stop(), kTileOk);
    const std::vector<std::string> want = {"subclass", "full screen", "unsubclass", "windowed",
                                           "subclass", "full screen", "unsubclass", "windowed"};
    EXPECT_EQ(view_.Notes(), want);
}

// The engine (and with the library its code) goes only after a worker left
// running has ended: nothing of it is left behind.
TEST_F(TileEngineTest, WorkerLeftRunningEndsBeforeTheEngineGoes) {
    tuner_.BlockStills(true);
    Engine().SetStopTimeout(50ms);
    block_.subclass = 1;
    ASSERT_EQ(Engine().Start(&block_), kTileOk);
    tuner_.WaitTunings(1);
    ASSERT_EQ(Engine().Stop(), kTileWorkerStillRunning);
    std::thread release([&] { tuner_.BlockStills(false); });
    engine_.reset();
    release.join();
    const std::vector<std::string> want = {"subclass", "unsubclass"};
    EXPECT_EQ(view_.Notes(), want);
}

// The view window through the window table, as the library's own host
// reaches it.
class WindowTableView final : public TileViewHost {
public:
    QSize ClientSize(TVAPI_HWND window) override { return qt::WindowClientSize(window); }
    void Show(TVAPI_HWND window, const QImage& picture) override { qt::ShowWindowPicture(window, picture); }
    void Post(TVAPI_HWND, uint32_t, uint64_t, int64_t) override {}
    void EnterFullScreen(TVAPI_HWND) override {}
    void LeaveFullScreen(TVAPI_HWND) override {}
    void Subclass(TVAPI_HWND, TileWindowProc) override {}
    void Unsubclass(TVAPI_HWND) override {}
};

// On an X server (ctest runs it under xvfb-run as TileWallScreenshotUnderXvfb)
// a screenshot of the view window shows the four stills of a 2 x 2 grid
// inside the margins.
TEST_F(TileEngineTest, ScreenshotShowsTheStillsInsideTheMargins) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display";
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // No session bus: Qt's D-Bus thread is not needed, and not built with
    // the sanitizers.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    ::setenv("QT_ACCESSIBILITY", "0", 1);
    static int argc = 1;
    static char arg0[] = "TileWall_tests";
    static char* argv[] = {arg0, nullptr};
    QApplication app(argc, argv);
    {
        QWidget window;
        window.resize(320, 240);
        window.show();
        const qt::WindowToken token = qt::RegisterWindow(&window);
        for (int i = 0; i < 400 && qt::WindowClientSize(token) != QSize(320, 240); ++i) testing::RunQtFor(5);
        ASSERT_EQ(qt::WindowClientSize(token), QSize(320, 240));

        WindowTableView view;
        TileEngine engine(TileEngineDeps{&clock_, &tuner_, &view, [] { return 0; }});
        struct ReleaseHeldWorker {
            HoldingClock& clock;
            ~ReleaseHeldWorker() { clock.Release(); }
        } release_before_engine_goes{clock_};
        MC_CHANNEL_PAIR four[4] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}};
        block_.viewWindow = token;
        block_.channels = four;
        block_.channelCount = 4;
        block_.notifyMessage = 0;
        ASSERT_EQ(engine.Start(&block_), kTileOk);
        for (const char* n : {"multiblankright", "multiblanktop", "multiblankleft", "multiblankbottom"})
            SetDword(reg::Root::CurrentUser, "SOFTWARE\\Corvane\\KQ-Kiso\\Common", n, 20);
        ASSERT_EQ(engine.SetBackgroundColor(0x000000FF), kTileOk);
        // Held while the layout changes, then after the four tiles of the new one.
        const size_t held = tuner_.Tunings() + 1;
        clock_.HoldAfter(&tuner_, held);
        tuner_.WaitTunings(held);
        ASSERT_EQ(engine.ChangeDisplayType(0x10002), kTileOk);
        clock_.HoldAfter(&tuner_, held + 5);
        tuner_.WaitTunings(held + 5);

        // Content 20..300 x 20..220, cells of 140 x 100.
        struct Spot {
            int x, y;
            QRgb colour;
        };
        const Spot spots[] = {{5, 5, qRgb(255, 0, 0)},     {310, 230, qRgb(255, 0, 0)},
                              {90, 70, EngineTestChannelColour(1)}, {230, 70, EngineTestChannelColour(2)},
                              {90, 170, EngineTestChannelColour(3)}, {230, 170, EngineTestChannelColour(4)}};
        QImage shot;
        const auto shows_all = [&] {
            shot = window.screen()->grabWindow(window.winId()).toImage();
            for (const Spot& s : spots)
                if (shot.pixel(s.x, s.y) != s.colour) return false;
            return true;
        };
        for (int i = 0; i < 1000 && !shows_all(); ++i) testing::RunQtFor(5);
        for (const Spot& s : spots) EXPECT_EQ(shot.pixel(s.x, s.y), s.colour) << s.x << "," << s.y;
        clock_.Release();
        EXPECT_EQ(engine.Stop(), kTileOk);
    }
    // The window table's last queued calls run before the application goes
    // (destroying it with them still queued would hang).
    testing::RunQtFor(50);
}


// Makes engines of the first type board preview engines while it lives.
class ScopedBoardPreviewEngines {
public:
    ScopedBoardPreviewEngines() {
        tvapi::EngineHooks hooks;
        hooks.dshow = [](intptr_t, TVAPI_HWND window, int32_t* error) -> std::unique_ptr<tvapi::CTVEngine> {
            *error = 0;
            return std::make_unique<tvapi::testing::BoardPreviewEngine>(window);
        };
        previous_ = tvapi::SetEngineHooks(std::move(hooks));
    }
    ~ScopedBoardPreviewEngines() { tvapi::SetEngineHooks(std::move(previous_)); }
    ScopedBoardPreviewEngines(const ScopedBoardPreviewEngines&) = delete;
    ScopedBoardPreviewEngines& operator=(const ScopedBoardPreviewEngines&) = delete;

private:
    tvapi::EngineHooks previous_;
};

// Colours (three bits a component) along a row of a cell of the canvas.
std::set<QRgb> CellRowColours(const QImage& picture, int cell, int y) {
    std::set<QRgb> colours;
    const int left = (cell % 2) * 320, top = (cell / 2) * 240;
    for (int x = left + 4; x < left + 316; x += 4) colours.insert(picture.pixel(x, top + y) & 0xE0E0E0);
    return colours;
}

// Three stations of the simulated board through kisoapi, an engine made of
// the graph toolkit's pieces with "Corvane IPCnv" taking the stills, and the
// preview on the system clock: each station's bars show in its cell.
TEST(TileWallOnTheBoard, ThreeStationsShowInTheirCells) {
    testing::TempHome home;
    ::setenv("KISO_BOARD", "sim", 1);
    struct UnsetBoard {
        ~UnsetBoard() { ::unsetenv("KISO_BOARD"); }
    } unset_board;
    mixer::FakeMixer mixer;
    const char* bin = std::getenv("KISO_TEST_BIN");
    dynlib::Library ipcnv;  // its load registers the filter's class
    ASSERT_EQ(ipcnv.Open(std::string(bin ? bin : ".") + "/CorvIPCnv.so"), dynlib::Result::Ok) << ipcnv.error();
    ScopedBoardPreviewEngines engines;
    CapturingContext context(kEngineTestOwner);
    ASSERT_TRUE(context.capturing());
    ASSERT_EQ(StartPreview(context.handle()), TVAPI_OK);

    RecordingTuner tuner(clock::SystemClock());
    RecordingView view;
    MC_CHANNEL_PAIR stations[3] = {{1, 1}, {2, 2}, {3, 3}};
    const MCSTART_BLOCK block = EngineTestBlock(context.handle(), 720, 480, 0x10002, stations, 3);
    {
        TileEngine engine(TileEngineDeps{&clock::SystemClock(), &tuner, &view, [] { return 0; }});
#if defined(__SANITIZE_THREAD__)
        // The board's pictures reach the filter later under the thread
        // checker than the fetch's wait after tuning: a settle time covers it.
        engine.SetSettleMs(1500);
#endif
        ASSERT_EQ(engine.Start(&block), kTileOk);
        ASSERT_EQ(engine.SetBackgroundColor(0x00FF0000), kTileOk);  // blue
        // The fourth tuning comes after the third tile was drawn.
        ASSERT_GE(tuner.WaitTunings(4).size(), 4u);
        const QImage picture = view.Picture();
        EXPECT_EQ(engine.Stop(), kTileOk);
        ASSERT_EQ(picture.size(), QSize(640, 480));
        // Bars at the top of each cell, and below them the caption whose
        // channel number tells the three stations apart.
        QImage numbers[3];
        for (int cell = 0; cell < 3; ++cell) {
            EXPECT_GE(CellRowColours(picture, cell, 40).size(), 6u) << "cell " << cell;
            numbers[cell] = picture.copy((cell % 2) * 320 + 45, (cell / 2) * 240 + 190, 50, 40);
        }
        EXPECT_NE(numbers[0], numbers[1]);
        EXPECT_NE(numbers[1], numbers[2]);
        EXPECT_NE(numbers[0], numbers[2]);
    }
    const auto log = tuner.Log();
    const std::vector<std::string> want = {"mode 0", "channel 1/1", "channel 2/2", "channel 3/3"};
    ASSERT_GE(log.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 4), want);
}

}  // namespace
}  // namespace kiso::tilewall
