// What a host's stop callback received, for the doubles of the host: the
// callbacks run on the engine's workers, the test waits for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace vr::testing {

template <class Stop>
class StopRecorder {
public:
    void Add(const Stop& stop) {
        std::lock_guard lock(mutex_);
        stops_.push_back(stop);
        changed_.notify_all();
    }
    // Waits until n stops have arrived; their records.
    std::vector<Stop> Wait(size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return stops_.size() >= n; });
        return stops_;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        stops_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Stop> stops_;
};

}  // namespace vr::testing
