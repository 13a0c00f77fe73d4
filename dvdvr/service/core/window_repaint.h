// The client's video window as the service reaches it on its X display:
// the owner window's inside rectangle, and repaints (the window and all its
// children cleared with exposures, so their programs draw them again),
// either at once or after a delay that a newer request cancels. The
// repaints run on a thread of their own, so the main loop never waits for
// the X server; a window that has gone, or no display, is passed over.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace kiso::x11 {
class XConnection;
}

namespace vr::service {

// The delay of the repaint after the video window moved.
inline constexpr auto kRepaintDelay = std::chrono::milliseconds(1000);

class WindowRepaint {
public:
    WindowRepaint();
    ~WindowRepaint();
    WindowRepaint(const WindowRepaint&) = delete;
    WindowRepaint& operator=(const WindowRepaint&) = delete;

    // The inside rectangle {0, 0, width, height} of a window; false when
    // the display cannot be reached or the window does not exist.
    bool ClientRect(uint32_t window, std::array<int32_t, 4>& rect);
    // Repaints the window and its children after the delay; a request made
    // before that replaces this one.
    void After(uint32_t window, std::chrono::milliseconds delay);
    void Now(uint32_t window) { After(window, std::chrono::milliseconds(0)); }
    // Repaints done since the start.
    uint64_t done() const;

private:
    void Worker();
    // The display connection, opened when first needed; lock_ held.
    kiso::x11::XConnection* Connection();

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::unique_ptr<kiso::x11::XConnection> x_;
    uint32_t pending_ = 0;
    std::chrono::steady_clock::time_point due_{};
    bool stop_ = false;
    uint64_t done_ = 0;
    std::thread worker_;
};

}  // namespace vr::service
