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
namespace kiso::qt {
class DialogCloser;
}

namespace kiso::tvapp {

struct AppHooks {
    std::function<bool()> is_admin;            // empty: user::IsAdministrator
    power::KeepAwake* keep_awake = nullptr;    // null: the desktop's keep-awake
    std::function<int(CKISO_MainModule&)> run_main;  // empty: DoModal
    std::function<void(bool)> front_lamp;      // empty: no lamp
    MainEnvironment main;                      // what the main window runs on
    // Called when a close request (main.close_request_fd) ends the viewer
    // before its main window runs; the boxes open then are closed.
    std::function<void()> start_cancelled;
};

class CKISO_App {
public:
    explicit CKISO_App(AppHooks hooks = {});
    ~CKISO_App();
    CKISO_App(const CKISO_App&) = delete;
    CKISO_App& operator=(const CKISO_App&) = delete;
    // Does all the viewer's work; answers 0 when the viewer is to end.
    int InitInstance(int argc, char** argv);
    // The command line after the program's name into the option block;
    // answers the start flag word (0x10000 after an unsupported option,
    // which is reported).
    static uint32_t ParseStartOptions(int argc, char** argv, StartOptionBlock& block);

private:
    // 1 when the viewer may run (steps up to the single-instance mutex).
    bool MayRun(CNamedMutex& single_instance);

    void CancelStart();

    AppHooks hooks_;
    bool start_cancelled_ = false;
    std::unique_ptr<qt::DialogCloser> closer_;
};

}  // namespace kiso::tvapp
