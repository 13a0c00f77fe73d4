/*
 * Stresses a filter graph made of a test source and a test renderer by driving it from several
 * threads while frames flow. Each test arms a watchdog, builds a chain, runs it, and then checks
 * what the renderer recorded. The final check on the allocator needs the graph stopped first,
 * because it takes and decommits the buffers that streaming uses. One test hangs the renderer's
 * receive call on purpose, to show that stopping returns within its bound and that the graph can
 * run again.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include "platform/com/factory.h"
#include "platform/media/tests/test_filters.h"

namespace kiso::media {
namespace {

using namespace com;
using namespace testing;

// Ends the process if the test has not finished in time: a deadlock shows
// as a failure, not a hang.
class Watchdog {
public:
    explicit Watchdog(int seconds) : thread_([this, seconds] {
        std::unique_lock lk(mu_);
        // The predicate form ignores spurious wakeups and returns false only if the time passes
        // with done_ still false. A finish signalled before the wait begins is seen too, since
        // done_ is tested first.
        if (!cv_.wait_for(lk, std::chrono::seconds(seconds), [&] { return done_; })) {
            std::fprintf(stderr, "watchdog: no progress in %d s, deadlock\n", seconds);
            std::abort();
        }
    }) {}
    ~Watchdog() {
        {
            std::lock_guard lk(mu_);
            done_ = true;
            cv_.notify_all();
        }
        // Joined outside the block above: the thread must take mu_ again to leave its wait, so
        // joining with the lock held would deadlock.
        thread_.join();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    // Declared last so that the mutex, the condition variable and done_ exist before the thread
    // starts to use them.
    std::thread thread_;
};

struct ClockedChain {
    ComPtr<IGraphBuilder> builder = CreateInstance<IGraphBuilder>(CLSID_FilterGraph);
    ComPtr<IMediaControl> control = builder.As<IMediaControl>();
    ComPtr<TestSource> source;
    ComPtr<TestRenderer> renderer;
    ClockedChain(int frames, bool clock) : source(MakeObject<TestSource>(frames)), renderer(MakeObject<TestRenderer>()) {
        builder->AddFilter(source.get(), "source");
        builder->AddFilter(renderer.get(), "renderer");
        // With no sync source the renderer does not wait for frame times, so frames flow as fast
        // as the threads allow.
        if (!clock) builder.As<IMediaFilter>()->SetSyncSource(nullptr);
        EXPECT_EQ(S_OK, builder->ConnectDirect(source->out(), renderer->in(), nullptr));
    }
};

// Every sample lent out came back: all buffers can be taken at once.
void ExpectAllReleased(IPin* out_pin) {
    auto in = QueryAs<IMemInputPin>(static_cast<BasePin*>(out_pin)->peer());
    ComPtr<IMemAllocator> a;
    ASSERT_EQ(S_OK, in->GetAllocator(a.put()));
    ALLOCATOR_PROPERTIES props{};
    a->GetProperties(&props);
    ASSERT_EQ(S_OK, a->Commit());
    std::vector<ComPtr<IMediaSample>> all(static_cast<size_t>(props.cBuffers));
    // AM_GBF_NOWAIT turns a buffer still held elsewhere into a failed call; without it the loop
    // would block until the watchdog fires.
    for (auto& s : all) EXPECT_EQ(S_OK, a->GetBuffer(s.put(), nullptr, nullptr, AM_GBF_NOWAIT));
    all.clear();
    a->Decommit();
}

void StatesSeeksAndStepsFromFourThreads(bool clock) {
    Watchdog watchdog(120);
    ClockedChain c(1'000'000, clock);
    ComPtr<IMediaSeeking> seeking = c.builder.As<IMediaSeeking>();
    ComPtr<IVideoFrameStep> step = c.builder.As<IVideoFrameStep>();
    ComPtr<IMediaEvent> events = c.builder.As<IMediaEvent>();
    std::atomic<bool> stop{false};
    // Each thread makes at least kRounds calls; the run ends when all have.
    constexpr int kRounds = 1000;
    std::array<std::atomic<int>, 4> rounds{};
    auto worker = [&](unsigned seed, auto body) {
        return std::thread([&, seed, body] {
            std::mt19937 rng(seed);
            while (!stop) {
                body(rng);
                // Seeds double as slot numbers: seeds 1 to 4 count in rounds[0] to rounds[3], so
                // they must stay distinct and in that range.
                ++rounds[seed - 1];
                std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
            }
        });
    };
    std::vector<std::thread> threads;
    threads.push_back(worker(1, [&](std::mt19937& rng) {
        switch (rng() % 3) {
            case 0: c.control->Run(); break;
            case 1: c.control->Pause(); break;
            default: c.control->Stop(); break;
        }
    }));
    threads.push_back(worker(2, [&](std::mt19937& rng) {
        REFERENCE_TIME to = static_cast<REFERENCE_TIME>(rng() % 500'000) * kFrame;
        seeking->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr, 0);
    }));
    threads.push_back(worker(3, [&](std::mt19937& rng) {
        // Three calls in four request a step of 1 to 3 frames, the fourth cancels whatever step is
        // pending.
        if (rng() % 4) step->Step(1 + rng() % 3, nullptr);
        else step->CancelStep();
    }));
    threads.push_back(worker(4, [&](std::mt19937& rng) {
        FilterState s;
        c.control->GetState(rng() % 5, &s);
        REFERENCE_TIME pos;
        seeking->GetCurrentPosition(&pos);
        int32_t code;
        intptr_t p1, p2;
        // Timeout 0 only drains what is queued, so this worker never blocks on events.
        while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        }
    }));
    auto done = [&] {
        for (auto& r : rounds)
            if (r < kRounds) return false;
        return true;
    };
    while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    for (auto& t : threads) t.join();
    ASSERT_EQ(S_OK, c.control->Stop());
    FilterState s;
    EXPECT_EQ(S_OK, c.control->GetState(0, &s));

    // Within one run of the source's thread the frames shown are
    // consecutive: none doubled, none lost between two that were shown.
    const auto rendered = c.renderer->rendered();
    const auto generations = c.renderer->generations();
    ASSERT_EQ(rendered.size(), generations.size());
    EXPECT_GT(rendered.size(), 0u);
    // Maps each generation to its latest frame. A generation's first frame may have any number,
    // since a seek can start anywhere; after that, 10, 11, 13 would fail because 11 + 1 is not 13.
    std::map<int32_t, int32_t> last;
    for (size_t i = 0; i < rendered.size(); ++i) {
        auto it = last.find(generations[i]);
        if (it != last.end()) {
            EXPECT_EQ(it->second + 1, rendered[i]) << "generation " << generations[i];
        }
        last[generations[i]] = rendered[i];
    }
    EXPECT_GT(c.source->seeks(), 0);
    ExpectAllReleased(c.source->out());
}

TEST(GraphThreads, StatesSeeksAndStepsFromFourThreadsWhileSamplesFlow) { StatesSeeksAndStepsFromFourThreads(false); }

// The same with the system clock: the renderer waits for each frame's time.
TEST(GraphThreads, StatesSeeksAndStepsFromFourThreadsOnTheClock) { StatesSeeksAndStepsFromFourThreads(true); }

TEST(GraphThreads, AStuckReceiveLetsStopReturnAfterItsBound) {
    Watchdog watchdog(60);
    ClockedChain c(100, false);
    c.source->SetStopBound(100);
    c.renderer->SetStopBound(100);
    c.renderer->HangOnNextSample();
    ASSERT_EQ(S_OK, c.control->Run());
    while (!c.renderer->hanging.load()) std::this_thread::yield();
    EXPECT_EQ(S_OK, c.control->Stop());  // returns though Receive does not
    FilterState s;
    // Stop has returned but the streaming call has not: the target state Stopped is reported
    // together with the intermediate code.
    EXPECT_EQ(VFW_S_STATE_INTERMEDIATE, c.control->GetState(0, &s));
    EXPECT_EQ(FilterState::Stopped, s);
    // Lets the stuck call finish; the loop below then polls until the transition is no longer
    // intermediate.
    c.renderer->release_hang.Set();
    HRESULT hr;
    while ((hr = c.control->GetState(10, &s)) == VFW_S_STATE_INTERMEDIATE) std::this_thread::yield();
    EXPECT_EQ(S_OK, hr);
    // The graph runs again once the stuck call ended.
    ASSERT_EQ(S_OK, c.control->Run());
    int32_t code = 0;
    ASSERT_EQ(S_OK, c.builder.As<IMediaEvent>()->WaitForCompletion(10000, &code));
    c.control->Stop();
    ExpectAllReleased(c.source->out());
}

}  // namespace
}  // namespace kiso::media
