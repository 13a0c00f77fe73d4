/*
 * Runs delayed repaints on a worker thread that the first request starts and the destructor joins.
 * A request leaves a window and a due time under lock_; the worker sleeps until then, redraws and
 * counts. There is one slot, so a newer request replaces the waiting one even for another window.
 * The rectangle query shares the lock and the connection.
 */
#include "dvdvr/service/core/window_repaint.h"

#include "platform/x11/x_window.h"

namespace vr::service {

WindowRepaint::WindowRepaint() = default;

WindowRepaint::~WindowRepaint() {
    {
        std::lock_guard g(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    // Joined with the lock released, since the worker needs it to leave its wait.
    if (worker_.joinable()) worker_.join();
}

kiso::x11::XConnection* WindowRepaint::Connection() {
    // A failed open leaves x_ null, so the next call tries again.
    if (!x_) x_ = kiso::x11::XConnection::Open();
    return x_.get();
}

bool WindowRepaint::ClientRect(uint32_t window, std::array<int32_t, 4>& rect) {
    std::lock_guard g(lock_);
    kiso::x11::XConnection* x = window != 0 ? Connection() : nullptr;
    int32_t width = 0, height = 0;
    if (!x || !x->WindowSize(window, &width, &height)) return false;
    rect = {0, 0, width, height};
    return true;
}

void WindowRepaint::After(uint32_t window, std::chrono::milliseconds delay) {
    if (window == 0) return;
    {
        std::lock_guard g(lock_);
        if (stop_) return;
        pending_ = window;
        due_ = std::chrono::steady_clock::now() + delay;
        if (!worker_.joinable()) worker_ = std::thread([this] { Worker(); });
    }
    wake_.notify_all();
}

uint64_t WindowRepaint::done() const {
    std::lock_guard g(lock_);
    return done_;
}

void WindowRepaint::Worker() {
    std::unique_lock g(lock_);
    while (!stop_) {
        if (pending_ == 0) {
            wake_.wait(g);
            continue;
        }
        // Woken early, the loop starts over and reads due_ again: with a delay of 1000 ms, a
        // second request at 400 ms moves the repaint to 1400 ms.
        if (wake_.wait_until(g, due_) == std::cv_status::no_timeout || stop_) continue;
        if (std::chrono::steady_clock::now() < due_) continue;
        const uint32_t window = pending_;
        pending_ = 0;
        // A repaint is a few requests and one round trip; the connection
        // is used under the lock only.
        if (kiso::x11::XConnection* x = Connection()) (void)x->Redraw(window);
        ++done_;
    }
}

}  // namespace vr::service
