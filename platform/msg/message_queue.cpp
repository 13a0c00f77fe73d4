/*
 * Moves messages between the threads of one process. A table maps window ids to entries, and an
 * entry points at the QueueState of the queue it was made on. A sender or poster looks the window
 * up, adds to that state under its mutex, then writes its eventfd so that the owner's poll
 * returns. The owner takes work out through PeekMessage. A sent message travels as a shared
 * SendRecord, which Complete fills in before waking the sender's own state. Handlers run with
 * neither the table nor a queue locked, so they may call back into these functions.
 */
#include "platform/msg/message_queue.h"

#include "platform/dynlib/library_lifetime.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace kiso::msg {

// Queue records; QueueState holds them, so they are not file-local.
struct SendRecord {
    WindowId target;
    uint32_t message;
    WParam wparam;
    LParam lparam;
    // Shared, so the sender's descriptor stays open for the wake-up even if the sender gave up
    // waiting and its thread ended.
    std::shared_ptr<QueueState> reply_to;
    // result and answered are plain fields: they are written before done is set with release order
    // and read only after done was seen with acquire order.
    LResult result = 0;
    bool answered = false;
    std::atomic<bool> done{false};
};

// Times are milliseconds of the queue clock's 32-bit tick, which may wrap. The single ready flag
// is the pending tick, so a second one has nowhere to collect.
struct QueueTimer {
    WindowId window;
    uint64_t id;
    uint32_t interval;
    uint32_t due;
    bool ready;
};

namespace {

// Nothing changes an entry after it is made, so whoever got one from Lookup reads its fields
// without a lock.
struct WindowEntry {
    WindowId id;
    std::string window_class;
    std::string title;
    Handler handler;
    std::shared_ptr<QueueState> queue;
};

// Also keeps intervals above zero, which the division in UpdateTimersLocked relies on.
constexpr uint32_t kMinTimerMs = 10;
// A host round handles at most this many messages before it lets its own
// loop run again.
constexpr int kMaxPerRound = 1000;

// The signed difference survives the tick's wrap: due 0xFFFFFFFB and now 5 give 10, so it is
// reached; due 100 and now 90 give -10, so it is not. This holds while the two lie less than 2^31
// ms apart.
bool TickReached(uint32_t now, uint32_t due) { return static_cast<int32_t>(now - due) >= 0; }

}  // namespace

