// Hides the mouse cursor over the full-screen picture after a while without
// movement: a counter thread counts down in 100 ms steps on the given clock
// and posts 5201 to the main window when it reaches 0; a movement sends
// 5200 and starts the count again. One counter thread runs on the machine
// (its named lock).
#pragma once

#include "platform/clock/clock.h"
#include "platform/msg/message.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace kiso::tvapp {

inline constexpr const char* kCursorCounterMutex = "CCHideCursor::ThreadCounter";
inline constexpr uint32_t WM_KISO_SHOWCURSOR = 5200;
inline constexpr uint32_t WM_KISO_HIDECURSOR = 5201;

class CCHideCursor {
public:
    explicit CCHideCursor(clock::Clock& clock = clock::SystemClock());
    ~CCHideCursor();
    CCHideCursor(const CCHideCursor&) = delete;
    CCHideCursor& operator=(const CCHideCursor&) = delete;

    // The viewer's one hider.
    static CCHideCursor& Process();

    void SetWindow(msg::WindowId main);
    void SetClock(clock::Clock& clock);
    // Counts `seconds` from now; starts the counter thread when none runs.
    // 0 for a negative time or when the thread cannot start.
    int Start(int seconds);
    // A movement: the count starts again and the cursor is shown (5200,
    // wParam 0); 0 when stopped.
    int ResetCounter();
    // Asks the counter thread to end and waits up to 2 s for it; one still
    // running then is reported and left to end. Sends 5200 with wParam 1.
    int Stop();
    bool running() const;

    // Counts in 100 ms ticks: -1 hidden, -2 stopped.
    static constexpr int kHidden = -1;
    static constexpr int kStopped = -2;

private:
    struct Shared {
        std::mutex mu;
        std::condition_variable changed;
        int count = kStopped;
        int reload = 0;
        bool ended = false;
        msg::WindowId main = msg::kNoWindow;
        clock::Clock* clock = nullptr;
    };
    static int CounterThread(const std::shared_ptr<Shared>& s);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace kiso::tvapp
