// The viewer's application object: start-up in order, single instance on
// the machine, and the main window run modally for the viewer's whole life.
#pragma once

#include "tv/app/main_module.h"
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

// Parses the viewer's command line into the option block; answers the start
// flag word. (For now it takes no options: 0x10000.)
uint32_t ParseCommandLine(int argc, char** argv, StartOptions& options);

struct AppHooks {
    std::function<bool()> is_admin;            // empty: user::IsAdministrator
    power::KeepAwake* keep_awake = nullptr;    // null: the desktop's keep-awake
    std::function<int(CKISO_MainModule&)> run_main;  // empty: DoModal
    std::function<void(bool)> front_lamp;      // empty: no lamp
    MainEnvironment main;                      // what the main window runs on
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
