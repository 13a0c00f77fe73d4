// The viewer's application object: start-up in order, single instance on
// the machine, and the main window run modally for the viewer's whole life.
#pragma once

#include "tv/app/named_mutex.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kiso::power {
class KeepAwake;
}

namespace kiso::tvapp {

// Names shared with the other programs of the suite.
inline constexpr const char* kViewerMutex = "Lumora Main Application Mutex";              // machine
inline constexpr const char* kMessageOnceMutex = "Lumora Main SinglePermissionMsg Mutex";  // user
inline constexpr const char* kTimerLockMutex = "Lumora Main TimerLock Mutex";              // machine
inline constexpr const char* kTimerWindowClass = "Lumora Timer Application 1.0";
inline constexpr const char* kMainWindowClass = "#32770";
inline constexpr const char* kMainWindowTitle = "Lumora";

// Start flags.
inline constexpr uint32_t kStartNoArguments = 0x10000;
inline constexpr uint32_t kStartNetworkModel = 0x10000000;

// The option block the command line fills.
struct StartOptions {
    std::array<uint8_t, 256> bytes{};
};

// Parses the viewer's command line into the option block; answers the start
// flag word. (For now it takes no options: 0x10000.)
uint32_t ParseCommandLine(int argc, char** argv, StartOptions& options);

// The main window. Until the whole window is built this is a plain dialog
// titled "Lumora" that other programs can find, bring to the front and
// close.
class CKISO_MainModule {
public:
    CKISO_MainModule() = default;
    void SetStart(const StartOptions& options, uint32_t flags, CNamedMutex* single_instance) {
        options_ = options;
        flags_ = flags;
        single_instance_ = single_instance;
    }
    uint32_t flags() const { return flags_; }
    // Runs the dialog until it ends; answers its result code.
    int DoModal();

private:
    StartOptions options_{};
    uint32_t flags_ = 0;
    CNamedMutex* single_instance_ = nullptr;
};

struct AppHooks {
    std::function<bool()> is_admin;            // empty: user::IsAdministrator
    power::KeepAwake* keep_awake = nullptr;    // null: the desktop's keep-awake
    std::function<int(CKISO_MainModule&)> run_main;  // empty: DoModal
    std::function<void(bool)> front_lamp;      // empty: no lamp
};

class CKISO_App {
public:
    explicit CKISO_App(AppHooks hooks = {}) : hooks_(std::move(hooks)) {}
    // Does all the viewer's work; answers 0 when the viewer is to end.
    int InitInstance(int argc, char** argv);

private:
    // 1 when the viewer may run (steps up to the single-instance mutex).
    bool MayRun(CNamedMutex& single_instance);

    AppHooks hooks_;
};

}  // namespace kiso::tvapp
