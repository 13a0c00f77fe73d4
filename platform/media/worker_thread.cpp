/*
 * Runs one body at a time on a std::thread, waits for its end with a bound, and offers a lock with
 * the same kind of bounded wait. Start gives each run its own State block, shared with the thread,
 * so the thread can mark its end there even after it was detached. Stopping is cooperative:
 * RequestStop only sets a flag in that block.
 */
#include "platform/media/worker_thread.h"

#include <cstdarg>
#include <cstdio>

namespace kiso::media {

void LogLine(const char* format, ...) {
    char line[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    std::fprintf(stderr, "kiso_media: %s\n", line);
}

WorkerThread::~WorkerThread() {
    if (!thread_.joinable()) return;
    RequestStop();
    // A thread cannot join itself, and destroying a std::thread that is still joinable terminates
    // the process, hence the detach.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // the thread ends the object that owns it
        return;
    }
    Join(kDefaultStopBoundMs);
}

bool WorkerThread::Start(std::string name, std::function<void()> body) {
    if (Running()) return false;
    if (thread_.joinable()) thread_.join();  // ended already
    name_ = std::move(name);
    state_ = std::make_shared<State>();
    thread_ = std::thread([state = state_, body = std::move(body)] {
        body();
        std::lock_guard lk(state->mu);
        state->done = true;
        state->cv.notify_all();
    });
    return true;
}

void WorkerThread::RequestStop() {
    if (state_) state_->stop.store(true, std::memory_order_release);
}

bool WorkerThread::Join(uint32_t bound_ms) {
    if (!state_) return true;
    {
        std::unique_lock lk(state_->mu);
        // wait_for returns the predicate's last value, so a body that ends right at the bound
        // still counts as ended.
        if (!state_->cv.wait_for(lk, std::chrono::milliseconds(bound_ms), [&] { return state_->done; })) {
            lk.unlock();
            if (thread_.joinable()) {
                LogLine("thread \"%s\" still running %u ms after its stop; left to end", name_.c_str(), bound_ms);
                thread_.detach();
            }
            return false;
        }
    }
    if (thread_.joinable()) thread_.join();
    return true;
}

bool WorkerThread::Running() const {
    if (!state_) return false;
    std::lock_guard lk(state_->mu);
    return !state_->done;
}

// mu_ guards just the flag and is free again on return; held_ is the lock itself, which lets
// held() answer while the lock is taken.
void TimedLock::lock() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !held_; });
    held_ = true;
}

bool TimedLock::try_lock() {
    std::lock_guard lk(mu_);
    if (held_) return false;
    held_ = true;
    return true;
}

void TimedLock::unlock() {
    std::lock_guard lk(mu_);
    held_ = false;
    cv_.notify_one();
}

bool TimedLock::try_lock_for(uint32_t ms) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return !held_; })) return false;
    held_ = true;
    return true;
}

bool TimedLock::held() const {
    std::lock_guard lk(mu_);
    return held_;
}

}  // namespace kiso::media
