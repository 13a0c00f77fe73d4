// Test support for the viewer's main window: a sandboxed home with the
// installation's values and one station, and the main window run on the
// fake engine, mixer, power events and disc arrivals of this thread.
#pragma once

#include <gtest/gtest.h>

#include "platform/clock/clock.h"
#include "platform/mixer/fake_mixer.h"
#include "platform/msg/message_queue.h"
#include "platform/paths/paths.h"
#include "platform/power/fakes.h"
#include "platform/process/autostart.h"
#include "platform/qt/message_loop.h"
#include "platform/testing/temp_home.h"
#include "tv/api/api_context.h"
#include "tv/api/tests/fake_engine.h"
#include "tv/app/disc_arrivals.h"
#include "tv/app/main_module.h"
#include "tv/app/input_selector.h"
#include "tv/app/registry_key.h"
#include "tv/app/settings_store.h"
#include "tv/app/startup_check.h"
#include "tv/app/tests/viewer_test_support.h"
#include "tv/app/viewer_mixer.h"

#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kiso::tvapp::test {

using Lines = std::vector<std::string>;

// A fresh home and machine lock folder, with the installation's values: the
// timer's class and no skin file named, so that our default skin beside the
// program is taken; without a skin, a skin file that is not there.
struct ModuleSandbox {
    testing::TempHome home;
    std::string machine = home.path() + "/machine";
    std::string config = home.path() + "/config";
    explicit ModuleSandbox(bool with_skin = true) {
        std::filesystem::create_directories(machine);
        ::setenv("KISO_MACHINE_LOCKS", machine.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        // The timer's start-up entry is there, so no question is asked.
        process::AutostartEntry e;
        e.name = kTimerAutostartName;
        e.exec = {home.path() + "/kisoTimer"};
        process::WriteAutostartEntry(kTimerAutostartId, e, process::AutostartScope::User);
        CSettingsStore::ForgetCachedValues();
        CRegistryKey common("Software\\Corvane\\KQ-Kiso\\Common");
        common.CreateKey(kRootLocalMachine);
        if (!with_skin) common.WriteString(kRootLocalMachine, "skin_qss", home.path() + "/missing.qss");
        CRegistryKey app("Software\\Corvane\\KQ-Kiso\\AppPath");
        app.CreateKey(kRootLocalMachine);
        app.WriteString(kRootLocalMachine, "APP_TMCLSNAME", kTimerWindowClass);
        test::WriteTestStation();
    }
    ~ModuleSandbox() {
        ::unsetenv("KISO_MACHINE_LOCKS");
        ::unsetenv("XDG_CONFIG_HOME");
        CSettingsStore::ForgetCachedValues();
    }
};

class FakeDiscArrivals final : public DiscArrivals {
public:
    FakeDiscArrivals() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~FakeDiscArrivals() override { ::close(fd_); }
    int fd() const override { return fd_; }
    std::vector<uint32_t> Take() override {
        uint64_t n;
        (void)!::read(fd_, &n, sizeof n);
        return std::exchange(pending_, {});
    }
    void Push(uint32_t mask) {
        pending_.push_back(mask);
        const uint64_t one = 1;
        (void)!::write(fd_, &one, sizeof one);
    }

private:
    int fd_;
    std::vector<uint32_t> pending_;
};

// A main window on fakes, run on this thread's queue; its engine is the
// fake engine (whose drive query answers `drive_index`, -1 none) and its
// mixer the in-memory one; with `fake_timers` the queue's timers run on the
// fake clock.
struct Harness {
    mixer::FakeMixer mixer_fake;
    tvapi::testing::FakeEngineScript script;
    tvapi::testing::ScopedFakeEngines engines;
    Journal journal;
    power::FakeSuspendRefusal refusal;
    power::FakePowerEvents power;
    power::FakeScreenSaverInhibit screen_saver;
    power::FakeKeepAwake idle_timers;
    FakeDiscArrivals discs;
    FixedScreenSource screen{{1024, 768, 32}};
    clock::FakeClock clock;
    // Timers of this thread (the panels' among them) run on `clock`, not
    // in real time; the test advances it and dispatches.
    bool timers_on_fake_clock = false;
    msg::MessageQueue queue{timers_on_fake_clock ? static_cast<clock::Clock&>(clock) : clock::SystemClock()};
    qt::QtMessageLoop loop{queue};
    std::unique_ptr<CKISO_MainModule> module;
    // What the free-space query answers; empty: the file system's own.
    std::function<std::optional<uint64_t>(const std::string&)> free_bytes;
    bool refusing_while_running = false;
    bool muted_while_running = false;
    // What the programme query finds; empty: the guide's library.
    std::function<std::optional<ProgrammeNow>(int)> programme_now;
    // The window in front; empty: the application's active window.
    std::function<const QWidget*()> foreground;

