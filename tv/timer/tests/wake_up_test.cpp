// Wake-up and keep-awake around a planned reservation on the fake alarm and
// keep-awake, the spans reported to the SD-card conversion library, and the
// keep-awake's inhibitor as logind's mock lists it.
#include "tv/timer/wake_keeper.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "platform/power/fakes.h"
#include "platform/testing/dbusmock_bus.h"
#include "platform/testing/temp_home.h"
#include "tv/timer/tests/scripted_timer_seams.h"

namespace kiso::timer {
namespace {

constexpr uint32_t kWakeTestResume = 0x12;

// The keeper with fakes around it, all on one fake clock, so minutes pass without waiting. Members
// are built in this order and destroyed in reverse: seams needs clock, and keeper, which is given
// the frame and the fakes, goes first.
struct WakeRig {
    clock::FakeClock clock{std::chrono::system_clock::from_time_t(1780000000), 1000000};
    test::ScriptedTimerSeams seams{clock};
    power::FakeSuspendRefusal refusal;
    power::FakeWakeAlarm alarm;
    power::FakeKeepAwake keep_awake;
    std::unique_ptr<CKISO_MainFrame> frame;
    std::unique_ptr<CWakeKeeper> keeper;

    WakeRig() {
        TimerFrameParts parts;
        parts.clock = &clock;
        parts.refusal = &refusal;
        frame = std::make_unique<CKISO_MainFrame>(std::move(parts));
        keeper = std::make_unique<CWakeKeeper>(clock, seams, *frame, alarm, keep_awake);
        // Timers that the seams run come back to the keeper here. The lambda holds this, so a rig
        // must stay where it was built.
        seams.on_timer = [this](uint64_t id) { keeper->OnTimer(id); };
    }
    // Seconds from the fake now to the armed moment, and nothing when no alarm is armed, so one
    // comparison covers both.
    std::optional<int64_t> AlarmIn() const {
        const auto at = alarm.armed_at();
        if (!at) return std::nullopt;
        return std::chrono::duration_cast<std::chrono::seconds>(*at - clock.Now()).count();
    }
    // Cuts to whole seconds: 30999 ms counts as 30.
    int64_t Elapsed(uint32_t since) const { return int64_t(clock.TickMs() - since) / 1000; }
};

TEST(WakeUp, AlarmAndKeepAwakeByTheTimeToTheStart) {
    struct Case {
        std::time_t ahead;
        std::optional<int64_t> alarm_in;
        bool awake_at_once;
        std::optional<int64_t> awake_until;   // seconds from now; nothing: no end timer
        std::optional<int32_t> span;
    };
    // The figures follow from the time to the start. The alarm comes 170 s before it (600 gives
    // 430, 1200 gives 1030) and is left out in the cases of 100 s and less. An end timer stops
    // keep-awake 50 s before the start (600 gives 550). The span is the time less 20 s, and less
    // another 300 s when long: 600 gives 580 and then 280, while 100 gives 80. At 20 nothing is
    // left to report.
    const Case cases[] = {
        {600, 430, true, 550, 280},
        {100, std::nullopt, true, 50, 80},
        {40, std::nullopt, true, std::nullopt, 20},
        {20, std::nullopt, true, std::nullopt, std::nullopt},
        {1200, 1030, false, 300 + 850, 880},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ahead);
        WakeRig rig;
        const uint32_t t0 = rig.clock.TickMs();
        rig.keeper->Arm(c.ahead);
        EXPECT_EQ(rig.AlarmIn(), c.alarm_in);
        EXPECT_EQ(rig.keep_awake.active(), c.awake_at_once);
        // The refusal and the frame's own flag must switch together with the keep-awake.
        EXPECT_EQ(rig.refusal.refusing(), c.awake_at_once);
        EXPECT_EQ(rig.frame->keep_awake(), c.awake_at_once);
        EXPECT_EQ(rig.seams.spans, c.span ? std::vector<int32_t>{*c.span} : std::vector<int32_t>{});
        if (!c.awake_at_once) {
            // On from 15 minutes before the start.
            rig.seams.RunUntil([&] { return rig.keep_awake.active(); }, c.ahead * 1000);
            // For 1200 this is 300; the keep-awake then lasts another 850 s, to 1150.
            EXPECT_EQ(rig.Elapsed(t0), c.ahead - 900);
        }
        // The limit lies 60 s past the start, so a case without an end timer is seen to stay awake
        // beyond it.
        rig.seams.RunUntil([&] { return !rig.keep_awake.active(); }, c.ahead * 1000 + 60000);
        if (c.awake_until) {
            EXPECT_FALSE(rig.keep_awake.active());
            EXPECT_EQ(rig.Elapsed(t0), *c.awake_until);
            EXPECT_FALSE(rig.refusal.refusing());
        } else {
            EXPECT_TRUE(rig.keep_awake.active()) << "no end timer";
        }
    }
}

TEST(WakeUp, CancelledAlarmAndRenewalsAwayFromPowerEvents) {
    WakeRig rig;
    rig.keeper->Arm(600);
    ASSERT_TRUE(rig.AlarmIn());
    // Drops only the alarm; the keep-awake goes on, and the renewals below depend on that.
    rig.keeper->CancelWakeThread();
    EXPECT_FALSE(rig.AlarmIn());

    // Renewed every 10 s, but not within 30 s of a power event.
    rig.seams.RunUntil([&] { return rig.keep_awake.renewals() == 2; }, 30000);
    EXPECT_EQ(rig.keep_awake.renewals(), 2);
    rig.frame->OnPowerBroadcast(kWakeTestResume);
    const uint32_t resumed = rig.clock.TickMs();
    rig.seams.RunUntil([&] { return rig.keep_awake.renewals() == 3; }, 60000);
    EXPECT_EQ(rig.keep_awake.renewals(), 3);
    EXPECT_GE(rig.Elapsed(resumed), 30);
    // With a turn every 10 s, the first one at least 30 s after the event falls no later than 40 s
    // after it.
    EXPECT_LE(rig.Elapsed(resumed), 40);
}

TEST(WakeUp, SpansReportedToTheConversionLibrary) {
    WakeRig rig;
    rig.keeper->ReportSpan(1000);
    rig.keeper->ReportSpan(200);
    rig.keeper->ReportSpan(0);
    // 1000 loses 300 and gives 700, 200 is too short for the cut, and 0 is still reported.
    EXPECT_EQ(rig.seams.spans, (std::vector<int32_t>{700, 200, 0}));

    // From the reservation manager: its minutes, or 14 days.
    rig.seams.spans.clear();
    // 30 minutes are 1800 s, reported as 1500. With no next reservation, the 14 days (1209600 s)
    // take the same cut of 300.
    rig.seams.next_minutes = 30;
    rig.keeper->ReportSpanFromGuide(1);
    rig.seams.next_minutes.reset();
    rig.keeper->ReportSpanFromGuide(2);
    EXPECT_EQ(rig.seams.spans, (std::vector<int32_t>{1500, 1209600 - 300}));
    EXPECT_EQ(rig.seams.guide_respri, (std::vector<uint8_t>{1, 2}));

    // The viewer's end: 6 s later, only with the library.
    rig.seams.spans.clear();
    const uint32_t t0 = rig.clock.TickMs();
    // The 6 s pass on the fake clock inside this call, so the span is already reported when it
    // returns.
    rig.keeper->OnViewerClosed(2);
    EXPECT_EQ(rig.Elapsed(t0), 6);
    EXPECT_EQ(rig.seams.spans.size(), 1u);
    // Without the library neither call may add a span, and the viewer's end must not spend the 6
    // s.
    rig.seams.sd_loaded = false;
    const uint32_t t1 = rig.clock.TickMs();
    rig.keeper->OnViewerClosed(2);
    rig.keeper->ReportSpan(1000);
    EXPECT_EQ(rig.seams.spans.size(), 1u);
    EXPECT_EQ(rig.Elapsed(t1), 0);
}

// The keep-awake's logind inhibitor on a private bus: listed exactly while
// keep-awake is on.
TEST(WakeUp, LogindListsTheKeepAwakeInhibitorOnlyWhileOn) {
    if (const std::string missing = testing::DbusMockBus::MissingTools(); !missing.empty()) GTEST_SKIP() << missing;
    testing::TempHome home;
    testing::DbusMockBus bus;
    ASSERT_TRUE(bus.Start(home.path()));
    ASSERT_TRUE(bus.AddTemplate("logind", "org.freedesktop.login1"));

    clock::FakeClock fake_clock{std::chrono::system_clock::from_time_t(1780000000), 100000};
    test::ScriptedTimerSeams seams{fake_clock};
    power::FakeSuspendRefusal refusal;
    power::FakeWakeAlarm alarm;
    // Only the keep-awake is the D-Bus one here; the refusal stays a fake, so no inhibitor of its
    // own appears in the list.
    power::DbusKeepAwake keep_awake("kisoTimer");
    TimerFrameParts parts;
    parts.clock = &fake_clock;
    parts.refusal = &refusal;
    CKISO_MainFrame frame(std::move(parts));
    CWakeKeeper keeper(fake_clock, seams, frame, alarm, keep_awake);
    const auto ours = [&] {
        // rfind at position 0 tests for a prefix: what is inhibited and by whom is fixed, the
        // fields after that are left open.
        for (const std::string& i : bus.Inhibitors())
            if (i.rfind("sleep:idle|kisoTimer|", 0) == 0) return true;
        return false;
    };
    EXPECT_FALSE(ours());
    keeper.SetKeepAwake(true, 100);
    EXPECT_TRUE(testing::EventuallyOnBus(ours)) << ::testing::PrintToString(bus.Inhibitors());
    keeper.SetKeepAwake(false, 0);
    EXPECT_TRUE(testing::EventuallyOnBus([&] { return !ours(); })) << ::testing::PrintToString(bus.Inhibitors());
}

}  // namespace
}  // namespace kiso::timer
