/*
 * Checks the message queue, its timers, the pumps and the registered message numbers. The
 * single-thread tests run on a fake clock: a script sets the time itself, lets the queue deliver
 * and compares the log of one window with an expected string. The thread tests use WindowThread,
 * whose queue is made, pumped and destroyed on a thread of its own, and send or post to it from
 * outside. Where a step depends on how far another thread has got, the test first waits for that
 * on an atomic or a join.
 */
#include "platform/msg/message_queue.h"

#include "platform/dynlib/dynlib.h"
#include "platform/msg/pumps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <poll.h>
#include <string>
#include <thread>

namespace kiso::msg {
namespace {

using namespace std::chrono_literals;

// One window on a fake clock whose handler writes what it saw into a log:
// "T<id>" for a tick, "P" for a paint, else the number (and ":wParam" when
// it is not 0).
struct Fixture {
    clock::FakeClock clk;
    MessageQueue queue{clk};
    std::string log;
    std::function<LResult(uint32_t, WParam, LParam)> extra;
    WindowId w = queue.CreateWindow("Test Class", "Test", [this](uint32_t m, WParam wp, LParam lp) -> LResult {
        if (!log.empty()) log += ' ';
        if (m == WM_TIMER) log += "T" + std::to_string(wp);
        else if (m == WM_PAINT) log += "P";
        else log += std::to_string(m) + (wp ? ":" + std::to_string(wp) : "");
        // Without extra the answer is 0; a script sets extra when it needs another answer or a
        // nested call.
        return extra ? extra(m, wp, lp) : 0;
    });