// The part of a queue that other threads touch. Held by shared pointers, it outlives its
// MessageQueue while entries or send records still refer to it. mu guards the fields below it;
// clock and efd are fixed at construction.
struct QueueState {
    explicit QueueState(clock::Clock& c) : clock(&c), efd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (efd < 0) std::abort();
    }
    ~QueueState() { ::close(efd); }
    QueueState(const QueueState&) = delete;
    QueueState& operator=(const QueueState&) = delete;

    // Adds to the eventfd counter, so several wakes merge into one readable state. A write refused
    // because the counter is full loses nothing, as the descriptor is readable then anyway.
    void Wake() const {
        uint64_t one = 1;
        while (::write(efd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    // One read resets the counter; with nothing to read it returns at once, the descriptor being
    // non-blocking. Drain before looking at the queues, never between looking and waiting, or a
    // wake-up is lost.
    void Drain() const {
        uint64_t v;
        while (::read(efd, &v, sizeof v) < 0 && errno == EINTR) {
        }
    }

    // Marks the timers that fell due; a timer keeps its own beat, so a
    // late queue does not shift it nor collect several ticks.
    void UpdateTimersLocked(uint32_t now) {
        for (auto& t : timers) {
            if (t.ready || !TickReached(now, t.due)) continue;
            t.ready = true;
            uint32_t behind = now - t.due;
            // Steps to the first beat after now. With interval 100, due 1000 and now 1250, behind
            // is 250 and due moves by 3 intervals to 1300: one tick, still on the old beat.
            t.due += t.interval * (behind / t.interval + 1);
        }
    }

    clock::Clock* clock;
    int efd;
    mutable std::mutex mu;
    // Set once, under mu, by the queue's destructor. It turns away callers that looked a window up
    // just before it left the table.
    bool closed = false;
    std::deque<Msg> posted;
    std::deque<std::shared_ptr<SendRecord>> sent;
    std::vector<QueueTimer> timers;
    // Holds a window at most once; InvalidateWindow checks before adding.
    std::vector<WindowId> paint;
    // A flag and not a queued message, so GetMessage reports it only when nothing else is left to
    // take.
    bool quit = false;
    int exit_code = 0;
};

namespace {

struct WindowTable {
    std::mutex mu;
    std::map<WindowId, std::shared_ptr<WindowEntry>> windows;  // ids grow, so oldest first
    WindowId next = 1;
};

WindowTable& Table() {
    // Threads of the process (endpoint connections) use it up to the end,
    // so exit() must not destroy it.
    static dynlib::Immortal<WindowTable> table;
    return *table;
}

thread_local MessageQueue* tl_queue = nullptr;
// Made on the first send from a thread without a queue. No window ever belongs to it, so it only
// serves to be woken by replies.
thread_local std::shared_ptr<QueueState> tl_bare;

// The state that receives replies for the calling thread: its queue's, or
// a bare one for a thread that runs no windows.
std::shared_ptr<QueueState> CallerState() {
    if (tl_queue) return tl_queue->state();
    if (!tl_bare) tl_bare = std::make_shared<QueueState>(clock::SystemClock());
    return tl_bare;
}

// The returned pointer keeps the entry and its handler alive, even if the window is destroyed
// while the caller uses it.
std::shared_ptr<WindowEntry> Lookup(WindowId id) {
    if (id == kNoWindow) return nullptr;
    auto& t = Table();
    std::lock_guard lock(t.mu);
    auto it = t.windows.find(id);
    return it == t.windows.end() ? nullptr : it->second;
}

void Complete(const std::shared_ptr<SendRecord>& rec, LResult result, bool answered) {
    rec->result = result;
    rec->answered = answered;
    auto reply_to = rec->reply_to;
    // Must follow the two fields above and precede the wake: a sender that drains its descriptor
    // and still finds done unset would go back to sleep.
    rec->done.store(true, std::memory_order_release);
    if (reply_to) reply_to->Wake();
}

// Runs the messages other threads sent to this queue.
void RunSent(const std::shared_ptr<QueueState>& s) {
    for (;;) {
        std::shared_ptr<SendRecord> rec;
        {
            std::lock_guard lock(s->mu);
            if (s->sent.empty()) return;
            // One record is taken at a time and the lock dropped before the handler runs, since
            // the handler may post to this queue or send itself, which can enter RunSent again for
            // the records behind.
            rec = std::move(s->sent.front());
            s->sent.pop_front();
        }
        auto w = Lookup(rec->target);
        // The window may have been destroyed after the record was queued; the sender then gets
        // NoWindow.
        if (!w || w->queue != s) {
            Complete(rec, 0, false);
            continue;
        }
        LResult r = w->handler(rec->message, rec->wparam, rec->lparam);
        Complete(rec, r, true);
    }
}

// Only both bounds at 0 mean no filter; 0 to 5 is an ordinary range.
bool InRange(uint32_t m, uint32_t min, uint32_t max) { return (min == 0 && max == 0) || (m >= min && m <= max); }

// Picks the shorter of the time left and the next timer: 80 ms left and a timer in 30 give 30.
// Without a deadline or timer the result is -1, which makes poll wait without limit. A remainder
// under one millisecond counts as 0.
int PollMs(std::chrono::steady_clock::time_point deadline, bool infinite, std::optional<uint32_t> timer_ms) {
    int64_t ms = -1;
    if (!infinite) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                        .count();
        ms = std::max<int64_t>(0, left);
    }
    if (timer_ms && (ms < 0 || *timer_ms < ms)) ms = *timer_ms;
    return static_cast<int>(std::min<int64_t>(ms, 1 << 30));
}

// Drops what a window leaves behind and answers its waiting senders 0.
void ForgetWindowLocked(QueueState& s, WindowId id, std::vector<std::shared_ptr<SendRecord>>* orphans) {
    // The caller holds s.mu. Senders' records are only collected here, to be completed once the
    // lock is released.
    std::erase_if(s.posted, [&](const Msg& m) { return m.window == id; });
    std::erase_if(s.timers, [&](const QueueTimer& t) { return t.window == id; });
    std::erase(s.paint, id);
    for (auto it = s.sent.begin(); it != s.sent.end();) {
        if ((*it)->target == id) {
            orphans->push_back(std::move(*it));
            it = s.sent.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

MessageQueue::MessageQueue(clock::Clock& clock) : state_(std::make_shared<QueueState>(clock)) {
    if (tl_queue) std::abort();  // one queue per thread
    tl_queue = this;
}

// The order matters: leaving the table stops new lookups, closed stops callers that already hold
// an entry, and only then are the remaining senders answered. Handlers get no WM_DESTROY on this
// path.
MessageQueue::~MessageQueue() {
    std::vector<std::shared_ptr<SendRecord>> orphans;
    {
        auto& t = Table();
        std::lock_guard tl(t.mu);
        std::erase_if(t.windows, [&](const auto& kv) { return kv.second->queue == state_; });
    }
    {
        std::lock_guard lock(state_->mu);
        state_->closed = true;
        orphans.assign(state_->sent.begin(), state_->sent.end());
        state_->sent.clear();
        state_->posted.clear();
        state_->timers.clear();
        state_->paint.clear();
    }
    for (auto& rec : orphans) Complete(rec, 0, false);
    if (tl_queue == this) tl_queue = nullptr;
}

MessageQueue* MessageQueue::Current() { return tl_queue; }

WindowId MessageQueue::CreateWindow(std::string window_class, std::string title, Handler handler) {
    auto& t = Table();
    std::lock_guard lock(t.mu);
    WindowId id = t.next++;
    t.windows.emplace(id, std::make_shared<WindowEntry>(
                              WindowEntry{id, std::move(window_class), std::move(title), std::move(handler), state_}));
    return id;
}

bool MessageQueue::PeekMessage(Msg* out, WindowId window, uint32_t min, uint32_t max, uint32_t remove) {
    // Runs before the lock is taken, and even when the call then finds nothing and returns false.
    RunSent(state_);
    auto& s = *state_;
    std::lock_guard lock(s.mu);
    auto match = [&](WindowId w, uint32_t m) { return (window == kNoWindow || w == window) && InRange(m, min, max); };
    for (auto it = s.posted.begin(); it != s.posted.end(); ++it) {
        if (!match(it->window, it->message)) continue;
        *out = *it;
        if (remove & PM_REMOVE) s.posted.erase(it);
        return true;
    }
    for (auto it = s.paint.begin(); it != s.paint.end(); ++it) {
        if (!match(*it, WM_PAINT)) continue;
        *out = Msg{*it, WM_PAINT, 0, 0};
        // The request is gone before the handler paints, so invalidating the window from within
        // the handler asks for a further paint.
        if (remove & PM_REMOVE) s.paint.erase(it);
        return true;
    }
    if (!s.timers.empty()) {
        // Reached only when no posted message or paint request matched, so a busy queue holds
        // ticks back. Among ready timers the first in the list wins, not the one due earliest.
        s.UpdateTimersLocked(s.clock->TickMs());
        for (auto& t : s.timers) {
            if (!t.ready || !match(t.window, WM_TIMER)) continue;
            *out = Msg{t.window, WM_TIMER, t.id, 0};
            if (remove & PM_REMOVE) t.ready = false;
            return true;
        }
    }
    return false;
}

bool MessageQueue::GetMessage(Msg* out) {
    for (;;) {
        if (PeekMessage(out, kNoWindow, 0, 0, PM_REMOVE)) return true;
        {
            std::lock_guard lock(state_->mu);
            if (state_->quit) {
                // Cleared so that a later GetMessage waits again; the exit code stays readable
                // through exit_code().
                state_->quit = false;
                *out = Msg{kNoWindow, WM_QUIT, static_cast<WParam>(state_->exit_code), 0};
                return false;
            }
        }
        pollfd p{state_->efd, POLLIN, 0};
        ::poll(&p, 1, PollMs({}, true, MsUntilNextTimer()));
        // Falls between the wait and the next look at the queue. Work is queued before its wake,
        // so anything arriving after this point leaves the descriptor readable for the next poll.
        state_->Drain();
    }
}

LResult MessageQueue::DispatchMessage(const Msg& m) {
    auto w = Lookup(m.window);
    // The window may have gone since the message was taken, for instance by an earlier handler;
    // the message is then dropped.
    if (!w || w->queue != state_) return 0;
    return w->handler(m.message, m.wparam, m.lparam);
}

void MessageQueue::PostQuitMessage(int exit_code) {
    {
        std::lock_guard lock(state_->mu);
        state_->quit = true;
        state_->exit_code = exit_code;
    }
    state_->Wake();
}

int MessageQueue::exit_code() const {
    std::lock_guard lock(state_->mu);
    return state_->exit_code;
}

void MessageQueue::DispatchPending() {
    // Drained first, so that a wake-up arriving during the round survives it and brings the host
    // back. The quit flag is not looked at here.
    state_->Drain();
    Msg m;
    for (int n = 0; n < kMaxPerRound; ++n) {
        if (!PeekMessage(&m, kNoWindow, 0, 0, PM_REMOVE)) return;
        DispatchMessage(m);
    }
    state_->Wake();  // more to do: come back after the host's own work
}

std::optional<uint32_t> MessageQueue::MsUntilNextTimer() const {
    std::lock_guard lock(state_->mu);
    if (state_->timers.empty()) return std::nullopt;
    uint32_t now = state_->clock->TickMs();
    uint32_t best = UINT32_MAX;
    for (auto& t : state_->timers) {
        // A tick already marked but not yet taken counts as due, which keeps a caller from
        // sleeping on it. Otherwise the nearest wins: at 1000, timers due at 1040 and 1015 give
        // 15.
        if (t.ready || TickReached(now, t.due)) return 0;
        best = std::min(best, t.due - now);
    }
    return best;
}

int MessageQueue::wake_fd() const { return state_->efd; }
void MessageQueue::Wake() const { state_->Wake(); }
clock::Clock& MessageQueue::clock() const { return *state_->clock; }

bool MessageQueue::PumpUntilReadable(int fd, uint32_t timeout_ms) {
    // Inside a filtered pump the host must not drive the queue, so the loop below is used even
    // when a host wait is set.
    if (host_wait_ && filtered_depth_ == 0) return host_wait_(fd, timeout_ms);
    bool infinite = timeout_ms == kInfinite;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(infinite ? 0 : timeout_ms);
    for (;;) {
        DispatchPending();
        pollfd p[2] = {{fd, POLLIN, 0}, {state_->efd, POLLIN, 0}};
        int ms = PollMs(deadline, infinite, MsUntilNextTimer());
        int r = ::poll(p, 2, ms);
        // Hang-up and error count as readable too, so the caller gets to meet them on its own
        // read. Tested before the deadline, so a timeout of 0 still checks fd once.
        if (r > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) return true;
        if (!infinite && std::chrono::steady_clock::now() >= deadline) return false;
    }
}

void MessageQueue::SetHostRound(std::function<void()> round) { host_round_ = std::move(round); }
bool MessageQueue::InFilteredPump() const { return filtered_depth_ > 0; }
void MessageQueue::SetHostWait(std::function<bool(int, uint32_t)> wait) { host_wait_ = std::move(wait); }

SendOutcome SendMessageEx(WindowId window, uint32_t message, WParam wparam, LParam lparam, LResult* result,
                          uint32_t timeout_ms, int cancel_fd) {
    LResult ignored;
    if (!result) result = &ignored;
    *result = 0;
    auto w = Lookup(window);
    if (!w) return SendOutcome::NoWindow;
    auto me = CallerState();
    // The window lives on this thread: its handler runs right here, ahead of anything queued, and
    // the timeout and cancel_fd play no part.
    if (w->queue == me) {
        *result = w->handler(message, wparam, lparam);
        return SendOutcome::Answered;
    }
    auto rec = std::make_shared<SendRecord>();
    rec->target = window;
    rec->message = message;
    rec->wparam = wparam;
    rec->lparam = lparam;
    rec->reply_to = me;
    {
        std::lock_guard lock(w->queue->mu);
        // Checked under the lock the queue's destructor takes to set it, so a record is either
        // refused here or found and answered there.
        if (w->queue->closed) return SendOutcome::NoWindow;
        w->queue->sent.push_back(rec);
    }
    w->queue->Wake();
    bool infinite = timeout_ms == kInfinite;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(infinite ? 0 : timeout_ms);
    for (;;) {
        me->Drain();
        // Lets two threads that send to each other both finish: each runs the other's message
        // while it waits for its own reply.
        RunSent(me);
        if (rec->done.load(std::memory_order_acquire)) {
            *result = rec->result;
            return rec->answered ? SendOutcome::Answered : SendOutcome::NoWindow;
        }
        // No timer is passed in, because this wait runs neither timers nor posted messages of the
        // calling thread.
        int ms = PollMs(deadline, infinite, std::nullopt);
        // Giving up, here or on cancel, does not withdraw the record: the handler may still run
        // later, and its result goes unread. With a timeout of 0 the message is queued and checked
        // once.
        if (!infinite && ms == 0) return SendOutcome::TimedOut;
        pollfd p[2] = {{me->efd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
        ::poll(p, cancel_fd >= 0 ? 2 : 1, ms);
        if (cancel_fd >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) return SendOutcome::Cancelled;
    }
}

LResult SendMessage(WindowId window, uint32_t message, WParam wparam, LParam lparam) {
    LResult r = 0;
    SendMessageEx(window, message, wparam, lparam, &r);
    return r;
}

bool PostMessage(WindowId window, uint32_t message, WParam wparam, LParam lparam) {
    auto w = Lookup(window);
    if (!w) return false;
    {
        std::lock_guard lock(w->queue->mu);
        if (w->queue->closed) return false;
        w->queue->posted.push_back(Msg{window, message, wparam, lparam});
    }
    w->queue->Wake();
    // True means queued, not handled; the window can still be destroyed before its turn.
    return true;
}

size_t RemovePendingMessages(WindowId window, uint32_t message) {
    std::shared_ptr<QueueState> q;
    if (window == kNoWindow) {
        if (!tl_queue) return 0;
        q = tl_queue->state();
    } else {
        auto w = Lookup(window);
        if (!w) return 0;
        q = w->queue;
    }
    std::lock_guard lock(q->mu);
    // Touches posted messages only; sent messages, paint requests and timer ticks stay.
    return std::erase_if(q->posted, [&](const Msg& m) {
        return m.message == message && (window == kNoWindow || m.window == window);
    });
}

bool SetTimer(WindowId window, uint64_t id, uint32_t interval_ms) {
    auto w = Lookup(window);
    if (!w) return false;
    interval_ms = std::max(interval_ms, kMinTimerMs);
    {
        std::lock_guard lock(w->queue->mu);
        if (w->queue->closed) return false;
        uint32_t due = w->queue->clock->TickMs() + interval_ms;
        auto it = std::find_if(w->queue->timers.begin(), w->queue->timers.end(),
                               [&](const QueueTimer& t) { return t.window == window && t.id == id; });
        // Replacing a timer also drops its pending tick and starts a new beat from now.
        if (it != w->queue->timers.end()) *it = QueueTimer{window, id, interval_ms, due, false};
        else w->queue->timers.push_back(QueueTimer{window, id, interval_ms, due, false});
    }
    // An owner asleep in poll worked out its timeout without this timer and must do so again.
    w->queue->Wake();
    return true;
}

bool KillTimer(WindowId window, uint64_t id) {
    auto w = Lookup(window);
    if (!w) return false;
    std::lock_guard lock(w->queue->mu);
    // The pending tick is part of the timer's record, so it goes too. A WM_TIMER already taken
    // from the queue can still be dispatched.
    return std::erase_if(w->queue->timers, [&](const QueueTimer& t) { return t.window == window && t.id == id; }) > 0;
}

bool InvalidateWindow(WindowId window) {
    auto w = Lookup(window);
    if (!w) return false;
    {
        std::lock_guard lock(w->queue->mu);
        if (std::find(w->queue->paint.begin(), w->queue->paint.end(), window) == w->queue->paint.end())
            w->queue->paint.push_back(window);
    }
    w->queue->Wake();
    return true;
}

bool IsWindow(WindowId window) { return Lookup(window) != nullptr; }

bool DestroyWindow(WindowId window) {
    std::shared_ptr<WindowEntry> w;
    {
        auto& t = Table();
        std::lock_guard lock(t.mu);
        auto it = t.windows.find(window);
        if (it == t.windows.end()) return false;
        // Keeps the handler alive past the removal, for the WM_DESTROY call at the end. Of two
        // calls for the same window only one gets this far; the other returns false.
        w = std::move(it->second);
        t.windows.erase(it);
    }
    std::vector<std::shared_ptr<SendRecord>> orphans;
    {
        std::lock_guard lock(w->queue->mu);
        ForgetWindowLocked(*w->queue, window, &orphans);
    }
    // Completed without the queue's lock, after the window has left both table and queue, so a
    // woken sender finds it gone.
    for (auto& rec : orphans) Complete(rec, 0, false);
    // Its last message, on its own thread; the window is already gone from
    // the table, so nothing reaches it any more.
    if (w->queue == CallerState()) w->handler(WM_DESTROY, 0, 0);
    return true;
}

WindowId FindWindow(const std::string& window_class, const std::optional<std::string>& title) {
    auto& t = Table();
    std::lock_guard lock(t.mu);
    // Ids only grow and the map is sorted by them, so the first match is the oldest window. An
    // absent title matches any, while a given one must be equal, even if empty.
    for (auto& [id, w] : t.windows)
        if (w->window_class == window_class && (!title || w->title == *title)) return id;
    return kNoWindow;
}

std::optional<std::string> WindowClass(WindowId window) {
    auto w = Lookup(window);
    if (!w) return std::nullopt;
    return w->window_class;
}

std::optional<std::string> WindowTitle(WindowId window) {
    auto w = Lookup(window);
    if (!w) return std::nullopt;
    return w->title;
}

}  // namespace kiso::msg
