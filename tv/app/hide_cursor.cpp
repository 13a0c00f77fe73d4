/*
 * Counts down on a thread of its own and tells the main window when to hide or show the cursor.
 * Start, ResetCounter and Stop talk to that thread only through the shared count, guarded by the
 * mutex. SetWindow belongs before Start, since the window is kNoWindow until then.
 */
#include "tv/app/hide_cursor.h"

#include "platform/dbglog/log_wrapper.h"
#include "platform/ipc/named_lock.h"
#include "platform/msg/message_queue.h"

#include <chrono>

namespace kiso::tvapp {
namespace {

constexpr auto kCursorTick = std::chrono::milliseconds(100);
constexpr uint32_t kCursorLockWaitMs = 5000;
constexpr auto kCursorStopWait = std::chrono::milliseconds(2000);

}  // namespace

CCHideCursor::CCHideCursor(clock::Clock& clock) : shared_(std::make_shared<Shared>()) { shared_->clock = &clock; }

// A std::thread destroyed while still joinable ends the program, so a running counter is stopped
// first.
CCHideCursor::~CCHideCursor() {
    if (thread_.joinable()) Stop();
}

CCHideCursor& CCHideCursor::Process() {
    static CCHideCursor hider;
    return hider;
}

void CCHideCursor::SetWindow(msg::WindowId main) {
    std::lock_guard lock(shared_->mu);
    shared_->main = main;
}

void CCHideCursor::SetClock(clock::Clock& clock) {
    std::lock_guard lock(shared_->mu);
    shared_->clock = &clock;
}

bool CCHideCursor::running() const { return thread_.joinable(); }

int CCHideCursor::Start(int seconds) {
    if (seconds < 0) return 0;
    {
        std::lock_guard lock(shared_->mu);
        // Ten ticks make a second: 3 seconds give 30.
        shared_->reload = shared_->count = seconds * 10;
    }
    shared_->changed.notify_all();
    // A counter already running picks up the new count by itself.
    if (thread_.joinable()) return 1;
    {
        std::lock_guard lock(shared_->mu);
        shared_->ended = false;
    }
    try {
        // The thread holds its own reference to the shared state, so it stays valid even if Stop
        // detaches the thread.
        thread_ = std::thread([s = shared_] { CounterThread(s); });
    } catch (const std::system_error&) {
        return 0;
    }
    return 1;
}

int CCHideCursor::ResetCounter() {
    msg::WindowId main;
    {
        std::lock_guard lock(shared_->mu);
        if (shared_->count == kStopped) return 0;
        shared_->count = shared_->reload;
        main = shared_->main;
    }
    shared_->changed.notify_all();
    // Sent after the lock is released, so a handler that calls back into this class does not
    // deadlock.
    msg::SendMessage(main, WM_KISO_SHOWCURSOR, 0, 0);
    return 1;
}

int CCHideCursor::Stop() {
    msg::WindowId main;
    bool ended;
    {
        std::unique_lock lock(shared_->mu);
        shared_->count = kStopped;
        main = shared_->main;
        shared_->changed.notify_all();
        // The wait gives up the mutex, which the thread needs to set ended.
        ended = shared_->changed.wait_for(lock, kCursorStopWait, [this] { return shared_->ended; });
    }
    if (thread_.joinable()) {
        if (ended) {
            thread_.join();
        } else {
            static dbg::LogWrapper log("kisomain cursor", dbg::Flags(0, dbg::kLevelPlain));
            log.Printf(dbg::Flags(0, dbg::kLevelFailure), "cursor counter still running after 2 s; left to end\n");
            thread_.detach();
        }
    }
    msg::SendMessage(main, WM_KISO_SHOWCURSOR, 1, 0);
    return 1;
}

int CCHideCursor::CounterThread(const std::shared_ptr<Shared>& s) {
    auto finish = [&s](int code) {
        {
            std::lock_guard lock(s->mu);
            s->ended = true;
        }
        s->changed.notify_all();
        return code;
    };
    ipc::NamedMutex one_counter;
    // Waits up to 5 seconds for the machine-wide lock, for instance while an earlier counter is
    // still ending.
    if (!one_counter.Open(kCursorCounterMutex, ipc::Scope::Machine) || !one_counter.Lock(kCursorLockWaitMs))
        return finish(-1);
    std::unique_lock lock(s->mu);
    while (s->count >= kHidden) {
        if (s->count == kHidden) {
            // Hidden until a movement or the stop: nothing to count meanwhile.
            s->changed.wait(lock, [&s] { return s->count != kHidden; });
            continue;
        }
        if (s->count == 0) {
            msg::PostMessage(s->main, WM_KISO_HIDECURSOR, 0, 0);
            s->count = kHidden;
            continue;
        }
        clock::Clock* clock = s->clock;
        // Unlocked while sleeping, so a movement or a stop can change the count during the tick.
        lock.unlock();
        clock->Sleep(kCursorTick);
        lock.lock();
        // The count may have become kStopped meanwhile, and counting that down would lose it.
        if (s->count > 0) --s->count;
    }
    lock.unlock();
    one_counter.Unlock();
    return finish(0);
}

}  // namespace kiso::tvapp