    explicit Harness(int32_t drive_index = -1, bool fake_timers = false)
        : engines(script, drive_index), timers_on_fake_clock(fake_timers) {
        tvapi::ClearPresetForTests();
        MainEnvironment env;
        env.journal = &journal;
        env.suspend_refusal = &refusal;
        env.power_events = &power;
        env.screen_saver = &screen_saver;
        env.idle_timers = &idle_timers;
        env.disc_arrivals = &discs;
        env.screen = &screen;
        env.clock = &clock;
        env.is_admin = [] { return true; };
        env.free_bytes = [this](const std::string& p) { return free_bytes ? free_bytes(p) : paths::FreeBytes(p); };
        env.programme_now = [this](int display) -> std::optional<ProgrammeNow> {
            return programme_now ? programme_now(display) : std::nullopt;
        };
        env.foreground = [this]() -> const QWidget* { return foreground ? foreground() : nullptr; };
        module = std::make_unique<CKISO_MainModule>(env);
        module->SetStart(nullptr, 0x10000, nullptr);
    }
    ~Harness() {
        module.reset();
        CloseMixer();  // a start-up that failed leaves the line open, as a process does
        tvapi::ClearPresetForTests();
    }
    // Whether the engine calls appear in this order (others between).
    bool EngineCalled(const Lines& in_order) {
        const Lines log = script.Log();
        size_t at = 0;
        for (const auto& want : in_order) {
            while (at < log.size() && log[at] != want) ++at;
            if (at++ >= log.size()) return false;
        }
        return true;
    }
    // Runs the dialog; `while_running` is called once the loop runs, then
    // the window is closed.
    int Run(std::function<void()> while_running = {}) {
        // The timer goes with this call when start-up ends the dialog
        // before its loop runs.
        QTimer start;
        start.setSingleShot(true);
        QObject::connect(&start, &QTimer::timeout, [&] {
            // A command of the start-up may pump messages: the body waits
            // for the start-up's end.
            if (!module->app_state().startup_done) {
                start.start(0);
                return;
            }
            refusing_while_running = refusal.refusing();
            muted_while_running = mixer_fake.Snapshot().muted;
            if (while_running) while_running();
            msg::PostMessage(module->window(), msg::WM_CLOSE, 0, 0);
        });
        start.start(0);
        return module->DoModal();
    }
    // The calls, without construction and destruction.
    Lines Calls() const {
        Lines out;
        for (const auto& l : journal.lines())
            if (l[0] != '+' && l[0] != '-') out.push_back(l);
        return out;
    }
    // The calls from `first` up to and including `last`.
    Lines Between(const std::string& first, const std::string& last) const {
        Lines all = Calls(), out;
        bool in = false;
        for (const auto& l : all) {
            if (l == first) in = true;
            if (in) out.push_back(l);
            if (in && l == last) break;
        }
        return out;
    }
};

// The sandbox for the commands that switch modes and record: the
// recording folder in the home, the installation's stream configurations
// and short settle waits.
struct CommandSandbox {
    ModuleSandbox sb;
    CommandSandbox() {
        CRegistryKey(keys::kCommon).WriteString(kRootLocalMachine, "recpath", sb.home.path());
        CRegistryKey cfg(keys::kStreamCfg);
        cfg.CreateKey(kRootLocalMachine);
        for (const char* name : {"L_High", "L_Normal", "L_Economy", "T_High", "T_Normal", "T_Economy"})
            cfg.WriteString(kRootLocalMachine, name, "720,480,6000,224,6500");
        CRegistryKey custom(keys::kCustom);
        custom.CreateKey(kRootLocalMachine);
        custom.WriteDword(kRootLocalMachine, "wt_chchange", 1);
        custom.WriteDword(kRootLocalMachine, "wt_opninput", 1);
        CSettingsStore::ForgetCachedValues();
    }
};

// The control mask's two words on the main panel's buttons.
inline void EnableProtocolButtons(CKISO_MainModule& m, uint64_t mask) {
    m.main_panel().SetButtonEnables(static_cast<uint32_t>(mask), static_cast<uint32_t>(mask >> 32));
}

// The main window running on the fake engine in `mode` (live TV unless
// given) with every button enabled; `body` runs inside its loop.
inline void RunLive(Harness& h, const std::function<void()>& body, int mode = kEngineLive) {
    h.Run([&] {
        ASSERT_GE(h.module->controller().ChangeMode(mode), 0);
        EnableProtocolButtons(*h.module, ~uint64_t(0));
        h.module->parts().commands.clear();
        body();
    });
}

// The main window running in engine `mode` with every button enabled (the
// timeshift set up first on the current channel, the tuner as input);
// `body` runs inside its loop.
inline void RunInMode(Harness& h, const std::function<void()>& body, int mode = kEngineLive) {
    h.Run([&] {
        if (mode == kEngineTimeshift) h.module->controller().SetTimeShiftQuality(1, 1, 1, kQualityNormal);
        ASSERT_GE(h.module->controller().ChangeMode(mode), 0);
        h.module->app_state().SetMode(mode);
        h.module->app_state().input_kind = kInputTuner;
        EnableProtocolButtons(*h.module, ~uint64_t(0));
        h.module->parts().commands.clear();
        body();
    });
}

}  // namespace kiso::tvapp::test
