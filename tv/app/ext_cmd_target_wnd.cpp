/*
 * Turns messages from other programs into commands for the viewer's main window. Create makes a
 * hidden window and publishes it through an endpoint with a list of accepted names and numbers;
 * what arrives goes to WindowProc. There a registered name is translated to its internal command
 * through the table, while a plain number is passed on unchanged if it lies in the allowed ranges.
 * The lock flag is read for each message, so setting or clearing it takes effect at the next one.
 */
#include "tv/app/ext_cmd_target_wnd.h"

#include "platform/dbglog/log_wrapper.h"
#include "platform/endpoint/endpoint.h"
#include "platform/msg/message_queue.h"

#include <array>
#include <cstdarg>
#include <mutex>

namespace kiso::tvapp {
namespace {

// The size 39 is repeated in ExtCommandNumbers, whose loop runs over this table, so both must
// change together. The commands do not follow the order of the rows (Cursor_Left is 2205,
// Cursor_Right 2204), so none can be worked out from its position.
constexpr std::array<ExtCommandName, 39> kExtCommandNames = {{
    {"Corvane_Kiso_Query_CurKisoMode", 2160, true},
    {"Corvane_Kiso_Query_CurCounterValue", 2161, true},
    {"Corvane_Kiso_Query_CurTVInputMode", 2162, true},
    {"Corvane_Kiso_Control_SetChannel", 2080, false},
    {"Corvane_Kiso_Control_SelectChNext", 2081, false},
    {"Corvane_Kiso_Control_SelectChPrev", 2082, false},
    {"Corvane_Kiso_Control_SetMasterVolume", 2083, false},
    {"Corvane_Kiso_Control_MuteMasterVol", 2084, false},
    {"Corvane_Kiso_Control_SelectAudioMode", 2086, false},
    {"Corvane_Kiso_Control_ChangeKisoMode", 2087, false},
    {"Corvane_Kiso_Control_SelectInputMode", 2088, false},
    {"Corvane_Kiso_Control_Rec", 2092, false},
    {"Corvane_Kiso_Control_Play", 2093, false},
    {"Corvane_Kiso_Control_Pause", 2094, false},
    // The stop command of outside programs, not the stop key's 2095.
    {"Corvane_Kiso_Control_Stop", 2105, false},
    {"Corvane_Kiso_Control_Sync", 2096, false},
    {"Corvane_Kiso_Control_FastForward", 2097, false},
    {"Corvane_Kiso_Control_Rewind", 2098, false},
    {"Corvane_Kiso_Control_AutoForward", 2198, false},
    {"Corvane_Kiso_Control_AutoRewind", 2199, false},
    {"Corvane_Kiso_Control_CaptureImg", 2100, false},
    {"Corvane_Kiso_Control_OnScreenDisp", 2085, false},
    {"Corvane_Kiso_Control_SetWndSize", 2112, false},
    {"Corvane_Kiso_Control_SetWndMode", 2122, false},
    {"Corvane_Kiso_Control_SetForeground", 2114, false},
    {"Corvane_Kiso_Control_ExitApplication", 2103, false},
    {"Corvane_Kiso_TVWinMgr_NEXTBTN", 2115, false},
    {"Corvane_Kiso_TVWinMgr_EXECUTE", 2119, false},
    {"Corvane_Kiso_Control_SetWndPos", 2195, false},
    {"Corvane_Kiso_Control_LockWnd", 2196, false},
    {"Corvane_Kiso_Control_UnLockWnd", 2197, false},
    {"TESSRX_PartlySpaceBegin", 2192, false},
    {"TESSRX_PartlySpaceEnd", 2193, false},
    {"Corvane_Kiso_Control_PausePlay", 2207, false},
    {"Corvane_Kiso_Control_Cursor_Up", 2202, false},
    {"Corvane_Kiso_Control_Cursor_Down", 2203, false},
    {"Corvane_Kiso_Control_Cursor_Left", 2205, false},
    {"Corvane_Kiso_Control_Cursor_Right", 2204, false},
    {"Corvane_Kiso_Control_Submit", 2206, false},
}};

// This process's numbers of the names, registered once on first use.
const std::array<uint32_t, 39>& ExtCommandNumbers() {
    // Entry i holds the number of name i in kExtCommandNames, and NameOf relies on this match. A
    // function-local static is initialised once even when several threads arrive together.
    static const std::array<uint32_t, 39> numbers = [] {
        std::array<uint32_t, 39> n{};
        for (size_t i = 0; i < kExtCommandNames.size(); ++i)
            n[i] = msg::RegisterWindowMessage(kExtCommandNames[i].name);
        return n;
    }();
    return numbers;
}

// The format attribute lets the compiler check the arguments against the format string, as it does
// for printf.
void ExtCmdLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ExtCmdLog(const char* format, ...) {
    static dbg::LogWrapper log("kisomain command window", dbg::Flags(0, dbg::kLevelPlain));
    va_list ap;
    va_start(ap, format);
    log.VPrintf(dbg::Flags(0, dbg::kLevelFailure), format, ap);
    va_end(ap);
}

}  // namespace

std::span<const ExtCommandName> ExtCommandNames() { return kExtCommandNames; }

// With WM_USER at 1024 the two small ranges are 1025 to 1034 and 1624 to 1639; 2208 still passes
// and 2209 does not. Create builds its accept list from the same ranges, so a number added in one
// place only would still be stopped by the other.
bool IsForwardedOutsideNumber(uint32_t message) {
    return message == msg::WM_COMMAND || (message >= 2048 && message <= 2208) ||
           (message >= msg::WM_USER + 1 && message <= msg::WM_USER + 10) ||
           (message >= msg::WM_USER + 600 && message <= msg::WM_USER + 615);
}

CKISO_ExtCmdTargetWnd::CKISO_ExtCmdTargetWnd(Journal* j) : CChildWnd(j, "CKISO_ExtCmdTargetWnd") {}

CKISO_ExtCmdTargetWnd::~CKISO_ExtCmdTargetWnd() {
    // The endpoint was published for this window, so it goes first and the window after it. The
    // window must not outlive the object, because its procedure holds a plain this pointer.
    endpoint_.reset();
    if (window_ != msg::kNoWindow) msg::DestroyWindow(window_);
}

int CKISO_ExtCmdTargetWnd::Create() {
    Call("Create");
    if (create_fails) return 0;
    // The window belongs to the calling thread's message queue; without a queue there is nothing
    // to attach it to and Create fails.
    msg::MessageQueue* queue = msg::MessageQueue::Current();
    if (!queue) return 0;
    // A repeated Create keeps a window and an endpoint that already exist and makes only what is
    // lacking.
    if (window_ == msg::kNoWindow)
        window_ = queue->CreateWindow(kExtCmdWindowClass, "",
                                      [this](uint32_t m, msg::WParam w, msg::LParam l) { return WindowProc(m, w, l); });
    exists = true;
    if (!endpoint_) {
        endpoint::AcceptList accept;
        for (const ExtCommandName& n : kExtCommandNames) accept.names.emplace_back(n.name);
        accept.numbers.push_back(msg::WM_COMMAND);
        // The numbers come to 188 in all: WM_COMMAND, 161 from this loop, then 10 and 16 from the
        // two below it.
        for (uint32_t m = 2048; m <= 2208; ++m) accept.numbers.push_back(m);
        for (uint32_t m = 1; m <= 10; ++m) accept.numbers.push_back(msg::WM_USER + m);
        for (uint32_t m = 600; m <= 615; ++m) accept.numbers.push_back(msg::WM_USER + m);
        const auto r = endpoint::Endpoint::Publish(window_, kExtCmdWindowClass, "", std::move(accept), &endpoint_);
        // A failed publication does not fail Create: the window stays usable for messages from
        // inside the process.
        if (r != endpoint::PublishResult::Ok)
            ExtCmdLog("command window: not published (%d); other programs cannot reach the viewer\n",
                      static_cast<int>(r));
    }
    return 1;
}

void CKISO_ExtCmdTargetWnd::Destroy() {
    Call("Destroy");
    endpoint_.reset();
    if (window_ != msg::kNoWindow) msg::DestroyWindow(window_);
    // Clearing the id lets a later Create make a new window and keeps the destructor from
    // destroying this one twice.
    window_ = msg::kNoWindow;
    exists = false;
}

void CKISO_ExtCmdTargetWnd::SetStartupLock(bool on) {
    Call(on ? "SetStartupLock(1)" : "SetStartupLock(0)");
    locked = on;
}

void CKISO_ExtCmdTargetWnd::Lock() {
    Call("Lock");
    locked = true;
}

std::optional<ExtCommandName> CKISO_ExtCmdTargetWnd::NameOf(uint32_t message) const {
    // Numbers below the registered range cannot match a name, so ordinary messages skip the
    // search.
    if (message < msg::kFirstRegisteredMessage) return std::nullopt;
    const auto& numbers = ExtCommandNumbers();
    for (size_t i = 0; i < numbers.size(); ++i)
        if (numbers[i] == message) return kExtCommandNames[i];
    return std::nullopt;
}

msg::LResult CKISO_ExtCmdTargetWnd::WindowProc(uint32_t message, msg::WParam w, msg::LParam l) {
    // Names are looked up first because registered numbers also lie above WM_USER and would be
    // refused by the range test below. Corvane_Kiso_Query_CurTVInputMode, for example, is sent as
    // 2162 and its answer returned, while Corvane_Kiso_Control_Stop is posted as 2105 and answered
    // 0 before the main window has acted on it.
    if (auto name = NameOf(message)) {
        if (locked) return 0;
        if (name->send) return msg::SendMessage(main_, name->command, w, l);
        msg::PostMessage(main_, name->command, w, l);
        return 0;
    }
    if (message >= msg::WM_USER || message == msg::WM_COMMAND) {
        // The range test stands before the lock test, so a refused number is logged even while the
        // window is locked.
        if (!IsForwardedOutsideNumber(message)) {
            ExtCmdLog("command window: message %u refused\n", message);
            return 0;
        }
        return locked ? 0 : msg::SendMessage(main_, message, w, l);
    }
    // Other messages below WM_USER, such as those a window gets about itself, are dropped without
    // a log line.
    return 0;
}

}  // namespace kiso::tvapp
