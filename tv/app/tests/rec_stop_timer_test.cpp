#include "tv/app/rec_stop_timer.h"

#include <gtest/gtest.h>

#include "tv/app/screen_size.h"

namespace {

using kiso::clock::FakeClock;
using kiso::tvapp::CRecStopTimer;
using namespace std::chrono_literals;

TEST(RecStopTimer, PressesStepAndTurnOff) {
    FakeClock clock(std::chrono::system_clock::time_point(1'000'000s));
    CRecStopTimer t(clock);
    EXPECT_EQ(t.StepDuration(900), 0);   // not more than 900 s of space
    EXPECT_EQ(t.StepDuration(1000), 900);
    clock.Advance(3s);
    EXPECT_EQ(t.StepDuration(1000), 0);  // 1800 exceeds the space

    EXPECT_EQ(t.StepDuration(1000), 900);
    clock.Advance(8s);
    EXPECT_EQ(t.StepDuration(1000), 0);  // too long after the previous press

    // Every step within 7 s, up to 5 h and then off.
    const int64_t steps[] = {900, 1800, 2700, 3600, 5400, 7200, 10800, 14400, 18000, 0};
    for (int64_t s : steps) {
        clock.Advance(7s);
        EXPECT_EQ(t.StepDuration(100000), s);
    }
    EXPECT_EQ(t.Reset(), 1);
}

TEST(RecStopTimer, RemainingRestartsAtEachPress) {
    FakeClock clock(std::chrono::system_clock::time_point(1'000'000s));
    CRecStopTimer t(clock);
    int64_t left = -1;
    EXPECT_EQ(t.GetRemaining(left), 0);
    EXPECT_EQ(left, -1);
    t.StepDuration(5000);
    clock.Advance(5s);
    t.StepDuration(5000);  // 1800 from now
    clock.Advance(100s);
    ASSERT_EQ(t.GetRemaining(left), 1);
    EXPECT_EQ(left, 1700);
    clock.Advance(2000s);
    ASSERT_EQ(t.GetRemaining(left), 1);
    EXPECT_EQ(left, 0);
}

TEST(RecStopTimer, WarningsOnceEach) {
    FakeClock clock(std::chrono::system_clock::time_point(1'000'000s));
    CRecStopTimer t(clock);
    EXPECT_EQ(t.NextWarning(), 0);  // off
    t.StepDuration(1000);
    clock.Advance(650s);  // 250 s left
    EXPECT_EQ(t.NextWarning(), 300);
    EXPECT_EQ(t.NextWarning(), 0);
    clock.Advance(180s);  // 70 s left
    EXPECT_EQ(t.NextWarning(), 0);
    clock.Advance(10s);  // 60 s left
    EXPECT_EQ(t.NextWarning(), 60);
    EXPECT_EQ(t.NextWarning(), 0);
    clock.Advance(60s);
    EXPECT_EQ(t.NextWarning(), 0);

    // Starting with less than a minute gives only the 60 s warning.
    CRecStopTimer u(clock);
    u.StepDuration(1000);
    clock.Advance(850s);
    EXPECT_EQ(u.NextWarning(), 60);
    EXPECT_EQ(u.NextWarning(), 0);
}

TEST(ScreenSize, TakenFromTheSourceOnce) {
    kiso::tvapp::FixedScreenSize source(1366, 768);
    kiso::tvapp::CScreenSize s(source);
    EXPECT_EQ(s.Width(), 1366);
    EXPECT_EQ(s.Height(), 768);
}

}  // namespace