    void Advance(int ms) { clk.Advance(std::chrono::milliseconds(ms)); }
    // Empties the log first, so a script that has pumped by other means must copy f.log before it
    // calls this. The filter 0, 0 lets messages of every number through.
    std::string RunAll() {
        log.clear();
        Msg m;
        while (queue.PeekMessage(&m, kNoWindow, 0, 0, PM_REMOVE)) queue.DispatchMessage(m);
        return log;
    }
};

struct Case {
    const char* name;
    std::function<std::string(Fixture&)> script;
    const char* expected;
};

TEST(MsgQueue, OrderOfPostsSendsAndTicks) {
    const Case cases[] = {
        {"posts in order, the tick after them",
         [](Fixture& f) {
             // The tick is due before either post is made, yet T1 comes last: ticks rank below
             // posted messages.
             SetTimer(f.w, 1, 100);
             f.Advance(100);
             PostMessage(f.w, 1025, 1, 0);
             PostMessage(f.w, 1025, 2, 0);
             return f.RunAll();
         },
         "1025:1 1025:2 T1"},
        {"paint after posts, before ticks",
         [](Fixture& f) {
             SetTimer(f.w, 1, 100);
             f.Advance(150);
             // Two invalidations before the paint is taken give one P, not two.
             InvalidateWindow(f.w);
             InvalidateWindow(f.w);
             PostMessage(f.w, 1030, 0, 0);
             return f.RunAll();
         },
         "1030 P T1"},
        {"a send on the window's thread is a direct, reentrant call",
         [](Fixture& f) {
             // 1040 sends 1041 from inside the handler and gets 7, so the outer send gives 8. The
             // 1025 posted earlier is still waiting afterwards: a direct send does not pump the
             // queue.
             f.extra = [&f](uint32_t m, WParam, LParam) -> LResult {
                 return m == 1040 ? SendMessage(f.w, 1041, 0, 0) + 1 : 7;
             };
             PostMessage(f.w, 1025, 0, 0);
             LResult r = SendMessage(f.w, 1040, 0, 0);
             std::string direct = f.log + " =" + std::to_string(r);
             return direct + " | " + f.RunAll();
         },
         "1040 1041 =8 | 1025"},
        {"no tick before the interval",
         [](Fixture& f) {
             SetTimer(f.w, 1, 100);
             f.Advance(99);
             return f.RunAll();
         },
         ""},
        {"the same id replaces the timer and restarts its interval",
         [](Fixture& f) {
             SetTimer(f.w, 1, 100);
             f.Advance(60);
             // Set again at 60, the timer is due at 160 instead of 100: nothing at 120, T1 at 160.
             SetTimer(f.w, 1, 100);
             f.Advance(60);
             std::string first = f.RunAll();
             f.Advance(40);
             return first + "|" + f.RunAll();
         },
         "|T1"},
        {"a late queue gets one tick, and the timer keeps its beat",
         [](Fixture& f) {
             SetTimer(f.w, 1, 100);
             // At 350 the ticks of 100, 200 and 300 have merged into one. The next is due at 400,
             // on the old beat, not at 450, so 50 ms more are enough.
             f.Advance(350);
             std::string late = f.RunAll();
             std::string again = f.RunAll();
             f.Advance(50);
             return late + "|" + again + "|" + f.RunAll();
         },
         "T1||T1"},
        {"a kill drops the pending tick",
         [](Fixture& f) {
             SetTimer(f.w, 1, 100);
             SetTimer(f.w, 2, 100);
             f.Advance(100);
             // Both ticks are due by now but not yet taken, so the kill has to drop the one of
             // timer 1 as well.
             KillTimer(f.w, 1);
             return f.RunAll();
         },
         "T2"},
        {"pending posts of one number are removed",
         [](Fixture& f) {
             PostMessage(f.w, 1025, 1, 0);
             PostMessage(f.w, 1026, 0, 0);
             PostMessage(f.w, 1025, 2, 0);
             std::string removed = std::to_string(RemovePendingMessages(f.w, 1025));
             return removed + "|" + f.RunAll();
         },
         "2|1026"},
        {"the non-input pump keeps a posted 2080, drops input and a pending tick, dispatches a paint",
         [](Fixture& f) {
             SetTimer(f.w, 1, 100);
             f.Advance(100);
             PostMessage(f.w, 2080, 5, 0);
             PostMessage(f.w, WM_KEYDOWN, 0x41, 0);
             PostMessage(f.w, WM_LBUTTONDOWN, 0, 0);
             PostMessage(f.w, WM_COMMAND, 3821, 0);
             PostMessage(f.w, WM_USER, 0, 0);
             PostMessage(f.w, 0x0005, 0, 0);
             InvalidateWindow(f.w);
             // Only 5 and the paint are dispatched. The key, the button, the command, WM_USER and
             // the tick are taken out without reaching the handler, while 2080 lies above WM_USER
             // (1024) and stays for RunAll.
             PumpNonInputMessages();
             std::string pumped = f.log;
             return pumped + "|" + f.RunAll();
         },
         "5 P|2080:5"},
        {"the paint pump takes only paints",
         [](Fixture& f) {
             PostMessage(f.w, 1025, 0, 0);
             PostMessage(f.w, 0x0005, 0, 0);
             InvalidateWindow(f.w);
             PumpPaintMessages();
             std::string pumped = f.log;
             return pumped + "|" + f.RunAll();
         },
         "P|1025 5"},
        {"the waiting pump runs for its time and drops the ticks meanwhile",
         [](Fixture& f) {
             // Ticks fall due at 30, 60 and 90 and are removed by the rounds at those times; the
             // next, at 120, is still ahead when RunAll runs at 100. Sleeping on the fake clock
             // moves its time on, which is what ends the wait.
             SetTimer(f.w, 1, 30);
             PostMessage(f.w, 2080, 0, 0);
             uint32_t start = f.clk.TickMs();
             WaitPumpingMessages(100);
             std::string pumped = f.log + "|" + std::to_string(f.clk.TickMs() - start);
             return pumped + "|" + f.RunAll();
         },
         "|100|2080"},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, so no timer, post or clock time carries over.
        Fixture f;
        EXPECT_EQ(c.script(f), c.expected) << c.name;
    }
}

TEST(MsgQueue, WindowsAreLookedUpAndNeverReused) {
    Fixture f;
    WindowId other = f.queue.CreateWindow("Other", "", [](uint32_t, WParam, LParam) -> LResult { return 0; });
    EXPECT_GT(other, f.w);
    EXPECT_EQ(FindWindow("Test Class", std::nullopt), f.w);
    EXPECT_EQ(FindWindow("Test Class", std::string("Nope")), kNoWindow);
    SetTimer(other, 1, 10);
    PostMessage(other, 1025, 0, 0);
    EXPECT_TRUE(DestroyWindow(other));
    EXPECT_FALSE(IsWindow(other));
    // A destroyed id is refused by each call: false from a post or a timer, 0 from a send.
    EXPECT_FALSE(PostMessage(other, 1025, 0, 0));
    EXPECT_EQ(SendMessage(other, 1025, 0, 0), 0);
    EXPECT_FALSE(SetTimer(other, 1, 10));
    f.Advance(20);
    EXPECT_EQ(f.RunAll(), "");
    WindowId again = f.queue.CreateWindow("Other", "", [](uint32_t, WParam, LParam) -> LResult { return 0; });
    EXPECT_NE(again, other);
    EXPECT_FALSE(IsWindow(0x7FFF'FFFF'FFFFull));

    // WM_DESTROY comes once, also to a handler that destroys itself again.
    int destroys = 0;
    WindowId self = kNoWindow;
    self = f.queue.CreateWindow("Self", "", [&](uint32_t m, WParam, LParam) -> LResult {
        if (m == WM_DESTROY) {
            ++destroys;
            DestroyWindow(self);
        }
        return 0;
    });
    EXPECT_TRUE(DestroyWindow(self));
    EXPECT_EQ(destroys, 1);
}

// A library loaded at run time reaches the program's windows and shares its
// registered message numbers.
TEST(MsgQueue, ALoadedLibraryPostsToTheProgramsWindows) {
    Fixture f;
    dynlib::Library lib;
    ASSERT_EQ(lib.Open("test_dynlib_module.dll"), dynlib::Result::Ok) << lib.error();
    uint32_t (*post)(uint64_t, const char*, uint64_t) = nullptr;
    ASSERT_EQ(lib.Function("TestModulePostRegistered", post), dynlib::Result::Ok);

    const uint32_t number = post(f.w, "KISO_TEST_FROM_LIBRARY", 5);
    ASSERT_NE(number, 0u);
    // Registered by the library in capitals and here in lower case: the same number shows that
    // both sides use one table.
    EXPECT_EQ(RegisterWindowMessage("kiso_test_from_library"), number);
    EXPECT_EQ(f.RunAll(), std::to_string(number) + ":5");
    EXPECT_EQ(post(f.w + 1000, "KISO_TEST_FROM_LIBRARY", 5), 0u);
}

TEST(MsgQueue, RegisteredNumbersArePerNameFromC000) {
    uint32_t a = RegisterWindowMessage("Kiso_Test_Registered_A");
    uint32_t b = RegisterWindowMessage("Kiso_Test_Registered_B");
    EXPECT_GE(a, kFirstRegisteredMessage);
    EXPECT_NE(a, b);
    EXPECT_EQ(RegisterWindowMessage("KISO_TEST_REGISTERED_A"), a);
    // The spelling of the first registration is kept; the later one in capitals only finds the
    // number.
    EXPECT_EQ(RegisteredMessageName(a), "Kiso_Test_Registered_A");
    EXPECT_EQ(RegisterWindowMessage(""), 0u);
    EXPECT_FALSE(RegisteredMessageName(1025).has_value());
}

// A window on its own thread, pumped by GetMessage until it is told to quit.
class WindowThread {
public:
    explicit WindowThread(Handler h) {
        // Started in the body, not in the initializer list, because the members declared after
        // thread_ must be initialized before the new thread writes to them.
        thread_ = std::thread([this, h] {
            MessageQueue q;
            queue_ = &q;
            w_ = q.CreateWindow("Thread Window", "", h);
            // Set after w_ is written: the constructor spins on it, so window() gives the real id
            // once the object exists.
            ready_.store(true);
            Msg m;
            while (q.GetMessage(&m)) q.DispatchMessage(m);
        });
        while (!ready_.load()) std::this_thread::yield();
    }
    ~WindowThread() {
        // The join ends only when the handler passes kQuit on to QuitOn, so each handler given to
        // this class has to call it.
        Quit();
        thread_.join();
    }
    void Quit() {
        // Quit from inside the loop's own thread.
        PostMessage(w_, kQuit, 0, 0);
    }
    WindowId window() const { return w_; }
    static constexpr uint32_t kQuit = 0x0401 + 999;
    // Current() is the queue of the calling thread, so this has to be called from the handler, on
    // the loop's own thread.
    static LResult QuitOn(uint32_t m) {
        if (m == kQuit) MessageQueue::Current()->PostQuitMessage(0);
        return 0;
    }

private:
    std::thread thread_;
    std::atomic<bool> ready_{false};
    MessageQueue* queue_ = nullptr;
    WindowId w_ = kNoWindow;
};

TEST(MsgThreads, SendWaitsForTheHandlerOnItsThread) {
    std::atomic<std::thread::id> ran_on{};
    WindowThread t([&](uint32_t m, WParam wp, LParam lp) -> LResult {
        WindowThread::QuitOn(m);
        ran_on.store(std::this_thread::get_id());
        return static_cast<LResult>(wp) + lp;
    });
    EXPECT_EQ(SendMessage(t.window(), 1025, 40, 2), 42);
    EXPECT_NE(ran_on.load(), std::this_thread::get_id());
}

TEST(MsgThreads, AWaitingSenderHandlesSendsToItsOwnWindows) {
    MessageQueue mine;
    WindowId here = mine.CreateWindow("Here", "", [](uint32_t, WParam wp, LParam) -> LResult {
        return static_cast<LResult>(wp) * 2;
    });
    WindowThread t([&](uint32_t m, WParam wp, LParam) -> LResult {
        WindowThread::QuitOn(m);
        // This send goes back to the thread that is blocked in the SendMessage below. If that
        // thread did not answer while waiting, both would wait for each other; it does, so 10
        // becomes 20 there and 21 here.
        if (m == 1025) return SendMessage(here, 1026, wp, 0) + 1;
        return 0;
    });
    EXPECT_EQ(SendMessage(t.window(), 1025, 10, 0), 21);
}

TEST(MsgThreads, ASendEndsWithZeroWhenTheWindowGoesOrTimesOut) {
    std::atomic<bool> holding{false}, release{false};
    WindowThread t([&](uint32_t m, WParam, LParam) -> LResult {
        WindowThread::QuitOn(m);
        if (m == 1025) {
            holding.store(true);
            while (!release.load()) std::this_thread::sleep_for(1ms);
        }
        return 5;
    });
    // 99 is an answer the handler does not give, so the 0 checked below must have been written by
    // SendMessageEx.
    LResult r = 99;
    // The first send blocks the handler; a second one times out behind it.
    std::thread blocker([&] { SendMessage(t.window(), 1025, 0, 0); });
    while (!holding.load()) std::this_thread::sleep_for(1ms);
    // The handler is known to be inside 1025 by now, so 1026 cannot be handled within its 30 ms.
    EXPECT_EQ(SendMessageEx(t.window(), 1026, 0, 0, &r, 30), SendOutcome::TimedOut);
    EXPECT_EQ(r, 0);
    release.store(true);
    blocker.join();
    EXPECT_EQ(SendMessageEx(t.window(), 1026, 0, 0, &r, 5000), SendOutcome::Answered);
    EXPECT_EQ(r, 5);
}

TEST(MsgThreads, PendingSendsGetZeroWhenTheLoopEnds) {
    std::atomic<SendOutcome> outcome{SendOutcome::Answered};
    std::atomic<LResult> result{99};
    std::atomic<WindowId> w{kNoWindow};
    std::thread owner([&] {
        MessageQueue q;
        // The queue, and the window with it, goes away when this lambda returns; that is what has
        // to release the sender.
        w.store(q.CreateWindow("Ending", "", [](uint32_t, WParam, LParam) -> LResult { return 7; }));
        // Ends its loop as soon as the send is queued, without pumping it.
        pollfd p{q.wake_fd(), POLLIN, 0};
        ::poll(&p, 1, 10000);
    });
    while (w.load() == kNoWindow) std::this_thread::yield();
    std::thread sender([&] {
        LResult r = 99;
        outcome.store(SendMessageEx(w.load(), 1025, 0, 0, &r));
        result.store(r);
    });
    owner.join();
    sender.join();
    EXPECT_EQ(outcome.load(), SendOutcome::NoWindow);
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(IsWindow(w.load()));
}

TEST(MsgThreads, PostsFromManyThreadsAllArrive) {
    std::atomic<int> sum{0};
    {
        WindowThread t([&](uint32_t m, WParam wp, LParam) -> LResult {
            WindowThread::QuitOn(m);
            if (m == 1025) sum.fetch_add(static_cast<int>(wp));
            return 0;
        });
        std::vector<std::thread> posters;
        // Four threads make 100 posts each with wParam 1, so the sum reaches 400 only if none is
        // lost.
        for (int i = 0; i < 4; ++i)
            posters.emplace_back([&] {
                for (int k = 0; k < 100; ++k) PostMessage(t.window(), 1025, 1, 0);
            });
        // Joined posters have posted everything, but the handler may still be behind, so the sum
        // is awaited before t is destroyed.
        for (auto& p : posters) p.join();
        while (sum.load() < 400) std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(sum.load(), 400);
}

}  // namespace
}  // namespace kiso::msg
