/*
 * Finds the windows of related programs and posts them what the viewer is doing. Windows are
 * looked up afresh for each call, so a program that starts or ends between two calls is noticed
 * without any bookkeeping. Notifications go out as registered messages, whose numbers both sides
 * derive from the same name. Waiting for a sibling tool happens on a detached thread that reports
 * back by a message and a future. The remaining functions leave values in the registry for sibling
 * tools or remember small facts for the viewer.
 */
#include "tv/app/external_wnd_manager.h"

#include "platform/endpoint/endpoint.h"
#include "platform/msg/message_queue.h"
#include "tv/app/main_module.h"
#include "tv/app/named_mutex.h"
#include "tv/app/registry_key.h"
#include "tv/app/settings_store.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

namespace kiso::tvapp {
namespace {

constexpr const char* kPanelKey = "SOFTWARE\\Tessari\\qPane";
constexpr const char* kRemoconKey = "SOFTWARE\\Tessari\\Remocon";
constexpr const char* kGuideKey = "Software\\Gemstar\\GuidePlus\\QELKISO\\AppPath";
constexpr const char* kCastlaneViewClass = "KQCASTLANE_VIEW_WINDOW_";
constexpr const char* kCooperationKey = "SOFTWARE\\Corvane\\Discfun\\Cooperation";
constexpr const char* kSuiteKey = "Software\\Corvane\\Hearthsuite\\MainFrame";
constexpr const char* kCastlaneSettingsKey = "Software\\Corvane\\KQ-Castlane\\Settings";

std::string MachineString(const char* key, const char* name) {
    std::string out;
    if (!CRegistryKey(key).ReadString(kRootLocalMachine, name, 259, out)) return {};
    return out;
}

// A window by the class and title values under `key`; each value counts
// only when present and not empty, and there is no window without a class.
std::unique_ptr<endpoint::RemoteWindow> FindByValues(const char* key, const char* class_name, const char* title_name) {
    // The class is required and the title only narrows the search: with a class value and an empty
    // title value, the window is looked up by class alone.
    const std::string cls = MachineString(key, class_name);
    if (cls.empty()) return nullptr;
    std::optional<std::string> title;
    if (title_name) {
        std::string t = MachineString(key, title_name);
        if (!t.empty()) title = std::move(t);
    }
    return endpoint::FindWindow(cls, title);
}

bool PostNamed(endpoint::RemoteWindow& to, const char* name, msg::WParam wparam) {
    return to.Post(msg::RegisterWindowMessage(name), wparam, 0);
}

// The panel's window told one notification: 1 posted, 0 without the window.
int NotifyPanel(const char* name, msg::WParam wparam) {
    auto panel = CKISO_ExternalWndManager::FindPanelWindow();
    // A post that fails gives 0 just as a missing window does, so callers cannot tell the two
    // apart.
    return panel && PostNamed(*panel, name, wparam) ? 1 : 0;
}

// After the first look it holds 0 for absent or 1 for found. Two threads that both still see -1
// merely do the same look twice.
std::atomic<int> g_sd_conv_installed{-1};  // -1 not looked at yet

}  // namespace

// The remote control is told first and regardless of the panel. The result is 1 only when both
// windows are found; with the remote control alone it is 0 although the message was posted to it,
// so 0 does not mean that nobody was told.
int CKISO_ExternalWndManager::NotifyExecApplication() {
    Call("NotifyExecApplication");
    constexpr const char* kName = "Corvane_Kiso_Notify_ExecApplication";
    int found_remocon = 0;
    if (auto remocon = FindRemoconWindow()) {
        found_remocon = 1;
        PostNamed(*remocon, kName, 0);
    }
    auto panel = FindPanelWindow();
    if (!panel) return 0;
    // Set only after a successful post, and nothing in this class clears it again.
    if (PostNamed(*panel, kName, 0)) panel_notified_ = true;
    return found_remocon;
}

int CKISO_ExternalWndManager::NotifyInputChange(int input_kind, int display_channel) {
    auto panel = FindPanelWindow();
    if (!panel) return 0;
    // The results of the posts are not looked at, so 1 from this method means that the panel was
    // found. Kind 1 with channel 8 posts the input mode 1 and then the channel 8; kind 2 posts the
    // input mode alone.
    PostNamed(*panel, "Corvane_Kiso_Notify_ChangeInputMode", static_cast<msg::WParam>(input_kind));
    if (input_kind == 1)
        PostNamed(*panel, "Corvane_Kiso_Notify_ChangeChannel", static_cast<msg::WParam>(display_channel));
    return 1;
}

int CKISO_ExternalWndManager::NotifyCounterOn() { return NotifyPanel("Corvane_Kiso_Notify_CounterOn", 0); }
int CKISO_ExternalWndManager::NotifyCounterOff() { return NotifyPanel("Corvane_Kiso_Notify_CounterOff", 0); }
int CKISO_ExternalWndManager::NotifyCounterValue(int value) {
    // The sign is dropped, so -90 goes out as 90. Widening to 64 bits before the negation matters
    // for the smallest int, whose positive counterpart does not fit an int.
    const int64_t magnitude = value < 0 ? -static_cast<int64_t>(value) : value;
    return NotifyPanel("Corvane_Kiso_Notify_CounterValue", static_cast<msg::WParam>(magnitude));
}
int CKISO_ExternalWndManager::NotifyModeChange(int mode) {
    return NotifyPanel("Corvane_Kiso_Notify_ChangeKisoMode", static_cast<msg::WParam>(mode));
}

std::unique_ptr<endpoint::RemoteWindow> CKISO_ExternalWndManager::FindPanelWindow() {
    return FindByValues(kPanelKey, "APP_CLSNAME", "APP_WNDNAME");
}
std::unique_ptr<endpoint::RemoteWindow> CKISO_ExternalWndManager::FindRemoconWindow() {
    return FindByValues(kRemoconKey, "APP_CLSNAME", "APP_WNDNAME");
}
std::unique_ptr<endpoint::RemoteWindow> CKISO_ExternalWndManager::FindGuideWindow() {
    return FindByValues(kGuideKey, "APP_CLSNAME", "APP_WNDNAME");
}
std::unique_ptr<endpoint::RemoteWindow> CKISO_ExternalWndManager::FindTimerWindow() {
    std::string cls = CSettingsStore::GetTimerClassName();
    if (cls.empty()) cls = kTimerWindowClass;  // the suite's own name when the installer wrote none
    return endpoint::FindWindow(cls, std::nullopt);
}
std::unique_ptr<endpoint::RemoteWindow> CKISO_ExternalWndManager::FindCastlaneViewWindow() {
    return endpoint::FindWindow(kCastlaneViewClass, std::nullopt);
}

bool CKISO_ExternalWndManager::PostToTimer(uint32_t message, msg::WParam wparam, msg::LParam lparam) {
    Call("PostToTimer(" + std::to_string(message) + ")");
    auto timer = FindTimerWindow();
    // False covers both a missing timer window and a failed post.
    return timer && timer->Post(message, wparam, lparam);
}

void CKISO_ExternalWndManager::SetOutsideWindow(uint64_t window) {
    Call("SetOutsideWindow(" + std::to_string(window) + ")");
    outside_window_ = window;
}
void CKISO_ExternalWndManager::ForgetOutsideWindow() {
    Call("ForgetOutsideWindow");
    outside_window_ = 0;
}
uint64_t CKISO_ExternalWndManager::EnterDisplayProgramMode() {
    Call("EnterDisplayProgramMode");
    return 0;
}

std::future<int> CKISO_ExternalWndManager::WaitForToolExit(process::Process tool, msg::WindowId window,
                                                           msg::WParam wparam, msg::LParam lparam) {
    std::promise<int> ended;
    // The future has to be taken before the promise is moved into the thread below.
    std::future<int> result = ended.get_future();
    // The lambda captures no this, so the manager may be destroyed while the worker still waits.
    // It is mutable because it changes the process handle and the promise it owns.
    std::thread([tool = std::move(tool), window, wparam, lparam, ended = std::move(ended)]() mutable {
        CNamedMutex only_waiter;
        // The lock is taken on the worker, so the caller learns that another waiter is busy only
        // through the future. This worker then lets go of its process object and sends no message.
        if (!only_waiter.Create(kToolWaiterMutex, 1)) {
            ended.set_value(kToolWaiterBusy);
            return;
        }
        tool.Wait(msg::kInfinite);
        // The order here matters: the process handle is released before the window hears of the
        // exit, and the lock is kept until the window has answered, so no second waiter starts in
        // between. The future becomes ready last, when the message is handled and the lock is
        // free.
        tool = process::Process();
        msg::SendMessage(window, kMsgToolExited, wparam, lparam);
        only_waiter.Close();
        ended.set_value(0);
    }).detach();
    return result;
}

int CKISO_ExternalWndManager::WriteDvdToolCooperation(const std::string& folder) {
    if (folder.empty()) return 0;
    CRegistryKey key(kCooperationKey);
    if (!key.CreateKey(kRootLocalMachine)) return 0;
    // The chain stops at the first write that fails; values written before it stay in the
    // registry, so 0 does not mean the key is unchanged.
    return key.WriteString(kRootLocalMachine, "CallingSoftware", "Corvane Lumora2") &&
                   key.WriteString(kRootLocalMachine, "FOLD", folder) &&
                   key.WriteString(kRootLocalMachine, "OUTSCR", "df_list.spt")
               ? 1
               : 0;
}

int CKISO_ExternalWndManager::WriteSuiteInitDestFile(const std::string& path) {
    CRegistryKey key(kSuiteKey);
    if (!key.CreateKey(kRootLocalMachine)) return 0;
    return key.WriteString(kRootLocalMachine, "InitDestFile", path);
}

int CKISO_ExternalWndManager::IsSDConvInstalled() {
    int known = g_sd_conv_installed.load();
    // The first answer is kept for the whole process, so a library installed later goes unseen
    // until ForgetCachedFacts.
    if (known >= 0) return known;
    const std::string folder = MachineString(kCastlaneSettingsKey, "KQC_Program_Path");
    std::error_code ec;
    // An empty folder is ruled out first, because the path would otherwise point at the file
    // system's root. The error_code form makes a failed look count as absent instead of throwing.
    known = !folder.empty() && std::filesystem::is_regular_file(folder + "/Vellicard.so", ec) ? 1 : 0;
    g_sd_conv_installed.store(known);
    return known;
}

void CKISO_ExternalWndManager::ForgetCachedFacts() { g_sd_conv_installed.store(-1); }

}  // namespace kiso::tvapp
