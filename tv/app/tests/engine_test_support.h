// Test support for the engine classes: a fresh home with the engine API on
// fake engines, a fake mixer and a fake clock; the tiled preview and the
// programme view as recording fakes that write into the engine's log
// ("0:MCStart"), and the viewer's surroundings as a recorder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/mixer/fake_mixer.h"
#include "platform/testing/temp_home.h"
#include "tv/api/api_context.h"
#include "tv/api/tests/fake_engine.h"
#include "tv/app/registry_key.h"
#include "tv/app/settings_store.h"
#include "tv/app/tv_controller.h"
#include "tv/app/viewer_mixer.h"

namespace kiso::tvapp::test {

using Lines = std::vector<std::string>;

// Puts the controller on fakes and records what it does. The engine, the tile wall and the guide
// view share one script, which logs their calls in a single order and supplies their results, so a
// test can check sequences across them and make a call fail by name. The rig installs the fakes,
// builds the controller on them and removes them again; a test calls Open before it uses the
// engine and then reads Log.
class LoggingTileWall final : public TileWallCalls {
public:
    explicit LoggingTileWall(tvapi::testing::FakeEngineScript& s) : s_(s) {}
    int32_t MCStart(const TileStartBlock& b) override {
        block = b;
        return s_.Record(0, "MCStart");
    }
    int32_t MCStop() override { return s_.Record(0, "MCStop"); }
    int32_t MCSetBackgroundColor(uint32_t) override { return s_.Record(0, "MCSetBackgroundColor"); }
    int32_t MCSetChannelList(int32_t n, const TileChannel*) override {
        return s_.Record(0, "MCSetChannelList(" + std::to_string(n) + ")");
    }
    int32_t MCChangeDisplayType(int32_t t) override { return s_.Record(0, "MCChangeDisplayType(" + std::to_string(t) + ")"); }
    int32_t MCAdjustView() override { return s_.Record(0, "MCAdjustView"); }
    int32_t MCSetNextInterval(int32_t) override { return s_.Record(0, "MCSetNextInterval"); }
    int32_t MCRelayMessage(TVAPI_HWND, uint32_t, msg::WParam, msg::LParam) override {
        return s_.Record(0, "MCRelayMessage");
    }
    TileStartBlock block;

private:
    tvapi::testing::FakeEngineScript& s_;
};

// Logs the bare call names and, unlike the tile wall, keeps no start block.
class LoggingGuideView final : public GuideViewCalls {
public:
    explicit LoggingGuideView(tvapi::testing::FakeEngineScript& s) : s_(s) {}
    int32_t PVStart(const ThumbViewBlock&) override { return s_.Record(0, "PVStart"); }
    int32_t PVStop() override { return s_.Record(0, "PVStop"); }
    int32_t PVChangeDisplayType(int32_t) override { return s_.Record(0, "PVChangeDisplayType"); }
    int32_t PVAdjustView() override { return s_.Record(0, "PVAdjustView"); }

private:
    tvapi::testing::FakeEngineScript& s_;
};

// Keeps the notices as text, such as "input 1,12" for kind 1 and display channel 12, so that tests
// can compare whole lists.
class RecordingSurroundings final : public EngineSurroundings {
public:
    void NotifyModeChange(int mode) override { notices.push_back("mode " + std::to_string(mode)); }
    void NotifyInputChange(int kind, int display) override {
        notices.push_back("input " + std::to_string(kind) + "," + std::to_string(display));
    }
    // Copies the rectangle and leaves the caller's unchanged. The pointer must not be null.
    void LcdApplyScreenMode(int, VideoRect* rect) override { applied.push_back(*rect); }
    Lines notices;
    std::vector<VideoRect> applied;
};

// The engine classes on fakes; the engine is opened by Open().
struct EngineRig {
    // The order of the members matters: the script comes before the fakes that hold a reference to
    // it, and is destroyed after them.
    kiso::testing::TempHome home;
    mixer::FakeMixer mixer_fake;
    tvapi::testing::FakeEngineScript script;
    tvapi::testing::ScopedFakeEngines engines{script};
    clock::FakeClock clock;
    RecordingSurroundings around;
    LoggingTileWall tile_wall{script};
    LoggingGuideView guide_view{script};
    std::unique_ptr<CTVController> tv;

    EngineRig() {
        // The preset and the cached settings outlive a rig, so they are reset here to keep one
        // test from seeing another's values.
        tvapi::ClearPresetForTests();
        CSettingsStore::ForgetCachedValues();
        SetTileWall(&tile_wall);
        SetGuideView(&guide_view);
        tv = std::make_unique<CTVController>(clock, &around);
        InitMixer(0, 10);
        // The recording folder holds the timeshift buffer.
        CRegistryKey common(keys::kCommon);
        common.CreateKey(kRootLocalMachine);
        common.WriteString(kRootLocalMachine, "recpath", home.path());
    }
    ~EngineRig() {
        // The controller goes first, while the mixer and the fakes it may call are still in place.
        // The two view pointers are then cleared because the objects behind them are about to be
        // destroyed.
        tv.reset();
        CloseMixer();
        SetTileWall(nullptr);
        SetGuideView(nullptr);
        CSettingsStore::ForgetCachedValues();
    }
    void Open() {
        // A failed ASSERT returns from Open alone, so the calling test runs on although it is
        // already marked as failed.
        ASSERT_EQ(tv->InitializeApi(0x10, 0x20), 1);
        script.ClearLog();
    }
    // The log without the engine-type prefixes.
    Lines Log() {
        Lines out;
        // "0:MCStart" becomes "MCStart". Cutting at the first colon keeps later ones, as in a file
        // path, and a line without a colon stays whole.
        for (const auto& l : script.Log()) out.push_back(l.substr(l.find(':') + 1));
        return out;
    }
    uint32_t Tick() const { return clock.TickMs(); }
    tvapi::CTVEngine* Engine() {
        // The lock ends with this function, so the returned pointer is used without it and is good
        // only while the engine exists. Without a context the result is null.
        tvapi::LockedContext c(tv->GetApiHandle());
        return c ? c->engine.get() : nullptr;
    }
};

}  // namespace kiso::tvapp::test
