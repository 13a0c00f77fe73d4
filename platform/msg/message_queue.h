// A thread's message queue and the windows that live on it. A thread that
// runs windows makes one MessageQueue and pumps it (GetMessage and
// DispatchMessage, or the filtered pumps of pumps.h, or a host loop such as
// the Qt adapter that watches wake_fd()). Posting, sending, timers and the
// window table work from any thread.
//
// Order within a queue: messages sent from other threads are handled first
// (inside every Get or Peek, whatever the filter), then posted messages in
// the order they came, then paint requests, then timer ticks. A timer holds
// at most one pending tick; a tick falls due again one interval after it
// fell due, and a late queue does not pile ticks up.
#pragma once

#include "platform/clock/clock.h"
#include "platform/msg/message.h"

#include <memory>
#include <optional>
#include <string>

namespace kiso::msg {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

struct QueueState;

class KISO_MSG_API MessageQueue {
public:
    // Binds to the calling thread, which must not have a queue yet. Timers
    // run on the given clock's tick.
    explicit MessageQueue(clock::Clock& clock = clock::SystemClock());
    // Destroys the queue's windows; senders still waiting on them get 0.
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // The calling thread's queue, or null.
    static MessageQueue* Current();

    WindowId CreateWindow(std::string window_class, std::string title, Handler handler);

    // Handles pending sent messages, then takes the first posted, paint or
    // timer message of `window` (kNoWindow: any) numbered min..max (both 0:
    // any) in that order. PM_NOREMOVE leaves it in place.
    bool PeekMessage(Msg* out, WindowId window, uint32_t min, uint32_t max, uint32_t remove);
    // Waits for the next message; false for WM_QUIT.
    bool GetMessage(Msg* out);
    LResult DispatchMessage(const Msg& m);
    void PostQuitMessage(int exit_code);
    int exit_code() const;

    // Runs everything that is due now, sent, posted, paint and timers,
    // without waiting. For host loops.
    void DispatchPending();
    // Milliseconds until a timer falls due on the queue's clock: 0 when one
    // is due, nullopt when there is none.
    std::optional<uint32_t> MsUntilNextTimer() const;
    // Readable whenever something was sent, posted or a timer was set.
    int wake_fd() const;
    // Makes wake_fd() readable.
    void Wake() const;
    clock::Clock& clock() const;

    // Pumps every message of the thread until `fd` is readable (true) or
    // `timeout_ms` passed (false). Cross-process sends wait here so that
    // the sender's timers, posts and incoming sends go on meanwhile.
    bool PumpUntilReadable(int fd, uint32_t timeout_ms);

    // A host loop (the Qt adapter) hands in what its own round of repaint
    // work is; the filtered pumps call it each round. While a filtered pump
    // runs, InFilteredPump() is true and a host must not drive the queue.
    void SetHostRound(std::function<void()> round);
    bool InFilteredPump() const;
    // A host loop may also take over PumpUntilReadable, so that its own
    // work (repaints) goes on during a cross-process send as well.
    void SetHostWait(std::function<bool(int fd, uint32_t timeout_ms)> wait);

    std::shared_ptr<QueueState> state() const { return state_; }

private:
    friend class FilteredPumpScope;
    std::shared_ptr<QueueState> state_;
    std::function<void()> host_round_;
    std::function<bool(int, uint32_t)> host_wait_;
    int filtered_depth_ = 0;
};

// True while a filtered pump runs on this queue (see pumps.h).
class FilteredPumpScope {
public:
    explicit FilteredPumpScope(MessageQueue& q) : q_(q) { ++q_.filtered_depth_; }
    // What the pump left (posts above its range) is the host's again.
    ~FilteredPumpScope() {
        --q_.filtered_depth_;
        q_.Wake();
    }
    void HostRound() {
        if (q_.host_round_) q_.host_round_();
    }

private:
    MessageQueue& q_;
};

enum class SendOutcome {
    Answered,   // the handler ran; its result is given
    NoWindow,   // the window does not exist or went (or its loop ended): 0
    TimedOut,   // 0
    Cancelled,  // cancel_fd became readable: 0
};

// Same thread: the handler is called directly (reentrant). Another thread:
// waits for the handler, handling messages sent to this thread meanwhile.
KISO_MSG_API SendOutcome SendMessageEx(WindowId window, uint32_t message, WParam wparam, LParam lparam, LResult* result,
                          uint32_t timeout_ms = kInfinite, int cancel_fd = -1);
KISO_MSG_API LResult SendMessage(WindowId window, uint32_t message, WParam wparam, LParam lparam);
// False when the window does not exist or its loop ended.
KISO_MSG_API bool PostMessage(WindowId window, uint32_t message, WParam wparam, LParam lparam);
// Drops the window's (kNoWindow: every window's of the calling thread)
// pending posted messages numbered `message`; answers how many.
KISO_MSG_API size_t RemovePendingMessages(WindowId window, uint32_t message);

// Starts or replaces (same id) a repeating timer; false for no window.
// An interval below 10 ms is taken as 10 ms.
KISO_MSG_API bool SetTimer(WindowId window, uint64_t id, uint32_t interval_ms);
// Stops the timer and drops its pending tick.
KISO_MSG_API bool KillTimer(WindowId window, uint64_t id);
// Asks for one WM_PAINT (pending paint requests of a window merge).
KISO_MSG_API bool InvalidateWindow(WindowId window);

KISO_MSG_API bool IsWindow(WindowId window);
// Removes the window (its posts, timers and paint requests go with it,
// waiting senders get 0); on its own thread its handler then gets
// WM_DESTROY.
KISO_MSG_API bool DestroyWindow(WindowId window);
// This process's first live window of the class (and the title, when
// given), oldest first.
KISO_MSG_API WindowId FindWindow(const std::string& window_class, const std::optional<std::string>& title);
KISO_MSG_API std::optional<std::string> WindowClass(WindowId window);
KISO_MSG_API std::optional<std::string> WindowTitle(WindowId window);

// Per-process numbers for message names, 0xC000 upwards; the same name
// (ASCII case folded) gives the same number; 0 for an empty name or when
// the range is used up.
KISO_MSG_API uint32_t RegisterWindowMessage(const std::string& name);
// The name registered for a number, as first given.
KISO_MSG_API std::optional<std::string> RegisteredMessageName(uint32_t message);

}  // namespace kiso::msg
