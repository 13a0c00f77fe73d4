// Test support for the kisoapi tests: a fresh runtime home, a fake mixer,
// fake engines of both types and helpers that reach into a context.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "platform/mixer/fake_mixer.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_home.h"
#include "tv/api/api_context.h"
#include "tv/api/tests/fake_engine.h"
#include "tv/kisoapi.h"

namespace kiso::tvapi::testing {

class ApiTest : public ::testing::Test {
protected:
    static constexpr TVAPI_HWND kWindow = 0x100;
    static constexpr int32_t kDriveIndex = 3;

    // The preset is cleared before the fake engines are installed, which is why they sit in an
    // optional instead of being built with the other members.
    ApiTest() {
        ClearPresetForTests();
        engines_.emplace(script, kDriveIndex);
    }
    ~ApiTest() override { ClearPresetForTests(); }

    // A failed check is recorded but doesn't stop the test, so the handle may still be null.
    TVAPI_CONTEXT Open() {
        TVAPI_CONTEXT h = nullptr;
        EXPECT_EQ(InitializeTVAPIEx(&h, 1, kWindow), TVAPI_OK);
        return h;
    }

    static void SetAppDataPath(const std::string& folder) {
        reg::Key key;
        ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, "Software\\Corvane\\KQ-Kiso\\AppPath", key), reg::kOk);
        ASSERT_EQ(key.SetString("APP_DATA_PATH", folder), reg::kOk);
    }

    // Reaching into a context (under its lock).
    static int32_t State(TVAPI_CONTEXT h) {
        LockedContext c(h);
        return c ? c->state : -1;
    }
    // `fn` runs with the context locked. A failed ASSERT leaves only this helper; the test itself
    // goes on.
    template <typename Fn>
    static void With(TVAPI_CONTEXT h, Fn&& fn) {
        LockedContext c(h);
        ASSERT_TRUE(c);
        fn(*c);
    }
    // The lock ends on return, so the pointer is used without it and lasts only as long as the
    // context's engine. The cast is valid only for engines made by the fakes.
    static FakeEngine* Engine(TVAPI_CONTEXT h) {
        LockedContext c(h);
        return c ? static_cast<FakeEngine*>(c->engine.get()) : nullptr;
    }
    static int32_t EngineType(TVAPI_CONTEXT h) {
        LockedContext c(h);
        return c && c->engine ? c->engine->engineType : 0;
    }

    kiso::testing::TempHome home;
    mixer::FakeMixer mixerFake;
    FakeEngineScript script;

private:
    // Declared last, so it is destroyed first, while `script` and the mixer still exist.
    std::optional<ScopedFakeEngines> engines_;
};

}  // namespace kiso::tvapi::testing
