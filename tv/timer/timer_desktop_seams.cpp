/*
 * Connects the timer to the real desktop: message timers, the viewer and guide windows, message
 * boxes, process start and the guide manager library. No window or library is kept between calls;
 * each call looks it up or opens it anew, so a viewer that has started or ended since is noticed.
 * When the other side is missing, the calls answer false or 0.
 */
#include "tv/timer/timer_desktop_seams.h"

#include "platform/dynlib/dynlib.h"
#include "platform/endpoint/endpoint.h"
#include "platform/msg/message_queue.h"
#include "platform/process/spawn.h"
#include "platform/qt/message_box.h"
#include "tv/app/named_mutex.h"
#include "tv/kiso_guidemgr.h"
#include "tv/timer/timed_message_dlg.h"
#include "tv/timer/timer_app.h"
#include "tv/timer/timer_strings.h"

namespace kiso::timer {
namespace {

constexpr const char* kGuideManagerLibrary = "KISO_GUIDEMGR.dll";
// Where the timer's timed boxes put their buttons.
constexpr int kTimedSingleX = 210, kTimedFirstX = 145, kTimedSecondX = 245, kTimedButtonsY = 80;

}  // namespace

void DesktopTimerSeams::SetTimer(uint64_t id, uint32_t ms) { msg::SetTimer(window_, id, ms); }
void DesktopTimerSeams::KillTimer(uint64_t id) { msg::KillTimer(window_, id); }

bool DesktopTimerSeams::ViewerExists() { return FindViewerWindow() != nullptr; }

intptr_t DesktopTimerSeams::SendToViewer(uint32_t message, uintptr_t wparam, intptr_t lparam) {
    auto viewer = FindViewerWindow();
    // 0 stands both for no viewer and for a viewer that answered 0.
    return viewer ? viewer->Send(message, msg::WParam(wparam), msg::LParam(lparam)) : 0;
}

bool DesktopTimerSeams::GuideRunning() { return FindGuideWindow() != nullptr; }

bool DesktopTimerSeams::TimerLockHeld() { return tvapp::IsNamedMutexHeld(kViewerTimerLockName, 1); }

bool DesktopTimerSeams::LaunchViewer(const std::vector<std::string>& argv) {
    process::SpawnOptions options;
    options.detached = true;
    process::Process p;
    // True means only that the process has started; its window comes later, and WaitForViewer
    // looks for that.
    return process::Spawn(argv, options, &p) == process::SpawnResult::Ok;
}

bool DesktopTimerSeams::WaitForViewer(uint32_t timeout_ms) { return WaitForViewerWindow(timeout_ms) != nullptr; }

int DesktopTimerSeams::ShowBox(const std::string& caption, const std::string& text, uint32_t style,
                               uint32_t timeout_ms) {
    if (timeout_ms == 0) return qt::MessageBox(nullptr, text, caption, style);
    // A box that closes itself is the timer's own.
    CTimedMessageDlg box(nullptr, std::string(TimerString(kMsgYes)), std::string(TimerString(kMsgNo)));
    box.SetTimeout(timeout_ms);
    // The box knows only button and icon bits, so higher ones are cut off (0x1034 becomes 0x34)
    // and the topmost flags are read from the full style below. Running out of time answers IDOK.
    box.SetContent(caption, text, style & 0xFF, qt::IDOK);
    // Buttons 25 high at y 80 end at 105, below the text, which ends at 70, and inside the box's
    // 120.
    box.SetButtonPositions(kTimedSingleX, kTimedButtonsY, kTimedFirstX, kTimedButtonsY, kTimedSecondX, kTimedButtonsY);
    if (style & (qt::MB_SYSTEMMODAL | qt::MB_TOPMOST)) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    return box.DoModal();
}

int DesktopTimerSeams::ManagerDelete(int tree, int number) {
    dynlib::Library lib;
    // decltype takes the signature from the header, so the pointer follows its declaration.
    decltype(&KISO_GUIDEMGR_16) remove = nullptr;
    if (lib.Open(kGuideManagerLibrary) != dynlib::Result::Ok ||
        lib.Function("KISO_GUIDEMGR_16", remove) != dynlib::Result::Ok || !remove)
        return 0;
    return remove(tree, number);
}

int DesktopTimerSeams::NextReservationMinutes(uint8_t respri, int32_t& minutes) {
    dynlib::Library lib;
    decltype(&KISO_GUIDEMGR_18) next = nullptr;
    if (lib.Open(kGuideManagerLibrary) != dynlib::Result::Ok ||
        lib.Function("KISO_GUIDEMGR_18", next) != dynlib::Result::Ok || !next)
        return 0;
    // respri is this function's own copy, so a write through the pointer doesn't reach the caller.
    // minutes stays untouched when the library or the export is missing.
    return next(&respri, &minutes, 0, 0, 0, 0);
}

}  // namespace kiso::timer
