// Replacing the engine behind a context: the outcomes of SetWrapperMode and
// SwitchEngine, the settings carried across, and calls on several threads
// while engines are replaced.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "tv/api/tests/api_fixture.h"

namespace kiso::tvapi::testing {
namespace {

// Fixture for switches of a live context. Previewing() builds the state a switch must carry over,
// and ExpectPreviewingAgain() reads the fake engines' log to check that the switch replayed it in
// order.
class WrapperMode : public ApiTest {
protected:
    // A context previewing input 3, channel 113 on the DirectShow engine.
    TVAPI_CONTEXT Previewing() {
        TVAPI_CONTEXT h = Open();
        EXPECT_EQ(InitTVCapture(h, 0x55, 2, 1), TVAPI_OK);
        EXPECT_EQ(SetInputMode(h, 3), TVAPI_OK);
        EXPECT_EQ(SetChannel(h, 13, 113), TVAPI_OK);
        EXPECT_EQ(StartPreview(h), TVAPI_OK);
        // Dropping the log here means that entries found later come from the switch and not from
        // this setup, even when the switch ends on an engine of the same type as before.
        script.ClearLog();
        return h;
    }
    // The engine of that type previews the kept input and channel again.
    void ExpectPreviewingAgain(TVAPI_CONTEXT h, int32_t type) {
        EXPECT_EQ(EngineType(h), type);
        EXPECT_EQ(State(h), TVAPI_STATE_CAPTURE);
        std::string t = std::to_string(type) + ":";
        auto log = script.Log();
        // Gives the index of the first matching entry, or log.size() when there is none. A missing
        // step thus sorts last: without SetInputMode(3) its index equals the log's size, and the
        // comparison with SetChannel(113,113) fails.
        auto at = [&](const std::string& line) {
            return std::find(log.begin(), log.end(), t + line) - log.begin();
        };
        auto init = at("InitTVCapture");
        ASSERT_LT(init, static_cast<long>(log.size()));
        EXPECT_LT(init, at("SetInputMode(3)"));
        EXPECT_LT(at("SetInputMode(3)"), at("SetChannel(113,113)"));
        EXPECT_LT(at("SetChannel(113,113)"), static_cast<long>(log.size()));
        EXPECT_EQ(Engine(h)->ownerWindow, TVAPI_HWND{0x55});
        With(h, [](Context& c) {
            EXPECT_EQ(c.inputMode, 3);
            // SetChannel(h, 13, 113) keeps the second number, which the replay passes for both
            // arguments.
            EXPECT_EQ(c.tuningChannel, 113);
        });
    }
    uint16_t quality = 4;
};

TEST_F(WrapperMode, ArgumentsAndTheSameType) {
    TVAPI_CONTEXT h = Open();
    EXPECT_EQ(SetWrapperMode(h, 3, 0, &quality), TVAPI_E_RANGE);
    EXPECT_EQ(SetWrapperMode(h, 2, 0, nullptr), TVAPI_E_NOOUTPUT);
    EXPECT_EQ(SwitchEngine(h, 2, nullptr), TVAPI_E_SWITCH);
    EXPECT_EQ(SwitchEngine(nullptr, 1, nullptr), TVAPI_E_NOHANDLE);
    script.ClearLog();
    EXPECT_EQ(SetWrapperMode(h, 1, 0, nullptr), TVAPI_OK);
    EXPECT_EQ(SwitchEngine(h, 1, nullptr), TVAPI_OK);
    EXPECT_TRUE(script.Log().empty());
    EXPECT_EQ(script.Alive(1), 1);
    // Anything but live capture stays.
    TVAPI_SURF_FORMAT f;
    ASSERT_EQ(InitTVSurf(h, &f), TVAPI_OK);
    EXPECT_EQ(SetWrapperMode(h, 2, 0, &quality), TVAPI_E_STATE);
    EXPECT_EQ(EngineType(h), 1);
    EXPECT_EQ(UnintializeTVAPI(h), TVAPI_OK);
    EXPECT_EQ(script.Alive(1), 0);
}

TEST_F(WrapperMode, TwentyKeptValuesCrossASwitch) {
    TVAPI_CONTEXT h = Open();
    KeptSettings set{0x100, 0x200, 0x300, 5130, 1, 2, 3, 4, 0, 1, 0, {10, 20, 30, 40}, 62, 2, 8, 4, 5};
    With(h, [&](Context& c) { c.engine->RestoreSettings(&set); });
    ASSERT_EQ(SetWrapperMode(h, 2, 0, &quality), TVAPI_OK);
    // Fetched after the switch, which destroys the type 1 engine and would leave an earlier
    // pointer dangling.
    FakeEngine* vr = Engine(h);
    ASSERT_EQ(vr->engineType, 2);
    KeptSettings got{};
    ASSERT_EQ(vr->SaveSettings(&got), TVAPI_OK);
    EXPECT_TRUE(got == set);
    EXPECT_EQ(vr->quality, 4);
    EXPECT_EQ(script.Alive(1), 0);
    EXPECT_EQ(State(h), 0) << "an idle context stays idle";
    EXPECT_EQ(UnintializeTVAPI(h), TVAPI_OK);
}

TEST_F(WrapperMode, PreviewMovesToTheNewEngine) {
    TVAPI_CONTEXT h = Previewing();
    ASSERT_EQ(SetWrapperMode(h, 2, 0, &quality), TVAPI_OK);
    ExpectPreviewingAgain(h, 2);
    EXPECT_EQ(script.Count("1:StopPreview"), 1);
    EXPECT_EQ(script.Count("1:CloseTVCapture"), 1);
    // The free space is asked for once on the way to type 2; with none left, the disc full case
    // below expects the same switch to fail.
    EXPECT_EQ(script.Count("2:GetMediaRemain"), 1);
    EXPECT_EQ(UnintializeTVAPI(h), TVAPI_OK);
}

// Each way a switch from a preview can fail, and what the context has after.
TEST_F(WrapperMode, FailedSwitchesLeaveTheOldEnginePreviewing) {
    constexpr int32_t kVRError = 0x00230105;
    // Errors pass differently by direction: a type 2 engine's own code comes back unchanged, as
    // with kVRError, while a type 1 failure such as 0x77 or 48 is reported as TVAPI_E_SWITCH.
    struct Case {
        const char* what;
        int32_t from, to;
        std::function<void(FakeEngineScript&)> script;
        int32_t want;
    } cases[] = {
        {"DVD-VR engine cannot be made", 1, 2, [](auto& s) { s.FailNextCreation(2, kVRError); }, kVRError},
        {"DVD-VR engine cannot be allocated", 1, 2, [](auto& s) { s.FailNextCreation(2, kCreateNull); },
         TVAPI_E_SWITCH},
        {"DVD-VR preview fails", 1, 2, [](auto& s) { s.SetResult("StartPreview", kVRError, 2); }, kVRError},
        {"disc full", 1, 2, [](auto& s) { s.SetMediaRemain(0); }, TVAPI_E_VR_DISCFULL},
        {"DirectShow engine cannot be made", 2, 1, [](auto& s) { s.FailNextCreation(1, 0x77); }, TVAPI_E_SWITCH},
        {"DirectShow preview fails", 2, 1, [](auto& s) { s.SetResult("SetChannel", 48, 1); }, TVAPI_E_SWITCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The preset must be set before Previewing() opens the context. Both branches set it, so a
        // case does not depend on what the one before left.
        if (c.from == 2) SetWrapperMode(nullptr, 2, 0, &quality);
        else SetWrapperMode(nullptr, 1, 0, nullptr);
        TVAPI_CONTEXT h = Previewing();
        ASSERT_EQ(EngineType(h), c.from);
        // The failure is set only now, since Previewing() must first succeed. Scripted call
        // results name the target's type, so the return to the old engine still works.
        c.script(script);
        EXPECT_EQ(SetWrapperMode(h, c.to, 0, &quality), c.want);
        // The case is picked by its text, so this string must stay equal to the table's entry, or
        // the case would expect a running preview.
        if (std::string(c.what) == "DVD-VR engine cannot be allocated") {
            // The engine of the type before is back, idle.
            EXPECT_EQ(EngineType(h), c.from);
            EXPECT_EQ(State(h), TVAPI_STATE_IDLE);
        } else {
            ExpectPreviewingAgain(h, c.from);
        }
        EXPECT_EQ(script.Alive(c.to) + script.Alive(c.from), 1);
        EXPECT_EQ(UnintializeTVAPI(h), TVAPI_OK);
        // Without this, the forced StartPreview failure of type 2 would also hit the later cases
        // that begin on a type 2 preview.
        script.ClearResults();
        script.SetMediaRemain(100);
    }
}

TEST_F(WrapperMode, NoEngineLeftWhenBothTypesFail) {
    TVAPI_CONTEXT h = Previewing();
    // The second failure meets the attempt to go back to type 1, so the caller gets TVAPI_E_SWITCH
    // instead of 0x99.
    script.FailNextCreation(2, 0x99);
    script.FailNextCreation(1, 0x98);
    EXPECT_EQ(SetWrapperMode(h, 2, 0, &quality), TVAPI_E_SWITCH);
    EXPECT_EQ(EngineType(h), 0);
    EXPECT_EQ(StartPreview(h), TVAPI_E_STATE);
    EXPECT_EQ(InitTVCapture(h, 1, 2, 1), TVAPI_E_NOENGINE);
    // Having lost its engine, the context cannot get one by another switch; closing it still
    // succeeds.
    EXPECT_EQ(SetWrapperMode(h, 1, 0, nullptr), TVAPI_E_NOENGINE);
    EXPECT_EQ(script.Alive(1) + script.Alive(2), 0);
    EXPECT_EQ(UnintializeTVAPI(h), TVAPI_OK);
}

TEST_F(WrapperMode, PresetChoosesTheEngineOfLaterContexts) {
    uint16_t q = 7;
    ASSERT_EQ(SetWrapperMode(nullptr, 2, 0, &q), TVAPI_OK);
    TVAPI_CONTEXT h = Open();
    EXPECT_EQ(EngineType(h), 2);
    EXPECT_EQ(Engine(h)->quality, 7);
    EXPECT_EQ(Engine(h)->dvdDriveIndex, kDriveIndex);
    EXPECT_EQ(script.Alive(1), 0);
    // A preset engine that cannot be made fails the initialisation.
    script.FailNextCreation(2, 0x4321);
    TVAPI_CONTEXT h2 = nullptr;
    EXPECT_EQ(InitializeTVAPIEx(&h2, 1, kWindow), 0x4321);
    EXPECT_EQ(h2, nullptr);
    EXPECT_EQ(script.Alive(1) + script.Alive(2), 1);
    EXPECT_EQ(UnintializeTVAPI(h), TVAPI_OK);
}

// Calls on several threads while one thread keeps switching engines and
// another opens and closes contexts: every answer is one a caller can get.
TEST_F(WrapperMode, KisoApiThreadsDuringEngineSwitches) {
    TVAPI_CONTEXT h = Previewing();
    // Set after the 150th switch, it ends the other threads' loops, so the switching thread
    // decides how long the test runs.
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < 150; ++i) {
            // The context begins on type 1, so i = 0 asks for 2 and i = 1 for 1: after a success
            // the next call is a real change.
            int32_t type = i % 2 == 0 ? 2 : 1;
            int32_t r = SetWrapperMode(h, type, 0, &quality);
            EXPECT_TRUE(r == TVAPI_OK || r == TVAPI_E_STATE) << r;
        }
        stop = true;
    });
    for (int t = 0; t < 3; ++t) {
        // t is captured by value because the loop variable changes while the thread runs; the
        // threads tune channels 5, 6 and 7.
        threads.emplace_back([&, t] {
            int32_t mode = 0, a = 0, b = 0;
            uint32_t mask = 0;
            while (!stop) {
                std::set<int32_t> ok{TVAPI_OK, TVAPI_E_STATE};
                EXPECT_TRUE(ok.count(SetChannel(h, 5 + t, 5 + t)));
                EXPECT_TRUE(ok.count(GetInputMode(h, &mode)));
                // Drive and disc queries must succeed even in the middle of a switch, while the
                // calls around them may get TVAPI_E_STATE.
                EXPECT_EQ(EnumDrives(h, &mask), TVAPI_OK);
                EXPECT_EQ(mask, 8u);
                EXPECT_EQ(GetMediaRemain(h, &a, &b), TVAPI_OK);
                EXPECT_TRUE(ok.count(SetVideoWindowPos(h, t, t, 100, 100)));
            }
        });
    }
    threads.emplace_back([&] {
        while (!stop) {
            TVAPI_CONTEXT other = nullptr;
            if (InitializeTVAPIEx(&other, 1, kWindow) == TVAPI_OK) {
                EXPECT_EQ(SetChannel(other, 1, 1), TVAPI_E_STATE);
                EXPECT_EQ(UnintializeTVAPI(other), TVAPI_OK);
            }
        }
    });
    for (auto& th : threads) th.join();
    EXPECT_EQ(UnintializeTVAPI(h), TVAPI_OK);
    EXPECT_EQ(script.Alive(1) + script.Alive(2), 0);
}

// Closing a context while other threads still call it.
TEST_F(WrapperMode, KisoApiThreadsCloseWhileCalling) {
    TVAPI_CONTEXT h = Previewing();
    // Lets the close wait until all three threads have started, so that it can overlap with their
    // calls.
    std::atomic<int> running{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            ++running;
            for (int i = 0; i < 2000; ++i) {
                int32_t r = SetWrapperMode(h, i % 2 ? 1 : 2, 0, &quality);
                // TVAPI_E_NOHANDLE is accepted because the main thread closes h during the loop;
                // it is final, so the thread stops at it.
                EXPECT_TRUE(r == TVAPI_OK || r == TVAPI_E_NOHANDLE) << r;
                if (r == TVAPI_E_NOHANDLE) break;
            }
        });
    }
    while (running < 3) std::this_thread::yield();
    EXPECT_EQ(UnintializeTVAPI(h), TVAPI_OK);
    for (auto& th : threads) th.join();
    EXPECT_EQ(StartPreview(h), TVAPI_E_NOHANDLE);
    EXPECT_EQ(script.Alive(1) + script.Alive(2), 0);
}

}  // namespace
}  // namespace kiso::tvapi::testing
