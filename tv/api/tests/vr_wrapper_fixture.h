// Test support for the DVD-VR engine: a runtime home with APP_PATH, a
// message queue on a fake clock, the scripted client library and a
// notification window that collects what the engine posts.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "kiso/bitmap.h"
#include "platform/dynlib/dynlib.h"
#include "platform/msg/message_queue.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_home.h"
#include "tv/api/tests/vr_client_double.h"
#include "tv/api/vr_wrapper_engine.h"
#include "tv/api/vr_wrapper_records.h"

namespace kiso::tvapi::testing {

// 32-bit little-endian words as bytes.
inline std::vector<uint8_t> VrWords(std::initializer_list<int64_t> words) {
    std::vector<uint8_t> b(words.size() * 4);
    size_t i = 0;
    // Taking int64_t lets one list mix negative numbers with values above 0x7FFFFFFF without a
    // narrowing error, and the cast keeps the low 32 bits. VrWords({-3, 1}) gives FD FF FF FF 01
    // 00 00 00.
    for (int64_t w : words) ::vr::service::Put32(b.data(), 4 * i++, static_cast<uint32_t>(w));
    return b;
}

template <size_t N>
std::vector<uint8_t> VrBytes(const std::array<uint8_t, N>& record) {
    return {record.begin(), record.end()};
}

struct VrPosted {
    uint32_t message = 0;
    uint64_t wparam = 0;
    int64_t lparam = 0;
};

// Members are public: the tables' arrange steps reach them.
class VrWrapperTest : public ::testing::Test {
public:
    static constexpr TVAPI_HWND kVrInitWindow = 0x100;
    static constexpr uint32_t kVrNotifyMessage = 0x8123;

    // The queue runs on this clock, so clock has to stay declared, and thus constructed, ahead of
    // queue.
    VrWrapperTest() : queue(clock) {}

    void SetUp() override {
        const std::string path = dynlib::ProgramDir() + "/VrClientDouble.so";
        ASSERT_EQ(library.Open(path), dynlib::Result::Ok) << library.error();
        decltype(&::VrClientDoubleScript) scriptOf = nullptr;
        ASSERT_EQ(library.Function("VrClientDoubleScript", scriptOf), dynlib::Result::Ok);
        // The pointer comes from the loaded library, so it is good only while library stays open.
        script = scriptOf();
        script->Reset();
        deps.clientLibrary = path;
        deps.clock = &clock;
        // The engine ignores this result and goes on to create its task, so a test needs no
        // running service.
        deps.ensureService = [] { return 1; };
        reg::Key key;
        ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, "Software\\Corvane\\KQ-Kiso\\AppPath", key), reg::kOk);
        ASSERT_EQ(key.SetString("APP_PATH", appPath), reg::kOk);
        notify = queue.CreateWindow("VrTestNotify", "", [this](uint32_t m, msg::WParam w, msg::LParam l) {
            // Messages below WM_USER, such as WM_TIMER and WM_DESTROY, are left out;
            // kVrNotifyMessage lies above it and is kept.
            if (m >= msg::WM_USER) posted.push_back({m, w, l});
            return msg::LResult{0};
        });
    }
    void TearDown() override {
        // The engine's destructor still sends commands through the double, so it has to run before
        // the script is reset. script is null when SetUp stopped before finding it.
        engine.reset();
        if (script) script->Reset();
    }

    // No engine, a fresh script.
    void Fresh() {
        engine.reset();
        script->Reset();
    }
    // An engine on the double, its log cleared after construction.
    CVRWrapperEngine& Make(int32_t expectedError = 0) {
        // The old engine goes first, so that its closing commands are sent before the new one
        // starts and are gone from the log after Clear.
        engine.reset();
        // Starting from -1 makes the check below fail if the constructor never writes the error.
        int32_t error = -1;
        engine = std::make_unique<CVRWrapperEngine>(0, kVrInitWindow, &error, deps);
        EXPECT_EQ(error, expectedError);
        engine->SetNotificationTarget(static_cast<TVAPI_HWND>(notify), kVrNotifyMessage);
        // With the default index of -1, EjectMedia and EnsureDiscMounted would return a drive
        // error before sending a command.
        engine->dvdDriveIndex = 4;
        Clear();
        return *engine;
    }

    // Returns a copy made under the script's lock, so a test can walk it while the double goes on
    // logging.
    std::vector<VrSentCommand> Sent() {
        std::lock_guard hold(script->mu);
        return script->log;
    }
    std::vector<uint32_t> SentCodes() {
        std::vector<uint32_t> codes;
        for (const auto& c : Sent()) codes.push_back(c.command);
        return codes;
    }
    void Clear() {
        std::lock_guard hold(script->mu);
        script->log.clear();
    }
    void Answer(uint32_t command, int32_t result, std::vector<uint8_t> out = {}) {
        std::lock_guard hold(script->mu);
        script->queued[command].push_back({result, std::move(out)});
    }
    void Always(uint32_t command, int32_t result, std::vector<uint8_t> out = {}) {
        std::lock_guard hold(script->mu);
        script->standing[command] = {result, std::move(out)};
    }
    void Raise(int task, uint32_t kind, int32_t value) {
        std::lock_guard hold(script->mu);
        script->events[task].push_back({kind, value, 0});
    }
    // Moves the clock on and runs what fell due.
    void Pump(int ms) {
        // Timers fall due by the fake clock, so it has to move before the queue is dispatched. No
        // real time passes.
        clock.Advance(std::chrono::milliseconds(ms));
        queue.DispatchPending();
    }

    kiso::testing::TempHome home;
    std::string appPath = "/opt/kiso";
    clock::FakeClock clock;
    msg::MessageQueue queue;
    dynlib::Library library;
    VrClientScript* script = nullptr;
    VrWrapperDeps deps;
    msg::WindowId notify = msg::kNoWindow;
    std::vector<VrPosted> posted;
    std::unique_ptr<CVRWrapperEngine> engine;
};

}  // namespace kiso::tvapi::testing
