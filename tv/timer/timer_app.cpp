/*
 * Decides at start-up whether this process is to be the timer and in which mode, and finds the
 * windows of the viewer and guide programs. InitInstance takes the named mutex before anything
 * else, then reads the model and calls the quality setter. The window lookups share one helper
 * that reads class and title from the registry on each call, so a changed value counts from the
 * next lookup.
 */
#include "tv/timer/timer_app.h"

#include <string>

#include "platform/dynlib/dynlib.h"
#include "platform/registry/registry.h"
#include "tv/timer/reservation_plan.h"
#include "tv/timer/timer_frame.h"

namespace kiso::timer {
namespace {

constexpr size_t kModelChars = 99;  // a 100-byte buffer
constexpr const char* kViewerAppPathKey = "Software\\Corvane\\KQ-Kiso\\AppPath";
constexpr const char* kGuideAppPathKey = "Software\\Gemstar\\GuidePlus\\QELKISO\\AppPath";

}  // namespace

int IsCairnModel() {
    reg::Key key;
    std::string model;
    if (reg::Key::Open(reg::Root::LocalMachine, kTimerCommonKey, key) != reg::kOk ||
        key.QueryString("Model", model) != reg::kOk)
        return 0;
    // The cut can't make another value match: what remains is 99 characters against five.
    if (model.size() > kModelChars) model.resize(kModelChars);
    return model == "Cairn" ? 1 : 0;
}

namespace {

// The window named by an AppPath key's class and title values (no title:
// any); the defaults stand for values that are missing.
// With a wait, looks until the window appears or the time has passed.
std::unique_ptr<endpoint::RemoteWindow> FindAppPathWindow(const char* key_path, std::string window_class,
                                                          std::string title, uint32_t wait_ms = 0) {
    reg::Key key;
    if (reg::Key::Open(reg::Root::LocalMachine, key_path, key) == reg::kOk) {
        // Both arrive holding the defaults; a value that is present replaces them, even an empty
        // one.
        key.QueryString("APP_CLSNAME", window_class);
        key.QueryString("APP_WNDNAME", title);
    }
    if (window_class.empty()) return nullptr;
    const std::optional<std::string> wanted = title.empty() ? std::nullopt : std::optional<std::string>(title);
    // The values are read once before the wait, so a change during it is not seen.
    return wait_ms ? endpoint::WaitForWindow(window_class, wanted, wait_ms) : endpoint::FindWindow(window_class, wanted);
}

}  // namespace

std::unique_ptr<endpoint::RemoteWindow> FindViewerWindow() {
    return FindAppPathWindow(kViewerAppPathKey, "Lumora MainApp WndClass", "Lumora");
}

std::unique_ptr<endpoint::RemoteWindow> WaitForViewerWindow(uint32_t timeout_ms) {
    return FindAppPathWindow(kViewerAppPathKey, "Lumora MainApp WndClass", "Lumora", timeout_ms);
}

std::unique_ptr<endpoint::RemoteWindow> FindGuideWindow() { return FindAppPathWindow(kGuideAppPathKey, {}, {}); }

void ApplyQualitySetter() {
    dynlib::Library lib;
    if (lib.Open("KISO_QUALSET.dll") != dynlib::Result::Ok) return;
    void (*set_hq)() = nullptr;
    if (lib.Function("SetHQ", set_hq) == dynlib::Result::Ok && set_hq) set_hq();
}

int CKISO_TimerApp::InitInstance() {
    // A member, so that the mutex lasts as long as the application object. A second timer leaves
    // here, before it can call SetHQ.
    if (mutex_.Create(kTimerMutexName, 1) == 0) return 0;
    mode_ = IsCairnModel() ? kModeNetworkRecorder : kModeNormal;
    ApplyQualitySetter();
    return 1;
}

}  // namespace kiso::timer
