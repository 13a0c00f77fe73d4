// A thread that owns one SDL subsystem and runs jobs on it, so SDL is only
// ever called from that thread. Jobs wait for their turn and their end.
#pragma once

#include <SDL2/SDL.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/media/worker_thread.h"

namespace kiso::media {

// SDL starts and ends its subsystems without locks of its own, and its
// subsystems share state (hints among them): every thread here calls SDL
// only while it holds this lock.
inline std::mutex& SdlInitLock() {
    static std::mutex mu;
    return mu;
}

class SdlThread {
public:
    explicit SdlThread(uint32_t subsystem) : subsystem_(subsystem) {}
    SdlThread(const SdlThread&) = delete;
    SdlThread& operator=(const SdlThread&) = delete;
    ~SdlThread() { Quit(); }

    // Runs `job` on the thread and waits for it; false when SDL did not
    // start. `at_end` runs on the thread before it quits SDL.
    bool Run(const std::function<void()>& job) {
        std::unique_lock lk(mu_);
        if (!started_) {
            started_ = true;
            thread_.Start("sdl", [this] { Loop(); });
        }
        cv_.wait(lk, [&] { return ready_; });
        if (!ok_) return false;
        const uint64_t ticket = ++queued_;
        jobs_.push_back(job);
        cv_.notify_all();
        cv_.wait(lk, [&] { return done_ >= ticket; });
        return true;
    }
    void SetAtEnd(std::function<void()> at_end) {
        std::lock_guard lk(mu_);
        at_end_ = std::move(at_end);
    }
    void Quit() {
        {
            std::lock_guard lk(mu_);
            if (!started_) return;
            quit_ = true;
            cv_.notify_all();
        }
        thread_.Join(kDefaultStopBoundMs);
        std::lock_guard lk(mu_);
        started_ = ready_ = quit_ = false;
    }

private:
    void Loop() {
        // Frames are drawn in software; no GL library is loaded for the
        // window's surface.
        bool ok = false;
        {
            std::lock_guard init(SdlInitLock());
            if (subsystem_ & SDL_INIT_VIDEO) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
            ok = SDL_InitSubSystem(subsystem_) == 0;
        }
        if (!ok) LogLine("SDL: %s", SDL_GetError());
        std::unique_lock lk(mu_);
        ok_ = ok;
        ready_ = true;
        cv_.notify_all();
        while (ok) {
            cv_.wait_for(lk, std::chrono::milliseconds(50), [&] { return quit_ || !jobs_.empty(); });
            if (quit_) break;
            if (jobs_.empty()) {
                lk.unlock();
                if (subsystem_ & SDL_INIT_VIDEO) {
                    std::lock_guard sdl(SdlInitLock());
                    SDL_PumpEvents();
                }
                lk.lock();
                continue;
            }
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lk.unlock();
            {
                std::lock_guard sdl(SdlInitLock());
                job();
            }
            lk.lock();
            ++done_;
            cv_.notify_all();
        }
        std::function<void()> at_end = at_end_;
        lk.unlock();
        if (ok) {
            std::lock_guard init(SdlInitLock());
            if (at_end) at_end();
            SDL_QuitSubSystem(subsystem_);
            // The last user lets SDL free what it keeps between subsystems.
            if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
        }
        SDL_TLSCleanup();  // SDL's per-thread data (its error text) of this thread
    }

    uint32_t subsystem_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::function<void()> at_end_;
    uint64_t queued_ = 0, done_ = 0;
    bool started_ = false, ready_ = false, ok_ = false, quit_ = false;
    WorkerThread thread_;
};

}  // namespace kiso::media
