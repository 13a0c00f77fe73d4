// Threads of the media framework: a worker thread with a stop request and a
// bounded join, a lock that can be waited for with a bound, and a sample
// queue with a stop event and time-outs. A thread that does not end within
// its bound is logged and left to end on its own, holding what it uses; it
// is never killed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kiso::media {

// The bound for a thread or a streaming call to end after a stop.
inline constexpr uint32_t kDefaultStopBoundMs = 5000;

// Writes one diagnostic line to standard error.
void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

class WorkerThread {
public:
    WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    // Ends as Join(kDefaultStopBoundMs) after a stop request.
    ~WorkerThread();

    // Runs body on a new thread; false when one is still running.
    bool Start(std::string name, std::function<void()> body);
    void RequestStop();
    bool StopRequested() const { return state_ && state_->stop.load(std::memory_order_acquire); }
    // True when no thread runs any more (joined or ended). A thread still
    // running after the bound is logged and let go.
    bool Join(uint32_t bound_ms);
    bool Running() const;

private:
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        std::atomic<bool> stop{false};
    };
    std::string name_;
    std::thread thread_;
    std::shared_ptr<State> state_;
};

// A mutual-exclusion lock whose holder can be waited for with a bound.
class TimedLock {
public:
    void lock();
    bool try_lock();
    void unlock();
    bool try_lock_for(uint32_t ms);
    bool held() const;

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool held_ = false;
};

enum class QueueWait { Ok, Timeout, Stopped };

// A bounded queue: Put waits for room, Get for an item; both end on Stop or
// their time-out. Restart clears the stop request.
template <typename T>
class SampleQueue {
public:
    explicit SampleQueue(size_t capacity) : capacity_(capacity ? capacity : 1) {}

    QueueWait Put(T item, uint32_t timeout_ms) {
        std::unique_lock lk(mu_);
        if (!cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                          [&] { return stopped_ || items_.size() < capacity_; }))
            return QueueWait::Timeout;
        if (stopped_) return QueueWait::Stopped;
        items_.push_back(std::move(item));
        cv_.notify_all();
        return QueueWait::Ok;
    }
    QueueWait Get(T* out, uint32_t timeout_ms) {
        std::unique_lock lk(mu_);
        if (!cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return stopped_ || !items_.empty(); }))
            return QueueWait::Timeout;
        if (stopped_) return QueueWait::Stopped;
        *out = std::move(items_.front());
        items_.pop_front();
        cv_.notify_all();
        return QueueWait::Ok;
    }
    void Stop() {
        std::lock_guard lk(mu_);
        stopped_ = true;
        cv_.notify_all();
    }
    void Restart() {
        std::lock_guard lk(mu_);
        stopped_ = false;
    }
    // Drops what waits (their references go with them).
    void Clear() {
        std::deque<T> dropped;
        {
            std::lock_guard lk(mu_);
            dropped.swap(items_);
            cv_.notify_all();
        }
    }
    size_t size() const {
        std::lock_guard lk(mu_);
        return items_.size();
    }

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<T> items_;
    size_t capacity_;
    bool stopped_ = false;
};

}  // namespace kiso::media
